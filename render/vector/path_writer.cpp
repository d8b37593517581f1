/*
 * Turns engine paths, clips, line attributes and brushes into XL2HB encoder calls, and plans the
 * paint passes a mix needs. PlanPasses gives a list of passes, each a ROP3 with a form (plain,
 * mask or colour code). For each pass the caller sets the ROP, SetPaint writes the brush and pen
 * sources (defining a raster pattern when a brush is not solid), and WritePath writes the path as
 * rectangles, an ellipse or runs of line and Bézier points. SetClipFor and DefinePattern keep the
 * clip identifier and the last pattern identifier in the encoder's graphics state, so a complex
 * clip can be reused and each pattern gets a new identifier.
 */
#include "render/vector/path_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/raster/brush.h"

namespace xl::vector {
namespace {

using raster::RealizedBrush;
using xl2hb::Encoder;

constexpr BYTE kGraySpace = 1;
constexpr BYTE kRgbSpace = 2;
constexpr BYTE kPointSByte = 1;
constexpr BYTE kPointSInt16 = 3;
constexpr BYTE kClipInterior = 0;
constexpr BYTE kClipEvenOdd = 1;
// The number of clip rectangles read per enumeration call in SetClipFor.
constexpr DWORD kRectanglesPerBatch = 50;
// The raster patterns a page defines are temporary (persistence 0); each
// definition takes the next identifier.
constexpr BYTE kPatternTemporary = 0;

// ROP3 of each mix code (its low four bits).
constexpr BYTE kMixRops[16] = {255, 0,   5,   10,  15,  80,  85,  90,
                               95,  160, 165, 170, 175, 240, 245, 250};

// ---- passes ------------------------------------------------------------------

// A pass as the rules give it: the operation F, the operation B or a fixed
// ROP3, with its form.
enum : WORD { kUseF = 0x100, kUseB = 0x101 };
// `rop` is a ROP3 or kUseF/kUseB, which lie above 0xFF and so cannot be taken for one. The digits
// are used only by the colour code form.
struct Step {
  WORD rop;
  Pass::Form form;
  BYTE setDigit;
  BYTE clearDigit;
};
constexpr Step P(WORD rop) {
  return {rop, Pass::Form::kPlain, 0, 0};
}
constexpr Step M(WORD rop) {
  return {rop, Pass::Form::kMask, 0, 0};
}
// The high digit of `codes` applies where the brush's mask is set and the low one where it is
// clear: C(kUseB, 0x5A) gives set digit 5 and clear digit 0xA.
constexpr Step C(WORD rop, BYTE codes) {
  return {rop, Pass::Form::kColourCode, static_cast<BYTE>(codes >> 4),
          static_cast<BYTE>(codes & 15)};
}

// Resolves kUseF and kUseB to the actual operations, in order. The longest step list in this file
// has four steps.
PassPlan Plan(BYTE f, BYTE b, std::initializer_list<Step> steps) {
  PassPlan plan;
  for (const Step& s : steps) {
    Pass& p = plan.passes[plan.count++];
    p.rop = s.rop == kUseF ? f : s.rop == kUseB ? b : static_cast<BYTE>(s.rop);
    p.form = s.form;
    p.setDigit = s.setDigit;
    p.clearDigit = s.clearDigit;
  }
  return plan;
}

// Which of four sequences fits an operation: its low digit A or 5, else its
// high digit A or 5 (every pattern-destination operation has one).
int DigitCase(BYTE op) {
  // For example, 0xF5 gives 1 (low digit 5), 0xA0 gives 2 (high digit A) and 0x50 gives 3.
  if ((op & 15) == 0xA) {
    return 0;
  }
  if ((op & 15) == 0x5) {
    return 1;
  }
  return (op >> 4) == 0xA ? 2 : 3;
}

// The matrix of pairs of the eight operations 05, 0A, 50, 5F, A0, AF, F5, FA
// (rows B, columns F): which of the sequences S1..S6 draws them.
constexpr BYTE kMatrixOps[8] = {0x05, 0x0A, 0x50, 0x5F, 0xA0, 0xAF, 0xF5, 0xFA};
// Zero entries, including the whole diagonal, fall through to the single-operation checks below.
constexpr BYTE kMatrix[8][8] = {
    {0, 1, 5, 2, 4, 3, 6, 0}, {1, 0, 4, 3, 5, 2, 0, 6}, {5, 4, 0, 6, 1, 0, 2, 3},
    {2, 3, 6, 0, 0, 1, 5, 4}, {4, 5, 1, 0, 0, 6, 3, 2}, {3, 2, 0, 1, 6, 0, 4, 5},
    {6, 0, 2, 5, 3, 4, 0, 1}, {0, 6, 3, 4, 2, 5, 1, 0},
};

// Returns -1 for an operation outside the eight, which skips the matrix.
int MatrixIndex(BYTE op) {
  for (int i = 0; i < 8; ++i) {
    if (kMatrixOps[i] == op) {
      return i;
    }
  }
  return -1;
}

// The checks run in order and the first match wins. For F 0x5A and B 0xA5 none of the first eight
// match, F XOR B is 0xFF, and the plan is a plain 0xA5 pass followed by a 0x5A mask pass.
PassPlan RasterOperationPasses(BYTE f, BYTE b) {
  if (b == 0xF0)
    return Plan(f, b, {P(kUseF), P(0x5A), M(0xA0), P(0x5A)});
  if (f == 0xF0)
    return Plan(f, b, {P(kUseB), P(0x5A), M(0x0A), P(0x5A)});
  if (b == 0x0F)
    return Plan(f, b, {P(kUseF), P(0xA5), M(0xA0), P(0xA5)});
  if (f == 0x0F)
    return Plan(f, b, {P(kUseB), P(0xA5), M(0x0A), P(0xA5)});
  if (b == 0x00)
    return Plan(f, b, {P(kUseF), M(0xA0)});
  if (f == 0x00)
    return Plan(f, b, {P(kUseB), M(0x0A)});
  if (b == 0xFF)
    return Plan(f, b, {P(kUseF), M(0xAF)});
  if (f == 0xFF)
    return Plan(f, b, {P(kUseB), M(0xFA)});
  if ((f ^ b) == 0xFF)
    return Plan(f, b, {P(kUseB), M(0x5A)});
  // Rows are B and columns are F. B 0x05 with F 0x50 is row 0, column 2, entry 5: a single
  // colour-coded B pass with digits 5 and A.
  const int row = MatrixIndex(b), column = MatrixIndex(f);
  if (row >= 0 && column >= 0 && kMatrix[row][column] != 0) {
    switch (kMatrix[row][column]) {
      case 1:
        return Plan(f, b, {M(0x5A), P(kUseB)});
      case 2:
        return Plan(f, b, {M(0x5A), C(kUseB, 0x5A), M(0x5A)});
      case 3:
        return Plan(f, b, {C(kUseB, 0x5A), M(0x5A)});
      case 4:
        return Plan(f, b, {M(0x5A), C(kUseB, 0x5A)});
      case 5:
        return Plan(f, b, {C(kUseB, 0x5A)});
      default:
        return Plan(f, b, {M(0x5A), P(kUseB), M(0x5A)});
    }
  }
  // This block and the ones below fix one side and choose the variant by the digit case of the
  // other side.
  if (b == 0xAA) {
    switch (DigitCase(f)) {
      case 0:
        return Plan(f, b, {C(kUseF, 0xA0)});
      case 1:
        return Plan(f, b, {C(kUseF, 0xA0), M(0xA5)});
      case 2:
        return Plan(f, b, {C(kUseF, 0xAF)});
      default:
        return Plan(f, b, {C(kUseF, 0xAF), M(0xA5)});
    }
  }
  if (b == 0x55) {
    switch (DigitCase(f)) {
      case 0:
        return Plan(f, b, {C(kUseF, 0xA0), M(0xA5)});
      case 1:
        return Plan(f, b, {C(kUseF, 0xA0)});
      case 2:
        return Plan(f, b, {C(kUseF, 0xAF), M(0xA5)});
      default:
        return Plan(f, b, {C(kUseF, 0xAF)});
    }
  }
  if (f == 0xAA) {
    switch (DigitCase(b)) {
      case 0:
        return Plan(f, b, {C(kUseB, 0x0A)});
      case 1:
        return Plan(f, b, {C(kUseB, 0x0A), M(0x5A)});
      case 2:
        return Plan(f, b, {C(kUseB, 0xFA)});
      default:
        return Plan(f, b, {C(kUseB, 0xFA), M(0x5A)});
    }
  }
  if (f == 0x55) {
    switch (DigitCase(b)) {
      case 0:
        return Plan(f, b, {C(kUseB, 0x0A), M(0x5A)});
      case 1:
        return Plan(f, b, {C(kUseB, 0x0A)});
      case 2:
        return Plan(f, b, {C(kUseB, 0xFA), M(0x5A)});
      default:
        return Plan(f, b, {C(kUseB, 0xFA)});
    }
  }
  if (b == 0x5A) {
    switch (DigitCase(f)) {
      case 0:
        // The second pass is a fixed ROP with its own colour codes, not F or B.
        return Plan(f, b, {C(kUseF, 0xA0), C(0x5A, 0x0A)});
      case 1:
        return Plan(f, b, {C(kUseF, 0xA0), C(0xA5, 0xFA)});
      case 2:
        return Plan(f, b, {C(kUseF, 0xAF), C(0x5A, 0x0A)});
      default:
        return Plan(f, b, {C(kUseF, 0xAF), C(0xA5, 0xFA)});
    }
  }
  if (b == 0xA5) {
    switch (DigitCase(f)) {
      case 0:
        return Plan(f, b, {C(kUseF, 0xA0), C(0xA5, 0xFA)});
      case 1:
        return Plan(f, b, {C(kUseF, 0xA0), C(0x5A, 0x0A)});
      case 2:
        return Plan(f, b, {C(kUseF, 0xAF), C(0xA5, 0xFA)});
      default:
        return Plan(f, b, {C(kUseF, 0xAF), C(0x5A, 0x0A)});
    }
  }
  if (f == 0x5A) {
    switch (DigitCase(b)) {
      case 0:
        return Plan(f, b, {C(kUseB, 0x0A), C(0x5A, 0xA0)});
      case 1:
        return Plan(f, b, {C(kUseB, 0x0A), C(0xA5, 0xAF)});
      case 2:
        return Plan(f, b, {C(kUseB, 0xFA), C(0x5A, 0xA0)});
      default:
        return Plan(f, b, {C(kUseB, 0xFA), C(0xA5, 0xAF)});
    }
  }
  if (f == 0xA5) {
    switch (DigitCase(b)) {
      case 0:
        return Plan(f, b, {C(kUseB, 0x0A), C(0xA5, 0xAF)});
      case 1:
        return Plan(f, b, {C(kUseB, 0x0A), C(0x5A, 0xA0)});
      case 2:
        return Plan(f, b, {C(kUseB, 0xFA), C(0xA5, 0xAF)});
      default:
        return Plan(f, b, {C(kUseB, 0xFA), C(0x5A, 0xA0)});
    }
  }
  // Not a pair of pattern-destination operations: F everywhere.
  return Plan(f, b, {P(kUseF)});
}

// ---- colours -----------------------------------------------------------------

// A colour after a colour code digit: black, the inverse, white or itself.
DWORD ApplyDigit(DWORD rgb, BYTE digit) {
  // Digit 0 gives black, 5 the inverse of each channel, F white, and anything else the colour
  // itself: 0x123456 with digit 5 gives 0xEDCBA9.
  switch (digit) {
    case 0x0:
      return 0;
    case 0x5:
      return (rgb ^ 0xFFFFFF) & 0xFFFFFF;
    case 0xF:
      return 0xFFFFFF;
    default:
      return rgb & 0xFFFFFF;
  }
}

// Colours are converted for the printer except in mask passes and in 0xA0
// passes, whose colours only select where the destination stays.
bool Converts(const Pass& pass) {
  return pass.form != Pass::Form::kMask && pass.rop != 0xA0;
}

DWORD PrinterColour(DWORD rgb, const Pass& pass, const DeviceSettings& s) {
  // Converting passes go through raster::DeviceColor with the colour sub-mode; the others keep the
  // low 24 bits.
  return Converts(pass) ? raster::DeviceColor(rgb, s.colorSubMode) : rgb & 0xFFFFFF;
}

BYTE GreyOf(DWORD rgb, const Pass& pass, const DeviceSettings& s) {
  // A converting pass takes the low byte of the device colour; the others take the luminance.
  return Converts(pass) ? static_cast<BYTE>(raster::DeviceColor(rgb, s.colorSubMode))
                        : raster::Luminance(rgb);
}

// Greyscale output puts the grey byte in the record, colour output the 24-bit value.
xl2hb::SourceRecord SolidSource(DWORD rgb, BYTE grey, bool greyscale) {
  return greyscale ? xl2hb::SourceRecord{xl2hb::kSourceGray, grey, 0, 0}
                   : xl2hb::SourceRecord{xl2hb::kSourceRgb, rgb & 0xFFFFFF, 0, 0};
}

[[nodiscard]] bool WriteSource(Encoder& enc, const xl2hb::SourceRecord& source, bool pen) {
  return pen ? enc.setPenSource(source) : enc.setBrushSource(source);
}

// ---- raster patterns ---------------------------------------------------------

// A pattern to define: pixels as rows padded to 4 bytes, indexed (1, 4 or 8
// bits with a palette) or direct (grey or RGB bytes).
struct PatternImage {
  DWORD width = 0, height = 0;
  BYTE colorMapping = 0;  // 1 indexed, 0 direct
  BYTE colorDepth = 2;    // 0, 1, 2 for 1, 4, 8 bits
  std::vector<BYTE> rows;
  std::vector<BYTE> palette;  // 4-byte entries (RGB) or one byte (grey)
};

// For a hatch (a 1-bit brush whose hatch index is below kHatchStyles) the brush's own bits are the
// mask; otherwise the mask plane is used, if there is one. Bits run from the most significant: x =
// 9 reads byte 1, shift 6.
bool MaskBit(const RealizedBrush& rb, DWORD x, DWORD y) {
  if (rb.format == raster::kBrush1Bit && rb.hatch < static_cast<DWORD>(raster::kHatchStyles)) {
    return (rb.bits()[y * rb.rowBytes() + x / 8] >> (7 - x % 8) & 1) != 0;  // the lines
  }
  if (const BYTE* mask = rb.mask()) {
    return (mask[y * rb.maskRowBytes() + x / 8] >> (7 - x % 8) & 1) != 0;
  }
  return true;  // no mask: every pixel is foreground
}

// 24-bit rows hold three bytes per pixel, the first put in the low byte. Smaller depths read the
// index from the most significant bits: 4 bits at x = 3 is bit 12, byte 1, shift 0, the low
// nibble. An index past the palette gives black.
DWORD PixelColour(const RealizedBrush& rb, DWORD x, DWORD y) {
  const BYTE* row = rb.bits() + y * rb.rowBytes();
  const DWORD bpp = rb.bitsPerPixel();
  if (bpp == 24) {
    const BYTE* p = row + 3 * x;
    return static_cast<DWORD>(p[0] | p[1] << 8 | p[2] << 16);
  }
  const DWORD bit = x * bpp;
  const DWORD index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
  return index < rb.paletteCount ? rb.palette()[index] & 0xFFFFFF : 0;
}

// Writes the pattern as a raster pattern and selects it.
[[nodiscard]] bool DefinePattern(Encoder& enc,
                                 const PatternImage& image,
                                 const DeviceSettings& s,
                                 const POINTL* origin,
                                 bool pen) {
  // The colour space goes first, carrying the palette when the image is indexed.
  const BYTE space = s.greyscale ? kGraySpace : kRgbSpace;
  if (image.colorMapping == 1 ? !enc.setColorSpace(space, image.palette)
                              : !enc.setColorSpace(space)) {
    return false;
  }
  // Each pattern pixel is drawn `scale` device pixels wide, where scale is the resolution over 150
  // and at least 1. At 600 an 8 x 8 pattern covers 32 x 32; the destination size is capped at
  // 0xFFFF.
  const WORD scale = static_cast<WORD>(std::max<LONG>(1, s.resolution / 150));
  xl2hb::GraphicsState& state = enc.state();
  // The identifier lives in the shared graphics state, so each definition takes the next one;
  // after 32767 it starts again at 1.
  state.patternId = static_cast<SHORT>(state.patternId >= 32767 ? 1 : state.patternId + 1);
  const SHORT id = state.patternId;
  const WORD w = static_cast<WORD>(image.width), h = static_cast<WORD>(image.height);
  // All rows go out in one block starting at row 0.
  if (!enc.beginRastPattern(image.colorMapping, image.colorDepth, w, h,
                            static_cast<WORD>(std::min<DWORD>(0xFFFF, image.width * scale)),
                            static_cast<WORD>(std::min<DWORD>(0xFFFF, image.height * scale)), id,
                            kPatternTemporary) ||
      !enc.readRastPattern(0, h, 0) || !enc.writeData(image.rows) || !enc.endRastPattern()) {
    return false;
  }
  // The brush origin is clamped to 16 bits and packed into the source record with the pattern's
  // identifier.
  const SHORT ox =
      origin != nullptr ? static_cast<SHORT>(std::clamp<LONG>(origin->x, -32768, 32767)) : 0;
  const SHORT oy =
      origin != nullptr ? static_cast<SHORT>(std::clamp<LONG>(origin->y, -32768, 32767)) : 0;
  const xl2hb::SourceRecord source{xl2hb::kSourcePattern, 0,
                                   static_cast<DWORD>(static_cast<WORD>(id)),
                                   xl2hb::packOrigin(ox, oy)};
  return WriteSource(enc, source, pen);
}

// A grey entry is one luminance byte. A colour entry is four bytes, low byte first, with the
// fourth zero.
void PutEntry(PatternImage* image, DWORD rgb, bool grey) {
  if (grey) {
    image->palette.push_back(raster::Luminance(rgb));
  } else {
    image->palette.insert(
        image->palette.end(),
        {static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16), 0});
  }
}

// The brush's mask as a 1-bit pattern: set pixels white, clear ones black.
PatternImage MaskPattern(const RealizedBrush& rb, const DeviceSettings& s) {
  // Rows are padded to 4 bytes: a width of 10 takes (10 + 31) / 32 * 4 = 4 bytes. Index 0 is black
  // and index 1 white, so set mask bits become white pixels.
  PatternImage image;
  image.width = rb.width;
  image.height = rb.height;
  image.colorMapping = 1;
  image.colorDepth = 0;
  const DWORD stride = (rb.width + 31) / 32 * 4;
  image.rows.assign(static_cast<size_t>(stride) * rb.height, 0);
  for (DWORD y = 0; y < rb.height; ++y) {
    for (DWORD x = 0; x < rb.width; ++x) {
      if (MaskBit(rb, x, y)) {
        image.rows[y * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      }
    }
  }
  if (s.greyscale) {
    image.palette = {0, 255};
  } else {
    image.palette = {0, 0, 0, 0, 255, 255, 255, 0};
  }
  return image;
}

// The brush's pixels as direct colours, through the pass's colour code when
// it has one.
PatternImage DirectPattern(const RealizedBrush& rb, const Pass& pass, const DeviceSettings& s) {
  // Rows hold 1 grey byte or 3 colour bytes per pixel, padded to 4: five RGB pixels take 15 bytes,
  // padded to 16. A colour-code pass replaces each pixel's colour by its set or clear digit,
  // chosen by the mask bit, before conversion.
  PatternImage image;
  image.width = rb.width;
  image.height = rb.height;
  const DWORD per = s.greyscale ? 1 : 3;
  const DWORD stride = (rb.width * per + 3) / 4 * 4;
  image.rows.assign(static_cast<size_t>(stride) * rb.height, 0);
  for (DWORD y = 0; y < rb.height; ++y) {
    for (DWORD x = 0; x < rb.width; ++x) {
      DWORD rgb = PixelColour(rb, x, y);
      if (pass.form == Pass::Form::kColourCode) {
        rgb = ApplyDigit(rgb, MaskBit(rb, x, y) ? pass.setDigit : pass.clearDigit);
      }
      BYTE* p = image.rows.data() + y * stride + x * per;
      if (s.greyscale) {
        p[0] = GreyOf(rgb, pass, s);
      } else {
        const DWORD c = PrinterColour(rgb, pass, s);
        p[0] = static_cast<BYTE>(c);
        p[1] = static_cast<BYTE>(c >> 8);
        p[2] = static_cast<BYTE>(c >> 16);
      }
    }
  }
  return image;
}

// An indexed pattern keeps its bits; its palette goes out converted.
PatternImage IndexedPattern(const RealizedBrush& rb, const Pass& pass, const DeviceSettings& s) {
  // The brush's rows are copied unchanged, and depths of 1, 4 and 8 bits map to 0, 1 and 2.
  PatternImage image;
  image.width = rb.width;
  image.height = rb.height;
  image.colorMapping = 1;
  const DWORD bpp = rb.bitsPerPixel();
  image.colorDepth = bpp == 1 ? 0 : bpp == 4 ? 1 : 2;
  const BYTE* bits = rb.bits();
  image.rows.assign(bits, bits + static_cast<size_t>(rb.rowBytes()) * rb.height);
  for (DWORD i = 0; i < rb.paletteCount; ++i) {
    DWORD rgb = rb.palette()[i] & 0xFFFFFF;
    // In transparent mode a white entry 0 becomes 0xFEFEFE and entry 1 is always white.
    if (s.decorationTransparent && i == 0 && rgb == 0xFFFFFF) {
      rgb = 0xFEFEFE;  // only true white is left out in transparent mode
    } else if (s.decorationTransparent && i == 1) {
      rgb = 0xFFFFFF;
    }
    // A greyscale entry goes through GreyOf and is spread to all three channels before PutEntry
    // reduces it to one byte.
    PutEntry(&image, s.greyscale ? GreyOf(rgb, pass, s) * 0x010101u : PrinterColour(rgb, pass, s),
             s.greyscale);
  }
  return image;
}

// A solid colour drawn while a decoration is transparent: a 50 % checker of
// the colour and white.
PatternImage CheckerPattern(DWORD rgb, const Pass& pass, const DeviceSettings& s) {
  // Even rows are 0xAA and odd rows 0x55, each padded to 4 bytes. Entry 0 is white and entry 1 is
  // the colour, so the colour falls on alternate pixels, shifted by one on each row.
  PatternImage image;
  image.width = image.height = 8;
  image.colorMapping = 1;
  image.colorDepth = 0;
  for (int y = 0; y < 8; ++y) {
    image.rows.insert(image.rows.end(), {static_cast<BYTE>(y % 2 == 0 ? 0xAA : 0x55), 0, 0, 0});
  }
  PutEntry(&image, 0xFFFFFF, s.greyscale);
  PutEntry(&image, s.greyscale ? GreyOf(rgb, pass, s) * 0x010101u : PrinterColour(rgb, pass, s),
           s.greyscale);
  return image;
}

// ---- paths -------------------------------------------------------------------

LONG Pixel(FIX v) {
  // The shift floors negative values: -1 in 28.4 gives pixel -1.
  return v >> 4;  // 28.4 to whole pixels, rounding down
}

SHORT Clamp16(LONG v) {
  return static_cast<SHORT>(std::clamp<LONG>(v, -32768, 32767));
}

bool Fits8(LONG d) {
  return d >= -128 && d <= 127;
}

struct Point {
  LONG x, y;
  bool curve;  // a control or end point of a Bézier
};

// Relative points take one signed byte per coordinate; absolute ones take two little-endian bytes,
// clamped to 16 bits. A line point counts from the previous point. All three points of a Bézier
// count from its start, and the base moves only after the third. From base (100, 100), lines to
// (110, 100) and (110, 90) give bytes 10, 0 and 0, -10.
[[nodiscard]] bool WriteChunk(Encoder& enc,
                              const std::vector<Point>& points,
                              size_t from,
                              size_t to,
                              bool curve,
                              bool relative,
                              POINTL base) {
  const DWORD count = static_cast<DWORD>(to - from);
  const xl2hb::Op op = curve ? (relative ? xl2hb::Op::BezierRelPath : xl2hb::Op::BezierPath)
                             : (relative ? xl2hb::Op::LineRelPath : xl2hb::Op::LinePath);
  if (!enc.pathPoints(op, count, relative ? kPointSByte : kPointSInt16)) {
    return false;
  }
  std::vector<BYTE> data;
  data.reserve(static_cast<size_t>(count) * (relative ? 2 : 4));
  for (size_t i = from; i < to; ++i) {
    const Point& p = points[i];
    if (relative) {
      data.push_back(static_cast<BYTE>(static_cast<int8_t>(p.x - base.x)));
      data.push_back(static_cast<BYTE>(static_cast<int8_t>(p.y - base.y)));
      // Curves count from their start point, lines from the point before.
      if (!curve || (i - from) % 3 == 2) {
        base = {p.x, p.y};
      }
    } else {
      const SHORT x = Clamp16(p.x), y = Clamp16(p.y);
      data.insert(data.end(), {static_cast<BYTE>(x), static_cast<BYTE>(static_cast<WORD>(x) >> 8),
                               static_cast<BYTE>(y), static_cast<BYTE>(static_cast<WORD>(y) >> 8)});
    }
  }
  return enc.writeData(data);
}

// Drops line points that only lengthen the line before them: a point on the
// same horizontal or vertical line as the two points before it replaces the
// previous point (for strokes only when it goes on in the same direction).
void MergeStraightRuns(std::vector<Point>* points, bool stroke) {
  // The start point is not in the list, so the first points after it are never merged with it.
  // Without a stroke, (0,0), (5,0), (10,0) become (0,0), (10,0). For a stroke, (0,0), (10,0),
  // (5,0) stay, because the run turns back. Products are taken in 64 bits so large coordinates do
  // not overflow.
  std::vector<Point> out;
  out.reserve(points->size());
  for (const Point& q : *points) {
    const size_t n = out.size();
    // `b` is a line's end (never a curve's), so it may move along the line.
    if (!q.curve && n >= 2 && !out[n - 1].curve) {
      const Point& a = out[n - 2];
      const Point& b = out[n - 1];
      // Equal points count as horizontal with a zero step, so a repeated point is merged.
      const bool horizontal = a.y == b.y && b.y == q.y;
      const bool vertical = a.x == b.x && b.x == q.x;
      const bool onward = horizontal ? int64_t{b.x - a.x} * (q.x - b.x) >= 0
                                     : int64_t{b.y - a.y} * (q.y - b.y) >= 0;
      if ((horizontal || vertical) && (!stroke || onward)) {
        out[n - 1] = q;
        continue;
      }
    }
    out.push_back(q);
  }
  points->swap(out);
}

// True for four line points whose edges, including the closing one from the last point to the
// first, alternate horizontal and vertical starting either way, and whose opposite corners differ
// in both x and y. (0,0), (10,0), (10,5), (0,5) is such a rectangle.
bool IsAxisRectangle(const std::vector<Point>& p) {
  if (p.size() != 4) {
    return false;
  }
  for (const Point& q : p) {
    if (q.curve) {
      return false;
    }
  }
  bool horizontalFirst = p[0].y == p[1].y;
  for (size_t i = 0; i < 4; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % 4];
    const bool horizontal = (i % 2 == 0) == horizontalFirst;
    if (horizontal ? a.y != b.y : a.x != b.x) {
      return false;
    }
  }
  return p[0].x != p[2].x && p[0].y != p[2].y;
}

[[nodiscard]] PathResult WriteSubPath(Encoder& enc,
                                      std::vector<Point>& points,
                                      bool closed,
                                      bool stroke) {
  if (points.empty()) {
    return PathResult::kWritten;
  }
  // A closed axis rectangle is written as one rectangle from its minimum and maximum corners.
  if (closed && IsAxisRectangle(points)) {
    const LONG l = std::min(points[0].x, points[2].x), r = std::max(points[0].x, points[2].x);
    const LONG t = std::min(points[0].y, points[2].y), b = std::max(points[0].y, points[2].y);
    return enc.rectanglePath(Clamp16(l), Clamp16(t), Clamp16(r), Clamp16(b)) ? PathResult::kWritten
                                                                             : PathResult::kFailed;
  }
  // Curve points come in threes after the start point.
  size_t curvePoints = 0;
  // Before each line point, and at the end, the count of curve points must be a multiple of three.
  // Start, three curve points, then a line point is accepted; start, two curve points, then a line
  // point gives kBadCurve.
  for (size_t i = 1; i < points.size(); ++i) {
    if (points[i].curve) {
      ++curvePoints;
    } else if (curvePoints % 3 != 0) {
      return PathResult::kBadCurve;
    }
  }
  if (curvePoints % 3 != 0) {
    return PathResult::kBadCurve;
  }
  const Point start = points[0];
  std::vector<Point> rest(points.begin() + 1, points.end());
  MergeStraightRuns(&rest, stroke);
  // The closing line is implied, but a figure keeps at least one segment:
  // a closed figure that stays on its starting pixel is a zero-length line,
  // which the printer closes like any other sub-path.
  if (closed && rest.size() > 1 && !rest.back().curve && rest.back().x == start.x &&
      rest.back().y == start.y) {
    rest.pop_back();
  }
  // The start point is written as the cursor; the first chunk counts from there.
  if (!enc.setCursor(Clamp16(start.x), Clamp16(start.y))) {
    return PathResult::kFailed;
  }
  // Chunks of one kind (lines or curves) and one form (relative where every
  // step fits 8 bits, else absolute).
  POINTL base{start.x, start.y};
  size_t i = 0;
  while (i < rest.size()) {
    const bool curve = rest[i].curve;
    const size_t step = curve ? 3 : 1;
    // A step is one line point or the three points of a curve. It fits when each of its points is
    // within a signed byte of `from`, the same base WriteChunk uses.
    auto fits = [&](size_t at, POINTL from) {
      for (size_t k = 0; k < step; ++k) {
        if (!Fits8(rest[at + k].x - from.x) || !Fits8(rest[at + k].y - from.y)) {
          return false;
        }
      }
      return true;
    };
    const bool relative = fits(i, base);
    size_t j = i;
    POINTL at = base;
    // The chunk grows while the kind stays the same and each step has the same fit. The first step
    // always matches, so every chunk holds at least one step and the loop advances.
    while (j < rest.size() && rest[j].curve == curve && j + step <= rest.size() &&
           fits(j, at) == relative) {
      at = {rest[j + step - 1].x, rest[j + step - 1].y};
      j += step;
    }
    if (!WriteChunk(enc, rest, i, j, curve, relative, base)) {
      return PathResult::kFailed;
    }
    // The last point of this chunk is the base of the next.
    base = at;
    i = j;
  }
  if (closed && !enc.closeSubPath()) {
    return PathResult::kFailed;
  }
  return PathResult::kWritten;
}

}  // namespace

