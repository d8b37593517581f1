// A page of lines (widths, caps, joins, dashes), curves, filled shapes in
// both fill modes, hatched and pattern brushes, raster operations and
// clips, printed through the graphics engine stand-in twice: on band bitmaps
// (graphics mode 0) and on a device surface (graphics mode 1), where every
// shape goes to the printer as path operators. Both jobs are read back and
// drawn by the job inspector; at 150 dpi the two pictures agree.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/paths_fixture.h"
#include "common/devmode_defaults.h"
#include "common/private_devmode.h"
#include "common/shared_model.h"
#include "job_model.h"
#include "job_png.h"
#include "job_stream.h"
#include "spooler/spooler_host.h"
#include "tests/renderer_printer.h"

namespace {

constexpr const char16_t* kPrinter = u"Xeo kq5800";
constexpr const char16_t* kPort = u"C:\\Out\\job.prn";

using Drawing = std::function<void(HDC)>;

// Lines of every width, cap, join and dash style.
void Lines(HDC dc) {
  const DWORD caps[] = {PS_ENDCAP_ROUND, PS_ENDCAP_SQUARE, PS_ENDCAP_FLAT};
  const DWORD joins[] = {PS_JOIN_ROUND, PS_JOIN_BEVEL, PS_JOIN_MITER};
  const DWORD widths[] = {1, 6, 16, 30};
  int row = 0;
  for (DWORD w : widths) {
    for (int i = 0; i < 3; ++i) {
      LOGBRUSH lb{BS_SOLID, RGB(20 * row, 40, 160), 0};
      HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | caps[i] | joins[i], w, &lb, 0, nullptr);
      HGDIOBJ old = SelectObject(dc, pen);
      const LONG y = 120 + row * 70;
      POINT zig[] = {
          {100 + i * 700, y}, {300 + i * 700, y + 50}, {500 + i * 700, y}, {650 + i * 700, y + 40}};
      Polyline(dc, zig, 4);
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    ++row;
  }
  // Cosmetic dashes and a geometric dash-dot line.
  HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, dash);
  MoveToEx(dc, 100, 1000, nullptr);
  LineTo(dc, 2100, 1000);
  SelectObject(dc, old);
  DeleteObject(dash);
  LOGBRUSH lb{BS_SOLID, RGB(150, 0, 0), 0};
  HPEN dot = ExtCreatePen(PS_GEOMETRIC | PS_DASHDOT | PS_ENDCAP_FLAT, 12, &lb, 0, nullptr);
  old = SelectObject(dc, dot);
  MoveToEx(dc, 100, 1060, nullptr);
  LineTo(dc, 2100, 1060);
  SelectObject(dc, old);
  DeleteObject(dot);
}

// Curves and filled shapes: a Bézier, two stars in both fill modes, an
// ellipse and a rectangle.
void Shapes(HDC dc) {
  HPEN pen = CreatePen(PS_SOLID, 8, RGB(0, 120, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  POINT curve[] = {{100, 1200}, {600, 1100}, {900, 1600}, {1400, 1250}};
  PolyBezier(dc, curve, 4);
  HBRUSH fill = CreateSolidBrush(RGB(230, 180, 40));
  HGDIOBJ oldBrush = SelectObject(dc, fill);
  SelectObject(dc, GetStockObject(NULL_PEN));
  for (int mode = 0; mode < 2; ++mode) {
    SetPolyFillMode(dc, mode == 0 ? ALTERNATE : WINDING);
    const LONG cx = 400 + mode * 700, cy = 1900, r = 250;
    POINT star[5];
    for (int k = 0; k < 5; ++k) {
      const double a = -M_PI / 2 + k * 4 * M_PI / 5;
      star[k] = {LONG(cx + r * std::cos(a)), LONG(cy + r * std::sin(a))};
    }
    Polygon(dc, star, 5);
  }
  Ellipse(dc, 1600, 1650, 2100, 2100);
  Rectangle(dc, 1700, 1200, 2200, 1500);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(fill);
  DeleteObject(pen);
}

// A hatched and a pattern brush.
void Brushes(HDC dc) {
  SelectObject(dc, GetStockObject(NULL_PEN));
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 200));
  HGDIOBJ old = SelectObject(dc, hatch);
  Rectangle(dc, 100, 2300, 700, 2800);
  SelectObject(dc, old);
  DeleteObject(hatch);
  // An 8 x 8 pattern of 24-bit pixels: red and white quarters.
  struct {
    BITMAPINFOHEADER h;
    BYTE bits[8 * 24];
  } dib{};
  dib.h = {sizeof dib.h, 8, 8, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      BYTE* p = dib.bits + y * 24 + x * 3;
      const bool red = (x < 4) == (y < 4);
      p[0] = red ? 0 : 255, p[1] = red ? 0 : 255, p[2] = 255;
    }
  }
  HBRUSH pattern = CreateDIBPatternBrushPt(&dib, DIB_RGB_COLORS);
  old = SelectObject(dc, pattern);
  Rectangle(dc, 800, 2300, 1400, 2800);
  SelectObject(dc, old);
  DeleteObject(pattern);
}

