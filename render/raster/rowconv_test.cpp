#include "render/raster/rowconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "render/raster/screens.h"

namespace xl::raster {
namespace {

using Bytes = std::vector<BYTE>;

// Colour parameters with a loaded table (or None curves) and identity curves.
struct Params {
  Bytes block = Bytes(kColorBlockBytes, 0);
  ColorParams cp{};

  explicit Params(WORD kind = kKindMatchMonitor) {
    cp.colorOn = 1;
    cp.colorLut = block.data();
    cp.curves = block.data() + kColorLutBytes;
    for (int p = 0; p < 4; ++p) {
      for (int i = 0; i < 256; ++i) {
        cp.curves[256 * p + i] = static_cast<BYTE>(i);
      }
    }
    const auto view = ParseColorTableRecord(BuiltinColorTable(kind, false, false));
    const size_t bytes = kind == kKindNone   ? kNoneTableBytes
                         : kind == kKindMono ? kMonoTableBytes
                                             : kColorLutBytes;
    EXPECT_TRUE(InstallColorTable(*view, bytes, cp));
    if (kind <= kKindVivid) {
      SetBlackAmounts(cp);
    }
  }

  // Every colour of the grid converts to the same inks.
  void ConstantTable(Inks ink) {
    for (size_t e = 0; e < kGridEntries; ++e) {
      const BYTE v[4] = {ink.c, ink.m, ink.y, ink.k};
      for (int i = 0; i < 4; ++i) {
        cp.colorLut[e * 8 + 2 * i] = v[i];
        cp.colorLut[e * 8 + 2 * i + 1] = 0;
      }
    }
  }
};

struct Rgb {
  BYTE r, g, b;
};

Bytes Pixels(const std::vector<Rgb>& px) {
  Bytes out;
  for (const Rgb& p : px) {
    out.insert(out.end(), {p.r, p.g, p.b});
  }
  return out;
}

struct Planes {
  Bytes rows[4];
  explicit Planes(size_t bytes, BYTE fill = 0xA5) {
    for (Bytes& r : rows) {
      r.assign(bytes, fill);
    }
  }
  BYTE Run(RowConverter conv,
           const Bytes& src,
           const ColorParams& cp,
           LONG x0,
           LONG y,
           LONG count,
           bool reverse = false) {
    const BYTE* first = reverse ? src.data() + src.size() - 3 : src.data();
    return conv(first, rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), cp, x0, y,
                reverse ? -3 : 3, count);
  }
  int Bit(int plane, LONG x) const { return rows[plane][x / 8] >> (7 - x % 8) & 1; }
  int Nibble(int plane, LONG x) const {
    return x % 2 ? rows[plane][x / 2] & 15 : rows[plane][x / 2] >> 4;
  }
};

// The pixel rule each kind follows, from the pixel functions.
Inks ReferenceInks(RowKind kind, const ColorParams& cp, Rgb p) {
  if (p.r == 255 && p.g == 255 && p.b == 255) {
    return {0, 0, 0, 0};
  }
  const bool table = kind == RowKind::kTable || kind == RowKind::kTableAdjust;
  if (table && p.r == 0 && p.g == 0 && p.b == 0) {
    return {cp.blackC, cp.blackM, cp.blackY, cp.blackK};
  }
  if (kind == RowKind::kTableAdjust || kind == RowKind::kGreyAdjust) {
    SaturatePixel(cp.saturation, p.r, p.g, p.b);
    if (cp.adjustFlag) {
      AdjustPixel(cp, p.r, p.g, p.b);
    }
  }
  switch (kind) {
    case RowKind::kTable:
    case RowKind::kTableAdjust:
      return ConvertPixel(cp, p.r, p.g, p.b);
    case RowKind::kNone:
      return ConvertPixelNone(cp, p.r, p.g, p.b);
    default:
      return {0, 0, 0, GreyOfPixel(cp, p.r, p.g, p.b)};
  }
}

BYTE InkOf(const Inks& i, int p) {
  const BYTE v[4] = {i.c, i.m, i.y, i.k};
  return v[p];
}

// Converts rows of runs with every converter and compares each plane pixel
// with the screening rule applied pixel by pixel; bits outside the row keep
// their old values.
void CheckAgainstReference(RowKind kind, bool four, Params& params) {
  std::mt19937 rng(static_cast<unsigned>(kind) * 7 + four);
  const Rgb palette[] = {{255, 255, 255}, {0, 0, 0},     {200, 30, 90}, {12, 240, 128},
                         {128, 128, 128}, {255, 255, 0}, {1, 2, 3},     {90, 90, 250}};
  const RowConverter conv = SelectRowConverter(kind, four);
  const bool grey = kind == RowKind::kGrey || kind == RowKind::kGreyAdjust;
  // Trials 4 and 5 of every six are photographs: every pixel its own
  // colour (random, or a gradient with noise that reaches white and black
  // and repeats now and then), over rows long enough for several batches.
  for (int trial = 0; trial < 36; ++trial) {
    const int shape = trial % 6;
    const LONG count = 1 + static_cast<LONG>(rng() % (shape >= 4 ? 700 : 300));
    const LONG x0 = trial % 3 == 0 ? 0 : static_cast<LONG>(rng() % 50);
    const LONG y = static_cast<LONG>(rng() % 1000);
    const bool reverse = trial % 4 == 1;
    std::vector<Rgb> px;
    auto noisy = [&](int base) {
      return static_cast<BYTE>(std::clamp(base + static_cast<int>(rng() % 41) - 20, 0, 255));
    };
    while (static_cast<LONG>(px.size()) < count) {
      const int at = static_cast<int>(px.size());
      if (shape == 4) {
        px.push_back(
            {static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng())});
      } else if (shape == 5) {
        const int base = (at * 300 / count) - 20;
        const Rgb c{noisy(base), noisy(255 - base), noisy(base / 2 + 100)};
        px.insert(px.end(), rng() % 16 == 0 ? 1 + rng() % 10 : 1, c);
      } else {
        const Rgb c = palette[rng() % 8];
        const size_t run = 1 + rng() % (trial % 2 ? 3 : 40);
        px.insert(px.end(), run, c);
      }
    }
    px.resize(static_cast<size_t>(count));
    const Bytes src = Pixels(px);
    const size_t bytes = four ? (x0 + count) / 2 + 2 : (x0 + count) / 8 + 2;
    Planes before(bytes);
    for (Bytes& r : before.rows) {
      for (BYTE& b : r) {
        b = static_cast<BYTE>(rng());
      }
    }
    Planes after = before;
    const BYTE flags = after.Run(conv, src, params.cp, x0, y, count, reverse);

    BYTE expectFlags = 0;
    bool allWhite = true;
    for (const Rgb& p : px) {
      allWhite &= p.r == 255 && p.g == 255 && p.b == 255;
    }
    for (int plane = grey ? kPlaneBlack : kPlaneCyan; plane < 4; ++plane) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " plane " << plane << " x0 " << x0);
      const LONG pixels = static_cast<LONG>(bytes) * (four ? 2 : 8);
      for (LONG x = 0; x < pixels; ++x) {
        const LONG i = x - x0;
        if (i < 0 || i >= count || allWhite) {
          ASSERT_EQ(four ? after.Nibble(plane, x) : after.Bit(plane, x),
                    four ? before.Nibble(plane, x) : before.Bit(plane, x))
              << "outside the row, x " << x;
          continue;
        }
        const Rgb p = px[static_cast<size_t>(reverse ? count - 1 - i : i)];
        const BYTE ink = InkOf(ReferenceInks(kind, params.cp, p), plane);
        int expect;
        if (four) {
          const Screen4Matrix& m = Screen4[plane];
          expect = kLevelCode[LevelOf(m.cells[(y % m.rows) * m.columns + x % m.columns], ink)];
          ASSERT_EQ(after.Nibble(plane, x), expect) << "x " << x;
        } else {
          const Screen1Matrix& m = Screen1[plane];
          const LONG column = grey ? i : x;  // grey: column 0 at the first pixel
          expect = ink >= m.thresholds[(y % m.rows) * m.columns + column % m.columns];
          ASSERT_EQ(after.Bit(plane, x), expect) << "x " << x;
        }
        if (expect) {
          expectFlags |= kPlaneFlag[plane];
        }
      }
    }
    EXPECT_EQ(flags, expectFlags) << "trial " << trial;
    if (grey) {
      for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(after.rows[plane], before.rows[plane]) << "grey kinds write black only";
      }
    }
  }
}

