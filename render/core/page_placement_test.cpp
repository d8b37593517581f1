#include "render/core/page_placement.h"

#include <gtest/gtest.h>
#include <winddi.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/core/job_test_support.h"
#include "render/core/length_units.h"
#include "render/xl2hb/xl2hb_test_support.h"

namespace xl::render {
namespace {

using xl2hb::testing::hex;
using xl2hb::testing::toHex;

// An A4 sheet at 600 dpi with 100-pixel margins, and the page drawn at the
// sheet's own printable size.
constexpr LONG kPaperW = 4960, kPaperL = 7016, kAreaW = 4760, kAreaL = 6816;

class PlacementTest : public testing::JobContextTest {
 protected:
  void SetUp() override {
    JobContextTest::SetUp();
    dc_->devmode.dm.dmPrintQuality = 600;
    dc_->devmode.dm.dmPaperSize = 9;
    dc_->outputMode = kOutputSpooler;
    portraitSheet();
    dc_->surfaceSize = {kAreaW, kAreaL};
    xl2hb::resetGraphicsState(dc_->graphicsState);
  }
  void portraitSheet() {
    dc_->sheetLandscape = 0;
    dc_->sheetPaperWidth = kPaperW;
    dc_->sheetPaperHeight = kPaperL;
    dc_->sheetAreaWidth = kAreaW;
    dc_->sheetAreaHeight = kAreaL;
  }
  // The two-pages sheet: turned a quarter.
  void turnedSheet() {
    dc_->sheetLandscape = 1;
    dc_->sheetPaperWidth = kPaperL;
    dc_->sheetPaperHeight = kPaperW;
    dc_->sheetAreaWidth = kAreaL;
    dc_->sheetAreaHeight = kAreaW;
  }
  // Binding margin of one inch, duplex requested.
  void bindingMargin(BYTE kind) {
    dc_->devmode.priv.bindFlags = 0x2;
    dc_->devmode.priv.bindMargin = 254;
    dc_->devmode.priv.duplexFlags = static_cast<WORD>(0x100 | kind);
  }
  std::vector<BYTE> sent() {
    EXPECT_TRUE(flush(dc_));
    std::vector<BYTE> out(spooler_.bytes.begin(), spooler_.bytes.end());
    spooler_.bytes.clear();
    return out;
  }
  static bool contains(const std::vector<BYTE>& bytes, const std::vector<BYTE>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
  }
  static size_t count(const std::vector<BYTE>& bytes, const std::vector<BYTE>& part) {
    size_t n = 0;
    for (auto it = bytes.begin();
         (it = std::search(it, bytes.end(), part.begin(), part.end())) != bytes.end(); ++it) {
      ++n;
    }
    return n;
  }
};

TEST(CellGrid, PagesPerSheetGiveTheGrid) {
  std::vector<uint64_t> block(kDeviceContextBytes / 8 + 1);
  auto* dc = reinterpret_cast<DeviceContext*>(block.data());
  // Two pages a sheet lie side by side on a sheet wider than tall (portrait
  // pages on the turned sheet), one above the other otherwise (landscape
  // pages), on either surface.
  struct Case {
    BYTE pages;
    bool wide;
    bool device;
    int columns, rows;
  } cases[] = {
      {0, false, false, 1, 1}, {2, true, false, 2, 1},   {2, false, false, 1, 2},
      {2, false, true, 1, 2},  {2, true, true, 2, 1},    {4, false, true, 2, 2},
      {9, true, false, 3, 3},  {16, false, false, 4, 4}, {25, false, true, 5, 5},
  };
  for (const Case& c : cases) {
    dc->pagesPerSheet = c.pages;
    dc->sheetAreaWidth = c.wide ? 6816 : 4760;
    dc->sheetAreaHeight = c.wide ? 4760 : 6816;
    CellGrid g = cellGrid(dc, c.device);
    EXPECT_EQ(g.columns, c.columns) << int(c.pages) << " wide " << c.wide;
    EXPECT_EQ(g.rows, c.rows) << int(c.pages) << " wide " << c.wide;
  }
  // A booklet sheet carries one page a side.
  dc->pagesPerSheet = 2;
  setJobFlag(dc, kBookletByDriver, true);
  EXPECT_EQ(cellGrid(dc, false).columns, 1);
  EXPECT_EQ(cellGrid(dc, false).rows, 1);
}

// The engine draws a page of several a sheet at the scale its cell holds it
// at, so that the page fills its cell: CellScale agrees with the cell the
// placement fits the page into, for portrait and landscape pages (whose
// paper and printable area come turned), on A4 at 600 dpi.
TEST_F(PlacementTest, EngineScaleOfAPageIsTheScaleOfItsCell) {
  for (const bool landscape : {false, true}) {
    for (const BYTE pages : {BYTE{2}, BYTE{4}, BYTE{9}, BYTE{16}}) {
      SCOPED_TRACE(std::to_string(pages) + (landscape ? " landscape" : " portrait"));
      const LONG paperW = landscape ? kPaperL : kPaperW, paperL = landscape ? kPaperW : kPaperL;
      const LONG areaW = landscape ? kAreaL : kAreaW, areaL = landscape ? kAreaW : kAreaL;
      const double scale = CellScale(pages, paperW, paperL, areaW, areaL);
      // The sheet as the lifecycle lays it out: turned for two pages.
      dc_->pagesPerSheet = pages;
      const bool turned = pages == 2;
      dc_->sheetPaperWidth = turned ? paperL : paperW;
      dc_->sheetPaperHeight = turned ? paperW : paperL;
      dc_->sheetAreaWidth = turned ? areaL : areaW;
      dc_->sheetAreaHeight = turned ? areaW : areaL;
      computeCellSizes(dc_, cellGrid(dc_, false), {areaW, areaL});
      EXPECT_NEAR(scale, double(dc_->cellAreaWidth) / areaW, 0.002);
      EXPECT_NEAR(scale, double(dc_->cellAreaHeight) / areaL, 0.002);
      if (pages == 2) {
        EXPECT_NEAR(scale, 0.698, 0.002) << "two A4 pages a sheet";
      }
    }
  }
}

// Cells of consecutive pages as "column row" digit pairs.
std::string cellsOf(BYTE order, CellGrid grid, DWORD first) {
  std::string out;
  for (DWORD h = first; h < first + DWORD(grid.columns * grid.rows); ++h) {
    POINT p = cellOfPage(h, order, grid);
    out += (out.empty() ? "" : " ") + std::to_string(p.x) + std::to_string(p.y);
  }
  return out;
}

TEST(CellOfPage, EveryOrderOnFourAndNinePageSheets) {
  const char* four[8] = {
      "00 10 01 11", "00 01 10 11", "10 00 11 01", "10 11 00 01",
      "01 11 00 10", "01 00 11 10", "11 01 10 00", "11 10 01 00",
  };
  const char* nine[8] = {
      "00 10 20 01 11 21 02 12 22", "00 01 02 10 11 12 20 21 22", "20 10 00 21 11 01 22 12 02",
      "20 21 22 10 11 12 00 01 02", "02 12 22 01 11 21 00 10 20", "02 01 00 12 11 10 22 21 20",
      "22 12 02 21 11 01 20 10 00", "22 21 20 12 11 10 02 01 00",
  };
  for (BYTE order = 0; order < 8; ++order) {
    EXPECT_EQ(cellsOf(order, {2, 2}, 0), four[order]) << "order " << int(order);
    EXPECT_EQ(cellsOf(order, {3, 3}, 0), nine[order]) << "order " << int(order);
    // The next sheet repeats the pattern.
    EXPECT_EQ(cellsOf(order, {3, 3}, 9), nine[order]) << "order " << int(order);
  }
  // Unknown orders fill like the default one.
  EXPECT_EQ(cellsOf(8, {2, 2}, 0), four[0]);
}

TEST_F(PlacementTest, CellSizesAndOriginsOnAnA4Sheet) {
  struct Case {
    BYTE pages;
    LONG paperW, areaW, paperH, areaH;
    std::vector<LONG> xs, ys;
  } cases[] = {
      // Two pages: the sheet turned, two columns across its length; the
      // portrait page is limited by the cell's height and centred across.
      {2, 3465, 3324, 4960, 4760, {106, 3584}, {100}},
      {4, 2428, 2331, 3436, 3337, {100, 2528}, {110, 3568}},
      {9, 1608, 1543, 2274, 2209, {100, 1708, 3316}, {108, 2402, 4696}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.pages));
    dc_->pagesPerSheet = c.pages;
    if (c.pages == 2) {
      turnedSheet();
    } else {
      portraitSheet();
    }
    CellGrid grid = cellGrid(dc_, false);
    computeCellSizes(dc_, grid, {kAreaW, kAreaL});
    EXPECT_EQ(dc_->cellPaperWidth, c.paperW);
    EXPECT_EQ(dc_->cellAreaWidth, c.areaW);
    EXPECT_EQ(dc_->cellPaperHeight, c.paperH);
    EXPECT_EQ(dc_->cellAreaHeight, c.areaH);
    for (int i = 0; i < grid.columns; ++i) {
      EXPECT_EQ(cellOrigin(dc_, {i, 0}, grid, 1).x, c.xs[i]) << "column " << i;
    }
    for (int i = 0; i < grid.rows; ++i) {
      EXPECT_EQ(cellOrigin(dc_, {0, i}, grid, 1).y, c.ys[i]) << "row " << i;
    }
  }
}

TEST_F(PlacementTest, TwoPagesOnALandscapeDeviceSheetStackTheCells) {
  dc_->pagesPerSheet = 2;
  // A landscape page on a landscape sheet: one column, two rows.
  dc_->sheetLandscape = 1;
  dc_->sheetPaperWidth = kPaperW;
  dc_->sheetPaperHeight = kPaperL;
  dc_->sheetAreaWidth = kAreaW;
  dc_->sheetAreaHeight = kAreaL;
  CellGrid grid = cellGrid(dc_, true);
  ASSERT_EQ(grid.rows, 2);
  computeCellSizes(dc_, grid, {0, 0});  // no page area: the cells as they are
  EXPECT_EQ(dc_->cellPaperWidth, kPaperW);
  EXPECT_EQ(dc_->cellAreaWidth, kAreaW);
  EXPECT_EQ(dc_->cellPaperHeight, 4960 * 6816 / (4960 + 4760));  // 3478
  EXPECT_EQ(dc_->cellAreaHeight, 6816 * 4760 / (4960 + 4760));   // 3337
}

TEST(CellOriginAlong, RoundsDownToEvenAlsoBelowZero) {
  // ((1 * (10 + 4 - 3)) / 1 + 10 - 10 - 4) / 2 = 3.5 -> 2
  EXPECT_EQ(cellOriginAlong(0, 1, 10, 10, 4, 3), 2);
  // ((10 + 20 - 19) / 1 + 10 - 10 - 20) / 2 = -4.5 -> -6
  EXPECT_EQ(cellOriginAlong(0, 1, 10, 10, 20, 19), -6);
}

TEST_F(PlacementTest, BindingMarginByKindOrientationAndSide) {
  const LONG m = 600;  // one inch at 600 dpi
  struct Case {
    BYTE kind;
    POINTL portrait, landscape;
    bool fixed;
  } cases[] = {
      {0, {m, 0}, {0, m}, false},   {1, {0, m}, {-m, 0}, false}, {2, {0, m}, {0, m}, true},
      {3, {-m, 0}, {0, -m}, false}, {4, {0, -m}, {m, 0}, false}, {5, {0, -m}, {0, -m}, true},
      {6, {0, 0}, {0, 0}, true},
  };
  for (const Case& c : cases) {
    bindingMargin(c.kind);
    for (BYTE landscape : {0, 1}) {
      dc_->sheetLandscape = landscape;
      POINTL want = landscape ? c.landscape : c.portrait;
      POINTL back = c.fixed ? want : POINTL{-want.x, -want.y};
      for (DWORD sheet : {1u, 2u, 3u}) {
        POINTL got = bindingMarginOffset(dc_, sheet);
        POINTL expected = sheet % 2 == 0 ? back : want;
        EXPECT_EQ(got.x, expected.x)
            << "kind " << int(c.kind) << " landscape " << int(landscape) << " sheet " << sheet;
        EXPECT_EQ(got.y, expected.y)
            << "kind " << int(c.kind) << " landscape " << int(landscape) << " sheet " << sheet;
      }
    }
  }
}

TEST_F(PlacementTest, BindingMarginOnlyWhenItApplies) {
  auto offsetX = [&] { return bindingMarginOffset(dc_, 1).x; };
  bindingMargin(0);
  ASSERT_EQ(offsetX(), 600);
  dc_->devmode.priv.bindFlags = 0;
  EXPECT_EQ(offsetX(), 0) << "no margin asked";
  bindingMargin(0);
  dc_->devmode.priv.duplexFlags = 0;
  EXPECT_EQ(offsetX(), 0) << "no duplex";
  bindingMargin(0);
  dc_->devmode.priv.jobTicket.manualDuplexFlags = 0x100;
  EXPECT_EQ(offsetX(), 0) << "duplex by the print processor";
  dc_->devmode.priv.jobTicket.manualDuplexFlags = 0;
  setJobFlag(dc_, kBookletByDriver, true);
  EXPECT_EQ(offsetX(), 0) << "booklet";
  setJobFlag(dc_, kBookletByDriver, false);

  // Manual duplex: the side comes from the job ticket, not the sheet number.
  setJobFlag(dc_, kManualDuplex, true);
  dc_->devmode.priv.jobTicket.manualDuplexWord = 0x80000000;
  EXPECT_EQ(bindingMarginOffset(dc_, 2).x, 600) << "front side";
  dc_->devmode.priv.jobTicket.manualDuplexWord = 0;
  EXPECT_EQ(bindingMarginOffset(dc_, 1).x, -600) << "back side";
}

TEST_F(PlacementTest, DuplexFlipFromMirrorReverseAndBackSides) {
  struct Case {
    const char* what;
    BYTE imageProcess;
    BYTE landscape;
    WORD duplexFlags;
    BYTE pagesPerSheet;
    DWORD pageCount;
    BYTE flip;
  } cases[] = {
      {"plain", 0, 0, 0, 0, 0, 0},
      {"mirror portrait", 1, 0, 0, 0, 0, 1},
      {"mirror landscape", 1, 1, 0, 0, 0, 2},
      {"reverse", 2, 0, 0, 0, 0, 3},
      {"mirror and reverse portrait", 3, 0, 0, 0, 0, 2},
      {"duplex front, kind 0", 0, 0, 0x300, 0, 0, 0},
      {"duplex back, kind 0", 0, 0, 0x300, 0, 1, 3},
      {"duplex back, kind 3", 0, 1, 0x303, 0, 3, 3},
      {"duplex back, kind 1", 0, 0, 0x301, 0, 1, 0},
      {"duplex back, kind 2 portrait", 0, 0, 0x302, 0, 1, 3},
      {"duplex back, kind 5 landscape", 0, 1, 0x305, 0, 1, 0},
      {"duplex back, kind 0, mirrored", 1, 0, 0x300, 0, 1, 2},
      {"duplex without a usable unit", 0, 0, 0x100, 0, 1, 0},
      {"four per sheet, second page still the front", 0, 0, 0x300, 4, 3, 0},
      {"four per sheet, fifth page on the back", 0, 0, 0x300, 4, 4, 3},
  };
  for (const Case& c : cases) {
    dc_->devmode.priv.imageProcess = c.imageProcess;
    dc_->sheetLandscape = c.landscape;
    dc_->devmode.priv.duplexFlags = c.duplexFlags;
    dc_->pagesPerSheet = c.pagesPerSheet;
    EXPECT_EQ(computeDuplexFlip(dc_, c.pageCount), c.flip) << c.what;
  }
  // Booklets turn their sheets themselves.
  dc_->devmode.priv.imageProcess = 0;
  dc_->devmode.priv.duplexFlags = 0x300;
  dc_->pagesPerSheet = 2;
  setJobFlag(dc_, kBookletByDriver, true);
  EXPECT_EQ(computeDuplexFlip(dc_, 2), 0);
}

TEST_F(PlacementTest, BandOrigins) {
  dc_->bandCount = 3;
  dc_->bandHeight = 100;
  dc_->lastBandHeight = 50;
  auto origins = [&](bool bitmap) {
    std::string out;
    for (int b = 0; b < 3; ++b) {
      POINTL p = bandOrigin(dc_, b, bitmap);
      out += (out.empty() ? "" : " ") + std::to_string(p.x) + "," + std::to_string(p.y);
    }
    return out;
  };
  EXPECT_EQ(origins(true), "0,0 0,100 0,200");
  // Vertical bands run from the right; the last one starts left of the page.
  dc_->landscapeBands = 1;
  EXPECT_EQ(origins(true), "150,0 50,0 -50,0");
  // A turned page takes its bands in reverse order...
  dc_->duplexFlip = kFlipReverse;
  EXPECT_EQ(origins(true), "-50,0 50,0 150,0");
  dc_->landscapeBands = 0;
  EXPECT_EQ(origins(true), "0,200 0,100 0,0");
  // ...but not on a sheet of several pages.
  dc_->pagesPerSheet = 4;
  EXPECT_EQ(origins(true), "0,0 0,100 0,200");
  dc_->pagesPerSheet = 0;
  dc_->duplexFlip = 0;

  // A tiled poster: tile 5 of 3 x 3 is column 2, row 1.
  dc_->posterFactor = 3;
  dc_->posterTile = 5;
  EXPECT_EQ(origins(true), "9520,6816 9520,6916 9520,7016");
}

TEST_F(PlacementTest, SeveralBandsCarryTheBindingMarginInTheirOrigins) {
  bindingMargin(1);  // portrait (0, m), landscape (-m, 0)
  dc_->bandCount = 2;
  dc_->bandHeight = 100;
  dc_->lastBandHeight = 100;
  dc_->pageCount = 1;  // counted: the first sheet
  computeBandOffsets(dc_);
  EXPECT_EQ(dc_->bandOffset.x, 0);
  EXPECT_EQ(dc_->bandOffset.y, 600);
  EXPECT_EQ(bandOrigin(dc_, 1, true).y, 100 - 600);
  EXPECT_EQ(bandOrigin(dc_, 1, false).y, 100) << "device surfaces move the page themselves";

  // Landscape sheet: the page's x follows the sheet's y and its y the
  // sheet's negated x; a reversed page mirrors that.
  dc_->sheetLandscape = 1;
  computeBandOffsets(dc_);
  EXPECT_EQ(dc_->bandOffset.x, 0);
  EXPECT_EQ(dc_->bandOffset.y, 600);
  dc_->duplexFlip = kFlipReverse;
  computeBandOffsets(dc_);
  EXPECT_EQ(dc_->bandOffset.y, -600);

  // One band, several pages a sheet or a device surface: nothing to move.
  dc_->bandCount = 1;
  computeBandOffsets(dc_);
  EXPECT_EQ(dc_->bandOffset.y, 0);
  dc_->bandCount = 2;
  dc_->devmode.priv.gMode = 1;
  computeBandOffsets(dc_);
  EXPECT_EQ(dc_->bandOffset.y, 0);
}

// A small sheet plane; the frame lines are checked pixel by pixel.
class CellBorderTest : public PlacementTest {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    dc_->pagesPerSheet = 4;
    dc_->sheetAreaWidth = 96;
    dc_->sheetAreaHeight = 96;
    // Cells without margins: the gaps' centres are the halves.
    dc_->cellPaperWidth = dc_->cellAreaWidth = 48;
    dc_->cellPaperHeight = dc_->cellAreaHeight = 48;
  }
  void TearDown() override {
    if (plane_ != nullptr) {
      EngDeleteSurface(plane_);
    }
    PlacementTest::TearDown();
  }
  void makePlane(ULONG format) {
    plane_ = reinterpret_cast<HSURF>(EngCreateBitmap({96, 96}, 0, format, BMF_TOPDOWN, nullptr));
    ASSERT_NE(plane_, nullptr);
    SURFOBJ* so = EngLockSurface(plane_);
    std::memset(so->pvScan0, 0, so->cjBits);
    EngUnlockSurface(so);
    dc_->sheetPlanes.planes[3] = plane_;
    dc_->sheetPlanes.rowFlags = rowFlags_;
  }
  // One character a pixel: '#' ink, '.' none.
  std::string row(LONG y) {
    SURFOBJ* so = EngLockSurface(plane_);
    const BYTE* r = static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta;
    std::string out;
    for (LONG x = 0; x < 96; ++x) {
      bool ink = so->iBitmapFormat == BMF_4BPP ? ((r[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF) != 0
                                               : (r[x / 8] & (0x80 >> (x % 8))) != 0;
      out += ink ? '#' : '.';
    }
    EngUnlockSurface(so);
    return out;
  }
  HSURF plane_ = nullptr;
  BYTE rowFlags_[96] = {};
};

TEST_F(CellBorderTest, SolidLinesThroughTheGapsOfTheBlackPlane) {
  makePlane(BMF_1BPP);
  dc_->devmode.priv.jobTicket.nupFrame = 1;
  ASSERT_TRUE(drawCellBorders(dc_, false));
  // Two pixels wide at 600 dpi, centred on 48.
  const std::string crossing = std::string(96, '#');
  const std::string plain = std::string(47, '.') + "##" + std::string(47, '.');
  EXPECT_EQ(row(0), plain);
  EXPECT_EQ(row(46), plain);
  EXPECT_EQ(row(47), crossing);
  EXPECT_EQ(row(48), crossing);
  EXPECT_EQ(row(95), plain);
  EXPECT_EQ(rowFlags_[0], 1) << "black ink in every row the line crosses";
}

// Two pages a sheet: the planes hold the (landscape) sheet turned across the
// paper, so the line between the two pages runs along a plane row.
TEST_F(CellBorderTest, TwoPagesLineLiesBetweenThePagesInTheTurnedPlane) {
  dc_->pagesPerSheet = 2;
  dc_->sheetAreaWidth = 96;  // the sheet: two 48 x 48 pages side by side
  dc_->sheetAreaHeight = 48;
  dc_->devmode.priv.jobTicket.nupFrame = 1;
  plane_ = reinterpret_cast<HSURF>(EngCreateBitmap({48, 96}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr));
  ASSERT_NE(plane_, nullptr);
  SURFOBJ* so = EngLockSurface(plane_);
  std::memset(so->pvScan0, 0, so->cjBits);
  dc_->sheetPlanes.planes[3] = plane_;
  dc_->sheetPlanes.rowFlags = rowFlags_;
  ASSERT_TRUE(sheetPlanesTurned(dc_));
  ASSERT_TRUE(drawCellBorders(dc_, false));
  for (LONG y = 0; y < 96; ++y) {
    const BYTE* r = static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta;
    std::string out;
    for (LONG x = 0; x < 48; ++x) {
      out += (r[x / 8] & (0x80 >> (x % 8))) != 0 ? '#' : '.';
    }
    // Sheet columns 47 and 48 are plane rows 47 and 48, inked all along.
    EXPECT_EQ(out, std::string(48, y == 47 || y == 48 ? '#' : '.')) << "plane row " << y;
  }
  EngUnlockSurface(so);
}

TEST_F(CellBorderTest, DashedLinesInFourBitPlanes) {
  makePlane(BMF_4BPP);
  dc_->devmode.priv.jobTicket.nupFrame = 2;  // dashes of 600 / 15 = 40 pixels
  ASSERT_TRUE(drawCellBorders(dc_, false));
  const std::string on = std::string(47, '.') + "##" + std::string(47, '.');
  const std::string off = std::string(96, '.');
  EXPECT_EQ(row(0), on);
  EXPECT_EQ(row(39), on);
  EXPECT_EQ(row(40), off);
  EXPECT_EQ(row(79), off);
  EXPECT_EQ(row(80), on);
  // The horizontal line is dashed along x the same way.
  EXPECT_EQ(row(47), std::string(40, '#') + std::string(40, '.') + std::string(16, '#'));
}

TEST_F(CellBorderTest, NothingWithoutFrameLinesOrWithOneCell) {
  makePlane(BMF_1BPP);
  dc_->devmode.priv.jobTicket.nupFrame = 0;
  ASSERT_TRUE(drawCellBorders(dc_, false));
  dc_->devmode.priv.jobTicket.nupFrame = 1;
  dc_->pagesPerSheet = 0;
  ASSERT_TRUE(drawCellBorders(dc_, false));
  for (LONG y : {0, 47, 48}) {
    EXPECT_EQ(row(y), std::string(96, '.'));
  }
}

TEST_F(CellBorderTest, DeviceSurfaceDrawsTheLinesAsAPath) {
  dc_->devmode.priv.jobTicket.nupFrame = 2;
  dc_->sheetPaperWidth = 296;  // a 100-pixel margin around the 96 x 96 area
  dc_->sheetPaperHeight = 296;
  ASSERT_TRUE(drawCellBorders(dc_, true));
  EXPECT_EQ(toHex(sent()), toHex(hex("C0 00 F8 04 63 "                 // no brush
                                     "C0 01 F8 03 6A "                 // grey
                                     "C0 00 F8 09 79 "                 // pen grey 0
                                     "C0 02 F8 4B 7A "                 // width 600 / 300
                                     "C9 C0 02 28 00 28 00 F8 4A 70 "  // dashes of 40
                                     "C0 F0 F8 2C 7B "                 // ROP 240
                                     "85 "                             // NewPath
                                     "D3 94 00 64 00 F8 4C 6B "        // cursor (148, 100)
                                     "C0 01 F8 4D C0 03 F8 50 9B "     // one point
                                     "FB 04 94 00 C4 00 "              // (148, 196)
                                     "D3 64 00 94 00 F8 4C 6B "        // cursor (100, 148)
                                     "C0 01 F8 4D C0 03 F8 50 9B "
                                     "FB 04 C4 00 94 00 "  // (196, 148)
                                     "86")));              // PaintPath

  // Recorded pages get the default drawing state back afterwards.
  dc_->devmode.priv.macroFlags = 0x22;
  xl2hb::resetGraphicsState(dc_->graphicsState);
  ASSERT_TRUE(drawCellBorders(dc_, true));
  std::vector<BYTE> out = sent();
  EXPECT_TRUE(contains(out, hex("86 C0 02 F8 03 6A "           // RGB
                                "C8 C0 03 00 00 00 F8 0B 63 "  // black brush
                                "C8 C0 03 00 00 00 F8 0B 79 "  // black pen
                                "C0 00 F8 4E 70 "              // solid line
                                "C0 01 F8 4B 7A "              // width 1
                                "C0 FC F8 2C 7B")))            // ROP 252
      << toHex(out);
}

TEST_F(PlacementTest, BitmapPageOriginFollowsTheBindingMargin) {
  struct Case {
    const char* what;
    BYTE landscape;
    BYTE flip;
    short bands;
    const char* origin;  // the SetPageOrigin bytes
  } cases[] = {
      {"portrait", 0, 0, 1, "D3 64 00 BC 02 F8 2A 75"},            // (100, 700)
      {"portrait reversed", 0, 2, 1, "D3 64 00 0C FE F8 2A 75"},   // (100, -500)
      {"landscape", 1, 0, 1, "D3 64 00 BC 02 F8 2A 75"},           // (100 + 0, 100 + 600)
      {"landscape reversed", 1, 2, 1, "D3 64 00 0C FE F8 2A 75"},  // (100 + 0, 100 - 600)
      {"several bands", 0, 0, 2, "D3 64 00 64 00 F8 2A 75"},       // (100, 100)
  };
  bindingMargin(1);  // portrait (0, m), landscape (-m, 0)
  for (const Case& c : cases) {
    dc_->sheetLandscape = c.landscape;
    dc_->duplexFlip = c.flip;
    dc_->bandCount = c.bands;
    dc_->pageCount = 0;
    ASSERT_TRUE(placePage(dc_, false)) << c.what;
    std::vector<BYTE> out = sent();
    // The BeginPage sequence ends with BeginPage; the origin follows it.
    std::vector<BYTE> want = hex("43");
    std::vector<BYTE> origin = hex(c.origin);
    want.insert(want.end(), origin.begin(), origin.end());
    EXPECT_TRUE(out.size() >= want.size() &&
                std::equal(want.begin(), want.end(), out.end() - want.size()))
        << c.what << ": " << toHex(out);
  }
}

TEST_F(PlacementTest, DeviceSurfaceCellsOfAFourPageSheet) {
  dc_->devmode.priv.gMode = 1;
  dc_->pagesPerSheet = 4;
  dc_->surfaceSize = {2331, 3337};  // drawn at the cell's size: no scale
  dc_->pageCount = 0;
  ASSERT_TRUE(placePage(dc_, true));
  std::vector<BYTE> first = sent();
  EXPECT_TRUE(contains(first, hex("43 D3 64 00 6E 00 F8 2A 75"))) << toHex(first);  // (100, 110)
  EXPECT_FALSE(contains(first, hex("F8 2B 77")));

  // The second page shares the sheet: the page's coordinates are reset
  // instead of a new page being begun. Order 0 puts it on the right.
  dc_->pageCount = 1;
  ASSERT_TRUE(placePage(dc_, true));
  EXPECT_EQ(toHex(sent()), toHex(hex("74 D3 E0 09 6E 00 F8 2A 75")));  // (2528, 110)

  // A page drawn at twice the cell's size is scaled by a half.
  dc_->pageCount = 2;
  dc_->surfaceSize = {4662, 6674};
  ASSERT_TRUE(placePage(dc_, true));
  EXPECT_EQ(toHex(sent()), toHex(hex("74 D3 64 00 F0 0D F8 2A 75 "  // (100, 3568)
                                     "D5 00 00 00 3F 00 00 00 3F F8 2B 77")));
}

TEST_F(PlacementTest, RotatedCellTurnsTheOriginAndTheBands) {
  dc_->devmode.priv.gMode = 1;
  dc_->pagesPerSheet = 4;
  dc_->surfaceSize = {2331, 3337};
  dc_->pageCount = 1;  // not a new sheet
  dc_->cellRotation = 1;
  ASSERT_TRUE(placePage(dc_, true));
  // (2528 + 3337, 110), then 90 degrees.
  EXPECT_EQ(toHex(sent()), toHex(hex("74 D3 E9 16 6E 00 F8 2A 75 C3 5A 00 F8 29 76")));
  EXPECT_EQ(dc_->landscapeBands, 1);
  EXPECT_EQ(dc_->surfaceSize.cx, 3337);
}

TEST_F(PlacementTest, NewSheetResetsTheGraphicsStateCache) {
  dc_->devmode.priv.gMode = 1;
  dc_->pagesPerSheet = 4;
  dc_->surfaceSize = {2331, 3337};
  dc_->graphicsState.rop3 = 0x11;
  dc_->pageTextState[7] = 9;
  dc_->pageCount = 1;
  ASSERT_TRUE(placePage(dc_, true));
  EXPECT_EQ(dc_->graphicsState.rop3, 0x11) << "same sheet: the printer keeps its state";
  dc_->pageCount = 4;
  ASSERT_TRUE(placePage(dc_, true));
  xl2hb::GraphicsState fresh;
  xl2hb::resetGraphicsState(fresh);
  EXPECT_EQ(dc_->graphicsState.rop3, fresh.rop3);
  EXPECT_EQ(dc_->pageTextState[7], 0);
}

TEST_F(PlacementTest, PosterPageIsRecordedAndPrintedAsNineTiles) {
  dc_->devmode.priv.gMode = 1;
  dc_->posterFactor = 3;
  dc_->streamMode = kStreamRecorded;
  dc_->paper.imageableArea[0] = kUnitsPerInch / 6;  // 100 pixels
  dc_->paper.imageableArea[1] = kUnitsPerInch / 6;
  dc_->pageCount = 0;
  ASSERT_TRUE(placePage(dc_, true));
  EXPECT_EQ(dc_->streamMode, kStreamPosterOpen);
  std::vector<BYTE> recorded = sent();
  const std::vector<BYTE> begin = hex("C8 C0 09 'PDATA0001' F8 8B 5B");
  ASSERT_TRUE(std::equal(begin.begin(), begin.end(), recorded.begin())) << toHex(recorded);
  EXPECT_TRUE(contains(recorded, hex("') VORLANE XL2HB;1;0' 0A")));
  EXPECT_FALSE(contains(recorded, hex("43"))) << "no page begins while recording";

  dc_->pageCount = 1;
  ASSERT_TRUE(writePosterPages(dc_));
  EXPECT_EQ(dc_->streamMode, kStreamRecorded);
  std::vector<BYTE> out = sent();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 0x5D) << "EndStream first";
  const SHORT xs[3] = {100, 100 - 4760, 100 - 2 * 4760};
  const SHORT ys[3] = {100, 100 - 6816, 100 - 2 * 6816};
  auto le = [](SHORT v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", v & 0xFF, (v >> 8) & 0xFF);
    return std::string(text);
  };
  auto at = out.begin();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE("tile row " + std::to_string(i) + " column " + std::to_string(j));
      // BeginPage, the tile's origin, the poster scale, the page stream,
      // PageCopies 1 and EndPage.
      std::string group = "43 D3 " + le(xs[j]) + " " + le(ys[i]) +
                          " F8 2A 75 D5 00 00 40 40 00 00 40 40 F8 2B 77 "
                          "C8 C0 09 'PDATA0001' F8 8B 5E C1 01 00 F8 31 44";
      std::vector<BYTE> want = hex(group.c_str());
      auto found = std::search(at, out.end(), want.begin(), want.end());
      ASSERT_NE(found, out.end()) << toHex(out);
      at = found + want.size();
    }
  }
  EXPECT_EQ(count(out, hex("F8 8B 5E")), 9u);
  EXPECT_EQ(toHex(std::vector<BYTE>(at, out.end())), toHex(hex("C8 C0 09 'PDATA0001' F8 8B 5F")))
      << "RemoveStream last";
}

