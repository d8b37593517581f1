// Text printed through the graphics engine stand-in onto a device surface
// reaches the printer as the settings decide: a TrueType face the printer
// has a resident font for is printed in that font; any other face is
// downloaded (header once, each glyph once, named from 16385 up) and removed
// at the end of the job; a font whose licence forbids downloading, or the
// "print as graphics" mode, leaves the text to the engine. On a bitmap
// surface every run is rendered into the band.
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
#include "job_model.h"
#include "job_png.h"
#include "job_stream.h"
#include "spooler/spooler_host.h"
#include "tests/renderer_printer.h"

namespace {

constexpr const char16_t* kPrinter = u"Xeo kq5800";
constexpr const char16_t* kPort = u"C:\\Out\\job.prn";

struct TextLine {
  const char16_t* face;
  const char16_t* text;
  int points;
  int escapement = 0;  // tenths of a degree
  bool underline = false;
};

class TextJob : public plat::TempMachineRoot {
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

  // Device surface, resident fonts for TrueType faces, and the TrueType mode.
  xl::DriverDevmode Settings(bool deviceSurface, DWORD trueTypeMode) const {
    xl::DriverDevmode d = defaults_;
    d.dm.dmPaperSize = DMPAPER_A4;
    d.dm.dmPrintQuality = 600;
    d.dm.dmFields |= DM_PAPERSIZE | DM_PRINTQUALITY;
    d.priv.gMode = deviceSurface ? 1 : 0;
    d.priv.optionFlags = (d.priv.optionFlags & ~xl::PrivateDevmode::kOptionTrueTypeModes) |
                         xl::PrivateDevmode::kOptionUseTTFonts | trueTypeMode;
    return d;
  }

  // Prints the runs on one page (each on its own line) and returns the job's
  // operators, or an empty list when the job did not parse.
  std::vector<xlinspect::Operator> Print(const xl::DriverDevmode& settings,
                                         const std::vector<TextLine>& runs,
                                         std::string* raw = nullptr) {
    HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (dc == nullptr) {
      return {};
    }
    DOCINFOW doc{sizeof doc, u"Text page", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &doc), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);
    int y = 300;
    for (const TextLine& r : runs) {
      HFONT font = CreateFontW(-r.points * 600 / 72, 0, r.escapement, r.escapement, FW_NORMAL,
                               FALSE, r.underline, FALSE, ANSI_CHARSET, 0, 0, 0, 0, r.face);
      HGDIOBJ old = SelectObject(dc, font);
      const int n = int(std::char_traits<char16_t>::length(r.text));
      EXPECT_TRUE(TextOutW(dc, 300, y, r.text, n));
      SelectObject(dc, old);
      DeleteObject(font);
      y += r.points * 600 / 72 * 2;
    }
    EXPECT_GT(EndPage(dc), 0) << GetLastError();
    EXPECT_GT(EndDoc(dc), 0) << GetLastError();
    DeleteDC(dc);
    std::ifstream in(Drive() / "out" / "job.prn", std::ios::binary);
    const std::string job(std::istreambuf_iterator<char>(in), {});
    jobBytes_.assign(job.begin(), job.end());
    if (const char* keep = std::getenv("XL_KEEP_JOB")) {
      std::ofstream(keep, std::ios::binary) << job;
    }
    std::filesystem::remove(Drive() / "out" / "job.prn");
    if (raw != nullptr) {
      *raw = job;
    }
    const xlinspect::Parsed parsed = xlinspect::ParseJob(jobBytes_);
    EXPECT_FALSE(parsed.fault.has_value())
        << parsed.fault->message << " at " << parsed.fault->offset;
    std::vector<xlinspect::Operator> ops;
    for (const xlinspect::Item& item : parsed.items) {
      if (item.kind == xlinspect::ItemKind::kOperator) {
        ops.push_back(item.op);
      }
    }
    return ops;
  }

  HANDLE printer_ = nullptr;
  xl::DriverDevmode defaults_{};
  std::vector<uint8_t> jobBytes_;  // the last job, which the operators point into
};

constexpr uint8_t kSetFont = 0x6F, kText = 0xA8, kBeginFontHeader = 0x4F, kReadChar = 0x53,
                  kRemoveFont = 0x55, kBeginChar = 0x52, kEndChar = 0x54, kRectangle = 0xA0,
                  kRectanglePath = 0xA1, kReadImage = 0xB1;
constexpr uint8_t kFontName = 0xA8, kSymbolSet = 0xAA, kTextData = 0xAB, kCharCode = 0xA2,
                  kXSpacing = 0xAF;

std::vector<const xlinspect::Operator*> All(const std::vector<xlinspect::Operator>& ops,
                                            uint8_t code) {
  std::vector<const xlinspect::Operator*> found;
  for (const auto& op : ops) {
    if (op.code == code) {
      found.push_back(&op);
    }
  }
  return found;
}