TEST(RowConverterTest, EveryConverterMatchesThePixelRule) {
  for (bool four : {false, true}) {
    for (RowKind kind : {RowKind::kTable, RowKind::kTableAdjust, RowKind::kNone, RowKind::kGrey,
                         RowKind::kGreyAdjust}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " four " << four);
      Params params(kind == RowKind::kNone                                   ? kKindNone
                    : kind == RowKind::kGrey || kind == RowKind::kGreyAdjust ? kKindMono
                                                                             : kKindMatchMonitor);
      if (kind == RowKind::kTableAdjust || kind == RowKind::kGreyAdjust) {
        params.cp.saturation = 10;
        params.cp.brightness = -20;
        params.cp.contrast = 15;
        params.cp.adjustFlag = 1;
      }
      CheckAgainstReference(kind, four, params);
    }
  }
}

TEST(RowConverterTest, KindFollowsTheColourParameters) {
  const struct {
    WORD colorOn, mode;
    SHORT saturation;
    BYTE adjust;
    RowKind kind;
  } cases[] = {
      {1, kModeMatchMonitor, 0, 0, RowKind::kTable},
      {1, kModeVivid, 5, 0, RowKind::kTableAdjust},
      {1, kModeAuto, 0, 1, RowKind::kTableAdjust},
      {1, kModeNone, 5, 1, RowKind::kNone},  // mode None has no adjusting kind
      {0, kModeNone, 0, 0, RowKind::kGrey},
      {0, kModeNone, 0, 1, RowKind::kGreyAdjust},
  };
  for (const auto& c : cases) {
    ColorParams cp{};
    cp.colorOn = c.colorOn;
    cp.conversionMode = c.mode;
    cp.saturation = c.saturation;
    cp.adjustFlag = c.adjust;
    EXPECT_EQ(RowKindFor(cp), c.kind) << c.colorOn << " " << c.mode;
  }
  EXPECT_EQ(SelectPlainRowConverter(RowKind::kNone, true), ConvertRowNone4);
  EXPECT_EQ(SelectPlainRowConverter(RowKind::kGreyAdjust, false), ConvertRowGreyAdjust1);
}