// Raster operations over a black bar: inverting, masking and merging pens.
void RasterOps(HDC dc) {
  SelectObject(dc, GetStockObject(NULL_PEN));
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, black);
  Rectangle(dc, 100, 3000, 2200, 3200);
  SelectObject(dc, old);
  DeleteObject(black);
  const int rops[] = {R2_NOT, R2_XORPEN, R2_MASKPEN, R2_MERGEPEN, R2_NOTCOPYPEN};
  HBRUSH colour = CreateSolidBrush(RGB(255, 200, 0));
  old = SelectObject(dc, colour);
  for (int i = 0; i < 5; ++i) {
    SetROP2(dc, rops[i]);
    Rectangle(dc, 150 + i * 400, 2950, 450 + i * 400, 3250);
  }
  SetROP2(dc, R2_COPYPEN);
  SelectObject(dc, old);
  DeleteObject(colour);
}

// Nested and complex clips: two rectangles' union, then a further
// rectangle, around a large ellipse.
void Clips(HDC dc) {
  HRGN a = CreateRectRgn(100, 3400, 900, 3800);
  HRGN b = CreateRectRgn(600, 3600, 1500, 4200);
  CombineRgn(a, a, b, RGN_OR);
  SelectClipRgn(dc, a);
  IntersectClipRect(dc, 0, 0, 1300, 5000);
  HBRUSH fill = CreateSolidBrush(RGB(200, 0, 120));
  HGDIOBJ old = SelectObject(dc, fill);
  SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, 0, 3300, 1600, 4400);
  // The same clip for a second shape.
  Rectangle(dc, 50, 3900, 1600, 4000);
  SelectClipRgn(dc, nullptr);
  SelectObject(dc, old);
  DeleteObject(fill);
  DeleteObject(a);
  DeleteObject(b);
}

// A hatch drawn with a transparent background over a yellow bar: the
// raster-operation passes leave the bar where the hatch has no line.
void TransparentHatch(HDC dc) {
  SelectObject(dc, GetStockObject(NULL_PEN));
  HBRUSH yellow = CreateSolidBrush(RGB(255, 220, 0));
  HGDIOBJ old = SelectObject(dc, yellow);
  Rectangle(dc, 100, 4500, 1100, 4800);
  HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 255));
  SelectObject(dc, hatch);
  SetBkMode(dc, TRANSPARENT);
  Rectangle(dc, 100, 4500, 1100, 4800);
  SetBkMode(dc, OPAQUE);
  SelectObject(dc, old);
  DeleteObject(hatch);
  DeleteObject(yellow);
}

void WholePage(HDC dc) {
  Lines(dc);
  Shapes(dc);
  Brushes(dc);
  RasterOps(dc);
  Clips(dc);
  TransparentHatch(dc);
}

// A DIB of `bits` a pixel (1, 4, 8 or 24), `w` x `h`, top-down: diagonal
// colour bands, through a palette for the indexed ones.
struct Dib {
  std::vector<BYTE> info;  // BITMAPINFOHEADER and the palette
  std::vector<BYTE> bits;
  const BITMAPINFO* bmi() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

Dib MakeDib(int bits, LONG w, LONG h) {
  Dib d;
  const int colours = bits <= 8 ? 1 << bits : 0;
  d.info.assign(sizeof(BITMAPINFOHEADER) + size_t(colours) * 4, 0);
  auto* h0 = reinterpret_cast<BITMAPINFOHEADER*>(d.info.data());
  *h0 = {sizeof(BITMAPINFOHEADER), w, -h, 1, WORD(bits), BI_RGB, 0, 0, 0, DWORD(colours), 0};
  auto* pal = reinterpret_cast<RGBQUAD*>(d.info.data() + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < colours; ++i) {
    const int v = colours == 2 ? i * 255 : i * 255 / (colours - 1);
    pal[i] = {BYTE(255 - v), BYTE(v / 2), BYTE(v), 0};  // blue, green, red
  }
  const LONG stride = (w * bits + 31) / 32 * 4;
  d.bits.assign(size_t(stride) * h, 0);
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const int band = int((x + y) / 16);
      BYTE* row = &d.bits[size_t(y) * stride];
      if (bits == 24) {
        row[x * 3] = BYTE(band * 40), row[x * 3 + 1] = BYTE(200 - band * 7),
                row[x * 3 + 2] = BYTE(90 + band * 13);
      } else {
        const int index = band % colours;
        const LONG bit = x * bits;
        row[bit / 8] |= BYTE(index << (8 - bits - bit % 8));
      }
    }
  }
  return d;
}

