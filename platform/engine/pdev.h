// The engine's side of a printer device context: the driver library loaded
// by name and enabled once per process, and per device context the driver's
// device (DrvEnablePDEV, DrvCompletePDEV, DrvEnableSurface ... DrvDisablePDEV)
// with its capability blocks and drawing surface.
#pragma once

#include <winddi.h>

#include <memory>

#include "engine/engine_internal.h"

namespace plat::engine {

struct DriverLibrary;

class PDev {
 public:
  // Loads the driver (if not yet loaded) and enables a device for it: the
  // driver's DrvEnablePDEV with fresh capability blocks, then DrvCompletePDEV.
  // Null with the last error set on failure; nothing is left behind.
  static std::unique_ptr<PDev> Create(const wstring& driverPath,
                                      const wstring& dataFile,
                                      HANDLE printer,
                                      const DEVMODEW* devmode,
                                      const wstring& deviceName);
  // A device without a driver over a bitmap surface of the engine (the
  // bitmap of a memory device context): no call is hooked, so every
  // primitive is drawn by the engine's routines, in the bitmap's pixels
  // (`palette`) at a resolution of `dpi`. The bitmap stays its owner's; it
  // must outlive the device.
  static std::unique_ptr<PDev> ForBitmap(HSURF bitmap, const Palette& palette, ULONG dpi);
  // Disables the surface and the device, and releases the driver.
  ~PDev();
  PDev(const PDev&) = delete;
  PDev& operator=(const PDev&) = delete;

  // DrvEnableSurface, and the surface locked for the drawing calls.
  bool EnableSurface();
  // DrvResetPDEV(old, this): the driver carries its job state over.
  bool ResetFrom(const PDev& old);

  // The driver's entry point of an index, or null when it does not hand it out.
  PFN Entry(ULONG index) const;
  template <class Fn>
  Fn EntryAs(ULONG index) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(Entry(index)));
  }

  const GDIINFO& Caps() const { return gdiInfo_; }
  const DEVINFO& Info() const { return devInfo_; }
  SURFOBJ* Surface() const { return surface_; }
  bool Banding() const;
  FLONG Hooks() const;
  DHPDEV Dhpdev() const { return device_.dhpdev; }
  HDEV Hdev() const { return device_.hdev; }
  // The palette of the device's pixels.
  const Palette& DevicePalette() const { return device_.palette; }

 private:
  PDev() = default;

  std::shared_ptr<DriverLibrary> library_;
  Device device_;
  GDIINFO gdiInfo_{};
  DEVINFO devInfo_{};
  HSURF hsurf_ = nullptr;
  SURFOBJ* surface_ = nullptr;
  bool enabled_ = false;
};

}  // namespace plat::engine