TEST(RowConverterTest, WhiteRowWritesNothing) {
  Params params;
  const Bytes src = Pixels(std::vector<Rgb>(100, {255, 255, 255}));
  for (bool four : {false, true}) {
    Planes planes(64);
    EXPECT_EQ(planes.Run(SelectRowConverter(RowKind::kTable, four), src, params.cp, 3, 0, 100), 0);
    for (const Bytes& r : planes.rows) {
      EXPECT_EQ(r, Bytes(64, 0xA5));
    }
  }
}

TEST(RowConverterTest, InkLimitsAndThresholdEquality) {
  Params params;
  params.ConstantTable({255, 0, 1, 141});
  const Bytes src = Pixels(std::vector<Rgb>(48, {10, 200, 30}));
  Planes planes(6);
  const BYTE flags = planes.Run(ConvertRowTable1, src, params.cp, 0, 0, 48);
  EXPECT_EQ(planes.rows[kPlaneCyan], Bytes(6, 0xFF)) << "255 always marks";
  EXPECT_EQ(planes.rows[kPlaneMagenta], Bytes(6, 0x00)) << "0 never marks";
  // Yellow 1 marks where the threshold is 1 (column 0 of every 16); black 141
  // where the threshold is 141 or less (column 0 holds 141).
  EXPECT_EQ(planes.Bit(kPlaneYellow, 0), 1);
  EXPECT_EQ(planes.Bit(kPlaneYellow, 8), 0);  // threshold 2
  EXPECT_EQ(planes.Bit(kPlaneBlack, 0), 1);   // threshold 141: equal marks
  EXPECT_EQ(planes.Bit(kPlaneBlack, 1), 0);   // 201
  EXPECT_EQ(planes.Bit(kPlaneBlack, 12), 1);  // 140
  EXPECT_EQ(flags, kFlagCyan | kFlagYellow | kFlagBlack);

  Planes four(24);
  EXPECT_EQ(four.Run(ConvertRowTable4, src, params.cp, 0, 0, 48) & kFlagCyan, kFlagCyan);
  EXPECT_EQ(four.rows[kPlaneCyan], Bytes(24, 0xFF)) << "255 is code 15";
  EXPECT_EQ(four.rows[kPlaneMagenta], Bytes(24, 0x00)) << "0 is code 0";
}

