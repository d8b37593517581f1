// The application's drawing calls on a printer device context: the state
// calls change the DC's state (and, in a page, are recorded), the drawing
// calls are recorded in logical units as the page's metafile records, to be
// played to the driver at EndPage.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdi/gdi_objects.h"
#include "gdi/page.h"

using namespace plat;
using namespace plat::gdi;

namespace plat::gdi {
namespace {

// Sets the thread's last-error code and hands back the value the caller should return, so a
// failing API can do both in one return statement. The result defaults to 0, which is the failure
// value of most of the int-returning calls below.
int Fail(DWORD error, int result = 0) {
  SetLastError(error);
  return result;
}

}  // namespace

// Resolves a handle to its DC object, or to null with ERROR_INVALID_HANDLE set. The state calls
// use it directly because they work whether or not a page is open.
std::shared_ptr<DcObject> AnyDc(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return dc;
}

// Like AnyDc, but it also requires an open page. Every drawing call goes through here, so the code
// after it can dereference dc->page without a check. A valid DC with no page fails with
// ERROR_INVALID_PARAMETER instead of ERROR_INVALID_HANDLE.
std::shared_ptr<DcObject> DrawingDc(HDC hdc) {
  auto dc = AnyDc(hdc);
  if (dc && !dc->page) {
    SetLastError(ERROR_INVALID_PARAMETER);  // drawing outside a page
    return nullptr;
  }
  return dc;
}

// Maps logical points through the DC's current device transform and passes their device-space
// bounding box, widened by margin, to the page writer's Touch. For example, with an identity
// transform, points (2,3) and (7,1) with margin 1 give {1,0,8,4}.
void TouchLogical(DcObject& dc, const POINT* points, size_t count, LONG margin) {
  if (count == 0) {
    return;
  }
  Matrix m = dc.state.DeviceTransform();
  // The sentinels start inverted, so the first transformed point sets all four edges.
  double l = 1e18, t = 1e18, r = -1e18, b = -1e18;
  for (size_t i = 0; i < count; ++i) {
    double x, y;
    m.Apply(points[i].x, points[i].y, &x, &y);
    l = std::min(l, x);
    r = std::max(r, x);
    t = std::min(t, y);
    b = std::max(b, y);
  }
  // Floor and ceil round the box outward to whole device pixels. Clamping to ±1e9 keeps the
  // double-to-LONG conversion in range, and leaves room for the margin before a LONG overflows.
  auto clamp = [](double v) { return LONG(std::clamp(v, -1e9, 1e9)); };
  dc.page->writer.Touch({clamp(std::floor(l)) - margin, clamp(std::floor(t)) - margin,
                         clamp(std::ceil(r)) + margin, clamp(std::ceil(b)) + margin});
}

// The inclusive logical bounding box of the points, stored in the record's rclBounds. With no
// points it returns an empty box whose right is below its left.
RECTL LogicalBounds(const POINT* points, size_t count) {
  if (count == 0) {
    return {0, 0, -1, -1};
  }
  RECTL r{points[0].x, points[0].y, points[0].x, points[0].y};
  for (size_t i = 1; i < count; ++i) {
    r.left = std::min(r.left, points[i].x);
    r.top = std::min(r.top, points[i].y);
    r.right = std::max(r.right, points[i].x);
    r.bottom = std::max(r.bottom, points[i].y);
  }
  return r;
}

// Writes the DC's entire current state as records, ending with the clip. The map mode comes before
// the extents and origins so that those values are replayed on top of the mode rather than reset
// by it.
void WriteState(DcObject& dc) {
  emf::Writer& w = dc.page->writer;
  const DcState& s = dc.state;
  w.Dword(EMR_SETMAPMODE, DWORD(s.mapMode));
  w.Add(EMR_SETWINDOWEXTEX, emf::SizeRecord{{}, {s.windowExt.cx, s.windowExt.cy}});
  w.Add(EMR_SETVIEWPORTEXTEX, emf::SizeRecord{{}, {s.viewportExt.cx, s.viewportExt.cy}});
  w.Add(EMR_SETWINDOWORGEX, emf::PointRecord{{}, {s.windowOrg.x, s.windowOrg.y}});
  w.Add(EMR_SETVIEWPORTORGEX, emf::PointRecord{{}, {s.viewportOrg.x, s.viewportOrg.y}});
  // An identity world transform needs no record, so it is written only when it differs.
  if (!s.world.IsIdentity()) {
    w.Add(EMR_SETWORLDTRANSFORM, emf::XformRecord{{}, s.world.ToXform()});
  }
  w.Dword(EMR_SETBKMODE, DWORD(s.bkMode));
  w.Dword(EMR_SETBKCOLOR, s.bkColor);
  w.Dword(EMR_SETTEXTCOLOR, s.textColor);
  w.Dword(EMR_SETTEXTALIGN, s.textAlign);
  w.Dword(EMR_SETROP2, DWORD(s.rop2));
  w.Dword(EMR_SETPOLYFILLMODE, DWORD(s.polyFillMode));
  w.Dword(EMR_SETSTRETCHBLTMODE, DWORD(s.stretchMode));
  DWORD limit;
  // The FLOAT's bit pattern is copied into a DWORD unchanged, because the record carries the miter
  // limit as raw float bits rather than a converted integer.
  std::memcpy(&limit, &s.miterLimit, 4);
  w.Dword(EMR_SETMITERLIMIT, limit);
  w.Add(EMR_SETBRUSHORGEX, emf::PointRecord{{}, {s.brushOrg.x, s.brushOrg.y}});
  w.Dword(EMR_SETARCDIRECTION, DWORD(s.arcDirection));
  w.Add(EMR_MOVETOEX, emf::PointRecord{{}, {s.current.x, s.current.y}});
  // Each selected pen, brush and font is re-selected through its index in this page's object
  // table. A null slot is skipped.
  for (HGDIOBJ o : {s.pen, s.brush, s.font}) {
    if (o != nullptr) {
      w.Dword(EMR_SELECTOBJECT, PageIndexOf(dc, o));
    }
  }
  WriteClip(dc);
}

// Records the whole current clip as a single RGN_COPY select. The player therefore ends up with
// the same clip as the DC, whatever combine operation produced it.
void WriteClip(DcObject& dc) {
  const DcState& s = dc.state;
  emf::ClipRgnRecord r{};
  r.iMode = RGN_COPY;
  // With no clip, the record has no region data (cbRgnData stays 0), which selects the default
  // clip.
  if (!s.clipped) {
    dc.page->writer.Add(EMR_EXTSELECTCLIPRGN, r);
    return;
  }
  // The region data is an RGNDATAHEADER followed by its rectangles. It is appended as two spans
  // after the fixed record, and cbRgnData covers both parts.
  Region region = Region::FromRects(s.clip);
  RGNDATAHEADER h{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(region.Rects().size()),
                  DWORD(region.Rects().size() * sizeof(RECT)), region.Bounds()};
  r.cbRgnData = DWORD(sizeof(h) + h.nRgnSize);
  dc.page->writer.Add(
      EMR_EXTSELECTCLIPRGN, r,
      {std::span(reinterpret_cast<const BYTE*>(&h), sizeof(h)),
       std::span(reinterpret_cast<const BYTE*>(region.Rects().data()), h.nRgnSize)});
}

}  // namespace plat::gdi

