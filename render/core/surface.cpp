// The drawing surface of a device context: a device surface the renderer
// draws on itself, or a 24-bit band bitmap the engine draws into, with the
// band plan that fits the page into memory.
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstring>

#include <algorithm>
#include <cstdlib>

#include "render/core/band_plan.h"
#include "render/core/device_context.h"
#include "render/core/device_setup.h"
#include "render/core/length_units.h"

namespace xl::render {
namespace {

// Bit block transfer, stretch, text, stroke, fill, stroke-and-fill, copy bits.
constexpr FLONG kSurfaceHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH |
                                HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_COPYBITS;
static_assert(kSurfaceHooks == 0x4EB);

constexpr WORD kBandLimitAt600 = 0x1;  // portrait flags: the limit is for 600 dpi
constexpr WORD kBandMeasureMemory = 0x2;

void deleteSurface(HSURF* surface) {
  if (*surface != nullptr) {
    EngDeleteSurface(*surface);
    *surface = nullptr;
  }
}

HSURF createBitmap(LONG width, LONG height, ULONG format) {
  SIZEL size{width, height};
  return reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr));
}

// The plan's bitmaps as engine bitmaps held by the device context.
class EngineBandBitmaps final : public BandBitmaps {
 public:
  explicit EngineBandBitmaps(DeviceContext* dc) : dc_(dc) {}
  bool createBand(LONG width, LONG height) override {
    deleteSurface(&dc_->bandSurface);
    dc_->bandSurface = createBitmap(width, height, BMF_24BPP);
    return dc_->bandSurface != nullptr;
  }
  bool createProbe(int which, LONG width, LONG height) override {
    HSURF* probe = which == 0 ? &dc_->maskSurface : &dc_->extraProbe;
    deleteSurface(probe);
    *probe = createBitmap(width, height, BMF_1BPP);
    return *probe != nullptr;
  }
  bool haveBand() const override { return dc_->bandSurface != nullptr; }
  bool haveProbe(int which) const override {
    return (which == 0 ? dc_->maskSurface : dc_->extraProbe) != nullptr;
  }
  void deleteAll() override {
    deleteSurface(&dc_->bandSurface);
    deleteProbes();
  }
  void deleteProbes() override {
    deleteSurface(&dc_->maskSurface);
    deleteSurface(&dc_->extraProbe);
  }

 private:
  DeviceContext* dc_;
};

// Windows versions after 5.1 draw the watermark through the engine without
// memory limits on the bands.
bool laterThanXp() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) {
    return false;
  }
  return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion > 1);
}

bool allocateWorkAreas(DeviceContext* dc) {
  if (dc->bandWorkBuffer == nullptr) {
    dc->bandWorkBuffer = static_cast<BYTE*>(PoolAlloc(dc->pool, kBandWorkBufferSize));
  }
  // The colour work area normally exists already: the colour setup takes it
  // and may have carried a loaded table and curves into it over a reset,
  // which its colour state refers to. Only a new area is cleared.
  if (dc->colorWorkArea == nullptr) {
    dc->colorWorkArea = static_cast<BYTE*>(PoolAlloc(dc->pool, kColorWorkAreaSize));
    if (dc->colorWorkArea != nullptr) {
      std::memset(dc->colorWorkArea, 0, kColorWorkAreaSize);
    }
  }
  if (dc->bandWorkBuffer == nullptr || dc->colorWorkArea == nullptr) {
    return false;
  }
  std::memset(dc->bandWorkBuffer, 0, kBandWorkBufferSize);
  std::memset(dc->halftoneState, 0, sizeof dc->halftoneState);
  return true;
}

void fillWhite(HSURF surface) {
  SURFOBJ* so = EngLockSurface(surface);
  if (so != nullptr) {
    if (so->pvBits != nullptr) {
      std::memset(so->pvBits, 0xFF, so->cjBits);
    }
    EngUnlockSurface(so);
  }
}

}  // namespace

void DisableSurfaces(DeviceContext* dc) {
  deleteSurface(&dc->bandSurface);
  deleteSurface(&dc->maskSurface);
  deleteSurface(&dc->extraProbe);
  deleteSurface(&dc->textState.maskSurface);
}

LONG BandLimit(const DeviceContext* dc) {
  const xl::PrivateDevmode& p = dc->devmode.priv;
  LONG limit = dc->landscapeBands ? p.bandSizeLandscape : p.bandSizePortrait;
  if (limit == 0) {
    return kNoBandLimit;
  }
  if ((p.bandFlags & kBandLimitAt600) != 0) {
    if (dc->devmode.dm.dmPrintQuality == 150) {
      limit *= 4;
    } else if (dc->devmode.dm.dmPrintQuality == 300) {
      limit *= 2;
    }
  }
  return limit;
}

}  // namespace xl::render

using namespace xl::render;

HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev) {
  DeviceContext* dc = CheckDeviceContext(dhpdev);
  if (dc == nullptr) {
    return nullptr;
  }
  const DEVMODEW& dm = dc->devmode.dm;
  const xl::PrivateDevmode& p = dc->devmode.priv;
  bool deviceSurface = p.gMode != 0;
  dc->landscapeBands = !deviceSurface && dm.dmOrientation == DMORIENT_LANDSCAPE;
  LONG limit = BandLimit(dc);
  WORD flags = dc->landscapeBands ? p.bandFlagsLandscape : p.bandFlags;

  LONG resolution = dm.dmPrintQuality;
  LONG width = toPixels(dc->paper.imageableArea[2] - dc->paper.imageableArea[0], resolution);
  LONG height = toPixels(dc->paper.imageableArea[3] - dc->paper.imageableArea[1], resolution);
  if (dc->pagesPerSheet != 0) {
    // One pages-per-sheet cell.
    width = dc->surfaceSize.cx;
    height = dc->surfaceSize.cy;
  } else if (dc->deviceResolution == resolution && std::abs(dc->surfaceSize.cx - width) <= 1 &&
             std::abs(dc->surfaceSize.cy - height) <= 1) {
    // The page reported to the engine is the same printable area at the same
    // resolution, rounded from inches rather than from the 300 dpi pixels:
    // the surface takes the reported size, so that the application's last
    // row and column are not drawn off the surface.
    width = dc->surfaceSize.cx;
    height = dc->surfaceSize.cy;
  }
  // The paper block of a landscape page is already turned (its area is the
  // page as the application draws it), so the surface takes the printable
  // size as it stands; landscape bands then cut it into columns that the band
  // output turns into the printer's rows.
  if (width <= 0 || height <= 0 || !allocateWorkAreas(dc)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DisableSurfaces(dc);

  if (deviceSurface) {
    SIZEL size{width, height};
    dc->bandSurface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(dc), size, BMF_24BPP);
    if (dc->bandSurface == nullptr) {
      return nullptr;
    }
    if (limit != kNoBandLimit) {
      EngMarkBandingSurface(dc->bandSurface);
    }
    dc->bandCount = 1;
    dc->bandHeight = static_cast<short>(height);
    dc->lastBandHeight = static_cast<short>(height);
  } else {
    BandPlanInput in;
    in.width = width;
    in.height = height;
    in.landscapeBands = dc->landscapeBands != 0;
    in.bandLimit = limit;
    in.unlimited = dc->engineWatermark != 0 && laterThanXp();
    if ((flags & kBandMeasureMemory) != 0) {
      in.measureMemory = true;
      MEMORYSTATUSEX status{};
      status.dwLength = sizeof status;
      uint64_t memory = GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
      if (dc->pagesPerSheet != 0) {
        uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        uint64_t planes = dc->captMode != 0 ? area * 2 : area / 2;
        memory = memory > planes ? memory - planes : 0;
      }
      in.memory = memory / 2;
    }
    in.firstTry = (p.miscFlags & xl::PrivateDevmode::kMiscScalingDisabled) != 0 && dm.dmScale > 100;
    bool maskProbe = dc->brushPatternMode != 0 || dc->blackMask != 0;
    bool bothProbes =
        (p.optionFlags & xl::PrivateDevmode::kOptionEnhanceLine) != 0 || EngineVersion() <= 0x30000;
    in.probes = bothProbes ? 2 : maskProbe ? 1 : 0;
    in.wholePoster = dc->posterWholePage != 0;
    in.posterFactor = dc->posterFactor;

    EngineBandBitmaps bitmaps(dc);
    BandPlan plan = PlanBands(in, bitmaps);
    if (!plan.wholePoster) {
      dc->posterWholePage = 0;
      if (dc->posterFactor > 1 && in.unlimited) {
        dc->engineWatermark = 0;  // no engine-drawn watermark on a banded poster
      }
    }
    if (!plan.ok) {
      DisableSurfaces(dc);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (plan.markBanding) {
      EngMarkBandingSurface(dc->bandSurface);
      dc->posterWholePage = 0;
      if (in.unlimited) {
        dc->engineWatermark = 0;
      }
    }
    dc->bandCount = plan.bandCount;
    dc->bandHeight = plan.bandHeight;
    dc->lastBandHeight = plan.lastBandHeight;
    fillWhite(dc->bandSurface);
  }
  if (!EngAssociateSurface(dc->bandSurface, dc->engineDevice, kSurfaceHooks)) {
    DisableSurfaces(dc);
    return nullptr;
  }
  return dc->bandSurface;
}

VOID APIENTRY DrvDisableSurface(DHPDEV dhpdev) {
  DeviceContext* dc = CheckDeviceContext(dhpdev);
  if (dc != nullptr) {
    DisableSurfaces(dc);
  }
}
