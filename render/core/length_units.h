// Conversions of the renderer's lengths (1/18432 inch, the model's 1/256
// point) to pixels and micrometres. Products are formed in single precision
// and rounded half away from zero, so that every caller gets the same pixel.
#pragma once

#include <cstdint>

namespace xl::render {

inline constexpr int32_t kUnitsPerInch = 18432;

// Pixels of `length` at `resolution` dpi. The usual resolutions derive from
// the 300 dpi value, so 600 dpi results are even and 1200 dpi multiples of 4.
int32_t toPixels(int32_t length, int32_t resolution);
int32_t toMicrometres(int32_t length);
int32_t fromMicrometres(int32_t micrometres);

}  // namespace xl::render
