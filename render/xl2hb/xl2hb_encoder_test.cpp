/*
 * Tests the XL2HB encoder by writing through an in-memory sink and comparing the bytes taken from
 * it, as hex text, against expected sequences. Each test uses one fixture whose encoder shares a
 * sink and a GraphicsState, so cached setters skip whatever that state already records; tests call
 * resetGraphicsState when they need the page-start state again. A check handler installed during
 * static initialisation turns every stream-check report into a test failure. RecordedReports swaps
 * in a collecting handler within a scope, for writes that stand outside a complete operator or for
 * tests of the check itself. The tests cover value encodings, each operator's attribute order,
 * range rejection, caching, clipping, page origin and rotation, refused output and the check.
 */
#include "render/xl2hb/xl2hb_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/xl2hb/xl2hb_test_support.h"

namespace xl2hb {
namespace {

using testing::hex;
using testing::MemorySink;
using testing::toHex;

// Every operator any test of this program writes is checked against the
// tables; a mismatch fails the running test.
void failOnMismatch(const char* message) {
  // Receives each report from the stream check; ADD_FAILURE marks the running test failed but lets
  // it continue, so one test can show several mismatches.
  ADD_FAILURE() << "XL2HB stream check: " << message;
}
// The comma expression calls setCheckHandler during static initialisation, before any test runs;
// the bool exists only to make that call happen.
const bool kCheckInstalled = (setCheckHandler(&failOnMismatch), true);

// Collects check reports instead of failing, for tests of the check itself.
struct RecordedReports {
  // A function-local static, built on first use and shared by record and every RecordedReports
  // instance.
  static std::vector<std::string>& list() {
    static std::vector<std::string> reports;
    return reports;
  }
  // A plain static function, so it can be installed where a CheckHandler is expected.
  static void record(const char* message) { list().push_back(message); }
  // Installs record and keeps the handler it replaces; clearing the list means list() holds only
  // reports made while this object lives.
  RecordedReports() : previous(setCheckHandler(&record)) { list().clear(); }
  // Puts back the earlier handler, normally failOnMismatch, so reports after the scope fail tests
  // again.
  ~RecordedReports() { setCheckHandler(previous); }
  CheckHandler previous;
};

class EncoderTest : public ::testing::Test {
 protected:
  // Every test starts from the page-start state, which the cache treats as what the printer
  // already has.
  EncoderTest() { resetGraphicsState(state); }

  // The bytes written since the last call.
  std::string out() { return toHex(sink.take()); }

  // Declared before enc, so sink and state are constructed before the encoder binds references to
  // them and destroyed after it.
  MemorySink sink;
  GraphicsState state;
  // No check is passed, so this encoder follows its output with its own check.
  Encoder enc{sink, state};
};

// Turns an expected text, which may mix hex bytes and quoted characters such as 'Hi', into the
// same form toHex gives the sink's bytes, so both compare as strings.
std::string h(const char* text) {
  return toHex(hex(text));
}

TEST_F(EncoderTest, ValuesUseTheirTagsAndLittleEndianBytes) {
  struct Case {
    const char* what;
    std::function<bool(Encoder&)> write;
    const char* expected;
  };
  // The two arrays sit on either side of the ubyte length limit: 255 fits "C0 FF", while 300 =
  // 0x012C needs the uint16 length "C1 2C 01".
  const std::vector<BYTE> bytes300(300, 0xAB);
  const std::vector<BYTE> bytes255(255, 0xAB);
  const WORD words[2] = {0x1234, 0xFFFF};
  // Multi-byte values go out low byte first: 256 = 0x0100 gives "00 01", 70000 = 0x00011170 gives
  // "70 11 01 00", and the real32 1.0 has the IEEE single bits 0x3F800000, so "00 00 80 3F".
  const Case cases[] = {
      {"unsigned 0", [](Encoder& e) { return e.writeUnsigned(0); }, "C0 00"},
      {"unsigned 255", [](Encoder& e) { return e.writeUnsigned(255); }, "C0 FF"},
      {"unsigned 256", [](Encoder& e) { return e.writeUnsigned(256); }, "C1 00 01"},
      {"unsigned 65535", [](Encoder& e) { return e.writeUnsigned(65535); }, "C1 FF FF"},
      {"unsigned 65536", [](Encoder& e) { return e.writeUnsigned(65536); }, "C2 00 00 01 00"},
      {"uint32 max", [](Encoder& e) { return e.writeUInt32(0xFFFFFFFF); }, "C2 FF FF FF FF"},
      {"sint16 -1", [](Encoder& e) { return e.writeSInt16(-1); }, "C3 FF FF"},
      {"sint16 min", [](Encoder& e) { return e.writeSInt16(-32768); }, "C3 00 80"},
      {"real32 1.0", [](Encoder& e) { return e.writeReal32(1.0f); }, "C5 00 00 80 3F"},
      {"real32 -2.5", [](Encoder& e) { return e.writeReal32(-2.5f); }, "C5 00 00 20 C0"},
      {"uint16_xy", [](Encoder& e) { return e.writeUInt16Xy(600, 0xFFFF); }, "D1 58 02 FF FF"},
      {"sint16_xy", [](Encoder& e) { return e.writeSInt16Xy(-1, 32767); }, "D3 FF FF FF 7F"},
      {"real32_xy", [](Encoder& e) { return e.writeReal32Xy(1.0f, 0.5f); },
       "D5 00 00 80 3F 00 00 00 3F"},
      {"sint16_box", [](Encoder& e) { return e.writeSInt16Box(-2, 0, 256, 32767); },
       "E3 FE FF 00 00 00 01 FF 7F"},
      {"empty ubyte_array", [](Encoder& e) { return e.writeUByteArray({}); }, "C8 C0 00"},
      {"uint16_array", [&](Encoder& e) { return e.writeUInt16Array(words); },
       "C9 C0 02 34 12 FF FF"},
      {"data of 0 bytes", [](Encoder& e) { return e.writeDataLength(0); }, "FB 00"},
      {"data of 255 bytes", [](Encoder& e) { return e.writeDataLength(255); }, "FB FF"},
      {"data of 256 bytes", [](Encoder& e) { return e.writeDataLength(256); }, "FA 00 01 00 00"},
      {"data of 70000 bytes", [](Encoder& e) { return e.writeDataLength(70000); },
       "FA 70 11 01 00"},
  };
  // out() takes the sink's bytes after each case, so no case sees another's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedReports lone;  // values without attributes are fine here
    ASSERT_TRUE(c.write(enc));
    EXPECT_EQ(out(), h(c.expected));
  }

