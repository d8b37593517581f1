/*
 * Checks the plane block writer and its raster format. It covers the descriptor word list for each
 * combination of CAPT and colour, and the padded row width with its limits. A fixture feeds rows
 * straight into PlaneBlocks and parses what the encoder wrote to a memory sink. Through it the
 * tests check the layout of a framed block, how a row with cyan alone or with no ink ends or
 * extends the blocks of each stream, and where full blocks end. Each case reopens the fixture, so
 * no state passes between cases, and decoding the planes back compares the written rows with the
 * rows fed.
 */
#include "render/raster/plane_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/band_test_support.h"

namespace xl::raster {
namespace {

using testing::DecodePlanes;
using testing::ParseImage;
using testing::Row;
using testing::VectorSink;

// There is one case for each combination of CAPT and colour. The 23-word buffer holds the longest
// expected list, and only the n words that PlaneDescriptors reports are compared.
TEST(PlaneDescriptors, WordListsByMode) {
  struct Case {
    bool capt, color;
    std::vector<WORD> words;
  } cases[] = {
      {false, true, {0, 3, 1, 1, 4, 0, 2, 1, 5, 1, 4, 0x0214, 1, 5, 2, 4, 0x0214, 1, 4, 3, 2}},
      {false, false, {0,      3, 0, 1, 5, 0,      4, 0x020C, 1, 5, 1,     4,
                      0x0214, 1, 5, 2, 4, 0x0214, 1, 5,      3, 4, 0x0208}},
      {true, true, {0, 3, 1, 1, 5, 0, 12, 0, 1, 5, 1, 12, 0, 1, 5, 2, 12, 0, 1, 5, 3, 12, 0}},
      {true, false, {0, 3, 0, 1, 5, 0, 12, 0, 1, 5, 1, 12, 0, 1, 5, 2, 12, 0, 1, 5, 3, 12, 0}},
  };
  for (const Case& c : cases) {
    WORD words[23];
    const size_t n = PlaneDescriptors(MakeRasterFormat(100, c.capt, c.color), words);
    EXPECT_EQ(std::vector<WORD>(words, words + n), c.words) << c.capt << c.color;
  }
}

// Row bytes follow the padded width: 128 pixels at 1 bit give 16 bytes, 104 pixels at 4 bits
// (CAPT) give 52, and 5760 CAPT pixels give 2880. A pixels value of 0 marks a width the format
// refuses, whether too wide or zero.
TEST(RasterFormat, PaddingAndLimits) {
  EXPECT_EQ(MakeRasterFormat(100, false, true).pixels, 128);
  EXPECT_EQ(MakeRasterFormat(100, false, true).bytesPerRow, 16u);
  EXPECT_EQ(MakeRasterFormat(100, true, true).pixels, 104);
  EXPECT_EQ(MakeRasterFormat(100, true, true).bytesPerRow, 52u);
  EXPECT_EQ(MakeRasterFormat(5760, true, true).bytesPerRow, 2880u);
  EXPECT_EQ(MakeRasterFormat(5761, false, true).pixels, 0);  // wider than the work buffer's rows
  EXPECT_EQ(MakeRasterFormat(0, false, true).pixels, 0);
}

// Rows fed straight into the four blocks, with the ink flags chosen by the test.
class PlaneBlocksTest : public ::testing::Test {
 protected:
  // Rebuilds everything for each case: the work buffer is zeroed, the sink emptied and the
  // graphics state reset. The encoder is made before the blocks because PlaneBlocks keeps a
  // reference to it.
  void Open(LONG width, bool capt, bool color = true) {
    format_ = MakeRasterFormat(width, capt, color);
    work_.assign(kWorkBufferBytes, 0);
    sink_.bytes.clear();
    state_ = xl2hb::GraphicsState{};
    encoder_ = std::make_unique<xl2hb::Encoder>(sink_, state_);
    blocks_ = std::make_unique<PlaneBlocks>(work_.data(), format_, *encoder_);
  }
  // Page row `r` with `flags`; each plane with ink gets `fill(plane, r)`.
  template <typename Fill>
  void Add(LONG r, BYTE flags, Fill fill, bool first = false) {
    BYTE* rows[kPlaneCount];
    // Rows are written in place into the buffers that PlaneBlocks hands out for page row r.
    blocks_->RowBuffers(r, rows);
    // With no flags the buffers are left as handed out; otherwise each plane without ink gets a
    // zero row, so no bytes of earlier rows remain.
    if (flags != 0) {
      for (int p = 0; p < kPlaneCount; ++p) {
        const Row row = (flags & kPlaneInk[p]) ? fill(p, r) : Row(format_.bytesPerRow, 0);
        // fill must return exactly bytesPerRow bytes, the size the buffers are given.
        std::memcpy(rows[p], row.data(), row.size());
      }
    }
    ASSERT_TRUE(blocks_->AddRow(r, flags, rows, first));
  }
  testing::PageImage Written() { return ParseImage(sink_.bytes); }

