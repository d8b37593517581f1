// Internal objects of the graphics engine stand-in: surfaces, palettes,
// colour translations and clip regions behind the objects the driver
// interface hands out, and the devices (loaded driver plus device handle).
#pragma once

#include <winddi.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/wstr.h"

namespace plat::engine {

// A palette: how a pixel value of some format stands for a colour. Colours
// are kept as 0x00BBGGRR (the layout of COLORREF and of an indexed palette's
// entries).
struct Palette {
  ULONG mode = PAL_BGR;        // PAL_INDEXED, PAL_BITFIELDS, PAL_RGB, PAL_BGR
  std::vector<ULONG> entries;  // PAL_INDEXED
  ULONG masks[3] = {0, 0, 0};  // PAL_BITFIELDS: red, green, blue

  // The colour (0x00BBGGRR) of a pixel value.
  ULONG ToRgb(ULONG pixel) const;
  // The pixel value that stands for a colour: the nearest entry of an indexed
  // palette, the packed value otherwise.
  ULONG FromRgb(ULONG rgb) const;
  bool SameAs(const Palette& other) const;
};

// The palette a bitmap format has when nothing else is said: black and white
// at 1 bit, the 16 standard colours at 4, a grey ramp at 8, 5-5-5 at 16 and
// blue-green-red bytes at 24 and 32.
Palette DefaultPalette(ULONG bitmapFormat);
ULONG BitsPerPixel(ULONG bitmapFormat);

// A surface: the SURFOBJ handed out is the first member, so that a SURFOBJ
// pointer leads back to its surface.
struct Surface {
  SURFOBJ so{};
  std::unique_ptr<BYTE[]> ownBits;  // null for a device surface or caller memory
  FLONG hooks = 0;
  bool banding = false;
  int locks = 0;
};
static_assert(offsetof(Surface, so) == 0);

Surface* SurfaceOf(SURFOBJ* so);
// The surface behind a handle (not locked), or null.
Surface* FindSurface(HSURF hsurf);

// The palette behind a handle, or null.
std::shared_ptr<const Palette> FindPalette(HPALETTE hpal);
HPALETTE NewPalette(Palette palette);

// A colour translation handed to drawing calls: the XLATEOBJ first, then the
// source and destination palettes and, for an indexed source, the table.
struct Xlate {
  XLATEOBJ xo{};
  Palette source;
  Palette target;
  std::vector<ULONG> table;

  Xlate(const Palette& from, const Palette& to);
  ULONG Translate(ULONG pixel) const;
};
static_assert(offsetof(Xlate, xo) == 0);

// A brush handed to drawing calls: the BRUSHOBJ first, then the colour it
// was made from (0x00BBGGRR) and the driver's realisation.
struct Brush {
  BRUSHOBJ bo{};
  ULONG rgb = 0;
  std::unique_ptr<BYTE[]> realized;
};
static_assert(offsetof(Brush, bo) == 0);

// A clip region of rectangles handed to drawing calls.
struct Clip {
  CLIPOBJ co{};
  std::vector<RECTL> rects;  // DC_COMPLEX: the region; DC_RECT: the one rectangle
  size_t next = 0;           // enumeration position

  // No clipping (DC_TRIVIAL).
  Clip();
  // The part of the given rectangles inside bounds; DC_RECT for one.
  Clip(const std::vector<RECTL>& region, const RECTL& bounds);
};
static_assert(offsetof(Clip, co) == 0);

// The rectangles a drawing call may touch: the clip's, or the whole surface.
std::vector<RECTL> ClipRects(CLIPOBJ* pco, const RECTL& surfaceBounds);

// The result of a ROP3 on pattern, source and destination bits.
ULONG Rop3(ULONG rop3, ULONG p, ULONG s, ULONG d);

// The pixel value at (x, y) of a bitmap surface, and its store.
ULONG GetPixel(const SURFOBJ* so, LONG x, LONG y);
void PutPixel(SURFOBJ* so, LONG x, LONG y, ULONG value);

// A device: one printer device context's driver instance.
struct Device {
  HDEV hdev = nullptr;
  DHPDEV dhpdev = nullptr;
  HANDLE printer = nullptr;
  wstring driverPath;
  wstring dataFile;
  Palette palette;  // the driver's default palette (DEVINFO)
};
// The device behind an engine device handle, or null.
Device* FindDevice(HDEV hdev);
HDEV RegisterDevice(Device* device);
void UnregisterDevice(HDEV hdev);

// The lock that guards the engine's object tables.
std::recursive_mutex& EngineLock();

// Marks a call the stand-in does not carry out: ERROR_CALL_NOT_IMPLEMENTED.
void NotImplemented();

}  // namespace plat::engine
