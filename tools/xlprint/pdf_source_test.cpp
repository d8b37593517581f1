#include "pdf_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace xlprint {
namespace {

namespace fs = std::filesystem;

struct TestPage {
  std::string boxes;    // MediaBox and the like, with /Rotate
  std::string content;  // the page's content stream
};

// A PDF with one page object per entry, written with a correct cross-reference.
void WritePdf(const fs::path& path, const std::vector<TestPage>& pages) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (const TestPage& p : pages) {
    int pageObj = int(objs.size()) + 1;
    kids += std::to_string(pageObj) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R " + p.boxes + " /Contents " +
                   std::to_string(pageObj + 1) + " 0 R >>");
    objs.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
                   "\nendstream");
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << out;
}

// One inch by two; its top-left quarter (half an inch by one) is black.
const char kQuarter[] = "0 0 0 rg 0 72 36 72 re f";
const char kRed[] = "1 0 0 rg 0 0 72 144 re f";

class XlprintPdfSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("xlprint_pdf_source_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<PdfSource> Open(const std::vector<TestPage>& pages) {
    WritePdf(dir_ / "doc.pdf", pages);
    std::string error;
    std::unique_ptr<PdfSource> pdf = PdfSource::Open((dir_ / "doc.pdf").string(), &error);
    EXPECT_TRUE(pdf) << error;
    return pdf;
  }

  fs::path dir_;
};

// Renders a band into packed rows (width x 3 bytes each).
std::vector<uint8_t> Band(const PdfSource& pdf, int page, int x, int y, int w, int h) {
  std::vector<uint8_t> rows(size_t(w) * 3 * h, 0x55);
  std::string error;
  EXPECT_TRUE(pdf.RenderBand(page, 100, 100, x, y, w, h, rows.data(), size_t(w) * 3, &error))
      << error;
  return rows;
}

uint32_t Pixel(const std::vector<uint8_t>& rows, int w, int x, int y) {
  const uint8_t* p = &rows[(size_t(y) * w + x) * 3];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST_F(XlprintPdfSourceTest, PageSizesAreShownAfterTheirOwnRotationAndCropBox) {
  struct Case {
    std::string boxes;
    double width, height;
  };
  const Case cases[] = {
      {"/MediaBox [0 0 72 144]", 72, 144},
      {"/MediaBox [0 0 72 144] /Rotate 90", 144, 72},
      {"/MediaBox [0 0 72 144] /Rotate 180", 72, 144},
      {"/MediaBox [0 0 72 144] /Rotate -90", 144, 72},
      {"/MediaBox [0 0 300 400] /CropBox [10 20 60 120] /Rotate 270", 100, 50},
  };
  std::vector<TestPage> pages;
  for (const Case& c : cases) {
    pages.push_back({c.boxes, kQuarter});
  }
  std::unique_ptr<PdfSource> pdf = Open(pages);
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->PageCount(), int(std::size(cases)));
  for (int i = 0; i < pdf->PageCount(); ++i) {
    SCOPED_TRACE(cases[i].boxes);
    double w = 0, h = 0;
    ASSERT_TRUE(pdf->PageSize(i, &w, &h));
    EXPECT_NEAR(w, cases[i].width, 1e-3);
    EXPECT_NEAR(h, cases[i].height, 1e-3);
  }
  double w = 0, h = 0;
  EXPECT_FALSE(pdf->PageSize(pdf->PageCount(), &w, &h));
  EXPECT_FALSE(pdf->PageSize(-1, &w, &h));
}

