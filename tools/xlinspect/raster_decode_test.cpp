/*
 * Checks the row decoders against short hand-written codes. Each table-driven test feeds coded
 * bytes and a row shape to one decoder, then compares the row it writes, how many coded bytes it
 * consumed, or the offset it names on failure. The framed-block tests build a small checksummed
 * block, parse it with ParseFramedBlock, and only then decode its rows with DecodeFramedRows. The
 * delta-plane test decodes several rows in turn, each against the row before. Faults are checked
 * by offset, so a decoder that still rejects bad input but blames a different byte also fails.
 */
#include "raster_decode.h"

#include <gtest/gtest.h>

#include <numeric>

namespace xlinspect {
namespace {

using Row = std::vector<uint8_t>;

// Concatenates `times` copies of `period`, and zero times gives an empty row. For example,
// Repeat({0x11, 0x22}, 3) gives the 6 bytes 11 22 11 22 11 22.
Row Repeat(const Row& period, size_t times) {
  Row r;
  for (size_t i = 0; i < times; ++i) {
    r.insert(r.end(), period.begin(), period.end());
  }
  return r;
}

// Appends the byte that makes the sum of all bytes 0 modulo 256.
Row WithChecksum(Row b) {
  // The sum starts at 0u, so it is taken in unsigned. For {1, 2} it is 3 and 253 is appended,
  // making 256. A sum already divisible by 256, such as that of an empty row, appends 0.
  unsigned sum = std::accumulate(b.begin(), b.end(), 0u);
  b.push_back(static_cast<uint8_t>((256 - sum % 256) % 256));
  return b;
}

TEST(SymbolRowTest, DecodesHandWrittenRows) {
  struct Case {
    const char* what;
    int bits;
    size_t rowBytes;
    Row coded;
    Row expected;
  };
  // Each expected row is exactly rowBytes long. In the tint case, 5 bytes times 128 is 640 bytes,
  // or 256 symbols of 20 bits: the 2 literal symbols plus the 254 repeats.
  const Case cases[] = {
      // A 50 % tint: the first two 20-bit symbols as a literal, then 254
      // repeats of "two symbols back" (64 + extension 190).
      {"tint literal + extended repeat",
       20,
       640,
       {0x40, 0xAA, 0xAA, 0xA5, 0x55, 0x55, 0x3F, 0xBE},
       Repeat({0xAA, 0xAA, 0xA5, 0x55, 0x55}, 128)},
      {"repeat of the zero history", 8, 4, {0x03}, {0, 0, 0, 0}},
      {"8-bit run", 8, 4, {0x83, 0x5A}, {0x5A, 0x5A, 0x5A, 0x5A}},
      {"12-bit run with extension", 12, 15, {0xFA, 0xBC, 0x02}, Repeat({0xAB, 0xCA, 0xBC}, 5)},
      {"20-bit run of one, bits past the row dropped", 20, 2, {0x8F, 0xFF, 0xFF}, {0xFF, 0xFF}},
      {"raw row as one literal", 20, 5, {0x40, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {"literal then repeat of its pattern",
       8,
       6,
       {0x40, 0x11, 0x22, 0x03},
       Repeat({0x11, 0x22}, 3)},
  };
  // ASSERT_TRUE returns from the whole test on the first case that fails to decode, so later cases
  // are not run. EXPECT_EQ lets the loop go on.
  for (const Case& c : cases) {
    Row row;
    Decoded d = DecodeSymbolRow(c.coded, c.bits, c.rowBytes, &row);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    EXPECT_EQ(row, c.expected) << c.what;
  }
}

TEST(SymbolRowTest, RejectsRowsOfTheWrongLengthAtTheFaultingCode) {
  struct Case {
    Row coded;
    size_t offset;
  };
  // All cases decode 8-bit symbols into a 4-byte row. The offset is the index in coded of the code
  // the decoder blames. For example, 1 is the stray byte after 0x03, which alone already fills the
  // row in the zero-history case above.
  const Case cases[] = {
      {{0x03, 0x00}, 1},              // one symbol too many
      {{0x01}, 1},                    // two symbols short
      {{0x40, 0x11}, 0},              // literal cut short
      {{0x3F, 0xFF, 0xFF, 0xFF}, 0},  // extension far past the row
      {{0xFF, 0x11}, 0},              // run count missing
  };
  for (const Case& c : cases) {
    Row row;
    Decoded d = DecodeSymbolRow(c.coded, 8, 4, &row);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.offset, c.offset) << d.message;
  }
}

TEST(DeltaRowTest, AppliesCommandsToTheSeed) {
  struct Case {
    const char* what;
    Row seed;
    Row coded;
    Row expected;
    size_t consumed;
  };
  Row zeros40(40, 0);
  // ext is the zero seed with bytes 20 to 27 set to 1 through 8, the result of the 8-byte literal
  // at offset 20.
  Row ext = zeros40;
  for (int i = 0; i < 8; ++i) {
    ext[20 + i] = static_cast<uint8_t>(i + 1);
  }
  Row rep35(40, 0);
  std::fill_n(rep35.begin(), 35, 0x11);
  const Case cases[] = {
      // Literal of 8 bytes at offset 20: offset field 15 + extension 5, count
      // field 7 + extension 0.
      {"offset and count extensions",
       zeros40,
       {0x01, 0x7F, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
       ext,
       12},
      {"unchanged row", {1, 2, 3}, {0x00}, {1, 2, 3}, 1},
      {"blank row", {1, 2, 3}, {0xFF}, {0, 0, 0}, 1},
      {"repeat at offset 1",
       Row(8, 0),
       {0x01, 0xA3, 0x77},
       {0, 0x77, 0x77, 0x77, 0x77, 0x77, 0, 0},
       3},
      {"repeat with count extension", zeros40, {0x01, 0x9F, 0x02, 0x11}, rep35, 4},
      {"second command offset from the end of the first",
       Row(6, 0),
       {0x02, 0x00, 0xAA, 0x08, 0xBB},
       {0xAA, 0, 0xBB, 0, 0, 0},
       5},
  };
  for (const Case& c : cases) {
    // The row starts as a copy of the seed because the commands edit it in place. Bytes no command
    // touches keep their seed values, as the unchanged-row case shows.
    Row row = c.seed;
    Decoded d = DecodeDeltaRow(c.coded, 0, &row);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    EXPECT_EQ(row, c.expected) << c.what;
    EXPECT_EQ(d.consumed, c.consumed) << c.what;
  }
  Row row(4, 0);
  EXPECT_FALSE(DecodeDeltaRow(Row{0x01, 0x23, 1, 2, 3, 4}, 0, &row).ok);  // 4 bytes at offset 4
  EXPECT_FALSE(DecodeDeltaRow(Row{0x02, 0x00, 1}, 0, &row).ok);           // second command missing
}

TEST(CaptRowTest, DecodesBothStages) {
  struct Case {
    const char* what;
    Row coded;
    Row expected;
  };
  const Case cases[] = {
      {"zero runs", {0x17, 0x17}, Row(16, 0)},
      {"0xFF run", {0x1A}, {0xFF, 0xFF, 0xFF}},
      {"mid levels", {0x42}, {0x06}},
      {"zero then (H, 15)", {0x21}, {0x00, 0x4F}},
      {"zero then (0, L)", {0x37}, {0x00, 0x0F}},
      {"two zeros then (0, L)", {0x39}, {0x00, 0x00, 0x04}},
      {"0xFF runs then (H, 0)", {0x92}, {0xFF, 0xFF, 0xFF, 0x40}},
      {"zeros then (H, 0)", {0xBF}, {0x00, 0x00, 0x00, 0xF0}},
      {"0xFF then (15, L)", {0xC9}, {0xFF, 0xF2}},
      {"0xFF then (H, 15)", {0xE3}, {0xFF, 0x6F}},
      {"stage 2: one code three times", {0x00, 0x18}, {0xFF, 0xFF, 0xFF}},
      {"stage 2: one code 6 + 2 times", {0x03, 0x02, 0x10}, Row(8, 0)},
      {"stage 2: a pair twice", {0x04, 0x10, 0x18}, {0x00, 0xFF, 0x00, 0xFF}},
      {"stage 2: pairs with fixed first",
       {0x08, 0x10, 0x18, 0x19, 0x1A},
       {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}},
      {"stage 2: triples with two fixed",
       {0x0C, 0x10, 0x18, 0x42, 0x43},
       {0x00, 0xFF, 0x06, 0x00, 0xFF, 0x08}},
      {"stage 2: a triple twice", {0x0E, 0x10, 0x18, 0x42}, {0x00, 0xFF, 0x06, 0x00, 0xFF, 0x06}},
  };
  for (const Case& c : cases) {
    Row row;
    // The expected row's size is passed as the row width, so each case's output length is fixed by
    // its expected bytes.
    Decoded d = DecodeCaptRow(c.coded, c.expected.size(), &row);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    EXPECT_EQ(row, c.expected) << c.what;
  }
  Row row;
  EXPECT_FALSE(DecodeCaptRow(Row{0x00, 0x01}, 3, &row).ok);  // control code as data
  EXPECT_FALSE(DecodeCaptRow(Row{0x17}, 4, &row).ok);        // longer than the row
  EXPECT_FALSE(DecodeCaptRow(Row{0x03, 0xFF, 0xFF, 0xFF, 0x10}, 8, &row).ok);  // runaway count
}

TEST(DeviceRowTest, PackBitsAndSixteenBitDeltaRows) {
  Row row(6);
  // 0x02 copies the next 3 bytes and 0xFE (-2) repeats the next byte 3 times. This gives 6 row
  // bytes from 6 coded bytes, all of them consumed.
  Decoded d = DecodePackBitsRow(Row{0x02, 1, 2, 3, 0xFE, 9}, 0, &row);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(row, (Row{1, 2, 3, 9, 9, 9}));
  EXPECT_EQ(d.consumed, 6u);
  EXPECT_FALSE(DecodePackBitsRow(Row{0x06, 1, 2}, 0, &row).ok);

  Row seed(8, 0);
  // Only bytes 2 and 3 of the seed take the coded values; the rest stay zero, and all 5 coded
  // bytes are consumed.
  d = DecodeDelta16Row(Row{0x03, 0x00, 0x22, 0xAA, 0xBB}, 0, &seed);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(seed, (Row{0, 0, 0xAA, 0xBB, 0, 0, 0, 0}));
  EXPECT_EQ(d.consumed, 5u);
  EXPECT_FALSE(DecodeDelta16Row(Row{0x02, 0x00, 0x27, 0xAA}, 0, &seed).ok);  // offset 7 + 2 bytes
}

// A one-row block of 8-bit symbols, 4 bytes a row: header, one record of the
// 2-byte row {83 5A} padded to 4, end mark, checksum.
Row SmallFramedBlock() {
  // The 24 bytes plus the appended checksum give the 25 the next test asserts. The record's row
  // {83 5A} is the code the "8-bit run" case decodes to four 0x5A bytes.
  return WithChecksum({0x00, 0x04, 0x02, 0x08, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x19,
                       0x00, 0x00, 0x00, 0x02, 0x83, 0x5A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00});
}

TEST(FramedBlockTest, ParsesAndDecodesAWellFormedBlock) {
  FramedBlock block;
  Row data = SmallFramedBlock();
  ASSERT_EQ(data.size(), 25u);
  Decoded d = ParseFramedBlock(data, &block);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(block.symbolBits, 8);
  EXPECT_EQ(block.bytesPerRow, 4);
  ASSERT_EQ(block.rows.size(), 1u);
  std::vector<Row> rows;
  ASSERT_TRUE(DecodeFramedRows(block, &rows).ok);
  EXPECT_EQ(rows[0], (Row{0x5A, 0x5A, 0x5A, 0x5A}));
}

TEST(FramedBlockTest, NamesTheOffsetOfEachFramingFault) {
  struct Case {
    const char* what;
    size_t at;  // byte to change
    int delta;  // added to it; the checksum is then recomputed
    bool fixSum;
    size_t offset;  // expected fault offset
  };
  // The expected offset is where the parser reports the field, which need not be the changed byte:
  // raising byte 11 is reported at 8.
  const Case cases[] = {
      {"length field", 11, 1, true, 8},    {"checksum", 24, 1, false, 24},
      {"record trailer", 21, 1, true, 20}, {"end mark", 23, 1, true, 22},
      {"method", 1, 1, true, 1},           {"padding", 18, 1, true, 18},
  };
  for (const Case& c : cases) {
    Row data = SmallFramedBlock();
    data[c.at] = static_cast<uint8_t>(data[c.at] + c.delta);
    // Dropping the old checksum and appending a fresh one keeps the sum valid, so only the changed
    // field is at fault. The checksum case skips this so that the sum itself fails, at its last
    // byte, 24.
    if (c.fixSum) {
      data.pop_back();
      data = WithChecksum(data);
    }
    FramedBlock block;
    Decoded d = ParseFramedBlock(data, &block);
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_EQ(d.offset, c.offset) << c.what << ": " << d.message;
  }
}

TEST(DeltaPlaneBlockTest, DecodesRowsAgainstThePreviousRowAndChecksTheSum) {
  // Row 0: literal of 2 bytes at offset 0; row 1: blank; row 2: unchanged
  // from row 1, so blank too.
  Row block = WithChecksum({0x01, 0x01, 0x12, 0x34, 0xFF, 0x00});
  std::vector<Row> rows;
  // The block is 6 coded bytes and a checksum. Row 0 uses bytes 0 to 3, row 1 the 0xFF at byte 4,
  // and row 2 the 0x00 at byte 5. Each row is decoded against the one before, starting from the
  // 4-byte zero seed.
  Decoded d = DecodeDeltaPlaneBlock(block, 3, Row(4, 0), &rows);
  ASSERT_TRUE(d.ok) << d.message;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Row{0x12, 0x34, 0, 0}));
  EXPECT_EQ(rows[1], Row(4, 0));
  EXPECT_EQ(rows[2], Row(4, 0));

  // Flipping the checksum's low bit must make the sum fail. Flipping it back restores the good
  // block for the row-count cases.
  block.back() ^= 1;
  EXPECT_FALSE(DecodeDeltaPlaneBlock(block, 3, Row(4, 0), &rows).ok);
  block.back() ^= 1;
  d = DecodeDeltaPlaneBlock(block, 4, Row(4, 0), &rows);  // one row more than coded
  EXPECT_FALSE(d.ok);
  // Asking for 2 rows leaves the row-2 command at byte 5 unread, and the fault names that byte.
  d = DecodeDeltaPlaneBlock(block, 2, Row(4, 0), &rows);  // a row left over
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.offset, 5u);
}

}  // namespace
}  // namespace xlinspect
