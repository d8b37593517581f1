// Resident fonts, substitution, the character state of font transforms, the
// TrueType reader and the download data built from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "render/text/device_fonts.h"
#include "render/text/download.h"
#include "render/text/substitution.h"
#include "render/text/text_out.h"
#include "render/text/truetype.h"

namespace xl::text {
namespace {

TEST(ResidentFonts, SelectionStringsGiveNameSymbolSetAndType) {
  const struct {
    const char* text;
    bool ok;
    const char* name;
    WORD symbolSet;
    char type;
  } cases[] = {
      {"XL19U001Arial           #P", true, "Arial           ", 629, 'P'},
      {"XL19M061Symbol          #S", true, "Symbol          ", 621, 'S'},
      {"XL579L062Wingdings       #S", true, "Wingdings       ", 18540, 'S'},
      {"XL19u001Arial#P", false, "", 0, 0},  // the letter is upper case
      {"XL19U001#P", false, "", 0, 0},       // no name
      {"XL19U001Arial", false, "", 0, 0},    // no '#'
      {"XLU001Arial#P", false, "", 0, 0},    // no number
  };
  for (const auto& c : cases) {
    Selection s{};
    ASSERT_EQ(ParseSelection(c.text, &s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s.printerName, c.name);
      EXPECT_EQ(s.symbolSet, c.symbolSet) << c.text;
      EXPECT_EQ(s.type, c.type);
    }
  }
}

// Every resident font has a selection string and a metrics record that reads
// back; the printer names are unique.
TEST(ResidentFonts, EveryFontHasARecordAndAUniqueName) {
  std::map<std::string, int> names;
  for (const ResidentFont& f : kResidentFontTable) {
    Selection s{};
    ASSERT_TRUE(ParseSelection(f.selection, &s)) << f.key;
    EXPECT_LE(s.printerName.size(), 16u);
    EXPECT_EQ(names[std::string(s.printerName)]++, 0) << f.key;
    DeviceFontMetrics m{};
    ASSERT_TRUE(ReadMetrics(MetricsResource(f.number), &m)) << f.key;
    EXPECT_STREQ(m.faceName, f.faceName);
    EXPECT_GT(m.Width('A'), 0) << f.key;
  }
  for (const char* named : {"BROUGHAM10", "BROUGHAM12_BOLDITALIC"}) {
    DeviceFontMetrics m{};
    EXPECT_TRUE(ReadMetrics(MetricsResource(std::string_view(named)), &m)) << named;
  }
  EXPECT_TRUE(MetricsResource(73).empty());
}

// The widths are the stand-in fonts' own: Arial's those of a font made to
// its metrics (2048 units an em), Brougham fixed at 0.6 em, Letter Gothic
// at half an em.
TEST(ResidentFonts, WidthsAreTheMetricCompatibleFonts) {
  DeviceFontMetrics arial{}, brougham{}, gothic{}, symbol{};
  ASSERT_TRUE(ReadMetrics(MetricsResource(53), &arial));
  ASSERT_TRUE(ReadMetrics(MetricsResource(13), &brougham));
  ASSERT_TRUE(ReadMetrics(MetricsResource(41), &gothic));
  ASSERT_TRUE(ReadMetrics(MetricsResource(61), &symbol));
  EXPECT_EQ(arial.unitsPerEm, 2048);
  EXPECT_EQ(arial.Width('A'), 1366);
  EXPECT_EQ(arial.Width(' '), 569);
  EXPECT_EQ(arial.Width(0x80), 1139);  // the euro sign
  EXPECT_TRUE(arial.Proportional());
  EXPECT_FALSE(brougham.Proportional());
  EXPECT_EQ(brougham.Width('i'), brougham.Width('W'));
  EXPECT_EQ(brougham.Width('W') * 5, brougham.unitsPerEm * 3);
  EXPECT_EQ(gothic.Width('W') * 2, gothic.unitsPerEm);
  EXPECT_NE(symbol.recordFlags & kMetricsNotUnicode, 0);
  EXPECT_EQ(arial.recordFlags & kMetricsNotUnicode, 0);
}

// A damaged record is refused, never read past its end.
TEST(ResidentFonts, DamagedRecordsAreRefused) {
  const std::span<const BYTE> good = MetricsResource(1);
  std::vector<BYTE> r(good.begin(), good.end());
  DeviceFontMetrics m{};
  ASSERT_TRUE(ReadMetrics(r, &m));
  EXPECT_FALSE(ReadMetrics(std::span<const BYTE>(r).first(r.size() - 1), &m));
  auto put = [](std::vector<BYTE> b, size_t at, DWORD v) {
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  EXPECT_FALSE(ReadMetrics(put(r, 0, 0x20000), &m));               // format
  EXPECT_FALSE(ReadMetrics(put(r, 8, 100), &m));                   // name in the header
  EXPECT_FALSE(ReadMetrics(put(r, 12, DWORD(r.size()) - 4), &m));  // metrics past the end
  // A face name without its terminator before the record's end.
  std::vector<BYTE> unterminated = put(r, 8, DWORD(r.size()) - 2);
  std::memset(&unterminated[r.size() - 2], 'x', 2);
  EXPECT_FALSE(ReadMetrics(unterminated, &m));
}

TEST(Substitution, FacesMapToDeviceFontKeysWithoutRegardToCase) {
  EXPECT_EQ(SubstituteFace("Courier New"), "Brougham");
  EXPECT_EQ(SubstituteFace("courier new bold"), "Brougham-Bold");
  EXPECT_EQ(SubstituteFace("Times New Roman"), "Times-New-Roman");
  EXPECT_EQ(SubstituteFace("W Dingbats"), "Wingdings");
  EXPECT_EQ(SubstituteFace("VL Symbol"), "Symbol");
  EXPECT_EQ(SubstituteFace("Liberation Sans"), "");
  EXPECT_EQ(SubstituteFace(""), "");
}

// The character state of a transform: axis-aligned turns give their angle,
// anything else a scale and shear that rebuild the transform.
TEST(TextState, FontTransformsGiveAngleScaleAndShear) {
  const DWORD em = 2048;
  const double k = 100.0 / em;  // 100 pixels an em
  const struct {
    XFORML m;
    int angle;
    double scaleX;
    LONG height;
  } cases[] = {
      {{FLOATL(k), 0, 0, FLOATL(k), 0, 0}, 0, 1.0, 1600},
      {{0, FLOATL(-k), FLOATL(k), 0, 0, 0}, 90, 1.0, 1600},
      {{FLOATL(-k), 0, 0, FLOATL(-k), 0, 0}, 180, 1.0, 1600},
      {{0, FLOATL(k), FLOATL(-k), 0, 0, 0}, 270, 1.0, 1600},
      {{FLOATL(2 * k), 0, 0, FLOATL(k), 0, 0}, 0, 2.0, 1600},
      {{FLOATL(k * 1.005), 0, 0, FLOATL(k), 0, 0}, 0, 1.0, 1600},  // within 1/128 of the em
      // A right angle as a single-precision turn leaves it.
      {{FLOATL(k * std::cos(1.5707963267948966)), FLOATL(-k), FLOATL(k),
        FLOATL(k * std::cos(1.5707963267948966)), 0, 0},
       90,
       1.0,
       1600},
  };
  for (const auto& c : cases) {
    CharState s{};
    ASSERT_TRUE(FontTransform(c.m, em, &s)) << c.angle;
    EXPECT_EQ(s.angle, c.angle);
    EXPECT_NEAR(s.scaleX, c.scaleX, 1e-6) << c.angle;
    EXPECT_EQ(s.scaleY, 1.0);
    EXPECT_EQ(s.charHeight, c.height);
  }
  // 30 degrees: no right angle; scale and shear with angle 0 give back the
  // transform's up and right vectors.
  const double t = 30 * 3.14159265358979323846 / 180;
  const XFORML turned{FLOATL(k * std::cos(t)),
                      FLOATL(-k * std::sin(t)),
                      FLOATL(k * std::sin(t)),
                      FLOATL(k * std::cos(t)),
                      0,
                      0};
  CharState s{};
  ASSERT_TRUE(FontTransform(turned, em, &s));
  EXPECT_EQ(s.angle, -1);
  const double a = s.scaleX, d = s.scaleY, b = s.shearX * d, c = s.shearY * a;
  EXPECT_NEAR(a, std::cos(t), 1e-3);  // right vector, y up: (cos, sin)
  EXPECT_NEAR(c, std::sin(t), 1e-3);
  EXPECT_NEAR(b, -std::sin(t), 1e-3);  // up vector: (-sin, cos)
  EXPECT_NEAR(d, std::cos(t), 1e-3);
  // Degenerate and unreadable transforms are refused.
  EXPECT_FALSE(FontTransform({0, 0, 0, 0, 0, 0}, em, &s));
  EXPECT_FALSE(FontTransform({FLOATL(k), 0, 0, FLOATL(k), 0, 0}, 0, &s));
  EXPECT_FALSE(FontTransform({FLOATL(NAN), 0, 0, FLOATL(k), 0, 0}, em, &s));
}

TEST(TextState, PointSizesRoundToAQuarterPoint) {
  // 12 points at 600 dpi are 100 pixels: 1600 in 28.4.
  EXPECT_EQ(HundredthsOfPoint(1600, 600), 1200);
  // 10.12 points (remainder 12) rounds down, 10.13 up.
  EXPECT_EQ(HundredthsOfPoint(LONG(10.12 * 600 / 72 * 16 + 0.5), 600), 1000);
  EXPECT_EQ(HundredthsOfPoint(LONG(10.14 * 600 / 72 * 16 + 0.5), 600), 1025);
  EXPECT_EQ(HundredthsOfPoint(1600, 0), 0);
}

TEST(TextState, RunsRepresentableInWindows1252) {
  EXPECT_TRUE(RepresentableIn1252(u"plain ASCII", 0));
  EXPECT_TRUE(RepresentableIn1252(u"\u20ac \u201c\u201d \u00e9", 0));  // euro, quotes, é
  EXPECT_FALSE(RepresentableIn1252(u"\u017e\u0416", 0));               // Cyrillic
  EXPECT_FALSE(RepresentableIn1252(u"\u0416", 1252));  // whatever the run's code page says
  EXPECT_FALSE(RepresentableIn1252(u"\u0085", 0));     // a control character Windows-1252 replaced
}

TEST(TextState, MixesGiveTheirRop3) {
  EXPECT_EQ(TextRop3(R2_COPYPEN | R2_COPYPEN << 8), 240);
  EXPECT_EQ(TextRop3(R2_COPYPEN | R2_NOP << 8), 240);  // transparent: the foreground's
  EXPECT_EQ(TextRop3(R2_COPYPEN | R2_WHITE << 8), 255);
  EXPECT_EQ(TextRop3(R2_COPYPEN | R2_BLACK << 8), 0);
  EXPECT_EQ(TextRop3(R2_COPYPEN | R2_XORPEN << 8), 90);
}

// ---- A small TrueType font made in the test --------------------------------

void Be16(std::vector<BYTE>& b, int v) {
  b.push_back(BYTE(v >> 8));
  b.push_back(BYTE(v));
}
void Be32(std::vector<BYTE>& b, DWORD v) {
  Be16(b, int(v >> 16));
  Be16(b, int(v & 0xFFFF));
}

// Four glyphs: 0 empty, 1 and 2 simple (one contour), 3 a composite of 1 and
// 2 (words as arguments, a 2 x 2 matrix on the second).
struct TinyFont {
  std::map<std::string, std::vector<BYTE>> tables;
  std::vector<BYTE> Bytes() const {
    std::vector<BYTE> f;
    Be32(f, 0x00010000);
    Be16(f, int(tables.size()));
    Be16(f, 0), Be16(f, 0), Be16(f, 0);
    DWORD offset = DWORD(12 + 16 * tables.size());
    for (const auto& [tag, data] : tables) {
      for (char c : tag) {
        f.push_back(BYTE(c));
      }
      Be32(f, TableChecksum(data));
      Be32(f, offset);
      Be32(f, DWORD(data.size()));
      offset += DWORD((data.size() + 3) & ~size_t{3});
    }
    for (const auto& [tag, data] : tables) {
      f.insert(f.end(), data.begin(), data.end());
      f.resize((f.size() + 3) & ~size_t{3}, 0);
    }
    return f;
  }
};

std::vector<BYTE> SimpleGlyph(int size) {
  std::vector<BYTE> g;
  Be16(g, 1);  // one contour
  Be16(g, 0), Be16(g, 0), Be16(g, size), Be16(g, size);
  Be16(g, 2);                                               // end point
  Be16(g, 0);                                               // no instructions
  g.push_back(0x37), g.push_back(0x37), g.push_back(0x37);  // flags: on, short, positive
  g.push_back(0), g.push_back(BYTE(size)), g.push_back(0);  // x
  g.push_back(0), g.push_back(0), g.push_back(BYTE(size));  // y
  return g;
}

std::vector<BYTE> CompositeGlyph() {
  std::vector<BYTE> g;
  Be16(g, -1);
  Be16(g, 0), Be16(g, 0), Be16(g, 100), Be16(g, 100);
  Be16(g, 0x0001 | 0x0020), Be16(g, 1), Be16(g, 0), Be16(g, 0);   // words, more
  Be16(g, 0x0080), Be16(g, 2), g.push_back(10), g.push_back(20);  // bytes, 2 x 2
  Be16(g, 0x4000), Be16(g, 0), Be16(g, 0), Be16(g, 0x4000);
  return g;
}

TinyFont MakeTinyFont(bool withPrep) {
  TinyFont t;
  std::vector<BYTE> head(54, 0);
  head[18] = 0x04;  // 1024 units an em
  head[51] = 1;     // long loca
  t.tables["head"] = head;
  std::vector<BYTE> maxp;
  Be32(maxp, 0x00010000);
  Be16(maxp, 4);
  maxp.resize(32, 0);
  t.tables["maxp"] = maxp;
  std::vector<BYTE> hhea(36, 0);
  hhea[35] = 2;  // two long metrics
  t.tables["hhea"] = hhea;
  std::vector<BYTE> hmtx;
  Be16(hmtx, 500), Be16(hmtx, 0), Be16(hmtx, 600), Be16(hmtx, 10);
  Be16(hmtx, 20), Be16(hmtx, 30);  // bearings of glyphs 2 and 3
  t.tables["hmtx"] = hmtx;
  std::vector<BYTE> glyf, loca;
  Be32(loca, 0);
  for (const std::vector<BYTE>& g :
       {std::vector<BYTE>{}, SimpleGlyph(50), SimpleGlyph(80), CompositeGlyph()}) {
    glyf.insert(glyf.end(), g.begin(), g.end());
    Be32(loca, DWORD(glyf.size()));
  }
  t.tables["glyf"] = glyf;
  t.tables["loca"] = loca;
  t.tables["cvt "] = {0, 1, 0, 2};
  t.tables["fpgm"] = {0xB0, 0x01, 0x2C};  // three bytes: padded in the header
  if (withPrep) {
    t.tables["prep"] = {0xB0, 0x00};
  }
  return t;
}

TEST(TrueType, ReadsMetricsGlyphsAndComposites) {
  const std::vector<BYTE> bytes = MakeTinyFont(true).Bytes();
  TrueTypeFile f;
  ASSERT_TRUE(f.Open(bytes, 0));
  EXPECT_EQ(f.NumGlyphs(), 4);
  EXPECT_EQ(f.LocaFormat(), 1);
  WORD advance = 0;
  SHORT bearing = 0;
  ASSERT_TRUE(f.HorizontalMetrics(1, &advance, &bearing));
  EXPECT_EQ(advance, 600);
  EXPECT_EQ(bearing, 10);
  // Beyond the long metrics: the last advance and the bearing list.
  ASSERT_TRUE(f.HorizontalMetrics(3, &advance, &bearing));
  EXPECT_EQ(advance, 600);
  EXPECT_EQ(bearing, 30);
  std::span<const BYTE> glyph;
  ASSERT_TRUE(f.Glyph(0, &glyph));
  EXPECT_TRUE(glyph.empty());
  ASSERT_TRUE(f.Glyph(3, &glyph));
  std::vector<WORD> parts;
  ASSERT_TRUE(CompositeComponents(glyph, &parts));
  EXPECT_EQ(parts, (std::vector<WORD>{1, 2}));
  ASSERT_TRUE(f.Glyph(1, &glyph));
  ASSERT_TRUE(CompositeComponents(glyph, &parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_FALSE(f.Glyph(4, &glyph));
  // A composite record cut short is refused.
  const std::vector<BYTE> composite = CompositeGlyph();
  EXPECT_FALSE(
      CompositeComponents(std::span<const BYTE>(composite).first(composite.size() - 3), &parts));
}

TEST(TrueType, DamagedFontsAreRefused) {
  std::vector<BYTE> bytes = MakeTinyFont(true).Bytes();
  TrueTypeFile f;
  EXPECT_FALSE(f.Open(std::span<const BYTE>(bytes).first(20), 0));  // directory cut off
  EXPECT_FALSE(f.Open(bytes, 1));                                   // no second face
  // A table that runs past the end of the file.
  std::vector<BYTE> longTable = bytes;
  longTable[12 + 12] = 0x7F;
  EXPECT_FALSE(f.Open(longTable, 0));
  // A loca entry that points past glyf: that glyph is unreadable, not read.
  TinyFont t = MakeTinyFont(true);
  t.tables["loca"][4 * 2 + 3] = 0xF0;
  const std::vector<BYTE> badLoca = t.Bytes();
  ASSERT_TRUE(f.Open(badLoca, 0));
  std::span<const BYTE> glyph;
  EXPECT_FALSE(f.Glyph(1, &glyph));
}

// The header's directory: "gdir" first, then the tables present of cvt,
// fpgm, head, maxp and prep, each padded to four bytes; lengths add up.
TEST(TrueType, FontHeaderCarriesTheGlyphProgramTables) {
  for (bool withPrep : {true, false}) {
    const std::vector<BYTE> bytes = MakeTinyFont(withPrep).Bytes();
    TrueTypeFile f;
    ASSERT_TRUE(f.Open(bytes, 0));
    const std::vector<BYTE> h = TrueTypeFontHeader(f);
    ASSERT_GE(h.size(), 8u + 6 + 12 + 6);
    EXPECT_EQ(GetBe16(&h[2]), 56);  // symbol set
    EXPECT_EQ(h[4], 1);             // TrueType
    EXPECT_EQ(GetBe16(&h[6]), 4);   // glyphs
    EXPECT_EQ(h[8], 'G');
    EXPECT_EQ(h[9], 'T');
    const DWORD gt = GetBe32(&h[10]);
    EXPECT_EQ(h.size(), 8 + 6 + gt + 6);
    const BYTE* dir = &h[14];
    const int n = GetBe16(dir + 4);
    std::vector<std::string> tags;
    for (int i = 0; i < n; ++i) {
      const BYTE* e = dir + 12 + 16 * i;
      tags.emplace_back(reinterpret_cast<const char*>(e), 4);
      if (i > 0) {
        const DWORD offset = GetBe32(e + 8), length = GetBe32(e + 12);
        EXPECT_EQ(offset % 4, 0u);
        ASSERT_LE(offset + length, gt);
        EXPECT_EQ(TableChecksum({dir + offset, length}), GetBe32(e + 4)) << tags.back();
      }
    }
    std::vector<std::string> want = {"gdir", "cvt ", "fpgm", "head", "maxp"};
    if (withPrep) {
      want.push_back("prep");
    }
    EXPECT_EQ(tags, want);
    EXPECT_EQ(GetBe16(dir + 6), 16 * (n >= 4 ? 4 : 2));  // search range
    EXPECT_EQ(h[h.size() - 6], 0xFF);
    EXPECT_EQ(h[h.size() - 5], 0xFF);
  }
}

TEST(TrueType, CharacterDataHeaders) {
  const std::vector<BYTE> glyf = SimpleGlyph(50);
  const std::vector<BYTE> c = TrueTypeCharData(7, -3, 600, glyf);
  ASSERT_EQ(c.size(), 10 + glyf.size());
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(GetBe16(&c[2]), 8 + glyf.size());
  EXPECT_EQ(SHORT(GetBe16(&c[4])), -3);
  EXPECT_EQ(GetBe16(&c[6]), 600);
  EXPECT_EQ(GetBe16(&c[8]), 7);

  std::vector<BYTE> block(offsetof(GLYPHBITS, aj) + 2 * 3);
  auto* bits = reinterpret_cast<GLYPHBITS*>(block.data());
  bits->ptlOrigin = {-1, -9};
  bits->sizlBitmap = {10, 3};
  const std::vector<BYTE> b = BitmapCharData(*bits);
  ASSERT_EQ(b.size(), 10u + 2 * 3);
  EXPECT_EQ(SHORT(GetBe16(&b[2])), -1);
  EXPECT_EQ(GetBe16(&b[4]), 9);  // top offset: the origin's height above the baseline
  EXPECT_EQ(GetBe16(&b[6]), 10);
  EXPECT_EQ(GetBe16(&b[8]), 3);
  const std::vector<BYTE> header = BitmapFontHeader(100, 600);
  ASSERT_EQ(header.size(), 24u);
  EXPECT_EQ(header[4], 254);
  EXPECT_EQ(GetBe16(&header[6]), 256);
  EXPECT_EQ(GetBe16(&header[14]), 600);
}

}  // namespace
}  // namespace xl::text
