/*
 * Tests for band output that check the four planes decoded from the spooled image against rows
 * computed by calling the same row converter directly. BandTest gives each test a memory pool, a
 * band work buffer and the colour tables for the chosen mode. It paints 24-bit bands with a
 * Painter, keeps every surface it creates for TearDown, and parses the bytes captured by the
 * spooler. Reference rebuilds the expected planes, and BandRows gives the order in which the band
 * processor must read source rows. BandSpoolTest adds a temporary machine root for spool files,
 * and SheetTest adds sheet planes of the kind the page lifecycle builds.
 */
#include "render/raster/band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/memory_pool.h"
#include "engine/engine_host.h"
#include "platform/base/machine.h"
#include "render/core/job_mode.h"
#include "render/core/job_test_support.h"
#include "render/core/page_placement.h"
#include "render/core/spool_file.h"
#include "render/raster/plane_block.h"
#include "render/raster/rowconv.h"
#include "tests/band_test_support.h"

namespace xl::raster {
namespace {

using testing::DecodePlanes;
using testing::PageImage;
using testing::ParseImage;
using testing::Planes;
using testing::Row;
using xl::render::DeviceContext;

// Band writes these fields at byte offsets 0, 1 and 2 of each pixel, so r, g and b are the pixel's
// first, second and third bytes.
struct Rgb {
  BYTE r, g, b;
};
using Painter = std::function<Rgb(LONG x, LONG y)>;

// Photo-like: smooth gradients with noise; text-like: dark and coloured
// strokes on white with white rows between the lines; flat tint.
enum class Content { kPhoto, kText, kFlat };

// kFlat, and any value the switch does not list, falls through to the flat tint returned at the
// end.
Painter PainterOf(Content c) {
  switch (c) {
    case Content::kPhoto:
      return [](LONG x, LONG y) {
        // h is a noise term in 0..31, because shifting the 32-bit product right by 27 leaves 5
        // bits. It is added to the red gradient, and the BYTE casts wrap values above 255, so the
        // gradients repeat across the band.
        const unsigned h = static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u >> 27;
        return Rgb{static_cast<BYTE>(x * 5 + h), static_cast<BYTE>(y * 6 + 40),
                   static_cast<BYTE>(255 - x * 3 - y * 2)};
      };
    case Content::kText:
      return [](LONG x, LONG y) {
        // Rows with y % 12 from 7 to 11 stay white, which gives 5 white rows in every 12. Inside
        // the other rows, only pixels where (x / 3 + y / 2) % 5 is 0 are inked.
        if (y % 12 >= 7 || (x / 3 + y / 2) % 5 != 0) {
          return Rgb{255, 255, 255};
        }
        // Inked pixels alternate between red and black in column bands 20 pixels wide.
        return (x / 20) % 2 ? Rgb{200, 0, 0} : Rgb{0, 0, 0};
      };
    case Content::kFlat:
      break;
  }
  return [](LONG, LONG) { return Rgb{200, 120, 40}; };
}

// The base fixture supplies dc_ and spooler_, which collects the bytes the device context sends
// out.
class BandTest : public xl::render::testing::JobContextTest {
 protected:
  void SetUp() override {
    JobContextTest::SetUp();
    dc_->pool = PoolCreate();
    ASSERT_NE(dc_->pool, nullptr);
    // ProcessBand and WriteSheet refuse a null bandWorkBuffer, so every test needs this buffer.
    dc_->bandWorkBuffer = static_cast<BYTE*>(PoolAlloc(dc_->pool, kWorkBufferBytes));
    ASSERT_NE(dc_->bandWorkBuffer, nullptr);
    std::memset(dc_->bandWorkBuffer, 0x5A, kWorkBufferBytes);  // stale bytes must not matter
    // The default is colour, normal mode, 600 dpi, so scale 1.
    Configure(true, false, false);
  }
  void TearDown() override {
    // Sheet planes and the deleted mask are handled before TearDown: sheet plane entries have
    // their SURFOBJ set to null, and the mask entry is popped, so only surfaces still locked are
    // unlocked here.
    for (auto& [surface, so] : surfaces_) {
      if (so != nullptr) {
        EngUnlockSurface(so);
      }
      EngDeleteSurface(surface);
    }
    PoolDestroy(dc_->pool);
    JobContextTest::TearDown();
  }