  // Array lengths take the smallest type; the elements follow unchanged.
  RecordedReports lone;
  ASSERT_TRUE(enc.writeUByteArray(bytes300));
  // take() empties the sink, so after the next write sink.bytes holds only the 255-byte array.
  std::vector<BYTE> written = sink.take();
  ASSERT_EQ(written.size(), 4u + 300u);
  // The ubyte-array tag, the uint16 length tag, then 300 = 0x012C low byte first.
  EXPECT_EQ(toHex({written.begin(), written.begin() + 4}), "C8 C1 2C 01");
  EXPECT_EQ(std::vector<BYTE>(written.begin() + 4, written.end()), bytes300);
  ASSERT_TRUE(enc.writeUByteArray(bytes255));
  // Only the three header bytes are compared; the 255 elements follow them.
  EXPECT_EQ(toHex({sink.bytes.begin(), sink.bytes.begin() + 3}), "C8 C0 FF");
}

TEST_F(EncoderTest, StreamHeaderSessionAndUel) {
  ASSERT_TRUE(enc.writeStreamHeader());
  std::vector<BYTE> header = sink.take();
  EXPECT_EQ(std::string(header.begin(), header.end()), ") VORLANE XL2HB;1;0\n");
  // 16 characters of kStreamHeaderText, then "1;0" and LF, make 20 bytes.
  EXPECT_EQ(header.size(), 20u);

  ASSERT_TRUE(enc.writeStreamHeader("note"));
  std::vector<BYTE> commented = sink.take();
  EXPECT_EQ(std::string(commented.begin(), commented.end()), ") VORLANE XL2HB;1;0;note\n");

  ASSERT_TRUE(enc.beginSession());
  // The 600 x 600 resolution appears as two uint16 values 600 = 0x0258, each "58 02".
  EXPECT_EQ(out(), "C0 00 F8 86 D1 58 02 58 02 F8 89 41");
  ASSERT_TRUE(enc.openDataSource());
  EXPECT_EQ(out(), "C0 00 F8 88 C0 01 F8 82 48");
  ASSERT_TRUE(enc.finishSession());
  // finishSession writes CloseDataSource then EndSession, each a single operator byte with no
  // attributes.
  EXPECT_EQ(out(), "49 42");
  ASSERT_TRUE(enc.writeUel());
  EXPECT_EQ(out(), h("1B '%-12345X'"));

  BYTE framing[kReadStreamFramingSize];
  // 100 = 0x64 appears twice as a 32-bit value, "64 00 00 00"; 5 bytes for the first value, 2 and
  // 1 bytes between, and 5 for the data length make the 13 of kReadStreamFramingSize.
  encodeReadStreamFraming(100, framing);
  EXPECT_EQ(toHex({framing, framing + kReadStreamFramingSize}),
            "C2 64 00 00 00 F8 8C 5C FA 64 00 00 00");
}

// Each operator with its attributes in order. The state is reset before each
// case, so cached operators are given values that differ from the reset ones.
TEST_F(EncoderTest, OperatorsWriteTheirAttributesInOrder) {
  struct Case {
    const char* what;
    std::function<bool(Encoder&)> write;
    const char* expected;
  };
  const BYTE name[2] = {'P', '1'};
  const BYTE font[3] = {'A', 'b', 'c'};
  const BYTE grayPalette[2] = {0x00, 0xFF};
  // Two 4-byte entries, of which only the first three bytes of each are sent, so the 0x99 bytes
  // never appear and the array holds 6 bytes.
  const BYTE rgbPalette[8] = {1, 2, 3, 0x99, 4, 5, 6, 0x99};
  // The second dash 300 checks the uint16 element bytes "2C 01"; the copy with offset 0 shows that
  // the offset attribute is then left out.
  LineDash dashed{};
  dashed.count = 2;
  dashed.dashes[0] = 8;
  dashed.dashes[1] = 300;
  dashed.offset = 4;
  LineDash dashedNoOffset = dashed;
  dashedNoOffset.offset = 0;
  const Case cases[] = {
      {"Comment", [&](Encoder& e) { return e.comment(name); }, "C8 C0 02 50 31 F8 81 47"},
      {"BeginStream with flag", [&](Encoder& e) { return e.beginStream(1, name); },
       "C0 01 F8 81 C8 C0 02 50 31 F8 8B 5B"},
      {"BeginStream without flag", [&](Encoder& e) { return e.beginStream(99, name); },
       "C8 C0 02 50 31 F8 8B 5B"},
      {"ExecStream", [&](Encoder& e) { return e.execStream(0, name); },
       "C0 00 F8 81 C8 C0 02 50 31 F8 8B 5E"},
      {"RemoveStream", [&](Encoder& e) { return e.removeStream(99, name); },
       "C8 C0 02 50 31 F8 8B 5F"},
      {"EndStream", [](Encoder& e) { return e.endStream(); }, "5D"},
      {"PopGS PushGS", [](Encoder& e) { return e.popGS() && e.pushGS(); }, "60 61"},
      {"SetClipReplace", [](Encoder& e) { return e.setClipReplace(1); }, "C0 01 F8 53 62"},
      {"SetClipIntersect", [](Encoder& e) { return e.setClipIntersect(0); }, "C0 00 F8 53 67"},
      {"SetClipRectangle",
       [](Encoder& e) { return e.setClipRectangle(10, 20, 300, 400, PageClip{}); },
       "E3 0A 00 14 00 2C 01 90 01 F8 42 C0 00 F8 53 68"},
      {"SetClipMode", [](Encoder& e) { return e.setClipMode(1); }, "C0 01 F8 54 7F"},
      {"SetBrushSource RGB",
       [](Encoder& e) {
         // The packed colour is read low byte first: 0x00030201 becomes the three bytes 01 02 03.
         return e.setBrushSource({kSourceRgb, 0x00030201, 0, 0});
       },
       "C8 C0 03 01 02 03 F8 0B 63"},
      {"SetBrushSource grey",
       [](Encoder& e) {
         return e.setBrushSource({kSourceGray, 0x80, 0, 0});
       },
       "C0 80 F8 09 63"},
      {"SetBrushSource pattern",
       [](Encoder& e) {
         return e.setBrushSource({kSourcePattern, 0, 7, 0});
       },
       "C3 07 00 F8 08 63"},
      {"SetBrushSource pattern with origin",
       [](Encoder& e) {
         // The origin from packOrigin(-1, 2) comes out as the sint16 pair "FF FF 02 00" after the
         // pattern id.
         return e.setBrushSource({kSourcePattern, 0, 7, packOrigin(-1, 2)});
       },
       "C3 07 00 F8 08 D3 FF FF 02 00 F8 0C 63"},
      {"SetBrushSource none",
       [](Encoder& e) {
         return e.setBrushSource({kSourceNone, 0, 0, 0});
       },
       "C0 00 F8 04 63"},
      {"SetPenSource none",
       [](Encoder& e) {
         // Source kind 9 is expected to produce the same null form as kSourceNone, with the pen's
         // null attribute.
         return e.setPenSource({9, 0, 0, 0});
       },
       "C0 00 F8 05 79"},
      {"SetPenSource RGB",
       [](Encoder& e) {
         return e.setPenSource({kSourceRgb, 0xFF, 0, 0});
       },
       "C8 C0 03 FF 00 00 F8 0B 79"},
      {"SetCharAngle", [](Encoder& e) { return e.setCharAngle(360); }, "C1 68 01 F8 A1 64"},
      {"SetCharScale", [](Encoder& e) { return e.setCharScale(2.0, 0.5); },
       "D5 00 00 00 40 00 00 00 3F F8 A4 65"},
      {"SetCharShear", [](Encoder& e) { return e.setCharShear(0.5, 0); },
       "D5 00 00 00 3F 00 00 00 00 F8 A5 66"},
      {"SetCharBoldValue", [](Encoder& e) { return e.setCharBoldValue(1.0); },
       "C5 00 00 80 3F F8 B1 7D"},
      {"SetColorSpace", [](Encoder& e) { return e.setColorSpace(1); }, "C0 01 F8 03 6A"},
      {"SetColorSpace grey palette", [&](Encoder& e) { return e.setColorSpace(1, grayPalette); },
       "C0 01 F8 03 C0 02 F8 02 C8 C0 02 00 FF F8 06 6A"},
      {"SetColorSpace RGB palette", [&](Encoder& e) { return e.setColorSpace(2, rgbPalette); },
       "C0 02 F8 03 C0 02 F8 02 C8 C0 06 01 02 03 04 05 06 F8 06 6A"},
      {"SetCursor", [](Encoder& e) { return e.setCursor(-5, 600); }, "D3 FB FF 58 02 F8 4C 6B"},
      {"SetFillMode", [](Encoder& e) { return e.setFillMode(1); }, "C0 01 F8 46 6E"},
      {"SetFont with size", [&](Encoder& e) { return e.setFont(font, 12.0f, 277); },
       "C8 C1 03 00 41 62 63 F8 A8 C5 00 00 40 41 F8 A6 C1 15 01 F8 AA 6F"},
      {"SetFont without size", [&](Encoder& e) { return e.setFont(font, 0, 56); },
       "C8 C1 03 00 41 62 63 F8 A8 C1 38 00 F8 AA 6F"},
      {"SetLineDash", [&](Encoder& e) { return e.setLineDash(dashed); },
       "C9 C0 02 08 00 2C 01 F8 4A C1 04 00 F8 43 70"},
      {"SetLineDash without offset", [&](Encoder& e) { return e.setLineDash(dashedNoOffset); },
       "C9 C0 02 08 00 2C 01 F8 4A 70"},
      {"SetLineCap", [](Encoder& e) { return e.setLineCap(1); }, "C0 01 F8 47 71"},
      {"SetLineJoin", [](Encoder& e) { return e.setLineJoin(2); }, "C0 02 F8 48 72"},
      {"SetMiterLimit", [](Encoder& e) { return e.setMiterLimit(300); }, "C1 2C 01 F8 49 73"},
      {"SetPageDefaultCTM", [](Encoder& e) { return e.setPageDefaultCTM(); }, "74"},
      {"SetPageOrigin", [](Encoder& e) { return e.setPageOrigin(100, 100); },
       "D3 64 00 64 00 F8 2A 75"},
      {"SetPageScale", [](Encoder& e) { return e.setPageScale(2.0f, 2.0f); },
       "D5 00 00 00 40 00 00 00 40 F8 2B 77"},
      {"SetPatternTxMode", [](Encoder& e) { return e.setPatternTxMode(1); }, "C0 01 F8 2D 78"},
      {"SetSourceTxMode", [](Encoder& e) { return e.setSourceTxMode(1); }, "C0 01 F8 2D 7C"},
      {"SetPenWidth", [](Encoder& e) { return e.setPenWidth(2); }, "C0 02 F8 4B 7A"},
      {"SetROP", [](Encoder& e) { return e.setROP(240); }, "C0 F0 F8 2C 7B"},
      {"paths", [](Encoder& e) { return e.newPath() && e.closeSubPath() && e.paintPath(); },
       "85 84 86"},
      {"LineRelPath",
       [](Encoder& e) {
         return e.pathPoints(Op::LineRelPath, 3, 1) && e.writeData(std::vector<BYTE>(6, 1));
       },
       "C0 03 F8 4D C0 01 F8 50 9D FB 06 01 01 01 01 01 01"},
      {"BezierPath",
       [](Encoder& e) { return e.pathPoints(Op::BezierPath, 300, 3) && e.writeDataLength(1200); },
       "C1 2C 01 F8 4D C0 03 F8 50 93 FA B0 04 00 00"},
      {"EllipsePath", [](Encoder& e) { return e.ellipsePath(1, 2, 3, 4); },
       "E3 01 00 02 00 03 00 04 00 F8 42 99"},
      {"Rectangle", [](Encoder& e) { return e.rectangle(0, 0, 1, 1); },
       "E3 00 00 00 00 01 00 01 00 F8 42 A0"},
      {"RectanglePath", [](Encoder& e) { return e.rectanglePath(0, 0, 1, 1); },
       "E3 00 00 00 00 01 00 01 00 F8 42 A1"},
      {"BeginRastPattern", [](Encoder& e) { return e.beginRastPattern(1, 0, 8, 8, 16, 16, 5, 0); },
       "C0 01 F8 64 C0 00 F8 62 C1 08 00 F8 6C C1 08 00 F8 6B D1 10 00 10 00 F8 67 "
       "C3 05 00 F8 69 C0 00 F8 68 B3"},
      {"ReadRastPattern",
       [](Encoder& e) { return e.readRastPattern(0, 8, 0) && e.writeDataLength(8); },
       "C1 00 00 F8 6D C1 08 00 F8 63 C0 00 F8 65 B4 FB 08"},
      {"EndRastPattern", [](Encoder& e) { return e.endRastPattern(); }, "B5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset puts each cached setter back at page-start values, which every case's arguments
    // differ from.
    resetGraphicsState(state);
    ASSERT_TRUE(c.write(enc));
    EXPECT_EQ(out(), h(c.expected));
  }
}

// Operators that other parts of the renderer assemble from attribute writers.
TEST_F(EncoderTest, AttributeWritersForAssembledOperators) {
  const WORD params[3] = {0, 3, 1};
  const BYTE codes[2] = {'H', 'i'};
  const WORD glyphs[1] = {0x0102};
  const SHORT advances[2] = {-1, 50};
  const BYTE fontId[2] = {'F', '1'};

  // 608 = 0x0260 gives "60 02"; vendorWords uses a uint16 length "C1 03 00" although 3 would fit a
  // byte.
  ASSERT_TRUE(enc.colorMapping(0) && enc.colorDepth(0) && enc.sourceWidth(608) &&
              enc.sourceHeight(600) && enc.destinationSize(608, 600) && enc.vendorWords(params) &&
              enc.pageCopies(2) && enc.writeOperator(Op::BeginImage));
  EXPECT_EQ(out(), h("C0 00 F8 64 C0 00 F8 62 C1 60 02 F8 6C C1 58 02 F8 6B D1 60 02 58 02 "
                     "F8 67 C9 C1 03 00 00 00 03 00 01 00 F8 81 C1 02 00 F8 31 B0"));

  // The one-byte image block goes out as "FB 01 09": short length prefix, length, data.
  ASSERT_TRUE(enc.startLine(0) && enc.blockHeight(2) && enc.compressMode(1) && enc.vendorWord(3) &&
              enc.writeOperator(Op::ReadImage) && enc.writeData(std::vector<BYTE>{9}) &&
              enc.writeOperator(Op::EndImage));
  EXPECT_EQ(out(), h("C1 00 00 F8 6D C1 02 00 F8 63 C0 01 F8 65 C1 03 00 F8 81 B1 FB 01 09 B2"));

  // Two codes still get a uint16 length "C1 02 00"; advances -1 and 50 encode as "FF FF" and "32
  // 00".
  ASSERT_TRUE(enc.textData(codes) && enc.xSpacingData(advances) && enc.ySpacingData(advances) &&
              enc.writeOperator(Op::Text));
  EXPECT_EQ(out(), h("C8 C1 02 00 'Hi' F8 AB CB C1 02 00 FF FF 32 00 F8 AF "
                     "CB C1 02 00 FF FF 32 00 F8 B0 A8"));
  ASSERT_TRUE(enc.textData(glyphs) && enc.writeOperator(Op::TextPath));
  EXPECT_EQ(out(), h("C9 C1 01 00 02 01 F8 AB A9"));

  ASSERT_TRUE(enc.fontName(fontId) && enc.fontFormat(0) && enc.writeOperator(Op::BeginFontHeader) &&
              enc.fontHeaderLength(24) && enc.writeOperator(Op::ReadFontHeader) &&
              enc.writeDataLength(24));
  EXPECT_EQ(out(), h("C8 C1 02 00 'F1' F8 A8 C0 00 F8 A9 4F C1 18 00 F8 A7 50 FB 18"));
  // With wide false the size 20 is "C1 14 00"; with wide true it is "C2 14 00 00 00".
  ASSERT_TRUE(enc.charCode(65) && enc.charDataSize(20, false) && enc.writeOperator(Op::ReadChar) &&
              enc.writeDataLength(20) && enc.charCode(66) && enc.charDataSize(20, true) &&
              enc.writeOperator(Op::ReadChar) && enc.writeDataLength(20));
  EXPECT_EQ(out(), h("C1 41 00 F8 A2 C1 14 00 F8 A3 53 FB 14 "
                     "C1 42 00 F8 A2 C2 14 00 00 00 F8 A3 53 FB 14"));

  // padBytesMultiple comes after BeginPage, so it starts the attributes of an operator not written
  // yet.
  ASSERT_TRUE(enc.vendorFlag(0x10) && enc.orientation(3) && enc.writeOperator(Op::BeginPage) &&
              enc.padBytesMultiple(1));
  EXPECT_EQ(out(), h("C0 10 F8 81 C0 03 F8 28 43 C0 01 F8 6E"));
  RecordedReports lone;  // PadBytesMultiple above belongs to no operator yet
  // These attributes end no operator; lone collects the reports they cause.
  ASSERT_TRUE(enc.charAngle(90) && enc.charScale(1, 1) && enc.charShear(0, 0) && enc.charSize(0) &&
              enc.symbolSet(56) && enc.charBoldValue(0));
  EXPECT_EQ(out(), h("C1 5A 00 F8 A1 D5 00 00 80 3F 00 00 80 3F F8 A4 "
                     "D5 00 00 00 00 00 00 00 00 F8 A5 C5 00 00 00 00 F8 A6 C1 38 00 F8 AA "
                     "C5 00 00 00 00 F8 B1"));
}

// TextData switches to a 32-bit length past 0xFFFF codes; the spacing arrays
// and the 0x81 word array keep 16-bit lengths even when short.
TEST_F(EncoderTest, TextDataLengthTypes) {
  // The arrays below are bare attributes with no operator, so reports are collected rather than
  // failing the test.
  RecordedReports lone;
  // 0x10000 codes is one past the uint16 limit: C8, C2 and the four bytes "00 00 01 00" make 6,
  // then the codes, then 2 bytes of attribute.
  std::vector<BYTE> many(0x10000, 'a');
  ASSERT_TRUE(enc.textData(many));
  EXPECT_EQ(toHex({sink.bytes.begin(), sink.bytes.begin() + 6}), "C8 C2 00 00 01 00");
  EXPECT_EQ(sink.bytes.size(), 6u + 0x10000 + 2);
  sink.take();
  // 0xFFFF is exactly the uint16 maximum, so the length stays "C1 FF FF".
  std::vector<BYTE> most(0xFFFF, 'a');
  ASSERT_TRUE(enc.textData(most));
  EXPECT_EQ(toHex({sink.bytes.begin(), sink.bytes.begin() + 4}), "C8 C1 FF FF");
  sink.take();
  const WORD word = 7;
  // Even a single word keeps the uint16 length type.
  ASSERT_TRUE(enc.vendorWords({&word, 1}));
  EXPECT_EQ(out(), "C9 C1 01 00 07 00 F8 81");
}

TEST_F(EncoderTest, RangeChecksWriteNothing) {
  struct Case {
    const char* what;
    std::function<bool(Encoder&)> write;
  };
  // Five bytes are not a whole number of 4-byte palette entries.
  const BYTE badPalette[5] = {1, 2, 3, 4, 5};
  // Each case is just past an accepted value, for instance CharAngle 360 and CharBoldValue 1.0,
  // which the operator test writes.
  const Case cases[] = {
      {"Orientation 4", [](Encoder& e) { return e.orientation(4); }},
      {"ColorDepth 3", [](Encoder& e) { return e.colorDepth(3); }},
      {"ColorMapping 2", [](Encoder& e) { return e.colorMapping(2); }},
      {"CompressMode 4", [](Encoder& e) { return e.compressMode(4); }},
      {"DestinationSize 0 wide", [](Encoder& e) { return e.destinationSize(0, 5); }},
      {"DestinationSize 0 high", [](Encoder& e) { return e.destinationSize(5, 0); }},
      {"SourceHeight 0", [](Encoder& e) { return e.sourceHeight(0); }},
      {"SourceWidth 0", [](Encoder& e) { return e.sourceWidth(0); }},
      {"PadBytesMultiple 0", [](Encoder& e) { return e.padBytesMultiple(0); }},
      {"CharAngle 361", [](Encoder& e) { return e.charAngle(361); }},
      {"CharAngle -1", [](Encoder& e) { return e.charAngle(-1); }},
      {"CharSize negative", [](Encoder& e) { return e.charSize(-0.5); }},
      {"CharBoldValue 1.01", [](Encoder& e) { return e.charBoldValue(1.01); }},
      {"CharScale 32768", [](Encoder& e) { return e.charScale(32768, 1); }},
      {"CharShear -32769", [](Encoder& e) { return e.charShear(0, -32769); }},
      {"CharDataSize 16-bit overflow", [](Encoder& e) { return e.charDataSize(0x10000, false); }},
      {"SetCharScale", [](Encoder& e) { return e.setCharScale(1, 40000); }},
      {"SetCharShear", [](Encoder& e) { return e.setCharShear(-40000, 0); }},
      {"SetCharBoldValue", [](Encoder& e) { return e.setCharBoldValue(-0.1); }},
      {"SetCharAngle", [](Encoder& e) { return e.setCharAngle(400); }},
      {"SetFont negative size", [](Encoder& e) { return e.setFont({}, -1.0f, 0); }},
      {"stream flag 256", [](Encoder& e) { return e.beginStream(256, {}); }},
      {"palette of 5 bytes", [&](Encoder& e) { return e.setColorSpace(2, badPalette); }},
      {"21 dashes",
       [](Encoder& e) {
         LineDash d{};
         d.count = 21;
         return e.setLineDash(d);
       }},
      {"path operator", [](Encoder& e) { return e.pathPoints(Op::NewPath, 1, 1); }},
      {"BeginRastPattern depth 3",
       [](Encoder& e) { return e.beginRastPattern(0, 3, 8, 8, 8, 8, 1, 0); }},
      {"ReadRastPattern compress 9", [](Encoder& e) { return e.readRastPattern(0, 8, 9); }},
  };
  // Taken once, with no reset in the loop, since no failing case may touch the state.
  const GraphicsState before = state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.write(enc));
    // A range failure writes nothing, unlike a refused sink, which keeps what already went out.
    EXPECT_EQ(out(), "");
  }
  // memcmp compares the whole state byte for byte, so any cached field changed by a rejected call
  // shows up.
  EXPECT_EQ(0, std::memcmp(&before, &state, sizeof state)) << "the cache changed";
}

