/*
 * Finds a band height at which the band bitmap and every probe can be created. It tries a
 * whole-poster bitmap first when asked, then optionally the whole length, then the length split
 * into 1, 2, 3 … bands. Heights at or above the band limit or the memory row count are passed over
 * without a try. On success only the band bitmap is left in BandBitmaps, and the plan records its
 * count, height and last band.
 */
#include "render/core/band_plan.h"

#include <algorithm>

namespace xl::render {
namespace {

bool createProbes(BandBitmaps& bitmaps, int probes, LONG width, LONG height) {
  bool ok = true;
  for (int which = 0; which < probes; ++which) {
    // The call comes before ok, so every probe is still attempted after one fails; the result
    // holds only if all succeed.
    ok = bitmaps.createProbe(which, width, height) && ok;
  }
  return ok;
}

bool complete(const BandBitmaps& bitmaps, int probes) {
  if (!bitmaps.haveBand()) {
    return false;
  }
  for (int which = 0; which < probes; ++which) {
    if (!bitmaps.haveProbe(which)) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint64_t MemoryRows(uint64_t memory, LONG rowPixels) {
  if (rowPixels <= 0) {
    // A non-positive width leaves the rows unbounded by memory.
    return 0x7FFFFFFF;
  }
  // Example: 18,000,000 bytes over rows of 4800 pixels give 144,000,000 / 120,000 = 1200 rows;
  // 1000 bytes give 0, which is raised to 500.
  uint64_t rows = memory * 8 / (static_cast<uint64_t>(rowPixels) * 25);
  return std::clamp<uint64_t>(rows, kMinMemoryRows, 0x7FFFFFFF);
}

BandPlan PlanBands(const BandPlanInput& in, BandBitmaps& bitmaps) {
  BandPlan plan;
  plan.surfaceWidth = in.width;
  plan.surfaceHeight = in.height;
  bool wholePoster = false;

  // A poster rendered whole: one bitmap of the poster's full size, when
  // memory allows it; else the poster is banded like any page.
  if (in.wholePoster && in.bandLimit == kNoBandLimit && in.posterFactor > 1) {
    LONG w = in.width * in.posterFactor;
    LONG h = in.height * in.posterFactor;
    uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 25 / 8;
    if (!in.measureMemory || in.unlimited || bytes <= in.memory) {
      if (bitmaps.createBand(w, h)) {
        // Only probe 0 is tried at poster size. If it fails, the poster band is dropped and the
        // page is banded at its own size.
        if (in.probes > 0 && !bitmaps.createProbe(0, w, h)) {
          bitmaps.deleteAll();
        } else {
          wholePoster = true;
        }
      }
    }
    if (wholePoster) {
      plan.surfaceWidth = w;
      plan.surfaceHeight = h;
    }
  }
  plan.wholePoster = wholePoster;

  // The length the bands divide, and the pixels of one band row.
  LONG full = in.landscapeBands ? plan.surfaceWidth : plan.surfaceHeight;
  LONG across = in.landscapeBands ? plan.surfaceHeight : plan.surfaceWidth;
  auto createAt = [&](LONG rows) {
    // Each try starts from nothing, so a band left by a failed probe never counts.
    bitmaps.deleteAll();
    bool ok =
        in.landscapeBands ? bitmaps.createBand(rows, across) : bitmaps.createBand(across, rows);
    LONG pw = in.landscapeBands ? rows : across;
    LONG ph = in.landscapeBands ? across : rows;
    return createProbes(bitmaps, in.probes, pw, ph) && ok;
  };

  uint64_t memoryRows = in.measureMemory && !in.unlimited ? MemoryRows(in.memory, across)
                                                          : static_cast<uint64_t>(0x7FFFFFFF);
  LONG i = 0;
  LONG h = full;
  bool firstTryFailed = false;
  if (wholePoster) {
    i = 1;
  } else {
    if (in.firstTry) {
      // This try ignores the band limit; if it fails, the loop starts over from the whole length.
      if (static_cast<uint64_t>(full) < memoryRows && createAt(full)) {
        i = 1;
      } else {
        bitmaps.deleteAll();
        firstTryFailed = true;
      }
    }
    if (i == 0) {
      uint64_t maxRows = std::min<uint64_t>(memoryRows, static_cast<uint64_t>(in.bandLimit));
      while (true) {
        ++i;
        if (static_cast<uint64_t>(h) < maxRows) {
          bool skip = false;
          // Seven bands of 943 cover 6601 rows of a 6600-row length, so h grows two rows to 945.
          // When 2i − 2 reaches h instead, this height is not tried.
          if (static_cast<int64_t>(i) * h - 1 == full) {
            if (2 * i - 2 >= h) {
              skip = true;
            } else {
              h += 2;
            }
          }
          if (!skip) {
            createAt(h);
          }
        }
        if (complete(bitmaps, in.probes)) {
          break;
        }
        // A band of one row is the last height to try: the next quotient
        // would stay at one row for ever.
        h = h <= 1 ? 0 : (full + i) / (i + 1);
        if (h == 0) {
          bitmaps.deleteAll();
          return plan;
        }
      }
    }
  }
  bitmaps.deleteProbes();
  if (!bitmaps.haveBand()) {
    return plan;
  }
  plan.ok = true;
  plan.bandCount = static_cast<short>(i);
  plan.bandHeight = static_cast<short>(h);
  plan.lastBandHeight = static_cast<short>(full - (i - 1) * h);
  // Unmarked only for a single band with no failed whole-length try and no poster banded at page
  // size.
  plan.markBanding = !(i == 1 && !firstTryFailed && (in.posterFactor <= 1 || wholePoster));
  return plan;
}

}  // namespace xl::render