// --- State ----------------------------------------------------------------------------------

namespace {

// Sets a DWORD state value and records it in a page.
template <class T>
T SetValue(HDC hdc, T DcState::*field, T value, DWORD record, T failed, bool valid) {
  // Shared body of the simple DWORD-valued setters. An invalid handle or an invalid value returns
  // the caller's failure value and leaves the state untouched.
  auto dc = AnyDc(hdc);
  if (!dc) {
    return failed;
  }
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return failed;
  }
  // Changes the state first, then records the new value only when a page is open. Outside a page,
  // the change reaches the page later only through whatever state is written there.
  T previous = dc->state.*field;
  dc->state.*field = value;
  if (dc->page) {
    dc->page->writer.Dword(record, DWORD(value));
  }
  return previous;
}

template <class T>
T GetValue(HDC hdc, T DcState::*field, T failed) {
  auto dc = AnyDc(hdc);
  return dc ? dc->state.*field : failed;
}

// Records the whole resulting world transform rather than the requested change. After
// ModifyWorldTransform, the player therefore gets an absolute value that matches the DC.
void RecordTransform(DcObject& dc) {
  if (!dc.page) {
    return;
  }
  dc.page->writer.Add(EMR_SETWORLDTRANSFORM, emf::XformRecord{{}, dc.state.world.ToXform()});
}

}  // namespace

// The device DPI is passed to DcState so that the metric map modes can derive their extents. It
// returns the previous mode, or 0 with ERROR_INVALID_PARAMETER when DcState rejects the mode.
extern "C" int WINAPI SetMapMode(HDC hdc, int mode) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return 0;
  }
  int previous = dc->state.mapMode;
  POINT dpi = DeviceDpi(*dc);
  if (!dc->state.SetMapMode(mode, dpi.x, dpi.y)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (dc->page) {
    dc->page->writer.Dword(EMR_SETMAPMODE, DWORD(mode));
  }
  return previous;
}

extern "C" int WINAPI GetMapMode(HDC hdc) {
  return GetValue(hdc, &DcState::mapMode, 0);
}

namespace {

// Shared body of the three origin setters. The previous value is written to old before the new
// point is stored, and a PointRecord of the given type is recorded only inside a page.
BOOL SetPoint(HDC hdc, POINT DcState::*field, int x, int y, LPPOINT old, DWORD record) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if (old != nullptr) {
    *old = dc->state.*field;
  }
  dc->state.*field = {x, y};
  if (dc->page) {
    dc->page->writer.Add(record, emf::PointRecord{{}, {x, y}});
  }
  return TRUE;
}

// Shared body of the window and viewport extent setters. Note that old is filled before
// validation, so it is written even when the call then fails.
BOOL SetExtent(HDC hdc, bool window, int cx, int cy, LPSIZE old) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  SIZE& ext = window ? dc->state.windowExt : dc->state.viewportExt;
  if (old != nullptr) {
    *old = ext;
  }
  if (!(window ? dc->state.SetWindowExt(cx, cy) : dc->state.SetViewportExt(cx, cy))) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Extents are recorded only in the isotropic and anisotropic modes. In any other map mode, a
  // successful call adds nothing to the page.
  if (dc->page && (dc->state.mapMode == MM_ISOTROPIC || dc->state.mapMode == MM_ANISOTROPIC)) {
    dc->page->writer.Add(window ? EMR_SETWINDOWEXTEX : EMR_SETVIEWPORTEXTEX,
                         emf::SizeRecord{{}, {cx, cy}});
  }
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  return SetPoint(hdc, &DcState::windowOrg, x, y, old, EMR_SETWINDOWORGEX);
}
extern "C" BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  return SetPoint(hdc, &DcState::viewportOrg, x, y, old, EMR_SETVIEWPORTORGEX);
}
extern "C" BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  return SetPoint(hdc, &DcState::brushOrg, x, y, old, EMR_SETBRUSHORGEX);
}
extern "C" BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old) {
  return SetExtent(hdc, true, x, y, old);
}
extern "C" BOOL WINAPI SetViewportExtEx(HDC hdc, int x, int y, LPSIZE old) {
  return SetExtent(hdc, false, x, y, old);
}

