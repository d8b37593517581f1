// Device-context state: where logical points land in device pixels under
// each mapping mode, window and viewport, and world transform, and which
// changes the platform refuses.
#include "gdi/dc_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gdi/region.h"

namespace plat::gdi {
namespace {

// One DPI for both axes, so an inch is 600 device pixels in the metric and English modes.
constexpr int kDpi = 600;

// A case: a name for failure messages, a change applied to a default state, a logical point and
// the device pixels it must reach.
struct Mapping {
  const char* name;
  std::function<void(DcState&)> set;
  POINT logical;
  double x, y;  // device pixels
};

TEST(DcState, LogicalPointsLandWhereEachMappingPutsThem) {
  // Lometric traced: x 254 × 600/254 = 600, and y -508 × (-600/254) = 1200, since the viewport's
  // negative y extent turns y upwards.
  const Mapping cases[] = {
      {"text", [](DcState&) {}, {10, 20}, 10, 20},
      {"text with origins",
       [](DcState& s) {
         // x (110 - 100) + 5 = 15 and y (120 - 100) + 7 = 27: the window origin is subtracted and
         // the viewport origin added.
         s.windowOrg = {100, 100};
         s.viewportOrg = {5, 7};
       },
       {110, 120},
       15,
       27},
      // 0.1 mm units with y up: 254 units are an inch.
      {"lometric",
       [](DcState& s) { s.SetMapMode(MM_LOMETRIC, kDpi, kDpi); },
       {254, -508},
       600,
       1200},
      {"himetric", [](DcState& s) { s.SetMapMode(MM_HIMETRIC, kDpi, kDpi); }, {2540, 0}, 600, 0},
      {"loenglish",
       [](DcState& s) { s.SetMapMode(MM_LOENGLISH, kDpi, kDpi); },
       {100, 50},
       600,
       -300},
      {"hienglish",
       [](DcState& s) { s.SetMapMode(MM_HIENGLISH, kDpi, kDpi); },
       {500, -1000},
       300,
       600},
      {"twips", [](DcState& s) { s.SetMapMode(MM_TWIPS, kDpi, kDpi); }, {1440, -720}, 600, 300},
      {"anisotropic",
       [](DcState& s) {
         // Scales of 400/100 = 4 and -200/100 = -2 map (50, 50) to (200, -100).
         s.SetMapMode(MM_ANISOTROPIC, kDpi, kDpi);
         s.SetWindowExt(100, 100);
         s.SetViewportExt(400, -200);
       },
       {50, 50},
       200,
       -100},
      // Isotropic: the larger scale shrinks to the smaller, signs kept.
      {"isotropic",
       [](DcState& s) {
         // sx 4 exceeds sy 2, so the viewport x extent shrinks to 2 × 100 = 200, and (50, 50)
         // lands at (100, -100).
         s.SetMapMode(MM_ISOTROPIC, kDpi, kDpi);
         s.SetWindowExt(100, 100);
         s.SetViewportExt(400, -200);
       },
       {50, 50},
       100,
       -100},
      {"extents ignored in a fixed mode",
       [](DcState& s) {
         // MM_TEXT fixes the extents. Both calls succeed, change nothing, and the point maps to
         // itself.
         s.SetWindowExt(100, 100);
         s.SetViewportExt(400, 400);
       },
       {3, 4},
       3,
       4},
      {"world turn then page",
       [](DcState& s) {
         s.SetGraphicsMode(GM_ADVANCED);
         // (5, 0) turns to (5·0 + 0·(-1) + 10, 5·1 + 0·0 + 0) = (10, 5), and the viewport origin
         // adds 1000 to x.
         s.SetWorldTransform({0, 1, -1, 0, 10, 0});  // a quarter turn, then 10 right
         s.viewportOrg = {1000, 0};
       },
       {5, 0},
       1010,
       5},
      {"world scale left-multiplied by a move",
       [](DcState& s) {
         s.SetGraphicsMode(GM_ADVANCED);
         s.SetWorldTransform({2, 0, 0, 3, 0, 0});
         XFORM move{1, 0, 0, 1, 10, 10};
         // Left-multiplied, the move applies first: (0, 0) goes to (10, 10), then scales to (20,
         // 30).
         s.ModifyWorldTransform(&move, MWT_LEFTMULTIPLY);  // move first, then scale
       },
       {0, 0},
       20,
       30},
      {"world scale right-multiplied by a move",
       [](DcState& s) {
         s.SetGraphicsMode(GM_ADVANCED);
         s.SetWorldTransform({2, 0, 0, 3, 0, 0});
         XFORM move{1, 0, 0, 1, 10, 10};
         // Right-multiplied, the scale applies first and leaves (0, 0) where it is, then the move
         // gives (10, 10).
         s.ModifyWorldTransform(&move, MWT_RIGHTMULTIPLY);  // scale first, then move
       },
       {0, 0},
       10,
       10},
  };
  for (const Mapping& c : cases) {
    // Each case starts from a default state, so one case's settings never reach the next.
    DcState s;
    c.set(s);
    double x, y;
    s.DeviceTransform().Apply(c.logical.x, c.logical.y, &x, &y);
    EXPECT_NEAR(x, c.x, 1e-9) << c.name;
    EXPECT_NEAR(y, c.y, 1e-9) << c.name;
    Matrix inverse;
    // Every mapping here is invertible, so the device point must come back to the logical one.
    ASSERT_TRUE(s.DeviceTransform().Invert(&inverse)) << c.name;
    double lx, ly;
    inverse.Apply(x, y, &lx, &ly);
    EXPECT_NEAR(lx, c.logical.x, 1e-9) << c.name;
    EXPECT_NEAR(ly, c.logical.y, 1e-9) << c.name;
  }
}

TEST(DcState, RefusedChangesLeaveTheStateAsItWas) {
  DcState s;
  // A default state is in GM_COMPATIBLE, where no world transform may be set.
  EXPECT_FALSE(s.SetWorldTransform({2, 0, 0, 2, 0, 0}));  // compatible mode has none
  EXPECT_TRUE(s.world.IsIdentity());
  ASSERT_TRUE(s.SetGraphicsMode(GM_ADVANCED));
  // The determinant is 1·4 - 2·2 = 0.
  EXPECT_FALSE(s.SetWorldTransform({1, 2, 2, 4, 0, 0}));  // not invertible
  // A NaN entry makes the determinant non-finite.
  EXPECT_FALSE(s.SetWorldTransform({NAN, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(s.ModifyWorldTransform(nullptr, MWT_LEFTMULTIPLY));
  // 7 is none of the MWT_ modes.
  EXPECT_FALSE(s.ModifyWorldTransform(nullptr, 7));
  ASSERT_TRUE(s.SetWorldTransform({2, 0, 0, 2, 0, 0}));
  EXPECT_FALSE(s.SetGraphicsMode(GM_COMPATIBLE));  // while a transform is set
  EXPECT_TRUE(s.ModifyWorldTransform(nullptr, MWT_IDENTITY));
  EXPECT_TRUE(s.SetGraphicsMode(GM_COMPATIBLE));
  EXPECT_FALSE(s.SetGraphicsMode(3));
  // 9 is no mapping mode, and the refusal leaves MM_TEXT in place.
  EXPECT_FALSE(s.SetMapMode(9, kDpi, kDpi));
  EXPECT_EQ(s.mapMode, MM_TEXT);
  ASSERT_TRUE(s.SetMapMode(MM_ANISOTROPIC, kDpi, kDpi));
  EXPECT_FALSE(s.SetWindowExt(0, 5));
  EXPECT_FALSE(s.SetViewportExt(5, 0));
  // Entering MM_ANISOTROPIC keeps the default {1, 1} extents, and the refused calls leave them
  // unchanged.
  EXPECT_EQ(s.windowExt.cx, 1);
}

TEST(Region, CombinationsKeepTheRectanglesBandedAndMinimal) {
  Region a(RECT{0, 0, 10, 10});
  Region b(RECT{5, 5, 15, 15});
  struct Case {
    int mode;
    std::vector<RECT> expected;
  };
  // The overlapping squares split into y-bands 0–5, 5–10 and 10–15, each holding the x-spans that
  // cover it.
  const Case cases[] = {
      {RGN_AND, {{5, 5, 10, 10}}},
      {RGN_OR, {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
      {RGN_XOR, {{0, 0, 10, 5}, {0, 5, 5, 10}, {10, 5, 15, 10}, {5, 10, 15, 15}}},
      {RGN_DIFF, {{0, 0, 10, 5}, {0, 5, 5, 10}}},
      {RGN_COPY, {{0, 0, 10, 10}}},
  };
  for (const Case& c : cases) {
    Region r = Region::Combine(a, b, c.mode);
    ASSERT_EQ(r.Rects().size(), c.expected.size()) << c.mode;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const RECT &got = r.Rects()[i], &want = c.expected[i];
      EXPECT_TRUE(got.left == want.left && got.top == want.top && got.right == want.right &&
                  got.bottom == want.bottom)
          << "mode " << c.mode << " rect " << i << ": " << got.left << "," << got.top << ","
          << got.right << "," << got.bottom;
    }
  }
  // Bands of equal spans merge again; touching rectangles become one.
  Region merged = Region::FromRects({{0, 0, 5, 5}, {5, 0, 10, 5}, {0, 5, 10, 9}});
  // The first two rectangles join into 0–10 on band 0–5, and band 5–9 has the same span, so
  // everything merges into 0,0,10,9.
  ASSERT_EQ(merged.Rects().size(), 1u);
  EXPECT_EQ(merged.Complexity(), SIMPLEREGION);
  EXPECT_EQ(merged.Rects()[0].bottom, 9);
  // Disjoint squares have an empty intersection.
  EXPECT_TRUE(Region::Combine(a, Region(RECT{20, 20, 30, 30}), RGN_AND).Empty());
  EXPECT_TRUE(Region(RECT{5, 5, 5, 9}).Empty());  // empty rectangles are no region
  // (14, 14) lies inside b, while (14, 2) is right of a and above b.
  EXPECT_TRUE(Region::Combine(a, b, RGN_OR).Contains(14, 14));
  EXPECT_FALSE(Region::Combine(a, b, RGN_OR).Contains(14, 2));
}

}  // namespace
}  // namespace plat::gdi
