// Properties of the generated constant data: the values the printer fixes,
// the structure of each table, and the qualities of the colour model (grey
// balance, monotone grey axis, smoothness, ink limit, Vivid over Match Monitor).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/raster/color.h"
#include "render/raster/screens.h"
#include "render/raster/tables/tables.h"

namespace xl::raster {
namespace {

// Copies the first matrix row, the first `columns` thresholds of the row-major table, as ints so
// EXPECT_EQ can compare it with a literal vector and print both sides on failure.
std::vector<int> Row0(const Screen1Matrix& m) {
  return std::vector<int>(m.thresholds, m.thresholds + m.columns);
}

// Pins the first rows of cyan and magenta exactly, yellow and black through their short repeating
// patterns, then checks every plane's size, smallest threshold, horizontal period and how evenly
// the threshold ranks spread.
TEST(ScreenTablesTest, OneBitMatricesHoldTheStatedValuesAndStructure) {
  EXPECT_EQ(Row0(Screen1[kPlaneCyan]),
            (std::vector<int>{1,   33,  64,  112, 143, 175, 197, 228, 254, 255, 15,  46,  78,  121,
                              152, 184, 200, 231, 254, 255, 4,   36,  67,  115, 146, 178, 195, 226,
                              254, 255, 13,  44,  76,  122, 153, 185, 201, 232, 254, 255}));
  EXPECT_EQ(Row0(Screen1[kPlaneMagenta]),
            (std::vector<int>{255, 254, 232, 169, 216, 122, 90,  139, 44,  13,  255, 254, 226, 163,
                              210, 115, 83,  130, 36,  4,   255, 254, 231, 168, 215, 121, 89,  141,
                              46,  15,  255, 254, 228, 165, 207, 112, 80,  127, 33,  1}));
  const std::vector<int> yellow16 = {1, 83, 151, 220, 53, 121, 190, 254,
                                     2, 84, 152, 221, 54, 122, 191, 254};
  const std::vector<int> black24 = {141, 201, 171, 117, 72, 87, 139, 199, 169, 115, 70, 85,
                                    140, 200, 170, 118, 73, 88, 138, 198, 168, 116, 71, 86};
  // Yellow and black rows are 48 wide but repeat every 16 and 24 columns, so only one period is
  // listed and column x is compared with entry x mod period.
  for (size_t x = 0; x < 48; ++x) {
    EXPECT_EQ(Screen1[kPlaneYellow].thresholds[x], yellow16[x % 16]);
    EXPECT_EQ(Screen1[kPlaneBlack].thresholds[x], black24[x % 24]);
  }

  const UINT sizes[4][2] = {{40, 40}, {40, 40}, {48, 32}, {48, 24}};
  // period[p] is the column distance after which each row of plane p repeats; for cyan and magenta
  // it equals the width, so the repeat loop below has no columns to check for them.
  const UINT period[4] = {40, 40, 16, 24};
  for (int p = 0; p < 4; ++p) {
    const Screen1Matrix& m = Screen1[p];
    EXPECT_EQ(m.columns, sizes[p][0]);
    EXPECT_EQ(m.rows, sizes[p][1]);
    const std::vector<BYTE> all(m.thresholds, m.thresholds + m.columns * m.rows);
    // The smallest threshold is 1, so ink 1 already marks some pixel of each plane while ink 0
    // marks none.
    EXPECT_EQ(*std::min_element(all.begin(), all.end()), 1);
    for (UINT y = 0; y < m.rows; ++y) {
      for (UINT x = period[p]; x < m.columns; ++x) {
        // Each entry equals the one period columns to its left, e.g. black column 30 equals column
        // 6 and yellow column 40 equals column 24.
        ASSERT_EQ(all[y * m.columns + x], all[y * m.columns + x - period[p]]) << p << "," << y;
      }
    }
    // Cyan and magenta hold 40 x 40 = 1600 thresholds each, of which exactly 160 are 254 and 160
    // are 255, a tenth each.
    if (p <= kPlaneMagenta) {
      EXPECT_EQ(std::count(all.begin(), all.end(), 254), 160);
      EXPECT_EQ(std::count(all.begin(), all.end(), 255), 160);
    }
    // A flat tint covers about as much of the page as it asks for: the ranks
    // are spread evenly over 1 … 255.
    for (int ink = 0; ink <= 255; ink += 17) {
      // Share of the matrix a flat tint marks: ink 0 gives 0 because thresholds start at 1, and
      // ink 255 gives 1; the 0.21 tolerance only catches ranks bunched far from even.
      const double cover = std::count_if(all.begin(), all.end(), [&](BYTE t) { return ink >= t; }) /
                           static_cast<double>(all.size());
      EXPECT_NEAR(cover, ink / 255.0, 0.21) << "plane " << p << " ink " << ink;
    }
  }
}

// Checks each 4-bit matrix's size and its first three cells literally, then that every cell starts
// at 1 or more and never falls from one threshold to the next.
TEST(ScreenTablesTest, FourBitCellsAreAscendingWithTheStatedFirstCells) {
  const BYTE first[4][3][8] = {
      {{1, 1, 1, 2, 4, 6, 8, 9},
       {21, 23, 27, 31, 34, 38, 42, 46},
       {49, 53, 57, 61, 65, 69, 73, 77}},
      {{209, 213, 217, 221, 224, 228, 232, 236},
       {240, 244, 248, 252, 254, 254, 254, 254},
       {255, 255, 255, 255, 255, 255, 255, 255}},
      {{1, 1, 1, 5, 7, 10, 12, 14},
       {146, 159, 172, 185, 198, 210, 223, 236},
       {249, 249, 249, 249, 249, 249, 249, 249}},
      {{13, 19, 25, 31, 37, 43, 49, 55},
       {61, 67, 73, 79, 85, 91, 97, 103},
       {109, 115, 121, 127, 133, 139, 145, 151}},
  };
  const UINT sizes[4][2] = {{20, 20}, {20, 20}, {6, 12}, {6, 12}};
  for (int p = 0; p < 4; ++p) {
    const Screen4Matrix& m = Screen4[p];
    EXPECT_EQ(m.columns, sizes[p][0]);
    EXPECT_EQ(m.rows, sizes[p][1]);
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(std::equal(first[p][c], first[p][c] + 8, m.cells[c])) << p << "," << c;
    }
    // Walks all columns x rows cells, e.g. 6 x 12 = 72 for yellow and black and 400 for cyan and
    // magenta.
    for (UINT c = 0; c < m.columns * m.rows; ++c) {
      // A first threshold of at least 1 makes LevelOf return 0 at ink 0 for every cell.
      ASSERT_GE(m.cells[c][0], 1);
      for (int j = 1; j < 8; ++j) {
        ASSERT_LE(m.cells[c][j - 1], m.cells[c][j]) << p << "," << c;
      }
    }
    // Cell 5 serves as a sample: ink 0 reaches no threshold, level 0 with code 0, and ink 255
    // reaches all eight, level 8 with code 15.
    EXPECT_EQ(kLevelCode[LevelOf(m.cells[5], 0)], 0);
    EXPECT_EQ(kLevelCode[LevelOf(m.cells[5], 255)], 15);
  }
}

// Coverage of a flat tint of ink `ink` over matrix rows [first, first + count)
// (taken cyclically): the share of pixels marked at 1 bit, of the eight
// levels reached at 4 bits.
double Coverage1(const Screen1Matrix& m, BYTE ink, UINT first, UINT count) {
  // Counts marked pixels row by row; r % rows wraps a band that runs past the last matrix row back
  // to row 0, so count may exceed rows.
  UINT on = 0;
  for (UINT r = first; r < first + count; ++r) {
    const BYTE* row = m.thresholds + (r % m.rows) * m.columns;
    on += static_cast<UINT>(std::count_if(row, row + m.columns, [&](BYTE t) { return ink >= t; }));
  }
  // Divides by the pixels examined, count x columns, so count must be nonzero.
  return on / static_cast<double>(count * m.columns);
}

// Same as Coverage1 for 4-bit cells: sums LevelOf over the band and divides by eight levels per
// pixel, so full ink gives 1 and ink 0 gives 0.
double Coverage4(const Screen4Matrix& m, BYTE ink, UINT first, UINT count) {
  UINT levels = 0;
  for (UINT r = first; r < first + count; ++r) {
    for (UINT x = 0; x < m.columns; ++x) {
      levels += LevelOf(m.cells[(r % m.rows) * m.columns + x], ink);
    }
  }
  return levels / (8.0 * count * m.columns);
}

// A flat tint is printed in bands of 8 rows starting at any page row: every
// such band must cover as much as the whole matrix, or the tint shows stripes
// with the period of the matrix height.
TEST(ScreenTablesTest, EveryEightRowBandOfAFlatTintCoversItsMean) {
  // Height of one printed band in rows.
  constexpr UINT kBand = 8;
  double worst = 0;
  for (int p = 0; p < 4; ++p) {
    for (int ink = 0; ink <= 255; ++ink) {
      const BYTE v = static_cast<BYTE>(ink);
      const Screen1Matrix& one = Screen1[p];
      const double mean1 = Coverage1(one, v, 0, one.rows);
      const Screen4Matrix& four = Screen4[p];
      const double mean4 = Coverage4(four, v, 0, four.rows);
      // Every starting row below the taller matrix height is tried; since rows wrap, this covers
      // each phase of both matrices, e.g. 40 starts for cyan's 40-row 1-bit and 20-row 4-bit
      // matrices.
      for (UINT first = 0; first < std::max(one.rows, four.rows); ++first) {
        // Distance between one band's coverage and the whole-matrix mean; the asserts below stop
        // at the first band more than 0.01 off.
        const double d1 = std::abs(Coverage1(one, v, first, kBand) - mean1);
        const double d4 = std::abs(Coverage4(four, v, first, kBand) - mean4);
        worst = std::max({worst, d1, d4});
        ASSERT_LE(d1, 0.01) << "1-bit plane " << p << " ink " << ink << " band at row " << first;
        ASSERT_LE(d4, 0.01) << "4-bit plane " << p << " ink " << ink << " band at row " << first;
      }
    }
  }
  // Records the largest deviation as a test property; reached only when every band passed.
  RecordProperty("worstBandDeviation", std::to_string(worst));
}

// Each of the two calibration sets c holds three plane curves and one black curve of 256 entries;
// all start at 0 and never fall, ending at 160 except plane 2, which ends at 80.
TEST(CalibrationTablesTest, MonotoneWithTheStatedRanges) {
  for (int c = 0; c < 2; ++c) {
    for (int p = 0; p < 4; ++p) {
      const BYTE* t = p < 3 ? tables::kPlaneTable[c][p] : tables::kBlackTable[c];
      EXPECT_EQ(t[0], 0);
      EXPECT_EQ(t[255], p == 2 ? 80 : 160);
      for (int k = 1; k < 256; ++k) {
        ASSERT_GE(t[k], t[k - 1]) << c << "," << p << "," << k;
      }
    }
    // The two sets must carry different black curves.
    EXPECT_NE(std::vector<BYTE>(tables::kBlackTable[0], tables::kBlackTable[0] + 256),
              std::vector<BYTE>(tables::kBlackTable[1], tables::kBlackTable[1] + 256));
  }
}

// Expected header fields of one built-in colour record, listed in the order of
// tables::kBuiltinColorTables.
struct RecordInfo {
  const char* title;
  WORD kind, capt, improveGray, major, minor;
};

// Fourteen records: kinds 1 and 2 are grid tables, kind 4 curve tables and kind 5 mono tables,
// each for both capt values and, except kind 5, both improveGray values.
const RecordInfo kRecords[14] = {
    {"QX-70xxC 600dpi ImpGray=OFF Ver1.07 (2007/07/11) Match Monitor", 1, 0, 0, 1, 7},
    {"QX-70xxC 600dpi ImpGray=ON Ver1.07 (2007/07/11) Match Monitor", 1, 0, 1, 1, 7},
    {"QX-70xxC CAPT ImpGray=OFF Ver1.07 (2007/07/11) Match Monitor", 1, 1, 0, 1, 7},
    {"QX-70xxC CAPT ImpGray=ON Ver1.07 (2007/07/11) Match Monitor", 1, 1, 1, 1, 7},
    {"QX-70xxC 600dpi ImpGray=OFF Ver1.07 (2007/07/11) Vivid", 2, 0, 0, 1, 7},
    {"QX-70xxC 600dpi ImpGray=ON Ver1.07 (2007/07/11) Vivid", 2, 0, 1, 1, 7},
    {"QX-70xxC CAPT ImpGray=OFF Ver1.07 (2007/07/11) Vivid", 2, 1, 0, 1, 7},
    {"QX-70xxC CAPT ImpGray=ON Ver1.07 (2007/07/11) Vivid", 2, 1, 1, 1, 7},
    {"QX-70xxC 600dpi ImpGray=OFF Ver1.00 (2006/12/11) None", 4, 0, 0, 1, 0},
    {"QX-70xxC 600dpi ImpGray=ON Ver1.00 (2006/12/11) None", 4, 0, 1, 1, 0},
    {"QX-70xxC CAPT ImpGray=OFF Ver1.00 (2006/12/11) None", 4, 1, 0, 1, 0},
    {"QX-70xxC CAPT ImpGray=ON Ver1.00 (2006/12/11) None", 4, 1, 1, 1, 0},
    {"QX-70xxC 600dpi ImpGray=OFF Ver0.30 (2006/10/26) None (Mono)", 5, 0, 0, 0, 30},
    {"QX-70xxC CAPT ImpGray=OFF Ver0.30 (2006/10/26) None (Mono)", 5, 1, 0, 0, 30},
};

// Little-endian 16-bit read, low byte at `at`; e.g. bytes 0xE8 0x03 give 1000.
WORD Get16(std::span<const BYTE> b, size_t at) {
  return static_cast<WORD>(b[at] | b[at + 1] << 8);
}

// For each record: the lookup by kind, capt and improveGray returns the same bytes, the parser
// accepts it, and the fixed header fields hold, including a 17-point grid of 8-byte entries and
// both scales 1000.
TEST(ColorTablesTest, RecordHeadersAndLookup) {
  for (size_t i = 0; i < 14; ++i) {
    const RecordInfo& info = kRecords[i];
    SCOPED_TRACE(info.title);
    const tables::BuiltinRecord& r = tables::kBuiltinColorTables[i];
    const std::span<const BYTE> rec(r.bytes, r.size);
    // Comparing data() pointers checks that the lookup returns a view of the built-in array
    // itself, not an equal copy.
    EXPECT_EQ(BuiltinColorTable(info.kind, info.capt, info.improveGray).data(), r.bytes);
    const auto view = ParseColorTableRecord(rec);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, info.title);
    EXPECT_EQ(rec[0], 32);
    EXPECT_EQ(rec[8], 32);
    // Offset 4 holds where the data start: the title begins at byte 32 and the data follow its
    // terminating zero, so a 40-character title puts the data at 73.
    EXPECT_EQ(Get16(rec, 4), 32 + std::string(info.title).size() + 1) << "data follow the title";
    EXPECT_EQ(Get16(rec, ColorTableRecord::kMajorVersion), info.major);
    EXPECT_EQ(Get16(rec, ColorTableRecord::kMinorVersion), info.minor);
    EXPECT_EQ(view->kind, info.kind);
    EXPECT_EQ(view->capt, info.capt);
    EXPECT_EQ(view->improveGray, info.improveGray);
    EXPECT_EQ(rec[22], 2);
    EXPECT_EQ(rec[23], 1);
    EXPECT_EQ(Get16(rec, ColorTableRecord::kGrid), 17);
    EXPECT_EQ(Get16(rec, ColorTableRecord::kEntryBytes), 8);
    EXPECT_EQ(Get16(rec, ColorTableRecord::kScale), 1000);
    EXPECT_EQ(Get16(rec, ColorTableRecord::kScale + 2), 1000);
    // The data size follows the kind: grid tables for kinds 1 and 2, a curve table for 4 and a
    // mono table for 5.
    const size_t bytes = info.kind <= 2   ? kColorLutBytes
                         : info.kind == 4 ? kNoneTableBytes
                                          : kMonoTableBytes;
    EXPECT_EQ(view->data.size(), bytes);
  }
  // A mono lookup with capt and improveGray both set still yields record 13, the capt mono record,
  // which is listed with improveGray 0.
  EXPECT_EQ(BuiltinColorTable(kKindMono, true, true).data(), tables::kBuiltinColorTables[13].bytes);
}

