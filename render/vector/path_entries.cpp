// DrvStrokePath, DrvFillPath and DrvStrokeAndFillPath: one path routine for
// the three, with the flags stroke and fill.
//
// On a bitmap surface the engine draws into the band and the driver records
// that the band has content; with thin-line improvement on, a cosmetic line
// is drawn three pixels wider (a 3 x 3 dilation in two 1-bit bitmaps of the
// band's size). On a device surface the path goes to the printer as XL2HB
// operators (path_writer.h).
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/core/device_context.h"
#include "render/core/job_mode.h"
#include "render/core/output_channel.h"
#include "render/core/page_placement.h"
#include "render/vector/device_output.h"
#include "render/vector/path_writer.h"

using namespace xl::render;
using namespace xl::vector;

namespace {

// The arguments of the three entry points in one record. `stroke` and `fill_` say which parts are
// drawn; the pointers of a part not drawn are null, and the fill options are zero without a fill.
struct PathCall {
  SURFOBJ* surface;
  PATHOBJ* path;
  CLIPOBJ* clip;
  XFORMOBJ* transform;
  BRUSHOBJ* pen;  // null: no stroke
  LINEATTRS* line;
  BRUSHOBJ* fill;  // null: no fill
  POINTL* brushOrigin;
  MIX mix;
  FLONG fillOptions;
  bool stroke;
  bool fill_;
};

// ---- bitmap surface ----------------------------------------------------------

// The two 1-bit bitmaps of the band's size that a dilated line is drawn in,
// created on first use and kept by the device context.
bool EnsureDilationBitmaps(DeviceContext* dc, SIZEL size) {
  // Each handle is kept only when it locks as a 1-bit bitmap of exactly the band's size; otherwise
  // it is deleted and created again, so a band of another size replaces it. If the second creation
  // fails, the first bitmap stays with the device context.
  HSURF* surfaces[2] = {&dc->maskSurface, &dc->extraProbe};
  for (HSURF* s : surfaces) {
    if (*s != nullptr) {
      SURFOBJ* so = EngLockSurface(*s);
      // A surface that cannot be locked counts as not fitting and is replaced.
      const bool fits = so != nullptr && so->iBitmapFormat == BMF_1BPP &&
                        so->sizlBitmap.cx == size.cx && so->sizlBitmap.cy == size.cy;
      if (so != nullptr) {
        EngUnlockSurface(so);
      }
      if (fits) {
        continue;
      }
      EngDeleteSurface(*s);
      *s = nullptr;
    }
    *s = reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, BMF_1BPP, BMF_TOPDOWN, nullptr));
    // A failed creation leaves the handle null, so the next call tries again.
    if (*s == nullptr) {
      return false;
    }
  }
  return true;
}

// Locks a surface for the scope.
class LockedSurface {
 public:
  // The pointer is null when the lock fails. Copying is deleted so each successful lock is
  // released exactly once.
  explicit LockedSurface(HSURF surface) : so_(EngLockSurface(surface)) {}
  ~LockedSurface() {
    if (so_ != nullptr) {
      EngUnlockSurface(so_);
    }
  }
  LockedSurface(const LockedSurface&) = delete;
  LockedSurface& operator=(const LockedSurface&) = delete;
  SURFOBJ* get() const { return so_; }

 private:
  SURFOBJ* so_;
};

// Clears whole bytes, so up to seven pixels on either side of the area are cleared too: left 10
// and right 21 clear bytes 1 and 2, pixels 8 to 23.
void ClearRows(SURFOBJ* so, const RECTL& area) {
  for (LONG y = area.top; y < area.bottom; ++y) {
    BYTE* row = static_cast<BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    std::memset(row + area.left / 8, 0, static_cast<size_t>((area.right + 7) / 8 - area.left / 8));
  }
}