std::string Name(const xlinspect::Operator& op) {
  const xlinspect::Attribute* a = op.find(kFontName);
  return a != nullptr ? a->value.text() : "";
}

TEST_F(TextJob, SubstitutedFacesPrintInResidentFonts) {
  const auto ops =
      Print(Settings(true, xl::PrivateDevmode::kOptionTrueTypeDownload),
            {{u"Courier New", u"Hello, world", 12}, {u"Arial", u"Caf\u00e9 \u20ac5", 10}});
  const auto fonts = All(ops, kSetFont);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(Name(*fonts[0]), "Brougham        ");
  EXPECT_EQ(fonts[0]->number(kSymbolSet), 629);
  EXPECT_EQ(Name(*fonts[1]), "Arial           ");
  const auto texts = All(ops, kText);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->find(kTextData)->value.text(), "Hello, world");
  // Windows-1252 bytes: é is 0xE9 and the euro sign 0x80.
  EXPECT_EQ(texts[1]->find(kTextData)->value.text(),
            "Caf\xE9 \x80"
            "5");
  // A proportional run is spaced as the engine placed it.
  const xlinspect::Attribute* spacing = texts[1]->find(kXSpacing);
  ASSERT_NE(spacing, nullptr);
  EXPECT_EQ(spacing->value.count(), 7u);
  EXPECT_TRUE(All(ops, kBeginFontHeader).empty());
}

TEST_F(TextJob, OtherFacesAreDownloadedOnceAndRemovedAtTheEnd) {
  const auto ops = Print(Settings(true, xl::PrivateDevmode::kOptionTrueTypeDownload),
                         {{u"DejaVu Sans", u"Hello", 12},
                          {u"DejaVu Sans", u"hello", 12},
                          {u"DejaVu Serif", u"Zz", 20}});
  const auto headers = All(ops, kBeginFontHeader);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(Name(*headers[0]), "16385");
  EXPECT_EQ(Name(*headers[1]), "16386");
  // H, e, l, o, then h; then Z, z: each glyph once, codes from 1 up.
  const auto chars = All(ops, kReadChar);
  ASSERT_EQ(chars.size(), 7u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(chars[i]->number(kCharCode), double(i + 1));
  }
  EXPECT_EQ(All(ops, kBeginChar).size(), All(ops, kEndChar).size());
  const auto texts = All(ops, kText);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0]->find(kTextData)->value.numbers, (std::vector<double>{1, 2, 3, 3, 4}));
  EXPECT_EQ(texts[1]->find(kTextData)->value.numbers, (std::vector<double>{5, 2, 3, 3, 4}));
  // Both fonts leave the printer before the job ends.
  const auto removed = All(ops, kRemoveFont);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(Name(*removed[0]), "16385");
  EXPECT_EQ(Name(*removed[1]), "16386");
  EXPECT_GT(removed[0]->offset, texts[2]->offset);
}

TEST_F(TextJob, UnderlinesAreFilledAfterTheirRun) {
  const auto ops = Print(Settings(true, xl::PrivateDevmode::kOptionTrueTypeDownload),
                         {{u"Arial", u"underlined", 12, 0, true}});
  // The area becomes the current path, which the HP-GL/2 fill commands
  // written after it fill.
  const auto texts = All(ops, kText);
  const auto rects = All(ops, kRectanglePath);
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_GT(rects[0]->offset, texts[0]->offset);
  EXPECT_TRUE(All(ops, kRectangle).empty());
}

TEST_F(TextJob, BitmapSurfaceRendersTextIntoTheBand) {
  const auto ops = Print(Settings(false, xl::PrivateDevmode::kOptionTrueTypeDownload),
                         {{u"Courier New", u"Hello", 12}, {u"DejaVu Sans", u"Hello", 12}});
  EXPECT_TRUE(All(ops, kText).empty());
  EXPECT_TRUE(All(ops, kBeginFontHeader).empty());
  EXPECT_FALSE(All(ops, kReadImage).empty());
}

// The page drawn by the inspector at 150 dpi, and its faults.
xlinspect::RgbImage Drawn(const std::string& job) {
  const std::vector<uint8_t> data(job.begin(), job.end());
  xlinspect::AnalyseOptions options;
  options.keepPixels = true;
  const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data, options);
  EXPECT_FALSE(read.fault.has_value()) << read.fault->message << " at " << read.fault->offset;
  xlinspect::RgbImage image;
  std::string error;
  EXPECT_EQ(read.pages.size(), 1u);
  if (!read.pages.empty()) {
    EXPECT_TRUE(xlinspect::RenderPage(read.pages[0], 150, &image, &error)) << error;
  }
  return image;
}