TEST_F(EncoderTest, CacheSkipsWhatThePrinterHasAfterReset) {
  // The reset state is the printer's page-start state: none of these is sent.
  const BYTE empty[1] = {};
  // An empty font name with size 0 and symbol set 0, and clipToPage while the clip state is none,
  // also match the reset state.
  ASSERT_TRUE(enc.setROP(252) && enc.setColorSpace(2) && enc.setCharScale(1, 1) &&
              enc.setCharShear(0, 0) && enc.setCharBoldValue(0) && enc.setCharAngle(0) &&
              enc.setLineCap(0) && enc.setLineJoin(0) && enc.setMiterLimit(10) &&
              enc.setPenWidth(1) && enc.setLineDash(LineDash{}) && enc.setClipMode(0) &&
              enc.setFillMode(0) && enc.setPatternTxMode(0) && enc.setSourceTxMode(0) &&
              enc.setBrushSource({kSourceRgb, 0, 0, 0}) &&
              enc.setPenSource({kSourceRgb, 0, 0, 0}) &&
              enc.setFont(std::span<const BYTE>(empty, 0), 0, 0) && enc.clipToPage(PageClip{}));
  EXPECT_EQ(out(), "");

  // A change is sent once; repeating it sends nothing.
  ASSERT_TRUE(enc.setROP(240) && enc.setROP(240));
  // The second identical call adds nothing, leaving exactly one SetROP.
  EXPECT_EQ(out(), "C0 F0 F8 2C 7B");
  const BYTE font[2] = {'F', '1'};
  ASSERT_TRUE(enc.setFont(font, 10.0f, 56) && enc.setFont(font, 10.0f, 56));
  // Only checks that something went out for the two identical setFont calls.
  EXPECT_NE(out(), "");
  ASSERT_TRUE(enc.setFont(font, 11.0f, 56));  // a new size is a new font
  EXPECT_NE(out(), "");
  ASSERT_TRUE(enc.setPenSource({kSourceGray, 5, 0, 0}) && enc.setPenSource({kSourceGray, 5, 0, 0}));
  // The grey pen source is sent once; the repeat matches the cached record.
  EXPECT_EQ(out(), "C0 05 F8 09 79");

  // A pattern source is written every time.
  const SourceRecord pattern{kSourcePattern, 0, 3, 0};
  ASSERT_TRUE(enc.setPenSource(pattern) && enc.setPenSource(pattern));
  // Both identical pattern sources appear in full.
  EXPECT_EQ(out(), "C3 03 00 F8 08 79 C3 03 00 F8 08 79");

  // A font name too long for the cache is always sent.
  const std::vector<BYTE> longName(21, 'x');
  // 21 bytes is more than the font cache keeps, so the name is sent again on every call.
  ASSERT_TRUE(enc.setFont(longName, 0, 1));
  // Discards the first call's bytes so the check below sees only the second call.
  sink.take();
  ASSERT_TRUE(enc.setFont(longName, 0, 1));
  EXPECT_NE(out(), "");

  // A new sheet resets the cache: the same change is sent again.
  resetGraphicsState(state);
  // After the reset rop3 is back at 252, so 240 differs again.
  ASSERT_TRUE(enc.setROP(240));
  EXPECT_EQ(out(), "C0 F0 F8 2C 7B");
}