  // Colour or monochrome, CAPT or normal mode, 300 or 600 dpi; built-in
  // tables and straight curves, loaded.
  void Configure(bool color, bool capt, bool dpi300) {
    // The LUT comes first in the block and the curves follow it. cp takes its pointers only after
    // assign, and the block lives in the fixture, so the pointers stay usable for as long as dc_
    // holds cp.
    colorBlock_.assign(kColorBlockBytes, 0);
    ColorParams cp{};
    cp.colorOn = color ? 1 : 0;
    cp.captMode = capt ? 1 : 0;
    cp.conversionMode = kModeMatchMonitor;
    cp.colorLut = colorBlock_.data();
    cp.curves = colorBlock_.data() + kColorLutBytes;
    // These are identity curves: each of the four curves maps i to i, so the curves leave the
    // converter's input values unchanged.
    for (int p = 0; p < 4; ++p) {
      for (int i = 0; i < 256; ++i) {
        cp.curves[256 * p + i] = static_cast<BYTE>(i);
      }
    }
    const WORD kind = color ? kKindMatchMonitor : kKindMono;
    const auto view = ParseColorTableRecord(BuiltinColorTable(kind, capt, false));
    ASSERT_TRUE(view.has_value());
    // The monochrome table is installed with kMonoTableBytes, and the colour table with the size
    // of the whole LUT.
    ASSERT_TRUE(InstallColorTable(*view, color ? kColorLutBytes : kMonoTableBytes, cp));
    if (color) {
      SetBlackAmounts(cp);
    }
    dc_->colorState.params = cp;
    dc_->colorState.tableState = kColorLoaded;
    dc_->colorState.curveState = kColorLoaded;
    dc_->captMode = capt ? 1 : 0;
    // band.cpp doubles rows and pixels only when dmPrintQuality is 300. Scale() below repeats that
    // rule for the expected values.
    dc_->devmode.dm.dmPrintQuality = dpi300 ? 300 : 600;
  }
  LONG Scale() const { return dc_->devmode.dm.dmPrintQuality == 300 ? 2 : 1; }

