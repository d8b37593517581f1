// A photograph-like picture made from a seed: a lake landscape at dusk with
// smooth sky gradients, a sun glow, clouds, layered hills, a reflection with
// ripples and film grain. It stands in for a real photograph in the sample
// documents, so that they exercise continuous tone without carrying a
// downloaded picture.
#pragma once

#include <cstdint>
#include <vector>

namespace mkexamples {

struct Rgb8Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// The same width, height and seed give the same bytes on every run.
Rgb8Image MakeLandscape(int width, int height, std::uint32_t seed);

}  // namespace mkexamples