// SetCharScale invalidates the shear and SetCharShear the angle, so in the
// text state order a scale change re-sends shear and angle.
TEST_F(EncoderTest, TextStateInvalidationOrder) {
  auto textState = [&](double scale, double shear, int angle) {
    // Scale goes to both axes, bold stays 0, and shear applies to x only.
    return enc.setTextState(scale, scale, 0, shear, 0, angle);
  };
  // All values equal the reset state, so nothing is sent.
  ASSERT_TRUE(textState(1, 0, 0));
  EXPECT_EQ(out(), "");
  // The scale changed; shear 0 and angle 0 are re-sent although unchanged, since the scale change
  // invalidated them, while bold 0 still matches its cache.
  ASSERT_TRUE(textState(2, 0, 0));
  EXPECT_EQ(out(), h("D5 00 00 00 40 00 00 00 40 F8 A4 65 "
                     "D5 00 00 00 00 00 00 00 00 F8 A5 66 "
                     "C1 00 00 F8 A1 64"));
  ASSERT_TRUE(textState(2, 0, 0));
  EXPECT_EQ(out(), "");
  // A shear change re-sends the angle but not the scale.
  ASSERT_TRUE(textState(2, 0.25, 0));
  // 0.25 has the single-precision bits 0x3E800000, giving "00 00 80 3E".
  EXPECT_EQ(out(), h("D5 00 00 80 3E 00 00 00 00 F8 A5 66 C1 00 00 F8 A1 64"));
  // An angle change alone is just the angle.
  ASSERT_TRUE(textState(2, 0.25, 90));
  EXPECT_EQ(out(), "C1 5A 00 F8 A1 64");
  // The cache records the angle once it is sent.
  EXPECT_EQ(state.charAngle, 90);
}

