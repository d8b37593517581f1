// The band painter: drawing primitives of a page turned into the driver's
// calls for one band, and the page's band loop. Every primitive is clipped to
// the band and to its own clip region and translated into the band surface;
// the objects are built on the stack of the call and live as long as it.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine_draw.h"
#include "engine/engine_text.h"
#include "engine/pdev.h"

namespace plat::engine {
namespace {

// Bands a driver may ask for on one page before the engine gives up on it.
constexpr int kMaxBands = 1 << 20;
// The largest brush pattern and image side, and pattern area, the engine takes.
constexpr LONG kMaxImageSide = 1 << 16;
// 1u << 22 is 4,194,304 pixels, for example a 2048 by 2048 pattern; MakePattern compares it
// against width times height, so a long thin pattern within kMaxImageSide can still be refused.
constexpr uint64_t kMaxPatternPixels = 1u << 22;

using BandFn = BOOL(APIENTRY*)(SURFOBJ*, POINTL*);
using PageFn = BOOL(APIENTRY*)(SURFOBJ*);
using FillPathFn = BOOL(APIENTRY*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG);
using StrokePathFn =
    BOOL(APIENTRY*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX);
using StrokeAndFillPathFn = BOOL(APIENTRY*)(SURFOBJ*,
                                            PATHOBJ*,
                                            CLIPOBJ*,
                                            XFORMOBJ*,
                                            BRUSHOBJ*,
                                            LINEATTRS*,
                                            BRUSHOBJ*,
                                            POINTL*,
                                            MIX,
                                            FLONG);
using LineToFn =
    BOOL(APIENTRY*)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*, MIX);
using PaintFn = BOOL(APIENTRY*)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX);
using BitBltFn = BOOL(APIENTRY*)(SURFOBJ*,
                                 SURFOBJ*,
                                 SURFOBJ*,
                                 CLIPOBJ*,
                                 XLATEOBJ*,
                                 RECTL*,
                                 POINTL*,
                                 POINTL*,
                                 BRUSHOBJ*,
                                 POINTL*,
                                 ROP4);
using CopyBitsFn = BOOL(APIENTRY*)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
using StretchBltFn = BOOL(APIENTRY*)(SURFOBJ*,
                                     SURFOBJ*,
                                     SURFOBJ*,
                                     CLIPOBJ*,
                                     XLATEOBJ*,
                                     COLORADJUSTMENT*,
                                     POINTL*,
                                     RECTL*,
                                     RECTL*,
                                     POINTL*,
                                     ULONG);
using StretchBltRopFn = BOOL(APIENTRY*)(SURFOBJ*,
                                        SURFOBJ*,
                                        SURFOBJ*,
                                        CLIPOBJ*,
                                        XLATEOBJ*,
                                        COLORADJUSTMENT*,
                                        POINTL*,
                                        RECTL*,
                                        RECTL*,
                                        POINTL*,
                                        ULONG,
                                        BRUSHOBJ*,
                                        DWORD);
using TextOutFn = BOOL(APIENTRY*)(SURFOBJ*,
                                  STROBJ*,
                                  FONTOBJ*,
                                  CLIPOBJ*,
                                  RECTL*,
                                  RECTL*,
                                  BRUSHOBJ*,
                                  BRUSHOBJ*,
                                  POINTL*,
                                  MIX);
using DitherColorFn = ULONG(APIENTRY*)(DHPDEV, ULONG, ULONG, ULONG*);

// Returns the driver's entry only when its hook flags include `hook`, else null; callers pass a
// null entry name to DriverOrEngine exactly when this is null, so the driver lambda is never run
// on a null pointer.
template <class Fn>
Fn Hooked(const PDev& pdev, FLONG hook, ULONG index) {
  // An entry the driver exports but does not hook is treated as absent, and the engine routine
  // draws.
  return (pdev.Hooks() & hook) ? pdev.EntryAs<Fn>(index) : nullptr;
}

// The driver entry point that refused the page being played, or null.
thread_local const char* refusedBy = nullptr;

// Records which entry refused the page in the thread-local and returns false, so callers can write
// `return Refused(...)`; PlayPageBands clears it at the start of each page and
// LastRefusedEntryPoint reports it.
bool Refused(const char* entry) {
  refusedBy = entry;
  return false;
}

// Calls the driver entry point `entry` (null when the driver does not hook
// it); a driver that declines (FALSE without an error) leaves the drawing to
// the engine's routine, one that fails (FALSE with an error) refuses the page.
template <class DrvCall, class EngCall>
bool DriverOrEngine(const char* entry, DrvCall drv, EngCall eng) {
  // A null entry means the driver does not hook this call, so only the engine routine runs.
  if (entry != nullptr) {
    // The last error is cleared first so a FALSE return can be told apart: a driver that sets no
    // error has declined, one that sets any error has failed.
    SetLastError(ERROR_SUCCESS);
    if (drv()) {
      return true;
    }
    // Declined calls fall through to the engine; a failing driver stops the page without the
    // engine trying.
    if (GetLastError() != ERROR_SUCCESS) {
      return Refused(entry);
    }
  }
  // Reached both when the driver is absent and when it declined; the engine's BOOL becomes the
  // result.
  return eng() != FALSE;
}