  // Each bitmap is created top-down, locked and recorded, so TearDown can unlock and delete it.
  SURFOBJ* Bitmap(LONG w, LONG h, ULONG format) {
    HSURF surface =
        reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{w, h}, 0, format, BMF_TOPDOWN, nullptr));
    EXPECT_NE(surface, nullptr);
    SURFOBJ* so = EngLockSurface(surface);
    surfaces_.push_back({surface, so});
    return so;
  }
  // Rows are addressed through lDelta, so padding at the end of each row is never painted.
  SURFOBJ* Band(LONG w, LONG h, const Painter& paint) {
    SURFOBJ* so = Bitmap(w, h, BMF_24BPP);
    for (LONG y = 0; y < h; ++y) {
      for (LONG x = 0; x < w; ++x) {
        const Rgb c = paint(x, y);
        BYTE* p = static_cast<BYTE*>(so->pvScan0) + y * so->lDelta + 3 * x;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    }
    return so;
  }
  static Row Pixel(const SURFOBJ* so, LONG x, LONG y) {
    const BYTE* p = static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta + 3 * x;
    return Row(p, p + 3);
  }

  // Clears the captured bytes, the output buffer and the open-image mark, so each case parses only
  // its own stream and opens a fresh image.
  void ClearOutput() {
    spooler_.bytes.clear();
    xl::render::resetOutputBuffer(dc_);
    dc_->imageOpen = 0;
  }
  PageImage Written() { return ParseImage(spooler_.bytes); }

  // What the page planes must hold: every output row r converted from
  // `sourceRow(k)` (k = the source row of r), replicated at 300 dpi, at
  // `x0` with the screen row `yOf(r)`. By stream plane number.
  Planes Reference(const RasterFormat& f,
                   size_t height,
                   LONG firstRow,
                   LONG sourceRows,
                   const std::function<Row(LONG k)>& sourceRow,
                   LONG x0,
                   const std::function<LONG(LONG r)>& yOf) {
    // Rows outside firstRow to firstRow + sourceRows * s stay all zero, which stands for nothing
    // drawn there.
    Planes planes;
    for (auto& p : planes) {
      p.assign(height, Row(f.bytesPerRow, 0));
    }
    const RowConverter conv = SelectRowConverter(RowKindFor(dc_->colorState.params), f.capt);
    const LONG s = Scale();
    // At scale 2 each source row covers two output rows. For example, 37 source rows give rows 0
    // to 73, and rows 0 and 1 both read source row 0.
    for (LONG r = firstRow; r < firstRow + sourceRows * s; ++r) {
      const Row src = sourceRow((r - firstRow) / s);
      Row px;
      // Each pixel is repeated s times along the row, which matches the expansion done by
      // ReplicatePixels.
      for (size_t i = 0; i < src.size(); i += 3) {
        for (LONG t = 0; t < s; ++t) {
          px.insert(px.end(), src.begin() + i, src.begin() + i + 3);
        }
      }
      Row c(f.bytesPerRow, 0), m = c, y = c, k = c;
      // The converter gets step 3 and a pixel count of source width times s, as ProcessBand passes
      // after replication.
      conv(px.data(), c.data(), m.data(), y.data(), k.data(), dc_->colorState.params, x0, yOf(r), 3,
           static_cast<LONG>(px.size() / 3));
      // The stream plane order is black, cyan, magenta, yellow, which differs from the
      // kCyan/kMagenta/kYellow/kBlack argument order.
      planes[0][r] = k;
      planes[1][r] = c;
      planes[2][r] = m;
      planes[3][r] = y;
    }
    return planes;
  }

  // Source row k of a band read as the band processor must: rotation 0 top
  // to bottom (bottom up when flipped); rotation 270 the columns from the
  // right (from the left when flipped), each read top to bottom.
  static std::function<Row(LONG)> BandRows(const SURFOBJ* band, LONG rotation, bool flip) {
    return [=](LONG k) {
      Row row;
      const LONG w = band->sizlBitmap.cx, h = band->sizlBitmap.cy;
      // This matches BandWalk. At rotation 0, a flipped band starts at row h - 1 and reads upward.
      if (rotation == 0) {
        for (LONG x = 0; x < w; ++x) {
          const Row p = Pixel(band, x, flip ? h - 1 - k : k);
          row.insert(row.end(), p.begin(), p.end());
        }
      } else {
        // At rotation 270, row k is column w - 1 - k, or column k when flipped. For example, a
        // band 37 wide and 70 tall gives 37 rows of 70 pixels.
        for (LONG y = 0; y < h; ++y) {
          const Row p = Pixel(band, flip ? k : w - 1 - k, y);
          row.insert(row.end(), p.begin(), p.end());
        }
      }
      return row;
    };
  }

  std::vector<BYTE> colorBlock_;
  std::vector<std::pair<HSURF, SURFOBJ*>> surfaces_;
};

// Bands of every content in colour and monochrome, normal and CAPT mode, at
// 300 and 600 dpi, rotation 0 and 270, flipped or not, decoded and compared
// with the converter's plane rows.
TEST_F(BandTest, RoundTripMatchesConverterRows) {
  const LONG width = 70, rows = 37;
  // The mask bits select colour (1), CAPT (2), 300 dpi (4), rotation 270 (8) and flip (16), giving
  // 32 combinations, each run for three contents.
  for (int mask = 0; mask < 32; ++mask) {
    const bool color = mask & 1, capt = mask & 2, dpi300 = mask & 4, flip = mask & 16;
    const LONG rotation = mask & 8 ? 270 : 0;
    for (Content content : {Content::kPhoto, Content::kText, Content::kFlat}) {
      SCOPED_TRACE(::testing::Message()
                   << "colour " << color << " CAPT " << capt << " 300dpi " << dpi300 << " rotation "
                   << rotation << " flip " << flip << " content " << static_cast<int>(content));
      Configure(color, capt, dpi300);
      ClearOutput();
      const LONG s = Scale();
      dc_->pageImageHeight = rows;
      // kFlipReverse changes the order in which source rows are read. kFlipBandReverse makes the
      // screen row height - 1 - r.
      dc_->duplexFlip = flip ? xl::render::kFlipReverse | xl::render::kFlipBandReverse : BYTE{0};
      // At rotation 270 the band is built turned, 37 wide and 70 tall, so the output is still 70
      // pixels by 37 rows.
      SURFOBJ* band = rotation == 0 ? Band(width, rows, PainterOf(content))
                                    : Band(rows, width, PainterOf(content));
      const RECTL dest{0, 0, width, rows};
      const RECTL src{0, 0, band->sizlBitmap.cx, band->sizlBitmap.cy};
      // ProcessBand returns the height of the source rectangle. At rotation 270 that is 70, not
      // the 37 rows written.
      ASSERT_EQ(ProcessBand(dc_, band, dest, src, rotation), band->sizlBitmap.cy);
      const PageImage image = Written();
      const RasterFormat f = MakeRasterFormat(width * s, capt, color);
      ASSERT_TRUE(image.begun);
      EXPECT_EQ(image.colorDepth, capt ? 1 : 0);
      EXPECT_EQ(image.sourceWidth, f.pixels);
      EXPECT_EQ(image.sourceHeight, rows * s);
      EXPECT_EQ(image.descriptors.size(), color && !capt ? 21u : 23u);
      const size_t height = static_cast<size_t>(rows * s);
      // This is the reversed screen row of ProcessBand, with height equal to pageImageHeight * s =
      // rows * s.
      const auto yOf = [&](LONG r) { return flip ? rows * s - 1 - r : r; };
      const Planes want = Reference(f, height, 0, rows, BandRows(band, rotation, flip), 0, yOf);
      const Planes got = DecodePlanes(image, f.bytesPerRow, height);
      for (int n = 0; n < 4; ++n) {
        for (size_t r = 0; r < height; ++r) {
          ASSERT_EQ(got[n][r], want[n][r]) << "plane " << n << " row " << r;
        }
      }
    }
  }
}

// 300 dpi: 100 source rows give 200 image rows, and the image width is the
// doubled band width rounded up to the row unit.
TEST_F(BandTest, ThreeHundredDpiDoublesRowsAndWidth) {
  // 50 pixels doubled give 100. The expected widths are 100 rounded up to a multiple of 32 (128)
  // and to a multiple of 8 (104).
  struct Case {
    bool capt;
    int sourceWidth;
  } cases[] = {{false, 128}, {true, 104}};
  for (const Case& c : cases) {
    Configure(true, c.capt, true);
    ClearOutput();
    dc_->pageImageHeight = 100;
    SURFOBJ* band = Band(50, 100, PainterOf(Content::kFlat));
    ASSERT_EQ(ProcessBand(dc_, band, RECTL{0, 0, 50, 100}, RECTL{0, 0, 50, 100}, 0), 100);
    const PageImage image = Written();
    EXPECT_EQ(image.sourceWidth, c.sourceWidth);
    EXPECT_EQ(image.sourceHeight, 200);
    // The blocks must reach row 200, so every doubled row belongs to some block.
    int end = 0;
    for (const auto& b : image.blocks) {
      end = std::max(end, b.start + b.height);
    }
    EXPECT_EQ(end, 200);
  }
}

// A landscape band narrower than 200 columns is read column by column in
// one call; from 200 columns on it goes through strips of 100, each written
// in blocks of its own. The image is the same either way.
TEST_F(BandTest, LandscapeStripsFrom200Columns) {
  // With 200 columns the strip is max((200 + 23) / 24, 100) = 100, so cyan blocks start at 0 and
  // 100. 250 columns give strips of 100, 100 and 50.
  struct Case {
    LONG columns;
    bool flip;
    std::vector<int> cyanStarts;
    bool maskKept;
    bool noTemporaryBitmap = false;  // then the band is read column by column after all
  } cases[] = {
      {199, false, {0}, true},       {200, false, {0, 100}, false},
      {200, true, {0, 100}, false},  {250, false, {0, 100, 200}, false},
      {250, true, {0}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns, flip " << c.flip);
    Configure(true, false, false);
    ClearOutput();
    const LONG rows = 30;
    // Each band column becomes one output row, so the page image is as tall as the band is wide.
    dc_->pageImageHeight = c.columns;
    dc_->contentFlags = xl::render::kBandContent;
    dc_->duplexFlip = c.flip ? xl::render::kFlipReverse : BYTE{0};
    SURFOBJ* mask = Bitmap(8, 8, BMF_1BPP);
    dc_->maskSurface = mask->hsurf;
    if (!c.maskKept) {
      // The transposer deletes the mask; the fixture must not delete it again.
      EngUnlockSurface(mask);
      surfaces_.pop_back();
    }
    SURFOBJ* band = Band(c.columns, rows, [](LONG x, LONG y) {
      return (x + y) % 9 ? Rgb{200, 120, 40} : Rgb{30, 60, 200};
    });
    // The destination is 30 pixels wide, one per band row, and as tall as the band has columns.
    const RECTL dest{0, 0, rows, c.columns};
    if (c.noTemporaryBitmap) {
      plat::SetBitmapLimit({0, 0});
    }
    const BOOL converted = ConvertBand(dc_, band, nullptr, &dest, FALSE, 270);
    plat::ClearBitmapLimit();
    ASSERT_TRUE(converted);
    EXPECT_EQ(dc_->maskSurface != nullptr, c.maskKept);
    // The transposer clears kFlipReverse for its strips. It must put the saved value back, or
    // later bands would read in the wrong order.
    EXPECT_EQ(dc_->duplexFlip, c.flip ? xl::render::kFlipReverse : 0);
    const PageImage image = Written();
    EXPECT_EQ(image.Starts(1), c.cyanStarts);
    const RasterFormat f = MakeRasterFormat(rows, false, true);
    const size_t height = static_cast<size_t>(c.columns);
    // kFlipBandReverse is never set here, so screen rows are not reversed.
    const Planes want = Reference(f, height, 0, c.columns, BandRows(band, 270, c.flip), 0,
                                  [](LONG r) { return r; });
    const Planes got = DecodePlanes(image, f.bytesPerRow, height);
    EXPECT_EQ(got, want);
  }
}

// A band nothing was drawn into is not converted, unless the helper program
// composes 2 pages a sheet or a booklet; either way it is erased.
TEST_F(BandTest, EmptyBandConvertedOnlyForHelperLayouts) {
  // A band is converted when kBandContent is set, or when the helper condition holds: a non-zero
  // first character in companionProgram together with either 2 pages a sheet or a non-zero booklet
  // arrangement.
  struct Case {
    const char* name;
    BYTE content;
    bool helper;
    DWORD processorPages;
    DWORD booklet;
    bool image;
  } cases[] = {
      {"nothing drawn", 0, false, 1, 0, false},
      {"drawn", xl::render::kBandContent, false, 1, 0, true},
      {"helper 2 up", 0, true, 2, 0, true},
      {"helper booklet", 0, true, 1, 1, true},
      {"helper 4 up", 0, true, 4, 0, false},
      {"2 up without helper", 0, false, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearOutput();
    // Output passes only while enabled; the band entry leaves it enabled.
    dc_->outputEnabled = c.image ? 1 : 0;
    dc_->pageImageHeight = 10;
    dc_->contentFlags = c.content;
    JobTicketBlock& ticket = dc_->devmode.priv.jobTicket;
    ticket.companionProgram[0] = c.helper ? u'V' : 0;
    ticket.processorPagesPerSheet = c.processorPages;
    ticket.bookletArrangement = c.booklet;
    SURFOBJ* band = Band(40, 10, PainterOf(Content::kText));
    // With erase TRUE the band is filled with white whether or not it was converted. The corner
    // pixels checked below prove that.
    ASSERT_TRUE(ConvertBand(dc_, band, nullptr, nullptr, TRUE, 0));
    EXPECT_EQ(dc_->outputEnabled, 1);
    EXPECT_EQ(Written().begun, c.image);
    if (!c.image) {
      EXPECT_TRUE(spooler_.bytes.empty());
    }
    EXPECT_EQ(Pixel(band, 0, 0), Row(3, 0xFF));
    EXPECT_EQ(Pixel(band, 39, 9), Row(3, 0xFF));
  }
}

TEST_F(BandTest, RefusedCallsWriteNothing) {
  dc_->pageImageHeight = 10;
  dc_->contentFlags = xl::render::kBandContent;
  SURFOBJ* band = Band(40, 10, PainterOf(Content::kFlat));
  const RECTL whole{0, 0, 40, 10};
  EXPECT_EQ(ProcessBand(dc_, band, whole, whole, 90), 0);
  // Inside fails because the right edge, 41, is past the band's width of 40.
  EXPECT_EQ(ProcessBand(dc_, band, whole, RECTL{0, 0, 41, 10}, 0), 0);    // past the band
  EXPECT_EQ(ProcessBand(dc_, band, RECTL{0, 0, 5761, 10}, whole, 0), 0);  // wider than a row
  const RECTL wide{0, 0, 300, 10};  // a landscape source past the band's columns
  // TransposeStrips checks the source against the band first, so it fails before touching the mask
  // or making strips.
  EXPECT_FALSE(ConvertBand(dc_, band, &wide, &whole, FALSE, 270));
  SURFOBJ unlockable{};
  // A zeroed SURFOBJ has no surface handle, and ConvertBand is expected to return FALSE when it
  // cannot lock one.
  EXPECT_FALSE(ConvertBand(dc_, &unlockable, nullptr, nullptr, TRUE, 0));
  // Refused calls must leave no trace: nothing counted, nothing spooled, and no image left open.
  EXPECT_EQ(dc_->outCount, 0u);
  EXPECT_TRUE(spooler_.bytes.empty());
  EXPECT_EQ(dc_->imageOpen, 0);
}

// Only the first band of a page opens the image.
TEST_F(BandTest, SecondBandAddsBlocksToTheOpenImage) {
  dc_->pageImageHeight = 20;
  SURFOBJ* band = Band(40, 10, PainterOf(Content::kFlat));
  const RECTL src{0, 0, 40, 10};
  ASSERT_EQ(ProcessBand(dc_, band, src, src, 0), 10);
  // The second band is placed at destination rows 10 to 19 of the same 20-row image, so its blocks
  // start at row 10.
  ASSERT_EQ(ProcessBand(dc_, band, RECTL{0, 10, 40, 20}, src, 0), 10);
  const PageImage image = Written();
  EXPECT_EQ(image.beginCount, 1);
  EXPECT_EQ(image.Starts(1), (std::vector<int>{0, 10}));
  EXPECT_EQ(image.sourceHeight, 20);
}

// PageCopies before BeginImage: the copy count, and its place in the job
// spool file when the page may be sent again with another count.
class BandSpoolTest : public BandTest {
 protected:
  void SetUp() override {
    BandTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "xlband-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created directory.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    plat::SetMachineRoot(root_);
    dc_->printer = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x5A0));
  }
  void TearDown() override {
    xl::render::deleteSpoolFiles(dc_);
    // Removal errors go into ec and are ignored, so cleanup never fails the test.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    BandTest::TearDown();
  }
  std::string root_;
};

// Only the cases with patch set expect a copy count of 1 that has its place recorded in the spool
// file. The other cases expect both recorded offsets to be 0.
TEST_F(BandSpoolTest, PageCopiesAndItsPlaceInTheSpoolFile) {
  using namespace xl::render;
  struct Case {
    const char* name;
    DWORD flags;
    BYTE ticketCollate;
    int copies;
    bool patch;
  } cases[] = {
      {"direct", 0, 0, 3, false},
      {"collated by the processor", 0, 1, 1, false},
      {"collated by the driver", kSpoolToFile | kSpoolFileOpen | kCollateByDriver, 0, 1, true},
      {"booklet copies", kSpoolToFile | kSpoolFileOpen | kBookletByDriver, 0, 3, false},
      {"collated booklet", kSpoolToFile | kSpoolFileOpen | kBookletByDriver | kBookletCollate, 0, 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetJobModes(dc_);
    ClearOutput();
    dc_->copies = 3;
    dc_->devmode.priv.jobTicket.collate = c.ticketCollate;
    setJobFlag(dc_, c.flags, true);
    if ((c.flags & kSpoolFileOpen) != 0) {
      ASSERT_TRUE(createSpoolFile(dc_->spoolFileName));
      dc_->outputMode = kOutputSpoolerAndFile;
      // Writing a prologue first puts a real patch after other bytes, so its start offset cannot
      // be the 0 that means no patch.
      ASSERT_TRUE(appendToSpoolFile(dc_, reinterpret_cast<const BYTE*>("prologue"), 8));
    }
    dc_->pageImageHeight = 4;
    SURFOBJ* band = Band(40, 4, PainterOf(Content::kFlat));
    const RECTL r{0, 0, 40, 4};
    ASSERT_EQ(ProcessBand(dc_, band, r, r, 0), 4);
    EXPECT_EQ(Written().copies, c.copies);
    if (!c.patch) {
      EXPECT_EQ(copiesPatchStart(dc_), 0u);
      EXPECT_EQ(copiesPatchEnd(dc_), 0u);
    } else {
      std::string file;
      // The spool file is read back in full to compare the bytes between the two recorded offsets.
      HANDLE h = CreateFileW(dc_->spoolFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      file.resize(GetFileSize(h, nullptr));
      DWORD got = 0;
      ASSERT_TRUE(ReadFile(h, file.data(), static_cast<DWORD>(file.size()), &got, nullptr));
      CloseHandle(h);
      ASSERT_LT(copiesPatchStart(dc_), copiesPatchEnd(dc_));
      ASSERT_LE(copiesPatchEnd(dc_), file.size());
      // uint16 1, attribute PageCopies.
      EXPECT_EQ(file.substr(copiesPatchStart(dc_), copiesPatchEnd(dc_) - copiesPatchStart(dc_)),
                std::string("\xC1\x01\x00\xF8\x31", 5));
    }
    deleteSpoolFiles(dc_);
  }
}

// ---- Sheet planes ----------------------------------------------------------

class SheetTest : public BandTest {
 protected:
  // Sheet planes of `w` x `h` rendering pixels, as the page lifecycle makes them.
  void MakeSheet(LONG w, LONG h) {
    const LONG s = Scale();
    const bool capt = dc_->captMode != 0;
    xl::render::SheetPlanes& sheet = dc_->sheetPlanes;
    // Scaled widths are rounded up to a multiple of 8 pixels in CAPT mode and of 32 otherwise. For
    // example, 80 at 300 dpi gives 160, which is already a multiple of 32.
    sheet.width = capt ? (w * s + 7) / 8 * 8 : (w * s + 31) / 32 * 32;
    sheet.height = h * s;
    for (int p = 0; p < 4; ++p) {
      sheet.planes[p] = Bitmap(sheet.width, sheet.height, capt ? BMF_4BPP : BMF_1BPP)->hsurf;
      // The planes are left unlocked because StoreBandInSheet and WriteSheet lock them through
      // LockedPlanes on each call.
      EngUnlockSurface(surfaces_.back().second);
      surfaces_.back().second = nullptr;
    }
    // The row flags live in the fixture so that sheet.rowFlags stays valid for the whole test.
    rowFlags_.assign(static_cast<size_t>(sheet.height), 0);
    sheet.rowFlags = rowFlags_.data();
  }
  std::vector<BYTE> rowFlags_;
};

// A band stored at each rotation and the sheet written: the decoded image
// holds the converter's rows at the band's place, nothing elsewhere.
TEST_F(SheetTest, StoredBandsRoundTripAtEveryRotation) {
  struct Mode {
    bool color, capt, dpi300;
  } modes[] = {
      {true, false, false}, {true, true, true}, {false, false, true}, {false, true, false}};
  for (const Mode& m : modes) {
    // -90 is normalised to 270 by StoreBandInSheet, and by the turn computed below.
    for (LONG rotation : {0, 90, 180, 270, -90}) {
      for (bool flip : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "colour " << m.color << " CAPT " << m.capt << " 300dpi " << m.dpi300
                     << " rotation " << rotation << " flip " << flip);
        Configure(m.color, m.capt, m.dpi300);
        ClearOutput();
        const LONG s = Scale();
        const LONG sheetW = 80, sheetH = 60;
        dc_->pageImageHeight = sheetH;
        dc_->duplexFlip = flip ? xl::render::kFlipReverse | xl::render::kFlipBandReverse : BYTE{0};
        MakeSheet(sheetW, sheetH);
        const LONG turn = (rotation + 360) % 360;
        const bool across = turn == 90 || turn == 270;
        // Bands that are turned across are built 20 by 30, so after turning every case covers the
        // 30 by 20 destination.
        SURFOBJ* band = across ? Band(20, 30, PainterOf(Content::kPhoto))
                               : Band(30, 20, PainterOf(Content::kPhoto));
        const RECTL dest{8, 5, 38, 25};
        const RECTL src{0, 0, band->sizlBitmap.cx, band->sizlBitmap.cy};
        ASSERT_TRUE(StoreBandInSheet(dc_, band, dest, src, rotation));
        ASSERT_TRUE(WriteSheet(dc_));
        const PageImage image = Written();
        const RasterFormat f = MakeRasterFormat(dc_->sheetPlanes.width, m.capt, m.color);
        EXPECT_EQ(image.sourceWidth, f.pixels);
        EXPECT_EQ(image.sourceHeight, sheetH * s);
        const size_t height = static_cast<size_t>(sheetH * s);
        const LONG w = band->sizlBitmap.cx, h = band->sizlBitmap.cy;
        // Sheet row k of the band, by rotation.
        const auto rowOf = [&](LONG k) {
          Row row;
          const LONG n = across ? h : w;
          for (LONG i = 0; i < n; ++i) {
            LONG x = 0, y = 0;
            switch (turn) {
              case 0:
                x = i, y = k;
                break;
              case 90:
                x = k, y = h - 1 - i;
                break;
              case 180:
                x = w - 1 - i, y = h - 1 - k;
                break;
              default:
                x = w - 1 - k, y = i;
                break;
            }
            const Row p = Pixel(band, x, y);
            row.insert(row.end(), p.begin(), p.end());
          }
          return row;
        };
        // Reversed row numbering turns the screen rows only at 300 dpi.
        const auto yOf = [&](LONG r) { return flip && m.dpi300 ? sheetH * s - 1 - r : r; };
        // The expected rows start at the destination's top row and left pixel, both scaled, and
        // cover the 20 source rows of the turned band.
        Planes want = Reference(f, height, dest.top * s, 20, rowOf, dest.left * s, yOf);
        // When kFlipReverse is set, WriteSheet writes plane row height - 1 - r as image row r, so
        // the whole expected image is reversed.
        if (flip) {
          for (auto& plane : want) {
            std::reverse(plane.begin(), plane.end());
          }
        }
        const Planes got = DecodePlanes(image, f.bytesPerRow, height);
        for (int n = 0; n < 4; ++n) {
          for (size_t r = 0; r < height; ++r) {
            ASSERT_EQ(got[n][r], want[n][r]) << "plane " << n << " row " << r;
          }
        }
      }
    }
  }
}

TEST_F(SheetTest, RotationOffTheRightAngleIsRefused) {
  MakeSheet(40, 20);
  SURFOBJ* band = Band(10, 10, PainterOf(Content::kFlat));
  const RECTL r{0, 0, 10, 10};
  // The 45-degree rotation is refused before any row is converted, so every row flag stays zero.
  EXPECT_FALSE(StoreBandInSheet(dc_, band, r, r, 45));
  EXPECT_EQ(rowFlags_, std::vector<BYTE>(rowFlags_.size(), 0));
  // The null plane makes LockedPlanes fail, so both calls return FALSE and nothing reaches the
  // output.
  dc_->sheetPlanes.planes[2] = nullptr;  // a plane that cannot be locked
  EXPECT_FALSE(StoreBandInSheet(dc_, band, r, r, 0));
  EXPECT_FALSE(WriteSheet(dc_));
  EXPECT_EQ(dc_->outCount, 0u);
  EXPECT_TRUE(spooler_.bytes.empty());
}

}  // namespace
}  // namespace xl::raster