// The low four bits index the table: mix code 13 gives 0xF0, and code 16 wraps to index 0, giving
// 0xFF.
BYTE MixRop(BYTE code) {
  return kMixRops[code & 15];
}

// Any iSolidColor other than 0xFFFFFFFF is a solid colour. A brush without a realized form sets
// *failed and reads as none. Hatches are recognized the same way as in MaskBit.
BrushKind KindOf(BRUSHOBJ* brush, bool* failed) {
  *failed = false;
  if (brush == nullptr) {
    return BrushKind::kNone;
  }
  if (brush->iSolidColor != 0xFFFFFFFF) {
    return BrushKind::kSolid;
  }
  const RealizedBrush* rb = raster::GetRealizedBrush(brush);
  if (rb == nullptr) {
    *failed = true;
    return BrushKind::kNone;
  }
  if (rb->format == raster::kBrush1Bit && rb->hatch < static_cast<DWORD>(raster::kHatchStyles)) {
    return BrushKind::kHatch;
  }
  return rb->hasMask != 0 ? BrushKind::kMaskedPattern : BrushKind::kPattern;
}

// The cases are checked in order. Both operations leaving the destination give no passes. A
// transparent decoration gives one B pass marked transparent. Equal operations give one F pass. A
// B of kRopDestination with no pattern gives one transparent F pass. A masked brush or hatch gives
// the raster operation sequences, and anything else one F pass.
PassPlan PlanPasses(BYTE f, BYTE b, bool decorationTransparent, bool anyPattern, bool anyMasked) {
  PassPlan plan;
  if (f == kRopDestination && b == kRopDestination) {
    return plan;  // leaves the page as it is
  }
  if (decorationTransparent) {
    plan = Plan(f, b, {P(kUseB)});
    plan.transparent = true;
  } else if (f == b) {
    plan = Plan(f, b, {P(kUseF)});
  } else if (b == kRopDestination && !anyPattern) {
    plan = Plan(f, b, {P(kUseF)});
    plan.transparent = true;
  } else if (anyMasked) {
    plan = RasterOperationPasses(f, b);
  } else {
    // A pattern without a mask has only foreground pixels: F on all of them.
    plan = Plan(f, b, {P(kUseF)});
  }
  return plan;
}

