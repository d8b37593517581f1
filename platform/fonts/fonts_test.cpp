/*
 * Exercises the font module inside a temporary machine root: MatchFont's choice of face for
 * logical fonts, design advances of the substitutes, instances whose metrics, bitmaps and outlines
 * must agree, a turned transform, GetFontData-style table reads, and private faces added from
 * memory or by Windows path. Each test builds a LOGFONTW with Logical and asks MatchFont for a
 * face; MatchFont fills the empty fonts folder from the host's font packages unless the test has
 * already put a face there. The expected families and numbers hold for the Liberation, URW and
 * DejaVu files under /usr/share/fonts.
 */
#include "fonts/fonts.h"

#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <winerror.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/paths_fixture.h"
#include "base/wstr.h"

namespace plat::fonts {
namespace {

// Every field starts at zero through lf{}, so height, width and escapement stay 0 and the zeroed
// array ends the face name after the copied characters.
LOGFONTW Logical(const char16_t* face,
                 LONG weight = FW_NORMAL,
                 bool italic = false,
                 BYTE pitchAndFamily = 0,
                 BYTE charSet = ANSI_CHARSET) {
  LOGFONTW lf{};
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfPitchAndFamily = pitchAndFamily;
  lf.lfCharSet = charSet;
  // Copies only the characters, without a terminator; the zeroed field supplies it.
  std::char_traits<char16_t>::copy(lf.lfFaceName, face, std::char_traits<char16_t>::length(face));
  return lf;
}

// Reads a host file whole as bytes; a path that cannot be opened gives an empty vector, which the
// caller checks.
std::vector<BYTE> HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using FontsTest = TempMachineRoot;

// Each case checks the family, whether the weight is at least FW_BOLD, and that italic matches the
// request.
TEST_F(FontsTest, PlatformFaceNamesFindTheirSubstitutesByWeightAndItalic) {
  struct Case {
    const char16_t* face;
    LONG weight;
    bool italic;
    BYTE pitchAndFamily;
    BYTE charSet;
    const char16_t* family;
    bool bold;
  };
  // "arial" shows that face names match without regard to case; FW_SEMIBOLD (600) lands on bold
  // because 700 is 100 away and 400 is 200 away; the empty names fall back to pitch: FIXED_PITCH
  // gives the mono face, 0 the sans.
  const Case cases[] = {
      {u"Arial", FW_NORMAL, false, 0, ANSI_CHARSET, u"Liberation Sans", false},
      {u"arial", FW_BOLD, true, 0, ANSI_CHARSET, u"Liberation Sans", true},
      {u"Times New Roman", FW_DONTCARE, false, 0, ANSI_CHARSET, u"Liberation Serif", false},
      {u"Courier New", FW_SEMIBOLD, false, 0, ANSI_CHARSET, u"Liberation Mono", true},
      {u"Helvetica", FW_NORMAL, false, 0, ANSI_CHARSET, u"Nimbus Sans", false},
      {u"Symbol", FW_NORMAL, false, 0, SYMBOL_CHARSET, u"Standard Symbols PS", false},
      {u"DejaVu Sans Mono", FW_NORMAL, false, 0, ANSI_CHARSET, u"DejaVu Sans Mono", false},
      // Unknown names: the nearest by pitch, family and charset.
      {u"No Such Face", FW_NORMAL, false, FF_ROMAN, ANSI_CHARSET, u"Liberation Serif", false},
      {u"", FW_NORMAL, false, FIXED_PITCH, ANSI_CHARSET, u"Liberation Mono", false},
      {u"", FW_NORMAL, false, 0, ANSI_CHARSET, u"Liberation Sans", false},
  };
  for (const Case& c : cases) {
    auto face = MatchFont(Logical(c.face, c.weight, c.italic, c.pitchAndFamily, c.charSet));
    ASSERT_TRUE(face) << ToUtf8(c.face);
    EXPECT_EQ(face->Info().family, c.family) << ToUtf8(c.face);
    EXPECT_EQ(face->Info().weight >= FW_BOLD, c.bold) << ToUtf8(c.face);
    EXPECT_EQ(face->Info().italic, c.italic) << ToUtf8(c.face);
  }
  // The folder was filled from the font packages.
  EXPECT_TRUE(
      std::filesystem::exists(Drive() / "WINDOWS" / "Fonts" / "LiberationSans-Regular.ttf"));
}

TEST_F(FontsTest, SubstitutesKeepThePlatformFacesAdvanceWidths) {
  // Advances of the platform's Arial and Courier New in their 2048-unit em.
  auto arial = MatchFont(Logical(u"Arial"));
  auto courier = MatchFont(Logical(u"Courier New"));
  ASSERT_TRUE(arial && courier);
  // The substitutes use a 2048-unit em, so their design advances can be compared unit for unit
  // with the platform faces.
  EXPECT_EQ(arial->Info().unitsPerEm, 2048);
  EXPECT_EQ(arial->DesignAdvance(arial->GlyphIndex(U'A')), 1366);
  EXPECT_EQ(arial->DesignAdvance(arial->GlyphIndex(U'W')), 1933);
  EXPECT_EQ(arial->DesignAdvance(arial->GlyphIndex(U' ')), 569);
  EXPECT_EQ(courier->DesignAdvance(courier->GlyphIndex(U'i')), 1229);
  EXPECT_TRUE(courier->Info().fixedPitch);
  EXPECT_EQ(arial->GlyphIndex(0x10FFFF), 0u);  // no glyph: the missing glyph
}

TEST_F(FontsTest, InstanceScalesMetricsBitmapsAndOutlinesAlike) {
  auto face = MatchFont(Logical(u"Arial"));
  ASSERT_TRUE(face);
  // 12 points at 600 dpi: 100 pixels an em.
  auto instance = face->Realize({100, 0, 0, -100});
  ASSERT_TRUE(instance);
  EXPECT_DOUBLE_EQ(instance->PixelsPerEm(), 100);
  uint32_t h = face->GlyphIndex(U'H');
  GlyphMetrics m;
  ASSERT_TRUE(instance->Metrics(h, &m));
  double advance = face->DesignAdvance(h) * 100.0 / 2048;
  EXPECT_NEAR(m.advance.x / 16.0, advance, 1.0 / 16);
  EXPECT_EQ(m.advance.y, 0);
  EXPECT_LT(m.ink.top, 0);  // above the baseline, y down
  EXPECT_GE(m.ink.bottom, 0);
  // A + B + C must add up to the advance rounded to whole pixels.
  EXPECT_EQ(m.abcA + LONG(m.abcB) + m.abcC, std::lround(advance));

  GlyphBitmap b;
  ASSERT_TRUE(instance->Bitmap(h, &b));
  // The image covers the pixels whose centres the outline holds: inside
  // the ink box, at most a pixel short of it on each side.
  EXPECT_GE(b.origin.x, m.ink.left);
  EXPECT_LE(b.origin.x + b.size.cx, m.ink.right);
  EXPECT_GE(b.origin.y, m.ink.top);
  EXPECT_LE(b.origin.y + b.size.cy, m.ink.bottom);
  EXPECT_GE(b.size.cx, m.ink.right - m.ink.left - 2);
  EXPECT_GE(b.size.cy, m.ink.bottom - m.ink.top - 2);
  // Rows are padded to whole bytes: a 70-pixel-wide image takes 9 bytes a row.
  ASSERT_EQ(b.bits.size(), size_t((b.size.cx + 7) / 8 * b.size.cy));
  // H: its left stem is set on the middle row, its counter is not.
  size_t stride = (b.size.cx + 7) / 8;
  // Bit 7 - x % 8 of byte x / 8 in row y, because the most significant bit is leftmost.
  auto pixel = [&](int x, int y) { return (b.bits[y * stride + x / 8] >> (7 - x % 8)) & 1; };
  // A quarter of the way down lies above H's bar: column 1 falls in the stem and the middle column
  // in the counter; halfway down, the middle column crosses the bar.
  EXPECT_EQ(pixel(1, b.size.cy / 4), 1);
  EXPECT_EQ(pixel(b.size.cx / 2, b.size.cy / 4), 0);
  EXPECT_EQ(pixel(b.size.cx / 2, b.size.cy / 2), 1);  // the bar

  Path p;
  ASSERT_TRUE(instance->Outline(h, &p));
  ASSERT_FALSE(p.ops.empty());
  EXPECT_EQ(p.ops.front(), Path::kMove);
  EXPECT_EQ(p.ops.back(), Path::kClose);
  // Counts the points the ops consume (three for a Bézier, none for a close), which must equal
  // points.size() for the two vectors to walk together.
  size_t points = 0;
  for (Path::Op op : p.ops) {
    points += op == Path::kBezier ? 3 : op == Path::kClose ? 0 : 1;
  }
  EXPECT_EQ(points, p.points.size());
  for (const POINTFIX& pt : p.points) {
    // The ink box is in whole pixels and the points are in 28.4, so the box is scaled by 16.
    EXPECT_GE(pt.x, m.ink.left * 16);
    EXPECT_LE(pt.x, m.ink.right * 16);
    EXPECT_GE(pt.y, m.ink.top * 16);
    EXPECT_LE(pt.y, m.ink.bottom * 16);
  }

  // A space has an advance and no image; a glyph past the face fails.
  ASSERT_TRUE(instance->Bitmap(face->GlyphIndex(U' '), &b));
  EXPECT_EQ(b.size.cx, 0);
  EXPECT_TRUE(b.bits.empty());
  // glyphCount is one past the last valid index.
  EXPECT_FALSE(instance->Metrics(face->Info().glyphCount, &m));
}

TEST_F(FontsTest, TurnedInstanceAdvancesAlongItsBaseline) {
  auto face = MatchFont(Logical(u"Times New Roman"));
  ASSERT_TRUE(face);
  // Turned a quarter counter-clockwise on the page: the em's x runs up the page.
  auto turned = face->Realize({0, -50, -50, 0});
  ASSERT_TRUE(turned);
  GlyphMetrics m;
  ASSERT_TRUE(turned->Metrics(face->GlyphIndex(U'M'), &m));
  EXPECT_EQ(m.advance.x, 0);
  EXPECT_NEAR(-m.advance.y / 16.0, face->DesignAdvance(face->GlyphIndex(U'M')) * 50.0 / 2048,
              1.0 / 16);
  // Degenerate transforms are refused.
  EXPECT_FALSE(face->Realize({0, 0, 0, 0}));
  EXPECT_FALSE(face->Realize({1, 2, 2, 4}));
  EXPECT_FALSE(face->Realize({NAN, 0, 0, -10}));
}

TEST_F(FontsTest, TablesAndFileAsGetFontDataServesThem) {
  auto face = MatchFont(Logical(u"Arial"));
  ASSERT_TRUE(face);
  std::vector<BYTE> head;
  // The tag has the name's first letter in the low byte; head is 54 bytes long and stores
  // unitsPerEm big-endian at offset 18.
  ASSERT_TRUE(face->TableBytes('h' | 'e' << 8 | 'a' << 16 | 'd' << 24, 0, &head));
  ASSERT_EQ(head.size(), 54u);
  EXPECT_EQ(head[0] << 8 | head[1], 1);       // version 1.0
  EXPECT_EQ(head[18] << 8 | head[19], 2048);  // unitsPerEm
  std::vector<BYTE> tail;
  // Offset 50 returns the last four bytes; offset 55 lies past the end and fails, as does an
  // unknown tag.
  ASSERT_TRUE(face->TableBytes('h' | 'e' << 8 | 'a' << 16 | 'd' << 24, 50, &tail));
  EXPECT_EQ(tail, std::vector<BYTE>(head.begin() + 50, head.end()));
  EXPECT_FALSE(face->TableBytes('h' | 'e' << 8 | 'a' << 16 | 'd' << 24, 55, &tail));
  EXPECT_FALSE(face->TableBytes('z' | 'z' << 8 | 'z' << 16 | 'z' << 24, 0, &tail));
  std::vector<BYTE> whole;
  // Tag 0 asks for the whole file, which has the same length as FileBytes and File.
  ASSERT_TRUE(face->TableBytes(0, 0, &whole));
  EXPECT_EQ(whole.size(), face->FileBytes().size());
  EXPECT_EQ(face->File()->size(), whole.size());
  EXPECT_EQ(face->FaceIndex(), 0);
}

TEST_F(FontsTest, PrivateMemoryFontsAreFoundUntilRemoved) {
  // A folder holding one face: it is not filled again, so the private face
  // below is the only Liberation Mono there is.
  auto folder = Drive() / "WINDOWS" / "Fonts";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                             folder / "LiberationSans-Regular.ttf");
  // Before the private face is added, the folder holds only Liberation Sans, so the request for
  // Liberation Mono falls back to it.
  EXPECT_EQ(MatchFont(Logical(u"Liberation Mono"))->Info().family, u"Liberation Sans");