// Clamps a 64-bit coordinate into the 32-bit FIX range so translating a far point by the band
// origin cannot wrap around to the other side of the page.
FIX Saturate(int64_t v) {
  return FIX(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A packed DIB read for drawing: its header checked against its size.
struct Dib {
  // Points into the caller's buffer; the Dib owns nothing and is valid only while that buffer
  // lives.
  const BITMAPINFOHEADER* header = nullptr;
  LONG width = 0;
  // Always positive; the sign of biHeight is kept in topDown instead.
  LONG height = 0;  // rows
  // True for a negative biHeight, where the first stored row is the top of the image.
  bool topDown = false;
  ULONG format = 0;
  // Bytes per row, rounded up to a multiple of 4 as packed DIB rows are.
  LONG stride = 0;
  // First pixel row, right after the header and any colour table or masks.
  const BYTE* bits = nullptr;
  // How pixel values map to colours: an indexed table, three bit-field masks, the default 16bpp
  // layout or plain BGR.
  Palette palette;
};

// Maps a bit count to its bitmap format; 0 for any other count, which ReadDib uses to reject the
// header.
ULONG DibFormat(WORD bpp) {
  switch (bpp) {
    case 1:
      return BMF_1BPP;
    case 4:
      return BMF_4BPP;
    case 8:
      return BMF_8BPP;
    case 16:
      return BMF_16BPP;
    case 24:
      return BMF_24BPP;
    case 32:
      return BMF_32BPP;
    default:
      return 0;
  }
}

// Checks the header, then reads the colour table or masks, then checks that all rows fit in
// `size`; on any failure it returns false and leaves `dib` partly filled.
bool ReadDib(const BYTE* data, size_t size, Dib* dib) {
  if (data == nullptr || size < sizeof(BITMAPINFOHEADER)) {
    return false;
  }
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(data);
  // biHeight INT32_MIN is refused because negating it for a top-down DIB would overflow; only
  // uncompressed data, or bit fields at 16 or 32 bpp, are taken.
  if (h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > size || h->biWidth <= 0 ||
      h->biHeight == 0 || h->biHeight == INT32_MIN || h->biPlanes != 1 ||
      DibFormat(h->biBitCount) == 0 ||
      !(h->biCompression == BI_RGB ||
        (h->biCompression == BI_BITFIELDS && (h->biBitCount == 16 || h->biBitCount == 32)))) {
    return false;
  }
  dib->header = h;
  dib->width = h->biWidth;
  dib->height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  dib->topDown = h->biHeight < 0;
  // Each side is at most 65,536, which also keeps the stride and the stride-times-height product
  // within 64 bits.
  if (dib->width > kMaxImageSide || dib->height > kMaxImageSide) {
    return false;
  }
  dib->format = DibFormat(h->biBitCount);
  // For example width 3 at 24 bpp is 72 bits; (72 + 31) / 32 = 3 words, so a 12-byte stride.
  dib->stride = LONG((int64_t(dib->width) * h->biBitCount + 31) / 32 * 4);
  size_t table = 0;
  Palette& p = dib->palette;
  if (h->biBitCount <= 8) {
    // biClrUsed 0 means a full table of 1 << bpp entries; a larger count is capped, so a 4 bpp DIB
    // claiming 20 colours reads only 16.
    ULONG count =
        h->biClrUsed ? std::min<ULONG>(h->biClrUsed, 1u << h->biBitCount) : 1u << h->biBitCount;
    table = size_t(count) * sizeof(RGBQUAD);
    // The table must lie wholly inside the buffer after the header.
    if (h->biSize + table > size) {
      return false;
    }
    const auto* q = reinterpret_cast<const RGBQUAD*>(data + h->biSize);
    p.mode = PAL_INDEXED;
    for (ULONG i = 0; i < count; ++i) {
      // Each RGBQUAD is repacked as red in the low byte, green next and blue above, the same
      // layout as the COLORREF values elsewhere in this file.
      p.entries.push_back(q[i].rgbRed | q[i].rgbGreen << 8 | ULONG(q[i].rgbBlue) << 16);
    }
    // Padded with black to the full 1 << bpp entries so any index found in the bits has an entry,
    // even when biClrUsed listed fewer.
    p.entries.resize(size_t(1) << h->biBitCount, 0);
  } else if (h->biCompression == BI_BITFIELDS) {
    // With a bare 40-byte header the three masks follow it; a larger header holds them at the same
    // offset inside itself, so nothing extra is skipped.
    table = h->biSize == sizeof(BITMAPINFOHEADER) ? 3 * sizeof(DWORD) : 0;
    if (h->biSize + table > size) {
      return false;
    }
    const auto* masks = reinterpret_cast<const DWORD*>(data + sizeof(BITMAPINFOHEADER));
    p.mode = PAL_BITFIELDS;
    std::copy_n(masks, 3, p.masks);
  } else if (h->biBitCount == 16) {
    // Uncompressed 16 bpp uses the engine's default 16 bpp layout rather than masks from the file.
    p = DefaultPalette(BMF_16BPP);
  } else {
    // Uncompressed 24 and 32 bpp pixels are read as blue, green, red bytes.
    p.mode = PAL_BGR;
  }
  size_t bitsAt = h->biSize + table;
  // bitsAt never exceeds size here, since both the header and the table were checked against it,
  // so the subtraction cannot wrap.
  if (uint64_t(dib->stride) * dib->height > size - bitsAt) {
    return false;
  }
  dib->bits = data + bitsAt;
  return true;
}

// An engine bitmap over a DIB's bits (not copied), locked for the call.
class DibSurface {
 public:
  // Wraps the caller's bits without copying, so the Dib's buffer must outlive this object; a
  // failed create or lock leaves Get() null, which DrawImageRect checks.
  explicit DibSurface(const Dib& dib) {
    bitmap_ = EngCreateBitmap({dib.width, dib.height}, dib.stride, dib.format,
                              dib.topDown ? BMF_TOPDOWN : 0, const_cast<BYTE*>(dib.bits));
    if (bitmap_ != nullptr) {
      so_ = EngLockSurface(reinterpret_cast<HSURF>(bitmap_));
    }
  }
  // Unlocks before deleting, the reverse of construction; either step is skipped when it never
  // happened.
  ~DibSurface() {
    if (so_ != nullptr) {
      EngUnlockSurface(so_);
    }
    if (bitmap_ != nullptr) {
      EngDeleteSurface(reinterpret_cast<HSURF>(bitmap_));
    }
  }
  // Copying is deleted so two objects can never delete the same surface.
  DibSurface(const DibSurface&) = delete;
  DibSurface& operator=(const DibSurface&) = delete;
  SURFOBJ* Get() const { return so_; }

 private:
  HBITMAP bitmap_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// Moves a page rectangle into surface coordinates; each side is clamped to half the 32-bit range
// so later widths, heights and +1 adjustments cannot overflow, e.g. a left of INT32_MIN becomes
// INT32_MIN / 2.
RECTL Offset(const RECTL& r, const POINTL& origin) {
  auto sub = [](LONG a, LONG b) {
    return LONG(std::clamp<int64_t>(int64_t(a) - b, INT32_MIN / 2, INT32_MAX / 2));
  };
  return {sub(r.left, origin.x), sub(r.top, origin.y), sub(r.right, origin.x),
          sub(r.bottom, origin.y)};
}

// Swaps reversed sides so left <= right and top <= bottom; the rest of the code assumes that
// order.
RECTL Ordered(RECTL r) {
  if (r.left > r.right) {
    std::swap(r.left, r.right);
  }
  if (r.top > r.bottom) {
    std::swap(r.top, r.bottom);
  }
  return r;
}

// A rectangle of zero width or height is empty as well as a reversed one.
bool Empty(const RECTL& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// A path in surface coordinates; false for a malformed one.
bool MakePath(const DrawPath& in, const POINTL& origin, Path* out) {
  // Points and types are parallel arrays; DrawPath's builders keep them the same length, but a
  // hand-built path may not.
  if (in.points.size() != in.types.size()) {
    return false;
  }
  // The band origin in FIX units; every point is shifted by it so the path is in surface
  // coordinates.
  int64_t dx = int64_t(origin.x) * kFixOne, dy = int64_t(origin.y) * kFixOne;
  auto at = [&](size_t i) {
    return POINTFIX{Saturate(in.points[i].x - dx), Saturate(in.points[i].y - dy)};
  };
  // `open` says whether a figure is in progress; `start` keeps the last move point, from which a
  // line after a closed figure restarts.
  bool open = false;
  POINTFIX start{};
  for (size_t i = 0; i < in.points.size();) {
    // The close flag is stripped so the kind can be compared on its own.
    BYTE kind = in.types[i] & ~DrawPath::kCloseFigure;
    bool close = false;
    if (kind == DrawPath::kMoveTo) {
      // A move while a figure is open ends that figure without closing it.
      if (open) {
        out->EndFigure(false);
      }
      start = at(i);
      out->BeginFigure(start);
      open = true;
      // A close flag on the move itself closes a figure that holds only its start point.
      close = in.types[i] & DrawPath::kCloseFigure;
      ++i;
    } else if (kind == DrawPath::kLineTo || kind == DrawPath::kBezierTo) {
      if (!open) {
        // A line or curve before any move, with nothing recorded yet, makes the path malformed.
        if (out->records.empty()) {
          return false;  // a path starts with a move
        }
        // After a closed figure, further segments start a new figure at the previous move point.
        out->BeginFigure(start);  // after a closed figure, from its start
        open = true;
      }
      if (kind == DrawPath::kLineTo) {
        POINTFIX p = at(i);
        out->AddLines(&p, 1);
        close = in.types[i] & DrawPath::kCloseFigure;
        ++i;
      } else {
        // A curve needs three consecutive points all typed kBezierTo; a short or mixed run fails
        // the whole path.
        if (i + 3 > in.points.size() ||
            (in.types[i + 1] & ~DrawPath::kCloseFigure) != DrawPath::kBezierTo ||
            (in.types[i + 2] & ~DrawPath::kCloseFigure) != DrawPath::kBezierTo) {
          return false;
        }
        POINTFIX p[3] = {at(i), at(i + 1), at(i + 2)};
        out->AddBeziers(p, 3);
        // Only the flag on the curve's end point closes the figure.
        close = in.types[i + 2] & DrawPath::kCloseFigure;
        i += 3;
      }
    } else {
      return false;
    }
    if (close) {
      out->EndFigure(true);
      open = false;
    }
  }
  // A trailing open figure is ended unclosed before the path is finished.
  if (open) {
    out->EndFigure(false);
  }
  out->Finish();
  return true;
}

// The page box of a path (control points included) widened by `extra`.
RECTL PathBounds(const DrawPath& path, double extra) {
  if (path.points.empty()) {
    // An empty path gets an empty box, which Touches never accepts.
    return {0, 0, 0, 0};
  }
  FIX x0 = path.points[0].x, x1 = x0, y0 = path.points[0].y, y1 = y0;
  for (const POINTFIX& p : path.points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  // For x from 32 to 160 FIX, i.e. 2 to 10 pixels, with extra 0: left is floor(2) - 1 = 1 and
  // right is ceil(10) + 2 = 12.
  auto lo = [&](FIX v) { return LONG(std::clamp(std::floor(v / 16.0 - extra) - 1, -1e9, 1e9)); };
  auto hi = [&](FIX v) { return LONG(std::clamp(std::ceil(v / 16.0 + extra) + 2, -1e9, 1e9)); };
  return {lo(x0), lo(y0), hi(x1), hi(y1)};
}

}  // namespace

void DrawPath::MoveTo(FIX x, FIX y) {
  // The point and its type are appended together, keeping the two arrays the same length as
  // MakePath requires.
  points.push_back({x, y});
  types.push_back(kMoveTo);
}

void DrawPath::LineTo(FIX x, FIX y) {
  points.push_back({x, y});
  types.push_back(kLineTo);
}

void DrawPath::BezierTo(FIX x1, FIX y1, FIX x2, FIX y2, FIX x3, FIX y3) {
  // A curve adds three points, its two control points and its end point, each typed kBezierTo,
  // which is the triple MakePath expects.
  points.insert(points.end(), {{x1, y1}, {x2, y2}, {x3, y3}});
  types.insert(types.end(), {kBezierTo, kBezierTo, kBezierTo});
}

void DrawPath::CloseFigure() {
  // Flags the last entry; on an empty path it does nothing.
  if (!types.empty()) {
    types.back() |= kCloseFigure;
  }
}

// Per-band state that every drawing call of one painter shares: the device, where the band lies on
// the page and the surface it is drawn on.
struct BandPainter::State {
  const PDev& pdev;
  // The band's top-left in page pixels, as the driver gave it; subtracted from every page
  // coordinate.
  POINTL origin;
  RECTL band;  // page pixels
  SURFOBJ* pso = nullptr;
  // The band in surface coordinates, so its top-left is always 0,0.
  RECTL bandInSurface{};

  // The clip of a call whose drawing lies within `extent` (page pixels), in
  // surface coordinates; false when nothing of the call can be drawn. A
  // driver is never asked to draw outside its band: the clip is trivial only
  // when the band is the whole surface and the call lies wholly inside it,
  // else at least the band's rectangle.
  bool MakeClip(const DrawClip& clip, const RECTL& extent, Clip* out) const {
    // An unclipped call still gets at least the band rectangle unless no clipping is needed at
    // all.
    if (!clip.clipped) {
      bool whole = bandInSurface.left == 0 && bandInSurface.top == 0 &&
                   bandInSurface.right == pso->sizlBitmap.cx &&
                   bandInSurface.bottom == pso->sizlBitmap.cy;
      // The call's extent in surface coordinates, ordered first so a reversed rectangle is still
      // tested correctly.
      RECTL inSurface = Offset(Ordered(extent), origin);
      bool inside = inSurface.left >= bandInSurface.left && inSurface.top >= bandInSurface.top &&
                    inSurface.right <= bandInSurface.right &&
                    inSurface.bottom <= bandInSurface.bottom;
      if (whole && inside) {
        *out = Clip();
      } else {
        *out = Clip({bandInSurface}, bandInSurface);
      }
      return true;
    }
    // Each clip rectangle is moved into the surface and cut to the band; the ones left empty are
    // dropped.
    std::vector<RECTL> rects;
    rects.reserve(clip.rects.size());
    for (const RECTL& r : clip.rects) {
      RECTL s = IntersectRect(Offset(r, origin), bandInSurface);
      if (!Empty(s)) {
        rects.push_back(s);
      }
    }
    // None of the clip falls in this band, so the caller draws nothing and reports success.
    if (rects.empty()) {
      return false;
    }
    *out = Clip(rects, bandInSurface);
    return true;
  }

  // The high byte of the COLORREF is masked off before looking up the nearest device pixel.
  ULONG DevicePixel(COLORREF rgb) const { return pdev.DevicePalette().FromRgb(rgb & 0xFFFFFF); }

  // A brush for this band's surface; false for a brush that cannot be built
  // (the last error says why). A null brush is never built.
  bool MakeBrush(const DrawBrush& in, Brush* out) const {
    // The colour, the DrvRealizeBrush entry and the target are filled in before the kind is known,
    // so every kind of brush gets them.
    out->rgb = in.color & 0xFFFFFF;
    out->realize = pdev.Entry(INDEX_DrvRealizeBrush);
    out->target = pso;
    switch (in.kind) {
      case DrawBrush::Kind::kSolid:
        return MakeSolid(in.color & 0xFFFFFF, out);
      case DrawBrush::Kind::kHatch:
        return MakeHatch(in, out);
      case DrawBrush::Kind::kPattern:
        return MakePattern(in, out);
      default:
        // Any other kind, kNull included, fails with an invalid-parameter error.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
  }

  bool MakeSolid(COLORREF rgb, Brush* out) const {
    const Palette& palette = pdev.DevicePalette();
    // The nearest device pixel; kept as the brush colour unless dithering replaces it.
    ULONG pixel = palette.FromRgb(rgb);
    out->bo.iSolidColor = pixel;
    // A colour an indexed device cannot show exactly is dithered: by the
    // driver when it offers to (DrvDitherColor), else by the engine.
    const DEVINFO& info = pdev.Info();
    // No dither when the device is not indexed, the colour maps exactly, or the driver claims no
    // dither capability.
    if (palette.mode != PAL_INDEXED || (palette.ToRgb(pixel) & 0xFFFFFF) == rgb ||
        !(info.flGraphicsCaps & (GCAPS_COLOR_DITHER | GCAPS_MONO_DITHER))) {
      return true;
    }
    // The cell size is clamped to 0..256, so a zero size skips the driver call.
    LONG cx = std::clamp<LONG>(info.cxDither, 0, 256), cy = std::clamp<LONG>(info.cyDither, 0, 256);
    auto dither = pdev.EntryAs<DitherColorFn>(INDEX_DrvDitherColor);
    ULONG result = DCR_HALFTONE;
    std::vector<ULONG> cell;
    LONG cellStride = 0;
    ULONG cellFormat = info.iDitherFormat;
    // The driver is asked only when it exports DrvDitherColor and its dither format has a known
    // bit depth; otherwise the result stays DCR_HALFTONE.
    if (dither != nullptr && cx > 0 && cy > 0 && BitsPerPixel(cellFormat) != 0) {
      // E.g. an 8-pixel cell at 4 bpp is 32 bits, (32 + 31) / 32 = 1 word, so a 4-byte row.
      cellStride = LONG((int64_t(cx) * BitsPerPixel(cellFormat) + 31) / 32 * 4);
      // Sized in ULONGs with one extra so a stride-times-height that is not a multiple of four
      // still fits.
      cell.assign(size_t(cellStride) * cy / sizeof(ULONG) + 1, 0);
      result = dither(pdev.Dhpdev(), DM_DEFAULT, rgb, cell.data());
    }
    if (result == DCR_SOLID) {
      // DCR_SOLID means the driver picked one pixel, written to the first cell.
      out->bo.iSolidColor = cell.empty() ? pixel : cell[0];
      return true;
    }
    if (result == DCR_DRIVER) {
      // The driver's cell in the device's pixels, as a pattern.
      std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(cell.data()),
                              reinterpret_cast<BYTE*>(cell.data()) + size_t(cellStride) * cy);
      // The cell is already in device pixels; since it is translated from the device palette to
      // itself, its values pass through unchanged.
      return MakeBitmapPattern(bytes.data(), cx, cy, cellStride, cellFormat, palette, false, out);
    }
    // Only a two-entry palette gets the engine's own dither; other indexed devices keep the
    // nearest entry.
    if (palette.entries.size() == 2) {
      // The engine's ordered dither between the two entries.
      static const BYTE kBayer[4][4] = {
          {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
      ULONG r = rgb & 0xFF, g = rgb >> 8 & 0xFF, b = rgb >> 16 & 0xFF;
      // Grey level from red, green and blue weighted 30, 59 and 11 percent.
      ULONG grey = (30 * r + 59 * g + 11 * b) / 100;
      ULONG dark = palette.FromRgb(0), light = palette.FromRgb(0xFFFFFF);
      // 0xFFFFFFFF as the solid colour marks the brush as a pattern.
      out->bo.iSolidColor = 0xFFFFFFFF;
      out->width = out->height = 4;
      out->pattern.resize(16);
      out->background.assign(16, 0);
      for (int i = 0; i < 16; ++i) {
        // grey * 16 / 255 gives a level of 0 to 16, e.g. 8 for grey 128; a cell is light where the
        // threshold table's entry is below that level.
        out->pattern[i] = grey * 16 / 255 > kBayer[i / 4][i % 4] ? light : dark;
      }
      return MakeDriverPattern(out->pattern, 4, 4, palette, out);
    }
    return true;  // the nearest entry
  }

  // The bitmap DrvRealizeBrush is handed for a pattern given as device pixels.
  bool MakeDriverPattern(const std::vector<ULONG>& pixels,
                         LONG w,
                         LONG h,
                         const Palette& palette,
                         Brush* out) const {
    // The pattern bitmap is in the surface's own format, so device pixels can be written into it
    // directly.
    HBITMAP bm = EngCreateBitmap({w, h}, 0, pso->iBitmapFormat, BMF_TOPDOWN, nullptr);
    if (bm == nullptr) {
      return false;
    }
    // The surface is kept in the brush from here, so it is not deleted on this path.
    out->patternSurface = reinterpret_cast<HSURF>(bm);
    SURFOBJ* so = EngLockSurface(out->patternSurface);
    for (LONG y = 0; y < h; ++y) {
      for (LONG x = 0; x < w; ++x) {
        PutPixel(so, x, y, pixels[size_t(y) * w + x]);
      }
    }
    EngUnlockSurface(so);
    // Device palette to device palette, so the driver sees the pattern's pixels unchanged.
    out->patternXlate = std::make_unique<Xlate>(palette, palette);
    return true;
  }

  bool MakeHatch(const DrawBrush& in, Brush* out) const {
    // Hatch styles run from 0 up to HS_DDI_MAX; any other index fails.
    if (in.hatch >= HS_DDI_MAX) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    out->bo.iSolidColor = 0xFFFFFFFF;
    out->hatch = in.hatch;
    ULONG fore = DevicePixel(in.color), back = DevicePixel(in.background);
    // The hatch bitmap: the driver's own, else the engine's, whose 0 bits
    // are the lines (the foreground, entry 0 of the translation).
    const Device* device = FindDevice(pdev.Hdev());
    // A device may supply its own hatch surface for each style; when it doesn't, the engine's rows
    // are used.
    HSURF own = device != nullptr ? device->hatches[in.hatch] : nullptr;
    SURFOBJ* driverHatch = own != nullptr ? EngLockSurface(own) : nullptr;
    HBITMAP bm = EngCreateBitmap({8, 8}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    // The driver's hatch is unlocked on this early return as well as at the end.
    if (bm == nullptr) {
      if (driverHatch) {
        EngUnlockSurface(driverHatch);
      }
      return false;
    }
    out->patternSurface = reinterpret_cast<HSURF>(bm);
    SURFOBJ* so = EngLockSurface(out->patternSurface);
    out->width = out->height = 8;
    out->pattern.resize(64);
    out->background.resize(64);
    for (LONG y = 0; y < 8; ++y) {
      for (LONG x = 0; x < 8; ++x) {
        // The driver's hatch is used only if it is 1 bpp and at least 8 by 8; otherwise each row's
        // bit 7 - x is tested, most significant bit leftmost.
        bool line = driverHatch != nullptr && driverHatch->iBitmapFormat == BMF_1BPP &&
                            driverHatch->sizlBitmap.cx >= 8 && driverHatch->sizlBitmap.cy >= 8
                        ? GetPixel(driverHatch, x, y) == 0
                        : (kHatchRows[in.hatch][y] >> (7 - x) & 1) != 0;
        // Line pixels get bit 0 so they map to the first entry of the two-colour translation
        // below, the foreground.
        PutPixel(so, x, y, line ? 0 : 1);
        out->pattern[size_t(y) * 8 + x] = line ? fore : back;
        // Marks the pixels that show the background colour.
        out->background[size_t(y) * 8 + x] = !line;
      }
    }
    EngUnlockSurface(so);
    if (driverHatch) {
      EngUnlockSurface(driverHatch);
    }
    Palette two;
    two.mode = PAL_INDEXED;
    // Entry 0 is the foreground and entry 1 the background, matching the bits written above.
    two.entries = {in.color & 0xFFFFFF, in.background & 0xFFFFFF};
    out->patternXlate = std::make_unique<Xlate>(two, pdev.DevicePalette());
    return true;
  }

  bool MakePattern(const DrawBrush& in, Brush* out) const {
    Dib dib;
    // The DIB must be valid and at most kMaxPatternPixels in area; both failures are reported as
    // invalid parameters.
    if (!ReadDib(in.dib.data(), in.dib.size(), &dib) ||
        uint64_t(dib.width) * dib.height > kMaxPatternPixels) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    Palette palette = dib.palette;
    // A monochrome brush from a 1 bpp DIB draws in the brush's colour and background instead of
    // the DIB's own two entries.
    bool mono = in.monochrome && dib.format == BMF_1BPP;
    if (mono) {
      palette.entries = {in.color & 0xFFFFFF, in.background & 0xFFFFFF};
    }
    // For a bottom-up DIB the top row is the last one stored and rows are walked backwards; e.g.
    // height 4, stride 8 starts at bits + 24 with a delta of -8.
    const BYTE* top = dib.topDown ? dib.bits : dib.bits + size_t(dib.stride) * (dib.height - 1);
    LONG delta = dib.topDown ? dib.stride : -dib.stride;
    return MakeBitmapPattern(top, dib.width, dib.height, delta, dib.format, palette, mono, out);
  }

  // A pattern from a bitmap whose first row is at `top`, rows `delta` apart.
  bool MakeBitmapPattern(const BYTE* top,
                         LONG w,
                         LONG h,
                         LONG delta,
                         ULONG format,
                         const Palette& palette,
                         bool mono,
                         Brush* out) const {
    HBITMAP bm = EngCreateBitmap({w, h}, 0, format, BMF_TOPDOWN, nullptr);
    if (bm == nullptr) {
      return false;
    }
    out->bo.iSolidColor = 0xFFFFFFFF;
    out->patternSurface = reinterpret_cast<HSURF>(bm);
    SURFOBJ* so = EngLockSurface(out->patternSurface);
    // As many bytes are copied per row as the new bitmap's rows hold.
    size_t rowBytes = size_t(std::abs(so->lDelta));
    for (LONG y = 0; y < h; ++y) {
      std::memcpy(static_cast<BYTE*>(so->pvScan0) + ptrdiff_t(y) * so->lDelta,
                  top + ptrdiff_t(y) * delta, rowBytes);
    }
    // Translates the source palette into device pixels; the brush keeps it, and it also fills
    // `pattern` below.
    out->patternXlate = std::make_unique<Xlate>(palette, pdev.DevicePalette());
    out->width = w;
    out->height = h;
    out->pattern.resize(size_t(w) * h);
    out->background.assign(size_t(w) * h, 0);
    for (LONG y = 0; y < h; ++y) {
      for (LONG x = 0; x < w; ++x) {
        ULONG v = GetPixel(so, x, y);
        out->pattern[size_t(y) * w + x] = out->patternXlate->Translate(v);
        // Only in a monochrome pattern do pixels of value 1, the background entry, count as
        // background.
        out->background[size_t(y) * w + x] = mono && v == 1;
      }
    }
    EngUnlockSurface(so);
    return true;
  }

  // The line attributes and transform of a pen.
  static void MakeLine(const DrawPen& pen,
                       LINEATTRS* la,
                       std::vector<FLOAT_LONG>* style,
                       Xform* xform) {
    *la = {};
    // Geometric pens have a float width in page units; cosmetic ones are one pixel wide.
    la->fl = pen.geometric ? LA_GEOMETRIC : 0;
    la->iJoin = pen.join;
    la->iEndCap = pen.endCap;
    la->eMiterLimit = pen.miterLimit;
    if (pen.geometric) {
      la->elWidth.e = pen.width;
    } else {
      la->elWidth.l = 1;
    }
    // Alternate style applies only to cosmetic pens; a geometric pen with the flag falls through
    // to its style array.
    if (pen.alternate && !pen.geometric) {
      la->fl |= LA_ALTERNATE;
    } else if (!pen.style.empty()) {
      la->fl |= LA_STYLED | (pen.startGap ? LA_STARTGAP : 0);
      for (FLOATL v : pen.style) {
        FLOAT_LONG fl;
        if (pen.geometric) {
          fl.e = v;
        } else {
          // Cosmetic dash lengths are whole pixels, rounded after clamping to 0..1e6.
          fl.l = LONG(std::lround(std::clamp(v, 0.0f, 1e6f)));
        }
        style->push_back(fl);
      }
      la->cstyle = ULONG(style->size());
      // pstyle points into the caller's vector, which must outlive the LINEATTRS; each caller
      // keeps both on its stack for the drawing call.
      la->pstyle = style->data();
    }
    xform->m = pen.xform;
  }
};

BandPainter::BandPainter(const PDev& pdev, POINTL origin)
    : state_(std::make_unique<State>(State{pdev, origin, {}})) {
  // Without a surface every drawing call returns at once; only the band's size then comes out
  // empty.
  SURFOBJ* pso = pdev.Surface();
  const GDIINFO& caps = pdev.Caps();
  LONG width = pso ? pso->sizlBitmap.cx : 0;
  LONG height = pso ? pso->sizlBitmap.cy : 0;
  state_->pso = pso;
  // The band runs from the origin across the surface, cut off at the page resolution; e.g. origin
  // y 3000, surface height 1000 and 3300 rows on the page give bottom 3300, a 300-row band.
  state_->band = {origin.x, origin.y, std::min<LONG>(origin.x + width, LONG(caps.ulHorzRes)),
                  std::min<LONG>(origin.y + height, LONG(caps.ulVertRes))};
  // An origin beyond the page would give a reversed band; it is collapsed to zero size so Touches
  // rejects every call.
  if (state_->band.right < state_->band.left) {
    state_->band.right = state_->band.left;
  }
  if (state_->band.bottom < state_->band.top) {
    state_->band.bottom = state_->band.top;
  }
  // With the band starting at the origin, this is the band's rectangle placed at surface 0,0.
  state_->bandInSurface = Offset(state_->band, origin);
}

BandPainter::~BandPainter() = default;

RECTL BandPainter::Band() const {
  // In page pixels, not surface coordinates.
  return state_->band;
}

bool BandPainter::Touches(const RECTL& r) const {
  const RECTL& b = state_->band;
  // Strict overlap: rectangles that only share an edge, or an empty one, do not touch the band.
  return std::max(r.left, b.left) < std::min(r.right, b.right) &&
         std::max(r.top, b.top) < std::min(r.bottom, b.bottom);
}

bool BandPainter::FillPath(const DrawPath& path,
                           const DrawBrush& brush,
                           MIX mix,
                           FLONG fillMode,
                           const DrawClip& clip) {
  State& s = *state_;
  // A null brush, an empty path or a path wholly outside the band draws nothing and succeeds; only
  // a missing surface is a failure.
  if (s.pso == nullptr || brush.kind == DrawBrush::Kind::kNull || path.points.empty() ||
      !Touches(PathBounds(path, 0))) {
    return s.pso != nullptr;
  }
  Clip co;
  Path po;
  Brush bo;
  if (!s.MakeClip(clip, PathBounds(path, 0), &co)) {
    return true;
  }
  // A malformed path is reported as an invalid parameter; nothing has been drawn by then.
  if (!MakePath(path, s.origin, &po)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A brush that cannot be built keeps the error MakeBrush set.
  if (!s.MakeBrush(brush, &bo)) {
    return false;
  }
  // The brush origin is moved into the surface so patterns stay aligned to the page from band to
  // band.
  POINTL org = {brush.origin.x - s.origin.x, brush.origin.y - s.origin.y};
  auto drv = Hooked<FillPathFn>(s.pdev, HOOK_FILLPATH, INDEX_DrvFillPath);
  return DriverOrEngine(
      drv ? "DrvFillPath" : nullptr,
      [&] { return drv(s.pso, &po.po, &co.co, &bo.bo, &org, mix, fillMode); },
      [&] {
        // The path's `next` is set back to 0 before the engine call, so whatever the driver did to
        // it does not carry over.
        po.next = 0;
        return EngFillPath(s.pso, &po.po, &co.co, &bo.bo, &org, mix, fillMode);
      });
}

bool BandPainter::StrokePath(const DrawPath& path,
                             const DrawPen& pen,
                             const DrawBrush& brush,
                             MIX mix,
                             const DrawClip& clip) {
  State& s = *state_;
  // The stroke can reach past the points by up to half its width, stretched by the miter limit and
  // the largest transform element; e.g. width 3, miter 4 and identity give 3 * 4 * 1 * 2 + 2 = 26
  // pixels; cosmetic pens get 1.
  double extra = pen.geometric
                     ? std::abs(pen.width) * std::max(1.0f, pen.miterLimit) *
                               std::max({std::abs(pen.xform.eM11), std::abs(pen.xform.eM12),
                                         std::abs(pen.xform.eM21), std::abs(pen.xform.eM22)}) *
                               2 +
                           2
                     : 1;
  if (s.pso == nullptr || brush.kind == DrawBrush::Kind::kNull || path.points.empty() ||
      !Touches(PathBounds(path, std::min(extra, 1e6)))) {
    return s.pso != nullptr;
  }
  Clip co;
  Path po;
  Brush bo;
  if (!s.MakeClip(clip, PathBounds(path, std::min(extra, 1e6)), &co)) {
    return true;
  }
  if (!MakePath(path, s.origin, &po)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!s.MakeBrush(brush, &bo)) {
    return false;
  }
  LINEATTRS la;
  std::vector<FLOAT_LONG> style;
  Xform xo;
  State::MakeLine(pen, &la, &style, &xo);
  POINTL org = {brush.origin.x - s.origin.x, brush.origin.y - s.origin.y};
  auto drv = Hooked<StrokePathFn>(s.pdev, HOOK_STROKEPATH, INDEX_DrvStrokePath);
  return DriverOrEngine(
      drv ? "DrvStrokePath" : nullptr,
      [&] { return drv(s.pso, &po.po, &co.co, &xo.xo, &bo.bo, &org, &la, mix); },
      [&] {
        // The path's `next` is reset as in FillPath before the engine draws.
        po.next = 0;
        return EngStrokePath(s.pso, &po.po, &co.co, &xo.xo, &bo.bo, &org, &la, mix);
      });
}

bool BandPainter::StrokeAndFillPath(const DrawPath& path,
                                    const DrawPen& pen,
                                    const DrawBrush& penBrush,
                                    const DrawBrush& fillBrush,
                                    MIX mix,
                                    FLONG fillMode,
                                    const DrawClip& clip) {
  // Without a pen or without a fill it is the other call alone.
  if (penBrush.kind == DrawBrush::Kind::kNull) {
    // A null pen brush leaves a plain fill with the same mix and fill mode.
    return FillPath(path, fillBrush, mix, fillMode, clip);
  }
  if (fillBrush.kind == DrawBrush::Kind::kNull) {
    // A stroke alone uses the foreground mix for both halves of the mix.
    return StrokePath(path, pen, penBrush, MakeMix(mix & 0xFF, mix & 0xFF), clip);
  }
  State& s = *state_;
  double extra = pen.geometric
                     ? std::abs(pen.width) * std::max(1.0f, pen.miterLimit) *
                               std::max({std::abs(pen.xform.eM11), std::abs(pen.xform.eM12),
                                         std::abs(pen.xform.eM21), std::abs(pen.xform.eM22)}) *
                               2 +
                           2
                     : 1;
  // Both brushes are known to be non-null by now, so only the surface, the path and the band are
  // checked.
  if (s.pso == nullptr || path.points.empty() || !Touches(PathBounds(path, std::min(extra, 1e6)))) {
    return s.pso != nullptr;
  }
  Clip co;
  Path po;
  Brush stroke, fill;
  if (!s.MakeClip(clip, PathBounds(path, std::min(extra, 1e6)), &co)) {
    return true;
  }
  if (!MakePath(path, s.origin, &po)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The pen brush is built first; if either fails its error stands and nothing is drawn.
  if (!s.MakeBrush(penBrush, &stroke) || !s.MakeBrush(fillBrush, &fill)) {
    return false;
  }
  LINEATTRS la;
  std::vector<FLOAT_LONG> style;
  Xform xo;
  State::MakeLine(pen, &la, &style, &xo);
  // The fill brush's origin serves both brushes in the one call.
  POINTL org = {fillBrush.origin.x - s.origin.x, fillBrush.origin.y - s.origin.y};
  auto drv =
      Hooked<StrokeAndFillPathFn>(s.pdev, HOOK_STROKEANDFILLPATH, INDEX_DrvStrokeAndFillPath);
  return DriverOrEngine(
      drv ? "DrvStrokeAndFillPath" : nullptr,
      [&] {
        return drv(s.pso, &po.po, &co.co, &xo.xo, &stroke.bo, &la, &fill.bo, &org, mix, fillMode);
      },
      [&] {
        po.next = 0;
        return EngStrokeAndFillPath(s.pso, &po.po, &co.co, &xo.xo, &stroke.bo, &la, &fill.bo, &org,
                                    mix, fillMode);
      });
}

bool BandPainter::LineTo(POINTL a,
                         POINTL b,
                         const DrawPen& pen,
                         const DrawBrush& brush,
                         MIX mix,
                         const DrawClip& clip) {
  State& s = *state_;
  auto drv = Hooked<LineToFn>(s.pdev, HOOK_LINETO, INDEX_DrvLineTo);
  // Only a cosmetic, unstyled, non-alternate line with a solid brush may go to DrvLineTo.
  bool simple = !pen.geometric && pen.style.empty() && !pen.alternate &&
                brush.kind == DrawBrush::Kind::kSolid;
  DrawPath path;
  path.MoveTo(ToFix(a.x), ToFix(a.y));
  path.LineTo(ToFix(b.x), ToFix(b.y));
  // The path is built first because both the stroked-path route and the declined case need it.
  if (drv == nullptr || !simple) {
    return StrokePath(path, pen, brush, mix, clip);
  }
  // The one-pixel widening covers the cosmetic line's own pixels.
  if (s.pso == nullptr || !Touches(PathBounds(path, 1))) {
    return s.pso != nullptr;
  }
  Clip co;
  Brush bo;
  if (!s.MakeClip(clip, PathBounds(path, 1), &co)) {
    return true;
  }
  if (!s.MakeBrush(brush, &bo)) {
    return false;
  }
  // The line's bounds in surface coordinates, inclusive of the end pixel; e.g. a = (10, 5), b =
  // (3, 9) at origin 0 gives {3, 5, 11, 10}.
  RECTL bounds = Ordered(Offset({a.x, a.y, b.x, b.y}, s.origin));
  bounds.right += 1;
  bounds.bottom += 1;
  // Cleared for the same declined-or-failed test DriverOrEngine makes.
  SetLastError(ERROR_SUCCESS);
  if (drv(s.pso, &co.co, &bo.bo, a.x - s.origin.x, a.y - s.origin.y, b.x - s.origin.x,
          b.y - s.origin.y, &bounds, mix)) {
    return true;
  }
  if (GetLastError() != ERROR_SUCCESS) {
    // A driver error refuses the page; no stroked-path attempt follows.
    return Refused("DrvLineTo");
  }
  // Declined: drawn as a stroked path.
  return StrokePath(path, pen, brush, mix, clip);
}

// Fills the rectangles of `region` with the brush; an empty region, or one with nothing in this
// band, succeeds without drawing.
bool BandPainter::Paint(const DrawClip& region, const DrawBrush& brush, MIX mix) {
  State& s = *state_;
  if (s.pso == nullptr || brush.kind == DrawBrush::Kind::kNull) {
    return s.pso != nullptr;
  }
  DrawClip clip = region;
  // The region's rectangles are the shape to fill, so they are always used as a clip, even when
  // the caller did not mark them clipped.
  clip.clipped = true;
  Clip co;
  Brush bo;
  // The whole band serves as the extent because the region itself limits the fill.
  if (!s.MakeClip(clip, s.band, &co)) {
    return true;
  }
  if (!s.MakeBrush(brush, &bo)) {
    return false;
  }
  POINTL org = {brush.origin.x - s.origin.x, brush.origin.y - s.origin.y};
  if (auto drv = Hooked<PaintFn>(s.pdev, HOOK_PAINT, INDEX_DrvPaint)) {
    return DriverOrEngine(
        "DrvPaint", [&] { return drv(s.pso, &co.co, &bo.bo, &org, mix); },
        [&] { return EngPaint(s.pso, &co.co, &bo.bo, &org, mix); });
  }
  // A driver that hooks bit-block transfers only is asked for one over the
  // region's bounds, clipped to it, when both mixes are the same.
  auto blt = Hooked<BitBltFn>(s.pdev, HOOK_BITBLT, INDEX_DrvBitBlt);
  // The low byte of the mix is the foreground, the next byte the background.
  ULONG fore = mix & 0xFF, back = mix >> 8 & 0xFF;
  // A blit has a single ROP, so it stands in for DrvPaint only when the background mix is absent
  // or equal, or the brush is not a pattern.
  if (blt != nullptr && (back == 0 || back == fore || !bo.IsPattern())) {
    // Both halves of the ROP get the same code, so no mask is needed.
    ULONG rop3 = MixToRop3(fore);
    // The blit covers the clip's bounds and the clip limits it to the region.
    RECTL bounds = co.co.rclBounds;
    return DriverOrEngine(
        "DrvBitBlt",
        [&] {
          return blt(s.pso, nullptr, nullptr, &co.co, nullptr, &bounds, nullptr, nullptr, &bo.bo,
                     &org, rop3 | rop3 << 8);
        },
        [&] { return EngPaint(s.pso, &co.co, &bo.bo, &org, mix); });
  }
  // Without either hook the engine paints directly.
  return EngPaint(s.pso, &co.co, &bo.bo, &org, mix) != FALSE;
}

bool BandPainter::PatBlt(const RECTL& dest,
                         const DrawBrush& brush,
                         ULONG rop3,
                         const DrawClip& clip) {
  State& s = *state_;
  RECTL page = Ordered(dest);
  // Only the low byte is taken as the ROP3; both halves of the ROP4 are then made from it.
  rop3 &= 0xFF;
  // A ROP3 depends on the pattern when its high and low nibbles differ; e.g. 0xF0 does, while 0x00
  // and 0x55 don't.
  bool usesPattern = ((rop3 >> 4 ^ rop3) & 0x0F) != 0;
  // A pattern ROP with a null brush draws nothing and succeeds; a ROP that ignores the pattern
  // draws even with a null brush.
  if (s.pso == nullptr || (usesPattern && brush.kind == DrawBrush::Kind::kNull) || !Touches(page)) {
    return s.pso != nullptr;
  }
  Clip co;
  Brush bo;
  if (!s.MakeClip(clip, page, &co)) {
    return true;
  }
  if (usesPattern && !s.MakeBrush(brush, &bo)) {
    return false;
  }
  RECTL target = Offset(page, s.origin);
  POINTL org = {brush.origin.x - s.origin.x, brush.origin.y - s.origin.y};
  ROP4 rop4 = rop3 | rop3 << 8;
  // No brush object goes to the blit when the ROP ignores the pattern, so none is built.
  BRUSHOBJ* pbo = usesPattern ? &bo.bo : nullptr;
  auto drv = Hooked<BitBltFn>(s.pdev, HOOK_BITBLT, INDEX_DrvBitBlt);
  return DriverOrEngine(
      drv ? "DrvBitBlt" : nullptr,
      [&] {
        return drv(s.pso, nullptr, nullptr, &co.co, nullptr, &target, nullptr, nullptr, pbo, &org,
                   rop4);
      },
      [&] {
        return EngBitBlt(s.pso, nullptr, nullptr, &co.co, nullptr, &target, nullptr, nullptr, pbo,
                         &org, rop4);
      });
}

bool BandPainter::DrawImageRect(const DrawImage& image,
                                const RECTL& dest,
                                ROP4 rop4,
                                const DrawBrush& brush,
                                const DrawMask* mask,
                                ULONG stretchMode,
                                const DrawClip& clip) {
  State& s = *state_;
  // Unlike the other calls, a missing surface is checked before the band test.
  if (s.pso == nullptr) {
    return false;
  }
  if (!Touches(Ordered(dest))) {
    return true;
  }
  Dib dib;
  if (!ReadDib(image.dib, image.dibSize, &dib)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Dib maskDib;
  // A ROP4 whose halves differ needs a mask, which must be a valid 1 bpp DIB.
  bool needMask = (rop4 & 0xFF) != (rop4 >> 8 & 0xFF);
  if (needMask && (mask == nullptr || !ReadDib(mask->dib, mask->dibSize, &maskDib) ||
                   maskDib.format != BMF_1BPP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  ULONG fore = rop4 & 0xFF, back = rop4 >> 8 & 0xFF;
  // The brush is needed when either half of the ROP uses the pattern.
  bool usesPattern = ((fore >> 4 ^ fore) & 0x0F) != 0 || ((back >> 4 ^ back) & 0x0F) != 0;
  Clip co;
  Brush bo;
  if (!s.MakeClip(clip, Ordered(dest), &co)) {
    return true;
  }
  if (usesPattern && (brush.kind == DrawBrush::Kind::kNull || !s.MakeBrush(brush, &bo))) {
    // A null brush is reported as an invalid parameter; a MakeBrush failure keeps its own error.
    if (brush.kind == DrawBrush::Kind::kNull) {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
    return false;
  }
  // Both surfaces wrap the caller's DIB bits and live only for this call.
  DibSurface source(dib);
  std::unique_ptr<DibSurface> maskSurface;
  if (needMask) {
    maskSurface = std::make_unique<DibSurface>(maskDib);
  }
  if (source.Get() == nullptr || (maskSurface && maskSurface->Get() == nullptr)) {
    return false;
  }
  // Translates the image's palette into device pixels for every route below.
  Xlate xlate(dib.palette, s.pdev.DevicePalette());
  RECTL target = Offset(dest, s.origin);
  // The source rectangle stays in the image's own pixels; only the destination is moved into the
  // surface.
  RECTL src = image.source;
  POINTL org = {brush.origin.x - s.origin.x, brush.origin.y - s.origin.y};
  BRUSHOBJ* pbo = usesPattern ? &bo.bo : nullptr;
  SURFOBJ* psoMask = maskSurface ? maskSurface->Get() : nullptr;
  POINTL maskAt = mask ? mask->origin : POINTL{0, 0};
  // Equal, ordered sizes need no stretching and go to the plain copy or blit routes.
  bool sameSize = target.left <= target.right && target.top <= target.bottom &&
                  src.left <= src.right && src.top <= src.bottom &&
                  target.right - target.left == src.right - src.left &&
                  target.bottom - target.top == src.bottom - src.top;
  if (sameSize) {
    POINTL at{src.left, src.top};
    // 0xCCCC is a source copy in both halves, with no pattern and no mask, so DrvCopyBits
    // suffices.
    if (rop4 == 0xCCCC) {
      auto drv = Hooked<CopyBitsFn>(s.pdev, HOOK_COPYBITS, INDEX_DrvCopyBits);
      return DriverOrEngine(
          drv ? "DrvCopyBits" : nullptr,
          [&] { return drv(s.pso, source.Get(), &co.co, &xlate.xo, &target, &at); },
          [&] { return EngCopyBits(s.pso, source.Get(), &co.co, &xlate.xo, &target, &at); });
    }
    auto drv = Hooked<BitBltFn>(s.pdev, HOOK_BITBLT, INDEX_DrvBitBlt);
    return DriverOrEngine(
        drv ? "DrvBitBlt" : nullptr,
        [&] {
          return drv(s.pso, source.Get(), psoMask, &co.co, &xlate.xo, &target, &at, &maskAt, pbo,
                     &org, rop4);
        },
        [&] {
          return EngBitBlt(s.pso, source.Get(), psoMask, &co.co, &xlate.xo, &target, &at, &maskAt,
                           pbo, &org, rop4);
        });
  }
  // A stretch goes to DrvStretchBlt when it is a pure copy, or when it is masked with source copy
  // as the foreground and 0xAA, which leaves the destination, as the background.
  if (rop4 == 0xCCCC || (needMask && fore == 0xCC && back == 0xAA)) {
    auto drv = Hooked<StretchBltFn>(s.pdev, HOOK_STRETCHBLT, INDEX_DrvStretchBlt);
    return DriverOrEngine(
        drv ? "DrvStretchBlt" : nullptr,
        [&] {
          return drv(s.pso, source.Get(), psoMask, &co.co, &xlate.xo, nullptr, nullptr, &target,
                     &src, &maskAt, stretchMode);
        },
        [&] {
          return EngStretchBlt(s.pso, source.Get(), psoMask, &co.co, &xlate.xo, nullptr, nullptr,
                               &target, &src, &maskAt, stretchMode);
        });
  }
  // Any other ROP needs the ROP variant, which also takes the brush.
  auto drv = Hooked<StretchBltRopFn>(s.pdev, HOOK_STRETCHBLTROP, INDEX_DrvStretchBltROP);
  return DriverOrEngine(
      drv ? "DrvStretchBltROP" : nullptr,
      [&] {
        return drv(s.pso, source.Get(), psoMask, &co.co, &xlate.xo, nullptr, nullptr, &target, &src,
                   &maskAt, stretchMode, pbo, rop4);
      },
      [&] {
        return EngStretchBltROP(s.pso, source.Get(), psoMask, &co.co, &xlate.xo, nullptr, nullptr,
                                &target, &src, &maskAt, stretchMode, pbo, rop4);
      });
}

// Text the driver of a device surface left to the engine: as the platform
// does for surfaces it cannot draw on, the opaque rectangle, the glyphs'
// outlines and the extra rectangles go back to the driver as fills.
static bool DeviceSurfaceText(BandPainter& painter,
                              const TextRun& run,
                              const DrawText& text,
                              const DrawClip& clip) {
  // Opaque copy in both halves of the mix.
  const MIX copy = MakeMix(R2_COPYPEN, R2_COPYPEN);
  // The rectangle as a closed four-point figure in FIX, 16 units per pixel, in page coordinates,
  // since FillPath moves it into the band itself.
  auto rectangle = [](const RECTL& r) {
    DrawPath p;
    p.MoveTo(FIX(r.left * 16), FIX(r.top * 16));
    p.LineTo(FIX(r.right * 16), FIX(r.top * 16));
    p.LineTo(FIX(r.right * 16), FIX(r.bottom * 16));
    p.LineTo(FIX(r.left * 16), FIX(r.bottom * 16));
    p.CloseFigure();
    return p;
  };
  DrawBrush ink;
  ink.color = text.color & 0xFFFFFF;
  // The opaque rectangle is filled first so the glyphs land on top of it.
  if (text.opaque) {
    DrawBrush back;
    back.color = text.background & 0xFFFFFF;
    if (!painter.FillPath(rectangle(Ordered(text.opaqueRect)), back, copy, FP_WINDINGMODE, clip)) {
      return false;
    }
  }
  DrawPath glyphs;
  // A run whose outline cannot be produced fails the text; an empty outline only skips that fill.
  if (!run.PageOutline(&glyphs) ||
      (!glyphs.points.empty() && !painter.FillPath(glyphs, ink, copy, FP_WINDINGMODE, clip))) {
    return false;
  }
  for (const RECTL& r : text.extraRects) {
    // Empty extra rectangles are skipped; each other one is filled in the text colour.
    if (!Empty(Ordered(r)) &&
        !painter.FillPath(rectangle(Ordered(r)), ink, copy, FP_WINDINGMODE, clip)) {
      return false;
    }
  }
  return true;
}

bool BandPainter::TextOut(const DrawText& text, const DrawClip& clip) {
  State& s = *state_;
  if (s.pso == nullptr) {
    return false;
  }
  // Every glyph needs exactly one position.
  if (text.glyphs.size() != text.positions.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  TextRun run;
  // A run that cannot be built fails the call; the error is left as Build set it.
  if (!run.Build(text, s.origin)) {
    return false;
  }
  // The run's ink with its opaque and extra rectangles.
  RECTL extent = run.PageExtent();
  // Widens `extent` to include an ordered rectangle, so opaque and extra rectangles outside the
  // ink still reach this band.
  auto add = [&](RECTL r) {
    r = Ordered(r);
    extent = {std::min(extent.left, r.left), std::min(extent.top, r.top),
              std::max(extent.right, r.right), std::max(extent.bottom, r.bottom)};
  };
  for (const RECTL& r : text.extraRects) {
    add(r);
  }
  if (text.opaque) {
    add(text.opaqueRect);
  }
  if (!Touches(extent)) {
    return true;
  }
  Clip co;
  if (!s.MakeClip(clip, extent, &co)) {
    return true;
  }
  Brush fore, opaque;
  // The text colour is built as a solid brush through MakeSolid rather than MakeBrush, so the
  // fields MakeBrush would fill are set by hand below.
  if (!s.MakeSolid(text.color & 0xFFFFFF, &fore)) {
    return false;
  }
  fore.rgb = text.color & 0xFFFFFF;
  fore.realize = s.pdev.Entry(INDEX_DrvRealizeBrush);
  fore.target = s.pso;
  BRUSHOBJ* pboOpaque = nullptr;
  RECTL opaqueRect{};
  RECTL* prclOpaque = nullptr;
  if (text.opaque) {
    if (!s.MakeSolid(text.background & 0xFFFFFF, &opaque)) {
      return false;
    }
    opaque.rgb = text.background & 0xFFFFFF;
    pboOpaque = &opaque.bo;
    // The opaque rectangle in surface coordinates, ordered.
    opaqueRect = Ordered(Offset(text.opaqueRect, s.origin));
    prclOpaque = &opaqueRect;
  }
  // The extra rectangles end with an all-zero one.
  std::vector<RECTL> extra;
  for (const RECTL& r : text.extraRects) {
    // Extra rectangles are moved into the surface, and empty ones dropped.
    RECTL e = Ordered(Offset(r, s.origin));
    if (!Empty(e)) {
      extra.push_back(e);
    }
  }
  RECTL* prclExtra = nullptr;
  if (!extra.empty()) {
    // The terminating zero rectangle is added only when at least one rectangle remains; with none
    // the pointer stays null.
    extra.push_back({0, 0, 0, 0});
    prclExtra = extra.data();
  }
  // Asked once for each run and driver, as FirstUseBy reports; the answer is not used.
  if (run.FirstUseBy(s.pdev.Dhpdev())) {
    // How the driver wants the font's glyphs; the engine hands out bitmaps
    // and outlines alike, whatever the answer.
    using GlyphModeFn = ULONG(APIENTRY*)(DHPDEV, FONTOBJ*);
    if (auto glyphMode = s.pdev.EntryAs<GlyphModeFn>(INDEX_DrvGetGlyphMode)) {
      glyphMode(s.pdev.Dhpdev(), run.Font());
    }
  }
  POINTL org{0, 0};
  // Glyphs are copied in the foreground and their background left untouched.
  MIX mix = MakeMix(R2_COPYPEN, R2_NOP);
  auto drv = Hooked<TextOutFn>(s.pdev, HOOK_TEXTOUT, INDEX_DrvTextOut);
  return DriverOrEngine(
      drv ? "DrvTextOut" : nullptr,
      [&] {
        // The run is rewound before each consumer so glyph enumeration always starts from the
        // first glyph, even after the driver declined.
        run.Rewind();
        return drv(s.pso, run.Str(), run.Font(), &co.co, prclExtra, prclOpaque, &fore.bo, pboOpaque,
                   &org, mix);
      },
      [&] {
        run.Rewind();
        // A surface that is not an engine bitmap gets the text as path fills from the page text,
        // each going through this painter's band clipping.
        if (s.pso->iType != STYPE_BITMAP) {
          return DeviceSurfaceText(*this, run, text, clip) ? TRUE : FALSE;
        }
        return EngTextOut(s.pso, run.Str(), run.Font(), &co.co, prclExtra, prclOpaque, &fore.bo,
                          pboOpaque, &org, mix);
      });
}

bool PlayPageBands(const PDev& pdev, const std::function<bool(BandPainter&)>& drawBand) {
  // The page is drawn once when the device doesn't band, or once per band the driver hands out.
  SURFOBJ* pso = pdev.Surface();
  if (pso == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Cleared so a refusal reported later belongs to this page only.
  refusedBy = nullptr;
  if (!pdev.Banding()) {
    // A device that does not band has one band at 0,0 covering the whole surface.
    BandPainter painter(pdev, {0, 0});
    if (!drawBand(painter)) {
      return false;
    }
    auto sendPage = pdev.EntryAs<PageFn>(INDEX_DrvSendPage);
    // A missing DrvSendPage is not an error; a FALSE from it refuses the page.
    return sendPage == nullptr || sendPage(pso) || Refused("DrvSendPage");
  }
  auto startBanding = pdev.EntryAs<BandFn>(INDEX_DrvStartBanding);
  auto nextBand = pdev.EntryAs<BandFn>(INDEX_DrvNextBand);
  if (startBanding == nullptr || nextBand == nullptr) {
    // Both entries are required; having only one fails with not-implemented.
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);  // a banding surface needs both
    return false;
  }
  POINTL origin{0, 0};
  // DrvStartBanding writes the first band's origin.
  if (!startBanding(pso, &origin)) {
    return Refused("DrvStartBanding");
  }
  // The driver ends the page by setting the origin to (-1, -1); if it does so at once, no band is
  // drawn and the page succeeds.
  for (int bands = 0; !(origin.x == -1 && origin.y == -1); ++bands) {
    // After 1,048,576 bands the page is abandoned with an invalid-parameter error.
    if (bands == kMaxBands) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the driver never ends the page
      return false;
    }
    // A fresh painter for each band, destroyed before the driver is asked for the next origin.
    BandPainter painter(pdev, origin);
    if (!drawBand(painter)) {
      return false;
    }
    // DrvNextBand writes the next origin or the end marker.
    if (!nextBand(pso, &origin)) {
      return Refused("DrvNextBand");
    }
  }
  return true;
}

const char* LastRefusedEntryPoint() {
  // Per thread; null when the last page succeeded or failed for a reason other than a driver
  // refusal.
  return refusedBy;
}

// Turns a path in page pixels into rectangles one row high covering its filled pixels; a malformed
// or empty path gives an empty list.
std::vector<RECTL> PathToRegion(const DrawPath& path, FLONG fillMode) {
  std::vector<RECTL> out;
  Path po;
  // Origin 0,0 leaves the path in page coordinates.
  if (path.points.empty() || !MakePath(path, {0, 0}, &po)) {
    return out;
  }
  RECTL box = PathBounds(path, 0);
  // The box may hold at most 1 << 28 pixels, 268,435,456, e.g. 16384 by 16384; larger or empty
  // boxes are refused.
  if (Empty(box) ||
      uint64_t(box.right - box.left) * uint64_t(box.bottom - box.top) > (1ull << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // larger than any page the engine draws
    return out;
  }
  Coverage coverage = FillCoverage(&po.po, fillMode, box);
  LONG w = coverage.box.right - coverage.box.left;
  // Each row is scanned for runs of covered cells; a row with cells 0, 1, 1, 0, 1 gives [1, 3) and
  // [4, 5), offset by the box's left edge.
  for (LONG y = coverage.box.top; y < coverage.box.bottom; ++y) {
    const BYTE* cells = coverage.Row(y);
    for (LONG x = 0; x < w;) {
      while (x < w && !cells[x]) {
        ++x;
      }
      LONG start = x;
      while (x < w && cells[x]) {
        ++x;
      }
      if (x > start) {
        // Runs are never merged across rows, so a solid square N rows tall yields N rectangles.
        out.push_back({coverage.box.left + start, y, coverage.box.left + x, y + 1});
      }
    }
  }
  return out;
}

}  // namespace plat::engine