// The page is drawn as shown: a turned page draws turned, a cropped page from
// its crop box's corner.
TEST_F(XlprintPdfSourceTest, PagesRenderOnWhiteAsShown) {
  std::unique_ptr<PdfSource> pdf =
      Open({{"/MediaBox [0 0 72 144]", kQuarter},
            {"/MediaBox [0 0 72 144] /Rotate 90", kQuarter},
            {"/MediaBox [0 0 72 144] /CropBox [18 0 72 144]", kQuarter}});
  ASSERT_TRUE(pdf);
  const uint32_t black = 0x000000, white = 0xFFFFFF;
  // 100 x 200 pixels; black left half of the top half.
  std::vector<uint8_t> upright = Band(*pdf, 0, 0, 0, 100, 200);
  EXPECT_EQ(Pixel(upright, 100, 10, 10), black);
  EXPECT_EQ(Pixel(upright, 100, 90, 10), white);
  EXPECT_EQ(Pixel(upright, 100, 10, 190), white);
  // Its edges fall on whole pixels: nothing drawn a pixel off.
  EXPECT_EQ(Pixel(upright, 100, 0, 0), black);
  EXPECT_EQ(Pixel(upright, 100, 49, 99), black);
  EXPECT_EQ(Pixel(upright, 100, 50, 99), white);
  EXPECT_EQ(Pixel(upright, 100, 49, 100), white);
  // A band below the top starts at its own row.
  std::vector<uint8_t> lower = Band(*pdf, 0, 40, 99, 20, 2);
  EXPECT_EQ(Pixel(lower, 20, 9, 0), black);
  EXPECT_EQ(Pixel(lower, 20, 10, 0), white);
  EXPECT_EQ(Pixel(lower, 20, 9, 1), white);
  // Turned a quarter clockwise: 200 x 100 with the black on the top right.
  std::vector<uint8_t> turned = Band(*pdf, 1, 0, 0, 200, 100);
  EXPECT_EQ(Pixel(turned, 200, 190, 10), black);
  EXPECT_EQ(Pixel(turned, 200, 10, 10), white);
  EXPECT_EQ(Pixel(turned, 200, 190, 90), white);
  // Cropped by a quarter inch on the left: black up to x = 25.
  std::vector<uint8_t> cropped = Band(*pdf, 2, 0, 0, 75, 200);
  EXPECT_EQ(Pixel(cropped, 75, 20, 10), black);
  EXPECT_EQ(Pixel(cropped, 75, 30, 10), white);
}

// Bands of any size and offset, into rows packed or padded, carry the pixels
// of the whole page; moving between pages draws each page's own.
TEST_F(XlprintPdfSourceTest, BandsMatchTheWholePageAcrossStridesAndPages) {
  // A diagonal line and a circle-ish curve so that band edges cut through
  // anti-aliased shapes.
  const std::string art =
      "0.2 0.4 0.8 rg 5 5 m 60 130 l 70 120 l h f 0 0.5 0 RG 3 w 10 80 m 70 140 30 20 60 60 c S";
  std::unique_ptr<PdfSource> pdf =
      Open({{"/MediaBox [0 0 72 144]", art}, {"/MediaBox [0 0 72 144]", kRed}});
  ASSERT_TRUE(pdf);
  const int w = 100, h = 200;
  const std::vector<uint8_t> whole = Band(*pdf, 0, 0, 0, w, h);
  EXPECT_NE(Pixel(whole, w, 50, 100), 0x555555u);

  struct Case {
    int x, y, bw, bh;
    size_t pad;  // bytes after each row's pixels
  };
  const Case cases[] = {
      {0, 0, w, 7, 0},     // packed rows: drawn in place
      {0, 0, w, 7, 4},     // padded rows: copied
      {13, 17, 51, 9, 1},  // an inner window, odd width
      {0, 190, w, 10, 0},  // the last rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.bw) +
                 "x" + std::to_string(c.bh) + " pad " + std::to_string(c.pad));
    const size_t stride = size_t(c.bw) * 3 + c.pad;
    for (int top = c.y; top < c.y + c.bh * 3 && top < h; top += c.bh) {
      int rowsHere = std::min(c.bh, h - top);
      std::vector<uint8_t> rows(stride * rowsHere, 0x55);
      std::string error;
      // The other page in between: its display list replaces this one's.
      std::vector<uint8_t> red = Band(*pdf, 1, 0, 0, 4, 4);
      EXPECT_EQ(Pixel(red, 4, 1, 1), 0xFF0000u);
      ASSERT_TRUE(
          pdf->RenderBand(0, 100, 100, c.x, top, c.bw, rowsHere, rows.data(), stride, &error))
          << error;
      // Anti-aliased edges cut by a band come out a few levels apart from
      // the whole page's (the shapes are clipped to the band before they
      // are filled); a band a pixel off or from another page is far more.
      int worst = 0;
      for (int r = 0; r < rowsHere; ++r) {
        const uint8_t* want = &whole[(size_t(top + r) * w + c.x) * 3];
        for (int i = 0; i < c.bw * 3; ++i) {
          worst = std::max(worst, std::abs(int(rows[stride * r + i]) - int(want[i])));
        }
        // Padding is the caller's and stays untouched.
        for (size_t p = size_t(c.bw) * 3; p < stride; ++p) {
          ASSERT_EQ(rows[stride * r + p], 0x55);
        }
      }
      EXPECT_LE(worst, 16) << "rows from " << top;
    }
  }
}

