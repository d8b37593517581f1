// The printer's colour: what a print of given ink coverages looks like.
//
// The model the colour tables are made from (tools/gentables) and the page
// previews are drawn with, so that a preview shows the colours the tables aim
// at. Each ink is a transparent toner layer whose colour is the chromaticity
// the driver reports for it to the graphics engine (cyan 0.2000/0.2450,
// magenta 0.5210/0.2100, yellow 0.4750/0.5100, on white paper at
// 0.3127/0.3290), with a luminance factor and a dot gain of its own. A layer lets through a
// share of the light in each of three spectral bands; layers on top of each
// other multiply their shares. Screened inks cover part of the area: the
// covered share grows by dot gain, and the inks of the four rotated screens
// overlap at random (Demichel), so the light that returns in a band is the
// product over the inks of (1 - covered + covered x share).
#pragma once

#include <array>
#include <cstdint>

namespace xlinspect {

// Share of the area each ink covers, 0 … 1, as the screens lay it down.
struct InkCoverage {
  double c = 0, m = 0, y = 0, k = 0;
};

// CIE XYZ relative to the paper: the paper is the D65 white with Y = 1.
struct Xyz {
  double x = 0, y = 0, z = 0;
};

// The D65 white of the paper and of sRGB.
inline constexpr Xyz kPaperWhite = {0.95047, 1.0, 1.08883};

Xyz PrintedXyz(const InkCoverage& coverage);

// The print as an sRGB colour (8 bits a channel), colours outside sRGB
// clipped; white paper is (255, 255, 255).
std::array<uint8_t, 3> PrintedSrgb(const InkCoverage& coverage);

}  // namespace xlinspect