// The grid of a Match Monitor or Vivid record.
struct Grid {
  std::span<const BYTE> data;
  Inks at(int r, int g, int b) const {
    // Entries run b fastest, then g, then r, 17 steps each, 8 bytes apiece as four 16-bit inks;
    // e.g. (16,16,16) is entry 4912 at byte 39296.
    const size_t e = ((r * 17 + g) * 17 + b) * 8;
    return {static_cast<BYTE>(Get16(data, e)), static_cast<BYTE>(Get16(data, e + 2)),
            static_cast<BYTE>(Get16(data, e + 4)), static_cast<BYTE>(Get16(data, e + 6))};
  }
};

// Wraps the data of built-in record `index`, dereferencing the parse result on the premise that it
// parses, which RecordHeadersAndLookup checks for every index.
Grid GridOf(size_t index) {
  const tables::BuiltinRecord& r = tables::kBuiltinColorTables[index];
  return {ParseColorTableRecord({r.bytes, r.size})->data};
}

TEST(ColorTablesTest, GridTablesHoldTheBlackPointsAndTheInkLimit) {
  // Only the eight grid records, indices 0 … 7, have this layout.
  for (size_t index = 0; index < 8; ++index) {
    const RecordInfo& info = kRecords[index];
    SCOPED_TRACE(info.title);
    const Grid grid = GridOf(index);
    // Grid point (0,0,0) is the black point; its inks depend on improveGray and, with improveGray
    // on, its magenta also depends on capt.
    const Inks black = grid.at(0, 0, 0);
    if (info.improveGray) {
      EXPECT_EQ(black, (Inks{112, static_cast<BYTE>(info.capt ? 97 : 103), 97, 214}));
    } else {
      EXPECT_EQ(black, (Inks{80, 77, 56, 255}));
    }
    EXPECT_EQ(grid.at(16, 16, 16), (Inks{0, 0, 0, 0})) << "white";
    // Each entry holds four 16-bit words, so this checks every word of the data fits in a byte and
    // at() loses nothing by narrowing to BYTE.
    for (size_t e = 0; e < kGridEntries * 4; ++e) {
      ASSERT_LE(Get16(grid.data, 2 * e), 255);
    }

    // Black never falls as greys darken. (How the greys print — neutral, at
    // their lightness — is measured against the printer model by the table
    // generator's own tests.)
    int lastBlack = -1;
    // Walks the grey axis from white at 16 to black at 0; lastBlack starts at -1 so the first step
    // always passes.
    for (int k = 16; k >= 0; --k) {
      const Inks g = grid.at(k, k, k);
      EXPECT_GE(g.k, lastBlack) << k;
      lastBlack = g.k;
    }

    // The ink limit holds everywhere. (That ramps through the grid print
    // without jumps is measured against the printer model by the table
    // generator's own tests.)
    for (int r = 0; r < 17; ++r) {
      for (int g = 0; g < 17; ++g) {
        for (int b = 0; b < 17; ++b) {
          const Inks e = grid.at(r, g, b);
          // The four inks sum to at most 714 at each of the 17 x 17 x 17 = 4913 grid points.
          ASSERT_LE(e.c + e.m + e.y + e.k, 714) << r << "," << g << "," << b;
        }
      }
    }
  }
}