extern "C" BOOL WINAPI GetWindowOrgEx(HDC hdc, LPPOINT p) {
  auto dc = AnyDc(hdc);
  if (!dc || p == nullptr) {
    return FALSE;
  }
  *p = dc->state.windowOrg;
  return TRUE;
}
extern "C" BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT p) {
  auto dc = AnyDc(hdc);
  if (!dc || p == nullptr) {
    return FALSE;
  }
  *p = dc->state.viewportOrg;
  return TRUE;
}
extern "C" BOOL WINAPI GetWindowExtEx(HDC hdc, LPSIZE s) {
  auto dc = AnyDc(hdc);
  if (!dc || s == nullptr) {
    return FALSE;
  }
  *s = dc->state.windowExt;
  return TRUE;
}
extern "C" BOOL WINAPI GetViewportExtEx(HDC hdc, LPSIZE s) {
  auto dc = AnyDc(hdc);
  if (!dc || s == nullptr) {
    return FALSE;
  }
  *s = dc->state.viewportExt;
  return TRUE;
}
extern "C" BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT p) {
  auto dc = AnyDc(hdc);
  if (!dc || p == nullptr) {
    return FALSE;
  }
  *p = dc->state.current;
  return TRUE;
}

// The graphics mode is changed on the DC but never recorded into the page.
extern "C" int WINAPI SetGraphicsMode(HDC hdc, int mode) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return 0;
  }
  int previous = dc->state.graphicsMode;
  return dc->state.SetGraphicsMode(mode) ? previous : Fail(ERROR_INVALID_PARAMETER);
}

extern "C" int WINAPI GetGraphicsMode(HDC hdc) {
  return GetValue(hdc, &DcState::graphicsMode, 0);
}

extern "C" BOOL WINAPI SetWorldTransform(HDC hdc, const XFORM* xf) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  // A null transform and one that DcState refuses both fail without touching the DC or the page.
  if (xf == nullptr || !dc->state.SetWorldTransform(*xf)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  RecordTransform(*dc);
  return TRUE;
}

extern "C" BOOL WINAPI ModifyWorldTransform(HDC hdc, const XFORM* xf, DWORD mode) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  // xf is passed on even when null. Whether a null transform is valid for the given mode is for
  // DcState to decide.
  if (!dc->state.ModifyWorldTransform(xf, mode)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  RecordTransform(*dc);
  return TRUE;
}

extern "C" BOOL WINAPI GetWorldTransform(HDC hdc, LPXFORM xf) {
  auto dc = AnyDc(hdc);
  if (!dc || xf == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  *xf = dc->state.world.ToXform();
  return TRUE;
}

// Converts the points in place through the device transform, rounding to the nearest integer. A
// count of 0 with a null array succeeds. A negative count fails without setting the last error.
extern "C" BOOL WINAPI LPtoDP(HDC hdc, LPPOINT points, int count) {
  auto dc = AnyDc(hdc);
  if (!dc || (points == nullptr && count > 0) || count < 0) {
    return FALSE;
  }
  Matrix m = dc->state.DeviceTransform();
  for (int i = 0; i < count; ++i) {
    double x, y;
    m.Apply(points[i].x, points[i].y, &x, &y);
    points[i] = {LONG(std::lround(x)), LONG(std::lround(y))};
  }
  return TRUE;
}

extern "C" BOOL WINAPI DPtoLP(HDC hdc, LPPOINT points, int count) {
  auto dc = AnyDc(hdc);
  Matrix inverse;
  // Fails when the device transform has no inverse. That happens, for example, when a degenerate
  // world transform collapses an axis.
  if (!dc || (points == nullptr && count > 0) || count < 0 ||
      !dc->state.DeviceTransform().Invert(&inverse)) {
    return FALSE;
  }
  for (int i = 0; i < count; ++i) {
    double x, y;
    inverse.Apply(points[i].x, points[i].y, &x, &y);
    points[i] = {LONG(std::lround(x)), LONG(std::lround(y))};
  }
  return TRUE;
}

extern "C" int WINAPI SetBkMode(HDC hdc, int mode) {
  return SetValue(hdc, &DcState::bkMode, mode, EMR_SETBKMODE, 0,
                  mode == TRANSPARENT || mode == OPAQUE);
}
extern "C" int WINAPI GetBkMode(HDC hdc) {
  return GetValue(hdc, &DcState::bkMode, 0);
}
// Only the low 24 bits are kept, so the top byte of the COLORREF is dropped before the colour is
// stored and recorded.
extern "C" COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  return SetValue<COLORREF>(hdc, &DcState::bkColor, color & 0xFFFFFF, EMR_SETBKCOLOR, CLR_INVALID,
                            true);
}
extern "C" COLORREF WINAPI GetBkColor(HDC hdc) {
  return GetValue<COLORREF>(hdc, &DcState::bkColor, CLR_INVALID);
}
extern "C" COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  return SetValue<COLORREF>(hdc, &DcState::textColor, color & 0xFFFFFF, EMR_SETTEXTCOLOR,
                            CLR_INVALID, true);
}
extern "C" COLORREF WINAPI GetTextColor(HDC hdc) {
  return GetValue<COLORREF>(hdc, &DcState::textColor, CLR_INVALID);
}
extern "C" UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
  // Any bit outside TA_MASK makes the alignment invalid, and the call returns GDI_ERROR.
  return SetValue<UINT>(hdc, &DcState::textAlign, align, EMR_SETTEXTALIGN, GDI_ERROR,
                        (align & ~UINT(TA_MASK)) == 0);
}
extern "C" UINT WINAPI GetTextAlign(HDC hdc) {
  return GetValue<UINT>(hdc, &DcState::textAlign, GDI_ERROR);
}
extern "C" int WINAPI SetROP2(HDC hdc, int rop2) {
  // Valid ROP2 codes are the contiguous range R2_BLACK through R2_WHITE.
  return SetValue(hdc, &DcState::rop2, rop2, EMR_SETROP2, 0, rop2 >= R2_BLACK && rop2 <= R2_WHITE);
}
extern "C" int WINAPI GetROP2(HDC hdc) {
  return GetValue(hdc, &DcState::rop2, 0);
}
extern "C" int WINAPI SetPolyFillMode(HDC hdc, int mode) {
  return SetValue(hdc, &DcState::polyFillMode, mode, EMR_SETPOLYFILLMODE, 0,
                  mode == ALTERNATE || mode == WINDING);
}
extern "C" int WINAPI GetPolyFillMode(HDC hdc) {
  return GetValue(hdc, &DcState::polyFillMode, 0);
}
extern "C" int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  return SetValue(hdc, &DcState::stretchMode, mode, EMR_SETSTRETCHBLTMODE, 0,
                  mode >= BLACKONWHITE && mode <= HALFTONE);
}
extern "C" int WINAPI GetStretchBltMode(HDC hdc) {
  return GetValue(hdc, &DcState::stretchMode, 0);
}