TEST_F(PlacementTest, MacroPagesAreRecordedUnderTheMacroId) {
  dc_->devmode.priv.gMode = 1;
  dc_->devmode.priv.macroFlags = 0x03;  // record, remove after use
  dc_->devmode.priv.macroId = 42;
  dc_->streamMode = kStreamRecorded;
  ASSERT_TRUE(placePage(dc_, true));
  EXPECT_EQ(dc_->streamMode, kStreamMacroOpen);
  std::vector<BYTE> out = sent();
  const std::vector<BYTE> begin = hex("C0 02 F8 81 C8 C0 05 '00042' F8 8B 5B");
  EXPECT_TRUE(std::equal(begin.begin(), begin.end(), out.begin())) << toHex(out);
}

TEST_F(PlacementTest, RefusedOutputFailsThePlacement) {
  dc_->devmode.priv.gMode = 1;
  dc_->posterFactor = 3;
  dc_->streamMode = kStreamRecorded;
  spooler_.refuse = true;
  // The stream is started, then the flush that precedes the recording fails.
  EXPECT_FALSE(placePage(dc_, true));
  EXPECT_NE(dc_->docFlags & kDocOutputAborted, 0u);
  EXPECT_FALSE(writePosterPages(dc_));
}

TEST_F(CellBorderTest, UnlockableSheetPlaneIsAnError) {
  dc_->devmode.priv.jobTicket.nupFrame = 1;
  dc_->sheetPlanes.planes[3] = reinterpret_cast<HSURF>(0x1234);
  EXPECT_FALSE(drawCellBorders(dc_, false));
}

}  // namespace
}  // namespace xl::render