TEST_F(XlprintPdfSourceTest, MissingPagesBadBandsAndBadFilesAreRefusedWithOneLine) {
  std::unique_ptr<PdfSource> pdf = Open({{"/MediaBox [0 0 72 144]", kQuarter}});
  ASSERT_TRUE(pdf);
  std::vector<uint8_t> rows(300 * 10, 0x55);
  struct Band {
    int page, x, y, w, h;
    size_t stride;
    const char* message;
  };
  const Band bands[] = {
      {1, 0, 0, 10, 10, 30, "page 2 does not exist (the document has 1 pages)"},
      {-1, 0, 0, 10, 10, 30, "page 0 does not exist"},
      {0, 0, 0, 10, 10, 29, "out of range"},  // rows narrower than the band
      {0, 0, 0, 0, 10, 30, "out of range"},
      {0, -1, 0, 10, 10, 30, "out of range"},
      {0, 0, 2147483647, 10, 10, 30, "out of range"},
  };
  for (const Band& b : bands) {
    SCOPED_TRACE(b.message);
    std::string error;
    EXPECT_FALSE(
        pdf->RenderBand(b.page, 100, 100, b.x, b.y, b.w, b.h, rows.data(), b.stride, &error));
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(pdf->RenderBand(0, 0, 100, 0, 0, 10, 10, rows.data(), 30, &error));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), 0x55), std::ptrdiff_t(rows.size()));

  std::ofstream(dir_ / "text.pdf") << "%PDF-1.4\nnot really\n";
  WritePdf(dir_ / "empty.pdf", {});
  // A damaged file whose page tree claims half a billion pages.
  std::ofstream(dir_ / "count.pdf") << "%PD-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n"
                                       "endobj\n2 0 obj\n<< /Type /Pages /Kids [4 0 R 6 0 R] "
                                       "/Count 555555554>>\n\n(3 0 ob%EOF\n";
  struct File {
    std::string name;
    const char* message;
  };
  const File files[] = {
      {"missing.pdf", "missing.pdf: No such file or directory"},
      {"text.pdf", "text.pdf: the PDF document is damaged"},
      {"empty.pdf", "empty.pdf: the PDF document has no pages"},
      {"count.pdf",
       "count.pdf: the PDF document is damaged and cannot be read (the page tree "
       "counts 555555554 pages in a file of"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    std::string why;
    EXPECT_FALSE(PdfSource::Open((dir_ / f.name).string(), &why));
    EXPECT_NE(why.find(f.message), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace xlprint

namespace xlprint {
namespace {

// The drawing calls of a page, as events.
struct Recorded : PageDrawing {
  struct Event {
    char kind;  // F fill, S stroke, C clip, P pop, I image
    PageColor color;
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    double width = 0;
    LineCap cap = LineCap::kButt;
  };
  std::vector<Event> events;
  static Event Bounds(char kind, const PagePath& path) {
    Event e{kind, {}};
    for (size_t i = 0; i + 1 < path.xy.size(); i += 2) {
      e.minX = std::min(e.minX, path.xy[i]);
      e.maxX = std::max(e.maxX, path.xy[i]);
      e.minY = std::min(e.minY, path.xy[i + 1]);
      e.maxY = std::max(e.maxY, path.xy[i + 1]);
    }
    return e;
  }
  void FillPath(const PagePath& path, bool, PageColor c) override {
    events.push_back(Bounds('F', path));
    events.back().color = c;
  }
  void StrokePath(const PagePath& path, const PageStroke& s, PageColor c) override {
    events.push_back(Bounds('S', path));
    events.back().color = c;
    events.back().width = s.width;
    events.back().cap = s.cap;
  }
  void PushClip(const PagePath& path, bool) override { events.push_back(Bounds('C', path)); }
  void PopClip() override { events.push_back({'P', {}}); }
  void Image(const PageImage& image, int x0, int y0, int x1, int y1) override {
    Event e{'I', {}};
    e.minX = x0, e.minY = y0, e.maxX = x1, e.maxY = y1;
    EXPECT_EQ(image.rgb.size(), size_t(image.width) * image.height * 3);
    events.push_back(e);
  }
  std::string Kinds() const {
    std::string k;
    for (const Event& e : events) {
      k += e.kind;
    }
    return k;
  }
};

const char kResources[] =
    "/MediaBox [0 0 72 144] /Resources << "
    "/ExtGState << /Half << /ca 0.5 >> >> "
    "/Shading << /Ramp << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 72 0] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> "
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// At 72 dpi a device pixel is a point, with y from the top of the page:
// fills, strokes and clips keep their geometry and colour, glyphs become
// filled outlines, and what GDI cannot say (transparency, shadings) comes as
// images of just its area, inside the clip it was drawn in.
TEST_F(XlprintPdfSourceTest, PageDrawsAsShapesClipsAndFlattenedAreas) {
  auto pdf = Open({{kResources,
                    "1 0 0 rg 0 72 36 72 re f\n"                       // red, top-left quarter
                    "0 0 1 RG 4 w 1 J 10 10 m 60 10 l S\n"             // blue round-capped line
                    "q 0 0 36 36 re W n 0 1 0 rg 0 0 72 144 re f Q\n"  // green, clipped
                    "q /Half gs 1 1 0 rg 40 40 10 10 re f Q\n"         // half-transparent yellow
                    "q 0 100 20 20 re W n /Ramp sh Q\n"                // a shading in a clip
                    "0 g BT /F1 24 Tf 10 80 Td (Hi) Tj ET"}});
  ASSERT_TRUE(pdf);
  Recorded r;
  std::string error;
  ASSERT_TRUE(pdf->DrawPage(0, 72, 72, 0, 0, &r, &error)) << error;
  // Fill, stroke, clip-fill-pop, image, clip-image-pop, glyph outlines.
  const std::string kinds = r.Kinds();
  ASSERT_GE(kinds.size(), 11u) << kinds;
  EXPECT_EQ(kinds.substr(0, 10), "FSCFPICIPF") << kinds;
  EXPECT_EQ(kinds.find_first_not_of('F', 9), std::string::npos) << kinds;

  const auto& red = r.events[0];
  EXPECT_EQ(red.color.r, 255);
  EXPECT_EQ(red.color.g, 0);
  EXPECT_NEAR(red.minX, 0, 0.01);
  EXPECT_NEAR(red.maxX, 36, 0.01);
  EXPECT_NEAR(red.minY, 0, 0.01);  // PDF y 72..144 is the page's top half
  EXPECT_NEAR(red.maxY, 72, 0.01);
  const auto& line = r.events[1];
  EXPECT_EQ(line.color.b, 255);
  EXPECT_NEAR(line.width, 4, 0.01);
  EXPECT_EQ(line.cap, LineCap::kRound);
  EXPECT_NEAR(line.minY, 134, 0.01);
  const auto& transparent = r.events[5];
  EXPECT_NEAR(transparent.minX, 40, 1);
  EXPECT_NEAR(transparent.maxX, 50, 1);
  const auto& shading = r.events[7];  // cut to its clip, not the whole page
  EXPECT_NEAR(shading.minX, 0, 1);
  EXPECT_NEAR(shading.maxX, 20, 1);
  EXPECT_NEAR(shading.minY, 24, 1);
  EXPECT_NEAR(shading.maxY, 44, 1);
  // The glyphs sit on their baseline, 64 points from the top.
  EXPECT_NEAR(r.events[9].maxY, 64, 1);
  EXPECT_LT(r.events[9].minY, 64 - 10);
}

// Scaled and moved: the page's corner at (100, 50), 2 pixels a point.
TEST_F(XlprintPdfSourceTest, PageDrawsAtItsPlaceAndScale) {
  auto pdf = Open({{"/MediaBox [0 0 72 144]", kQuarter}});
  ASSERT_TRUE(pdf);
  Recorded r;
  std::string error;
  ASSERT_TRUE(pdf->DrawPage(0, 144, 144, 100, 50, &r, &error)) << error;
  ASSERT_EQ(r.Kinds(), "F");
  EXPECT_NEAR(r.events[0].minX, 100, 0.01);
  EXPECT_NEAR(r.events[0].maxX, 172, 0.01);
  EXPECT_NEAR(r.events[0].minY, 50, 0.01);
  EXPECT_NEAR(r.events[0].maxY, 194, 0.01);
  EXPECT_FALSE(pdf->DrawPage(1, 144, 144, 0, 0, &r, &error));
}

}  // namespace
}  // namespace xlprint
