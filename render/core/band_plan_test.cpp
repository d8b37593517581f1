/*
 * Checks PlanBands against FakeBitmaps. Its creates fail above a row maximum for the band or the
 * probes, or once an allocation budget runs out, and it records the band's size and which bitmaps
 * are alive. Each test builds an input with Page, runs the plan and checks the result with
 * ExpectBands. The comments below trace the heights the plan tries in each case.
 */
#include "render/core/band_plan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace xl::render {
namespace {

// Bitmaps that exist only below a row count (rows: the band direction) and
// while an allocation budget lasts; keeps track of what is alive.
class FakeBitmaps final : public BandBitmaps {
 public:
  LONG bandMaxRows = INT32_MAX;
  LONG probeMaxRows = INT32_MAX;
  int allocationsLeft = INT32_MAX;
  bool landscape = false;

  bool createBand(LONG width, LONG height) override {
    // Rows are the width when landscape is set, matching the band direction of landscapeBands.
    band_ = allow(landscape ? width : height, bandMaxRows);
    if (band_) {
      bandSize_ = {width, height};
    }
    return band_;
  }
  bool createProbe(int which, LONG width, LONG height) override {
    probe_[which] = allow(landscape ? width : height, probeMaxRows);
    return probe_[which];
  }
  bool haveBand() const override { return band_; }
  bool haveProbe(int which) const override { return probe_[which]; }
  void deleteAll() override {
    band_ = false;
    deleteProbes();
  }
  void deleteProbes() override { probe_[0] = probe_[1] = false; }

  SIZEL bandSize() const { return bandSize_; }
  bool probesAlive() const { return probe_[0] || probe_[1]; }

