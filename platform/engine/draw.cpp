// The band painter: drawing primitives of a page turned into the driver's
// calls for one band, and the page's band loop.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>

#include "engine/engine_draw.h"
#include "engine/pdev.h"

namespace plat::engine {
namespace {

// Bands a driver may ask for on one page before the engine gives up on it.
constexpr int kMaxBands = 1 << 20;

using BandFn = BOOL(APIENTRY*)(SURFOBJ*, POINTL*);
using PageFn = BOOL(APIENTRY*)(SURFOBJ*);

}  // namespace

void DrawPath::MoveTo(FIX x, FIX y) {
  points.push_back({x, y});
  types.push_back(kMoveTo);
}

void DrawPath::LineTo(FIX x, FIX y) {
  points.push_back({x, y});
  types.push_back(kLineTo);
}

void DrawPath::BezierTo(FIX x1, FIX y1, FIX x2, FIX y2, FIX x3, FIX y3) {
  points.insert(points.end(), {{x1, y1}, {x2, y2}, {x3, y3}});
  types.insert(types.end(), {kBezierTo, kBezierTo, kBezierTo});
}

void DrawPath::CloseFigure() {
  if (!types.empty()) {
    types.back() |= kCloseFigure;
  }
}

struct BandPainter::State {
  const PDev& pdev;
  POINTL origin;
  RECTL band;  // page pixels
};

BandPainter::BandPainter(const PDev& pdev, POINTL origin)
    : state_(std::make_unique<State>(State{pdev, origin, {}})) {
  SURFOBJ* pso = pdev.Surface();
  const GDIINFO& caps = pdev.Caps();
  LONG width = pso ? pso->sizlBitmap.cx : 0;
  LONG height = pso ? pso->sizlBitmap.cy : 0;
  state_->band = {origin.x, origin.y, std::min<LONG>(origin.x + width, LONG(caps.ulHorzRes)),
                  std::min<LONG>(origin.y + height, LONG(caps.ulVertRes))};
}

BandPainter::~BandPainter() = default;

RECTL BandPainter::Band() const {
  return state_->band;
}

bool BandPainter::Touches(const RECTL& r) const {
  const RECTL& b = state_->band;
  return std::max(r.left, b.left) < std::min(r.right, b.right) &&
         std::max(r.top, b.top) < std::min(r.bottom, b.bottom);
}

bool BandPainter::FillPath(const DrawPath&, const DrawBrush&, MIX, FLONG, const DrawClip&) {
  NotImplemented();
  return false;
}

bool BandPainter::StrokePath(const DrawPath&,
                             const DrawPen&,
                             const DrawBrush&,
                             MIX,
                             const DrawClip&) {
  NotImplemented();
  return false;
}

bool BandPainter::StrokeAndFillPath(const DrawPath&,
                                    const DrawPen&,
                                    const DrawBrush&,
                                    const DrawBrush&,
                                    MIX,
                                    FLONG,
                                    const DrawClip&) {
  NotImplemented();
  return false;
}

bool BandPainter::LineTo(POINTL, POINTL, const DrawPen&, const DrawBrush&, MIX, const DrawClip&) {
  NotImplemented();
  return false;
}

bool BandPainter::Paint(const DrawClip&, const DrawBrush&, MIX) {
  NotImplemented();
  return false;
}

bool BandPainter::PatBlt(const RECTL&, const DrawBrush&, ULONG, const DrawClip&) {
  NotImplemented();
  return false;
}

bool BandPainter::DrawImageRect(const DrawImage&,
                                const RECTL&,
                                ROP4,
                                const DrawBrush&,
                                const DrawMask*,
                                ULONG,
                                const DrawClip&) {
  NotImplemented();
  return false;
}

bool BandPainter::TextOut(const DrawText&, const DrawClip&) {
  NotImplemented();
  return false;
}

bool PlayPageBands(const PDev& pdev, const std::function<bool(BandPainter&)>& drawBand) {
  SURFOBJ* pso = pdev.Surface();
  if (pso == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!pdev.Banding()) {
    BandPainter painter(pdev, {0, 0});
    if (!drawBand(painter)) {
      return false;
    }
    auto sendPage = pdev.EntryAs<PageFn>(INDEX_DrvSendPage);
    return sendPage == nullptr || sendPage(pso);
  }
  auto startBanding = pdev.EntryAs<BandFn>(INDEX_DrvStartBanding);
  auto nextBand = pdev.EntryAs<BandFn>(INDEX_DrvNextBand);
  if (startBanding == nullptr || nextBand == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);  // a banding surface needs both
    return false;
  }
  POINTL origin{0, 0};
  if (!startBanding(pso, &origin)) {
    return false;
  }
  for (int bands = 0; !(origin.x == -1 && origin.y == -1); ++bands) {
    if (bands == kMaxBands) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the driver never ends the page
      return false;
    }
    BandPainter painter(pdev, origin);
    if (!drawBand(painter) || !nextBand(pso, &origin)) {
      return false;
    }
  }
  return true;
}

std::vector<RECTL> PathToRegion(const DrawPath&, FLONG) {
  NotImplemented();
  return {};
}

}  // namespace plat::engine
