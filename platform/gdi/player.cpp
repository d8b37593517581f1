// Metafile playback into the engine's band painter.
#include "gdi/player.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include "gdi/text.h"

namespace plat::gdi {
namespace {

using engine::BandPainter;
using engine::DrawBrush;
using engine::DrawClip;
using engine::DrawImage;
using engine::DrawPath;
using engine::DrawPen;
using engine::DrawText;

// Control-point distance of a quarter ellipse drawn as one cubic Bézier.
constexpr double kKappa = 0.5522847498307936;

// Scales a device-pixel value to the 28.4 fixed point of a FIX (16 units a pixel), clamped to
// ±2^30 before rounding so the result fits. For example, 2.5 gives 40, and 1e9 gives 1073741824.
FIX ToFix(double v) {
  v = std::clamp(v * 16.0, -double(1 << 30), double(1 << 30));
  return FIX(std::lround(v));
}

POINTFIX Fix(double x, double y) {
  return {ToFix(x), ToFix(y)};
}

// Copies sizeof(T) bytes from offset `at`, so a value can be read from record bytes with no
// alignment for T. The caller keeps at + sizeof(T) within the span.
template <class T>
T Read(std::span<const BYTE> bytes, size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

// Logical points of a record: 32-bit POINTL or 16-bit POINTS.
std::vector<POINT> Points(std::span<const BYTE> bytes, size_t at, DWORD count, bool small) {
  // A 16-bit point takes 4 bytes (x then y) and a 32-bit point takes 8. So with count 3 and small
  // set, the reads start at at, at+4 and at+8.
  std::vector<POINT> points(count);
  for (DWORD i = 0; i < count; ++i) {
    if (small) {
      points[i] = {Read<int16_t>(bytes, at + 4 * i), Read<int16_t>(bytes, at + 4 * i + 2)};
    } else {
      points[i] = {Read<LONG>(bytes, at + 8 * i), Read<LONG>(bytes, at + 8 * i + 4)};
    }
  }
  return points;
}

// Whole device pixels covered by a 28.4 path, widened by `margin` on every side. The left and top
// edges round down with >>4; the right and bottom round up and add one so they are exclusive. For
// example, x from 40 (2.5 px) to 56 (3.5 px) gives left 2 and right 5 before the margin. An empty
// path gives the empty rectangle.
RECTL Bounds(const DrawPath& path, LONG margin) {
  if (path.points.empty()) {
    return {0, 0, 0, 0};
  }
  FIX l = path.points[0].x, t = path.points[0].y, r = l, b = t;
  for (const POINTFIX& p : path.points) {
    l = std::min(l, p.x);
    r = std::max(r, p.x);
    t = std::min(t, p.y);
    b = std::max(b, p.y);
  }
  return {(l >> 4) - margin, (t >> 4) - margin, ((r + 15) >> 4) + 1 + margin,
          ((b + 15) >> 4) + 1 + margin};
}

// A cubic approximation of an elliptic arc from angle a0 sweeping by
// `sweep` (radians, counter-clockwise as seen with y up), at most a quarter
// turn a segment, appended as Béziers to a path whose current point is the
// arc's start. `map` carries (x, y) to device pixels.
template <class Map>
void AppendArc(DrawPath& path,
               double cx,
               double cy,
               double rx,
               double ry,
               double a0,
               double sweep,
               const Map& map) {
  // One segment per started quarter turn, and at least one. The 1e-9 keeps an exact quarter turn
  // from being counted twice: a full turn 2π gives 4 segments, and π/2 gives 1.
  int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  double step = sweep / segments;
  // The tangent length of a cubic over `step` radians. For step π/2 it is 0.55228…, the same as
  // kKappa.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  for (int i = 0; i < segments; ++i) {
    double t0 = a0 + step * i, t1 = t0 + step;
    // The y terms are subtracted because the angles are measured with y up while device y grows
    // downward.
    double x0 = cx + rx * std::cos(t0), y0 = cy - ry * std::sin(t0);
    double x3 = cx + rx * std::cos(t1), y3 = cy - ry * std::sin(t1);
    // The first control point lies along the tangent at t0, whose direction is (-sin, -cos) once y
    // is flipped. The second control point steps back from the end along the tangent at t1.
    double x1 = x0 - k * rx * std::sin(t0), y1 = y0 - k * ry * std::cos(t0);
    double x2 = x3 + k * rx * std::sin(t1), y2 = y3 + k * ry * std::cos(t1);
    // Only the controls and the end point are mapped. The segment's start is the path's current
    // point, which the caller must have set to the arc's start.
    POINTFIX p1 = map(x1, y1), p2 = map(x2, y2), p3 = map(x3, y3);
    path.BezierTo(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
  }
}

// Flattens the Béziers of a path into lines (FlattenPath).
DrawPath Flatten(const DrawPath& in) {
  // Each Bézier becomes 16 line segments evaluated in 28.4 units from the current point. Moves and
  // lines are copied unchanged, and `current` follows the last end point, so consecutive curves
  // chain.
  DrawPath out;
  POINTFIX current{0, 0};
  for (size_t i = 0; i < in.points.size(); ++i) {
    BYTE type = in.types[i];
    BYTE kind = type & ~DrawPath::kCloseFigure;
    // A Bézier needs its two controls and its end point. With fewer than three points left, the
    // point falls through and is copied as a line.
    if (kind == DrawPath::kBezierTo && i + 2 < in.points.size()) {
      POINTFIX p0 = current, p1 = in.points[i], p2 = in.points[i + 1], p3 = in.points[i + 2];
      constexpr int kSteps = 16;
      for (int s = 1; s <= kSteps; ++s) {
        double t = double(s) / kSteps, u = 1 - t;
        double x =
            u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
        double y =
            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
        out.LineTo(FIX(std::lround(x)), FIX(std::lround(y)));
      }
      current = p3;
      // The close flag sits on the Bézier's end point, so it is checked on the third point of the
      // group.
      if (in.types[i + 2] & DrawPath::kCloseFigure) {
        out.CloseFigure();
      }
      // The loop's own increment skips the third point, so together these pass over all three
      // points of the curve.
      i += 2;
      continue;
    }
    if (kind == DrawPath::kMoveTo) {
      out.MoveTo(in.points[i].x, in.points[i].y);
    } else {
      out.LineTo(in.points[i].x, in.points[i].y);
    }
    current = in.points[i];
    if (type & DrawPath::kCloseFigure) {
      out.CloseFigure();
    }
  }
  return out;
}

}  // namespace

// The drawing state of playback: the DC's state with the objects it has
// selected, saved and restored together.
struct Player::State {
  // SaveDC pushes a copy of the whole State. A restore therefore brings back the transform,
  // colours and the selected pen, brush and font together.
  DcState dc;
  std::shared_ptr<PenObject> pen;
  std::shared_ptr<BrushObject> brush;
  std::shared_ptr<FontObject> font;
  // The path bracket.
  bool inPath = false;
  DrawPath path;
  // Whether the last figure in the bracket is still open, so that a following "To" record
  // continues it rather than starting a new figure.
  bool figureOpen = false;
};

// The metafile's handle table.
struct Player::Objects {
  // Objects indexed by the handle numbers that the records use. PlayBand sizes it to the header's
  // nHandles plus one, and lookups past the end give null.
  std::vector<std::shared_ptr<GdiObject>> table;
  // Font realizations handed to the engine, numbered once per face and transform.
  std::map<std::tuple<uint32_t, float, float, float, float>, ULONG> fontIds;
};

// `page` is the device size in pixels, which serves as the clip when nothing clips. `dpi` is
// handed to the map modes and to font realization.
Player::Player(std::span<const emf::Record> records, SIZEL page, POINT dpi)
    : records_(records), page_(page), dpi_(dpi), objects_(std::make_unique<Objects>()) {}

Player::~Player() = default;

// Each band replays every record from the start with a fresh state, so the state records before a
// drawing record always take effect. The first failing record stops the band and returns false.
bool Player::PlayBand(BandPainter& painter) {
  state_ = std::make_unique<State>();
  // A band starts with the DC defaults: black pen, white brush, device default font.
  state_->pen = ObjectAs<PenObject>(GetStockObject(BLACK_PEN));
  state_->brush = ObjectAs<BrushObject>(GetStockObject(WHITE_BRUSH));
  state_->font = ObjectAs<FontObject>(GetStockObject(DEVICE_DEFAULT_FONT));
  // Saves and embedded-metafile floors left over from the previous band are dropped.
  saved_.clear();
  embedFloors_.clear();
  // The handle table is emptied for each band. With no records it has a single slot.
  objects_->table.assign(records_.empty() ? 1 : emf::HeaderOf(records_[0].bytes).nHandles + 1,
                         nullptr);
  for (size_t i = 0; i < records_.size(); ++i) {
    if (!Play(i, records_[i], painter)) {
      return false;
    }
  }
  return true;
}

namespace {

// The pieces of a drawing call made ready for the engine from the state.
struct Context {
  // The state is held by reference, so each method reads the DC as it stands at the call.
  const DcState& dc;
  POINT dpi;