// Images of 1, 4, 8 and 24 bits at their size, stretched, shrunk and
// clipped; a pattern fill and an inverted area by PatBlt.
void Images(HDC dc) {
  const int depths[] = {1, 4, 8, 24};
  for (int i = 0; i < 4; ++i) {
    const Dib d = MakeDib(depths[i], 200, 120);
    const LONG x = 100 + i * 520;
    StretchDIBits(dc, x, 200, 200, 120, 0, 0, 200, 120, d.bits.data(), d.bmi(), DIB_RGB_COLORS,
                  SRCCOPY);
    StretchDIBits(dc, x, 400, 400, 240, 0, 0, 200, 120, d.bits.data(), d.bmi(), DIB_RGB_COLORS,
                  SRCCOPY);
    StretchDIBits(dc, x, 700, 100, 60, 0, 0, 200, 120, d.bits.data(), d.bmi(), DIB_RGB_COLORS,
                  SRCCOPY);
    // A cross of two rectangles.
    HRGN clip = CreateRectRgn(x + 100, 850, x + 300, 1150);
    HRGN bar = CreateRectRgn(x, 930, x + 400, 1070);
    CombineRgn(clip, clip, bar, RGN_OR);
    DeleteObject(bar);
    SelectClipRgn(dc, clip);
    StretchDIBits(dc, x, 850, 400, 300, 0, 0, 200, 120, d.bits.data(), d.bmi(), DIB_RGB_COLORS,
                  SRCCOPY);
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
  }
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 60));
  HGDIOBJ old = SelectObject(dc, green);
  PatBlt(dc, 100, 1300, 900, 200, PATCOPY);
  PatBlt(dc, 500, 1250, 900, 300, DSTINVERT);
  SelectObject(dc, old);
  DeleteObject(green);
}

class DeviceVectorPage : public plat::TempMachineRoot {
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

  xl::DriverDevmode Settings(WORD gMode) const {
    xl::DriverDevmode d = defaults_;
    d.dm.dmPaperSize = DMPAPER_A4;
    d.dm.dmOrientation = DMORIENT_PORTRAIT;
    d.dm.dmPrintQuality = 600;
    d.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    d.priv.gMode = gMode;
    return d;
  }