TEST(RowConverterTest, LastPixelAloneAndPartialLastByte) {
  Params params;
  params.ConstantTable({200, 200, 200, 200});
  std::vector<Rgb> px(20, {255, 255, 255});
  px.back() = {40, 40, 200};
  Planes planes(4, 0xFF);
  const BYTE flags = planes.Run(ConvertRowTable1, Pixels(px), params.cp, 0, 1, 20);
  EXPECT_NE(flags, 0);
  // Pixels 0 … 18 are white (cleared), bit 19 carries ink, bits 20 … 23 kept.
  EXPECT_EQ(planes.rows[kPlaneCyan][0], 0);
  EXPECT_EQ(planes.rows[kPlaneCyan][1], 0);
  EXPECT_EQ(planes.rows[kPlaneCyan][2] & 0x0F, 0x0F);
  EXPECT_EQ(planes.rows[kPlaneCyan][2] >> 4 & 0xE, 0);
}

TEST(RowConverterTest, ScreenPhaseFollowsThePage) {
  Params params;
  params.ConstantTable({120, 120, 120, 120});
  const Bytes src = Pixels(std::vector<Rgb>(96, {90, 60, 30}));
  Planes a(12), b(12);
  a.Run(ConvertRowTable1, src, params.cp, 0, 7, 96);
  b.Run(ConvertRowTable1, src, params.cp, 0, 7 + 480, 96);  // 480 is a multiple of 40, 32, 24
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(a.rows[p], b.rows[p]) << "row 480 repeats row 0's phase";
    for (int x = 0; x < 48; ++x) {
      const int period = p == kPlaneBlack ? 48 : 40;
      if (x + period < 96) {
        EXPECT_EQ(a.Bit(p, x), a.Bit(p, x + period)) << p << " " << x;
      }
    }
  }
  // The grey converter starts at column 0 whatever the x origin; the colour
  // converters at the page column.
  Params mono(kKindMono);
  Planes g0(12), g5(12);
  g0.Run(ConvertRowGrey1, src, mono.cp, 0, 3, 40);
  g5.Run(ConvertRowGrey1, src, mono.cp, 5, 3, 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(g5.Bit(kPlaneBlack, 5 + i), g0.Bit(kPlaneBlack, i)) << i;
  }
}

TEST(RowConverterTest, FourBitOddOriginAndOddEnd) {
  Params params;
  params.ConstantTable({255, 255, 255, 255});
  const Bytes src = Pixels(std::vector<Rgb>(3, {50, 50, 50}));
  Planes planes(4, 0x99);
  planes.Run(ConvertRowTable4, src, params.cp, 1, 0, 3);
  // Pixels 1, 2, 3: the high nibble of byte 0 (pixel 0) is kept.
  EXPECT_EQ(planes.rows[kPlaneCyan][0], 0x9F);
  EXPECT_EQ(planes.rows[kPlaneCyan][1], 0xFF);
  EXPECT_EQ(planes.rows[kPlaneCyan][2], 0x99);
  Planes end(4, 0x99);
  end.Run(ConvertRowTable4, src, params.cp, 2, 0, 3);
  // Pixels 2, 3, 4: pixel 4 is the high nibble of byte 2, its low nibble kept.
  EXPECT_EQ(end.rows[kPlaneCyan][1], 0xFF);
  EXPECT_EQ(end.rows[kPlaneCyan][2], 0xF9);
  // A white last pixel in a high nibble clears it (no ink left over from an
  // earlier row in the same buffer).
  const Bytes whiteEnd = Pixels({{50, 50, 50}, {50, 50, 50}, {255, 255, 255}});
  Planes stale(4, 0x99);
  stale.Run(ConvertRowTable4, whiteEnd, params.cp, 0, 0, 3);
  EXPECT_EQ(stale.rows[kPlaneCyan][0], 0xFF);
  EXPECT_EQ(stale.rows[kPlaneCyan][1], 0x09);
}

// ---- Wide-register converters against the plain ones ------------------------

// Rows of a page's kinds of content, `count` pixels (blue, green, red).
enum class Content { kPhoto, kText, kRandom, kTints, kFractions };

