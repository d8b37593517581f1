/*
 * Checks the per-pixel colour arithmetic and table handling: tetrahedral weights over a 17-point
 * grid, RGB-to-CMYK conversion through the colour table and then per-ink curves, the None and grey
 * paths, brightness, contrast, offset and saturation adjustments, record parsing and installing,
 * and calibration curve building. ColorFixture gives each test its own work block with identity
 * curves, so a conversion reflects the table alone until a test edits a curve.
 */
#include "render/raster/color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace xl::raster {
namespace {

// Colour parameters over their own buffers, with identity curves unless a
// test builds real ones.
struct ColorFixture {
  // Same layout the renderer uses: the colour table first, then the curves.
  std::vector<BYTE> block = std::vector<BYTE>(kColorBlockBytes, 0);
  ColorParams cp{};

  ColorFixture() {
    cp.colorOn = 1;
    cp.colorLut = block.data();
    cp.curves = block.data() + kColorLutBytes;
    // Four 256-entry identity curves, so every curve passes its input through unchanged.
    for (int p = 0; p < 4; ++p) {
      for (int i = 0; i < 256; ++i) {
        cp.curves[256 * p + i] = static_cast<BYTE>(i);
      }
    }
  }

  void SetEntry(int r, int g, int b, Inks ink) {
    // Grid coordinates run 0 to 16 per channel and each entry is 8 bytes, e.g. (1, 0, 0) starts at
    // 17 * 17 * 8 = 2312.
    BYTE* e = cp.colorLut + ((r * 17 + g) * 17 + b) * 8;
    const BYTE v[4] = {ink.c, ink.m, ink.y, ink.k};
    for (int i = 0; i < 4; ++i) {
      // Each ink takes two bytes, its value followed by a zero byte.
      e[2 * i] = v[i];
      e[2 * i + 1] = 0;
    }
  }

  // Cyan follows red, magenta green, yellow blue, black their sum: any mix-up
  // of the corners shows as a wrong ink.
  void LinearTable() {
    for (int r = 0; r < 17; ++r) {
      for (int g = 0; g < 17; ++g) {
        for (int b = 0; b < 17; ++b) {
          // Grid point 0 gives 255 and point 16 gives 255 - min(255, 256) = 0, so an input of 255
          // maps to no ink.
          auto v = [](int k) { return 255 - std::min(255, 16 * k); };
          SetEntry(r, g, b,
                   {static_cast<BYTE>(v(r)), static_cast<BYTE>(v(g)), static_cast<BYTE>(v(b)),
                    static_cast<BYTE>((v(r) + v(g) + v(b)) / 3)});
        }
      }
    }
  }
};

// For every fractional position the weights must sum to t (226 to 229) over at most four corners,
// one tetrahedron. 255 * t must fit in 16 bits, and the weighted corner position must land within
// 0.1 of the fraction in each axis.
TEST(TetraWeightsTest, FollowTheTetrahedralRule) {
  for (UINT fx = 0; fx <= 16; ++fx) {
    for (UINT fy = 0; fy <= 16; ++fy) {
      for (UINT fz = 0; fz <= 16; ++fz) {
        const TetraWeight& tw = TetraWeightAt(fx, fy, fz);
        int sum = 0, nonzero = 0;
        int centre[3] = {0, 0, 0};  // weighted corner position
        for (int i = 0; i < 8; ++i) {
          sum += tw.w[i];
          nonzero += tw.w[i] != 0;
          // Corner index bit 2 is x, bit 0 is y and bit 1 is z.
          centre[0] += tw.w[i] * (i >> 2 & 1);
          centre[1] += tw.w[i] * (i & 1);
          centre[2] += tw.w[i] * (i >> 1 & 1);
        }
        ASSERT_EQ(sum, tw.t);
        ASSERT_GE(tw.t, 226);
        ASSERT_LE(tw.t, 229);
        ASSERT_LE(nonzero, 4);
        ASSERT_LT(255 * tw.t, 65536);
        const UINT f[3] = {fx, fy, fz};
        for (int a = 0; a < 3; ++a) {
          ASSERT_NEAR(centre[a] * 16.0 / tw.t, f[a], 0.1) << fx << "," << fy << "," << fz;
        }
      }
    }
  }
  // (0,1,0) is the second corner, (1,0,0) the fifth.
  EXPECT_EQ(TetraWeightAt(0, 16, 0).w[1], 228);
  EXPECT_EQ(TetraWeightAt(16, 0, 0).w[4], 228);
  EXPECT_EQ(TetraWeightAt(0, 0, 16).w[2], 228);
}

TEST(ConvertPixelTest, InterpolatesTheTableAndAppliesTheCurves) {
  ColorFixture f;
  f.LinearTable();
  f.cp.blackC = 1, f.cp.blackM = 2, f.cp.blackY = 3, f.cp.blackK = 4;
  EXPECT_EQ(ConvertPixel(f.cp, 255, 255, 255), (Inks{0, 0, 0, 0}));
  // The black corner is replaced by the black amounts rather than read from the table.
  EXPECT_EQ(ConvertPixel(f.cp, 0, 0, 0), (Inks{1, 2, 3, 4})) << "black amounts";
  // 255 reaches grid point 16 exactly.
  EXPECT_EQ(ConvertPixel(f.cp, 255, 0, 0), (Inks{0, 255, 255, 170}));
  for (const auto [r, g, b] : {std::array{100, 37, 201}, std::array{17, 250, 128},
                               std::array{128, 128, 128}, std::array{254, 1, 33}}) {
    const Inks ink =
        ConvertPixel(f.cp, static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b));
    // The table is linear, so interpolation between grid points should be off by at most 1.
    EXPECT_NEAR(ink.c, 255 - r, 1) << r << "," << g << "," << b;
    EXPECT_NEAR(ink.m, 255 - g, 1);
    EXPECT_NEAR(ink.y, 255 - b, 1);
  }
  // Every ink goes through its own curve last.
  for (int i = 0; i < 256; ++i) {
    f.cp.curves[kCurveMagenta + i] = static_cast<BYTE>(255 - i);
  }
  // Table magenta for (255, 0, 255) is 255, which the reversed magenta curve turns into 0.
  EXPECT_EQ(ConvertPixel(f.cp, 255, 0, 255).m, 0);
}

