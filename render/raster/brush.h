// Brushes as the driver realizes them, and the colour every device-surface
// drawing sends: the realized brush record that DrvRealizeBrush stores in the
// engine's brush object (pattern, palette and mask in one block), the
// hatch patterns, and DeviceColor, the printer's form of a colour.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstdint>
#include <span>

namespace xl::raster {

// RealizedBrush::format values.
enum BrushFormat : DWORD {
  kBrush1Bit = 1,
  kBrush4Bit = 2,
  kBrush8Bit = 3,
  kBrush24Bit = 5,
};

// RealizedBrush::flags: the pattern was translated to 24 bits.
inline constexpr DWORD kBrushTranslated = 0x1;

// The block DrvRealizeBrush allocates with BRUSHOBJ_pvAllocRbrush: this
// header, then the pattern rows (each padded to 32 bits), the palette entries
// (32 bits each, 0x00BBGGRR), and the mask rows (1 bit a pixel, set where the
// pattern is drawn).
struct RealizedBrush {
  DWORD width;
  DWORD height;
  DWORD format;  // BrushFormat, or the engine's format when it is none of them
  DWORD flags;
  DWORD paletteCount;
  DWORD paletteOffset;  // from the start of the block
  DWORD hasMask;
  DWORD maskFlags;
  DWORD maskOffset;  // from the start of the block; 0 without mask
  DWORD hatch;       // hatch style 0..5, or the engine's pattern index

  const BYTE* bits() const { return reinterpret_cast<const BYTE*>(this + 1); }
  const DWORD* palette() const {
    return reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(this) + paletteOffset);
  }
  const BYTE* mask() const {
    return hasMask != 0 ? reinterpret_cast<const BYTE*>(this) + maskOffset : nullptr;
  }
  // Bits of one pattern pixel (0 for formats the driver does not draw).
  DWORD bitsPerPixel() const;
  // Bytes of one pattern row, padded to 32 bits.
  DWORD rowBytes() const { return (width * bitsPerPixel() + 31) / 32 * 4; }
  DWORD maskRowBytes() const { return (width + 31) / 32 * 4; }
};
static_assert(sizeof(RealizedBrush) == 40);

// Hatch styles have one pattern each: 8 x 8 pixels, one byte a row, the most
// significant bit leftmost, set bits the two-pixel-wide lines.
inline constexpr int kHatchStyles = 6;
inline constexpr BYTE kHatchRows[kHatchStyles][8] = {
    {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // horizontal
    {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},  // vertical
    {0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x81},  // forward diagonal
    {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x81},  // backward diagonal
    {0xFF, 0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},  // cross
    {0xC3, 0x66, 0x3C, 0x18, 0x3C, 0x66, 0xC3, 0x81},  // diagonal cross
};

// The realized brush of an engine brush, realizing it when needed; null when
// the brush has none (a solid colour) or it cannot be realized.
const RealizedBrush* GetRealizedBrush(BRUSHOBJ* brush);

// The colour sent to the printer for an RGB colour 0x00BBGGRR: unchanged,
// except in the two-colour modes of `colorSubMode` (top bit set, low byte 3,
// 4 or 5), where every colour other than black and white becomes its
// luminance in the red, green or blue channel with the other two at 255.
DWORD DeviceColor(DWORD rgb, WORD colorSubMode);

// (299 R + 587 G + 114 B + 499) / 1000 of a colour 0x00BBGGRR.
BYTE Luminance(DWORD rgb);

}  // namespace xl::raster
