// DrvRealizeBrush and DrvDitherColor, and the printer's form of a colour.
//
// A realized brush keeps the pattern in the few forms the driver draws:
// 1, 4 and 8 bits a pixel with a palette taken from the engine's colour
// translation, or 24 bits (every deeper or shallower direct-colour pattern
// translated pixel by pixel), with the engine's mask beside it.
#include "render/raster/brush.h"

#include <algorithm>
#include <cstring>

#include "render/core/device_context.h"

using namespace xl::render;

namespace xl::raster {
namespace {

// The engine's translation of a pixel, or the pixel itself when there is no translation or it is
// trivial, always cut to 24 bits: with a trivial translation, 0xFF123456 becomes 0x123456.
DWORD Translate(XLATEOBJ* xlate, ULONG pixel) {
  if (xlate == nullptr || (xlate->flXlate & XO_TRIVIAL) != 0) {
    return pixel & 0xFFFFFF;
  }
  return XLATEOBJ_iXlate(xlate, pixel) & 0xFFFFFF;
}

// One pixel of an engine bitmap as stored (an index or a packed colour).
ULONG ReadPixel(const SURFOBJ* so, LONG x, LONG y) {
  // lDelta is signed, so a bottom-up bitmap walks rows backwards; y is widened before multiplying
  // so large strides do not overflow an int.
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
  switch (so->iBitmapFormat) {
    case BMF_1BPP:
      // The leftmost pixel is the most significant bit: x = 10 reads byte 1, shifted right by 5.
      return row[x / 8] >> (7 - x % 8) & 1;
    case BMF_4BPP:
      // An even x is the high nibble, an odd x the low one.
      return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
    case BMF_8BPP:
      return row[x];
    case BMF_16BPP:
      // The 16-bit pixel is returned as stored, little-endian; only Translate turns it into an RGB
      // colour.
      return static_cast<ULONG>(row[2 * x] | row[2 * x + 1] << 8);
    case BMF_24BPP: {
      const BYTE* p = row + 3 * static_cast<ptrdiff_t>(x);
      return static_cast<ULONG>(p[0] | p[1] << 8 | p[2] << 16);
    }
    case BMF_32BPP: {
      const BYTE* p = row + 4 * static_cast<ptrdiff_t>(x);
      return static_cast<ULONG>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    }
    // Formats not listed read as 0.
    default:
      return 0;
  }
}

// Maps the engine format onto BrushFormat. 16 and 32 bits also set kBrushTranslated, so
// DrvRealizeBrush converts them pixel by pixel to 24 bits through ReadPixel and Translate.
DWORD FormatOf(ULONG engineFormat, DWORD* flags) {
  switch (engineFormat) {
    case BMF_1BPP:
      return kBrush1Bit;
    case BMF_4BPP:
      return kBrush4Bit;
    case BMF_8BPP:
      return kBrush8Bit;
    case BMF_24BPP:
      return kBrush24Bit;
    case BMF_16BPP:
    case BMF_32BPP:
      *flags |= kBrushTranslated;
      return kBrush24Bit;
    default:
      // Such a format gives bitsPerPixel 0, so the block holds no pattern bytes and no palette.
      return engineFormat;  // kept as the engine gave it; not drawn
  }
}

// Patterns larger than this are refused: the engine's brushes are small
// tiles, and the block's size must stay far from overflowing.
constexpr LONG kMaxPatternSide = 4096;

}  // namespace

DWORD RealizedBrush::bitsPerPixel() const {
  switch (format) {
    case kBrush1Bit:
      return 1;
    case kBrush4Bit:
      return 4;
    case kBrush8Bit:
      return 8;
    case kBrush24Bit:
      return 24;
    default:
      return 0;
  }
}

// A null brush returns null without calling the engine.
const RealizedBrush* GetRealizedBrush(BRUSHOBJ* brush) {
  if (brush == nullptr) {
    return nullptr;
  }
  return static_cast<const RealizedBrush*>(BRUSHOBJ_pvGetRbrush(brush));
}

// The low byte of colorSubMode picks the mode, and bit 0x8000 switches it on. Example: red
// 0x0000FF in mode 3 has luminance (299 × 255 + 499) / 1000 = 76, giving 0xFFFF4C.
DWORD DeviceColor(DWORD rgb, WORD colorSubMode) {
  rgb &= 0xFFFFFF;
  const BYTE mode = static_cast<BYTE>(colorSubMode);
  // Black and white go out unchanged in every mode.
  if ((colorSubMode & 0x8000) == 0 || mode < 3 || mode > 5 || rgb == 0 || rgb == 0xFFFFFF) {
    return rgb;
  }
  const DWORD l = Luminance(rgb);
  switch (mode) {
    case 3:
      return l | 0xFFFF00;
    case 4:
      return l << 8 | 0xFF00FF;
    default:
      return l << 16 | 0x00FFFF;
  }
}

BYTE Luminance(DWORD rgb) {
  const DWORD r = rgb & 0xFF, g = rgb >> 8 & 0xFF, b = rgb >> 16 & 0xFF;
  // Adding 499 before dividing rounds halves down; white gives exactly 255.
  return static_cast<BYTE>((299 * r + 587 * g + 114 * b + 499) / 1000);
}

}  // namespace xl::raster