TEST(ColorTablesTest, NoneAndMonoCurvesHaveTheirShapes) {
  // Records 8 … 11 hold three colour curves at byte 256 x p and a black curve at 768, 256 entries
  // each.
  for (size_t index = 8; index < 12; ++index) {
    const RecordInfo& info = kRecords[index];
    SCOPED_TRACE(info.title);
    const tables::BuiltinRecord& r = tables::kBuiltinColorTables[index];
    const auto t = ParseColorTableRecord({r.bytes, r.size})->data;
    const BYTE* black = t.data() + 768;
    EXPECT_TRUE(std::is_sorted(black, black + 256)) << "black rises";
    // Without improveGray, black stays 0 through index 127 and ends at 255, and each colour curve
    // peaks at least 21 above its end value, which equals the grid black point of those records.
    if (!info.improveGray) {
      EXPECT_EQ(black[127], 0);
      EXPECT_EQ(black[255], 255);
      for (int p = 0; p < 3; ++p) {
        const BYTE* c = t.data() + 256 * p;
        const int peak = *std::max_element(c, c + 256);
        EXPECT_EQ(c[255], (std::array{80, 77, 56})[p]) << "back to the black point";
        EXPECT_GT(peak, c[255] + 20) << "rises above it first";
      }
      // The cyan curve's peak lies within 10 of 150.
      EXPECT_NEAR(*std::max_element(t.data(), t.data() + 256), 150, 10);
    } else {
      // With improveGray, black ends at 214 and is already above 0 at index 100, while the colour
      // curves stay 0 through 127 and rise to the improveGray black point.
      EXPECT_EQ(black[255], 214);
      EXPECT_GT(black[100], 0) << "greys start in black alone";
      const int ends[3] = {112, info.capt ? 97 : 103, 97};
      for (int p = 0; p < 3; ++p) {
        const BYTE* c = t.data() + 256 * p;
        EXPECT_EQ(c[127], 0);
        EXPECT_EQ(c[255], ends[p]);
        EXPECT_TRUE(std::is_sorted(c, c + 256));
      }
    }
  }
  // Both mono records start 0, 1, 3, 4, 5, 6, end at 255 and never fall.
  for (size_t index : {12u, 13u}) {
    const tables::BuiltinRecord& r = tables::kBuiltinColorTables[index];
    const auto t = ParseColorTableRecord({r.bytes, r.size})->data;
    EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 6), (std::vector<int>{0, 1, 3, 4, 5, 6}));
    EXPECT_EQ(t[255], 255);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  }
}

// Compares table101.bin … table108.bin below the source root byte for byte with the first eight
// built-in records; skipped when XL_SOURCE_ROOT is unset.
TEST(ColorTablesTest, ResourceLibraryFilesAreTheBuiltInRecords) {
  const char* root = std::getenv("XL_SOURCE_ROOT");
  if (!root) {
    GTEST_SKIP() << "XL_SOURCE_ROOT not set";
  }
  for (int i = 0; i < 8; ++i) {
    // Record i is read from table(101 + i).bin, e.g. record 4 from table105.bin.
    const std::string path =
        std::string(root) + "/resources/xlcolors/data/table" + std::to_string(101 + i) + ".bin";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // Reads the whole file; the braced {} is the end-of-stream iterator.
    const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), {});
    const tables::BuiltinRecord& r = tables::kBuiltinColorTables[i];
    EXPECT_EQ(file, std::vector<BYTE>(r.bytes, r.bytes + r.size)) << path;
    // Resource numbers follow the same order.
    EXPECT_EQ(ColorTableResource(kRecords[i].kind == 2, kRecords[i].capt, kRecords[i].improveGray),
              static_cast<UINT>(101 + i));
  }
}

}  // namespace
}  // namespace xl::raster