TEST_F(EncoderTest, PageOriginInSixteenBitSteps) {
  struct Case {
    LONG x, y;
    const char* expected;
  };
  // 70000 goes out as 32767 + 32767 + 4466 (0x1172, "72 11"); -40000 as -32768 then -7232, whose
  // sint16 bits 0xE3C0 give "C0 E3", with y 32767 fitting the first step and later steps carrying
  // y 0.
  const Case cases[] = {
      {70000, 0, "D3 FF 7F 00 00 F8 2A 75 D3 FF 7F 00 00 F8 2A 75 D3 72 11 00 00 F8 2A 75"},
      {-40000, 32767, "D3 00 80 FF 7F F8 2A 75 D3 C0 E3 00 00 F8 2A 75"},
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    ASSERT_TRUE(enc.setPageOrigin(c.x, c.y));
    EXPECT_EQ(out(), h(c.expected));
  }
}

TEST_F(EncoderTest, PageRotationModulo360) {
  struct Case {
    int degrees;
    const char* expected;
  };
  // 720 mod 360 = 0 writes nothing; 450 becomes 90 = 0x5A; -90 becomes 270 = 0x010E, "0E 01".
  const Case cases[] = {
      {720, ""},
      {0, ""},
      {450, "C3 5A 00 F8 29 76"},
      {-90, "C3 0E 01 F8 29 76"},
      {180, "C3 B4 00 F8 29 76"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    ASSERT_TRUE(enc.setPageRotation(c.degrees));
    EXPECT_EQ(out(), h(c.expected));
  }
}

TEST_F(EncoderTest, ClipToPageAndClipRectangle) {
  // asRectangle false, so clipping to the page uses SetClipToPage.
  const PageClip pageOp{false, 0, 0};
  // Clip to page is sent only when something else clips.
  ASSERT_TRUE(enc.clipToPage(pageOp));
  EXPECT_EQ(out(), "");
  // The second identical rectangle is already the clip and is skipped.
  ASSERT_TRUE(enc.setClipRectangle(1, 2, 3, 4, pageOp) && enc.setClipRectangle(1, 2, 3, 4, pageOp));
  EXPECT_EQ(out(), h("E3 01 00 02 00 03 00 04 00 F8 42 C0 00 F8 53 68"));
  EXPECT_EQ(state.clipState, kClipRectangle);
  // The first call sends SetClipToPage and sets the clip state to none; the second then has
  // nothing to do.
  ASSERT_TRUE(enc.clipToPage(pageOp) && enc.clipToPage(pageOp));
  EXPECT_EQ(out(), "69");
  // A replaced clip makes the same rectangle necessary again.
  ASSERT_TRUE(enc.setClipRectangle(1, 2, 3, 4, pageOp) && enc.setClipReplace(1) &&
              enc.setClipRectangle(1, 2, 3, 4, pageOp));
  EXPECT_EQ(out(), h("E3 01 00 02 00 03 00 04 00 F8 42 C0 00 F8 53 68 C0 01 F8 53 62 "
                     "E3 01 00 02 00 03 00 04 00 F8 42 C0 00 F8 53 68"));
  // Coordinates past 16 bits are clamped, not wrapped.
  ASSERT_TRUE(enc.setClipRectangle(-70000, 0, 70000, 10, pageOp));
  EXPECT_EQ(out(), h("E3 00 80 00 00 FF 7F 0A 00 F8 42 C0 00 F8 53 68"));

  // In rectangle mode the page is a clip rectangle and every rectangle is
  // limited to it.
  resetGraphicsState(state);
  // 4800 = 0x12C0 and 6600 = 0x19C8 appear as "C0 12" and "C8 19".
  const PageClip pageRect{true, 4800, 6600};
  ASSERT_TRUE(enc.clipToPage(pageRect) && enc.clipToPage(pageRect));
  EXPECT_EQ(out(), h("E3 00 00 00 00 C0 12 C8 19 F8 42 C0 00 F8 53 68"));
  // Limited to the page, this becomes (0, 0, 4800, 6600), the clip already set.
  ASSERT_TRUE(enc.setClipRectangle(-5, -1, 5000, 7000, pageRect));
  EXPECT_EQ(out(), "");  // that is the page rectangle again
  // Limited to the page, this becomes (0, 10, 20, 6600).
  ASSERT_TRUE(enc.setClipRectangle(-5, 10, 20, 7000, pageRect));
  EXPECT_EQ(out(), h("E3 00 00 0A 00 14 00 C8 19 F8 42 C0 00 F8 53 68"));
}

TEST_F(EncoderTest, RefusedBytesStopTheOperationAndKeepTheCache) {
  RecordedReports ignored;    // the check follows the pieces that were refused
  sink.refuseAfterCalls = 1;  // the value goes out, the attribute does not
  // The sink accepts one write call, so only the value bytes of SetROP get out.
  EXPECT_FALSE(enc.setROP(240));
  EXPECT_EQ(out(), "C0 F0");
  // rop3 keeps its reset value 252, so the cache still differs from 240.
  EXPECT_EQ(state.rop3, 252);
  // The sink goes on refusing; the failed call changes neither the scale nor the shear it would
  // invalidate.
  EXPECT_FALSE(enc.setCharScale(2, 2));
  EXPECT_EQ(state.charScaleX, 1.0);
  EXPECT_EQ(state.charShearX, 0.0);
  // Each of these fails at its first piece, so nothing more reaches the sink.
  EXPECT_FALSE(enc.beginSession());
  EXPECT_FALSE(enc.setPageOrigin(70000, 0));
  EXPECT_FALSE(enc.writeStreamHeader());
  EXPECT_FALSE(enc.writeData(std::vector<BYTE>(3, 0)));
  EXPECT_FALSE(enc.writeUInt16Array(std::vector<WORD>(600, 1)));
  EXPECT_EQ(out(), "");

  // With the limit at -1 and the call count at zero, the following writes get through, as the
  // setROP below shows.
  sink.refuseAfterCalls = -1;
  sink.calls = 0;
  ASSERT_TRUE(enc.setROP(240));  // still owed, so it is sent now
  EXPECT_EQ(out(), "C0 F0 F8 2C 7B");
}

TEST_F(EncoderTest, StreamCheckReportsMismatches) {
  struct Case {
    const char* what;
    std::function<bool(Encoder&)> write;
    const char* report;
  };
  // The out-of-range case writes value and attribute through the primitives, since orientation(7)
  // would write nothing.
  const Case cases[] = {
      {"missing required attribute", [](Encoder& e) { return e.writeOperator(Op::SetROP); },
       "SetROP lacks attribute ROP3"},
      {"attribute the operator does not take",
       [](Encoder& e) { return e.pageCopies(1) && e.writeOperator(Op::EndSession); },
       "EndSession does not take attribute PageCopies"},
      {"wrong value type",
       [](Encoder& e) { return e.writeUInt16(1) && e.writeAttribute(Attr::ROP3); },
       "attribute ROP3 does not take a UInt16 value"},
      {"value out of range",
       [](Encoder& e) { return e.writeUByte(7) && e.writeAttribute(Attr::Orientation); },
       "attribute Orientation value 7 is out of range"},
      {"value without attribute",
       [](Encoder& e) { return e.writeUByte(1) && e.writeOperator(Op::PaintPath); },
       "PaintPath: a UByte value has no attribute"},
      {"attribute given twice", [](Encoder& e) { return e.orientation(0) && e.orientation(1); },
       "attribute Orientation is given twice"},
      {"unknown operator", [](Encoder& e) { return e.writeOperator(static_cast<Op>(0x40)); },
       "unknown operator 0x40"},
      {"data without operator", [](Encoder& e) { return e.writeDataLength(4); },
       "embedded data follows no operator that takes it"},
      {"operator without its data",
       [](Encoder& e) { return e.readRastPattern(0, 1, 0) && e.endRastPattern(); },
       "ReadRastPattern is not followed by its embedded data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scope per case, so list() holds only this case's reports.
    RecordedReports reports;
    // A fresh encoder with its own check, so nothing pending from earlier cases carries over;
    // writes still return true, since a report does not fail them.
    Encoder fresh(sink, state);
    ASSERT_TRUE(c.write(fresh));
    ASSERT_FALSE(RecordedReports::list().empty());
    // front() is the first report; later ones may follow it.
    EXPECT_EQ(RecordedReports::list().front(), c.report);
  }
}

// A check kept outside the encoders follows an operator assembled through
// two of them.
TEST_F(EncoderTest, SharedCheckFollowsSeveralEncoders) {
  // Kept outside both encoders, so the attribute written by the first is still pending when the
  // second writes the operator.
  OperatorCheck shared;
  {
    Encoder first(sink, state, &shared);
    ASSERT_TRUE(first.pageCopies(1));
  }
  Encoder second(sink, state, &shared);
  // failOnMismatch is active here, so any report about EndPage and its attribute would fail the
  // test.
  ASSERT_TRUE(second.writeOperator(Op::EndPage));

  RecordedReports reports;
  Encoder alone(sink, state);
  // This encoder starts from its own empty check, so a bare SetROP gives exactly the one
  // missing-attribute report.
  ASSERT_TRUE(alone.writeOperator(Op::SetROP));
  EXPECT_EQ(RecordedReports::list().size(), 1u);
}

}  // namespace
}  // namespace xl2hb