  std::vector<uint8_t> Print(WORD gMode, const Drawing& draw, DWORD optionFlags = 0) {
    xl::DriverDevmode settings = Settings(gMode);
    settings.priv.optionFlags |= optionFlags;
    HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (dc == nullptr) {
      return {};
    }
    DOCINFOW doc{sizeof doc, u"Vector page", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &doc), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);
    draw(dc);
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EXPECT_GT(EndDoc(dc), 0) << GetLastError();
    DeleteDC(dc);
    const std::filesystem::path out = Drive() / "out" / "job.prn";
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> job((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::filesystem::remove(out);
    if (const char* keep = std::getenv("XL_KEEP_JOB")) {
      std::ofstream(std::string(keep) + (gMode ? ".vector" : ".raster"), std::ios::binary)
          .write(reinterpret_cast<const char*>(job.data()), std::streamsize(job.size()));
    }
    return job;
  }

  HANDLE printer_ = nullptr;
  xl::DriverDevmode defaults_{};
};

// Mean difference of the colour channels of two pictures, the second shifted
// by (dx, dy) pixels.
double MeanDifference(const xlinspect::RgbImage& a, const xlinspect::RgbImage& b, int dx, int dy) {
  double sum = 0;
  size_t n = 0;
  for (int y = 0; y + dy < b.height && y < a.height; ++y) {
    for (int x = 0; x + dx < b.width && x < a.width; ++x) {
      const uint8_t* p = &a.pixels[(size_t(y) * a.width + x) * 3];
      const uint8_t* q = &b.pixels[(size_t(y + dy) * b.width + x + dx) * 3];
      for (int k = 0; k < 3; ++k) {
        sum += std::abs(int(p[k]) - int(q[k]));
      }
      n += 3;
    }
  }
  return n != 0 ? sum / double(n) : 0;
}

xlinspect::Job Read(const std::vector<uint8_t>& job) {
  xlinspect::AnalyseOptions options;
  options.keepPixels = true;
  return xlinspect::AnalyseJob(xlinspect::ParseJob(job), job, options);
}

size_t CountOperator(const std::vector<uint8_t>& job, uint8_t code) {
  size_t n = 0;
  for (const xlinspect::Item& item : xlinspect::ParseJob(job).items) {
    n += item.kind == xlinspect::ItemKind::kOperator && item.op.code == code;
  }
  return n;
}

TEST_F(DeviceVectorPage, BothGraphicsModesDrawTheSamePage) {
  const std::vector<uint8_t> vector = Print(1, WholePage);
  const std::vector<uint8_t> raster = Print(0, WholePage);
  const xlinspect::Job v = Read(vector);
  const xlinspect::Job r = Read(raster);
  ASSERT_FALSE(v.fault) << v.fault->offset << ": " << v.fault->message;
  ASSERT_FALSE(r.fault) << r.fault->offset << ": " << r.fault->message;
  ASSERT_EQ(v.pages.size(), 1u);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_FALSE(v.pages[0].raster) << "a device-surface page sends no band raster";
  EXPECT_GT(CountOperator(vector, 0x86), 20u);  // PaintPath
  EXPECT_GT(CountOperator(vector, 0xB3), 0u);   // BeginRastPattern: hatch and pattern

  xlinspect::RgbImage vp, rp;
  std::string error;
  ASSERT_TRUE(xlinspect::RenderPage(v.pages[0], 150, &vp, &error)) << error;
  ASSERT_TRUE(xlinspect::RenderPage(r.pages[0], 150, &rp, &error)) << error;
  ASSERT_EQ(vp.width, rp.width);
  ASSERT_EQ(vp.height, rp.height);
  if (const char* keep = std::getenv("XL_KEEP_JOB")) {
    (void)xlinspect::WritePng(std::string(keep) + ".vector.png", vp, &error);
    (void)xlinspect::WritePng(std::string(keep) + ".raster.png", rp, &error);
  }
  // The band raster prints through the colour table and halftone screens,
  // the device page shows the colours sent: the pictures agree in the mean,
  // and where one has ink the other has too.
  // The band raster lies at its page origin; the device page draws from the
  // paper's corner.
  ASSERT_TRUE(r.pages[0].raster);
  const int sx = r.pages[0].raster->x * 150 / 600, sy = r.pages[0].raster->y * 150 / 600;
  double sum = 0;
  size_t disagree = 0, inked = 0, compared = 0;
  for (int y = 0; y + sy < rp.height; ++y) {
    for (int x = 0; x + sx < rp.width; ++x) {
      const uint8_t* a = &vp.pixels[(size_t(y) * vp.width + x) * 3];
      const uint8_t* b = &rp.pixels[(size_t(y + sy) * rp.width + x + sx) * 3];
      int dv = 0, dr = 0;
      for (int k = 0; k < 3; ++k) {
        sum += std::abs(int(a[k]) - int(b[k]));
        dv += a[k];
        dr += b[k];
      }
      ++compared;
      // Brush patterns go to the printer with a pattern pixel over 4 x 4
      // device pixels, while the band holds them pixel for pixel: their area
      // agrees in the mean only.
      const int deviceY = y * 4;
      if ((deviceY >= 2300 && deviceY < 2800) || (deviceY >= 4500 && deviceY < 4800)) {
        continue;
      }
      const bool inkV = dv < 3 * 200, inkR = dr < 3 * 200;
      inked += inkV || inkR;
      disagree += inkV != inkR;
    }
  }
  const double mean = sum / double(3 * compared);
  // The transparent hatch: blue lines and the yellow bar between them, no
  // white of the hatch's background.
  size_t blue = 0, yellow = 0, other = 0;
  for (int y = 4520 / 4; y < 4780 / 4; ++y) {
    for (int x = 120 / 4; x < 1080 / 4; ++x) {
      const uint8_t* p = &vp.pixels[(size_t(y) * vp.width + x) * 3];
      const bool isBlue = p[0] < 60 && p[1] < 60 && p[2] > 200;
      const bool isYellow = p[0] > 200 && p[1] > 180 && p[2] < 60;
      blue += isBlue;
      yellow += isYellow;
      other += !isBlue && !isYellow;
    }
  }
  EXPECT_GT(blue, 1000u);
  EXPECT_GT(yellow, 5000u);
  EXPECT_LT(other, (blue + yellow) / 10) << blue << " blue, " << yellow << " yellow";
  EXPECT_LT(mean, 6.0);
  EXPECT_GT(inked, 10000u);
  EXPECT_LT(double(disagree) / double(inked), 0.02) << disagree << " of " << inked;
}

TEST_F(DeviceVectorPage, ImagesAndBrushFillsDrawTheSameInBothModes) {
  const std::vector<uint8_t> vector = Print(1, Images);
  const std::vector<uint8_t> raster = Print(0, Images);
  const xlinspect::Job v = Read(vector);
  const xlinspect::Job r = Read(raster);
  ASSERT_FALSE(v.fault) << v.fault->offset << ": " << v.fault->message;
  ASSERT_FALSE(r.fault) << r.fault->offset << ": " << r.fault->message;
  EXPECT_EQ(CountOperator(vector, 0xB0), 16u);  // BeginImage: every image
  EXPECT_EQ(CountOperator(vector, 0xA0), 2u);   // Rectangle: the two PatBlt fills
  xlinspect::RgbImage vp, rp;
  std::string error;
  ASSERT_TRUE(xlinspect::RenderPage(v.pages[0], 150, &vp, &error)) << error;
  ASSERT_TRUE(xlinspect::RenderPage(r.pages[0], 150, &rp, &error)) << error;
  if (const char* keep = std::getenv("XL_KEEP_JOB")) {
    (void)xlinspect::WritePng(std::string(keep) + ".images.vector.png", vp, &error);
    (void)xlinspect::WritePng(std::string(keep) + ".images.raster.png", rp, &error);
  }
  ASSERT_TRUE(r.pages[0].raster);
  EXPECT_LT(MeanDifference(vp, rp, r.pages[0].raster->x / 4, r.pages[0].raster->y / 4), 10.0);
}

// A bitmap of 2,000 x 1,000 pixels is more than 1,600,000: it goes out as two
// images of 500 rows.
TEST_F(DeviceVectorPage, LargeImagesGoOutInStrips) {
  const std::vector<uint8_t> job = Print(1, [](HDC dc) {
    const Dib d = MakeDib(8, 2000, 1000);
    StretchDIBits(dc, 100, 100, 2000, 1000, 0, 0, 2000, 1000, d.bits.data(), d.bmi(),
                  DIB_RGB_COLORS, SRCCOPY);
  });
  const xlinspect::Job read = Read(job);
  ASSERT_FALSE(read.fault) << read.fault->offset << ": " << read.fault->message;
  ASSERT_EQ(read.pages.size(), 1u);
  ASSERT_EQ(read.pages[0].images.size(), 2u);
  for (const xlinspect::DeviceImage& image : read.pages[0].images) {
    EXPECT_EQ(image.sourceWidth, 2000);
    EXPECT_EQ(image.sourceHeight, 500);
    EXPECT_EQ(image.rowsDecoded, 500);
  }
  EXPECT_EQ(read.pages[0].images[1].y - read.pages[0].images[0].y, 500);

  // A bitmap shrunk onto the page is scaled by the engine's halftoning
  // first and goes out at the destination's size: 20,000 rows onto 2,000.
  const std::vector<uint8_t> tall = Print(1, [](HDC dc) {
    const Dib d = MakeDib(8, 2, 20000);
    StretchDIBits(dc, 100, 100, 2, 2000, 0, 0, 2, 20000, d.bits.data(), d.bmi(), DIB_RGB_COLORS,
                  SRCCOPY);
  });
  const xlinspect::Job tallRead = Read(tall);
  ASSERT_FALSE(tallRead.fault) << tallRead.fault->message;
  ASSERT_EQ(tallRead.pages[0].images.size(), 1u);
  EXPECT_EQ(tallRead.pages[0].images[0].sourceHeight, 2000);
  EXPECT_EQ(tallRead.pages[0].images[0].destHeight, 2000);
}

// Thin-line improvement: a one-pixel cosmetic line on band bitmaps prints
// three pixels wide; without it, one.
TEST_F(DeviceVectorPage, ThinLinesGrowToThreePixelsWhenAsked) {
  auto line = [](HDC dc) {
    MoveToEx(dc, 200, 500, nullptr);
    LineTo(dc, 1200, 500);
  };
  for (bool improve : {false, true}) {
    const std::vector<uint8_t> job =
        Print(0, line, improve ? xl::PrivateDevmode::kOptionEnhanceLine : 0);
    const xlinspect::Job read = Read(job);
    ASSERT_FALSE(read.fault) << read.fault->message;
    ASSERT_TRUE(read.pages[0].raster);
    const auto& rows = read.pages[0].raster->rows[xlinspect::kBlack];
    int inked = 0;
    for (const auto& row : rows) {
      inked += !row.empty();
    }
    EXPECT_EQ(inked, improve ? 3 : 1) << (improve ? "with" : "without") << " improvement";
  }
}

// A cross hatch (style 4) goes to the printer as an 8 x 8 one-bit pattern
// whose first two rows are solid.
TEST_F(DeviceVectorPage, HatchesBecomeOneBitPatterns) {
  const std::vector<uint8_t> job = Print(1, [](HDC dc) {
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, hatch);
    Rectangle(dc, 100, 100, 400, 400);
    SelectObject(dc, old);
    DeleteObject(hatch);
  });
  const xlinspect::Parsed parsed = xlinspect::ParseJob(job);
  const xlinspect::Operator* begin = nullptr;
  const xlinspect::Operator* read = nullptr;
  for (const xlinspect::Item& item : parsed.items) {
    if (item.kind == xlinspect::ItemKind::kOperator && item.op.code == 0xB3) {
      begin = &item.op;
    } else if (item.kind == xlinspect::ItemKind::kOperator && item.op.code == 0xB4) {
      read = &item.op;
    }
  }
  ASSERT_TRUE(begin && read);
  EXPECT_EQ(begin->number(0x62), 0);  // ColorDepth: 1 bit
  EXPECT_EQ(begin->number(0x6C), 8);
  ASSERT_EQ(read->data.size(), 32u);  // 8 rows of 4 bytes
  EXPECT_EQ(read->data[0], 0xFF);
  EXPECT_EQ(read->data[4], 0xFF);
  EXPECT_EQ(read->data[8], 0xC0);
}

