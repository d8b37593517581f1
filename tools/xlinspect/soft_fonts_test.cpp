// Soft font headers and character data written by hand from the format:
// read back with their tables and glyphs, refused with the offset of the
// first length that does not add up, and made into a font file FreeType
// opens with the downloaded glyph at its index.
#include "soft_fonts.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <vector>

namespace xlinspect {
namespace {

void Be16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Be32(std::vector<uint8_t>& b, uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}

// A TrueType font header: 8 bytes, a GT segment with head and maxp (1000
// units an em, 3 glyphs), the null segment.
std::vector<uint8_t> TrueTypeHeader() {
  std::vector<uint8_t> head(54, 0), maxp;
  head[18] = 0x03, head[19] = 0xE8;
  Be32(maxp, 0x00010000);
  Be16(maxp, 3);
  maxp.resize(32, 0);
  std::vector<uint8_t> gt;
  Be32(gt, 0x00010000);
  Be16(gt, 3), Be16(gt, 32), Be16(gt, 1), Be16(gt, 16);
  const size_t dir = 12 + 3 * 16;
  gt.insert(gt.end(), {'g', 'd', 'i', 'r'});
  Be32(gt, 0), Be32(gt, 0), Be32(gt, 0);
  gt.insert(gt.end(), {'h', 'e', 'a', 'd'});
  Be32(gt, 0), Be32(gt, dir), Be32(gt, 54);
  gt.insert(gt.end(), {'m', 'a', 'x', 'p'});
  Be32(gt, 0), Be32(gt, dir + 56), Be32(gt, 32);
  gt.insert(gt.end(), head.begin(), head.end());
  gt.resize(dir + 56, 0);
  gt.insert(gt.end(), maxp.begin(), maxp.end());
  std::vector<uint8_t> h = {0, 0, 0, 56, 1, 0, 0, 3, 'G', 'T'};
  Be32(h, static_cast<uint32_t>(gt.size()));
  h.insert(h.end(), gt.begin(), gt.end());
  h.insert(h.end(), {0xFF, 0xFF, 0, 0, 0, 0});
  return h;
}

// Glyph 2: a triangle, 600 units wide, sent as character code 1.
std::vector<uint8_t> TriangleChar() {
  std::vector<uint8_t> g;
  Be16(g, 1), Be16(g, 0), Be16(g, 0), Be16(g, 500), Be16(g, 700);
  Be16(g, 2), Be16(g, 0);
  g.insert(g.end(), {0x01, 0x01, 0x01});                           // on-curve, long coordinates
  Be16(g, 0), Be16(g, 500), Be16(g, static_cast<uint16_t>(-250));  // x
  Be16(g, 0), Be16(g, 0), Be16(g, 700);                            // y
  std::vector<uint8_t> c = {1, 1};
  Be16(c, static_cast<unsigned>(8 + g.size()));
  Be16(c, 0), Be16(c, 600), Be16(c, 2);
  c.insert(c.end(), g.begin(), g.end());
  return c;
}

TEST(SoftFonts, TrueTypeFontsReadBackAndOpen) {
  SoftFont font;
  SoftFontFault fault;
  ASSERT_TRUE(DecodeFontHeader(TrueTypeHeader(), &font, &fault)) << fault.message;
  EXPECT_EQ(font.technology, 1);
  EXPECT_EQ(font.symbolSet, 56);
  EXPECT_EQ(font.tables.size(), 2u);
  SoftGlyph glyph;
  ASSERT_TRUE(DecodeCharData(TriangleChar(), 1, &glyph, &fault)) << fault.message;
  EXPECT_EQ(glyph.glyphId, 2);
  EXPECT_EQ(glyph.advance, 600);
  font.glyphs[1] = glyph;
  const std::vector<uint8_t> file = SoftFontFile(font);
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, file.data(), FT_Long(file.size()), 0, &face), 0);
  EXPECT_EQ(face->num_glyphs, 3);
  ASSERT_EQ(FT_Load_Glyph(face, 2, FT_LOAD_NO_SCALE), 0);
  EXPECT_EQ(face->glyph->outline.n_points, 3);
  EXPECT_EQ(face->glyph->advance.x, 600);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST(SoftFonts, LengthsThatDoNotAddUpAreFaultsWithTheirOffsets) {
  const std::vector<uint8_t> good = TrueTypeHeader();
  struct Case {
    std::vector<uint8_t> bytes;
    size_t offset;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> longSegment = good;  // the GT segment claims a byte more
  longSegment[13] += 1;
  cases.push_back({longSegment, good.size() - 5});  // the null segment after it is cut short
  std::vector<uint8_t> noNull(good.begin(), good.end() - 6);
  cases.push_back({noNull, noNull.size()});
  std::vector<uint8_t> tableOut = good;  // maxp's length past the segment
  tableOut[14 + 12 + 2 * 16 + 15] = 0xFF;
  cases.push_back({tableOut, 14 + 12 + 2 * 16});
  for (const Case& c : cases) {
    SoftFont font;
    SoftFontFault fault;
    EXPECT_FALSE(DecodeFontHeader(c.bytes, &font, &fault));
    EXPECT_EQ(fault.offset, c.offset) << fault.message;
  }
  std::vector<uint8_t> shortChar = TriangleChar();
  shortChar.pop_back();
  SoftGlyph glyph;
  SoftFontFault fault;
  EXPECT_FALSE(DecodeCharData(shortChar, 1, &glyph, &fault));
  EXPECT_EQ(fault.offset, 2u);
  EXPECT_FALSE(DecodeCharData(TriangleChar(), 254, &glyph, &fault));  // class 1 in a bitmap font
}

}  // namespace
}  // namespace xlinspect
