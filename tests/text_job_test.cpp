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
                                         const std::vector<TextLine>& runs) {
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
    if (const char* keep = std::getenv("XL_KEEP_JOB")) {
      std::ofstream(keep, std::ios::binary) << job;
    }
    std::filesystem::remove(Drive() / "out" / "job.prn");
    const xlinspect::Parsed parsed = xlinspect::ParseJob({job.begin(), job.end()});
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
};

constexpr uint8_t kSetFont = 0x6F, kText = 0xA8, kBeginFontHeader = 0x4F, kReadChar = 0x53,
                  kRemoveFont = 0x55, kBeginChar = 0x52, kEndChar = 0x54, kRectangle = 0xA0,
                  kReadImage = 0xB1;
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
  EXPECT_EQ(spacing->value.count(), 6u);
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
  const auto texts = All(ops, kText);
  const auto rects = All(ops, kRectangle);
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_GT(rects[0]->offset, texts[0]->offset);
}

TEST_F(TextJob, BitmapSurfaceRendersTextIntoTheBand) {
  const auto ops = Print(Settings(false, xl::PrivateDevmode::kOptionTrueTypeDownload),
                         {{u"Courier New", u"Hello", 12}, {u"DejaVu Sans", u"Hello", 12}});
  EXPECT_TRUE(All(ops, kText).empty());
  EXPECT_TRUE(All(ops, kBeginFontHeader).empty());
  EXPECT_FALSE(All(ops, kReadImage).empty());
}

}  // namespace