TEST(ConvertPixelNoneTest, GreyComponentThroughTheNoneCurves) {
  ColorFixture f;
  BYTE* t = f.cp.colorLut;
  for (int i = 0; i < 256; ++i) {
    t[i] = static_cast<BYTE>(i / 2);        // T0
    t[256 + i] = static_cast<BYTE>(i / 3);  // T1
    t[512 + i] = static_cast<BYTE>(i / 4);  // T2
    t[768 + i] = static_cast<BYTE>(i);      // T3
  }
  t[0] = 5;
  // A = 255 - 200 = 55: black T3[55]; cyan (255-200) - 55 + T0[55] = 27.
  EXPECT_EQ(ConvertPixelNone(f.cp, 200, 100, 50), (Inks{27, 100 + 18, 150 + 13, 55}));
  // A = 255: black T3[255] = 255; cyan 0 + T0[255] = 127; magenta T1[255] = 85; yellow T2[255] =
  // 63.
  EXPECT_EQ(ConvertPixelNone(f.cp, 0, 0, 0), (Inks{127, 85, 63, 255}));
  f.cp.pureBlack = 1;
  // With pureBlack, a black pixel prints with black ink only.
  EXPECT_EQ(ConvertPixelNone(f.cp, 0, 0, 0), (Inks{0, 0, 0, 255}));
  f.cp.pureBlack = 0;
  f.cp.twoColorMode = 4;  // Black & Magenta: L of (0, 0, 255) is 29
  // Magenta becomes 255 - 29 = 226 and every other ink is 0.
  EXPECT_EQ(ConvertPixelNone(f.cp, 0, 0, 255), (Inks{0, 226, 0, 0}));
}

TEST(GreyOfPixelTest, MonoCurveThenBlackCurve) {
  ColorFixture f;
  for (int i = 0; i < 256; ++i) {
    f.cp.colorLut[i] = static_cast<BYTE>(255 - i);  // reversed, to see which index is used
    f.cp.curves[i] = static_cast<BYTE>(i / 2);
  }
  // White yields no ink, even though the reversed table and the halving curve would otherwise give
  // a nonzero value.
  EXPECT_EQ(GreyOfPixel(f.cp, 255, 255, 255), 0);
  EXPECT_EQ(Luminance(0, 0, 255), 29);
  // Luminance 29 reads the table at 255 - 29 = 226, giving 29, which the curve halves to 14.
  EXPECT_EQ(GreyOfPixel(f.cp, 0, 0, 255), (255 - (255 - 29)) / 2);
  EXPECT_EQ(GreyOfPixel(f.cp, 0, 0, 0), 0);
}