extern "C" BOOL WINAPI SetMiterLimit(HDC hdc, FLOAT limit, PFLOAT old) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  // Written as !(limit >= 1) so that NaN is rejected along with values below 1. isfinite rejects
  // infinity.
  if (!(limit >= 1.0f) || !std::isfinite(limit)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (old != nullptr) {
    *old = dc->state.miterLimit;
  }
  dc->state.miterLimit = limit;
  if (dc->page) {
    DWORD bits;
    std::memcpy(&bits, &limit, 4);
    dc->page->writer.Dword(EMR_SETMITERLIMIT, bits);
  }
  return TRUE;
}

extern "C" BOOL WINAPI GetMiterLimit(HDC hdc, PFLOAT limit) {
  auto dc = AnyDc(hdc);
  if (!dc || limit == nullptr) {
    return FALSE;
  }
  *limit = dc->state.miterLimit;
  return TRUE;
}

// Pushes a copy of the state and returns the new stack depth, so the first save returns 1. Inside
// a page, an EMR_SAVEDC is also recorded.
extern "C" int WINAPI SaveDC(HDC hdc) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return 0;
  }
  dc->saved.push_back(dc->state);
  if (dc->page) {
    dc->page->writer.Empty(EMR_SAVEDC);
  }
  return int(dc->saved.size());
}

extern "C" BOOL WINAPI RestoreDC(HDC hdc, int which) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  int depth = int(dc->saved.size());
  // A positive which is a 1-based absolute level, and a negative one counts back from the top. For
  // example, at depth 3, which=-1 gives target 2 (the latest save), and which=1 gives target 0.
  int target = which < 0 ? depth + which : which - 1;
  if (which == 0 || target < 0 || target >= depth) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Restores the chosen saved state and drops it along with every save above it, so the stack ends
  // at depth target.
  dc->state = dc->saved[size_t(target)];
  dc->saved.resize(size_t(target));
  if (dc->page) {
    // Recorded relative to the top, as the player's stack matches the DC's
    // only from the page's start.
    dc->page->writer.Dword(EMR_RESTOREDC, DWORD(target - depth));
  }
  return TRUE;
}

// --- Clipping (device units for regions, logical for rectangles) ---------------------------

namespace {

// The return value of the clip calls: the complexity of the current clip region, or SIMPLEREGION
// when the DC is unclipped.
int ClipResult(const DcObject& dc) {
  return dc.state.clipped ? Region::FromRects(dc.state.clip).Complexity() : SIMPLEREGION;
}

// Returns the clip in device units. An unclipped DC is treated as clipped to its whole device
// surface, so combining with it behaves as combining with the full page.
Region CurrentClip(const DcObject& dc) {
  if (dc.state.clipped) {
    return Region::FromRects(dc.state.clip);
  }
  SIZE size = DeviceSize(dc);
  return Region(RECT{0, 0, size.cx, size.cy});
}

// Maps the logical rectangle's two corners to device units and rounds them. It then normalizes the
// box, because flipped axes or negative extents can swap the edges. The box is intersected with,
// or subtracted from, the current clip.
int ClipRect(HDC hdc, int left, int top, int right, int bottom, bool intersect) {
  auto dc = AnyDc(hdc);
  if (!dc || !HasSurface(*dc)) {
    return ERROR;
  }
  Matrix m = dc->state.DeviceTransform();
  double x0, y0, x1, y1;
  m.Apply(left, top, &x0, &y0);
  m.Apply(right, bottom, &x1, &y1);
  RECT box{LONG(std::lround(std::min(x0, x1))), LONG(std::lround(std::min(y0, y1))),
           LONG(std::lround(std::max(x0, x1))), LONG(std::lround(std::max(y0, y1)))};
  Region r = Region::Combine(CurrentClip(*dc), Region(box), intersect ? RGN_AND : RGN_DIFF);
  dc->state.clipped = true;
  dc->state.clip = r.Rects();
  // The page gets the original logical rectangle and the intersect or exclude operation, not the
  // resulting region. The player then repeats the same combine against its own clip.
  if (dc->page) {
    dc->page->writer.Add(intersect ? EMR_INTERSECTCLIPRECT : EMR_EXCLUDECLIPRECT,
                         emf::RectRecord{{}, {left, top, right, bottom}});
  }
  return r.Complexity();
}

}  // namespace