std::vector<Rgb> ContentRow(Content content, LONG count, std::mt19937& rng) {
  std::vector<Rgb> px;
  auto noisy = [&](int base) {
    return static_cast<BYTE>(std::clamp(base + static_cast<int>(rng() % 13) - 6, 0, 255));
  };
  const Rgb tints[] = {{230, 200, 180}, {0, 0, 0},       {150, 90, 30},
                       {60, 60, 200},   {255, 255, 230}, {90, 90, 90}};
  // Every fractional position of one cell (with 255 for fraction 16).
  const int cell = static_cast<int>(rng() % 15);
  auto at = [&](int f) { return static_cast<BYTE>(f == 16 ? 255 : cell * 16 + f); };
  while (static_cast<LONG>(px.size()) < count) {
    const LONG x = static_cast<LONG>(px.size());
    switch (content) {
      case Content::kPhoto: {
        // Smooth colour with sensor noise, white and black now and then.
        const int u = static_cast<int>(x * 255 / count);
        px.push_back({noisy(60 + u / 2), noisy(255 - u), noisy(30 + (u * u) / 300)});
        if (rng() % 50 == 0) {
          px.push_back(rng() % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
        }
        break;
      }
      case Content::kText: {
        // Strokes of 2 … 6 black or grey pixels between gaps of paper.
        px.insert(px.end(), 3 + rng() % 40, Rgb{255, 255, 255});
        const BYTE ink = rng() % 4 ? 0 : static_cast<BYTE>(rng());
        px.insert(px.end(), 2 + rng() % 5, Rgb{ink, ink, ink});
        break;
      }
      case Content::kRandom:
        px.push_back(
            {static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng())});
        break;
      case Content::kTints:
        px.insert(px.end(), 1 + rng() % 300, tints[rng() % 6]);
        break;
      case Content::kFractions: {
        const int i = static_cast<int>(x % 4913);
        px.push_back({at(i / 289), at(i / 17 % 17), at(i % 17)});
        break;
      }
    }
  }
  px.resize(static_cast<size_t>(count));
  return px;
}

// Colour data of any content: the table area (ink bytes and the high bytes
// the conversion ignores), the curves and the black amounts all random.
void RandomColourData(ColorParams& cp, std::mt19937& rng) {
  for (size_t i = 0; i < kColorBlockBytes; ++i) {
    cp.colorLut[i] = static_cast<BYTE>(rng());
  }
  cp.blackC = static_cast<BYTE>(rng());
  cp.blackM = static_cast<BYTE>(rng());
  cp.blackY = static_cast<BYTE>(rng());
  cp.blackK = static_cast<BYTE>(rng());
}