ClipResult SetClipFor(Encoder& enc,
                      CLIPOBJ* clip,
                      const RECTL& bounds,
                      const xl2hb::PageClip& page) {
  xl2hb::GraphicsState& state = enc.state();
  // A trivial clip resets clipId, so a later complex clip with a remembered identifier is sent
  // again, and the drawing is clipped to the page.
  if (clip == nullptr || clip->iDComplexity == DC_TRIVIAL) {
    state.clipId = 0;
    return enc.clipToPage(page) ? ClipResult::kDraw : ClipResult::kFailed;
  }
  const RECTL& r = clip->rclBounds;
  if (r.left >= r.right || r.top >= r.bottom) {
    return ClipResult::kNothingVisible;
  }
  // A rectangle that holds the whole drawing bounds is not sent. Otherwise it goes out with its
  // right and bottom moved in by one, so (0, 0, 10, 10) becomes (0, 0, 9, 9).
  if (clip->iDComplexity == DC_RECT) {
    state.clipId = 0;
    const bool inside = bounds.left >= r.left && bounds.top >= r.top && bounds.right <= r.right &&
                        bounds.bottom <= r.bottom;
    if (inside) {
      return enc.clipToPage(page) ? ClipResult::kDraw : ClipResult::kFailed;
    }
    return enc.setClipMode(kClipEvenOdd) &&
                   enc.setClipRectangle(r.left, r.top, r.right - 1, r.bottom - 1, page)
               ? ClipResult::kDraw
               : ClipResult::kFailed;
  }
  // A complex clip already in place is not sent again. That needs a nonzero iUniq matching clipId
  // and a clip state of replaced.
  if (clip->iUniq != 0 && clip->iUniq == state.clipId && state.clipState == xl2hb::kClipReplaced) {
    return ClipResult::kDraw;
  }
  struct {
    ULONG c;
    RECTL arcl[kRectanglesPerBatch];
  } batch;
  CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0);
  bool more = true;
  bool any = false;
  while (more) {
    // Up to 50 rectangles come per call, and the count is capped at 50 before they are read.
    more = CLIPOBJ_bEnum(clip, sizeof batch, reinterpret_cast<ULONG*>(&batch)) != FALSE;
    for (ULONG i = 0; i < std::min<ULONG>(batch.c, kRectanglesPerBatch); ++i) {
      const RECTL& q = batch.arcl[i];
      if (q.left >= q.right || q.top >= q.bottom) {
        continue;
      }
      // The first non-empty rectangle sets even-odd clip mode and starts a new path; empty
      // rectangles are skipped.
      if (!any && !(enc.setClipMode(kClipEvenOdd) && enc.newPath())) {
        return ClipResult::kFailed;
      }
      any = true;
      // The printer's rectangles hold their right and bottom pixels; the
      // engine's end before them.
      if (!enc.rectanglePath(Clamp16(q.left), Clamp16(q.top), Clamp16(q.right - 1),
                             Clamp16(q.bottom - 1))) {
        return ClipResult::kFailed;
      }
    }
  }
  // With no non-empty rectangle nothing can be drawn, and nothing has been written to the
  // printer's clip.
  if (!any) {
    return ClipResult::kNothingVisible;
  }
  if (!enc.setClipReplace(kClipInterior)) {
    return ClipResult::kFailed;
  }
  // The identifier is remembered only after the clip has been replaced.
  state.clipId = clip->iUniq;
  return ClipResult::kDraw;
}

