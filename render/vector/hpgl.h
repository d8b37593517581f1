// HP-GL/2 fill and pen commands for the underline and strike-out areas of
// text on a device surface: pen colours (PC), widths (PW), selection (SP),
// fill types (FT), user raster fills (RF), screened vectors (SV), pixel
// placement (PP) and polygon fills (FP), written as plain text straight into
// the page stream between XL2HB operators.
//
// The writer mirrors the printer's pen palette, the colour and pen last
// selected and the last raster fill sent (HpglState), so that definitions
// already in place are not written again. In monochrome documents fills and
// vectors are grey percentages instead of pens.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstddef>
#include <string>

#include "render/raster/brush.h"

namespace xl::render {
struct DeviceContext;
}

namespace xl::vector {

inline constexpr int kPenCount = 256;
inline constexpr DWORD kPenUndefined = 0xFF000000;
inline constexpr DWORD kNoPenSelected = 256;
inline constexpr DWORD kNoMonoFill = 0xFF000000;

struct PenEntry {
  DWORD colour;  // 0x00BBGGRR, or kPenUndefined
  LONG width;    // last width written, -1 none
  FLOAT scale;   // page scale at which it was written
};

// The last raster fill sent. Its text and palette live in pool blocks that
// are reused while they are large enough.
struct RasterFill {
  DWORD width, height, format, resolution, paletteCount, hatch;
  char* text;
  DWORD textLength, textCapacity;
  DWORD* palette;  // paletteCount entries, 0xFF000000 | colour for pens to define
  DWORD paletteCapacity;
  bool kept;  // a fill is kept
};

struct HpglState {
  PenEntry pens[kPenCount];
  DWORD currentColor;
  DWORD currentPen;  // kNoPenSelected: the next uniform fill selects
  bool rasterFillStarted;
  DWORD lastMonoFill;
  RasterFill lastRasterFill;
};

// Puts the pen table to the printer's defaults (pens 0..8 defined, the rest
// not; no widths), forgets the last monochrome fill and the selected pen.
void ResetPens(HpglState& state);

// Where the writer's text goes, and what it needs of the device context.
class HpglOutput {
 public:
  [[nodiscard]] virtual bool write(const char* text, size_t length) = 0;
  // Pool memory for keeping the last raster fill; null when there is none.
  virtual void* allocate(size_t bytes) = 0;

 protected:
  ~HpglOutput() = default;
};

struct HpglSettings {
  bool monochrome = false;
  WORD colorSubMode = 0;
  LONG resolution = 600;
  FLOAT pageScale = 1.0f;
};

class HpglWriter {
 public:
  HpglWriter(HpglState& state, HpglOutput& out, const HpglSettings& settings)
      : state_(state), out_(out), settings_(settings) {}

  // The fill commands of a text run's underline and strike-out area, ending
  // with the polygon fill. False for a brush that cannot be realized.
  [[nodiscard]] bool FillTextBrush(BRUSHOBJ* brush, FLONG fillRule, const POINTL* origin);
  // Records the run's colour; unless `suppress`, selects it for vectors.
  [[nodiscard]] bool SelectTextPen(DWORD colour, bool suppress);
  [[nodiscard]] bool SelectPen(DWORD colour, bool stroke);
  [[nodiscard]] bool SetFillBrush(BRUSHOBJ* brush, const POINTL* origin);
  [[nodiscard]] bool EndFill(DWORD colour, FLONG fillRule, bool reselect);

 private:
  [[nodiscard]] bool Write(const std::string& text);
  [[nodiscard]] bool StartRasterFills();
  [[nodiscard]] bool SolidFill(DWORD colour);
  [[nodiscard]] bool DefinePen(int pen, DWORD colour);
  [[nodiscard]] bool RasterFill(const raster::RealizedBrush& brush, const POINTL* origin);

  HpglState& state_;
  HpglOutput& out_;
  const HpglSettings& settings_;
};

// The device context's HP-GL/2 state, made on first use from its pool (null
// when the pool has no memory left), and its output and settings.
HpglState* HpglStateOf(xl::render::DeviceContext* dc);
HpglSettings HpglSettingsOf(const xl::render::DeviceContext* dc);

// FillTextBrush of a device context: nothing (and success) on band bitmaps.
[[nodiscard]] BOOL FillTextBrush(xl::render::DeviceContext* dc,
                                 BRUSHOBJ* brush,
                                 FLONG fillRule,
                                 const POINTL* origin);
// SelectTextPen of a device context.
[[nodiscard]] BOOL SelectTextPen(xl::render::DeviceContext* dc, DWORD colour, bool suppress);
// The pen table back to the printer's defaults after a device-surface image
// (the printer resets its pens with it).
void ResetPensAfterImage(xl::render::DeviceContext* dc);

}  // namespace xl::vector