// ORs `from` into `to` at the offsets (dx, dy) within `area`.
bool OrShifted(SURFOBJ* to, SURFOBJ* from, const RECTL& area, LONG dx, LONG dy) {
  // Pixel (x, y) of `from` lands on (x + dx, y + dy) of `to`. The shifted rectangle is cut back to
  // `area` and the source point moves with it, so neither bitmap is touched outside the area. ROP4
  // 0xEEEE is source OR destination whatever the mask.
  RECTL dest{area.left + dx, area.top + dy, area.right + dx, area.bottom + dy};
  RECTL clipped{std::max(dest.left, area.left), std::max(dest.top, area.top),
                std::min(dest.right, area.right), std::min(dest.bottom, area.bottom)};
  // A shift that leaves no overlap with the area copies nothing and still counts as success.
  if (clipped.left >= clipped.right || clipped.top >= clipped.bottom) {
    return true;
  }
  POINTL src{clipped.left - dx, clipped.top - dy};
  return EngBitBlt(to, from, nullptr, nullptr, nullptr, &clipped, &src, nullptr, nullptr, nullptr,
                   0xEEEE) != FALSE;
}

// The line stroked with the engine into the first bitmap, grown by one pixel
// in every direction through the second, then the pen painted through it.
bool DilatedStroke(DeviceContext* dc, const PathCall& c) {
  SURFOBJ* band = c.surface;
  const SIZEL size = band->sizlBitmap;
  RECTL bounds;
  if (!PathBounds(c.path, &bounds)) {
    return true;  // nothing to draw
  }
  // The margin around the path is the cosmetic width (at least 1) plus two, which leaves room for
  // the one-pixel growth on each side; a width of 1 gives 3.
  const LONG reach = (c.line != nullptr ? std::max<LONG>(1, c.line->elWidth.l) : 1) + 2;
  RECTL area{std::max<LONG>(0, bounds.left - reach), std::max<LONG>(0, bounds.top - reach),
             std::min<LONG>(size.cx, bounds.right + reach),
             std::min<LONG>(size.cy, bounds.bottom + reach)};
  if (area.left >= area.right || area.top >= area.bottom) {
    return true;
  }
  // Only this failure sets an error code. Lock and engine failures below return false with
  // whatever error the engine left.
  if (!EnsureDilationBitmaps(dc, size)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  LockedSurface first(dc->maskSurface);
  LockedSurface second(dc->extraProbe);
  if (first.get() == nullptr || second.get() == nullptr) {
    return false;
  }
  // Only the working area is cleared in both bitmaps, which are kept between calls.
  ClearRows(first.get(), area);
  ClearRows(second.get(), area);
  BRUSHOBJ ink{1, nullptr, 0};  // index 1: the set bits
  POINTL origin{0, 0};
  // Mix 0x0D0D copies the ink for both foreground and background, so the stroke sets bits of the
  // first bitmap.
  if (!EngStrokePath(first.get(), c.path, c.clip, c.transform, &ink, &origin, c.line, 0x0D0D)) {
    return false;
  }
  // Vertical growth: the second bitmap gets the stroke plus its copies one row up and one row
  // down, so each set pixel becomes a column three pixels tall.
  for (LONG dy : {0, -1, 1}) {
    if (!OrShifted(second.get(), first.get(), area, 0, dy)) {
      return false;
    }
  }
  // Horizontal growth back into the first bitmap, which still holds the stroke. Each column
  // widens, so every stroke pixel becomes a 3 x 3 block.
  for (LONG dx : {0, -1, 1}) {
    if (!OrShifted(first.get(), second.get(), area, dx, 0)) {
      return false;
    }
  }
  // The pen is painted over the clip's bounds, or over the whole band for a trivial clip. That
  // area is grown by one pixel and kept within the band; the mask decides which pixels are
  // touched.
  const RECTL clipBounds = c.clip != nullptr && c.clip->iDComplexity != DC_TRIVIAL
                               ? c.clip->rclBounds
                               : RECTL{0, 0, size.cx, size.cy};
  RECTL paint{std::max<LONG>(0, clipBounds.left - 1), std::max<LONG>(0, clipBounds.top - 1),
              std::min<LONG>(size.cx, clipBounds.right + 1),
              std::min<LONG>(size.cy, clipBounds.bottom + 1)};
  if (paint.left >= paint.right || paint.top >= paint.bottom) {
    return true;
  }
  POINTL maskAt{paint.left, paint.top};
  // In the ROP4 the low byte acts where the mask is set, and the high byte 0xAA, which keeps the
  // destination, acts elsewhere. Only the foreground half of the mix is used.
  const ROP4 rop = 0xAA00 | MixRop(static_cast<BYTE>(c.mix));
  // Mask and band have the same size, so the mask is read at the paint rectangle's own corner.
  return EngBitBlt(band, nullptr, first.get(), nullptr, nullptr, &paint, nullptr, &maskAt, c.pen,
                   c.brushOrigin, rop) != FALSE;
}

// An fl of zero means a cosmetic, solid, unstyled line. Only such lines are dilated, and only when
// the devmode option bit is set.
bool ThinLineWanted(const DeviceContext* dc, const PathCall& c) {
  return c.stroke && c.line != nullptr && c.line->fl == 0 &&
         (dc->devmode.priv.optionFlags & xl::PrivateDevmode::kOptionEnhanceLine) != 0;
}

// Band content is flagged before drawing, even when drawing then fails. With the dilated stroke
// the fill is drawn first, so the stroke lies over it.
BOOL DrawOnBand(DeviceContext* dc, const PathCall& c) {
  dc->contentFlags |= kBandContent;
  if (ThinLineWanted(dc, c)) {
    if (c.fill_ &&
        !EngFillPath(c.surface, c.path, c.clip, c.fill, c.brushOrigin, c.mix, c.fillOptions)) {
      return FALSE;
    }
    return DilatedStroke(dc, c) ? TRUE : FALSE;
  }
  if (c.stroke && c.fill_) {
    return EngStrokeAndFillPath(c.surface, c.path, c.clip, c.transform, c.pen, c.line, c.fill,
                                c.brushOrigin, c.mix, c.fillOptions);
  }
  if (c.fill_) {
    return EngFillPath(c.surface, c.path, c.clip, c.fill, c.brushOrigin, c.mix, c.fillOptions);
  }
  return EngStrokePath(c.surface, c.path, c.clip, c.transform, c.pen, c.brushOrigin, c.line, c.mix);
}

// ---- device surface ----------------------------------------------------------

// A geometric pen drawn through a scale, or a scale and a quarter turn: the
// printer scales the pen (the path's points are already device pixels).
struct PenTransform {
  // False when the scale is 1 in both directions and there is no turn; then no graphics state push
  // is written.
  bool present = false;
  float scaleX = 1, scaleY = 1;
  int rotation = 0;
};

// Only geometric lines with a transform of kind scale or general qualify. A diagonal matrix gives
// the absolute scales, turned 180 degrees when both factors are negative. A matrix with only
// off-diagonal terms takes those as the scales and turns 90 degrees when eM12 is positive, else
// 270. Shears and other angles give no pen transform. For example, eM11 = eM22 = 2 gives scale 2,
// turn 0, present.
PenTransform PenTransformOf(const PathCall& c) {
  PenTransform t;
  if (!c.stroke || c.line == nullptr || (c.line->fl & LA_GEOMETRIC) == 0 ||
      c.transform == nullptr) {
    return t;
  }
  XFORML x{};
  const ULONG kind = XFORMOBJ_iGetXform(c.transform, &x);
  if (kind != GX_SCALE && kind != GX_GENERAL) {
    return t;
  }
  if (x.eM12 == 0 && x.eM21 == 0) {
    t.scaleX = std::fabs(x.eM11);
    t.scaleY = std::fabs(x.eM22);
    // A single negative factor gives no turn; only its absolute scale is kept.
    t.rotation = x.eM11 < 0 && x.eM22 < 0 ? 180 : 0;
  } else if (x.eM11 == 0 && x.eM22 == 0) {
    t.scaleX = std::fabs(x.eM12);
    t.scaleY = std::fabs(x.eM21);
    t.rotation = x.eM12 > 0 ? 90 : 270;
  } else {
    return t;
  }
  t.present = t.scaleX != 1 || t.scaleY != 1 || t.rotation != 0;
  return t;
}

// How far the pen reaches beyond the path, in device pixels.
LONG PenReach(const PathCall& c, const PenTransform& t) {
  // A cosmetic pen reaches its integer width, at least 1. A geometric pen reaches half its width
  // times the larger pen scale, times the miter limit for miter joins, rounded up, plus one. Width
  // 10, scale 2 and miter limit 4 give 10 * 2 / 2 * 4 = 40, so 41.
  if (!c.stroke || c.line == nullptr) {
    return 0;
  }
  if ((c.line->fl & LA_GEOMETRIC) == 0) {
    return std::max<LONG>(1, c.line->elWidth.l);
  }
  const double scale = t.present ? std::max(t.scaleX, t.scaleY) : 1.0;
  const double miter = c.line->iJoin == JOIN_MITER ? std::max<double>(1, c.line->eMiterLimit) : 1;
  return static_cast<LONG>(std::ceil(std::max<double>(0, c.line->elWidth.e) * scale / 2 * miter)) +
         1;
}

BOOL DrawOnDevice(DeviceContext* dc, const PathCall& c) {
  // F comes from the mix's low byte and B from its second byte, each turned into a ROP3 by MixRop.
  const BYTE f = MixRop(static_cast<BYTE>(c.mix));
  const BYTE b = MixRop(static_cast<BYTE>(c.mix >> 8));
  bool penFailed = false, fillFailed = false;
  // Only a brush that is not solid and has no realized form fails here.
  const BrushKind penKind = c.stroke ? KindOf(c.pen, &penFailed) : BrushKind::kNone;
  const BrushKind fillKind = c.fill_ ? KindOf(c.fill, &fillFailed) : BrushKind::kNone;
  if (penFailed || fillFailed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;  // a brush the driver cannot realize
  }
  auto pattern = [](BrushKind k) {
    return k == BrushKind::kPattern || k == BrushKind::kMaskedPattern;
  };
  auto masked = [](BrushKind k) {
    return k == BrushKind::kHatch || k == BrushKind::kMaskedPattern;
  };
  const DeviceSettings settings = SettingsOf(dc);
  const PassPlan plan =
      PlanPasses(f, b, settings.decorationTransparent, pattern(penKind) || pattern(fillKind),
                 masked(penKind) || masked(fillKind));
  // A plan has zero passes when both halves of the mix leave the destination, so there is nothing
  // to write and the call succeeds.
  if (plan.count == 0) {
    return TRUE;
  }
  RECTL bounds;
  if (!PathBounds(c.path, &bounds)) {
    return TRUE;  // an empty path draws nothing
  }
  const PenTransform penTransform = PenTransformOf(c);
  const LONG reach = PenReach(c, penTransform);
  // The bounds grow by the pen's reach, so a rectangular clip is dropped only when the whole
  // stroke lies inside it.
  bounds = {bounds.left - reach, bounds.top - reach, bounds.right + reach, bounds.bottom + reach};

  OutputWindow window(dc);
  if (!window.ok()) {
    return FALSE;
  }
  ChannelSink sink(dc);
  xl2hb::Encoder enc(sink, dc->graphicsState);
  // One transparency setting, taken from the plan, serves both pattern and source.
  const BYTE tx = plan.transparent ? 1 : 0;
  if (!enc.setPatternTxMode(tx) || !enc.setSourceTxMode(tx)) {
    return FALSE;
  }
  switch (SetClipFor(enc, c.clip, bounds, settings.pageClip)) {
    case ClipResult::kNothingVisible:
      return TRUE;
    case ClipResult::kFailed:
      return FALSE;
    case ClipResult::kDraw:
      break;
  }
  // Winding fills give fill mode 0, alternate fills 1.
  if (c.fill_ && !enc.setFillMode((c.fillOptions & FP_WINDINGMODE) != 0 ? 0 : 1)) {
    return FALSE;
  }
  // Line attributes are written once; every pass strokes with them.
  if (c.stroke && !WriteLineAttributes(enc, c.line, settings.resolution)) {
    return FALSE;
  }
  // Each pass writes its ROP, both paints (a null brush for a part not drawn) and the whole path
  // again, then paints it. Passes whose ROP leaves the destination are skipped.
  for (BYTE i = 0; i < plan.count; ++i) {
    const Pass& pass = plan.passes[i];
    if (pass.rop == kRopDestination) {
      continue;
    }
    if (!enc.setROP(pass.rop) ||
        !SetPaint(enc, c.fill_ ? c.fill : nullptr, c.brushOrigin, pass, settings, false) ||
        !SetPaint(enc, c.stroke ? c.pen : nullptr, c.brushOrigin, pass, settings, true)) {
      return FALSE;
    }
    // The ellipse form is taken only for fills without a stroke.
    switch (WritePath(enc, c.path, c.fill_ && !c.stroke, c.stroke)) {
      case PathResult::kWritten:
        break;
      // A path with no figure stops here with success, even after earlier passes.
      case PathResult::kEmpty:
        return TRUE;
      case PathResult::kBadCurve:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      case PathResult::kFailed:
        return FALSE;
    }
    if (penTransform.present) {
      // The pen is scaled by the printer between PushGS and PopGS, which
      // give back the state before the scale exactly.
      if (!enc.pushGS() || !enc.setPageRotation(penTransform.rotation) ||
          !enc.setPageScale(penTransform.scaleX, penTransform.scaleY) || !enc.paintPath() ||
          !enc.popGS()) {
        return FALSE;
      }
    } else if (!enc.paintPath()) {
      return FALSE;
    }
  }
  return TRUE;
}

// Checks run in this order: an unknown surface fails, an aborted document fails, suppressed
// drawing succeeds without drawing, and only then is a null path an error.
BOOL DrawPath(const PathCall& c) {
  DeviceContext* dc = CheckSurfaceContext(c.surface);
  if (dc == nullptr) {
    return FALSE;
  }
  if ((dc->docFlags & kDocOutputAborted) != 0) {
    return FALSE;
  }
  if ((dc->docFlags & kDocDrawingSuppressed) != 0) {
    return TRUE;
  }
  if (c.path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return bitmapSurface(dc) ? DrawOnBand(dc, c) : DrawOnDevice(dc, c);
}

}  // namespace

// Stroke only: no fill brush and no fill options.
BOOL APIENTRY DrvStrokePath(SURFOBJ* pso,
                            PATHOBJ* ppo,
                            CLIPOBJ* pco,
                            XFORMOBJ* pxo,
                            BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg,
                            LINEATTRS* plineattrs,
                            MIX mix) {
  return DrawPath(
      {pso, ppo, pco, pxo, pbo, plineattrs, nullptr, pptlBrushOrg, mix, 0, true, false});
}

// Fill only: no transform, pen or line attributes.
BOOL APIENTRY DrvFillPath(SURFOBJ* pso,
                          PATHOBJ* ppo,
                          CLIPOBJ* pco,
                          BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg,
                          MIX mix,
                          FLONG flOptions) {
  return DrawPath(
      {pso, ppo, pco, nullptr, nullptr, nullptr, pbo, pptlBrushOrg, mix, flOptions, false, true});
}

// Both parts, with the fill's mix used for the stroke as well.
BOOL APIENTRY DrvStrokeAndFillPath(SURFOBJ* pso,
                                   PATHOBJ* ppo,
                                   CLIPOBJ* pco,
                                   XFORMOBJ* pxo,
                                   BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs,
                                   BRUSHOBJ* pboFill,
                                   POINTL* pptlBrushOrg,
                                   MIX mixFill,
                                   FLONG flOptions) {
  return DrawPath({pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill,
                   flOptions, true, true});
}