  Matrix Device() const { return dc.DeviceTransform(); }
  // Carries a logical point through the DC's device transform into 28.4 device coordinates.
  POINTFIX Map(double x, double y) const {
    double dx, dy;
    Device().Apply(x, y, &dx, &dy);
    return Fix(dx, dy);
  }
  // Maps the two corners and rounds them to whole pixels. Under a flipped axis the result can have
  // left > right, so callers sort the edges.
  RECTL MapRect(LONG l, LONG t, LONG r, LONG b) const {
    double x0, y0, x1, y1;
    Device().Apply(l, t, &x0, &y0);
    Device().Apply(r, b, &x1, &y1);
    return {LONG(std::lround(x0)), LONG(std::lround(y0)), LONG(std::lround(x1)),
            LONG(std::lround(y1))};
  }
  // Whether the transform keeps rectangles upright (no turn or shear).
  bool Upright() const {
    // Both off-diagonal terms are zero, so rectangles stay axis-aligned, though an axis may still
    // be mirrored.
    Matrix m = Device();
    return m.m12 == 0 && m.m21 == 0;
  }
  // When `clipped` is false the rectangles are empty and the whole page is drawable.
  DrawClip Clip() const {
    DrawClip c;
    c.clipped = dc.clipped;
    for (const RECT& r : dc.clip) {
      c.rects.push_back({r.left, r.top, r.right, r.bottom});
    }
    return c;
  }
  // The background part of the mix is R2_NOP in transparent mode, so gaps in hatches and styled
  // lines leave the page as it was. Otherwise the gaps are painted with the background colour.
  MIX Mix() const {
    return engine::MakeMix(ULONG(dc.rop2), dc.bkMode == TRANSPARENT ? R2_NOP : R2_COPYPEN);
  }
  FLONG FillMode() const { return dc.polyFillMode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE; }

