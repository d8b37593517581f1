/*
 * Checks the device-page drawer end to end. Each test builds an XL job byte by byte with the
 * fixture's JobBytes writer, parses and analyses it with pixels kept, renders its single page at
 * 60 dpi, and samples colours at 600-dpi page positions. The first three tests paint fills, pen
 * lines, clipped raster operations, tiled raster patterns and embedded HP-GL/2 fills. The last
 * feeds malformed path and pattern sequences and expects the analysis to report a fault whose
 * message contains a given phrase, without rendering.
 */
#include "vector_draw.h"

#include "job_fixture.h"
#include "job_model.h"
#include "job_png.h"

#include <gtest/gtest.h>

#include <functional>

namespace xlinspect {
namespace {

using fixture::JobBytes;

// Operator and attribute bytes the pages below are written with.
enum : uint8_t {
  // Each byte equals the same-named entry of xl::Op in xl_tables.h; a wrong value here writes a
  // different operator into the job.
  kOpNewPath = 0x85,
  kOpPaintPath = 0x86,
  kOpSetCursor = 0x6B,
  kOpLineRelPath = 0x9D,
  kOpBezierPath = 0x93,
  kOpRectanglePath = 0xA1,
  kOpCloseSubPath = 0x84,
  kOpSetBrushSource = 0x63,
  kOpSetPenSource = 0x79,
  kOpSetROP = 0x7B,
  kOpSetPenWidth = 0x7A,
  kOpSetClipRectangle = 0x68,
  kOpSetClipToPage = 0x69,
  kOpSetColorSpace = 0x6A,
  kOpBeginRastPattern = 0xB3,
  kOpReadRastPattern = 0xB4,
  kOpEndRastPattern = 0xB5,
};

// Writes a sint16_box (tag 0xE3) of four little-endian values as the BoundingBox attribute (0x42),
// ready for RectanglePath or SetClipRectangle.
JobBytes& Box(JobBytes& j, int l, int t, int r, int b) {
  return j.raw({0xE3}).le16(l).le16(t).le16(r).le16(b).attr(0x42);
}
// Writes a ubyte_array (tag 0xC8) whose ubyte length is 3, followed by the three channels, as the
// RGBColor attribute (0x0B) unless `attr` names another.
JobBytes& Rgb(JobBytes& j, uint8_t r, uint8_t g, uint8_t b, uint8_t attr = 0x0B) {
  return j.raw({0xC8, 0xC0, 3, r, g, b}).attr(attr);
}

// A device page (origin 100, 100) holding `draw`.
std::vector<uint8_t> DevicePage(const std::function<void(JobBytes&)>& draw) {
  JobBytes j;
  fixture::Prologue(j);
  fixture::BeginPage(j);
  draw(j);
  // Closes the page with EndPage (0x44) carrying PageCopies (0x31) of 1, the lowest value that
  // attribute's range allows.
  j.u16(1).attr(0x31).op(0x44);
  fixture::Epilogue(j);
  return j.bytes;
}

Job Analyse(const std::vector<uint8_t>& bytes) {
  Parsed parsed = ParseJob(bytes);
  AnalyseOptions options;
  // The tests read rendered pixels, so the analysis is asked to keep them.
  options.keepPixels = true;
  return AnalyseJob(parsed, bytes, options);
}

struct Picture {
  RgbImage image;
  std::vector<int> at(int x, int y) const {  // in 600-dpi page pixels
    // Pages render at 60 dpi, so one picture pixel covers k = 10 page pixels; at(900, 500) reads
    // picture pixel (90, 50), three bytes RGB.
    const int k = 600 / 60;
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y / k) * image.width + x / k) * 3;
    return {p[0], p[1], p[2]};
  }
};

Picture Draw(const std::vector<uint8_t>& bytes) {
  const Job job = Analyse(bytes);
  // gtest streams the message only when the expectation fails, which is when fault holds a value,
  // so the dereference never runs on an empty fault.
  EXPECT_FALSE(job.fault) << job.fault->offset << ": " << job.fault->message;
  Picture p;
  std::string error;
  EXPECT_EQ(job.pages.size(), 1u);
  // Keeps pages[0] from being read after the page-count check above has already failed.
  if (!job.pages.empty()) {
    EXPECT_TRUE(RenderPage(job.pages[0], 60, &p.image, &error)) << error;
  }
  return p;
}

const std::vector<int> kWhite{255, 255, 255};