// Engine input the driver must survive: empty paths, a clip that shows
// nothing, zero-size images.
TEST_F(DeviceVectorPage, DegenerateInputDrawsNothingAndKeepsTheJobWhole) {
  for (WORD mode : {WORD(0), WORD(1)}) {
    const std::vector<uint8_t> job = Print(mode, [](HDC dc) {
      BeginPath(dc);
      EndPath(dc);
      StrokeAndFillPath(dc);
      POINT none[1] = {{10, 10}};
      Polygon(dc, none, 1);
      // Figures that stay on one pixel, or are only a starting point, closed.
      BeginPath(dc);
      MoveToEx(dc, 200, 200, nullptr);
      LineTo(dc, 200, 200);
      CloseFigure(dc);
      MoveToEx(dc, 300, 300, nullptr);
      CloseFigure(dc);
      EndPath(dc);
      FillPath(dc);
      BeginPath(dc);
      MoveToEx(dc, 400, 400, nullptr);
      CloseFigure(dc);
      MoveToEx(dc, 400, 420, nullptr);
      LineTo(dc, 480, 420);
      LineTo(dc, 480, 480);
      CloseFigure(dc);
      EndPath(dc);
      StrokeAndFillPath(dc);
      HRGN empty = CreateRectRgn(0, 0, 0, 0);
      SelectClipRgn(dc, empty);
      Rectangle(dc, 100, 100, 500, 500);
      SelectClipRgn(dc, nullptr);
      DeleteObject(empty);
      const Dib d = MakeDib(24, 4, 4);
      StretchDIBits(dc, 100, 100, 0, 0, 0, 0, 4, 4, d.bits.data(), d.bmi(), DIB_RGB_COLORS,
                    SRCCOPY);
      StretchDIBits(dc, 100, 100, 40, 40, 0, 0, 0, 0, d.bits.data(), d.bmi(), DIB_RGB_COLORS,
                    SRCCOPY);
    });
    const xlinspect::Job read = Read(job);
    ASSERT_FALSE(read.fault) << mode << ": " << read.fault->message;
    EXPECT_EQ(read.pages.size(), 1u);
  }
}

}  // namespace