extern "C" int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ClipRect(hdc, left, top, right, bottom, true);
}

extern "C" int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ClipRect(hdc, left, top, right, bottom, false);
}

// Requires a DC with a surface, since CurrentClip needs the device size for an unclipped DC.
extern "C" int WINAPI ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
  auto dc = AnyDc(hdc);
  if (!dc || !HasSurface(*dc)) {
    return ERROR;
  }
  if (mode < RGN_AND || mode > RGN_COPY) {
    return Fail(ERROR_INVALID_PARAMETER, ERROR);
  }
  // A null region is accepted only with RGN_COPY, where it removes the clip entirely.
  if (hrgn == nullptr) {
    if (mode != RGN_COPY) {
      return Fail(ERROR_INVALID_PARAMETER, ERROR);
    }
    dc->state.clipped = false;
    dc->state.clip.clear();
  } else {
    auto region = ObjectAs<RegionObject>(hrgn);
    if (!region) {
      return Fail(ERROR_INVALID_HANDLE, ERROR);
    }
    // RGN_COPY takes the region as it stands. Any other mode combines it with the current clip, or
    // with the full surface when there is none.
    Region r =
        mode == RGN_COPY ? region->region : Region::Combine(CurrentClip(*dc), region->region, mode);
    dc->state.clipped = true;
    dc->state.clip = r.Rects();
  }
  // The result, not the requested operation, is recorded as an RGN_COPY through WriteClip, which
  // keeps the page's clip identical to the DC's.
  if (dc->page) {
    WriteClip(*dc);
  }
  return ClipResult(*dc);
}

extern "C" int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn) {
  return ExtSelectClipRgn(hdc, hrgn, RGN_COPY);
}

extern "C" int WINAPI GetClipBox(HDC hdc, LPRECT box) {
  auto dc = AnyDc(hdc);
  if (!dc || !HasSurface(*dc) || box == nullptr) {
    return ERROR;
  }
  Region r = CurrentClip(*dc);
  RECT b = r.Bounds();
  // The box in logical units.
  POINT corners[2] = {{b.left, b.top}, {b.right, b.bottom}};
  DPtoLP(hdc, corners, 2);
  *box = {std::min(corners[0].x, corners[1].x), std::min(corners[0].y, corners[1].y),
          std::max(corners[0].x, corners[1].x), std::max(corners[0].y, corners[1].y)};
  return r.Complexity();
}

extern "C" int WINAPI GetClipRgn(HDC hdc, HRGN hrgn) {
  auto dc = AnyDc(hdc);
  auto region = ObjectAs<RegionObject>(hrgn);
  if (!dc || !region) {
    return Fail(ERROR_INVALID_HANDLE, -1);
  }
  // Returns 0 with the caller's region left unchanged when no clip is set, and 1 after copying the
  // clip into it.
  if (!dc->state.clipped) {
    return 0;
  }
  region->region = Region::FromRects(dc->state.clip);
  return 1;
}

// --- Lines and shapes ------------------------------------------------------------------------

namespace {

// Records a poly record of 32-bit points.
BOOL RecordPoly(HDC hdc, DWORD type, const POINT* points, size_t count, size_t minimum) {
  // Validates the points, records them verbatim after a fixed header that holds their logical
  // bounds and count, and touches their device extent. The point count is capped at 0x1000000.
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if ((points == nullptr && count > 0) || count < minimum || count > 0x1000000) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  emf::PolyRecord r{};
  r.rclBounds = LogicalBounds(points, count);
  r.cptl = DWORD(count);
  dc->page->writer.Add(type, r,
                       {std::span(reinterpret_cast<const BYTE*>(points), count * sizeof(POINT))});
  TouchLogical(*dc, points, count, 1);
  // Only the "To" variants move the current position, which ends on the last point passed.
  if (type == EMR_POLYLINETO || type == EMR_POLYBEZIERTO) {
    dc->state.current = points[count - 1];
  }
  return TRUE;
}

template <class Count>
BOOL RecordPolyPoly(HDC hdc, DWORD type, const POINT* points, const Count* counts, size_t polys) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if (points == nullptr || counts == nullptr || polys == 0 || polys > 0x100000) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::vector<DWORD> sizes(polys);
  uint64_t total = 0;
  // Each figure needs at least 2 points. The counts are summed in 64 bits so that large INT or
  // DWORD counts cannot wrap before the total is checked. For example, counts {3,4} give a total
  // of 7 points.
  for (size_t i = 0; i < polys; ++i) {
    if (counts[i] < 2) {
      return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The counts are converted into a DWORD array because PolyPolygon passes INT counts while the
    // record needs DWORDs.
    sizes[i] = DWORD(counts[i]);
    total += sizes[i];
  }
  if (total > 0x1000000) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  emf::PolyPolyRecord r{};
  r.rclBounds = LogicalBounds(points, size_t(total));
  r.nPolys = DWORD(polys);
  r.cptl = DWORD(total);
  dc->page->writer.Add(
      type, r,
      {std::span(reinterpret_cast<const BYTE*>(sizes.data()), sizes.size() * 4),
       std::span(reinterpret_cast<const BYTE*>(points), size_t(total) * sizeof(POINT))});
  TouchLogical(*dc, points, size_t(total), 1);
  return TRUE;
}

// Records the logical box as given and touches the device extent of its two corners, with a margin
// of 1.
BOOL RecordBox(HDC hdc, DWORD type, int left, int top, int right, int bottom) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  dc->page->writer.Add(type, emf::RectRecord{{}, {left, top, right, bottom}});
  POINT corners[2] = {{left, top}, {right, bottom}};
  TouchLogical(*dc, corners, 2, 1);
  return TRUE;
}

