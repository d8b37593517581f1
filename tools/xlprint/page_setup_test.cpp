/*
 * Tests the two placement functions against fixed data: MatchingPaper against five papers, with
 * page sizes given in points and divided by 72 to get inches, and PlacePage against A4 sheets at
 * 600 and 1200 dpi. Each table case runs under SCOPED_TRACE, so a failure names its case.
 */
#include "page_setup.h"

#include <gtest/gtest.h>

namespace xlprint {
namespace {

const std::vector<PrinterPaper> kPapers = {
    {1, "Letter", 2159, 2794}, {9, "A4", 2100, 2970},      {11, "A5", 1480, 2100},
    {5, "Legal", 2159, 3556},  {20, "Com-10", 1047, 2413},
};

TEST(MatchingPaperTest, PagesFindThePaperOfTheirSizeEitherWayRound) {
  struct Case {
    double w, h;        // points
    const char* paper;  // null: none
  };
  // For example, 600 pt is 8.333 in, or 2116.7 tenths of a millimetre, within 20 of A4's 2100. 620
  // pt gives 2187.2, which is 28 from Letter's 2159 and too far from every paper.
  const Case cases[] = {
      {595.28, 841.89, "A4"}, {595, 842, "A4"},     {842, 595, "A4"},  // landscape
      {612, 792, "Letter"},   {612, 1008, "Legal"}, {420, 595, "A5"},
      {600, 842, "A4"},  // 1.7 mm wider: a rounded size, still A4
      {567, 567, nullptr},    {620, 842, nullptr},  {0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    std::optional<size_t> i = MatchingPaper(kPapers, c.w / 72, c.h / 72);
    if (c.paper == nullptr) {
      // The paper's name is streamed only when the expectation fails, that is, when a paper was
      // found.
      EXPECT_FALSE(i.has_value()) << kPapers[*i].name;
    } else {
      ASSERT_TRUE(i.has_value());
      EXPECT_EQ(kPapers[*i].name, c.paper);
    }
  }
}

// A4 at 600 dpi with a 4 mm unprintable margin (about 96 pixels).
const SheetGeometry kA4{600, 600, 4961, 7016, 96, 100, 4768, 6816};

TEST(PlacePageTest, ActualSizeMapsThePageOntoThePaperCorners) {
  PagePlacement p = PlacePage(595.28 / 72, 841.89 / 72, kA4, PageScaling::kActualSize, 600);
  EXPECT_EQ(p.scale, 1);
  EXPECT_NEAR(p.destWidth, 4961, 1);
  EXPECT_NEAR(p.destHeight, 7016, 1);
  // The page's corner is the paper's: the printable area starts inside it.
  EXPECT_NEAR(p.x, -96, 1);
  EXPECT_NEAR(p.y, -100, 1);
  EXPECT_FALSE(p.offPaper);
}

TEST(PlacePageTest, ScalingModes) {
  struct Case {
    const char* name;
    double w, h;  // inches
    PageScaling scaling;
    double scale;
    bool offPaper;
  };
  // The printable width limits A3: 7.947 in / 11.69 is about 0.680, while 11.36 in / 16.54 is
  // about 0.687.
  const double fitA3 = std::min(4768.0 / 600 / 11.69, 6816.0 / 600 / 16.54);
  const Case cases[] = {
      {"A3 at 100 % runs off the paper", 11.69, 16.54, PageScaling::kActualSize, 1, true},
      {"A3 shrunk to the printable area", 11.69, 16.54, PageScaling::kShrinkToFit, fitA3, false},
      {"a small page is not enlarged", 4, 6, PageScaling::kShrinkToFit, 1, false},
      {"a small picture is fitted", 4, 6, PageScaling::kFit, 6816.0 / 600 / 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PagePlacement p = PlacePage(c.w, c.h, kA4, c.scaling, 600);
    EXPECT_NEAR(p.scale, c.scale, 1e-9);
    EXPECT_EQ(p.offPaper, c.offPaper);
    if (c.scaling != PageScaling::kActualSize) {
      // The extra pixel allows for lround rounding srcWidth up.
      EXPECT_LE(p.destWidth, kA4.areaWidth + 1);
      EXPECT_LE(p.destHeight, kA4.areaHeight + 1);
    }
  }
}

TEST(PlacePageTest, FinerDevicesDrawFromA600DpiSource) {
  const SheetGeometry fine{1200, 1200, 9922, 14032, 192, 200, 9536, 13632};
  // The step is (1200 + 599) / 600 = 2, so srcWidth is lround(8.27 * 1200 / 2) = 4962.
  PagePlacement p = PlacePage(8.27, 11.69, fine, PageScaling::kActualSize, 600);
  EXPECT_EQ(p.stepX, 2);
  EXPECT_EQ(p.stepY, 2);
  EXPECT_EQ(p.destWidth, p.srcWidth * 2);
  EXPECT_NEAR(p.srcWidth, 4962, 1);
}

}  // namespace
}  // namespace xlprint