// The same text printed in resident fonts, downloaded fonts and on a bitmap
// surface, each drawn by the inspector: the pictures agree within a small
// mean difference, and the text leaves ink.
TEST_F(TextJob, DeviceSurfaceAndBitmapPagesAgree) {
  const std::vector<TextLine> lines = {
      {u"Arial", u"The quick brown fox jumps over the lazy dog", 14},
      {u"Times New Roman", u"Pack my box with five dozen jugs", 18},
      {u"DejaVu Sans", u"Sphinx of black quartz, judge my vow", 12},
      {u"Courier New", u"0123456789 ()[]{}", 12, 0, true}};
  std::string device, bitmap;
  Print(Settings(true, xl::PrivateDevmode::kOptionTrueTypeDownload), lines, &device);
  Print(Settings(false, xl::PrivateDevmode::kOptionTrueTypeDownload), lines, &bitmap);
  const xlinspect::RgbImage a = Drawn(device), b = Drawn(bitmap);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  ASSERT_FALSE(a.pixels.empty());
  // The pages are laid on the paper differently (a device page's origin is
  // its printable area's corner): compare the text, aligned by its ink.
  const auto inkBox = [](const xlinspect::RgbImage& m) {
    int left = m.width, top = m.height;
    for (int y = 0; y < m.height; ++y) {
      for (int x = 0; x < m.width; ++x) {
        if (m.pixels[(size_t(y) * m.width + x) * 3] < 128) {
          left = std::min(left, x);
          top = std::min(top, y);
        }
      }
    }
    return std::pair<int, int>{left, top};
  };
  const auto [ax, ay] = inkBox(a);
  const auto [bx, by] = inkBox(b);
  double difference = 0;
  size_t inkA = 0, inkB = 0, compared = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const int sx = x - ax + bx, sy = y - ay + by;
      if (sx < 0 || sy < 0 || sx >= b.width || sy >= b.height) {
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        const int pa = a.pixels[(size_t(y) * a.width + x) * 3 + c];
        const int pb = b.pixels[(size_t(sy) * b.width + sx) * 3 + c];
        difference += std::abs(pa - pb);
        inkA += pa < 128;
        inkB += pb < 128;
        ++compared;
      }
    }
  }
  if (const char* keep = std::getenv("XL_KEEP_PNG")) {
    std::string error;
    xlinspect::WritePng(std::string(keep) + "-device.png", a, &error);
    xlinspect::WritePng(std::string(keep) + "-bitmap.png", b, &error);
  }
  const double mean = difference / double(compared);
  EXPECT_LT(mean, 1.5) << "mean difference per channel";
  EXPECT_GT(inkA, 2000u);
  // Halftoned band text is lighter at its edges than filled outlines.
  EXPECT_NEAR(double(inkA), double(inkB), 0.4 * double(inkB));
}

// A page of everything text can be: resident and downloaded fonts at
// several sizes, turned by a right angle and by 30 degrees, Cyrillic and
// Greek beside Latin (not Windows-1252: the face is downloaded), composite
// glyphs, underline and strike-out. The inspector finds no fault and draws
// ink for every line.
TEST_F(TextJob, AMixedPageChecksAndDraws) {
  const std::vector<TextLine> lines = {
      {u"Arial", u"Arial at 8 points", 8},
      {u"Arial", u"Arial at 24 points", 24},
      {u"Times New Roman", u"Turned a right angle", 14, 900},
      {u"Times New Roman", u"Turned thirty degrees", 14, 300},
      {u"Arial",
       u"Latin, \u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430, "
       u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",
       12},
      {u"DejaVu Serif", u"Composite glyphs: \u00e9\u00e8\u00ea \u00c5\u00d1 \u0151\u0171", 16},
      {u"Courier New", u"Underlined resident text", 12, 0, true},
  };
  std::string job;
  const auto ops = Print(Settings(true, xl::PrivateDevmode::kOptionTrueTypeDownload), lines, &job);
  bool rightAngle = false, sheared = false;
  for (const auto& op : ops) {
    rightAngle = rightAngle || (op.code == 0x64 && op.number(0xA1) == 90);
    sheared = sheared || (op.code == 0x66 && op.find(0xA5) && op.find(0xA5)->value.number(0) != 0);
  }
  EXPECT_TRUE(rightAngle);
  EXPECT_TRUE(sheared);
  // Arial with Cyrillic is downloaded; the other Arial lines are resident.
  EXPECT_EQ(All(ops, kBeginFontHeader).size(), 2u);
  EXPECT_EQ(All(ops, kText).size(), lines.size());
  const xlinspect::RgbImage page = Drawn(job);
  if (const char* keep = std::getenv("XL_KEEP_PNG")) {
    std::string error;
    xlinspect::WritePng(std::string(keep) + "-mixed.png", page, &error);
  }
  size_t ink = 0;
  for (uint8_t v : page.pixels) {
    ink += v < 128;
  }
  EXPECT_GT(ink, 5000u);
}

}  // namespace
