#include "render/core/length_units.h"

#include <gtest/gtest.h>

namespace xl::render {
namespace {

TEST(LengthUnits, ToPixelsDerivesCommonResolutionsFrom300Dpi) {
  struct Case {
    int32_t length;
    int32_t resolution;
    int32_t pixels;
  };
  const Case cases[] = {
      {18432, 300, 300},
      {18432, 600, 600},
      {18432, 1200, 1200},
      {18432, 150, 150},
      {18432, 75, 75},
      {18432, 72, 72},
      {18432, 400, 400},
      // A4 width (595.28 pt): 2480.33 px at 300, even at 600, a multiple of 4 at 1200.
      {152391, 300, 2480},
      {152391, 600, 4960},
      {152391, 1200, 9920},
      // 12.5 rounds away from zero at 300 dpi, then doubles to 26 (not 25) at
      // 600 dpi; other resolutions round once.
      {768, 300, 13},
      {768, 600, 26},
      {768, 1200, 52},
      {768, 150, 6},
      {768, 200, 8},
      {-768, 300, -13},
      {-768, 600, -26},
      {0, 600, 0},
      // Half a 600 dpi pixel: rounding at 300 dpi first gives 2, not 1.
      {46, 600, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toPixels(c.length, c.resolution), c.pixels) << c.length << " @ " << c.resolution;
  }
}

TEST(LengthUnits, MicrometresRoundHalfAwayFromZero) {
  EXPECT_EQ(toMicrometres(18432), 25400);
  EXPECT_EQ(toMicrometres(152391), 210001);  // 210000.6: not an exact inverse
  EXPECT_EQ(toMicrometres(-18432), -25400);
  EXPECT_EQ(fromMicrometres(25400), 18432);
  EXPECT_EQ(fromMicrometres(210000), 152391);
  EXPECT_EQ(fromMicrometres(-25400), -18432);
  EXPECT_EQ(fromMicrometres(0), 0);
}

}  // namespace
}  // namespace xl::render
