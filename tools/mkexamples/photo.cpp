/*
 * Draws a dusk lake landscape pixel by pixel from value noise. Each pixel's position, scaled to u
 * and v in [0, 1] with v growing downward, selects one of three regions: sky and hills above the
 * horizon, a lake band below it, or shore grass at the bottom. The lake reuses Land with v
 * mirrored about the horizon and u shifted by ripples. All variation comes from Hash of integer
 * lattice points and the seed, with a different seed offset for each layer so layers do not share
 * patterns. Film grain is added last, before rounding to bytes.
 */
#include "photo.h"

#include <algorithm>
#include <cmath>

namespace mkexamples {
namespace {

// Integer hash to [0, 1): the picture depends on nothing but the seed.
float Hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  std::uint32_t h = seed ^ 0x9E3779B9u;
  h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  // The top 24 bits divided by 2^24 fit a float exactly, so the result is at most
  // 16777215/16777216 and never rounds up to 1.
  return static_cast<float>(h >> 8) / 16777216.0f;
}

float Smooth(float t) {
  // This is 3t²−2t³, with zero slope at 0 and 1; for example, t=0.25 gives 0.15625.
  return t * t * (3.0f - 2.0f * t);
}

float SmoothStep(float a, float b, float x) {
  // Callers must pass a different from b, because the code divides by b−a.
  return Smooth(std::clamp((x - a) / (b - a), 0.0f, 1.0f));
}

float ValueNoise(float x, float y, std::uint32_t seed) {
  float fx = std::floor(x);
  // Floor rather than truncation keeps negative coordinates, such as those from a ripple-shifted
  // u, in the correct cell.
  float fy = std::floor(y);
  auto ix = static_cast<std::int32_t>(fx);
  auto iy = static_cast<std::int32_t>(fy);
  float tx = Smooth(x - fx);
  float ty = Smooth(y - fy);
  float a = Hash(ix, iy, seed);
  float b = Hash(ix + 1, iy, seed);
  float c = Hash(ix, iy + 1, seed);
  float d = Hash(ix + 1, iy + 1, seed);
  // Interpolates the bottom corner pair and the top corner pair by tx, then interpolates between
  // the two results by ty. The eased weights keep the surface smooth across cell edges.
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of octaves, normalised to [0, 1).
float Fbm(float x, float y, std::uint32_t seed, int octaves) {
  float sum = 0.0f;
  float amplitude = 0.5f;
  float norm = 0.0f;
  for (int i = 0; i < octaves; ++i) {
    // Scaling by 2.03 rather than 2 keeps successive octaves' lattice lines from coinciding.
    sum += amplitude * ValueNoise(x, y, seed + 101u * static_cast<std::uint32_t>(i));
    norm += amplitude;
    x *= 2.03f;
    y *= 2.03f;
    amplitude *= 0.5f;
  }
  // Each octave lies in [0, 1), so dividing by the summed amplitudes keeps the result there.
  // Octaves must be at least 1.
  return sum / norm;
}

struct Colour {
  float r, g, b;
};

Colour Mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

constexpr float kHorizon = 0.60f;
constexpr float kSunU = 0.68f;
constexpr float kSunV = 0.47f;

Colour Sky(float u, float v, float aspect, std::uint32_t seed) {
  const Colour top{22, 38, 104};
  const Colour middle{118, 104, 168};
  const Colour low{250, 168, 108};
  // t is 0 at the top and 1 at the horizon.
  float t = v / kHorizon;
  Colour c = t < 0.55f ? Mix(top, middle, Smooth(t / 0.55f))
                       : Mix(middle, low, Smooth((t - 0.55f) / 0.45f));
  // Scaling by aspect makes sun distances equal in pixels both ways, so the glow is round.
  float du = (u - kSunU) * aspect;
  float dv = v - kSunV;
  float d2 = du * du + dv * dv;
  // A tight core plus a broad halo; at the sun's centre the sum is 1.3, which is clamped to 1.
  float glow = 0.85f * std::exp(-d2 / 0.004f) + 0.45f * std::exp(-d2 / 0.05f);
  c = Mix(c, Colour{255, 226, 170}, std::min(glow, 1.0f));
  if (d2 < 0.035f * 0.035f) {
    c = Colour{255, 246, 214};
  }
  // Clouds: stretched noise, lit from the sun's side, thinning toward the horizon.
  float n = Fbm(u * 3.0f * aspect, v * 11.0f, seed + 7u, 6);
  // Clouds appear where the noise exceeds 0.52 and fade out as t goes from 0.35 to 0.95.
  float cover = SmoothStep(0.52f, 0.72f, n) * (1.0f - SmoothStep(0.35f, 0.95f, t));
  Colour cloud = Mix(Colour{92, 78, 120}, Colour{252, 196, 170},
                     std::clamp(1.1f - std::abs(u - kSunU) * 1.6f, 0.0f, 1.0f));
  return Mix(c, cloud, cover * 0.85f);
}

// Hills as ridge lines, far to near; the far ones fade into the sky's colour.
struct Ridge {
  // base is the ridge height at zero noise, in v; noise lifts the ridge by up to amplitude. haze
  // is the share of the horizon colour mixed in.
  float base, amplitude, frequency;
  Colour colour;
  float haze;
};
constexpr Ridge kRidges[] = {
    {0.49f, 0.10f, 2.2f, {98, 84, 136}, 0.55f},
    {0.54f, 0.07f, 3.5f, {58, 60, 96}, 0.30f},
    {0.58f, 0.05f, 6.0f, {30, 44, 46}, 0.08f},
};

Colour Land(float u, float v, float aspect, std::uint32_t seed, bool* is_sky) {
  // Nearest ridges are checked first, so a pixel below a near ridge line is hidden from farther
  // ones.
  for (int k = static_cast<int>(std::size(kRidges)) - 1; k >= 0; --k) {
    const Ridge& r = kRidges[k];
    float ridge =
        r.base - r.amplitude * Fbm(u * r.frequency * aspect, 0.5f + k, seed + 31u * (k + 1), 5);
    if (v >= ridge) {
      // depth runs from 0 at the ridge line to 1 at 0.08 below it, darkening the hill downward.
      float depth = std::clamp((v - ridge) / 0.08f, 0.0f, 1.0f);
      float texture = Fbm(u * 60.0f * aspect, v * 60.0f, seed + 500u + k, 3) - 0.5f;
      Colour c =
          Mix(r.colour, Colour{r.colour.r * 0.6f, r.colour.g * 0.7f, r.colour.b * 0.7f}, depth);
      c = {c.r * (1.0f + 0.35f * texture), c.g * (1.0f + 0.35f * texture),
           c.b * (1.0f + 0.35f * texture)};
      *is_sky = false;
      return Mix(c, Colour{250, 168, 108}, r.haze * (1.0f - depth * 0.5f));
    }
  }
  *is_sky = true;
  // No ridge covers this pixel.
  return Sky(u, v, aspect, seed);
}

std::uint8_t Byte(float x) {
  // Rounds, then clamps, so grain overshoot saturates at 0 or 255 instead of wrapping.
  return static_cast<std::uint8_t>(std::clamp(std::lround(x), 0L, 255L));
}

}  // namespace

Rgb8Image MakeLandscape(int width, int height, std::uint32_t seed) {
  Rgb8Image image;
  image.width = width;
  image.height = height;
  // Converting to size_t before multiplying keeps the product out of int arithmetic.
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  const float shore = 0.88f;
  for (int y = 0; y < height; ++y) {
    float v = (y + 0.5f) / height;
    for (int x = 0; x < width; ++x) {
      float u = (x + 0.5f) / width;
      bool sky = false;
      Colour c;
      // The shoreline wobbles between v=0.84 and v=0.88.
      float shore_line = shore - 0.04f * Fbm(u * 5.0f * aspect, 9.0f, seed + 77u, 4);
      if (v < kHorizon) {
        c = Land(u, v, aspect, seed, &sky);
      } else if (v < shore_line) {
        // The lake mirrors the scene above, broken up by ripples that grow toward the viewer.
        float depth = (v - kHorizon) / (shore - kHorizon);
        float ripple =
            (Fbm(u * 8.0f * aspect, v * 140.0f, seed + 300u, 3) - 0.5f) * (0.004f + 0.03f * depth);
        // The scene is mirrored about the horizon; for example, v=0.70 reads the scene at 0.498.
        float mv = std::max(0.0f, 2.0f * kHorizon - v - 0.002f);
        Colour mirrored = Land(u + ripple, mv, aspect, seed, &sky);
        c = Mix(mirrored, Colour{20, 40, 70}, 0.25f + 0.35f * depth);
        // A horizontal Gaussian band under the sun that widens toward the viewer, gated by fine
        // noise.
        float sparkle = std::exp(-std::pow((u - kSunU) * aspect / (0.03f + 0.1f * depth), 2.0f)) *
                        SmoothStep(0.6f, 0.9f, Fbm(u * 90.0f * aspect, v * 400.0f, seed + 900u, 2));
        c = Mix(c, Colour{255, 236, 190}, sparkle * 0.8f);
      } else {
        // Foreground shore: dark grass with some stones.
        float grass = Fbm(u * 200.0f * aspect, v * 40.0f, seed + 1200u, 3);
        float stones =
            SmoothStep(0.68f, 0.74f, Fbm(u * 30.0f * aspect, v * 30.0f, seed + 1300u, 3));
        c = Mix(Colour{24 + 40 * grass, 34 + 50 * grass, 20 + 18 * grass}, Colour{108, 100, 96},
                stones);
        c = Mix(c, Colour{10, 12, 10}, SmoothStep(shore, 1.0f, v) * 0.5f);
      }
      // Film grain, a little stronger in the shadows.
      float lum = (c.r + c.g + c.b) / 765.0f;
      // Hash−0.5 lies in [−0.5, 0.5), so the grain is about ±3 on white and ±6 on black.
      float grain = (Hash(x, y, seed + 4242u) - 0.5f) * (6.0f + 6.0f * (1.0f - lum));
      std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = Byte(c.r + grain);
      p[1] = Byte(c.g + grain);
      p[2] = Byte(c.b + grain);
    }
  }
  return image;
}

}  // namespace mkexamples
