// Driver libraries and devices as the engine drives a printer driver: the
// library is loaded by its Windows path and enabled (DrvEnableDriver) on its
// first use in the process, and disabled (DrvDisableDriver) and unloaded when
// its last device goes.
#include "engine/pdev.h"

#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <winerror.h>

#include <algorithm>
#include <array>
#include <map>

namespace plat::engine {

namespace {

// The version of the driver interface this engine speaks.
constexpr ULONG kEngineVersion = DDI_DRIVER_VERSION_NT5_01;
// The number of standard hatch patterns offered to DrvEnablePDEV.
constexpr ULONG kPatternCount = 6;

}  // namespace

struct DriverLibrary {
  HMODULE module = nullptr;
  wstring key;
  std::array<PFN, 128> entries{};

  // Runs when the last shared owner lets go, including the failed-enable path in LoadDriver:
  // DrvDisableDriver is called only if the module exports it, and the module is then freed.
  ~DriverLibrary() {
    using DisableFn = VOID(APIENTRY*)(VOID);
    if (auto disable = reinterpret_cast<DisableFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DrvDisableDriver")))) {
      disable();
    }
    FreeLibrary(module);
  }
};

namespace {

// The map is allocated once and never deleted, and it holds weak pointers, so it never keeps a
// library loaded; entries whose library has gone stay in the map as expired pointers.
std::map<wstring, std::weak_ptr<DriverLibrary>>& Libraries() {
  static auto* libraries = new std::map<wstring, std::weak_ptr<DriverLibrary>>;
  return *libraries;
}

// Returns the library already loaded under the same case-folded path, or loads and enables a new
// one; on failure it returns null with the last error set. Runs under EngineLock so a lookup
// cannot race a new registration.
std::shared_ptr<DriverLibrary> LoadDriver(const wstring& path) {
  std::lock_guard guard(EngineLock());
  wstring key = FoldCase(path);
  // operator[] inserts an empty pointer for an unseen key, so lock() yields null both for a new
  // path and for a library that has since been released.
  if (auto existing = Libraries()[key].lock()) {
    return existing;
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    return nullptr;
  }
  auto library = std::make_shared<DriverLibrary>();
  library->module = module;
  library->key = key;
  using EnableFn = BOOL(APIENTRY*)(ULONG, ULONG, DRVENABLEDATA*);
  auto enable = reinterpret_cast<EnableFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DrvEnableDriver")));
  if (enable == nullptr) {
    FreeLibrary(module);
    library->module = nullptr;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  DRVENABLEDATA data{};
  // Any of three failures rejects the driver: DrvEnableDriver returning false, no function table,
  // or a driver version older than NT4.
  if (!enable(kEngineVersion, sizeof data, &data) || data.pdrvfn == nullptr ||
      data.iDriverVersion < DDI_DRIVER_VERSION_NT4) {
    // Read the error first, because resetting the library runs DrvDisableDriver and FreeLibrary,
    // which may overwrite it.
    DWORD error = GetLastError();
    library.reset();  // the driver is disabled and unloaded again
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_BAD_DRIVER_LEVEL);
    return nullptr;
  }
  // Each entry is stored at its function index; an index of 128 or more has no slot and is
  // dropped, so Entry returns null for it.
  for (ULONG i = 0; i < data.c; ++i) {
    if (data.pdrvfn[i].iFunc < library->entries.size()) {
      library->entries[data.pdrvfn[i].iFunc] = data.pdrvfn[i].pfn;
    }
  }
  // Only a fully enabled library is published for later callers to share.
  Libraries()[key] = library;
  return library;
}

}  // namespace

// Loads the driver, requires DrvEnablePDEV, DrvCompletePDEV and DrvEnableSurface, then enables the
// PDEV. On an early return the destructor runs with enabled_ false, so it only releases the
// library.
std::unique_ptr<PDev> PDev::Create(const wstring& driverPath,
                                   const wstring& dataFile,
                                   HANDLE printer,
                                   const DEVMODEW* devmode,
                                   const wstring& deviceName) {
  std::unique_ptr<PDev> pdev(new PDev);
  pdev->library_ = LoadDriver(driverPath);
  if (!pdev->library_) {
    return nullptr;
  }
  using EnablePdevFn = DHPDEV(APIENTRY*)(DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG, ULONG*, ULONG,
                                         DEVINFO*, HDEV, LPWSTR, HANDLE);
  using CompletePdevFn = VOID(APIENTRY*)(DHPDEV, HDEV);
  auto enablePdev = pdev->EntryAs<EnablePdevFn>(INDEX_DrvEnablePDEV);
  auto completePdev = pdev->EntryAs<CompletePdevFn>(INDEX_DrvCompletePDEV);
  if (enablePdev == nullptr || completePdev == nullptr ||
      pdev->Entry(INDEX_DrvEnableSurface) == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  Device& device = pdev->device_;
  device.printer = printer;
  device.driverPath = driverPath;
  device.dataFile = dataFile;
  // The device is registered before DrvEnablePDEV because its hdev is passed to the driver, and
  // the failure path unregisters by that handle.
  RegisterDevice(&device);

  std::array<HSURF, kPatternCount> patterns{};
  wstring name = deviceName;
  // The driver is handed its own copy of the DEVMODE; it may not change the caller's.
  std::vector<BYTE> dm;
  if (devmode != nullptr) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(devmode);
    // The copy covers the public fields plus the driver's private extra bytes that follow them.
    dm.assign(bytes, bytes + devmode->dmSize + devmode->dmDriverExtra);
  }
  device.dhpdev = enablePdev(dm.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                             kPatternCount, patterns.data(), sizeof(GDIINFO),
                             reinterpret_cast<ULONG*>(&pdev->gdiInfo_), sizeof(DEVINFO),
                             &pdev->devInfo_, device.hdev, name.data(), printer);
  if (device.dhpdev == nullptr) {
    DWORD error = GetLastError();
    UnregisterDevice(device.hdev);
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // From here on the destructor must call DrvDisablePDEV and unregister the device.
  pdev->enabled_ = true;
  // Cosmetic line styling and the driver's own hatch bitmaps (null: the
  // engine's).
  const GDIINFO& caps = pdev->gdiInfo_;
  // The driver's style steps are taken only if all three are positive; otherwise the device keeps
  // the values it already had.
  if (caps.xStyleStep > 0 && caps.yStyleStep > 0 && caps.denStyleStep > 0) {
    device.xStyleStep = caps.xStyleStep;
    device.yStyleStep = caps.yStyleStep;
    device.denStyleStep = caps.denStyleStep;
  }
  std::copy_n(patterns.begin(), HS_DDI_MAX, device.hatches);
  // DrvCompletePDEV is called last, once the capabilities and hatches have been recorded.
  completePdev(device.dhpdev, device.hdev);
  return pdev;
}

// Builds a driverless PDev over an existing bitmap: every Entry is null, and the locked surface is
// held until the destructor unlocks it. hsurf_ stays null, so Banding is false and Hooks is 0.
std::unique_ptr<PDev> PDev::ForBitmap(HSURF bitmap, const Palette& palette, ULONG dpi) {
  SURFOBJ* so = EngLockSurface(bitmap);
  if (so == nullptr || so->iType != STYPE_BITMAP) {
    if (so != nullptr) {
      EngUnlockSurface(so);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<PDev> pdev(new PDev);
  pdev->surface_ = so;
  pdev->device_.palette = palette;
  GDIINFO& caps = pdev->gdiInfo_;
  // For example, an 850 by 1100 bitmap at dpi 100 reports a page of 8.5 by 11 inches.
  caps.ulHorzRes = ULONG(so->sizlBitmap.cx);
  caps.ulVertRes = ULONG(so->sizlBitmap.cy);
  caps.ulLogPixelsX = caps.ulLogPixelsY = dpi;
  caps.cBitsPixel = BitsPerPixel(so->iBitmapFormat);
  caps.cPlanes = 1;
  return pdev;
}

PFN PDev::Entry(ULONG index) const {
  return library_ && index < library_->entries.size() ? library_->entries[index] : nullptr;
}

// Only for a PDev from Create, which has checked that the DrvEnableSurface entry exists.
bool PDev::EnableSurface() {
  using EnableSurfaceFn = HSURF(APIENTRY*)(DHPDEV);
  auto enableSurface = EntryAs<EnableSurfaceFn>(INDEX_DrvEnableSurface);
  hsurf_ = enableSurface(device_.dhpdev);
  if (hsurf_ == nullptr) {
    return false;
  }
  surface_ = EngLockSurface(hsurf_);
  if (surface_ == nullptr) {
    // Clearing the handle keeps the destructor from calling DrvDisableSurface.
    hsurf_ = nullptr;
    return false;
  }
  // The device's pixels: the driver's default palette, else the format's own.
  auto palette = FindPalette(devInfo_.hpalDefault);
  device_.palette = palette ? *palette : DefaultPalette(surface_->iBitmapFormat);
  return true;
}

bool PDev::ResetFrom(const PDev& old) {
  using ResetFn = BOOL(APIENTRY*)(DHPDEV, DHPDEV);
  auto reset = EntryAs<ResetFn>(INDEX_DrvResetPDEV);
  // A driver without DrvResetPDEV counts as a success; otherwise the old device handle is passed
  // first, then the new one.
  return reset == nullptr || reset(old.device_.dhpdev, device_.dhpdev);
}

bool PDev::Banding() const {
  std::lock_guard guard(EngineLock());
  // The surface record is read under EngineLock, and the result is false when no surface has been
  // enabled.
  engine::Surface* s = hsurf_ ? FindSurface(hsurf_) : nullptr;
  return s != nullptr && s->banding;
}

FLONG PDev::Hooks() const {
  std::lock_guard guard(EngineLock());
  engine::Surface* s = hsurf_ ? FindSurface(hsurf_) : nullptr;
  return s != nullptr ? s->hooks : 0;
}

// Tears down in the reverse order of enabling: unlock the surface, disable the surface, disable
// the PDEV and unregister it, and only then drop the library.
PDev::~PDev() {
  if (surface_ != nullptr) {
    EngUnlockSurface(surface_);
    surface_ = nullptr;
  }
  if (hsurf_ != nullptr) {
    using DisableSurfaceFn = VOID(APIENTRY*)(DHPDEV);
    if (auto disableSurface = EntryAs<DisableSurfaceFn>(INDEX_DrvDisableSurface)) {
      disableSurface(device_.dhpdev);
    }
  }
  if (enabled_) {
    using DisablePdevFn = VOID(APIENTRY*)(DHPDEV);
    if (auto disablePdev = EntryAs<DisablePdevFn>(INDEX_DrvDisablePDEV)) {
      disablePdev(device_.dhpdev);
    }
    UnregisterDevice(device_.hdev);
  }
  // The release happens under EngineLock, so if this was the last owner, DrvDisableDriver and
  // FreeLibrary cannot interleave with a LoadDriver lookup of the same path.
  std::lock_guard guard(EngineLock());
  library_.reset();
}

}  // namespace plat::engine
