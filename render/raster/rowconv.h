// Row converters: one row of 24-bit RGB pixels to the four halftoned plane
// rows. Each converts every run of identical pixels once and screens every
// pixel; white runs cost a byte clear per 8 (or 2) pixels, and a row that is
// white from end to end returns 0 at once without writing anything.
//
// Arguments: the first source pixel (red, green, blue), the cyan, magenta,
// yellow and black plane rows (pixel x of the page row is bit 7 - x mod 8 of
// byte x / 8, or at 4 bits the high nibble of byte x / 2 for even x), the
// colour parameters, the x origin of the first pixel, the page row y for the
// screen phase, the step between source pixels in bytes (may be negative) and
// the pixel count. Bits of the plane rows before the x origin and after the
// row's end are kept. Returns the flags (kFlagBlack, kFlagCyan, ...) of the
// planes that received ink. The grey kinds write only the black row.
#pragma once

#include <windows.h>

#include "render/raster/color.h"

namespace xl::raster {

using RowConverter = BYTE (*)(const BYTE* src,
                              BYTE* cyan,
                              BYTE* magenta,
                              BYTE* yellow,
                              BYTE* black,
                              const ColorParams& cp,
                              LONG x0,
                              LONG y,
                              LONG step,
                              LONG count);

enum class RowKind {
  kTable,        // ConvertPixel
  kTableAdjust,  // SaturatePixel, AdjustPixel when adjustFlag, then ConvertPixel
  kNone,         // ConvertPixelNone
  kGrey,         // GreyOfPixel
  kGreyAdjust,   // SaturatePixel, AdjustPixel when adjustFlag, then GreyOfPixel
};

// 1 bit a pixel (Screen1).
BYTE ConvertRowTable1(const BYTE*,
                      BYTE*,
                      BYTE*,
                      BYTE*,
                      BYTE*,
                      const ColorParams&,
                      LONG,
                      LONG,
                      LONG,
                      LONG);
BYTE ConvertRowTableAdjust1(const BYTE*,
                            BYTE*,
                            BYTE*,
                            BYTE*,
                            BYTE*,
                            const ColorParams&,
                            LONG,
                            LONG,
                            LONG,
                            LONG);
BYTE ConvertRowNone1(const BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     const ColorParams&,
                     LONG,
                     LONG,
                     LONG,
                     LONG);
BYTE ConvertRowGrey1(const BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     const ColorParams&,
                     LONG,
                     LONG,
                     LONG,
                     LONG);
BYTE ConvertRowGreyAdjust1(const BYTE*,
                           BYTE*,
                           BYTE*,
                           BYTE*,
                           BYTE*,
                           const ColorParams&,
                           LONG,
                           LONG,
                           LONG,
                           LONG);
// 4 bits a pixel (Screen4).
BYTE ConvertRowTable4(const BYTE*,
                      BYTE*,
                      BYTE*,
                      BYTE*,
                      BYTE*,
                      const ColorParams&,
                      LONG,
                      LONG,
                      LONG,
                      LONG);
BYTE ConvertRowTableAdjust4(const BYTE*,
                            BYTE*,
                            BYTE*,
                            BYTE*,
                            BYTE*,
                            const ColorParams&,
                            LONG,
                            LONG,
                            LONG,
                            LONG);
BYTE ConvertRowNone4(const BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     const ColorParams&,
                     LONG,
                     LONG,
                     LONG,
                     LONG);
BYTE ConvertRowGrey4(const BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     BYTE*,
                     const ColorParams&,
                     LONG,
                     LONG,
                     LONG,
                     LONG);
BYTE ConvertRowGreyAdjust4(const BYTE*,
                           BYTE*,
                           BYTE*,
                           BYTE*,
                           BYTE*,
                           const ColorParams&,
                           LONG,
                           LONG,
                           LONG,
                           LONG);

// The kind for the colour parameters: None in colour with conversion mode
// None, the table kinds otherwise in colour, the grey kinds in monochrome;
// the adjusting kind when saturation is set or adjustFlag is.
RowKind RowKindFor(const ColorParams& cp);

// The converter of a kind and depth: the wide-register one where the
// processor has them, else the plain one.
RowConverter SelectRowConverter(RowKind kind, bool fourBit);

// The plain converters above, written pixel by pixel and run by run: the
// reference the wide-register converters are held against.
RowConverter SelectPlainRowConverter(RowKind kind, bool fourBit);

// The converters of rowconv_sse2.cpp: each run's colour converted once into
// ink rows, the table interpolated in 16-bit lanes, and the ink rows screened
// sixteen pixels at a time against the threshold row laid out flat. They
// write exactly the bytes of the plain converters. Null where the processor
// has no SSE2 (32-bit x86 before it) or the build is for another processor.
RowConverter SelectWideRowConverter(RowKind kind, bool fourBit);

}  // namespace xl::raster
