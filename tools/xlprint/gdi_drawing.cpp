/*
 * Draws page primitives through GDI on a printer device context. Each fill, stroke or clip turns
 * its PagePath into whole-pixel figures, traces them into the context's path, then fills, strokes
 * or selects that path as the clip. The pen or brush is held by Selected for that one call only.
 * Clips nest through SaveDC and RestoreDC and are counted in clips_, so the destructor can pop any
 * left open. A failing call does not stop drawing; only the name of the first failing GDI call is
 * kept in failure_.
 */
#include "gdi_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace xlprint {
namespace {

// Device pixels to GDI's whole logical units: the nearest pixel.
LONG Px(double v) {
  // Clamping first keeps huge or infinite values within LONG. lround rounds halves away from zero,
  // so 2.5 gives 3 and -2.5 gives -3.
  return LONG(std::lround(std::clamp(v, -1e8, 1e8)));
}

COLORREF Rgb(PageColor c) {
  return RGB(c.r, c.g, c.b);
}

// A GDI object selected into the device context for a scope, then put back
// and deleted.
class Selected {
 public:
  // A null object, meaning creation failed, is never selected, so ok() is false.
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object) {
    previous_ = object ? SelectObject(dc, object) : nullptr;
  }
  // The previous object is put back before the deletion, because the object is still selected
  // until then.
  ~Selected() {
    if (previous_ != nullptr) {
      SelectObject(dc_, previous_);
    }
    if (object_ != nullptr) {
      DeleteObject(object_);
    }
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;
  // ok() is true only when both creation and selection succeeded.
  bool ok() const { return object_ != nullptr && previous_ != nullptr; }

 private:
  HDC dc_;
  HGDIOBJ object_;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

GdiPageDrawing::GdiPageDrawing(HDC dc) : dc_(dc) {}

// Pops every clip still open, so the context returns to its level before the first PushClip.
GdiPageDrawing::~GdiPageDrawing() {
  while (clips_ > 0) {
    PopClip();
  }
}

// Later failures do not overwrite the first one.
void GdiPageDrawing::Fail(const char* call) {
  if (failure_.empty()) {
    failure_ = call;
  }
}

// The figures of the path, each as its starting point and segments in whole
// pixels. A figure that stays on one pixel (a speck smaller than a dot)
// is left out; a path of nothing else draws nothing.
struct PixelFigure {
  POINT start;
  std::vector<bool> curve;  // per point: part of a Bézier (else a line end)
  std::vector<POINT> points;
  bool closed = false;
};

// xy holds two coordinates per point: a move or line uses one point, a curve uses three, and a
// close uses none. A path that does not start with a move gets a figure starting at (0,0). A
// figure whose points all round to the start pixel is removed. For example, a move to (10.2,5)
// with a line to (10.4,5.3) gives (10,5) twice and is dropped.
std::vector<PixelFigure> PixelFigures(const PagePath& path) {
  std::vector<PixelFigure> figures;
  size_t at = 0;
  auto point = [&path](size_t i) { return POINT{Px(path.xy[i]), Px(path.xy[i + 1])}; };
  for (PagePath::Op op : path.ops) {
    if (op == PagePath::Op::kMove || figures.empty()) {
      figures.push_back({op == PagePath::Op::kMove ? point(at) : POINT{0, 0}, {}, {}, false});
    }
    switch (op) {
      case PagePath::Op::kMove:
        at += 2;
        break;
      case PagePath::Op::kLine:
        figures.back().curve.push_back(false);
        figures.back().points.push_back(point(at));
        at += 2;
        break;
      case PagePath::Op::kCurve:
        for (int k = 0; k < 3; ++k, at += 2) {
          figures.back().curve.push_back(true);
          figures.back().points.push_back(point(at));
        }
        break;
      case PagePath::Op::kClose:
        figures.back().closed = true;
        break;
    }
  }
  // A figure with only a move has no points, so all_of is true and that figure is removed as well.
  std::erase_if(figures, [](const PixelFigure& f) {
    return std::all_of(f.points.begin(), f.points.end(),
                       [&f](POINT p) { return p.x == f.start.x && p.y == f.start.y; });
  });
  return figures;
}

// Returns false when nothing is left to draw or when BeginPath or EndPath fails. Callers tell the
// two cases apart by whether failure_ is set.
bool GdiPageDrawing::Trace(const PagePath& path) {
  const std::vector<PixelFigure> figures = PixelFigures(path);
  if (figures.empty()) {
    return false;
  }
  if (!BeginPath(dc_)) {
    Fail("BeginPath");
    return false;
  }
  for (const PixelFigure& f : figures) {
    MoveToEx(dc_, f.start.x, f.start.y, nullptr);
    for (size_t i = 0; i < f.points.size();) {
      // kCurve always adds three points together, so a true entry starts three points that
      // PolyBezierTo draws at once.
      if (!f.curve[i]) {
        LineTo(dc_, f.points[i].x, f.points[i].y);
        ++i;
      } else {
        PolyBezierTo(dc_, &f.points[i], 3);
        i += 3;
      }
    }
    if (f.closed) {
      CloseFigure(dc_);
    }
  }
  if (!EndPath(dc_)) {
    Fail("EndPath");
    return false;
  }
  return true;
}

void GdiPageDrawing::FillPath(const PagePath& path, bool evenOdd, PageColor color) {
  if (path.empty()) {
    return;
  }
  Selected brush(dc_, CreateSolidBrush(Rgb(color)));
  if (!brush.ok()) {
    Fail("CreateSolidBrush");
    return;
  }
  // The fill mode must be set before FillPath, which fills using the context's current mode.
  SetPolyFillMode(dc_, evenOdd ? ALTERNATE : WINDING);
  // If Trace returns false without a failure, the path had nothing to fill and is skipped
  // silently.
  if (Trace(path) && !::FillPath(dc_)) {
    Fail("FillPath");
  }
}

void GdiPageDrawing::StrokePath(const PagePath& path, const PageStroke& stroke, PageColor color) {
  if (path.empty()) {
    return;
  }
  // Lines thinner than a pixel are drawn one pixel wide, as printers do.
  const DWORD width = DWORD(std::max<LONG>(1, Px(stroke.width)));
  DWORD style = PS_GEOMETRIC;
  style |= stroke.cap == LineCap::kRound    ? PS_ENDCAP_ROUND
           : stroke.cap == LineCap::kSquare ? PS_ENDCAP_SQUARE
                                            : PS_ENDCAP_FLAT;
  style |= stroke.join == LineJoin::kRound   ? PS_JOIN_ROUND
           : stroke.join == LineJoin::kBevel ? PS_JOIN_BEVEL
                                             : PS_JOIN_MITER;
  std::vector<DWORD> dashes;
  for (double d : stroke.dashes) {
    dashes.push_back(DWORD(std::max<LONG>(1, Px(d))));
  }
  // For example, {3} becomes {3,3}, and {2,1,4} becomes {2,1,4,2,1,4}.
  if (dashes.size() % 2 == 1) {  // an odd list repeats once more
    dashes.insert(dashes.end(), dashes.begin(), dashes.end());
  }
  style |= dashes.empty() ? PS_SOLID : PS_USERSTYLE;
  LOGBRUSH brush{BS_SOLID, Rgb(color), 0};
  Selected pen(dc_, ExtCreatePen(style, width, &brush, DWORD(dashes.size()),
                                 dashes.empty() ? nullptr : dashes.data()));
  if (!pen.ok()) {
    Fail("ExtCreatePen");
    return;
  }
  // A miter limit below 1 is raised to 1.
  SetMiterLimit(dc_, FLOAT(std::max(1.0, stroke.miterLimit)), nullptr);
  if (Trace(path) && !::StrokePath(dc_)) {
    Fail("StrokePath");
  }
}

void GdiPageDrawing::PushClip(const PagePath& path, bool evenOdd) {
  // clips_ is counted only after SaveDC succeeds, so each PopClip matches one saved level.
  if (SaveDC(dc_) == 0) {
    Fail("SaveDC");
    return;
  }
  ++clips_;
  SetPolyFillMode(dc_, evenOdd ? ALTERNATE : WINDING);
  // When Trace fails with a failure recorded, the saved level stays counted, so PopClip still
  // restores it.
  if (!Trace(path)) {
    if (!failure_.empty()) {
      return;
    }
    // Nothing shows through a clip that encloses nothing.
    HRGN none = CreateRectRgn(0, 0, 0, 0);
    ExtSelectClipRgn(dc_, none, RGN_AND);
    DeleteObject(none);
    return;
  }
  // RGN_AND intersects the new clip with the current one, so nested clips only narrow.
  if (!SelectClipPath(dc_, RGN_AND)) {
    Fail("SelectClipPath");
  }
}

void GdiPageDrawing::PopClip() {
  // Pops beyond the pushes are ignored.
  if (clips_ == 0) {
    return;
  }
  --clips_;
  // A value of -1 restores the most recent SaveDC.
  if (!RestoreDC(dc_, -1)) {
    Fail("RestoreDC");
  }
}

void GdiPageDrawing::Image(const PageImage& image, int x0, int y0, int x1, int y1) {
  // An empty image or an empty or inverted target rectangle draws nothing.
  if (image.width <= 0 || image.height <= 0 || x1 <= x0 || y1 <= y0) {
    return;
  }
  // Device-independent bitmaps keep blue first and rows on 4-byte bounds.
  const size_t stride = (size_t(image.width) * 3 + 3) & ~size_t(3);
  std::vector<BYTE> bits(stride * image.height);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* from = &image.rgb[size_t(y) * image.width * 3];
    BYTE* to = &bits[size_t(y) * stride];
    for (int x = 0; x < image.width; ++x) {
      // Swaps the red and blue channels of each pixel; green stays in the middle.
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
  }
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = image.width;
  // A negative height makes the bitmap top-down, so rows stay in the same order as image.rgb.
  bmi.bmiHeader.biHeight = -image.height;  // top-down
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  bmi.bmiHeader.biCompression = BI_RGB;
  if (StretchDIBits(dc_, x0, y0, x1 - x0, y1 - y0, 0, 0, image.width, image.height, bits.data(),
                    &bmi, DIB_RGB_COLORS, SRCCOPY) == 0) {
    Fail("StretchDIBits");
  }
}

}  // namespace xlprint