  std::vector<BYTE> mono =
      HostFile("/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf");
  ASSERT_FALSE(mono.empty());
  DWORD faces = 0;
  HANDLE token = AddMemoryFont(mono, &faces);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(faces, 1u);
  mono.assign(mono.size(), 0);  // the module keeps its own copy
  auto face = MatchFont(Logical(u"Liberation Mono"));
  EXPECT_EQ(face->Info().family, u"Liberation Mono");
  EXPECT_EQ(face->Info().weight, FW_BOLD);
  EXPECT_TRUE(face->Realize({10, 0, 0, -10}));

  EXPECT_TRUE(RemoveMemoryFont(token));
  // A token can be removed only once; the second removal fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(RemoveMemoryFont(token));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MatchFont(Logical(u"Liberation Mono"))->Info().family, u"Liberation Sans");
  // A face already handed out stays usable.
  GlyphMetrics m;
  // The shared Face returned earlier can still be realized and measured after its token is
  // removed.
  EXPECT_TRUE(face->Realize({10, 0, 0, -10})->Metrics(face->GlyphIndex(U'x'), &m));

  // FreeType reads no face from these bytes, so AddMemoryFont returns null, sets
  // ERROR_INVALID_DATA and sets the face count to 0.
  const BYTE junk[64] = {0, 1, 0, 0, 0, 9};
  EXPECT_EQ(AddMemoryFont(junk, &faces), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(faces, 0u);
}

TEST_F(FontsTest, PrivateFontFilesByWindowsPath) {
  auto folder = Drive() / "fonts-of-a-document";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file("/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf",
                             folder / "z.otf");
  EXPECT_EQ(AddFontFile(u"C:\\fonts-of-a-document\\Z.OTF", true), 1);
  auto face = MatchFont(Logical(u"Z003", FW_NORMAL, true));
  EXPECT_EQ(face->Info().family, u"Z003");
  EXPECT_TRUE(RemoveFontFile(u"C:\\fonts-of-a-document\\z.otf"));
  EXPECT_FALSE(RemoveFontFile(u"C:\\fonts-of-a-document\\z.otf"));
  EXPECT_EQ(AddFontFile(u"C:\\fonts-of-a-document\\none.ttf", true), 0);
  // A missing file adds no faces, and so does a path whose ".." steps climb above the drive's
  // root.
  EXPECT_EQ(AddFontFile(u"C:\\..\\..\\etc\\passwd", true), 0);
}

}  // namespace
}  // namespace plat::fonts