using namespace xl::raster;

// Builds the header first, sizes one block from it, has the engine allocate that block, then fills
// it. Hatches and dithers are fixed 8 × 8 patterns, and any other brush copies the engine's
// pattern.
BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo,
                              SURFOBJ* psoTarget,
                              SURFOBJ* psoPattern,
                              SURFOBJ* psoMask,
                              XLATEOBJ* pxlo,
                              ULONG iHatch) {
  // A surface that is not the driver's, or a missing brush, fails before anything is allocated.
  if (CheckSurfaceContext(psoTarget) == nullptr || pbo == nullptr) {
    return FALSE;
  }
  // An iHatch below kHatchStyles is a hatch style. With RB_DITHERCOLOR set, its low 24 bits are
  // the colour to dither.
  const bool hatch = iHatch < static_cast<ULONG>(kHatchStyles);
  const bool dither = (iHatch & RB_DITHERCOLOR) != 0;
  RealizedBrush head{};
  head.hatch = iHatch;
  if (hatch || dither) {
    head.width = head.height = 8;
    head.format = hatch ? kBrush1Bit : kBrush24Bit;
  } else {
    if (psoPattern == nullptr || psoPattern->pvScan0 == nullptr || psoPattern->sizlBitmap.cx <= 0 ||
        psoPattern->sizlBitmap.cy <= 0 || psoPattern->sizlBitmap.cx > kMaxPatternSide ||
        psoPattern->sizlBitmap.cy > kMaxPatternSide) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    head.width = static_cast<DWORD>(psoPattern->sizlBitmap.cx);
    head.height = static_cast<DWORD>(psoPattern->sizlBitmap.cy);
    head.format = FormatOf(psoPattern->iBitmapFormat, &head.flags);
  }
  const DWORD bpp = head.bitsPerPixel();
  const bool indexed = bpp != 0 && bpp <= 8;
  // Hatches have two entries, 4 and 8 bits have 16 and 256, and 24 bits has none.
  head.paletteCount = hatch ? 2 : indexed ? 1u << bpp : 0;
  // A mask is used only for a plain pattern, and only when it is 1 bit a pixel and covers the
  // whole pattern; otherwise it is ignored.
  const bool masked = !hatch && !dither && psoMask != nullptr && psoMask->pvScan0 != nullptr &&
                      psoMask->iBitmapFormat == BMF_1BPP &&
                      psoMask->sizlBitmap.cx >= static_cast<LONG>(head.width) &&
                      psoMask->sizlBitmap.cy >= static_cast<LONG>(head.height);
  // Example, an 8 × 8 pattern at 8 bits with a mask: rows of 8 bytes make 64 pattern bytes, so the
  // palette sits at 40 + 64 = 104. It is 1024 bytes, the mask sits at 1128, and 8 mask rows of 4
  // bytes give a total of 1160.
  const DWORD patternBytes = head.rowBytes() * head.height;
  head.paletteOffset = static_cast<DWORD>(sizeof head) + patternBytes;
  head.hasMask = masked ? 1 : 0;
  head.maskFlags = masked ? psoMask->fjBitmap : 0;
  head.maskOffset = masked ? head.paletteOffset + head.paletteCount * 4 : 0;
  const DWORD total =
      head.paletteOffset + head.paletteCount * 4 + (masked ? head.maskRowBytes() * head.height : 0);
  // The block belongs to the engine's brush object; nothing here frees it.
  auto* block = static_cast<BYTE*>(BRUSHOBJ_pvAllocRbrush(pbo, total));
  if (block == nullptr) {
    return FALSE;
  }
  // Zeroing leaves every row's padding, and every byte not written below, at 0.
  std::memset(block, 0, total);
  if (!hatch && !dither && psoPattern != nullptr) {
    // The engine's own bitmap flags are added, but never its copy of the kBrushTranslated bit, so
    // that bit means only what FormatOf decided.
    head.flags |= psoPattern->fjBitmap & ~kBrushTranslated;
  }
  // The header is copied only now, so the flags just added are included.
  std::memcpy(block, &head, sizeof head);
  BYTE* bits = block + sizeof head;
  auto* palette = reinterpret_cast<DWORD*>(block + head.paletteOffset);
  const DWORD stride = head.rowBytes();
  if (hatch) {
    // Lines are the set bits and palette entry 1 the foreground, the
    // translation's entry 0 (the engine's own hatch bitmap has its lines as
    // clear bits).
    for (DWORD y = 0; y < 8; ++y) {
      bits[y * stride] = kHatchRows[iHatch][y];
    }
    palette[0] = Translate(pxlo, 1);
    palette[1] = Translate(pxlo, 0);
  } else if (dither) {
    // A solid 8 × 8 cell of the requested colour, stored red byte first.
    const DWORD rgb = iHatch & 0xFFFFFF;
    for (DWORD y = 0; y < 8; ++y) {
      for (DWORD x = 0; x < 8; ++x) {
        BYTE* p = bits + y * stride + 3 * x;
        p[0] = static_cast<BYTE>(rgb);
        p[1] = static_cast<BYTE>(rgb >> 8);
        p[2] = static_cast<BYTE>(rgb >> 16);
      }
    }
  } else if (indexed) {
    for (DWORD y = 0; y < head.height; ++y) {
      const BYTE* from = static_cast<const BYTE*>(psoPattern->pvScan0) +
                         static_cast<ptrdiff_t>(y) * psoPattern->lDelta;
      // Only each row's pixel bytes are copied: width 5 at 4 bits copies 3 bytes into a 4-byte
      // row.
      std::memcpy(bits + y * stride, from, (head.width * bpp + 7) / 8);
    }
    // Entry i is the engine's translation of index i.
    for (DWORD i = 0; i < head.paletteCount; ++i) {
      palette[i] = Translate(pxlo, i);
    }
  } else if (bpp == 24) {
    // Every direct-colour pattern as device colours 0x00BBGGRR, red first.
    for (DWORD y = 0; y < head.height; ++y) {
      for (DWORD x = 0; x < head.width; ++x) {
        const DWORD rgb =
            Translate(pxlo, ReadPixel(psoPattern, static_cast<LONG>(x), static_cast<LONG>(y)));
        BYTE* p = bits + y * stride + 3 * x;
        p[0] = static_cast<BYTE>(rgb);
        p[1] = static_cast<BYTE>(rgb >> 8);
        p[2] = static_cast<BYTE>(rgb >> 16);
      }
    }
  }
  if (masked) {
    BYTE* mask = block + head.maskOffset;
    for (DWORD y = 0; y < head.height; ++y) {
      const BYTE* from =
          static_cast<const BYTE*>(psoMask->pvScan0) + static_cast<ptrdiff_t>(y) * psoMask->lDelta;
      // Mask rows are repacked to the brush's 32-bit-padded stride.
      std::memcpy(mask + y * head.maskRowBytes(), from, (head.width + 7) / 8);
    }
  }
  return TRUE;
}

