// A whole page printed through the graphics engine stand-in (a photograph
// drawn with StretchDIBits, black text-like strokes and a rule, flat tints)
// comes out as a complete job whose raster planes decode, with the job
// inspector's own decoders, to exactly what the row converters make of the
// same pixels: in colour and greyscale, normal and CAPT mode, at 300 and 600
// dpi, portrait and landscape.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths_fixture.h"
#include "common/devmode_defaults.h"
#include "common/private_devmode.h"
#include "common/shared_model.h"
#include "engine/engine_host.h"
#include "job_model.h"
#include "job_stream.h"
#include "render/raster/color_setup.h"
#include "render/raster/rowconv.h"
#include "spooler/spooler_host.h"
#include "tests/renderer_printer.h"

namespace {

constexpr const char16_t* kPrinter = u"Xeo kq5800";
constexpr const char16_t* kPort = u"C:\\Out\\job.prn";

// The page as the driver's band bitmap holds it: red, green, blue a pixel.
struct Rgb {
  LONG width = 0, height = 0;
  std::vector<BYTE> px;
  BYTE* at(LONG x, LONG y) { return &px[(size_t(y) * width + x) * 3]; }
  void Fill(LONG x0, LONG y0, LONG w, LONG h, BYTE r, BYTE g, BYTE b) {
    for (LONG y = y0; y < y0 + h; ++y) {
      for (LONG x = x0; x < x0 + w; ++x) {
        BYTE* p = at(x, y);
        p[0] = r, p[1] = g, p[2] = b;
      }
    }
  }
};

// A photograph: smooth colour with noise, rows top-down, blue, green, red a
// pixel as a DIB holds it (rows padded to 4 bytes).
constexpr LONG kPhotoWidth = 301, kPhotoHeight = 203;
constexpr LONG kPhotoStride = (kPhotoWidth * 3 + 3) & ~3;
constexpr LONG kPhotoX = 53, kPhotoY = 41;  // where the page shows it
std::vector<BYTE> PhotoDib() {
  std::vector<BYTE> bits(size_t(kPhotoStride) * kPhotoHeight);
  uint32_t seed = 12345;
  for (LONG y = 0; y < kPhotoHeight; ++y) {
    for (LONG x = 0; x < kPhotoWidth; ++x) {
      seed = seed * 1103515245 + 12345;
      const int noise = int(seed >> 16) % 9 - 4;
      BYTE* p = &bits[size_t(y) * kPhotoStride + x * 3];
      auto clamp = [](int v) { return BYTE(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[2] = clamp(40 + x * 200 / kPhotoWidth + noise);    // red
      p[1] = clamp(220 - y * 180 / kPhotoHeight + noise);  // green
      p[0] = clamp(90 + (x + y) % 120 + noise);            // blue
    }
  }
  bits[0] = bits[1] = bits[2] = 0;  // a black pixel inside the photograph
  return bits;
}

struct Case {
  bool color;
  bool capt;
  bool dpi300;
  bool landscape;
};

std::string Name(const Case& c) {
  return std::string(c.color ? "colour" : "greyscale") + (c.capt ? " CAPT" : " normal") +
         (c.dpi300 ? " 300 dpi" : " 600 dpi") + (c.landscape ? " landscape" : " portrait");
}

class RasterPage : public plat::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    std::filesystem::create_directories(Drive() / "out");
    xltest::RendererPrinter installed;
    xltest::InstallRendererPrinter(root_, kPrinter, kPort, &installed);
    ASSERT_FALSE(HasFatalFailure());
    printer_ = installed.printer;
    model::BinaryModel* model = model::AcquireModel(printer_, false);
    ASSERT_NE(model, nullptr);
    xl::ProcessorInfo processor;
    xl::FillProcessorInfo(printer_, &processor);
    ASSERT_TRUE(xl::BuildDefaultDevmode(&defaults_, kPrinter, *model, true, printer_, &processor,
                                        xl::DefaultContext{}));
    model::ReleaseModel(model);
  }

  void TearDown() override {
    if (printer_ != nullptr) {
      ClosePrinter(printer_);
    }
    TempMachineRoot::TearDown();
  }

  xl::DriverDevmode Settings(const Case& c) const {
    xl::DriverDevmode d = defaults_;
    d.dm.dmPaperSize = DMPAPER_A4;
    d.dm.dmOrientation = c.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    d.dm.dmPrintQuality = 600;
    d.dm.dmCopies = 1;
    d.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY | DM_COPIES;
    xl::PrivateDevmode& p = d.priv;
    p.colorModel = c.color ? 2 : 1;
    p.colorMode = 6;  // Auto: the photograph chooses the Vivid table
    p.graphicsFlags = static_cast<WORD>(c.capt ? p.graphicsFlags | 0x80 : p.graphicsFlags & ~0x80);
    if (c.dpi300) {
      p.miscFlags |= 0x10;  // bitmap pages rendered at 300 dpi
    }
    p.colorTableIndex = xl::ColorTableIndex(p);
    return d;
  }

  // Prints the page; returns the job and the page as drawn.
  std::string Print(const xl::DriverDevmode& settings, Rgb* page) {
    HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (dc == nullptr) {
      return {};
    }
    page->width = GetDeviceCaps(dc, HORZRES);
    page->height = GetDeviceCaps(dc, VERTRES);
    page->px.assign(size_t(page->width) * page->height * 3, 255);
    DOCINFOW doc{sizeof doc, u"Raster page", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &doc), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);

    // The photograph, at its size, near the top.
    const std::vector<BYTE> dib = PhotoDib();
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = kPhotoWidth;
    bmi.bmiHeader.biHeight = -kPhotoHeight;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    const LONG px = kPhotoX, py = kPhotoY;
    EXPECT_EQ(StretchDIBits(dc, px, py, kPhotoWidth, kPhotoHeight, 0, 0, kPhotoWidth, kPhotoHeight,
                            dib.data(), &bmi, DIB_RGB_COLORS, SRCCOPY),
              kPhotoHeight);
    for (LONG y = 0; y < kPhotoHeight; ++y) {
      for (LONG x = 0; x < kPhotoWidth; ++x) {
        const BYTE* s = &dib[size_t(y) * kPhotoStride + x * 3];
        BYTE* d = page->at(px + x, py + y);
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
      }
    }
    // Text-like strokes in a line, and a rule under them.
    for (LONG i = 0; i < 30; ++i) {
      const LONG x = 60 + i * 23, y = 300, w = 5 + i % 7, h = 30 + i % 11;
      EXPECT_TRUE(PatBlt(dc, x, y, w, h, BLACKNESS));
      page->Fill(x, y, w, h, 0, 0, 0);
    }
    EXPECT_TRUE(PatBlt(dc, 60, 345, 690, 3, BLACKNESS));
    page->Fill(60, 345, 690, 3, 0, 0, 0);
    // Flat tints side by side.
    const struct {
      RECT r;
      BYTE red, green, blue;
    } tints[] = {{{400, 380, 700, 520}, 200, 150, 90}, {{700, 380, 1000, 520}, 120, 200, 230}};
    for (const auto& t : tints) {
      HBRUSH brush = CreateSolidBrush(RGB(t.red, t.green, t.blue));
      EXPECT_GT(FillRect(dc, &t.r, brush), 0);
      DeleteObject(brush);
      page->Fill(t.r.left, t.r.top, t.r.right - t.r.left, t.r.bottom - t.r.top, t.red, t.green,
                 t.blue);
    }

    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EXPECT_GT(EndDoc(dc), 0) << GetLastError();
    DeleteDC(dc);
    std::ifstream in(Drive() / "out" / "job.prn", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void CheckPage(const Case& c);

  HANDLE printer_ = nullptr;
  xl::DriverDevmode defaults_{};
};

// The colour state the driver reaches for the page: the settings' colour
// parameters, the printer's calibration and the table for a page with a
// photograph.
struct Colour {
  std::vector<BYTE> area = std::vector<BYTE>(xl::raster::kColorBlockBytes);
  xl::raster::ColorState state{};
};

void LoadColour(HANDLE printer, xl::DriverDevmode settings, Colour* colour) {
  const BYTE code = static_cast<BYTE>(settings.priv.colorModel);
  xl::raster::SetupColorParams(colour->state, settings.priv, code, colour->area, nullptr);
  xl::raster::LoadColorTables(colour->state, settings.priv, true, {printer, nullptr});
}

// Prints the page of case `c` and compares every plane row of its image
// with the converters' rows for the page's pixels.
void RasterPage::CheckPage(const Case& c) {
  const xl::DriverDevmode settings = Settings(c);
  Rgb page;
  const std::string job = Print(settings, &page);
  ASSERT_FALSE(job.empty());
  if (const char* keep = std::getenv("XL_KEEP_JOB")) {
    std::ofstream(keep, std::ios::binary) << job;
  }
  std::filesystem::remove(Drive() / "out" / "job.prn");

  const std::vector<uint8_t> data(job.begin(), job.end());
  xlinspect::AnalyseOptions options;
  options.keepPixels = true;
  const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data, options);
  ASSERT_FALSE(read.fault.has_value()) << read.fault->message << " at " << read.fault->offset;
  ASSERT_EQ(read.pages.size(), 1u);
  ASSERT_TRUE(read.pages[0].ended);
  ASSERT_TRUE(read.pages[0].raster.has_value()) << "the page printed no image";
  const xlinspect::PageRaster& raster = *read.pages[0].raster;
  ASSERT_TRUE(raster.complete);
  EXPECT_EQ(raster.colour, c.color);
  EXPECT_EQ(raster.bitsPerDot, c.capt ? 4 : 1);

  // The page image at 600 dpi: a landscape page is turned onto the
  // portrait sheet, each of its columns an image row.
  const LONG scale = c.dpi300 ? 2 : 1;
  const LONG across = (c.landscape ? page.height : page.width) * scale;
  const LONG rows = (c.landscape ? page.width : page.height) * scale;
  ASSERT_EQ(raster.height, rows);
  // The converters write no further than the image row holds.
  const LONG count = std::min<LONG>(across, raster.width);
  auto source = [&](LONG x, LONG y) {
    const LONG sx = x / scale, sy = y / scale;
    return c.landscape ? page.at(page.width - 1 - sy, sx) : page.at(sx, sy);
  };

  Colour colour;
  LoadColour(printer_, settings, &colour);
  const xl::raster::ColorParams& cp = colour.state.params;
  if (cp.pureBlack != 0) {
    // Black in a small photograph is drawn as (1, 1, 1) while pure black
    // prints black text with black ink alone.
    BYTE* black = page.at(kPhotoX, kPhotoY);
    ASSERT_EQ(black[0] | black[1] | black[2], 0);
    black[0] = black[1] = black[2] = 1;
  }
  ASSERT_EQ(colour.state.tableState, xl::raster::kColorLoaded);
  if (c.color) {
    EXPECT_NE(std::string(colour.state.title).find("Vivid"), std::string::npos);
  }
  const xl::raster::RowConverter convert =
      xl::raster::SelectRowConverter(xl::raster::RowKindFor(cp), c.capt);
  const size_t bytes = size_t(raster.bytesPerRow);
  std::vector<BYTE> in(size_t(across) * 3);
  std::vector<BYTE> planes[4];
  // Converter order cyan, magenta, yellow, black; stream plane numbers.
  const int streamPlane[4] = {xlinspect::kCyan, xlinspect::kMagenta, xlinspect::kYellow,
                              xlinspect::kBlack};
  int wrongRows = 0;
  for (LONG y = 0; y < rows && wrongRows < 5; ++y) {
    for (LONG x = 0; x < across; ++x) {
      const BYTE* p = source(x, y);
      std::copy(p, p + 3, &in[size_t(x) * 3]);
    }
    for (auto& plane : planes) {
      plane.assign(bytes, 0);
    }
    const BYTE flags = convert(in.data(), planes[0].data(), planes[1].data(), planes[2].data(),
                               planes[3].data(), cp, 0, y, 3, count);
    for (int i = c.color ? 0 : 3; i < 4; ++i) {
      const auto& got = raster.rows[streamPlane[i]][y];
      const std::vector<BYTE> none(bytes, 0);
      const std::vector<BYTE>& want = flags != 0 ? planes[i] : none;
      const std::vector<BYTE>& have = got.empty() ? none : got;
      if (have != want) {
        ADD_FAILURE() << "plane " << xlinspect::kPlaneNames[streamPlane[i]] << " row " << y;
        ++wrongRows;
      }
    }
  }
  // The page holds ink in every plane it prints.
  for (int i = c.color ? 0 : 3; i < 4; ++i) {
    EXPECT_GT(raster.planes[streamPlane[i]].inkUnits, 0u) << i;
  }
}

TEST_F(RasterPage, PlanesDecodeToTheConvertedPixels) {
  std::vector<Case> cases;
  for (bool color : {true, false}) {
    for (bool capt : {false, true}) {
      for (bool dpi300 : {false, true}) {
        for (bool landscape : {false, true}) {
          cases.push_back({color, capt, dpi300, landscape});
        }
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c));
    CheckPage(c);
  }
}

}  // namespace