TEST(VectorDrawTest, FillsStrokesClipsAndRasterOperations) {
  const Picture p = Draw(DevicePage([](JobBytes& j) {
    // A red square 0..1000 (page 100..1100), a blue horizontal pen line of
    // width 100 across it at y 1500, then the square's left half inverted.
    Rgb(j, 255, 0, 0).op(kOpSetBrushSource);
    // NullPen (0x05), so the square is filled but not outlined.
    j.raw({0xC0, 0}).attr(0x05).op(kOpSetPenSource);
    j.op(kOpNewPath);
    Box(j, 0, 0, 1000, 1000).op(kOpRectanglePath).op(kOpPaintPath);
    // NullBrush (0x04), so only the pen paints the line.
    j.raw({0xC0, 0}).attr(0x04).op(kOpSetBrushSource);
    Rgb(j, 0, 0, 255).op(kOpSetPenSource);
    // PenWidth 100 covers 50 either side of the centre line at page y 1600, so at(250, 1700), 100
    // below it, stays white.
    j.ub(100).attr(0x4B).op(kOpSetPenWidth);
    j.op(kOpNewPath).s16xy(0, 1500).attr(0x4C).op(kOpSetCursor);
    // NumberOfPoints 2 and PointType 1, two data bytes a point: steps of (100, 0) twice from the
    // cursor at (0, 1500), so the line runs from page x 100 to 300; x 250 is on it, x 350 past its
    // end.
    j.ub(2).attr(0x4D).ub(1).attr(0x50).op(kOpLineRelPath).data({100, 0, 100, 0});
    j.op(kOpPaintPath);
    // Inversion (DPx with a white brush) clipped to the left half.
    j.raw({0xC0, 0}).attr(0x05).op(kOpSetPenSource);
    j.raw({0xC0, 255}).attr(0x09).op(kOpSetBrushSource);
    // ROP3 0x5A XORs the destination with the white brush: red (255, 0, 0) becomes (0, 255, 255).
    j.ub(0x5A).attr(0x2C).op(kOpSetROP);
    // ClipRegion 0 over device 0..500 (page 100..600): at(300, 500) is inside and inverted,
    // at(900, 500) is outside and stays red.
    Box(j, 0, 0, 500, 1000).ub(0).attr(0x53).op(kOpSetClipRectangle);
    j.op(kOpNewPath);
    Box(j, 0, 0, 1000, 1000).op(kOpRectanglePath).op(kOpPaintPath);
    j.op(kOpSetClipToPage);
  }));
  EXPECT_EQ(p.at(900, 500), (std::vector<int>{255, 0, 0}));    // red
  EXPECT_EQ(p.at(300, 500), (std::vector<int>{0, 255, 255}));  // inverted red
  EXPECT_EQ(p.at(250, 1600), (std::vector<int>{0, 0, 255}));   // the line
  EXPECT_EQ(p.at(350, 1600), kWhite);                          // past its end
  EXPECT_EQ(p.at(250, 1700), kWhite);                          // below it
  EXPECT_EQ(p.at(50, 50), kWhite);                             // before the origin
}

TEST(VectorDrawTest, PatternBrushesTileFromTheirOrigin) {
  const Picture p = Draw(DevicePage([](JobBytes& j) {
    // Palette black, white; a 2 x 2 checker of 1-bit pixels, 200 device
    // pixels a pattern pixel.
    j.ub(2).attr(0x03).ub(2).attr(0x02);
    // Six palette bytes: two RGB entries, index 0 black and index 1 white.
    j.raw({0xC8, 0xC0, 6, 0, 0, 0, 255, 255, 255}).attr(0x06).op(kOpSetColorSpace);
    j.ub(1).attr(0x64).ub(0).attr(0x62).u16(2).attr(0x6C).u16(2).attr(0x6B);
    // A 2 x 2 source scaled to DestinationSize 400 x 400 gives 200 page pixels a pattern pixel;
    // PatternDefineID 7 is the ID the brush selects below.
    j.u16xy(400, 400).attr(0x67).s16(7).attr(0x69).ub(0).attr(0x68).op(kOpBeginRastPattern);
    j.u16(0).attr(0x6D).u16(2).attr(0x63).ub(0).attr(0x65).op(kOpReadRastPattern);
    // Two rows of four bytes each; 0x40 begins with bits 0 1 and 0x80 with 1 0, high bit first.
    j.data({0x40, 0, 0, 0, 0x80, 0, 0, 0}).op(kOpEndRastPattern);
    j.s16(7).attr(0x08).op(kOpSetBrushSource);
    j.raw({0xC0, 0}).attr(0x05).op(kOpSetPenSource);
    j.op(kOpNewPath);
    Box(j, 0, 0, 800, 800).op(kOpRectanglePath).op(kOpPaintPath);
  }));
  // Rows 01 and 10 from the page origin: index 0 is black.
  const std::vector<int> black{0, 0, 0};
  EXPECT_EQ(p.at(150, 150), black);
  EXPECT_EQ(p.at(350, 150), kWhite);
  EXPECT_EQ(p.at(150, 350), kWhite);
  EXPECT_EQ(p.at(350, 350), black);
  // x 550 lies 400 along from x 150, one whole tile, so it repeats the (150, 150) pixel.
  EXPECT_EQ(p.at(550, 150), black);   // the next tile
  // The square spans device 0..800, page 100..900.
  EXPECT_EQ(p.at(950, 150), kWhite);  // outside the square
}