BOOL RecordArc(HDC hdc, DWORD type, int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  dc->page->writer.Add(type, emf::ArcRecord{{}, {l, t, r, b}, {x1, y1}, {x2, y2}});
  // Only the bounding box is touched. The two radial points set the start and end angles, not the
  // extent.
  POINT corners[2] = {{l, t}, {r, b}};
  TouchLogical(*dc, corners, 2, 1);
  return TRUE;
}

}  // namespace

// Unlike the drawing calls, this works outside a page too. There it only moves the DC's current
// position.
extern "C" BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if (old != nullptr) {
    *old = dc->state.current;
  }
  dc->state.current = {x, y};
  if (dc->page) {
    dc->page->writer.Add(EMR_MOVETOEX, emf::PointRecord{{}, {x, y}});
  }
  return TRUE;
}

extern "C" BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  // The touched extent runs from the old current position to the end point, and the position moves
  // to the end point only after the record is written.
  POINT ends[2] = {dc->state.current, {x, y}};
  dc->page->writer.Add(EMR_LINETO, emf::PointRecord{{}, {x, y}});
  TouchLogical(*dc, ends, 2, 1);
  dc->state.current = {x, y};
  return TRUE;
}

extern "C" BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt) {
  // The negative check has to come first, because converting a negative int to size_t would
  // produce a huge count.
  return cpt < 0 ? Fail(ERROR_INVALID_PARAMETER, FALSE)
                 : RecordPoly(hdc, EMR_POLYLINE, apt, size_t(cpt), 2);
}
extern "C" BOOL WINAPI PolylineTo(HDC hdc, const POINT* apt, DWORD cpt) {
  return RecordPoly(hdc, EMR_POLYLINETO, apt, cpt, 1);
}
extern "C" BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt) {
  return cpt < 0 ? Fail(ERROR_INVALID_PARAMETER, FALSE)
                 : RecordPoly(hdc, EMR_POLYGON, apt, size_t(cpt), 2);
}
extern "C" BOOL WINAPI PolyBezier(HDC hdc, const POINT* apt, DWORD cpt) {
  // A Bezier run is a start point plus three points per curve, so valid counts are 4, 7, 10 and so
  // on. RecordPoly's minimum of 4 then rules out a lone start point.
  if (cpt % 3 != 1) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);  // a start point and three a curve
  }
  return RecordPoly(hdc, EMR_POLYBEZIER, apt, cpt, 4);
}
extern "C" BOOL WINAPI PolyBezierTo(HDC hdc, const POINT* apt, DWORD cpt) {
  // Each curve continues from the current position, so the count must be a positive multiple of 3.
  if (cpt % 3 != 0) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  return RecordPoly(hdc, EMR_POLYBEZIERTO, apt, cpt, 3);
}
extern "C" BOOL WINAPI PolyPolygon(HDC hdc, const POINT* apt, const INT* asz, int csz) {
  return csz <= 0 ? Fail(ERROR_INVALID_PARAMETER, FALSE)
                  : RecordPolyPoly(hdc, EMR_POLYPOLYGON, apt, asz, size_t(csz));
}
extern "C" BOOL WINAPI PolyPolyline(HDC hdc, const POINT* apt, const DWORD* asz, DWORD csz) {
  return RecordPolyPoly(hdc, EMR_POLYPOLYLINE, apt, asz, csz);
}

extern "C" BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return RecordBox(hdc, EMR_RECTANGLE, left, top, right, bottom);
}
extern "C" BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return RecordBox(hdc, EMR_ELLIPSE, left, top, right, bottom);
}
// Same as RecordBox, with the corner ellipse's width and height added to the record. The touched
// extent is still just the box.
extern "C" BOOL WINAPI RoundRect(HDC hdc, int l, int t, int r, int b, int w, int h) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  dc->page->writer.Add(EMR_ROUNDRECT, emf::RoundRectRecord{{}, {l, t, r, b}, {w, h}});
  POINT corners[2] = {{l, t}, {r, b}};
  TouchLogical(*dc, corners, 2, 1);
  return TRUE;
}
extern "C" BOOL WINAPI Arc(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
  return RecordArc(hdc, EMR_ARC, l, t, r, b, x1, y1, x2, y2);
}
extern "C" BOOL WINAPI Pie(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
  return RecordArc(hdc, EMR_PIE, l, t, r, b, x1, y1, x2, y2);
}
extern "C" BOOL WINAPI Chord(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
  return RecordArc(hdc, EMR_CHORD, l, t, r, b, x1, y1, x2, y2);
}

// --- Paths -------------------------------------------------------------------------------------