// Each channel moves by its distance from the middle of max and min times s / 50, away from it for
// positive s and toward it for negative, e.g. (50, 200, 100) at -20 moves 50 up 30 and 100 up 10.
TEST(SaturatePixelTest, Cases) {
  const struct {
    int s;
    std::array<BYTE, 3> in, out;
  } cases[] = {
      {10, {255, 0, 0}, {255, 0, 0}},          // a channel at 0 or 255: unchanged
      {10, {128, 128, 128}, {128, 128, 128}},  // grey: unchanged
      {0, {200, 100, 50}, {200, 100, 50}},
      {-10, {200, 100, 50}, {185, 105, 65}},  // toward the middle value 125
      {-20, {50, 200, 100}, {80, 170, 110}},
      {10, {200, 100, 50}, {215, 95, 35}},  // k = 75 * 10 / 50 = 15
      {20, {240, 100, 30}, {255, 95, 15}},  // k limited to 255 - 240
  };
  for (const auto& c : cases) {
    BYTE r = c.in[0], g = c.in[1], b = c.in[2];
    SaturatePixel(c.s, r, g, b);
    EXPECT_EQ((std::array<BYTE, 3>{r, g, b}), c.out) << c.s << " " << int{c.in[0]};
  }
}

TEST(AdjustPixelTest, Cases) {
  const struct {
    SHORT brightness, contrast, red, green, blue, two;
    std::array<BYTE, 3> in, out;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, {10, 20, 30}, {10, 20, 30}},
      {40, 0, 0, 0, 0, 0, {10, 230, 30}, {50, 255, 70}},
      {40, 50, 0, 0, 0, 0, {255, 255, 255}, {255, 255, 255}},  // white stays white
      {0, 50, 0, 0, 0, 0, {28, 128, 228}, {0, 128, 255}},      // 28 - 50 clamps
      {0, -50, 0, 0, 0, 0, {28, 129, 228}, {78, 129, 178}},
      {0, 0, 19, -19, 0, 0, {10, 10, 10}, {29, 0, 10}},
      {0, 0, 0, 0, 0, 4, {0, 0, 255}, {255, 29, 255}},  // Black & Magenta
      {0, 0, 0, 0, 0, 4, {0, 0, 0}, {0, 0, 0}},         // black stays black
      {0, 0, 0, 0, 0, 3, {255, 0, 0}, {76, 255, 255}},  // Black & Cyan
  };
  for (const auto& c : cases) {
    ColorParams cp{};
    cp.brightness = c.brightness;
    cp.contrast = c.contrast;
    cp.redOffset = c.red;
    cp.greenOffset = c.green;
    cp.blueOffset = c.blue;
    cp.twoColorMode = c.two;
    BYTE r = c.in[0], g = c.in[1], b = c.in[2];
    AdjustPixel(cp, r, g, b);
    EXPECT_EQ((std::array<BYTE, 3>{r, g, b}), c.out)
        << c.brightness << " " << c.contrast << " " << c.two;
  }
}