// Without attributes: join 0, cap 0, width 1 and no dashes. Round joins map to 1, bevel to 2 and
// others to 0; round caps map to 1, square to 2 and others to 0. Geometric lines use the float
// width and style; cosmetic ones use the integer width and style.
bool WriteLineAttributes(Encoder& enc, const LINEATTRS* line, LONG resolution) {
  if (line == nullptr) {
    return enc.setLineJoin(0) && enc.setLineCap(0) && enc.setPenWidth(1) &&
           enc.setLineDash(xl2hb::LineDash{});
  }
  const BYTE join = line->iJoin == JOIN_ROUND ? 1 : line->iJoin == JOIN_BEVEL ? 2 : 0;
  const BYTE cap = line->iEndCap == ENDCAP_ROUND ? 1 : line->iEndCap == ENDCAP_SQUARE ? 2 : 0;
  const bool geometric = (line->fl & LA_GEOMETRIC) != 0;
  const double miter = std::max<double>(1.0, line->eMiterLimit);
  const double width = geometric ? std::max<double>(0.0, line->elWidth.e)
                                 : static_cast<double>(std::max<LONG>(0, line->elWidth.l));
  xl2hb::LineDash dash{};
  // An alternating line gets dashes of 1 and 1.
  if ((line->fl & LA_ALTERNATE) != 0) {
    dash.count = 2;
    dash.dashes[0] = dash.dashes[1] = 1;
  } else if ((line->fl & LA_STYLED) != 0 && line->pstyle != nullptr && line->cstyle != 0) {
    const ULONG n = std::min<ULONG>(line->cstyle, xl2hb::kMaxDashes);
    // A cosmetic style unit is resolution / 75 device units, at least 1: at 600, an element of 3
    // becomes 24.
    const LONG unit = std::max<LONG>(1, resolution / 75);
    for (ULONG i = 0; i < n; ++i) {
      const double v = geometric ? static_cast<double>(line->pstyle[i].e)
                                 : static_cast<double>(line->pstyle[i].l) * unit;
      dash.dashes[i] = static_cast<WORD>(std::clamp(v, 0.0, 65535.0));
    }
    dash.count = static_cast<WORD>(n);
    if ((line->fl & LA_STARTGAP) != 0 && n > 1) {
      // A style that starts with a gap: its last element comes first and is
      // also the offset into the pattern.
      const WORD last = dash.dashes[n - 1];
      // Shifts the first n - 1 entries up by one: {3, 1, 2} becomes {2, 3, 1} with offset 2.
      std::memmove(dash.dashes + 1, dash.dashes, (n - 1) * sizeof(WORD));
      dash.dashes[0] = last;
      dash.offset = last;
    }
  }
  return enc.setLineJoin(join) && enc.setLineCap(cap) &&
         enc.setMiterLimit(static_cast<WORD>(std::min(miter, 65535.0))) &&
         enc.setPenWidth(static_cast<WORD>(std::min(width, 65535.0))) && enc.setLineDash(dash);
}