namespace {

// Runs a small path state machine on the DC. inPath means a path is open. pathReady means a closed
// path is waiting to be used. needsOpen demands an open path, and needsReady demands a closed,
// unused one.
BOOL PathCall(HDC hdc, DWORD type, bool needsOpen, bool needsReady) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if ((needsOpen && !dc->inPath) || (needsReady && (dc->inPath || !dc->pathReady))) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  switch (type) {
    // Starting a path while one is open simply restarts it, and any closed, unused path is
    // discarded.
    case EMR_BEGINPATH:
      dc->inPath = true;
      dc->pathReady = false;
      break;
    case EMR_ENDPATH:
      dc->inPath = false;
      dc->pathReady = true;
      break;
    case EMR_ABORTPATH:
      dc->inPath = false;
      dc->pathReady = false;
      break;
    case EMR_FILLPATH:
    case EMR_STROKEPATH:
    // Filling or stroking consumes the path. A second fill needs a new BeginPath/EndPath, while
    // FlattenPath leaves the path usable.
    case EMR_STROKEANDFILLPATH:
      dc->pathReady = false;
      break;
    default:
      break;
  }
  if (type == EMR_FILLPATH || type == EMR_STROKEPATH || type == EMR_STROKEANDFILLPATH) {
    // The path's extent is not kept on this side: the whole page may be touched.
    SIZE size = DeviceSize(*dc);
    // The record's bounds are the full device size, and that same rectangle is touched.
    RECTL page{0, 0, size.cx, size.cy};
    dc->page->writer.Add(type, emf::RectRecord{{}, page});
    dc->page->writer.Touch(page);
  } else {
    dc->page->writer.Empty(type);
  }
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI BeginPath(HDC hdc) {
  return PathCall(hdc, EMR_BEGINPATH, false, false);
}
extern "C" BOOL WINAPI EndPath(HDC hdc) {
  return PathCall(hdc, EMR_ENDPATH, true, false);
}
extern "C" BOOL WINAPI AbortPath(HDC hdc) {
  return PathCall(hdc, EMR_ABORTPATH, false, false);
}
extern "C" BOOL WINAPI CloseFigure(HDC hdc) {
  return PathCall(hdc, EMR_CLOSEFIGURE, true, false);
}
extern "C" BOOL WINAPI FlattenPath(HDC hdc) {
  return PathCall(hdc, EMR_FLATTENPATH, false, true);
}
extern "C" BOOL WINAPI FillPath(HDC hdc) {
  return PathCall(hdc, EMR_FILLPATH, false, true);
}
extern "C" BOOL WINAPI StrokePath(HDC hdc) {
  return PathCall(hdc, EMR_STROKEPATH, false, true);
}
extern "C" BOOL WINAPI StrokeAndFillPath(HDC hdc) {
  return PathCall(hdc, EMR_STROKEANDFILLPATH, false, true);
}

extern "C" BOOL WINAPI SelectClipPath(HDC hdc, int mode) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if (mode < RGN_AND || mode > RGN_COPY) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Like a fill, this needs a closed, unused path and consumes it.
  if (dc->inPath || !dc->pathReady) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  dc->pathReady = false;
  dc->page->writer.Dword(EMR_SELECTCLIPPATH, DWORD(mode));
  // The path's shape is known to the player only: this side keeps the
  // clip it had, as an upper bound of where drawing may land.
  return TRUE;
}

// --- Blits ------------------------------------------------------------------------------------

namespace {

// Tests whether a ternary raster-op index byte depends on the source. Shifting by 2 pairs each
// result bit with the bit whose source input differs. For PATCOPY's byte 0xF0: 0xF0 ^ 0x3C = 0xCC,
// and 0xCC & 0x33 = 0, so no source is used. For SRCCOPY's byte 0xCC, the result is 0x33, so the
// source is used.
bool UsesSource(ULONG rop3) {
  return ((rop3 >> 2 ^ rop3) & 0x33) != 0;
}

// Records a blit that has no source, with inclusive bounds and an identity source transform. Blits
// touch their extent with a margin of 0.
void RecordPatBlt(DcObject& dc, int x, int y, int w, int h, DWORD rop) {
  emf::BitBltRecord r{};
  r.rclBounds = {x, y, x + w - 1, y + h - 1};
  r.xDest = x;
  r.yDest = y;
  r.cxDest = w;
  r.cyDest = h;
  r.dwRop = rop;
  r.xformSrc = Matrix().ToXform();
  dc.page->writer.Add(EMR_BITBLT, r);
  POINT corners[2] = {{x, y}, {x + w, y + h}};
  TouchLogical(dc, corners, 2, 0);
}

}  // namespace

extern "C" BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  // PatBlt has no source DC, so any operation that reads a source is refused.
  if (UsesSource(rop >> 16 & 0xFF)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  RecordPatBlt(*dc, x, y, w, h, rop);
  return TRUE;
}

extern "C" int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  auto dc = DrawingDc(hDC);
  if (!dc) {
    return 0;
  }
  if (lprc == nullptr || !ObjectAs<BrushObject>(hbr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Recorded as the platform does: the brush selected around a PATCOPY.
  HGDIOBJ previous = dc->state.brush;
  // The DC's own brush state is never changed. Only the page sees the temporary selection, which
  // is undone right after the blit.
  dc->page->writer.Dword(EMR_SELECTOBJECT, PageIndexOf(*dc, hbr));
  RecordPatBlt(*dc, lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top,
               PATCOPY);
  dc->page->writer.Dword(EMR_SELECTOBJECT, PageIndexOf(*dc, previous));
  return 1;
}

namespace {

// The size of a packed DIB's header with its colour table or masks, and of
// its bits; false for headers this side does not take.
bool DibSizes(const BITMAPINFO* bmi, UINT usage, uint64_t rows, uint64_t* header, uint64_t* bits) {
  // Accepts only uncompressed DIBs with a standard bit depth, or BI_BITFIELDS at 16 or 32 bits.
  // The header size may range from BITMAPINFOHEADER up to the 124-byte V5 header, and only
  // DIB_RGB_COLORS is allowed.
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  WORD bpp = h.biBitCount;
  bool bitfields = h.biCompression == BI_BITFIELDS;
  if (usage != DIB_RGB_COLORS || h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 124 ||
      h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 ||
      !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) ||
      !(h.biCompression == BI_RGB || (bitfields && (bpp == 16 || bpp == 32)))) {
    return false;
  }
  // Palette formats carry biClrUsed entries, capped at 1<<bpp, or the full 1<<bpp table when
  // biClrUsed is 0. For example, 8 bpp with biClrUsed 0 gives 256 entries.
  uint64_t colors =
      bpp <= 8 ? (h.biClrUsed ? std::min<uint64_t>(h.biClrUsed, 1u << bpp) : 1u << bpp) : 0;
  *header = h.biSize + (bitfields && h.biSize == sizeof(BITMAPINFOHEADER) ? 12 : 0) +
            colors * sizeof(RGBQUAD);
  *bits = (uint64_t(h.biWidth) * bpp + 31) / 32 * 4 * rows;
  return *bits <= 0x7FFFFFFF;
}

}  // namespace