// For any other device, or for missing input, the engine is left to halftone the colour itself.
ULONG APIENTRY DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  DeviceContext* dc = CheckDeviceContext(dhpdev);
  // Only a grey device (8 bits a pixel) dithers itself: its cell is the
  // colour's grey.
  if (dc == nullptr || pul == nullptr || dc->devmode.dm.dmBitsPerPel != 8 ||
      dc->ditherCellWidth == 0 || dc->ditherCellHeight == 0) {
    return DCR_HALFTONE;
  }
  const ULONG r = rgb & 0xFF, g = rgb >> 8 & 0xFF, b = rgb >> 16 & 0xFF;
  // These weights truncate rather than round as Luminance does: pure red 255 gives 76.
  const BYTE grey = static_cast<BYTE>((30 * r + 59 * g + 11 * b) / 100);
  // Rows are padded to a multiple of 4 bytes: a width of 6 takes 8.
  const size_t stride = (static_cast<size_t>(dc->ditherCellWidth) + 3) / 4 * 4;
  BYTE* cell = reinterpret_cast<BYTE*>(pul);
  for (WORD y = 0; y < dc->ditherCellHeight; ++y) {
    // The whole padded row is cleared first, then the pixels are set to the grey.
    std::memset(cell + y * stride, 0, stride);
    std::memset(cell + y * stride, grey, dc->ditherCellWidth);
  }
  (void)iMode;
  return DCR_DRIVER;
}
