/*
 * Tests of the page framing writers, checked against the exact XL2HB bytes they produce. Each test
 * changes fields of the fixture's device context, calls a writer, and reads back what reached the
 * fixture's spooler. Whole sequences are compared where the output is fixed; where only one
 * attribute matters, the test searches for that value immediately followed by its attribute tag.
 * Tables of cases run in loops, and a SCOPED_TRACE names the case that fails.
 */
#include "render/core/begin_page.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "render/core/job_test_support.h"
#include "render/core/page_placement.h"

namespace xl::render {
namespace {

// Expected stream pieces, written from the stream format: data type tags
// 0xC0 ubyte, 0xC1 uint16, 0xC8 ubyte_array, 0xC9 uint16_array, 0xD1
// uint16_xy, 0xD3 sint16_xy; 0xF8 and an attribute id; operator bytes.
std::string bytes(std::initializer_list<int> values) {
  // Each value is narrowed to a char, so only its low byte reaches the string.
  std::string out;
  for (int v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}
std::string ub(int v) {
  return bytes({0xC0, v});
}
std::string u16(int v) {
  // Little-endian, low byte first: u16(1001) is 0xC1, 0xE9, 0x03.
  return bytes({0xC1, v & 0xFF, v >> 8});
}
std::string attr(int id) {
  return bytes({0xF8, id});
}
std::string name(const std::string& text) {
  // A ubyte_array with a ubyte length, so the text must stay under 256 bytes; "Folio" becomes C8
  // C0 05 and the five letters, with no terminator.
  return bytes({0xC8, 0xC0, static_cast<int>(text.size())}) + text;
}

constexpr int kOrientation = 0x28, kMediaSource = 0x26, kMediaSize = 0x25, kMediaType = 0x27;
constexpr int kSimplex = 0x34, kDuplex = 0x35, kVendor = 0x81, kPageCopies = 0x31;
constexpr int kBeginPage = 0x43, kEndPage = 0x44, kBeginImage = 0xB0, kEndImage = 0xB2;

class BeginPageTest : public testing::JobContextTest {
 protected:
  // Paper 9 and source 7 are the values PlainTail encodes; pagesPerSheet 0 counts as one page a
  // sheet.
  void SetUp() override {
    JobContextTest::SetUp();
    dc_->devmode.dm.dmPaperSize = 9;  // A4
    dc_->devmode.dm.dmDefaultSource = 7;
    dc_->pagesPerSheet = 0;
  }
  // Flushes the output buffer so the bytes reach the spooler, then clears them, so each call
  // returns only what was written since the previous one.
  std::string Written() {
    EXPECT_TRUE(flush(dc_));
    std::string out = spooler_.bytes;
    spooler_.bytes.clear();
    return out;
  }
  // The part of the sequence after the page-mode byte and orientation up to
  // BeginPage, for the defaults of the fixture.
  static std::string PlainTail() {
    // With the fixture's settings, source 7 is sent as ub(1), paper 9 as ub(2), media type code 0
    // as "dRegular", and the side mode as simplex 0.
    return ub(1) + attr(kMediaSource) + ub(2) + attr(kMediaSize) + name("dRegular") +
           attr(kMediaType) + ub(0) + attr(kSimplex) + bytes({kBeginPage});
  }
};

TEST_F(BeginPageTest, PlainSequenceOnBitmapSurface) {
  // imageOpen is set beforehand so the test can see writeBeginPage clear it.
  dc_->imageOpen = 1;
  dc_->sheetLandscape = 1;  // a bitmap surface always says portrait
  ASSERT_TRUE(writeBeginPage(dc_));
  EXPECT_EQ(Written(), ub(0) + attr(kOrientation) + PlainTail());
  EXPECT_EQ(dc_->imageOpen, 0);
}

TEST_F(BeginPageTest, DeviceSurfaceOrientationAndPageModeByte) {
  struct Case {
    BYTE gMode;
    BYTE landscape;
    BYTE flip;
    WORD subMode;
    DWORD options;
    int pageMode;  // 0: no page-mode byte
    int orientation;
  };
  // Columns: graphics mode, landscape, flip, colour sub-mode, option flags, expected page-mode
  // byte, expected orientation. Where the page-mode byte is 0, no byte and no vendor attribute may
  // appear before the orientation.
  for (const Case& c : {
           Case{1, 1, 0, 0, 0, 0, 1}, Case{1, 0, 0, 0, 0, 0, 0},
           Case{0, 0, kFlipMirror, 0, 0, 0x10, 0}, Case{0, 0, kFlipReverse, 0, 0, 0, 0},
           Case{0, 0, 0, 0x8003, 0, 3, 0}, Case{0, 0, kFlipMirror, 0x8004, 0, 0x15, 0},
           Case{0, 0, 0, 0x8005, 0, 9, 0}, Case{0, 0, 0, 0x0005, 0, 0, 0},  // not a two-colour mode
           Case{0, 0, 0, 0x8005, 1u << 18, 0, 0},                           // monochrome printer
       }) {
    // The BYTE fields are cast to int so they print as numbers rather than characters.
    SCOPED_TRACE(::testing::Message() << int(c.gMode) << "/" << int(c.flip) << "/" << c.subMode);
    dc_->devmode.priv.gMode = c.gMode;
    dc_->sheetLandscape = c.landscape;
    dc_->duplexFlip = c.flip;
    dc_->devmode.priv.colorSubMode = c.subMode;
    dc_->devmode.priv.optionFlags = c.options;
    ASSERT_TRUE(writeBeginPage(dc_));
    std::string mode = c.pageMode != 0 ? ub(c.pageMode) + attr(kVendor) : "";
    EXPECT_EQ(Written(), mode + ub(c.orientation) + attr(kOrientation) + PlainTail());
  }
}

TEST_F(BeginPageTest, MediaSizeTable) {
  struct Case {
    short paper;
    std::string value;
  };
  for (const Case& c : {
           Case{9, ub(2)},
           Case{5, ub(1)},
           Case{1, ub(0)},  // Letter is not in the table
           Case{11, ub(16)},
           Case{70, ub(17)},
           Case{14, name("Folio")},
           Case{91, name("Envelope #4")},
           Case{262, name("A4Long")},
           Case{263, name("DL Long Edge")},
       }) {
    SCOPED_TRACE(c.paper);
    dc_->devmode.dm.dmPaperSize = c.paper;
    ASSERT_TRUE(writeBeginPage(dc_));
    const std::string out = Written();
    // A substring search, because only the media size value matters here; it must come immediately
    // before the MediaSize tag.
    EXPECT_NE(out.find(c.value + attr(kMediaSize)), std::string::npos);
  }
}

TEST_F(BeginPageTest, CustomPaperGivesItsSizeInTenthsOfMillimetres) {
  // Paper 256 takes its size from paper.paperWidth and paper.paperLength instead of the media size
  // table.
  dc_->devmode.dm.dmPaperSize = 256;
  // 100 mm x 150 mm in 1/18432 inch.
  dc_->paper.paperWidth = 72567;
  dc_->paper.paperLength = 108851;
  // 72567 / 18432 inch × 254 gives about 1000 tenths of a millimetre (E8 03), and 108851 gives
  // 1500 (DC 05). Landscape swaps the pair, and no MediaSize attribute is written for this paper.
  for (BYTE landscape : {0, 1}) {
    dc_->sheetLandscape = landscape;
    ASSERT_TRUE(writeBeginPage(dc_));
    const std::string out = Written();
    const std::string size =
        landscape ? bytes({0xD1, 0xDC, 0x05, 0xE8, 0x03}) : bytes({0xD1, 0xE8, 0x03, 0xDC, 0x05});
    EXPECT_NE(out.find(size + attr(0x2F) + ub(2) + attr(0x30)), std::string::npos);
    EXPECT_EQ(out.find(attr(kMediaSize)), std::string::npos);
  }
}

TEST_F(BeginPageTest, MediaSourceAndTypeTables) {
  struct Source {
    WORD source;
    std::string value;
  };
  // Sources 1, 2 and 258 come out as uint16 values and the others as ubytes, which is the wide
  // flag of MediaSourceValue. The orientation prefix in the search pins the source to the place
  // right after it.
  for (const Source& c :
       {Source{1, u16(1001)}, Source{2, u16(1005)}, Source{4, ub(2)}, Source{5, ub(6)},
        Source{258, u16(1004)}, Source{7, ub(1)}, Source{15, ub(1)}}) {
    SCOPED_TRACE(c.source);
    dc_->devmode.dm.dmDefaultSource = static_cast<short>(c.source);
    ASSERT_TRUE(writeBeginPage(dc_));
    EXPECT_NE(Written().find(ub(0) + attr(kOrientation) + c.value + attr(kMediaSource)),
              std::string::npos);
  }
  const char* names[] = {"dRegular",  "dThick",     "dThick2",   "dTransparency", "dThin",
                         "dBond",     "dEnvelopes", "dEnvthick", "dEnvthin",      "dRecycled",
                         "dPostcard", "dLabel",     "dRegular"};
  // Code 12 maps to "dRegular" again, as code 0 does.
  for (WORD code = 0; code < std::size(names); ++code) {
    EXPECT_STREQ(mediaTypeName(code), names[code]);
  }
  // Envelopes and postcards take their own media type field.
  dc_->devmode.priv.mediaType = 1;
  dc_->devmode.priv.mediaTypeEnv = 6;
  dc_->devmode.dm.dmPaperSize = 20;
  ASSERT_TRUE(writeBeginPage(dc_));
  EXPECT_NE(Written().find(name("dEnvelopes") + attr(kMediaType)), std::string::npos);
}

TEST_F(BeginPageTest, PaperSourceBySide) {
  PrivateDevmode& p = dc_->devmode.priv;
  dc_->devmode.dm.dmDefaultSource = 7;
  // tray and anotherTray hold values different from dmDefaultSource (7), so each result shows
  // which field supplied it.
  p.tray = 1;
  p.anotherTray = 2;
  struct Case {
    BYTE separate;
    BYTE fitChar;
    WORD duplex;
    short dmDuplex;
    DWORD ticket;
    WORD anotherTray;
    WORD side1, side2, side3;
  };
  for (const Case& c : {
           // The last three columns are the sources expected for sides 1, 2 and 3.
           Case{0, '0', 0, 1, 0, 2, 7, 7, 7},               // no separate tray
           Case{1, 'x', 0, 1, 0, 2, 1, 1, 1},               // offset 698 not '0'/'1'
           Case{1, '0', 0, 1, 0, 2, 1, 2, 2},               // from side 2
           Case{1, '1', 0x300, 2, 0, 2, 1, 1, 2},           // duplex unit: from side 3
           Case{1, '1', 0x300, 1, 0, 2, 1, 2, 2},           // duplex unit, simplex request
           Case{1, '0', 0x100, 2, 0x80000000, 7, 1, 4, 4},  // manual duplex: 7 sent as 4
           Case{1, '0', 0x100, 2, 0, 7, 1, 7, 7},
       }) {
    SCOPED_TRACE(::testing::Message() << int(c.separate) << c.fitChar << c.duplex);
    p.traySeparate = c.separate;
    p.fitModeChar = c.fitChar;
    p.duplexFlags = c.duplex;
    dc_->devmode.dm.dmDuplex = c.dmDuplex;
    p.jobTicket.manualDuplexWord = c.ticket;
    p.anotherTray = c.anotherTray;
    EXPECT_EQ(paperSourceOfSide(dc_, 1), c.side1);
    EXPECT_EQ(paperSourceOfSide(dc_, 2), c.side2);
    EXPECT_EQ(paperSourceOfSide(dc_, 3), c.side3);
  }
}

TEST_F(BeginPageTest, DuplexModeByBindingAndSheet) {
  struct Case {
    WORD flags;
    BYTE landscape;
    bool booklet;
    std::string mode;
  };
  // The expected value of the side-mode attribute depends on the low bits of duplexFlags together
  // with the sheet orientation. For example, portrait 0x301 expects 0 while 0x302 expects 0x81,
  // and a booklet the driver imposes expects 0 where 0x300 alone expects 0x81.
  for (const Case& c : {
           Case{0x100, 0, false, ub(0) + attr(kSimplex)},  // no usable unit
           Case{0x300, 0, false, ub(0x81) + attr(kDuplex)},
           Case{0x301, 0, false, ub(0) + attr(kDuplex)},
           Case{0x304, 0, false, ub(0) + attr(kDuplex)},
           Case{0x302, 0, false, ub(0x81) + attr(kDuplex)},
           Case{0x300, 1, false, ub(0x81) + attr(kDuplex)},
           Case{0x303, 1, false, ub(0x81) + attr(kDuplex)},
           Case{0x301, 1, false, ub(0) + attr(kDuplex)},
           Case{0x300, 0, true, ub(0) + attr(kDuplex)},
       }) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " " << int(c.landscape));
    dc_->devmode.priv.duplexFlags = c.flags;
    dc_->sheetLandscape = c.landscape;
    setJobFlag(dc_, kBookletByDriver, c.booklet);
    ASSERT_TRUE(writeBeginPage(dc_));
    EXPECT_NE(Written().find(c.mode + bytes({kBeginPage})), std::string::npos);
  }
}

TEST_F(BeginPageTest, PageCopiesValue) {
  struct Case {
    DWORD flags;
    BYTE ticketCollate;
    WORD expected;
  };
  // With three copies asked for, every case that expects 1 is a case where the copies are made
  // some other way than the page's PageCopies.
  dc_->copies = 3;
  for (const Case& c : {
           Case{0, 0, 3},
           Case{0, 1, 1},  // the print processor makes the copies
           Case{kSpoolToFile | kCollateByDriver, 0, 1},
           Case{kSpoolToFile | kBookletByDriver, 0, 3},
           Case{kSpoolToFile | kBookletByDriver | kBookletCollate, 0, 1},
           Case{kSpoolToFile | kBookletByDriver | kManualDuplex, 0, 1},
       }) {
    // The job flags are read from jobInfo[0].
    dc_->jobInfo[0] = c.flags;
    dc_->devmode.priv.jobTicket.collate = c.ticketCollate;
    EXPECT_EQ(pageCopiesValue(dc_), c.expected) << std::hex << c.flags;
  }
}

TEST_F(BeginPageTest, PageEndClosesAnOpenImage) {
  dc_->copies = 2;
  dc_->imageOpen = 1;
  // The order matters. writePageEnd clears imageOpen, so the endSheet that follows, with no stream
  // recorded, writes the page end without EndImage.
  ASSERT_TRUE(writePageEnd(dc_));
  EXPECT_EQ(Written(), bytes({kEndImage}) + u16(2) + attr(kPageCopies) + bytes({kEndPage}));
  EXPECT_EQ(dc_->imageOpen, 0);
  ASSERT_TRUE(endSheet(dc_));
  EXPECT_EQ(Written(), u16(2) + attr(kPageCopies) + bytes({kEndPage}));
}

TEST_F(BeginPageTest, BlankSheet) {
  for (BYTE capt : {0, 1}) {
    SCOPED_TRACE(int(capt));
    dc_->captMode = capt;
    dc_->colorState.params.colorOn = 1;
    ASSERT_TRUE(writeBlankSheet(dc_));
    // The array holds 23 uint16 words: 3 leading words, then 5 words for each of the 4 planes. The
    // captMode byte selects the values d and a in every plane, and appears again after attribute
    // 0x62.
    std::string words = bytes({0xC9, 0xC1, 23, 0}) + bytes({0, 0, 3, 0, 1, 0});
    for (int plane = 0; plane < 4; ++plane) {
      const int d = capt ? 12 : 4;
      const int a = capt ? 0 : 1032;
      // a goes out low byte first, so 1032 becomes 0x08, 0x04.
      words += bytes({1, 0, 5, 0, plane, 0, d, 0, a & 0xFF, a >> 8});
    }
    // 608 and 600 travel as u16 values, and then as one uint16_xy pair (60 02, 58 02). The empty
    // image lies between BeginImage and EndImage, and the page ends with PageCopies 1.
    const std::string expected =
        ub(0) + attr(kOrientation) + PlainTail() + bytes({0xD3, 100, 0, 100, 0}) + attr(0x2A) +
        bytes({0x75}) + ub(0) + attr(0x64) + ub(capt) + attr(0x62) + u16(608) + attr(0x6C) +
        u16(600) + attr(0x6B) + bytes({0xD1, 0x60, 0x02, 0x58, 0x02}) + attr(0x67) + words +
        attr(kVendor) + u16(1) + attr(kPageCopies) + bytes({kBeginImage, kEndImage}) + u16(1) +
        attr(kPageCopies) + bytes({kEndPage});
    EXPECT_EQ(Written(), expected);
  }
}

TEST_F(BeginPageTest, RefusedOutputIsReported) {
  spooler_.refuse = true;
  // The sequence fits the buffer; the refusal shows when it is sent.
  ASSERT_TRUE(writeBeginPage(dc_));
  EXPECT_FALSE(flush(dc_));
  EXPECT_NE(dc_->docFlags & kDocOutputAborted, 0u);
  EXPECT_FALSE(writeBeginPage(dc_));
  EXPECT_FALSE(writePageEnd(dc_));
}

}  // namespace
}  // namespace xl::render