extern "C" int WINAPI StretchDIBits(HDC hdc,
                                    int xDest,
                                    int yDest,
                                    int DestWidth,
                                    int DestHeight,
                                    int xSrc,
                                    int ySrc,
                                    int SrcWidth,
                                    int SrcHeight,
                                    const VOID* lpBits,
                                    const BITMAPINFO* lpbmi,
                                    UINT iUsage,
                                    DWORD rop) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return 0;
  }
  if (lpBits == nullptr || lpbmi == nullptr || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (iUsage != DIB_RGB_COLORS) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);  // colour tables of palette indices
  }
  const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  // A negative biHeight marks a top-down DIB. Its absolute value, widened first so that the most
  // negative LONG still fits, gives the row count.
  uint64_t height = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
  uint64_t header = 0, bytes = 0;
  if (!DibSizes(lpbmi, iUsage, height, &header, &bytes)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A zero-sized destination or source draws nothing and returns 0, without setting an error.
  if (DestWidth == 0 || DestHeight == 0 || SrcWidth == 0 || SrcHeight == 0) {
    return 0;
  }
  emf::StretchDibitsRecord r{};
  // The bounds are inclusive and normalized, so negative widths or heights (mirrored blits) still
  // give left ≤ right.
  r.rclBounds = {std::min(xDest, xDest + DestWidth), std::min(yDest, yDest + DestHeight),
                 std::max(xDest, xDest + DestWidth) - 1, std::max(yDest, yDest + DestHeight) - 1};
  r.xDest = xDest;
  r.yDest = yDest;
  r.xSrc = xSrc;
  r.ySrc = ySrc;
  r.cxSrc = SrcWidth;
  r.cySrc = SrcHeight;
  r.offBmiSrc = sizeof(r);
  r.cbBmiSrc = DWORD(header);
  r.offBitsSrc = DWORD(sizeof(r) + header);
  r.cbBitsSrc = DWORD(bytes);
  r.iUsageSrc = iUsage;
  r.dwRop = rop;
  r.cxDest = DestWidth;
  r.cyDest = DestHeight;
  // The caller's header and bits copied once, straight into the page.
  dc->page->writer.Add(EMR_STRETCHDIBITS, r,
                       {std::span(reinterpret_cast<const BYTE*>(lpbmi), size_t(header)),
                        std::span(static_cast<const BYTE*>(lpBits), size_t(bytes))});
  POINT corners[2] = {{xDest, yDest}, {xDest + DestWidth, yDest + DestHeight}};
  TouchLogical(*dc, corners, 2, 0);
  // On success, returns the absolute source height.
  return SrcHeight < 0 ? -SrcHeight : SrcHeight;
}

extern "C" int WINAPI SetDIBitsToDevice(HDC hdc,
                                        int xDest,
                                        int yDest,
                                        DWORD w,
                                        DWORD h,
                                        int xSrc,
                                        int ySrc,
                                        UINT startScan,
                                        UINT lines,
                                        const VOID* bits,
                                        const BITMAPINFO* bmi,
                                        UINT usage) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return 0;
  }
  // Both sizes must fit in a LONG, because they are converted to LONG for the record and its
  // bounds.
  if (bits == nullptr || bmi == nullptr || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  uint64_t header = 0, bytes = 0;
  LONG height = bmi->bmiHeader.biHeight;
  uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  // Only the lines scans starting at startScan are sized and copied, and that band must lie within
  // the DIB's rows.
  if (!DibSizes(bmi, usage, lines, &header, &bytes) || uint64_t(startScan) + lines > rows) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (lines == 0 || w == 0 || h == 0) {
    return 0;
  }
  emf::SetDibitsToDeviceRecord r{};
  r.rclBounds = {xDest, yDest, xDest + LONG(w) - 1, yDest + LONG(h) - 1};
  r.xDest = xDest;
  r.yDest = yDest;
  r.xSrc = xSrc;
  r.ySrc = ySrc;
  r.cxSrc = LONG(w);
  r.cySrc = LONG(h);
  r.offBmiSrc = sizeof(r);
  r.cbBmiSrc = DWORD(header);
  r.offBitsSrc = DWORD(sizeof(r) + header);
  r.cbBitsSrc = DWORD(bytes);
  r.iUsageSrc = usage;
  r.iStartScan = startScan;
  r.cScans = lines;
  dc->page->writer.Add(EMR_SETDIBITSTODEVICE, r,
                       {std::span(reinterpret_cast<const BYTE*>(bmi), size_t(header)),
                        std::span(static_cast<const BYTE*>(bits), size_t(bytes))});
  POINT corners[2] = {{xDest, yDest}, {xDest + LONG(w), yDest + LONG(h)}};
  TouchLogical(*dc, corners, 2, 0);
  // Returns the number of scan lines recorded.
  return int(lines);
}