TEST(VectorDrawTest, HpglFillsFillTheCurrentPath) {
  const Picture p = Draw(DevicePage([](JobBytes& j) {
    j.op(kOpNewPath);
    Box(j, 0, 0, 400, 200).op(kOpRectanglePath);
    // Sets pen 8 to (10, 20, 30), selects it and fills the XL path still open, the 0..400 x 0..200
    // rectangle.
    j.text("PC8,10,20,30;SP8FTFP1");
    j.op(kOpNewPath);
    Box(j, 0, 400, 400, 600).op(kOpRectanglePath);
    // A 2 x 1 raster fill of pens 8 and 7 (white), pixel for pixel.
    j.text("PP1RF8,2,1,8,7FT11,8FP");
  }));
  // Page y 200 lies inside the first rectangle, which spans page y 100..300.
  EXPECT_EQ(p.at(300, 200), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(p.at(300, 400), kWhite);  // between the two
  // Alternating device pixels average to the mean of the two pens.
  const std::vector<int> mean = p.at(300, 600);
  // The tolerance of 3 covers rounding in the 60-dpi picture; (10 + 255) / 2 is 132.
  EXPECT_NEAR(mean[0], (10 + 255) / 2, 3);
  EXPECT_NEAR(mean[2], (30 + 255) / 2, 3);
}

TEST(VectorDrawTest, CheckFindsPathAndPatternStateFaults) {
  struct Case {
    const char* what;
    std::function<void(JobBytes&)> draw;
    const char* message;
  };
  // Each message is a substring match, so rewording a checker message breaks its case here.
  const Case cases[] = {
      {"paint without a path", [](JobBytes& j) { j.op(kOpNewPath).op(kOpPaintPath); },
       "PaintPath without a path"},
      {"line without a cursor",
       [](JobBytes& j) {
         j.op(kOpNewPath).ub(1).attr(0x4D).ub(1).attr(0x50).op(kOpLineRelPath).data({1, 1});
       },
       "without a current point"},
      {"curve of two points",
       [](JobBytes& j) {
         j.op(kOpNewPath).s16xy(0, 0).attr(0x4C).op(kOpSetCursor);
         j.ub(2).attr(0x4D).ub(1).attr(0x50).op(kOpBezierPath).data({1, 1, 2, 2});
       },
       "not whole curves"},
      {"points cut short",
       [](JobBytes& j) {
         j.op(kOpNewPath).s16xy(0, 0).attr(0x4C).op(kOpSetCursor);
         // PointType 3 with two points needs more than the four data bytes sent, and the message
         // reports both counts.
         j.ub(2).attr(0x4D).ub(3).attr(0x50).op(kOpLineRelPath).data({1, 0, 1, 0});
       },
       "carries 4 bytes for 2 points"},
      {"close without a sub-path", [](JobBytes& j) { j.op(kOpNewPath).op(kOpCloseSubPath); },
       "CloseSubPath without a sub-path"},
      {"undefined pattern", [](JobBytes& j) { j.s16(3).attr(0x08).op(kOpSetBrushSource); },
       "selects pattern 3, which is not defined"},
      {"pattern block of the wrong size",
       [](JobBytes& j) {
         // ColorDepth 2 with a 2 x 1 source: the single row needs 8 bytes, but only 6 follow.
         j.ub(0).attr(0x64).ub(2).attr(0x62).u16(2).attr(0x6C).u16(1).attr(0x6B);
         j.u16xy(8, 8).attr(0x67).s16(1).attr(0x69).ub(0).attr(0x68).op(kOpBeginRastPattern);
         j.u16(0).attr(0x6D).u16(1).attr(0x63).ub(0).attr(0x65).op(kOpReadRastPattern);
         j.data({1, 2, 3, 4, 5, 6}).op(kOpEndRastPattern);
       },
       "raster pattern block of 6 bytes, 1 rows need 8"},
      {"raster fill short of its pens", [](JobBytes& j) { j.text("RF8,2,2,1,0,1FT11,8"); },
       "HP-GL/2 RF with 6 parameters"},
      {"pen beyond the palette", [](JobBytes& j) { j.text("PC300,0,0,0;"); },
       "HP-GL/2 PC with 4 parameters"},
      {"pattern left incomplete",
       [](JobBytes& j) {
         // SourceHeight 2 is declared, but EndRastPattern comes with no ReadRastPattern, so 0 of 2
         // rows have arrived.
         j.ub(0).attr(0x64).ub(2).attr(0x62).u16(1).attr(0x6C).u16(2).attr(0x6B);
         j.u16xy(8, 8).attr(0x67).s16(1).attr(0x69).ub(0).attr(0x68).op(kOpBeginRastPattern);
         j.op(kOpEndRastPattern);
       },
       "ends after 0 of its 2 rows"},
  };
  for (const Case& c : cases) {
    const Job job = Analyse(DevicePage(c.draw));
    // ASSERT ends the whole test at the first case without a fault, because the next line
    // dereferences it.
    ASSERT_TRUE(job.fault) << c.what;
    EXPECT_NE(job.fault->message.find(c.message), std::string::npos)
        << c.what << ": " << job.fault->message;
  }
}

}  // namespace
}  // namespace xlinspect
