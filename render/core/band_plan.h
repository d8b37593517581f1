// The band plan of a drawing surface: how many bands of which height the
// engine draws a page in, found by trying to create the band bitmap (and the
// 1-bit probes that stand for the companion bitmaps drawing will need) at
// ever smaller heights until memory allows it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace xl::render {

// No band limit.
inline constexpr LONG kNoBandLimit = 0x7FFF;
// Fewest rows the memory rule allows.
inline constexpr uint64_t kMinMemoryRows = 500;

// The bitmaps the plan tries. Implemented over the engine's bitmaps by the
// surface code and by fakes in tests.
class BandBitmaps {
 public:
  // Creates the 24-bit band bitmap (deleting any earlier one); false when it
  // cannot be created.
  virtual bool createBand(LONG width, LONG height) = 0;
  // Creates probe 0 (the mask) or 1 (the extra probe) of the given size.
  virtual bool createProbe(int which, LONG width, LONG height) = 0;
  virtual bool haveBand() const = 0;
  virtual bool haveProbe(int which) const = 0;
  // Deletes the band bitmap and both probes.
  virtual void deleteAll() = 0;
  // Deletes the probes only.
  virtual void deleteProbes() = 0;

 protected:
  ~BandBitmaps() = default;
};

struct BandPlanInput {
  LONG width = 0;  // surface size in pixels
  LONG height = 0;
  bool landscapeBands = false;  // bands run across the width
  LONG bandLimit = kNoBandLimit;
  bool measureMemory = false;
  uint64_t memory = 0;  // bytes available to the bitmaps (measured)
  bool unlimited = false;
  bool firstTry = false;     // try the whole page first (scaled-up page)
  int probes = 0;            // 0, 1 (mask) or 2 (mask and extra probe)
  bool wholePoster = false;  // a whole-page poster bitmap is wanted
  int posterFactor = 1;
};

struct BandPlan {
  bool ok = false;
  bool wholePoster = false;  // a whole-page poster bitmap was created
  LONG surfaceWidth = 0;     // the surface size (poster-sized when wholePoster)
  LONG surfaceHeight = 0;
  short bandCount = 0;
  short bandHeight = 0;
  short lastBandHeight = 0;
  bool markBanding = false;
};

// Rows of `rowPixels` pixels that fit in `memory` (25/8 bytes a pixel for the
// colour band and its companions), between 500 and 0x7FFFFFFF.
uint64_t MemoryRows(uint64_t memory, LONG rowPixels);

// Plans the bands; on success the band bitmap is left in `bitmaps` and the
// probes are deleted.
BandPlan PlanBands(const BandPlanInput& in, BandBitmaps& bitmaps);

}  // namespace xl::render
