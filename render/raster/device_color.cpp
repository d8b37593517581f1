/*
 * Gives a device context its colour state in two steps. SetupDeviceColor takes a work area from
 * the context's pool on first need and hands it to the colour setup as table and curve buffers,
 * passing the state of the context a reset replaced when there is one. LoadDeviceColorTables then
 * loads the table and curves for the page, running the setup again when a work area exists but the
 * setup had none.
 */
#include "render/raster/device_color.h"

#include <winddi.h>

#include <span>

#include "render/core/device_context.h"
#include "render/raster/color_setup.h"

namespace xl::raster {
namespace {

using xl::render::DeviceContext;
using xl::render::kColorWorkAreaSize;
using xl::render::kPhotoContent;

// WorkArea's non-empty spans are kColorWorkAreaSize long, so that size must equal the block the
// colour setup lays out over them.
static_assert(kColorWorkAreaSize == kColorBlockBytes,
              "the colour work area holds the table and the curves");

std::span<BYTE> WorkArea(DeviceContext* dc) {
  if (dc->colorWorkArea == nullptr) {
    dc->colorWorkArea = static_cast<BYTE*>(PoolAlloc(dc->pool, kColorWorkAreaSize));
  }
  // A failed pool allocation yields an empty span, and the next call tries the pool again.
  if (dc->colorWorkArea == nullptr) {
    return {};
  }
  return {dc->colorWorkArea, kColorWorkAreaSize};
}

}  // namespace

void SetupDeviceColor(DeviceContext* dc, const DeviceContext* previous) {
  std::span<BYTE> area = WorkArea(dc);
  if (previous != nullptr) {
    std::span<const BYTE> previousArea;
    // A replaced context without a work area passes an empty span, so it has no table or curves to
    // copy.
    if (previous->colorWorkArea != nullptr) {
      previousArea = {previous->colorWorkArea, kColorWorkAreaSize};
    }
    const PreviousColor carried{previous->colorState, previous->devmode.priv, previousArea};
    SetupColorParams(dc->colorState, dc->devmode.priv, dc->colorCode, area, &carried);
  } else {
    SetupColorParams(dc->colorState, dc->devmode.priv, dc->colorCode, area, nullptr);
  }
  dc->captMode = static_cast<BYTE>(dc->colorState.params.captMode);
}

BOOL LoadDeviceColorTables(DeviceContext* dc) {
  ColorParams& cp = dc->colorState.params;
  if (cp.colorLut == nullptr && dc->colorWorkArea != nullptr) {
    // The work area came later than the colour setup (the pool was short
    // then); nothing was loaded, so the setup is simply made again over it.
    SetupDeviceColor(dc, nullptr);
  }
  if (cp.colorLut == nullptr || cp.curves == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Without an engine device no data file name is passed.
  const ColorSources sources{dc->printer, dc->engineDevice != nullptr
                                              ? EngGetPrinterDataFileName(dc->engineDevice)
                                              : nullptr};
  LoadColorTables(dc->colorState, dc->devmode.priv, (dc->contentFlags & kPhotoContent) != 0,
                  sources);
  return TRUE;
}

}  // namespace xl::raster
