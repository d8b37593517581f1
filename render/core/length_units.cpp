/*
 * Converts 1/18432 inch lengths to pixels and to micrometres, and back, through one float helper
 * that scales and rounds half away from zero. The usual resolutions are derived from the 300 dpi
 * result by shifts or multiples.
 */
#include "render/core/length_units.h"

#include <cmath>

namespace xl::render {
namespace {

// std::round takes halves away from zero: 768 at 300 dpi gives 12.5, which becomes 13.
int32_t scaled(int32_t value, float numerator, float denominator) {
  float product = static_cast<float>(value) * numerator / denominator;
  return static_cast<int32_t>(std::round(product));
}

}  // namespace

int32_t toPixels(int32_t length, int32_t resolution) {
  switch (resolution) {
    case 75:
      // Lower resolutions shift the rounded 300 dpi value: 768 at 150 dpi gives 13 >> 1 = 6.
      return scaled(length, 300.0f, kUnitsPerInch) >> 2;
    case 150:
      return scaled(length, 300.0f, kUnitsPerInch) >> 1;
    case 300:
      return scaled(length, 300.0f, kUnitsPerInch);
    case 600:
      // Doubling after rounding keeps 600 dpi results even: 768 gives 26, not 25.
      return scaled(length, 300.0f, kUnitsPerInch) * 2;
    case 1200:
      return scaled(length, 300.0f, kUnitsPerInch) * 4;
    default:
      return scaled(length, static_cast<float>(resolution), kUnitsPerInch);
  }
}

int32_t toMicrometres(int32_t length) {
  return scaled(length, 25400.0f, kUnitsPerInch);
}

int32_t fromMicrometres(int32_t micrometres) {
  return scaled(micrometres, kUnitsPerInch, 25400.0f);
}

}  // namespace xl::render