  RasterFormat format_{};
  std::vector<BYTE> work_;
  VectorSink sink_;
  xl2hb::GraphicsState state_{};
  std::unique_ptr<xl2hb::Encoder> encoder_;
  std::unique_ptr<PlaneBlocks> blocks_;
};

Row Solid(const RasterFormat& f, BYTE v) {
  return Row(f.bytesPerRow, v);
}

// Two cyan rows at width 64, rows 5 and 6 filled with 0x14 and 0x15, must form a single block of
// plane 1 that starts at 5, with height 2 and mode 1.
TEST_F(PlaneBlocksTest, FramedBlockLayoutAndReadImage) {
  Open(64, false);
  const auto fill = [&](int, LONG r) { return Solid(format_, static_cast<BYTE>(0x0F + r)); };
  Add(5, kPlaneInk[kCyan], fill, true);
  Add(6, kPlaneInk[kCyan], fill);
  ASSERT_TRUE(blocks_->Finish());
  const auto image = Written();
  ASSERT_EQ(image.blocks.size(), 1u);
  const auto& b = image.blocks[0];
  EXPECT_EQ(b.plane, 1);
  EXPECT_EQ(b.start, 5);
  EXPECT_EQ(b.height, 2);
  EXPECT_EQ(b.mode, 1);
  ASSERT_GE(b.data.size(), 17u);
  EXPECT_EQ(std::vector<uint8_t>(b.data.begin(), b.data.begin() + 8),
            (std::vector<uint8_t>{0, 4, 2, 20, 0, 8, 0, 2}));
  // Bytes 8 to 11 hold a length, most significant byte first, that must equal the block's whole
  // data size.
  const uint32_t length = b.data[8] << 24 | b.data[9] << 16 | b.data[10] << 8 | b.data[11];
  EXPECT_EQ(length, b.data.size());
  EXPECT_EQ(b.data[12] | b.data[13], 0);
  const auto planes = DecodePlanes(image, format_.bytesPerRow, 8);
  // fill ignores its plane argument, so fill(0, r) is the cyan row that was fed at r.
  EXPECT_EQ(planes[1][5], fill(0, 5));
  EXPECT_EQ(planes[1][6], fill(0, 6));
}

// A row with ink in cyan alone ends the other framed blocks at that row; the
// delta-row streams of normal-mode colour carry the row as a blank row.
TEST_F(PlaneBlocksTest, CyanOnlyRowEndsOtherFramedBlocks) {
  // Row 0 has ink in all four planes, row 1 in cyan alone, and row 2 in all four again.
  struct Case {
    bool capt;
    std::vector<int> starts[4];  // by stream number
  } cases[] = {
      {true, {{0, 2}, {0}, {0, 2}, {0, 2}}},
      {false, {{0}, {0}, {0, 2}, {0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capt ? "CAPT" : "normal");
    Open(64, c.capt);
    const auto fill = [&](int, LONG r) { return Solid(format_, c.capt ? 0x2E : BYTE(0x81 + r)); };
    Add(0, 0x0F, fill, true);
    Add(1, kPlaneInk[kCyan], fill);
    Add(2, 0x0F, fill);
    ASSERT_TRUE(blocks_->Finish());
    const auto image = Written();
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(image.Starts(n), c.starts[n]) << "plane " << n;
    }
    const auto planes = DecodePlanes(image, format_.bytesPerRow, 3);
    EXPECT_EQ(planes[1][1], fill(kCyan, 1));
    // Yellow's stream must decode row 1 as zeros, however that row was carried.
    EXPECT_EQ(planes[3][1], Row(format_.bytesPerRow, 0));
    EXPECT_EQ(planes[3][2], fill(kYellow, 2));
  }
}

// Yellow rows without ink inside a delta-row block: 22 of them are written
// as blank rows; the 23rd ends the block and none of them is written.
TEST_F(PlaneBlocksTest, PendingBlankRowsInDeltaRowBlock) {
  // Rows 0 and blanks+1 carry yellow; between them, odd rows have cyan alone and even rows have no
  // flags at all.
  struct Case {
    int blanks;
    std::vector<int> starts;
    std::vector<int> heights;
  } cases[] = {
      {22, {0}, {24}},
      {23, {0, 24}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blanks);
    Open(64, false);
    const auto fill = [&](int, LONG) { return Solid(format_, 0x3C); };
    Add(0, kPlaneInk[kYellow], fill, true);
    for (int i = 1; i <= c.blanks; ++i) {
      Add(i, i % 2 ? kPlaneInk[kCyan] : 0, fill);  // non-white and white rows alike
    }
    Add(c.blanks + 1, kPlaneInk[kYellow], fill);
    ASSERT_TRUE(blocks_->Finish());
    const auto image = Written();
    std::vector<int> starts, heights;
    const testing::ImageBlock* yellow = nullptr;
    for (const auto& b : image.blocks) {
      if (b.plane == 3) {
        starts.push_back(b.start);
        heights.push_back(b.height);
        // Keeps the first yellow block, the one whose bytes are checked below.
        yellow = yellow ? yellow : &b;
      }
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(heights, c.heights);
    ASSERT_NE(yellow, nullptr);
    if (c.blanks == 22) {
      // The first row, 22 bytes 0xFF, the last row, the checksum.
      const auto& d = yellow->data;
      Row seed(format_.bytesPerRow, 0);
      // The first row is decoded against a zero seed; consumed tells where the 22 one-byte blank
      // rows begin.
      const auto first = xlinspect::DecodeDeltaRow(d, 0, &seed);
      ASSERT_TRUE(first.ok);
      ASSERT_GT(d.size(), first.consumed + 22);
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + first.consumed, d.begin() + first.consumed + 22),
                std::vector<uint8_t>(22, 0xFF));
      EXPECT_NE(d[first.consumed + 22], 0xFF);
    }
    const auto planes = DecodePlanes(image, format_.bytesPerRow, c.blanks + 2);
    // fill returns the same 0x3C row for every row, so fill(kYellow, 0) also stands for the last
    // row.
    EXPECT_EQ(planes[3][c.blanks + 1], fill(kYellow, 0));
    EXPECT_EQ(planes[3][1], Row(format_.bytesPerRow, 0));
  }
}

// Blocks fill up: a framed block ends once fewer than 5,768 bytes are free,
// a delta-row block once 1,462 or fewer are; the next row starts a new block.
TEST_F(PlaneBlocksTest, BlocksEndAtTheirFreeSpaceThresholds) {
  // capacity is the byte space a block of that kind starts with, and limit is the free-space
  // threshold the case checks.
  struct Case {
    const char* name;
    bool capt;
    int plane;  // Plane
    size_t capacity;
    bool fillsBelow;  // framed: free < limit; delta-row: free <= limit
    size_t limit;
  } cases[] = {
      {"framed 1-bit", false, kCyan, 32754, true, kFramedFlushBelow},
      {"framed CAPT", true, kBlack, 32754, true, kFramedFlushBelow},
      {"delta-row", false, kYellow, 32767, false, kDeltaFlushAtOrBelow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(kMaxImagePixels, c.capt);
    // A fixed seed gives the same random rows on every run.
    std::mt19937 random(7);
    const auto fill = [&](int, LONG) {
      Row row(format_.bytesPerRow);
      for (auto& b : row) {
        // Each CAPT byte holds two 4-bit codes, each an even value from 0 to 14.
        b = c.capt ? static_cast<uint8_t>((random() % 8) * 2 << 4 | (random() % 8) * 2)
                   : static_cast<uint8_t>(random());
      }
      return row;
    };
    const int rows = 80;
    for (int r = 0; r < rows; ++r) {
      Add(r, kPlaneInk[c.plane], fill, r == 0);
    }
    ASSERT_TRUE(blocks_->Finish());
    const auto image = Written();
    const int number = kPlaneNumber[c.plane];
    std::vector<const testing::ImageBlock*> blocks;
    for (const auto& b : image.blocks) {
      if (b.plane == number) {
        blocks.push_back(&b);
      }
    }
    ASSERT_GE(blocks.size(), 2u);
    // The first block starts at row 0, so the second must start at the first's height, with no row
    // lost between them.
    EXPECT_EQ(blocks[1]->start, blocks[0]->height);
    // Sizes of the first block's rows as written.
    std::vector<size_t> sizes;
    if (blocks[0]->mode == 3) {
      Row seed(format_.bytesPerRow, 0);
      size_t pos = 0;
      for (int i = 0; i < blocks[0]->height; ++i) {
        const auto d = xlinspect::DecodeDeltaRow(blocks[0]->data, pos, &seed);
        ASSERT_TRUE(d.ok) << d.message;
        sizes.push_back(d.consumed);
        pos += d.consumed;
      }
    } else {
      xlinspect::FramedBlock framed;
      ASSERT_TRUE(xlinspect::ParseFramedBlock(blocks[0]->data, &framed).ok);
      for (const auto& row : framed.rows) {
        // A framed row is counted as its length rounded up to a multiple of 4, plus 4 bytes: a
        // 13-byte row counts 16 + 4 = 20.
        sizes.push_back(((row.size() + 3) & ~size_t{3}) + 4);
      }
    }
    size_t used = 0;
    for (size_t s : sizes) {
      used += s;
    }
    const size_t freeAfter = c.capacity - used;
    // freeBefore is the space that was left before the first block's last row was added.
    const size_t freeBefore = freeAfter + sizes.back();
    // For framed blocks the last row must have taken free space from at or above the limit to
    // below it; for delta-row blocks, from above the limit to at or below it.
    if (c.fillsBelow) {
      EXPECT_LT(freeAfter, c.limit);
      EXPECT_GE(freeBefore, c.limit);
    } else {
      EXPECT_LE(freeAfter, c.limit);
      EXPECT_GT(freeBefore, c.limit);
    }
    DecodePlanes(image, format_.bytesPerRow, rows);  // every block decodes
  }
}

}  // namespace
}  // namespace xl::raster
