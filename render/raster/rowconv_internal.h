// What the plain row converters (rowconv.cpp) and the wide-register ones
// (rowconv_sse2.cpp) share: the colour rule of a run and the screen phase.
#pragma once

#include <windows.h>

#include "render/raster/color.h"
#include "render/raster/rowconv.h"

namespace xl::raster {

template <RowKind K>
inline constexpr bool kGreyKind = K == RowKind::kGrey || K == RowKind::kGreyAdjust;

inline UINT Wrap(LONG v, UINT period) {
  const LONG p = static_cast<LONG>(period);
  return static_cast<UINT>(((v % p) + p) % p);
}

// The inks of one run's colour. White is no ink in every kind; black is the
// black amounts in the table kinds (before any adjustment). `table` is the
// table conversion (ConvertPixel or one that gives the same inks).
template <RowKind K, class TableConversion>
inline Inks RunInks(const ColorParams& cp, BYTE r, BYTE g, BYTE b, TableConversion table) {
  if (r == 255 && g == 255 && b == 255) {
    return {0, 0, 0, 0};
  }
  if constexpr (K == RowKind::kTable || K == RowKind::kTableAdjust) {
    if (r == 0 && g == 0 && b == 0) {
      return {cp.blackC, cp.blackM, cp.blackY, cp.blackK};
    }
  }
  if constexpr (K == RowKind::kTableAdjust || K == RowKind::kGreyAdjust) {
    SaturatePixel(cp.saturation, r, g, b);
    if (cp.adjustFlag) {
      AdjustPixel(cp, r, g, b);
    }
  }
  if constexpr (K == RowKind::kTable || K == RowKind::kTableAdjust) {
    return table(cp, r, g, b);
  } else if constexpr (K == RowKind::kNone) {
    return ConvertPixelNone(cp, r, g, b);
  } else {
    return {0, 0, 0, GreyOfPixel(cp, r, g, b)};
  }
}

}  // namespace xl::raster