// Both converters of every kind and depth write the same plane bytes (the
// bits outside the row kept) and return the same flags, whatever the colour
// table, curves and adjustments hold: photograph-like, text-like, random,
// flat-tint rows and every fractional position of a table cell, at x origins
// inside a plane byte, in both directions and with a wider pixel step, over
// rows shorter than a byte and longer than the wide converters' passes.
TEST(WideRowConverterTest, WritesThePlainConvertersBytes) {
  if (SelectWideRowConverter(RowKind::kTable, false) == nullptr) {
    GTEST_SKIP() << "the processor has no SSE2";
  }
  std::mt19937 rng(25);
  const LONG lengths[] = {1, 2, 3, 7, 9, 15, 16, 17, 31, 33, 200, 1023, 1024, 1031, 2100, 4761};
  for (RowKind kind : {RowKind::kTable, RowKind::kTableAdjust, RowKind::kNone, RowKind::kGrey,
                       RowKind::kGreyAdjust}) {
    for (int data = 0; data < 3; ++data) {
      // The built-in tables first, then random colour data.
      Params params(kind == RowKind::kNone                                   ? kKindNone
                    : kind == RowKind::kGrey || kind == RowKind::kGreyAdjust ? kKindMono
                                                                             : kKindMatchMonitor);
      ColorParams& cp = params.cp;
      if (data > 0) {
        RandomColourData(cp, rng);
      }
      if (kind == RowKind::kTableAdjust || kind == RowKind::kGreyAdjust) {
        const SHORT adj[6] = {
            static_cast<SHORT>(rng() % 41 - 20), static_cast<SHORT>(rng() % 41 - 20),
            static_cast<SHORT>(rng() % 41 - 20), static_cast<SHORT>(rng() % 41 - 20),
            static_cast<SHORT>(rng() % 41 - 20), static_cast<SHORT>(rng() % 41 - 20)};
        cp.colorOn = kind == RowKind::kTableAdjust ? 1 : 0;
        cp.twoColorMode = static_cast<SHORT>(data == 2 ? 3 + rng() % 3 : 0);
        SetAdjustments(cp, adj);
      }
      if (kind == RowKind::kNone) {
        cp.twoColorMode = static_cast<SHORT>(data == 2 ? 3 + rng() % 3 : 0);
        cp.pureBlack = static_cast<WORD>(data % 2);
      }
      for (bool four : {false, true}) {
        const RowConverter plain = SelectPlainRowConverter(kind, four);
        const RowConverter wide = SelectWideRowConverter(kind, four);
        for (Content content : {Content::kPhoto, Content::kText, Content::kRandom, Content::kTints,
                                Content::kFractions}) {
          for (LONG count : lengths) {
            const LONG x0 = static_cast<LONG>(rng() % 20);
            const LONG y = static_cast<LONG>(rng() % 5000);
            const int direction = static_cast<int>(rng() % 3);  // forward, backward, every other
            const std::vector<Rgb> px = ContentRow(content, 2 * count, rng);
            const Bytes src = Pixels(px);
            const BYTE* first = direction == 1 ? src.data() + 3 * (count - 1) : src.data();
            const LONG step = direction == 0 ? 3 : direction == 1 ? -3 : 6;
            const size_t bytes =
                static_cast<size_t>(four ? (x0 + count) / 2 + 3 : (x0 + count) / 8 + 3);
            Planes a(bytes);
            for (Bytes& r : a.rows) {
              for (BYTE& b : r) {
                b = static_cast<BYTE>(rng());
              }
            }
            Planes b = a;
            const BYTE flagsA = plain(first, a.rows[0].data(), a.rows[1].data(), a.rows[2].data(),
                                      a.rows[3].data(), cp, x0, y, step, count);
            const BYTE flagsB = wide(first, b.rows[0].data(), b.rows[1].data(), b.rows[2].data(),
                                     b.rows[3].data(), cp, x0, y, step, count);
            SCOPED_TRACE(testing::Message()
                         << "kind " << static_cast<int>(kind) << " data " << data << " four "
                         << four << " content " << static_cast<int>(content) << " count " << count
                         << " x0 " << x0 << " y " << y << " step " << step);
            ASSERT_EQ(flagsB, flagsA);
            for (int plane = 0; plane < 4; ++plane) {
              ASSERT_EQ(b.rows[plane], a.rows[plane]) << "plane " << plane;
            }
          }
        }
      }
    }
  }
}

// A monochrome band names one buffer for all four planes: the grey kinds
// write the black row alone, so the buffer holds the black plane.
TEST(WideRowConverterTest, GreyKindsShareOneBuffer) {
  const RowConverter wide = SelectWideRowConverter(RowKind::kGrey, false);
  if (wide == nullptr) {
    GTEST_SKIP() << "the processor has no SSE2";
  }
  Params mono(kKindMono);
  std::mt19937 rng(3);
  const Bytes src = Pixels(ContentRow(Content::kPhoto, 300, rng));
  Bytes shared(40, 0x5A), own(40, 0x5A);
  Bytes other[3] = {Bytes(40, 0x5A), Bytes(40, 0x5A), Bytes(40, 0x5A)};
  BYTE* s = shared.data();
  EXPECT_EQ(wide(src.data(), s, s, s, s, mono.cp, 4, 9, 3, 300),
            ConvertRowGrey1(src.data(), other[0].data(), other[1].data(), other[2].data(),
                            own.data(), mono.cp, 4, 9, 3, 300));
  EXPECT_EQ(shared, own);
  for (const Bytes& r : other) {
    EXPECT_EQ(r, Bytes(40, 0x5A));
  }
}

// The converters lay each screen row out flat over a batch plus the widest
// matrix; a wider matrix would be read past that layout.
TEST(RowConverterTest, ScreensFitTheFlatLayout) {
  for (int p = 0; p < 4; ++p) {
    EXPECT_LE(Screen1[p].columns, kScreen1MaxColumns) << "plane " << p;
    EXPECT_LE(Screen4[p].columns, kScreen4MaxColumns) << "plane " << p;
  }
}

}  // namespace
}  // namespace xl::raster