  // A style other than null, hatched or DIB pattern is drawn solid. Every brush carries the DC's
  // background colour and brush origin.
  DrawBrush Brush(const BrushObject& b) const {
    DrawBrush d;
    d.color = b.color;
    d.background = dc.bkColor;
    d.origin = {dc.brushOrg.x, dc.brushOrg.y};
    switch (b.style) {
      case BS_NULL:
        d.kind = DrawBrush::Kind::kNull;
        break;
      case BS_HATCHED:
        d.kind = DrawBrush::Kind::kHatch;
        d.hatch = b.hatch;
        break;
      case BS_DIBPATTERNPT:
        d.kind = DrawBrush::Kind::kPattern;
        d.dib = b.dib;
        break;
      default:
        d.kind = DrawBrush::Kind::kSolid;
        break;
    }
    return d;
  }
  // The pen's colour painted as a hatched brush when the pen's brush is hatched, otherwise as a
  // solid one.
  DrawBrush PenBrush(const PenObject& p) const {
    BrushObject b;
    b.style = p.brushStyle == BS_HATCHED ? BS_HATCHED : BS_SOLID;
    b.color = p.color;
    b.hatch = p.hatch;
    return Brush(b);
  }
  // A cosmetic pen is always one unit wide, whatever width it records.
  DrawPen Pen(const PenObject& p) const {
    DrawPen d;
    d.geometric = (p.style & PS_TYPE_MASK) == PS_GEOMETRIC;
    d.width = FLOATL(d.geometric ? p.width : 1);
    switch (p.style & PS_ENDCAP_MASK) {
      case PS_ENDCAP_SQUARE:
        d.endCap = ENDCAP_SQUARE;
        break;
      case PS_ENDCAP_FLAT:
        d.endCap = ENDCAP_BUTT;
        break;
      default:
        d.endCap = ENDCAP_ROUND;
    }
    switch (p.style & PS_JOIN_MASK) {
      case PS_JOIN_BEVEL:
        d.join = JOIN_BEVEL;
        break;
      case PS_JOIN_MITER:
        d.join = JOIN_MITER;
        break;
      default:
        d.join = JOIN_ROUND;
    }
    // The limit comes from the DC, not from the pen.
    d.miterLimit = dc.miterLimit;
    // Dash and gap lengths: style units for a cosmetic pen, multiples of the
    // width for a geometric one.
    float unit = d.geometric ? d.width : 1.0f;
    auto style = [&](std::initializer_list<float> lengths) {
      for (float l : lengths) {
        d.style.push_back(l * unit);
      }
    };
    // For example, a geometric PS_DASH pen of width 4 gets dashes of 12 and 4, while a cosmetic
    // one gets 18 and 6. User style entries are taken as recorded, unscaled.
    switch (p.style & PS_STYLE_MASK) {
      case PS_DASH:
        d.geometric ? style({3, 1}) : style({18, 6});
        break;
      case PS_DOT:
        d.geometric ? style({1, 1}) : style({3, 3});
        break;
      case PS_DASHDOT:
        d.geometric ? style({3, 1, 1, 1}) : style({9, 6, 3, 6});
        break;
      case PS_DASHDOTDOT:
        d.geometric ? style({3, 1, 1, 1, 1, 1}) : style({9, 3, 3, 3, 3, 3});
        break;
      case PS_USERSTYLE:
        for (DWORD e : p.userStyle) {
          d.style.push_back(FLOATL(e));
        }
        break;
      case PS_ALTERNATE:
        d.alternate = true;
        break;
      default:
        break;
    }
    // Only the linear part of the transform is passed, with no translation, so a geometric pen's
    // width and dashes follow the transform's scale and rotation.
    Matrix m = Device();
    d.xform = {FLOATL(m.m11), FLOATL(m.m12), FLOATL(m.m21), FLOATL(m.m22), 0, 0};
    return d;
  }
};

}  // namespace

bool Player::Play(size_t index, const emf::Record& r, BandPainter& painter) {
  State& s = *state_;
  DcState& dc = s.dc;
  Context ctx{dc, dpi_};
  auto bytes = r.bytes;
  // An index with the stock flag names a stock object. Any other index reads the table and gives
  // null when out of range.
  auto table = [&](DWORD i) -> std::shared_ptr<GdiObject> {
    if (i & emf::kStockFlag) {
      return FindObject(GetStockObject(int(i & ~emf::kStockFlag)));
    }
    return i < objects_->table.size() ? objects_->table[i] : nullptr;
  };
  // An index past the table is ignored, so the object is not kept.
  auto put = [&](DWORD i, std::shared_ptr<GdiObject> o) {
    if (i < objects_->table.size()) {
      objects_->table[i] = std::move(o);
    }
  };
  // The current clip as a region, or the whole page in device pixels when nothing clips, so that
  // intersect and exclude always start from a bounded area.
  auto pageRegion = [&] {
    return dc.clipped ? Region::FromRects(dc.clip) : Region(RECT{0, 0, page_.cx, page_.cy});
  };
  auto setClip = [&](const Region& region) {
    dc.clipped = true;
    dc.clip = region.Rects();
  };

  // Appends a figure's device path to the path bracket or draws it.
  auto draw = [&](DrawPath path, bool filled) -> bool {
    // Inside a bracket nothing is drawn. An unfilled figure (an open polyline) stays open for the
    // next "To" record.
    if (s.inPath) {
      for (size_t i = 0; i < path.points.size(); ++i) {
        s.path.points.push_back(path.points[i]);
        s.path.types.push_back(path.types[i]);
      }
      s.figureOpen = !filled;
      return true;
    }
    // A null pen skips the stroke and a null brush skips the fill. When both are skipped, nothing
    // is drawn and the record succeeds.
    bool stroke = s.pen && !s.pen->null();
    bool fill = filled && s.brush && !s.brush->null();
    if (!stroke && !fill) {
      return true;
    }
    // The stroke margin is the pen width times the transform's x scale, plus 2 pixels. For
    // example, width 3 under scale 2 gives 8. A fill alone needs 1.
    LONG margin =
        stroke ? LONG(std::ceil(s.pen->width * std::hypot(ctx.Device().m11, ctx.Device().m12))) + 2
               : 1;
    // A band that the figure cannot reach skips the engine call entirely.
    if (!painter.Touches(Bounds(path, margin))) {
      return true;
    }
    DrawClip clip = ctx.Clip();
    if (stroke && fill) {
      return painter.StrokeAndFillPath(path, ctx.Pen(*s.pen), ctx.PenBrush(*s.pen),
                                       ctx.Brush(*s.brush), ctx.Mix(), ctx.FillMode(), clip);
    }
    if (fill) {
      return painter.FillPath(path, ctx.Brush(*s.brush), ctx.Mix(), ctx.FillMode(), clip);
    }
    return painter.StrokePath(path, ctx.Pen(*s.pen), ctx.PenBrush(*s.pen), ctx.Mix(), clip);
  };

  // A box shape's device frame: an upright transform gives the platform's
  // box (right and bottom edges excluded) built in device pixels; any other
  // transform builds it in logical units and carries each point.
  struct Frame {
    // The box edges, either in device pixels or in logical units, as `device` says.
    double l, t, r, b;
    bool device;
  };
  // The box is first put in order, so a record with swapped corners draws the same shape.
  auto frame = [&](RECTL box) -> Frame {
    if (box.left > box.right)
      std::swap(box.left, box.right);
    if (box.top > box.bottom)
      std::swap(box.top, box.bottom);
    if (ctx.Upright()) {
      RECTL d = ctx.MapRect(box.left, box.top, box.right, box.bottom);
      if (d.left > d.right)
        std::swap(d.left, d.right);
      if (d.top > d.bottom)
        std::swap(d.top, d.bottom);
      // The right and bottom edges drop by one pixel so they are excluded. For example, a box
      // mapped to 10..20 gives l = 10 and r = 19.
      return {double(d.left), double(d.top), double(d.right - 1), double(d.bottom - 1), true};
    }
    // Under a rotated or sheared transform the edges stay logical and each shape point is mapped
    // later.
    return {double(box.left), double(box.top), double(box.right), double(box.bottom), false};
  };
  auto mapper = [&](bool device) {
    // A device frame is already in pixels and only needs scaling to 28.4. A logical frame goes
    // through the full transform.
    return [&ctx, device](double x, double y) { return device ? Fix(x, y) : ctx.Map(x, y); };
  };
  // Start and end angles of an arc (with y up, as the sweep is measured).
  auto arcPath = [&](const emf::ArcRecord& a, int kind) {
    // The box gives the ellipse's centre and radii in the frame's space.
    Frame f = frame(a.rclBox);
    auto map = mapper(f.device);
    double cx = (f.l + f.r) / 2, cy = (f.t + f.b) / 2, rx = (f.r - f.l) / 2, ry = (f.b - f.t) / 2;
    double sx = a.ptlStart.x, sy = a.ptlStart.y, ex = a.ptlEnd.x, ey = a.ptlEnd.y;
    // With a device frame, the start and end radial points are carried into device pixels too, so
    // the angles are measured in the same space as the ellipse.
    if (f.device) {
      POINTFIX ps = ctx.Map(sx, sy), pe = ctx.Map(ex, ey);
      sx = ps.x / 16.0, sy = ps.y / 16.0, ex = pe.x / 16.0, ey = pe.y / 16.0;
    }
    // Each point is scaled onto the unit circle with y negated, and then its angle is taken. The
    // max with 1e-9 keeps a flat box from dividing by zero. For example, centre (0,0), radius 10,
    // start (10,0) gives a0 = 0, and end (0,-10) gives a1 = π/2.
    double a0 = std::atan2(-(sy - cy) / std::max(ry, 1e-9), (sx - cx) / std::max(rx, 1e-9));
    double a1 = std::atan2(-(ey - cy) / std::max(ry, 1e-9), (ex - cx) / std::max(rx, 1e-9));
    double sweep = a1 - a0;
    // A counter-clockwise sweep is brought into (0, 2π] and a clockwise one into [-2π, 0), so
    // equal start and end angles draw a full ellipse.
    if (dc.arcDirection == AD_COUNTERCLOCKWISE) {
      while (sweep <= 1e-9)
        sweep += 2 * std::numbers::pi;
    } else {
      while (sweep >= -1e-9)
        sweep -= 2 * std::numbers::pi;
    }
    DrawPath p;
    POINTFIX start = map(cx + rx * std::cos(a0), cy - ry * std::sin(a0));
    // A pie starts at the centre and draws a line out to the arc. A chord or an arc starts on the
    // arc itself.
    if (kind == EMR_PIE) {
      POINTFIX c = map(cx, cy);
      p.MoveTo(c.x, c.y);
      p.LineTo(start.x, start.y);
    } else {
      p.MoveTo(start.x, start.y);
    }
    AppendArc(p, cx, cy, rx, ry, a0, sweep, map);
    // Closing a chord joins its ends with a straight line; closing a pie draws back to the centre.
    if (kind != EMR_ARC) {
      p.CloseFigure();
    }
    return p;
  };
  // A polyline or polygon figure from logical points.
  auto figure = [&](const std::vector<POINT>& pts, bool close, bool bezier, bool fromCurrent) {
    DrawPath p;
    size_t first = 0;
    // A "To" record starts from the DC's current point, and all of its points then follow it.
    // Otherwise the first point is the move.
    if (fromCurrent) {
      POINTFIX c = ctx.Map(dc.current.x, dc.current.y);
      if (s.inPath && s.figureOpen) {
        // continue the open figure of the bracket
      }
      p.MoveTo(c.x, c.y);
    } else if (!pts.empty()) {
      POINTFIX c = ctx.Map(pts[0].x, pts[0].y);
      p.MoveTo(c.x, c.y);
      first = 1;
    }
    for (size_t i = first; i < pts.size();) {
      if (bezier && i + 2 < pts.size() + 0 && i + 2 <= pts.size() - 1) {
        POINTFIX a = ctx.Map(pts[i].x, pts[i].y), b = ctx.Map(pts[i + 1].x, pts[i + 1].y),
                 c = ctx.Map(pts[i + 2].x, pts[i + 2].y);
        // Each Bézier consumes three points: two controls and the end point.
        p.BezierTo(a.x, a.y, b.x, b.y, c.x, c.y);
        i += 3;
      } else if (bezier) {
        break;  // a trailing part of a Bézier without its end point
      } else {
        POINTFIX a = ctx.Map(pts[i].x, pts[i].y);
        p.LineTo(a.x, a.y);
        ++i;
      }
    }
    // Closing adds the edge from the last point back to the figure's start.
    if (close) {
      p.CloseFigure();
    }
    return p;
  };
  // In a path bracket a "To" call continues the open figure.
  auto continueFigure = [&](DrawPath p) {
    // Dropping the leading move joins these points to the open figure of the bracket. Outside a
    // bracket, or with no open figure, the path is returned unchanged.
    if (s.inPath && s.figureOpen && !p.points.empty()) {
      p.points.erase(p.points.begin());
      p.types.erase(p.types.begin());
    }
    return p;
  };

  switch (r.type) {
    // --- State ------------------------------------------------------------------------
    case EMR_SETMAPMODE:
      // The device dpi is passed along with the mode.
      dc.SetMapMode(int(r.As<emf::DwordRecord>().value), dpi_.x, dpi_.y);
      return true;
    case EMR_SETWINDOWEXTEX:
      dc.SetWindowExt(r.As<emf::SizeRecord>().szl.cx, r.As<emf::SizeRecord>().szl.cy);
      return true;
    case EMR_SETVIEWPORTEXTEX:
      dc.SetViewportExt(r.As<emf::SizeRecord>().szl.cx, r.As<emf::SizeRecord>().szl.cy);
      return true;
    case EMR_SETWINDOWORGEX:
      // The origins are stored as recorded. The device transform is built from them when drawing.
      dc.windowOrg = {r.As<emf::PointRecord>().ptl.x, r.As<emf::PointRecord>().ptl.y};
      return true;
    case EMR_SETVIEWPORTORGEX:
      dc.viewportOrg = {r.As<emf::PointRecord>().ptl.x, r.As<emf::PointRecord>().ptl.y};
      return true;
    case EMR_SETBRUSHORGEX:
      dc.brushOrg = {r.As<emf::PointRecord>().ptl.x, r.As<emf::PointRecord>().ptl.y};
      return true;
    case EMR_SETWORLDTRANSFORM:
      // A metafile's transforms are played in the advanced mode.
      dc.graphicsMode = GM_ADVANCED;
      dc.SetWorldTransform(r.As<emf::XformRecord>().xform);
      return true;
    case EMR_MODIFYWORLDTRANSFORM:
      dc.graphicsMode = GM_ADVANCED;
      dc.ModifyWorldTransform(&r.As<emf::ModifyXformRecord>().xform,
                              r.As<emf::ModifyXformRecord>().iMode);
      return true;
    case EMR_SETBKMODE:
      dc.bkMode = int(r.As<emf::DwordRecord>().value);
      return true;
    case EMR_SETBKCOLOR:
      // Only the low 24 bits are kept. For example, 0x02FF0000 becomes 0xFF0000.
      dc.bkColor = r.As<emf::DwordRecord>().value & 0xFFFFFF;
      return true;
    case EMR_SETTEXTCOLOR:
      dc.textColor = r.As<emf::DwordRecord>().value & 0xFFFFFF;
      return true;
    case EMR_SETTEXTALIGN:
      dc.textAlign = r.As<emf::DwordRecord>().value;
      return true;
    // A value outside R2_BLACK..R2_WHITE is ignored, and the previous mix is kept.
    case EMR_SETROP2: {
      DWORD v = r.As<emf::DwordRecord>().value;
      if (v >= R2_BLACK && v <= R2_WHITE) {
        dc.rop2 = int(v);
      }
      return true;
    }
    case EMR_SETPOLYFILLMODE:
      // Any value other than WINDING gives ALTERNATE.
      dc.polyFillMode = int(r.As<emf::DwordRecord>().value) == WINDING ? WINDING : ALTERNATE;
      return true;
    case EMR_SETSTRETCHBLTMODE:
      dc.stretchMode = int(r.As<emf::DwordRecord>().value);
      return true;
    case EMR_SETMITERLIMIT: {
      // The record holds the limit's float bits in a DWORD. A non-finite value or one below 1 is
      // ignored.
      FLOAT limit;
      std::memcpy(&limit, &r.As<emf::DwordRecord>().value, 4);
      if (std::isfinite(limit) && limit >= 1) {
        dc.miterLimit = limit;
      }
      return true;
    }
    case EMR_SETARCDIRECTION:
      // Any value other than AD_CLOCKWISE gives counter-clockwise.
      dc.arcDirection =
          int(r.As<emf::DwordRecord>().value) == AD_CLOCKWISE ? AD_CLOCKWISE : AD_COUNTERCLOCKWISE;
      return true;
    case EMR_MOVETOEX:
      dc.current = {r.As<emf::PointRecord>().ptl.x, r.As<emf::PointRecord>().ptl.y};
      // In a bracket the move also starts a new figure, which is marked open so that later "To"
      // records continue it.
      if (s.inPath) {
        POINTFIX p = ctx.Map(dc.current.x, dc.current.y);
        s.path.MoveTo(p.x, p.y);
        s.figureOpen = true;
      }
      return true;
    case EMR_SAVEDC:
      // The whole state is pushed, including the selected objects and the bracket.
      saved_.push_back(s);
      return true;
    case EMR_RESTOREDC: {
      // A negative value counts back from the top, and a positive one is a 1-based depth. With
      // depth 3, -1 gives target 2 (the last save) and 1 gives target 0.
      LONG which = LONG(r.As<emf::DwordRecord>().value);
      LONG depth = LONG(saved_.size());
      LONG target = which < 0 ? depth + which : which - 1;
      // Inside an embedded metafile, a restore cannot reach the saves made before the embed began.
      LONG floor = embedFloors_.empty() ? 0 : LONG(embedFloors_.back()) + 1;
      // A target out of range is ignored.
      if (target >= floor && target < depth) {
        // The bracket flag and the path under construction survive the restore. Only the rest of
        // the state comes back.
        bool inPath = s.inPath;
        DrawPath path = std::move(s.path);
        s = saved_[size_t(target)];
        s.inPath = inPath;
        s.path = std::move(path);
        // The restored entry and every save above it are dropped.
        saved_.resize(size_t(target));
      }
      return true;
    }

    // --- Objects ----------------------------------------------------------------------
    case EMR_CREATEPEN: {
      const auto& c = r.As<emf::CreatePenRecord>();
      auto pen = std::make_shared<PenObject>();
      LONG width = c.lopn.lopnWidth.x;
      // A width above 1 makes a geometric pen of that width. A width of 0 or 1 makes a cosmetic
      // pen of width 1. Only the style bits of the recorded style are kept.
      bool wide = width > 1;
      pen->style = (c.lopn.lopnStyle & PS_STYLE_MASK) | (wide ? PS_GEOMETRIC : PS_COSMETIC);
      pen->width = wide ? DWORD(width) : 1;
      pen->color = c.lopn.lopnColor & 0xFFFFFF;
      put(c.ihPen, pen);
      return true;
    }
    case EMR_EXTCREATEPEN: {
      const auto& c = r.As<emf::ExtCreatePenRecord>();
      auto pen = std::make_shared<PenObject>();
      pen->style = c.elp.elpPenStyle;
      pen->width = c.elp.elpWidth;
      pen->color = c.elp.elpColor & 0xFFFFFF;
      pen->brushStyle = c.elp.elpBrushStyle;
      pen->hatch = c.elp.elpHatch;
      // The user style entries follow the fixed part of the record, 4 bytes each.
      for (DWORD i = 0; i < c.elp.elpNumEntries; ++i) {
        pen->userStyle.push_back(
            Read<DWORD>(bytes, offsetof(emf::ExtCreatePenRecord, elp.elpStyleEntry) + 4 * i));
      }
      // A pen whose brush is null draws nothing, so it is made PS_NULL.
      if (c.elp.elpBrushStyle == BS_NULL) {
        pen->style = PS_NULL;
      }
      put(c.ihPen, pen);
      return true;
    }
    case EMR_CREATEBRUSHINDIRECT: {
      const auto& c = r.As<emf::CreateBrushRecord>();
      auto brush = std::make_shared<BrushObject>();
      // Styles other than hatched and null become solid. The hatch index is capped at
      // HS_DIAGCROSS.
      brush->style =
          c.lb.lbStyle == BS_HATCHED || c.lb.lbStyle == BS_NULL ? c.lb.lbStyle : BS_SOLID;
      brush->color = c.lb.lbColor & 0xFFFFFF;
      brush->hatch = std::min<ULONG>(c.lb.lbHatch, HS_DIAGCROSS);
      put(c.ihBrush, brush);
      return true;
    }
    case EMR_CREATEDIBPATTERNBRUSHPT: {
      const auto& c = r.As<emf::DibPatternBrushRecord>();
      auto brush = std::make_shared<BrushObject>();
      brush->style = BS_DIBPATTERNPT;
      brush->usage = c.iUsage;
      // The header and the bits are joined into one packed DIB.
      brush->dib.assign(bytes.begin() + c.offBmi, bytes.begin() + c.offBmi + c.cbBmi);
      brush->dib.insert(brush->dib.end(), bytes.begin() + c.offBits,
                        bytes.begin() + c.offBits + c.cbBits);
      put(c.ihBrush, brush);
      return true;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
      const auto& c = r.As<emf::CreateFontRecord>();
      auto font = std::make_shared<FontObject>();
      font->logfont = c.lf;
      // The face name is terminated even when the recorded name fills the array.
      font->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
      put(c.ihFont, font);
      return true;
    }
    case EMR_SELECTOBJECT: {
      auto object = table(r.As<emf::DwordRecord>().value);
      // The object is selected according to its type. A null or deleted slot, or an object of
      // another type, leaves the selection as it was.
      if (auto pen = std::dynamic_pointer_cast<PenObject>(object)) {
        s.pen = pen;
      } else if (auto brush = std::dynamic_pointer_cast<BrushObject>(object)) {
        s.brush = brush;
      } else if (auto font = std::dynamic_pointer_cast<FontObject>(object)) {
        s.font = font;
      }
      return true;
    }
    case EMR_DELETEOBJECT:
      // An object that is still selected stays alive through the state's shared_ptr until it is
      // replaced.
      put(r.As<emf::DwordRecord>().value, nullptr);
      return true;

    // --- Clipping ---------------------------------------------------------------------
    case EMR_INTERSECTCLIPRECT:
    case EMR_EXCLUDECLIPRECT: {
      const RECTL& c = r.As<emf::RectRecord>().rcl;
      // The rectangle is mapped to device pixels and sorted, then combined with the current clip,
      // or the page when nothing clips.
      RECTL d = ctx.MapRect(c.left, c.top, c.right, c.bottom);
      Region box(RECT{std::min(d.left, d.right), std::min(d.top, d.bottom),
                      std::max(d.left, d.right), std::max(d.top, d.bottom)});
      setClip(
          Region::Combine(pageRegion(), box, r.type == EMR_INTERSECTCLIPRECT ? RGN_AND : RGN_DIFF));
      return true;
    }
    case EMR_EXTSELECTCLIPRGN: {
      const auto& c = r.As<emf::ClipRgnRecord>();
      int mode = int(c.iMode);
      // A record without region data resets the clip only for RGN_COPY. Any other mode leaves the
      // clip as it was.
      if (c.cbRgnData == 0) {
        if (mode == RGN_COPY) {
          dc.clipped = false;
          dc.clip.clear();
        }
        return true;
      }
      // A region header follows the fixed record, and nCount rectangles follow the header.
      auto rh = Read<RGNDATAHEADER>(bytes, sizeof(emf::ClipRgnRecord));
      std::vector<RECT> rects(rh.nCount);
      if (!rects.empty()) {
        std::memcpy(rects.data(), bytes.data() + sizeof(emf::ClipRgnRecord) + sizeof(rh),
                    rects.size() * sizeof(RECT));
      }
      if (!dc.base.IsIdentity()) {
        // A played metafile's region is in its own device pixels.
        for (RECT& x : rects) {
          double x0, y0, x1, y1;
          dc.base.Apply(x.left, x.top, &x0, &y0);
          dc.base.Apply(x.right, x.bottom, &x1, &y1);
          x = {LONG(std::lround(std::min(x0, x1))), LONG(std::lround(std::min(y0, y1))),
               LONG(std::lround(std::max(x0, x1))), LONG(std::lround(std::max(y0, y1)))};
        }
      }
      Region region = Region::FromRects(rects);
      // RGN_COPY replaces the clip. Any other mode combines the region with the current clip, or
      // the page when nothing clips.
      setClip(mode == RGN_COPY ? region : Region::Combine(pageRegion(), region, mode));
      return true;
    }
    case EMR_GDICOMMENT: {
      emf::EmbedComment c;
      // A comment too short for the embed header draws nothing.
      if (bytes.size() < sizeof(c)) {
        return true;
      }
      std::memcpy(&c, bytes.data(), sizeof(c));
      if (c.identifier != emf::kEmbedIdentifier) {
        return true;  // comments draw nothing
      }
      // The floor is the index of the save pushed next. A RestoreDC inside the embed cannot go
      // below it.
      if (c.kind == emf::kEmbedBegin) {
        // A played metafile starts from the default state, inside the
        // page's clipping, carried by its base transform.
        embedFloors_.push_back(saved_.size());
        saved_.push_back(s);
        State fresh;
        fresh.dc.base = {c.m11, c.m12, c.m21, c.m22, c.dx, c.dy};
        fresh.dc.clipped = dc.clipped;
        fresh.dc.clip = dc.clip;
        fresh.pen = ObjectAs<PenObject>(GetStockObject(BLACK_PEN));
        fresh.brush = ObjectAs<BrushObject>(GetStockObject(WHITE_BRUSH));
        fresh.font = ObjectAs<FontObject>(GetStockObject(DEVICE_DEFAULT_FONT));
        s = std::move(fresh);
      } else if (c.kind == emf::kEmbedEnd && !embedFloors_.empty()) {
        // The state saved at the begin comes back, and every save made inside the embed is dropped
        // with it, even the unmatched ones. An end with no begin is ignored.
        size_t floor = embedFloors_.back();
        embedFloors_.pop_back();
        s = saved_[floor];
        saved_.resize(floor);
      }
      return true;
    }
    case EMR_SELECTCLIPPATH: {
      int mode = int(r.As<emf::DwordRecord>().value);
      // The path is turned into rectangles under the current fill mode. The path is emptied
      // afterwards.
      auto rects = engine::PathToRegion(s.path, ctx.FillMode());
      std::vector<RECT> list;
      for (const RECTL& x : rects) {
        list.push_back({x.left, x.top, x.right, x.bottom});
      }
      Region region = Region::FromRects(list);
      setClip(mode == RGN_COPY ? region : Region::Combine(pageRegion(), region, mode));
      s.path = DrawPath();
      return true;
    }

    // --- Paths ------------------------------------------------------------------------
    case EMR_BEGINPATH:
      // A new bracket discards any earlier path.
      s.inPath = true;
      s.path = DrawPath();
      s.figureOpen = false;
      return true;
    case EMR_ENDPATH:
      // The path is kept for a following fill, stroke or clip record.
      s.inPath = false;
      return true;
    case EMR_ABORTPATH:
      s.inPath = false;
      s.path = DrawPath();
      return true;
    case EMR_CLOSEFIGURE:
      // Only a bracket with points takes a close, and the closed figure can no longer be
      // continued.
      if (s.inPath && !s.path.points.empty()) {
        s.path.CloseFigure();
        s.figureOpen = false;
      }
      return true;
    case EMR_FLATTENPATH:
      s.path = Flatten(s.path);
      return true;
    case EMR_FILLPATH:
    case EMR_STROKEPATH:
    case EMR_STROKEANDFILLPATH: {
      // The path is consumed by the call, whatever it draws.
      DrawPath path = std::move(s.path);
      s.path = DrawPath();
      if (path.points.empty()) {
        return true;
      }
      // For a fill the pen is cleared, and for a stroke the brush, so draw does only that part.
      // Both are restored afterwards.
      auto pen = s.pen;
      auto brush = s.brush;
      if (r.type == EMR_FILLPATH) {
        s.pen = nullptr;
      } else if (r.type == EMR_STROKEPATH) {
        s.brush = nullptr;
      }
      bool ok = draw(std::move(path), r.type != EMR_STROKEPATH);
      s.pen = pen;
      s.brush = brush;
      return ok;
    }

    // --- Lines and shapes -------------------------------------------------------------
    case EMR_LINETO: {
      POINT to{r.As<emf::PointRecord>().ptl.x, r.As<emf::PointRecord>().ptl.y};
      // A line from the current point to `to`. In a bracket, the move is dropped when the figure
      // is open.
      DrawPath p = continueFigure(figure({to}, false, false, true));
      dc.current = to;
      // A cosmetic pen under an upright transform outside a bracket goes to the engine's line call
      // with whole-pixel ends.
      if (!s.inPath && s.pen && !s.pen->null() && (s.pen->style & PS_TYPE_MASK) == PS_COSMETIC &&
          ctx.Upright()) {
        POINTL a{p.points[0].x >> 4, p.points[0].y >> 4}, b{p.points[1].x >> 4, p.points[1].y >> 4};
        // The ends are widened by 1 before and 2 after. For example, a = (5,5) and b = (10,7) give
        // the box (4,4,12,9).
        RECTL box{std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::max(a.x, b.x) + 2,
                  std::max(a.y, b.y) + 2};
        if (!painter.Touches(box)) {
          return true;
        }
        return painter.LineTo(a, b, ctx.Pen(*s.pen), ctx.PenBrush(*s.pen), ctx.Mix(), ctx.Clip());
      }
      bool ok = draw(std::move(p), false);
      // In a bracket the line leaves its figure open for the next "To" record.
      s.figureOpen = s.inPath;
      return ok;
    }
    case EMR_POLYLINE:
    case EMR_POLYLINE16:
    case EMR_POLYGON:
    case EMR_POLYGON16:
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16:
    case EMR_POLYLINETO:
    case EMR_POLYLINETO16:
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIERTO16: {
      // The 16-bit types follow EMR_POLYBEZIER16 in the same order as the 32-bit ones from
      // EMR_POLYBEZIER. For example, EMR_POLYLINE16 (87) maps to 87 - 85 + 2 = 4, which is
      // EMR_POLYLINE.
      bool small = r.type >= EMR_POLYBEZIER16;
      DWORD type = small ? r.type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : r.type;
      auto pts = Points(bytes, sizeof(emf::PolyRecord), r.As<emf::PolyRecord>().cptl, small);
      bool to = type == EMR_POLYLINETO || type == EMR_POLYBEZIERTO;
      bool bezier = type == EMR_POLYBEZIER || type == EMR_POLYBEZIERTO;
      // An empty list draws nothing. A record that is not a "To" record also needs two points,
      // while a "To" record draws from the current point with one.
      if (pts.empty() || (!to && pts.size() < 2)) {
        return true;
      }
      DrawPath p = figure(pts, type == EMR_POLYGON, bezier, to);
      if (to) {
        p = continueFigure(std::move(p));
        // A "To" record leaves the current point at its last point.
        dc.current = pts.back();
      }
      bool ok = draw(std::move(p), type == EMR_POLYGON);
      if (s.inPath) {
        // In a bracket a polygon closes its figure, and the other shapes leave theirs open.
        s.figureOpen = type != EMR_POLYGON;
      }
      return ok;
    }
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYGON16: {
      // The 16-bit types are numbered above EMR_POLYPOLYLINE16, just as the 32-bit ones start at
      // EMR_POLYPOLYLINE.
      bool small = r.type >= EMR_POLYPOLYLINE16;
      bool polygon = r.type == EMR_POLYPOLYGON || r.type == EMR_POLYPOLYGON16;
      const auto& h = r.As<emf::PolyPolyRecord>();
      size_t countsAt = sizeof(emf::PolyPolyRecord);
      // The record holds nPolys DWORD counts, followed by all the points.
      auto pts = Points(bytes, countsAt + 4 * size_t(h.nPolys), h.cptl, small);
      DrawPath all;
      size_t at = 0;
      for (DWORD i = 0; i < h.nPolys; ++i) {
        DWORD n = Read<DWORD>(bytes, countsAt + 4 * i);
        // Each figure takes the next n points. A figure with fewer than two points is skipped, but
        // its points are still consumed.
        std::vector<POINT> one(pts.begin() + at, pts.begin() + at + n);
        at += n;
        if (n < 2) {
          continue;
        }
        DrawPath p = figure(one, polygon, false, false);
        all.points.insert(all.points.end(), p.points.begin(), p.points.end());
        all.types.insert(all.types.end(), p.types.begin(), p.types.end());
      }
      // All the figures go to the engine in one path, so overlapping polygons are filled together
      // under the fill mode.
      return all.points.empty() || draw(std::move(all), polygon);
    }
    case EMR_RECTANGLE: {
      Frame f = frame(r.As<emf::RectRecord>().rcl);
      auto map = mapper(f.device);
      DrawPath p;
      // The corners run clockwise from the top left. In a device frame the right and bottom edges
      // are already exclusive.
      POINTFIX a = map(f.l, f.t), b = map(f.r, f.t), c = map(f.r, f.b), d = map(f.l, f.b);
      p.MoveTo(a.x, a.y);
      p.LineTo(b.x, b.y);
      p.LineTo(c.x, c.y);
      p.LineTo(d.x, d.y);
      p.CloseFigure();
      return draw(std::move(p), true);
    }
    case EMR_ROUNDRECT: {
      const auto& rr = r.As<emf::RoundRectRecord>();
      Frame f = frame(rr.rclBox);
      auto map = mapper(f.device);
      double sx = 1, sy = 1;
      // A device frame is in pixels, so the corner size is scaled by the transform's axis scales.
      // A logical frame uses the size as recorded.
      if (f.device) {
        Matrix m = ctx.Device();
        sx = std::fabs(m.m11);
        sy = std::fabs(m.m22);
      }
      // The radius is half the corner size, capped at half the box. For example, a corner of 20
      // under scale 2 gives 20, unless the box is narrower than 40.
      double rx = std::min(std::fabs(rr.szlCorner.cx * sx) / 2, (f.r - f.l) / 2);
      double ry = std::min(std::fabs(rr.szlCorner.cy * sy) / 2, (f.b - f.t) / 2);
      DrawPath p;
      // The path starts where the top edge meets the top-right corner. It then runs through the
      // four quarter arcs clockwise, joined by the straight edges, and the close draws the top
      // edge back to the start.
      POINTFIX start = map(f.r - rx, f.t);
      p.MoveTo(start.x, start.y);
      constexpr double q = std::numbers::pi / 2;
      AppendArc(p, f.r - rx, f.t + ry, rx, ry, q, -q, map);
      POINTFIX e1 = map(f.r, f.b - ry);
      p.LineTo(e1.x, e1.y);
      AppendArc(p, f.r - rx, f.b - ry, rx, ry, 0, -q, map);
      POINTFIX e2 = map(f.l + rx, f.b);
      p.LineTo(e2.x, e2.y);
      AppendArc(p, f.l + rx, f.b - ry, rx, ry, -q, -q, map);
      POINTFIX e3 = map(f.l, f.t + ry);
      p.LineTo(e3.x, e3.y);
      AppendArc(p, f.l + rx, f.t + ry, rx, ry, std::numbers::pi, -q, map);
      p.CloseFigure();
      return draw(std::move(p), true);
    }
    case EMR_ELLIPSE: {
      Frame f = frame(r.As<emf::RectRecord>().rcl);
      auto map = mapper(f.device);
      // One full counter-clockwise turn from the rightmost point makes four Bézier segments.
      double cx = (f.l + f.r) / 2, cy = (f.t + f.b) / 2, rx = (f.r - f.l) / 2, ry = (f.b - f.t) / 2;
      DrawPath p;
      POINTFIX start = map(cx + rx, cy);
      p.MoveTo(start.x, start.y);
      AppendArc(p, cx, cy, rx, ry, 0, 2 * std::numbers::pi, map);
      p.CloseFigure();
      return draw(std::move(p), true);
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
      // An arc is only stroked. A chord or a pie is also filled.
      return draw(arcPath(r.As<emf::ArcRecord>(), int(r.type)), r.type != EMR_ARC);

    // --- Text ---------------------------------------------------------------------------
    case EMR_EXTTEXTOUTW: {
      const auto& t = r.As<emf::ExtTextOutRecord>();
      const emf::TextRecord& e = t.emrtext;
      DrawClip clip = ctx.Clip();
      RECTL opaque{};
      // The rectangle counts only when it is non-empty as recorded. It is then mapped and sorted.
      bool hasRect = e.rcl.left < e.rcl.right && e.rcl.top < e.rcl.bottom;
      if (hasRect) {
        RECTL d = ctx.MapRect(e.rcl.left, e.rcl.top, e.rcl.right, e.rcl.bottom);
        opaque = {std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                  std::max(d.top, d.bottom)};
        // ETO_CLIPPED limits the text to the rectangle within the current clip, for this record
        // only.
        if (e.fOptions & ETO_CLIPPED) {
          Region cut = Region::Combine(
              pageRegion(), Region(RECT{opaque.left, opaque.top, opaque.right, opaque.bottom}),
              RGN_AND);
          clip.clipped = true;
          clip.rects.clear();
          for (const RECT& x : cut.Rects()) {
            clip.rects.push_back({x.left, x.top, x.right, x.bottom});
          }
        }
      }
      // The layout is made once per record index and kept with its bounds. Later bands reuse it,
      // while colours and the opaque rectangle are read again each time.
      auto& cached = texts_[index];
      if (!cached) {
        auto text = std::make_shared<DrawText>();
        if (e.nChars > 0 && s.font) {
          RealizedFont font;
          // A font that cannot be realized fails the record, and with it the band.
          if (!RealizeFont(s.font->logfont, dc, dpi_, &font)) {
            return false;
          }
          std::vector<WCHAR> chars(e.nChars);
          std::memcpy(chars.data(), bytes.data() + e.offString, e.nChars * 2);
          std::vector<INT> dx;
          if (e.offDx != 0) {
            // ETO_PDY stores an x and a y advance for each character, so twice as many values are
            // read.
            dx.resize(e.nChars * ((e.fOptions & ETO_PDY) ? 2 : 1));
            std::memcpy(dx.data(), bytes.data() + e.offDx, dx.size() * 4);
          }
          TextRun run;
          LayoutText(font, dc, {e.ptlReference.x, e.ptlReference.y}, e.fOptions, chars.data(),
                     e.nChars, dx.empty() ? nullptr : dx.data(), &run);
          engine::DrawFont& f = text->font;
          f.file = font.face->File();
          f.faceIndex = ULONG(font.face->FaceIndex());
          f.faceName = fonts::PlatformFaceName(s.font->logfont, *font.face);
          f.emPixels = FLOATL(font.emPixels);
          // The engine's matrix takes the em with y down and the size apart.
          double e2 = font.emPixels;
          // Dividing by the em size leaves a unit matrix. The y-column terms are negated to turn
          // the em's y up into y down.
          f.matrix = {FLOATL(font.emToDevice.m11 / e2),
                      FLOATL(font.emToDevice.m12 / e2),
                      FLOATL(-font.emToDevice.m21 / e2),
                      FLOATL(-font.emToDevice.m22 / e2),
                      0,
                      0};
          // The key is the face's unique id with the matrix scaled back to pixels. Equal
          // realizations therefore share one id.
          auto key = std::make_tuple(font.face->Info().uniq, f.matrix.eM11 * f.emPixels,
                                     f.matrix.eM12 * f.emPixels, f.matrix.eM21 * f.emPixels,
                                     f.matrix.eM22 * f.emPixels);
          auto [it, added] = objects_->fontIds.try_emplace(key, 0);
          if (added) {
            // The counter is static, so ids stay distinct across all players in the process,
            // starting at 1.
            static std::atomic<ULONG> next{1};
            it->second = next++;
          }
          f.id = it->second;
          f.dpi = dpi_.y;
          text->glyphs.assign(run.glyphs.begin(), run.glyphs.end());
          for (size_t i = 0; i < run.glyphs.size(); ++i) {
            text->positions.push_back(
                {LONG(std::lround(run.originX[i])), LONG(std::lround(run.originY[i]))});
          }
          // The characters are kept only when the string holds code points rather than glyph
          // indices.
          if (!(e.fOptions & ETO_GLYPH_INDEX)) {
            text->chars = chars;
          }
          // Underline and strike-out as rectangles along an upright baseline.
          const fonts::FaceInfo& info = font.face->Info();
          const LOGFONTW& lf = s.font->logfont;
          // The bars are built only when there is a glyph to anchor them and the font's x axis has
          // no y component.
          if ((lf.lfUnderline || lf.lfStrikeOut) && !run.glyphs.empty() &&
              font.emToDevice.m12 == 0) {
            // Font units are converted to pixels. For example, 32 pixels on a 2048-unit em gives
            // 1/64.
            double scale = font.emPixels / info.unitsPerEm;
            double x0 = run.originX.front(), y0 = run.originY.front();
            double dxTotal, dyTotal;
            Matrix lin = ctx.Device();
            lin.dx = lin.dy = 0;
            // The run's advance is carried by the linear part alone, which gives the device length
            // of the bar.
            lin.Apply(run.advanceX, run.advanceY, &dxTotal, &dyTotal);
            auto bar = [&](double offset, double thickness) {
              // The bar's top is the baseline minus the font-unit offset, since font y points up.
              // Its thickness is at least one pixel.
              LONG top = LONG(std::lround(y0 - offset * scale));
              LONG h = std::max<LONG>(1, LONG(std::lround(thickness * scale)));
              text->extraRects.push_back(
                  {LONG(std::lround(x0)), top, LONG(std::lround(x0 + dxTotal)), top + h});
            };
            if (lf.lfUnderline) {
              bar(info.underlinePosition, info.underlineThickness);
            }
            if (lf.lfStrikeOut) {
              bar(info.strikeoutPosition, info.strikeoutSize);
            }
          }
        }
        // Where the glyphs may land: their origins widened by an em and a half.
        RECTL box{0, 0, 0, 0};
        if (!text->positions.empty()) {
          // The reach is an em and a half plus two pixels around the glyph origins. For example, a
          // 20-pixel em gives 32. The bars are then added to the box.
          LONG reach = LONG(std::ceil(text->font.emPixels * 1.5)) + 2;
          box = {text->positions[0].x, text->positions[0].y, text->positions[0].x,
                 text->positions[0].y};
          for (const POINTL& pt : text->positions) {
            box.left = std::min(box.left, pt.x);
            box.top = std::min(box.top, pt.y);
            box.right = std::max(box.right, pt.x);
            box.bottom = std::max(box.bottom, pt.y);
          }
          box = {box.left - reach, box.top - reach, box.right + reach, box.bottom + reach};
          for (const RECTL& x : text->extraRects) {
            box = {std::min(box.left, x.left), std::min(box.top, x.top),
                   std::max(box.right, x.right), std::max(box.bottom, x.bottom)};
          }
        }
        textBounds_[index] = box;
        cached = text;
      }
      const RECTL& reach = textBounds_[index];
      // The box is empty when there are no glyphs, and then only the opaque rectangle can draw.
      bool glyphsHere = reach.right > reach.left && painter.Touches(reach);
      bool opaqueHere = (e.fOptions & ETO_OPAQUE) && hasRect && painter.Touches(opaque);
      if (!glyphsHere && !opaqueHere) {
        return true;
      }
      DrawText text = *cached;
      text.color = dc.textColor;
      text.background = dc.bkColor;
      // ETO_OPAQUE fills the rectangle; an opaque background mode fills the
      // text's own box, as the platform does, only through that rectangle.
      text.opaque = (e.fOptions & ETO_OPAQUE) != 0 && hasRect;
      text.opaqueRect = opaque;
      // With no glyphs and no opaque rectangle there is nothing to draw.
      if (text.glyphs.empty() && !text.opaque) {
        return true;
      }
      return painter.TextOut(text, clip);
    }

    // --- Images -----------------------------------------------------------------------
    case EMR_STRETCHDIBITS: {
      const auto& b = r.As<emf::StretchDibitsRecord>();
      // A record without a bitmap header draws nothing.
      if (b.cbBmiSrc == 0) {
        return true;
      }
      RECTL dest = ctx.MapRect(b.xDest, b.yDest, b.xDest + b.cxDest, b.yDest + b.cyDest);
      RECTL box{std::min(dest.left, dest.right), std::min(dest.top, dest.bottom),
                std::max(dest.left, dest.right), std::max(dest.top, dest.bottom)};
      // A zero-size destination, or a band it does not touch, skips the record.
      if (dest.left == dest.right || dest.top == dest.bottom || !painter.Touches(box)) {
        return true;
      }
      // The header and the bits lie together in records this side writes;
      // others are joined into one packed image first.
      std::vector<BYTE> joined;
      DrawImage image;
      // A header immediately followed by its bits is passed in place, without copying.
      if (b.offBitsSrc == b.offBmiSrc + b.cbBmiSrc) {
        image.dib = bytes.data() + b.offBmiSrc;
        image.dibSize = b.cbBmiSrc + b.cbBitsSrc;
      } else {
        joined.assign(bytes.begin() + b.offBmiSrc, bytes.begin() + b.offBmiSrc + b.cbBmiSrc);
        joined.insert(joined.end(), bytes.begin() + b.offBitsSrc,
                      bytes.begin() + b.offBitsSrc + b.cbBitsSrc);
        image.dib = joined.data();
        image.dibSize = joined.size();
      }
      const auto h = Read<BITMAPINFOHEADER>(bytes, b.offBmiSrc);
      LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
      // Source rows counted from the bottom for a bottom-up image.
      LONG top = h.biHeight > 0 ? height - b.ySrc - b.cySrc : b.ySrc;
      image.source = {b.xSrc, top, b.xSrc + b.cxSrc, top + b.cySrc};
      // The ROP3 sits in bits 16 to 23 of dwRop and is repeated as both bytes of the ROP4. For
      // example, SRCCOPY gives 0xCCCC.
      ULONG rop3 = b.dwRop >> 16 & 0xFF;
      DrawBrush brush = s.brush ? ctx.Brush(*s.brush) : DrawBrush{};
      return painter.DrawImageRect(image, dest, rop3 | rop3 << 8, brush, nullptr,
                                   ULONG(dc.stretchMode), ctx.Clip());
    }
    case EMR_SETDIBITSTODEVICE: {
      const auto& b = r.As<emf::SetDibitsToDeviceRecord>();
      if (b.cbBmiSrc == 0 || b.cScans == 0) {
        return true;
      }
      // The destination takes the source size, with no stretching.
      RECTL dest = ctx.MapRect(b.xDest, b.yDest, b.xDest + b.cxSrc, b.yDest + b.cySrc);
      if (!painter.Touches({std::min(dest.left, dest.right), std::min(dest.top, dest.bottom),
                            std::max(dest.left, dest.right), std::max(dest.top, dest.bottom)})) {
        return true;
      }
      // The record holds only the scan lines it draws: the image is the band
      // of them, its header's height cut to their number.
      std::vector<BYTE> dib(bytes.begin() + b.offBmiSrc, bytes.begin() + b.offBmiSrc + b.cbBmiSrc);
      auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
      bool bottomUp = h->biHeight > 0;
      // The height is cut to the scan count while keeping its sign, and with it the image's
      // orientation. The stale image size is cleared.
      h->biHeight = bottomUp ? LONG(b.cScans) : -LONG(b.cScans);
      h->biSizeImage = 0;
      dib.insert(dib.end(), bytes.begin() + b.offBitsSrc,
                 bytes.begin() + b.offBitsSrc + b.cbBitsSrc);
      DrawImage image{dib.data(), dib.size(), {}};
      LONG first = LONG(b.iStartScan);
      // Rows are counted from the first stored scan. For example, bottom-up with cScans 50,
      // iStartScan 10, ySrc 20 and cySrc 30 gives top 10.
      LONG top = bottomUp ? LONG(b.cScans) - (b.ySrc - first) - b.cySrc : b.ySrc - first;
      image.source = {b.xSrc, top, b.xSrc + b.cxSrc, top + b.cySrc};
      // The image is always copied (0xCCCC) in COLORONCOLOR mode.
      return painter.DrawImageRect(image, dest, 0xCCCC, DrawBrush{}, nullptr, ULONG(COLORONCOLOR),
                                   ctx.Clip());
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_MASKBLT: {
      const auto& b = r.As<emf::BitBltRecord>();
      RECTL dest = ctx.MapRect(b.xDest, b.yDest, b.xDest + b.cxDest, b.yDest + b.cyDest);
      RECTL box{std::min(dest.left, dest.right), std::min(dest.top, dest.bottom),
                std::max(dest.left, dest.right), std::max(dest.top, dest.bottom)};
      if (box.left == box.right || box.top == box.bottom || !painter.Touches(box)) {
        return true;
      }
      // A mask is used only for a MASKBLT that carries mask bits.
      const emf::MaskBltRecord* m =
          r.type == EMR_MASKBLT && r.As<emf::MaskBltRecord>().cbBmiMask != 0
              ? &r.As<emf::MaskBltRecord>()
              : nullptr;
      // A MASKBLT carries a ROP4: the foreground where the mask is 1, the
      // background where it is 0.
      ULONG fore = b.dwRop >> 16 & 0xFF, back = m ? b.dwRop >> 24 & 0xFF : fore;
      // A ROP3 reads the pattern when its two nibbles differ. PATCOPY (0xF0) does, while SRCCOPY
      // (0xCC) does not.
      bool pattern = ((fore >> 4 ^ fore) & 0x0F) != 0 || ((back >> 4 ^ back) & 0x0F) != 0;
      DrawBrush brush = s.brush ? ctx.Brush(*s.brush) : DrawBrush{};
      if (pattern && (!s.brush || s.brush->null())) {
        return true;  // a pattern operation with the null brush draws nothing
      }
      auto joined = [&](DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits) {
        std::vector<BYTE> dib(bytes.begin() + offBmi, bytes.begin() + offBmi + cbBmi);
        dib.insert(dib.end(), bytes.begin() + offBits, bytes.begin() + offBits + cbBits);
        return dib;
      };
      std::vector<BYTE> maskDib;
      if (m) {
        maskDib = joined(m->offBmiMask, m->cbBmiMask, m->offBitsMask, m->cbBitsMask);
      }
      if (b.cbBmiSrc == 0 && !m) {
        // A ROP3 reads the source when its bits differ from themselves shifted by two under 0x33,
        // as with 0xCC. Such an operation with no bitmap returns success without drawing. Any
        // other is a pattern fill over the box.
        bool source = ((fore >> 2 ^ fore) & 0x33) != 0;
        return source || painter.PatBlt(box, brush, fore, ctx.Clip());
      }
      // Without a source bitmap (a masked operation on pattern and
      // destination) the mask stands in for it; the operation never reads it.
      std::vector<BYTE> dib =
          b.cbBmiSrc != 0 ? joined(b.offBmiSrc, b.cbBmiSrc, b.offBitsSrc, b.cbBitsSrc) : maskDib;
      // BitBlt and MaskBlt take the destination size as the source size, while StretchBlt records
      // its own.
      LONG cx = b.cxDest, cy = b.cyDest;
      if (r.type == EMR_STRETCHBLT) {
        cx = r.As<emf::StretchBltRecord>().cxSrc;
        cy = r.As<emf::StretchBltRecord>().cySrc;
      }
      // The source rectangle in the bitmap's pixels (rows from its top),
      // cut to the bitmap with the destination cut alike.
      Matrix toPixels = Matrix::From(b.xformSrc);
      double sx0, sy0, sx1, sy1;
      toPixels.Apply(b.xSrc, b.ySrc, &sx0, &sy0);
      toPixels.Apply(double(b.xSrc) + cx, double(b.ySrc) + cy, &sx1, &sy1);
      double dx0 = dest.left, dy0 = dest.top, dx1 = dest.right, dy1 = dest.bottom;
      // A reversed source range swaps the destination ends too, so the mirroring is kept.
      if (sx1 < sx0) {
        std::swap(sx0, sx1);
        std::swap(dx0, dx1);
      }
      if (sy1 < sy0) {
        std::swap(sy0, sy1);
        std::swap(dy0, dy1);
      }
      sx0 = std::round(sx0), sx1 = std::round(sx1), sy0 = std::round(sy0), sy1 = std::round(sy1);
      const auto h = Read<BITMAPINFOHEADER>(dib, 0);
      double width = h.biWidth, height = h.biHeight < 0 ? -double(h.biHeight) : h.biHeight;
      // The source is cut to the bitmap. An empty result draws nothing.
      double cx0 = std::max(sx0, 0.0), cx1 = std::min(sx1, width);
      double cy0 = std::max(sy0, 0.0), cy1 = std::min(sy1, height);
      if (cx0 >= cx1 || cy0 >= cy1) {
        return true;
      }
      // Maps a source coordinate to its destination by linear interpolation. For example, a
      // destination of 0..200 for a source of 0..100 cut to 0..50 gives 0..100.
      auto along = [](double d0, double d1, double s0, double s1, double s) {
        return LONG(std::lround(d0 + (s - s0) * (d1 - d0) / (s1 - s0)));
      };
      RECTL cutDest{along(dx0, dx1, sx0, sx1, cx0), along(dy0, dy1, sy0, sy1, cy0),
                    along(dx0, dx1, sx0, sx1, cx1), along(dy0, dy1, sy0, sy1, cy1)};
      DrawImage image{dib.data(), dib.size(), {LONG(cx0), LONG(cy0), LONG(cx1), LONG(cy1)}};
      engine::DrawMask mask{maskDib.data(), maskDib.size(), {0, 0}};
      if (m) {
        // The mask origin moves by the amount cut from the start of the source.
        mask.origin = {LONG(m->xMask + (cx0 - sx0)), LONG(m->yMask + (cy0 - sy0))};
      }
      // The mask is passed only when the foreground and background differ. Otherwise the two bytes
      // form a plain ROP3.
      return painter.DrawImageRect(image, cutDest, fore | back << 8, brush,
                                   fore != back ? &mask : nullptr, ULONG(dc.stretchMode),
                                   ctx.Clip());
    }
    default:
      return true;  // records that draw nothing on a printer (palettes, comments, ...)
  }
}

}  // namespace plat::gdi