 private:
  // A failed create uses no budget; a row count above the maximum fails even with budget left.
  bool allow(LONG rows, LONG maxRows) {
    if (rows > maxRows || allocationsLeft <= 0) {
      return false;
    }
    --allocationsLeft;
    return true;
  }
  bool band_ = false;
  bool probe_[2] = {};
  SIZEL bandSize_{};
};

BandPlanInput Page(LONG width, LONG height) {
  BandPlanInput in;
  in.width = width;
  in.height = height;
  return in;
}

void ExpectBands(const BandPlan& plan, short count, short height, short last) {
  EXPECT_TRUE(plan.ok);
  EXPECT_EQ(plan.bandCount, count);
  EXPECT_EQ(plan.bandHeight, height);
  EXPECT_EQ(plan.lastBandHeight, last);
}

TEST(BandPlan, WholePrintableHeightIsOneBandWithoutLimits) {
  FakeBitmaps bitmaps;
  // 6600 is below the default band limit of 0x7FFF and nothing else bounds it, so the first height
  // tried succeeds.
  BandPlan plan = PlanBands(Page(4800, 6600), bitmaps);
  ExpectBands(plan, 1, 6600, 6600);
  EXPECT_FALSE(plan.markBanding);
  EXPECT_EQ(bitmaps.bandSize().cx, 4800);
  EXPECT_EQ(bitmaps.bandSize().cy, 6600);
}

TEST(BandPlan, BandHeightShrinksUntilTheBitmapCanBeCreated) {
  // 6600 rows: 3300, 2200, 1650, 1320, 1100, then 943 whose seven bands
  // overshoot the page by one row and are made two rows higher.
  FakeBitmaps bitmaps;
  bitmaps.bandMaxRows = 1000;
  BandPlan plan = PlanBands(Page(4800, 6600), bitmaps);
  ExpectBands(plan, 7, 945, 930);
  EXPECT_TRUE(plan.markBanding);
  EXPECT_EQ(bitmaps.bandSize().cy, 945);
}

TEST(BandPlan, BandLimitAndMemoryBoundTheRows) {
  {
    SCOPED_TRACE("band limit");
    FakeBitmaps bitmaps;
    BandPlanInput in = Page(4800, 6000);
    in.bandLimit = 1000;  // rows strictly below the limit: 1000 itself is too high
    // Trace: 6000, 3000, 2000, 1500, 1200 and 1000 are not below the limit; seven bands of 858
    // follow, the last 6000 − 6 × 858 = 852.
    ExpectBands(PlanBands(in, bitmaps), 7, 858, 852);
  }
  {
    SCOPED_TRACE("memory for 1200 rows of 4800 pixels");
    FakeBitmaps bitmaps;
    BandPlanInput in = Page(4800, 6600);
    in.measureMemory = true;
    // That is 18,000,000 bytes. Heights down to 1320 are at or above 1200 rows, so 1100 is the
    // first one tried, and it fits six times exactly.
    in.memory = 1200ull * 4800 * 25 / 8;
    EXPECT_EQ(MemoryRows(in.memory, 4800), 1200u);
    ExpectBands(PlanBands(in, bitmaps), 6, 1100, 1100);
  }
  {
    SCOPED_TRACE("little memory still allows 500 rows");
    FakeBitmaps bitmaps;
    BandPlanInput in = Page(4800, 6600);
    in.measureMemory = true;
    // MemoryRows gives 0, raised to 500. Heights run down through 508, then 472 is tried: 14
    // bands, the last 6600 − 13 × 472 = 464.
    in.memory = 1000;
    BandPlan plan = PlanBands(in, bitmaps);
    ASSERT_TRUE(plan.ok);
    EXPECT_LT(plan.bandHeight, 500);
    EXPECT_EQ((plan.bandCount - 1) * plan.bandHeight + plan.lastBandHeight, 6600);
    EXPECT_GT(plan.lastBandHeight, 0);
  }
  {
    SCOPED_TRACE("unlimited ignores the measured memory");
    FakeBitmaps bitmaps;
    BandPlanInput in = Page(4800, 6600);
    in.measureMemory = true;
    in.memory = 1000;
    in.unlimited = true;
    ExpectBands(PlanBands(in, bitmaps), 1, 6600, 6600);
  }
}

TEST(BandPlan, ProbesMustFitTooAndAreDeletedAfterwards) {
  FakeBitmaps bitmaps;
  // Probes are created at the band's size, so 1650 (four bands) is the first height at or under
  // 2000 rows.
  bitmaps.probeMaxRows = 2000;
  BandPlanInput in = Page(4800, 6600);
  in.probes = 2;
  BandPlan plan = PlanBands(in, bitmaps);
  ExpectBands(plan, 4, 1650, 1650);
  EXPECT_FALSE(bitmaps.probesAlive());
  EXPECT_TRUE(bitmaps.haveBand());
}

TEST(BandPlan, FailureAtEveryHeightLeavesNothing) {
  for (int probes : {0, 1, 2}) {
    SCOPED_TRACE(probes);
    FakeBitmaps bitmaps;
    BandPlanInput in = Page(4800, 6600);
    in.probes = probes;
    if (probes == 0) {
      // With no probes the band itself must fail; with probes the band is created but every probe
      // fails. Each height is tried until h reaches one row.
      bitmaps.bandMaxRows = 0;
    } else {
      bitmaps.probeMaxRows = 0;
    }
    BandPlan plan = PlanBands(in, bitmaps);
    EXPECT_FALSE(plan.ok);
    EXPECT_FALSE(bitmaps.haveBand());
    EXPECT_FALSE(bitmaps.probesAlive());
  }
  FakeBitmaps exhausted;
  // With no allocation budget every create fails, so the 100-row page is tried down to one row.
  exhausted.allocationsLeft = 0;
  EXPECT_FALSE(PlanBands(Page(100, 100), exhausted).ok);
}

TEST(BandPlan, LandscapeBandsCutAcrossTheWidth) {
  FakeBitmaps bitmaps;
  // The fake then measures rows along the width, as the plan does for landscapeBands.
  bitmaps.landscape = true;
  bitmaps.bandMaxRows = 1000;
  BandPlanInput in = Page(6600, 4800);
  in.landscapeBands = true;
  ExpectBands(PlanBands(in, bitmaps), 7, 945, 930);
  EXPECT_EQ(bitmaps.bandSize().cx, 945);
  EXPECT_EQ(bitmaps.bandSize().cy, 4800);
}

TEST(BandPlan, PosterWholePageOrBanded) {
  {
    SCOPED_TRACE("fits whole");
    FakeBitmaps bitmaps;
    BandPlanInput in = Page(1000, 1500);
    in.wholePoster = true;
    // The poster is 2000 × 3000; no memory is measured, so its band and probe 0 are created.
    in.posterFactor = 2;
    in.probes = 1;
    BandPlan plan = PlanBands(in, bitmaps);
    EXPECT_TRUE(plan.wholePoster);
    ExpectBands(plan, 1, 3000, 3000);
    EXPECT_EQ(plan.surfaceWidth, 2000);
    EXPECT_FALSE(plan.markBanding);
    EXPECT_FALSE(bitmaps.probesAlive());
  }
  {
    SCOPED_TRACE("too large for memory: banded at the page size");
    FakeBitmaps bitmaps;
    BandPlanInput in = Page(1000, 1500);
    in.wholePoster = true;
    in.posterFactor = 2;
    in.measureMemory = true;
    // This is one byte short of the 2000 × 3000 × 25/8 bytes the poster needs. MemoryRows then
    // allows 5999 rows of 1000 pixels, so the 1500-row page is one band.
    in.memory = 2000ull * 3000 * 25 / 8 - 1;
    BandPlan plan = PlanBands(in, bitmaps);
    EXPECT_FALSE(plan.wholePoster);
    EXPECT_EQ(plan.surfaceWidth, 1000);
    ExpectBands(plan, 1, 1500, 1500);
    EXPECT_TRUE(plan.markBanding);  // a banded poster is always marked
  }
  {
    SCOPED_TRACE("a failed probe drops the whole-page bitmap");
    FakeBitmaps bitmaps;
    // The poster probe has 3000 rows and fails. Banding at the page size gives 1500-row probes,
    // which fit.
    bitmaps.probeMaxRows = 2000;
    BandPlanInput in = Page(1000, 1500);
    in.wholePoster = true;
    in.posterFactor = 2;
    in.probes = 1;
    BandPlan plan = PlanBands(in, bitmaps);
    EXPECT_FALSE(plan.wholePoster);
    ExpectBands(plan, 1, 1500, 1500);
  }
}

TEST(BandPlan, ScaledPageTriesTheWholePageFirst) {
  FakeBitmaps bitmaps;
  BandPlanInput in = Page(4800, 6600);
  // The whole-length try succeeds, so the plan is unmarked. With a 1000-row maximum below, it
  // fails, banding proceeds as without it, and the plan is marked.
  in.firstTry = true;
  BandPlan plan = PlanBands(in, bitmaps);
  ExpectBands(plan, 1, 6600, 6600);
  EXPECT_FALSE(plan.markBanding);

  FakeBitmaps small;
  small.bandMaxRows = 1000;
  plan = PlanBands(in, small);
  ExpectBands(plan, 7, 945, 930);
  EXPECT_TRUE(plan.markBanding);
}

}  // namespace
}  // namespace xl::render