// A null brush writes an empty source, so a pass can paint the path with only its fill or only its
// pen.
bool SetPaint(Encoder& enc,
              BRUSHOBJ* brush,
              const POINTL* origin,
              const Pass& pass,
              const DeviceSettings& s,
              bool pen) {
  bool failed = false;
  const BrushKind kind = KindOf(brush, &failed);
  if (failed) {
    return false;
  }
  if (kind == BrushKind::kNone) {
    return WriteSource(enc, xl2hb::SourceRecord{xl2hb::kSourceNone, 0, 0, 0}, pen);
  }
  if (kind == BrushKind::kSolid) {
    const DWORD rgb = brush->iSolidColor & 0xFFFFFF;
    // Mask passes paint solid white in place of the colour.
    if (pass.form == Pass::Form::kMask) {
      return enc.setColorSpace(s.greyscale ? kGraySpace : kRgbSpace) &&
             WriteSource(enc, SolidSource(0xFFFFFF, 255, s.greyscale), pen);
    }
    if (s.decorationTransparent) {
      return DefinePattern(enc, CheckerPattern(rgb, pass, s), s, origin, pen);
    }
    DWORD colour = PrinterColour(rgb, pass, s);
    BYTE grey = GreyOf(rgb, pass, s);
    // Colour-code passes apply the set digit to the converted colour. The grey is spread over
    // three channels for ApplyDigit and its low byte kept, so grey 0x40 with digit 5 gives 0xBF.
    if (pass.form == Pass::Form::kColourCode) {
      colour = ApplyDigit(colour, pass.setDigit);
      grey = static_cast<BYTE>(ApplyDigit(grey * 0x010101u, pass.setDigit));
    }
    return enc.setColorSpace(s.greyscale ? kGraySpace : kRgbSpace) &&
           WriteSource(enc, SolidSource(colour, grey, s.greyscale), pen);
  }
  const RealizedBrush* rb = raster::GetRealizedBrush(brush);
  const DWORD bpp = rb->bitsPerPixel();
  // Zero-sized patterns, patterns larger than 0xFFFF, a depth of 0 and indexed brushes without a
  // palette fail the pass.
  if (bpp == 0 || rb->width == 0 || rb->height == 0 || rb->width > 0xFFFF || rb->height > 0xFFFF ||
      (bpp <= 8 && rb->paletteCount == 0)) {
    return false;  // a pattern the driver does not draw
  }
  // Mask passes define the mask, 24-bit and colour-code passes define direct pixels, and all
  // others keep the brush's indices.
  if (pass.form == Pass::Form::kMask) {
    return DefinePattern(enc, MaskPattern(*rb, s), s, origin, pen);
  }
  if (bpp == 24 || pass.form == Pass::Form::kColourCode) {
    return DefinePattern(enc, DirectPattern(*rb, pass, s), s, origin, pen);
  }
  return DefinePattern(enc, IndexedPattern(*rb, pass, s), s, origin, pen);
}

