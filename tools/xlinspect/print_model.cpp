#include "print_model.h"

#include <algorithm>
#include <cmath>

namespace xlinspect {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

Vec3 Apply(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 Inverse(const Mat3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2];
  const double d = m[1][0], e = m[1][1], f = m[1][2];
  const double g = m[2][0], h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

Vec3 FromXyY(double x, double y, double luminance) {
  return {x / y * luminance, luminance, (1 - x - y) / y * luminance};
}

// The three spectral bands, by the chromaticity of the light each passes:
// long (red), middle (green) and short (blue) wavelengths. They are wide
// enough that every ink's chromaticity lies inside them, so that every ink
// passes a positive share of every band.
constexpr double kBands[3][2] = {{0.72, 0.27}, {0.20, 0.80}, {0.17, 0.02}};

// Inks: chromaticity (the driver's colour information, x 10000), luminance
// factor and dot gain at half cover (a screened dot prints larger than its
// pixels). Black is neutral. The luminance factors and dot gains are the ones
// with which the composite blacks the printer states for RGB (0, 0, 0) —
// cyan, magenta and yellow under black, with and without Improve Gray, at 600
// dpi and in CAPT — print neutral (|a*|, |b*| under 2).
struct Colorant {
  double x, y, luminance, dotGain;
};
constexpr Colorant kColorants[4] = {
    {0.2000, 0.2450, 0.29, 0.18},   // cyan
    {0.5210, 0.2100, 0.12, 0.0},    // magenta
    {0.4750, 0.5100, 0.70, 0.0},    // yellow
    {0.3127, 0.3290, 0.015, 0.10},  // black
};

struct Model {
  Mat3 bandsToXyz;  // band shares (paper = 1, 1, 1) to XYZ
  Vec3 pass[4];     // share of each band each ink lets through
};

Model MakeModel() {
  Model model;
  Mat3 primaries;
  for (int b = 0; b < 3; ++b) {
    const Vec3 p = FromXyY(kBands[b][0], kBands[b][1], 1.0);
    for (int r = 0; r < 3; ++r) {
      primaries[r][b] = p[r];
    }
  }
  const Vec3 white = {kPaperWhite.x, kPaperWhite.y, kPaperWhite.z};
  const Vec3 scale = Apply(Inverse(primaries), white);
  for (int r = 0; r < 3; ++r) {
    for (int b = 0; b < 3; ++b) {
      model.bandsToXyz[r][b] = primaries[r][b] * scale[b];
    }
  }
  const Mat3 toBands = Inverse(model.bandsToXyz);
  for (int i = 0; i < 4; ++i) {
    model.pass[i] =
        Apply(toBands, FromXyY(kColorants[i].x, kColorants[i].y, kColorants[i].luminance));
  }
  return model;
}

const Model& TheModel() {
  static const Model model = MakeModel();
  return model;
}

double Gained(int ink, double cover) {
  cover = std::clamp(cover, 0.0, 1.0);
  return cover + 4 * kColorants[ink].dotGain * cover * (1 - cover);
}

double SrgbEncode(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

}  // namespace

Xyz PrintedXyz(const InkCoverage& coverage) {
  const Model& model = TheModel();
  const double cover[4] = {Gained(0, coverage.c), Gained(1, coverage.m), Gained(2, coverage.y),
                           Gained(3, coverage.k)};
  Vec3 bands = {1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 3; ++b) {
      bands[b] *= 1 - cover[i] + cover[i] * model.pass[i][b];
    }
  }
  const Vec3 xyz = Apply(model.bandsToXyz, bands);
  return {xyz[0], xyz[1], xyz[2]};
}

std::array<uint8_t, 3> PrintedSrgb(const InkCoverage& coverage) {
  // XYZ (D65) to linear sRGB.
  static constexpr Mat3 kToSrgb = {{{3.2404542, -1.5371385, -0.4985314},
                                    {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}}};
  const Xyz xyz = PrintedXyz(coverage);
  const Vec3 linear = Apply(kToSrgb, {xyz.x, xyz.y, xyz.z});
  std::array<uint8_t, 3> out;
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<uint8_t>(std::lround(SrgbEncode(linear[i]) * 255));
  }
  return out;
}

}  // namespace xlinspect