TEST(SetAdjustmentsTest, ScalesTheSettingsAndSetsTheFlag) {
  ColorParams cp{};
  cp.colorOn = 1;
  // Input order is brightness, contrast, red, green, blue, saturation; 20 * 255 / 128 gives 39.
  SetAdjustments(cp, {-1, 5, -1, 1, 20, -20});
  EXPECT_EQ(cp.brightness, -2) << "-255 >> 7 rounds toward minus infinity";
  EXPECT_EQ(cp.contrast, 5);
  EXPECT_EQ(cp.redOffset, -1) << "-255 / 128 truncates toward zero";
  EXPECT_EQ(cp.greenOffset, 1);
  EXPECT_EQ(cp.blueOffset, 39);
  EXPECT_EQ(cp.saturation, -20);
  EXPECT_EQ(cp.adjustFlag, 1);

  SetAdjustments(cp, {0, 0, 0, 0, 0, 7});
  EXPECT_EQ(cp.adjustFlag, 0) << "saturation alone is no adjustment";
  cp.twoColorMode = 4;
  SetAdjustments(cp, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(cp.adjustFlag, 1) << "a two-colour mode is";

  ColorParams mono{};
  // With colour off, offsets and saturation are dropped, while brightness still scales (3 * 255 >>
  // 7 = 5) and sets the flag.
  SetAdjustments(mono, {3, 0, 10, 10, 10, 10});
  EXPECT_EQ(mono.brightness, 5);
  EXPECT_EQ(mono.redOffset, 0);
  EXPECT_EQ(mono.saturation, 0);
  EXPECT_EQ(mono.adjustFlag, 1);
}

TEST(ColorTableRecordTest, ParsesTheHeaderAndRejectsBrokenRecords) {
  const auto rec = BuiltinColorTable(kKindVivid, true, false);
  const auto view = ParseColorTableRecord(rec);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, "QX-70xxC CAPT ImpGray=OFF Ver1.07 (2007/07/11) Vivid");
  EXPECT_EQ(view->kind, kKindVivid);
  EXPECT_EQ(view->capt, 1);
  EXPECT_EQ(view->improveGray, 0);
  EXPECT_EQ(view->data.size(), kColorLutBytes);

  std::vector<BYTE> bad(rec.begin(), rec.end());
  // Bytes 4 and 5 hold the data offset; pointing it past the record's end must be refused.
  bad[4] = 0xFF, bad[5] = 0xFF;  // data offset past the end
  EXPECT_FALSE(ParseColorTableRecord(bad));
  std::vector<BYTE> unterminated(rec.begin(), rec.begin() + 40);
  unterminated[4] = 40, unterminated[5] = 0;
  EXPECT_FALSE(ParseColorTableRecord(unterminated));
  // Anything shorter than the 32-byte header is refused.
  EXPECT_FALSE(ParseColorTableRecord(std::span(rec.data(), 31)));
  // Long titles are cut to 100 characters.
  std::vector<BYTE> longTitle(32, 0);
  longTitle[0] = 32, longTitle[8] = 32;
  longTitle.insert(longTitle.end(), 150, 'x');
  longTitle.push_back(0);
  // The data offset is set to the record's full length, so the parsed data is empty.
  longTitle[4] = static_cast<BYTE>(longTitle.size());
  const auto cut = ParseColorTableRecord(longTitle);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->title.size(), kMaxTitleChars);
  EXPECT_TRUE(cut->data.empty());

  ColorFixture f;
  // Installing fails when the record holds fewer bytes than asked for, and leaves the caller to
  // keep its old table.
  EXPECT_FALSE(InstallColorTable(*cut, 1, f.cp)) << "data too short";
  EXPECT_TRUE(InstallColorTable(*view, kColorLutBytes, f.cp));
  EXPECT_EQ(std::memcmp(f.cp.colorLut, view->data.data(), kColorLutBytes), 0);
}

TEST(ColorTableRecordTest, DamagedRecordsStayInsideTheirBytes) {
  // Records read from a resource library are outside input: every damaged
  // header either parses to a view inside the record or is refused.
  const auto good = BuiltinColorTable(kKindMatchMonitor, false, false);
  // A fixed seed keeps the damaged records the same on every run.
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::vector<BYTE> rec(good.begin(), good.begin() + 32 + rng() % 200);
    for (int k = 0; k < 3; ++k) {
      // Corruption lands in the first 40 bytes, which cover the header and the start of the title.
      rec[rng() % std::min<size_t>(40, rec.size())] = static_cast<BYTE>(rng());
    }
    const auto view = ParseColorTableRecord(rec);
    if (view) {
      ASSERT_GE(view->data.data(), rec.data());
      ASSERT_LE(view->data.data() + view->data.size(), rec.data() + rec.size());
      ASSERT_LE(view->title.size(), kMaxTitleChars);
      ASSERT_EQ(view->title.find('\0'), std::string_view::npos);
    }
  }
}

TEST(ColorTableRecordTest, ResourceNumbersAndBlackAmounts) {
  EXPECT_EQ(ColorTableResource(false, false, false), 101u);
  EXPECT_EQ(ColorTableResource(false, true, true), 104u);
  EXPECT_EQ(ColorTableResource(true, false, true), 106u);
  EXPECT_EQ(ColorTableResource(true, true, false), 107u);

  ColorFixture f;
  const auto view = ParseColorTableRecord(BuiltinColorTable(kKindMatchMonitor, false, true));
  ASSERT_TRUE(view && InstallColorTable(*view, kColorLutBytes, f.cp));
  for (int i = 0; i < 256; ++i) {
    f.cp.curves[kCurveBlack + i] = static_cast<BYTE>(i / 2);
  }
  f.cp.pureBlack = 1;  // Enhance Black Printing off: black ink alone
  SetBlackAmounts(f.cp);
  // pureBlack uses only the black ink at full strength, so the halving curve gives 255 / 2 = 127.
  EXPECT_EQ((Inks{f.cp.blackC, f.cp.blackM, f.cp.blackY, f.cp.blackK}), (Inks{0, 0, 0, 127}));
  f.cp.pureBlack = 0;  // the table's composite black
  SetBlackAmounts(f.cp);
  // The table's composite black goes through the curves, and the halved black curve gives 107.
  EXPECT_EQ((Inks{f.cp.blackC, f.cp.blackM, f.cp.blackY, f.cp.blackK}), (Inks{112, 103, 97, 107}));
}