PathResult WritePath(Encoder& enc, PATHOBJ* path, bool fillOnly, bool stroke) {
  if (path == nullptr) {
    return PathResult::kEmpty;
  }
  // A fill-only ellipse goes out as one ellipse over its bounds, with the top moved down by one.
  if (fillOnly && (path->fl & PO_ELLIPSE) != 0) {
    RECTL b;
    if (!PathBounds(path, &b)) {
      return PathResult::kEmpty;
    }
    return enc.newPath() && enc.ellipsePath(Clamp16(b.left), Clamp16(b.top + 1), Clamp16(b.right),
                                            Clamp16(b.bottom))
               ? PathResult::kWritten
               : PathResult::kFailed;
  }
  PATHOBJ_vEnumStart(path);
  std::vector<Point> points;
  bool started = false;
  bool more = true;
  while (more) {
    PATHDATA data{};
    more = PATHOBJ_bEnum(path, &data) != FALSE;
    // Records with no points are skipped, but the loop still ends at the last record.
    if (data.count == 0 || data.pptfx == nullptr) {
      continue;
    }
    ULONG first = 0;
    // A record that begins a sub-path drops any collected points and takes its first point as the
    // start, never as a curve point. Every other point takes the record's Bézier flag.
    if ((data.flags & PD_BEGINSUBPATH) != 0) {
      points.clear();
      points.push_back({Pixel(data.pptfx[0].x), Pixel(data.pptfx[0].y), false});
      first = 1;
    }
    const bool curve = (data.flags & PD_BEZIERS) != 0;
    for (ULONG i = first; i < data.count; ++i) {
      points.push_back({Pixel(data.pptfx[i].x), Pixel(data.pptfx[i].y), curve});
    }
    if ((data.flags & PD_ENDSUBPATH) != 0) {
      // A figure that is only its starting point draws nothing.
      if (points.size() < 2) {
        points.clear();
        continue;
      }
      // NewPath is written only before the first drawn figure, so a path of empty figures writes
      // nothing and returns kEmpty.
      if (!started) {
        if (!enc.newPath()) {
          return PathResult::kFailed;
        }
        started = true;
      }
      const PathResult r = WriteSubPath(enc, points, (data.flags & PD_CLOSEFIGURE) != 0, stroke);
      if (r != PathResult::kWritten) {
        return r;
      }
      points.clear();
    }
  }
  return started ? PathResult::kWritten : PathResult::kEmpty;
}

// Left and top round down, right and bottom round up: xLeft 37 (2.3125 pixels) gives 2, and xRight
// 37 gives (37 + 15) >> 4 = 3. Inverted bounds mean an empty path.
bool PathBounds(PATHOBJ* path, RECTL* bounds) {
  RECTFX b{};
  PATHOBJ_vGetBounds(path, &b);
  if (b.xLeft > b.xRight || b.yTop > b.yBottom) {
    return false;
  }
  bounds->left = b.xLeft >> 4;
  bounds->top = b.yTop >> 4;
  bounds->right = (b.xRight + 15) >> 4;
  bounds->bottom = (b.yBottom + 15) >> 4;
  return true;
}

}  // namespace xl::vector
