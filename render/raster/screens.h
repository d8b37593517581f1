// Halftone screens: the threshold matrices of the four planes for 1-bit
// (Screen1) and 4-bit (Screen4) plane pixels, and the 4-bit level codes.
//
// A pixel at page column x and page row y of plane p uses the matrix entry at
// (x mod columns, y mod rows). It gets ink (1 bit) when its ink amount is at
// least the threshold; at 4 bits its level is the number of thresholds of its
// cell that are at most the ink amount. Every threshold is 1 … 255, so ink 0
// never marks a pixel and ink 255 always does.
#pragma once

#include <windows.h>

namespace xl::raster {

// Planes in the order the converters and coders handle them.
enum PlaneIndex : int { kPlaneCyan = 0, kPlaneMagenta = 1, kPlaneYellow = 2, kPlaneBlack = 3 };

// Row converter flags: the plane rows that received ink.
inline constexpr BYTE kFlagBlack = 1;
inline constexpr BYTE kFlagCyan = 2;
inline constexpr BYTE kFlagMagenta = 4;
inline constexpr BYTE kFlagYellow = 8;
inline constexpr BYTE kPlaneFlag[4] = {kFlagCyan, kFlagMagenta, kFlagYellow, kFlagBlack};

struct Screen1Matrix {
  UINT columns;
  UINT rows;
  const BYTE* thresholds;  // rows x columns, row-major
};

struct Screen4Matrix {
  UINT columns;
  UINT rows;
  const BYTE (*cells)[8];  // rows x columns cells of eight ascending thresholds
};

// Indexed by PlaneIndex.
extern const Screen1Matrix Screen1[4];
extern const Screen4Matrix Screen4[4];

// The widest matrix of each kind: the row converters lay a screen row out
// flat over a batch of pixels plus this many columns.
inline constexpr UINT kScreen1MaxColumns = 48;
inline constexpr UINT kScreen4MaxColumns = 20;

// Level n (0 … 8) to its 4-bit code: n with its four bits reversed, and all
// four bits for level 8.
inline constexpr BYTE kLevelCode[9] = {0, 8, 4, 12, 2, 10, 6, 14, 15};

// Number of thresholds of `cell` that are at most `ink`.
inline UINT LevelOf(const BYTE (&cell)[8], BYTE ink) {
  UINT n = 0;
  for (BYTE t : cell) {
    n += t <= ink ? 1 : 0;
  }
  return n;
}

}  // namespace xl::raster