TEST(CalibrationCurveTest, CurveTypes) {
  // Types 3 to 5 are the ones the next test expects to print lighter, stopping below 255.
  EXPECT_EQ(CurveType(false, false, false), 0);
  EXPECT_EQ(CurveType(false, false, true), 1);
  EXPECT_EQ(CurveType(false, true, true), 2);
  EXPECT_EQ(CurveType(true, false, false), 3);
  EXPECT_EQ(CurveType(true, false, true), 4);
  EXPECT_EQ(CurveType(true, true, false), 5);
}

// Typical calibration values: a base value, five measured steps, a gain of
// 456 / 255 (cal[6] * 256 + cal[7]) and padding.
constexpr WORD kMeasured[11] = {40, 60, 100, 150, 200, 240, 1, 200, 0, 0, 0};
// The black plane's measurements have zero middle steps, so the curve must still rise steadily.
constexpr WORD kBlackMeasured[11] = {40, 0, 0, 0, 120, 90, 1, 200, 0, 0, 0};

TEST(CalibrationCurveTest, CurvesAreMonotoneAndKeepTheirEnds) {
  for (int plane = 0; plane < 4; ++plane) {
    for (bool capt : {false, true}) {
      for (int type = 0; type <= 5; ++type) {
        BYTE curve[256];
        BuildCalibrationCurve(plane, plane == 3 ? kBlackMeasured : kMeasured, capt, type, curve);
        SCOPED_TRACE(testing::Message()
                     << "plane " << plane << " capt " << capt << " type " << type);
        // Each curve starts at 0, stays at least 1 after it and never decreases.
        EXPECT_EQ(curve[0], 0);
        for (int i = 1; i < 256; ++i) {
          ASSERT_GE(curve[i], 1);
          ASSERT_GE(curve[i], curve[i - 1]) << i;
        }
        if (type <= 2) {
          EXPECT_EQ(curve[255], 255);
        } else {
          EXPECT_LT(curve[255], 255) << "toner save prints lighter";
        }
      }
    }
  }
}

TEST(CalibrationCurveTest, DirectControlPointsAndStoredValues) {
  // cal[0] = 255: the values are the points; a straight response of slope
  // 1/2 from 7 inverts to about twice the target.
  WORD cal[11];
  for (int k = 0; k < 11; ++k) {
    // The values climb from 7 in integer steps of 255 / 20.
    cal[k] = static_cast<WORD>(7 + k * 255 / 20);
  }
  cal[0] = 255;
  BYTE curve[256];
  BuildCalibrationCurve(0, cal, false, 3, curve);  // target 7 + e (0.7 * 130 - 7)
  for (int i : {51, 128, 200}) {
    const double target = 7 + i / 255.0 * (0.7 * 130 - 7);
    EXPECT_NEAR(curve[i], (target - 7) * 2, 3.0) << i;
  }

  // 0xAA marks curve bytes that building left untouched.
  std::vector<BYTE> curves(kCurvesBytes, 0xAA);
  std::array<BYTE, kCalibrationCount> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    // Each set has 11 values, so index 44 starts a set with kMeasured[0] = 40.
    values[i] = static_cast<BYTE>(i < 44 ? 255 : kMeasured[i % 11]);  // CAPT sets direct
  }
  BuildCalibrationCurves(values, false, false, 0, curves.data());
  // The stored values go to every second byte from kCalibrationValues, each followed by a zero
  // byte.
  EXPECT_EQ(curves[kCalibrationValues + 2 * 44], kMeasured[0]);
  EXPECT_EQ(curves[kCalibrationValues + 2 * 44 + 1], 0);
  BYTE black[256];
  BuildCalibrationCurve(3, kMeasured, false, 0, black);
  EXPECT_EQ(std::memcmp(curves.data(), black, 256), 0) << "monochrome: black from K at 0";
  EXPECT_EQ(curves[256], 0xAA) << "monochrome builds no other curve";
}

}  // namespace
}  // namespace xl::raster
