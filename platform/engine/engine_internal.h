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
// was made from (0x00BBGGRR) and the driver's realisation. A brush that is
// not one solid pixel value (iSolidColor 0xFFFFFFFF) carries its pattern: the
// engine's own copy in the target's pixel values, and the bitmaps and colour
// translation DrvRealizeBrush is handed when the driver asks for its
// realisation (BRUSHOBJ_pvGetRbrush).
struct Brush {
  BRUSHOBJ bo{};
  ULONG rgb = 0;
  std::unique_ptr<BYTE[]> realized;

  // The pattern in target pixel values, row by row from the brush origin,
  // and where it shows its background (hatches and two-colour patterns),
  // which the background mix paints.
  LONG width = 0;
  LONG height = 0;
  std::vector<ULONG> pattern;
  std::vector<BYTE> background;

  // What the driver realises: its entry point and target surface, the
  // pattern bitmap (and mask), its translation and the hatch style (or
  // HS_DDI_MAX for a bitmap pattern).
  PFN realize = nullptr;
  SURFOBJ* target = nullptr;
  HSURF patternSurface = nullptr;
  std::unique_ptr<Xlate> patternXlate;
  ULONG hatch = HS_DDI_MAX;

  Brush() = default;
  ~Brush();
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;

  bool IsPattern() const { return bo.iSolidColor == 0xFFFFFFFF; }
  // The pixel value and whether it is background, at surface (x, y) with the
  // pattern's origin at `org`.
  ULONG PatternAt(LONG x, LONG y, const POINTL& org, bool* isBackground) const;
};
static_assert(offsetof(Brush, bo) == 0);

// The 8 x 8 hatch patterns (one byte a row, leftmost pixel in the top bit,
// 1 where the hatch's lines are): two pixels wide lines.
extern const BYTE kHatchRows[HS_DDI_MAX][8];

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

// A path handed to drawing calls: the PATHOBJ first, then its points in 28.4
// fixed point and its records as PATHOBJ_bEnum hands them out (each a run of
// lines or of Bézier control points within one figure).
struct Path {
  PATHOBJ po{};
  struct Record {
    FLONG flags;  // PD_*
    size_t first;
    ULONG count;
  };
  std::vector<POINTFIX> points;
  std::vector<Record> records;
  size_t next = 0;

  // Adds a figure: its start point, then runs of lines or Béziers.
  void BeginFigure(POINTFIX start);
  void AddLines(const POINTFIX* pts, size_t count);
  void AddBeziers(const POINTFIX* pts, size_t count);  // count a multiple of 3
  void EndFigure(bool closed);
  // Sets the PATHOBJ's flags and curve count from the records.
  void Finish();
};
static_assert(offsetof(Path, po) == 0);

// A figure of a path flattened to straight lines, in pixels (doubles).
struct Polyline {
  std::vector<double> x, y;
  bool closed = false;
};
// The figures of a path with Béziers flattened (within a tenth of a pixel).
std::vector<Polyline> Flatten(PATHOBJ* ppo);

// A transform handed to drawing calls: the XFORMOBJ first, then its matrix.
struct Xform {
  XFORMOBJ xo{};
  XFORML m{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
};
static_assert(offsetof(Xform, xo) == 0);

// The pixels of a rectangle of a surface that a shape covers (not 0) or not
// (0), row by row `stride` bytes apart. The cells live in buffers the thread
// keeps: a coverage takes a spare one and hands it back when it goes, so
// that the primitives of a band, and the bands of a page, rasterise into the
// same memory instead of having fresh memory faulted in for every one.
struct Coverage {
  RECTL box{};
  LONG stride = 0;
  std::vector<BYTE> cells;

  Coverage() = default;
  Coverage(Coverage&&) noexcept = default;
  Coverage& operator=(Coverage&&) noexcept = default;
  Coverage(const Coverage&) = delete;
  Coverage& operator=(const Coverage&) = delete;
  ~Coverage();

  // Clear cells over `area`, rows of `rowBytes` (at least its width).
  void Reset(const RECTL& area, LONG rowBytes = 0);
  bool Empty() const { return box.right <= box.left || box.bottom <= box.top; }
  // The cells of a row of the surface inside the box, the first at box.left.
  const BYTE* Row(LONG y) const { return cells.data() + size_t(y - box.top) * size_t(stride); }
};

// The pixels of `box` a path fills (FP_ALTERNATEMODE or FP_WINDINGMODE).
Coverage FillCoverage(PATHOBJ* ppo, FLONG flOptions, const RECTL& box);

// The two binary raster operations of a MIX as ROP3 codes (pattern and
// destination), foreground and background.
ULONG MixToRop3(ULONG rop2);

// Paints the covered pixels of a surface inside a clip with a brush and a
// mix (foreground operation in the low byte, background in the next).
void PaintCoverage(SURFOBJ* pso,
                   CLIPOBJ* pco,
                   const Coverage& coverage,
                   BRUSHOBJ* pbo,
                   const POINTL* brushOrg,
                   MIX mix);
// Paints rectangles (each fully covered) the same way.
void PaintRects(SURFOBJ* pso,
                CLIPOBJ* pco,
                const std::vector<RECTL>& rects,
                BRUSHOBJ* pbo,
                const POINTL* brushOrg,
                MIX mix);
// The rectangles of a clip within a surface's bounds (for painting).
RECTL SurfaceBounds(const SURFOBJ* so);
RECTL IntersectRect(const RECTL& a, const RECTL& b);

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
  // Cosmetic line styling: style units a pixel along x and y, per unit.
  LONG xStyleStep = 1;
  LONG yStyleStep = 1;
  LONG denStyleStep = 1;
  // The driver's hatch bitmaps from DrvEnablePDEV (null: the engine's own).
  HSURF hatches[HS_DDI_MAX] = {};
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
