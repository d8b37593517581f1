// Whole print jobs through the graphics engine stand-in: a printer of the
// kq5800 driver in a fresh machine root printing to a file port, driven as an
// application does (CreateDC with a DEVMODE, StartDoc, pages, EndDoc). The
// jobs are compared with golden streams (XL_UPDATE_GOLDEN=1 writes them
// anew), checked by the job inspector, and their framing is compared with
// bytes written out here from the stream format.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/machine.h"
#include "base/paths_fixture.h"
#include "common/devmode_defaults.h"
#include "common/private_devmode.h"
#include "common/shared_model.h"
#include "engine/engine_host.h"
#include "job_model.h"
#include "job_stream.h"
#include "spool_file.h"
#include "spooler/spooler_host.h"
#include "tests/renderer_printer.h"

namespace {

constexpr const char16_t* kPrinter = u"Xeo kq5800";
constexpr const char16_t* kPort = u"C:\\Out\\job.prn";

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}
std::string ub(int v) {
  return bytes({0xC0, v});
}
std::string u16(int v) {
  return bytes({0xC1, v & 0xFF, v >> 8});
}
std::string attr(int id) {
  return bytes({0xF8, id});
}
std::string name(const std::string& text) {
  return bytes({0xC8, 0xC0, static_cast<int>(text.size())}) + text;
}

// The session start and end, and a plain A4 BeginPage sequence on a bitmap
// surface (automatic source, plain paper, simplex).
const std::string kUel = "\x1B%-12345X";
const std::string kStreamHeader = ") VORLANE XL2HB;1;0\n";
const std::string kSessionStart =
    bytes({0xC0, 0x00, 0xF8, 0x86, 0xD1, 0x58, 0x02, 0x58, 0x02, 0xF8, 0x89,
           0x41, 0xC0, 0x00, 0xF8, 0x88, 0xC0, 0x01, 0xF8, 0x82, 0x48});
const std::string kSessionEnd = bytes({0x49, 0x42});
std::string BeginPageA4(int source = 1) {
  return ub(0) + attr(0x28) + ub(source) + attr(0x26) + ub(2) + attr(0x25) + name("dRegular") +
         attr(0x27) + ub(0) + attr(0x34) + bytes({0x43});
}
std::string PageOrigin(int x, int y) {
  return bytes({0xD3, x & 0xFF, (x >> 8) & 0xFF, y & 0xFF, (y >> 8) & 0xFF}) + attr(0x2A) +
         bytes({0x75});
}
std::string PageEnd(int copies = 1) {
  return u16(copies) + attr(0x31) + bytes({0x44});
}

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class Lifecycle : public plat::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    setenv("XL_LOCAL_TIME", "2026-03-04 05:06:07", 1);  // the job's print log time
    const char* src = std::getenv("XL_SOURCE_ROOT");
    ASSERT_TRUE(src);
    source_ = src;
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
    defaults_.dm.dmPaperSize = DMPAPER_A4;
    defaults_.dm.dmOrientation = DMORIENT_PORTRAIT;
    defaults_.dm.dmCopies = 1;
    defaults_.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES;
    baseline_ = plat::LiveSurfaceCount();
  }

  // Two collated copies made by the driver through its job spool file.
  xl::DriverDevmode CollatedTwoCopies() const {
    xl::DriverDevmode settings = defaults_;
    settings.dm.dmCopies = 2;
    settings.dm.dmCollate = DMCOLLATE_TRUE;
    settings.dm.dmFields |= DM_COLLATE;
    settings.priv.jobTicket.collate = 1;
    return settings;
  }

  void TearDown() override {
    plat::ClearWriteFault();
    unsetenv("XL_LOCAL_TIME");
    if (printer_ != nullptr) {
      ClosePrinter(printer_);
    }
    TempMachineRoot::TearDown();
  }

  // Prints `pages` pages with the settings; `draw` runs on each page.
  // Returns the bytes that reached the port.
  std::string Print(const xl::DriverDevmode& settings,
                    int pages,
                    const std::function<void(HDC, int)>& draw = nullptr) {
    HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (dc == nullptr) {
      return {};
    }
    DOCINFOW doc{sizeof doc, u"Lifecycle", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &doc), 0) << GetLastError();
    for (int page = 0; page < pages; ++page) {
      EXPECT_GT(StartPage(dc), 0) << "page " << page;
      if (draw) {
        draw(dc, page);
      }
      EXPECT_GT(EndPage(dc), 0) << "page " << page << " " << GetLastError();
    }
    EXPECT_GT(EndDoc(dc), 0) << GetLastError();
    DeleteDC(dc);
    EXPECT_EQ(plat::LiveSurfaceCount(), baseline_);
    return Output();
  }

  std::string Output() {
    std::ifstream in(Drive() / "out" / "job.prn", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The temporary folder's host path.
  std::filesystem::path TempFolder() {
    WCHAR folder[MAX_PATH];
    std::filesystem::path host;
    if (GetTempPathW(MAX_PATH, folder) == 0 || !plat::MapPath(folder, &host)) {
      return {};
    }
    return host;
  }
  // The temporary folder cannot hold files: a plain file takes its place.
  void BlockTempFolder() {
    const std::filesystem::path temp = TempFolder();
    ASSERT_FALSE(temp.empty());
    std::filesystem::remove_all(temp);
    std::ofstream(temp) << "not a folder";
  }

  // Files the driver left in the temporary folder.
  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> names;
    const std::filesystem::path host = TempFolder();
    if (host.empty() || !std::filesystem::is_directory(host)) {
      return names;
    }
    for (const auto& entry : std::filesystem::directory_iterator(host)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Compares a job with its golden stream, or writes the golden stream
  // with XL_UPDATE_GOLDEN=1; either way the job must pass the inspector.
  void Golden(const std::string& job, const char* file) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> data(job.begin(), job.end());
    const xlinspect::Parsed parsed = xlinspect::ParseJob(data);
    const xlinspect::Job checked = xlinspect::AnalyseJob(parsed, data);
    EXPECT_FALSE(checked.fault.has_value())
        << "fault at byte " << checked.fault->offset << ": " << checked.fault->message;
    const std::filesystem::path path = source_ / "tests/data/golden" / file;
    const char* update = std::getenv("XL_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << job;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no golden stream; run with XL_UPDATE_GOLDEN=1";
    const std::string golden(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(job.size(), golden.size());
    EXPECT_TRUE(job == golden) << "first difference at byte "
                               << std::mismatch(job.begin(), job.end(), golden.begin()).first -
                                      job.begin();
  }

  HANDLE printer_ = nullptr;
  std::filesystem::path source_;
  xl::DriverDevmode defaults_{};
  int baseline_ = 0;
};

TEST_F(Lifecycle, OnePageBlankJobByteOrder) {
  const std::string job = Print(defaults_, 1);
  Golden(job, "blank_1page.prn");
  // UEL and PJL header up to the language switch, stream header, session.
  ASSERT_EQ(job.rfind(kUel, 0), 0u);
  const std::string enter = "@PJL ENTER LANGUAGE=XL2HB\n";
  const size_t header = job.find(enter);
  ASSERT_NE(header, std::string::npos);
  size_t at = header + enter.size();
  EXPECT_EQ(job.substr(at, kStreamHeader.size() + kSessionStart.size()),
            kStreamHeader + kSessionStart);
  at += kStreamHeader.size() + kSessionStart.size();
  // The page: BeginPage sequence, origin, no image for a blank page, end.
  const std::string page = BeginPageA4() + PageOrigin(100, 100) + PageEnd();
  EXPECT_EQ(job.substr(at, page.size()), page);
  at += page.size();
  // Trailer: session end, UEL, the EOJ line with the job name, UEL.
  const std::string trailer = kSessionEnd + kUel + "@PJL EOJ NAME=\"Lifecycle\"\r\n" + kUel;
  EXPECT_EQ(job.substr(at), trailer);
}

// Pieces of the job between the prologue and the trailer, by their framing:
// BeginPage follows the simplex or duplex mode attribute.
const std::string kEndPage = PageEnd();
size_t BeginPages(const std::string& job) {
  return Count(job, attr(0x34) + bytes({0x43})) + Count(job, attr(0x35) + bytes({0x43}));
}

TEST_F(Lifecycle, ThreePageBlankJob) {
  const std::string job = Print(defaults_, 3);
  Golden(job, "blank_3pages.prn");
  EXPECT_EQ(Count(job, BeginPageA4() + PageOrigin(100, 100) + kEndPage), 3u);
  EXPECT_EQ(Count(job, kSessionStart), 1u);
  EXPECT_EQ(Count(job, kSessionEnd + kUel), 1u);
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(Lifecycle, TwoPagesPerSheetEndsTheIncompleteSheetAtDocumentEnd) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.multiPage = 2;
  const std::string job = Print(settings, 3);
  Golden(job, "nup2_3pages.prn");
  // Two sheets: the second holds one page and is ended by the document end.
  EXPECT_EQ(BeginPages(job), 2u) << "BeginPage";
  EXPECT_EQ(Count(job, kEndPage), 2u);
  const size_t lastEnd = job.rfind(kEndPage);
  EXPECT_EQ(job.find(kSessionEnd + kUel), lastEnd + kEndPage.size());
}

TEST_F(Lifecycle, PosterOnDeviceSurfaceIsRecordedOnceAndPrintedAsNineTiles) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.gMode = 1;
  settings.priv.multiPage = -9;  // a 3 x 3 poster
  const std::string job = Print(settings, 1);
  Golden(job, "poster3x3_device.prn");
  const std::string stream = name("PDATA0001") + attr(0x8B);
  EXPECT_EQ(Count(job, stream + bytes({0x5B})), 1u) << "BeginStream";
  EXPECT_EQ(Count(job, stream + bytes({0x5E})), 9u) << "ExecStream";
  EXPECT_EQ(Count(job, stream + bytes({0x5F})), 1u) << "RemoveStream";
  EXPECT_EQ(BeginPages(job), 9u) << "BeginPage";
  EXPECT_EQ(Count(job, kEndPage), 9u);
  // Every tile executes the page between its BeginPage and EndPage.
  size_t at = job.find(stream + bytes({0x5F}));
  EXPECT_GT(at, job.rfind(kEndPage));
}

TEST_F(Lifecycle, SecurePrintJobHeldInPrivateStore) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.mopyFlags = 0x100 | 3;
  settings.priv.mopyValue = 4711;  // a test PIN
  const std::string job = Print(settings, 1);
  Golden(job, "secure_hold3.prn");
  EXPECT_NE(job.find("@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=4711\n"),
            std::string::npos);
  EXPECT_NE(job.find("@PJL SET COLLATE=OFF\n@PJL SET COPIES=1\n"), std::string::npos);
}

TEST_F(Lifecycle, CollatedCopiesAreSentAgainFromTheSpoolFile) {
  xl::DriverDevmode settings = CollatedTwoCopies();
  const std::string job = Print(settings, 3);
  Golden(job, "collate_2copies.prn");
  // The whole job twice, each copy of each page printed once.
  EXPECT_EQ(Count(job, "@PJL ENTER LANGUAGE=XL2HB\n"), 2u);
  EXPECT_EQ(Count(job, BeginPageA4() + PageOrigin(100, 100) + PageEnd(1)), 6u);
  const size_t half = job.size() / 2;
  EXPECT_EQ(job.substr(0, half), job.substr(half));
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(Lifecycle, FivePageBooklet) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.booklet = 1;
  settings.priv.bookletType = 0;
  settings.priv.duplexFlags |= 0x200;  // a duplex unit is installed
  settings.dm.dmDuplex = DMDUP_VERTICAL;
  settings.dm.dmFields |= DM_DUPLEX;
  const std::string job = Print(settings, 5);
  Golden(job, "booklet_5pages.prn");
  // Eight half pages on four sheets.
  EXPECT_EQ(BeginPages(job), 4u) << "BeginPage";
  EXPECT_EQ(Count(job, kSessionStart), 1u);
  EXPECT_TRUE(TemporaryFiles().empty());
}

// A drawn booklet goes out as one page image per sheet, across the paper as
// it is fed (no wider than a page image may be): the left half of the
// landscape booklet sheet is the top of the image, the right half the
// bottom, each page turned clockwise. Page p carries a black bar further
// down the page the later the page, so after the turn it lies further left
// in the image; five pages make the sheets (8, 1), (2, 7), (6, 3), (4, 5).
TEST_F(Lifecycle, DrawnBookletPagesLandInTheirHalves) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.booklet = 1;
  settings.priv.bookletType = 0;
  settings.priv.duplexFlags |= 0x200;  // a duplex unit is installed
  settings.dm.dmDuplex = DMDUP_VERTICAL;
  settings.dm.dmPrintQuality = 600;
  settings.dm.dmFields |= DM_DUPLEX | DM_PRINTQUALITY;
  settings.priv.colorModel = 1;  // greyscale: black plane only
  const std::string job = Print(settings, 5, [](HDC dc, int page) {
    const int height = GetDeviceCaps(dc, VERTRES);
    const int top = height * (1 + 3 * page) / 16;
    RECT bar{100, top, GetDeviceCaps(dc, HORZRES) - 100, top + height / 16};
    FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  });
  const std::vector<uint8_t> data(job.begin(), job.end());
  xlinspect::AnalyseOptions options;
  options.keepPixels = true;
  const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data, options);
  ASSERT_FALSE(read.fault.has_value()) << read.fault->message;
  ASSERT_EQ(read.pages.size(), 4u);
  // Mean inked column of the top and bottom half of each sheet; -1 = blank.
  std::vector<std::array<double, 2>> halves;
  for (const xlinspect::Page& page : read.pages) {
    SCOPED_TRACE(page.number);
    ASSERT_TRUE(page.raster.has_value());
    const xlinspect::PageRaster& raster = *page.raster;
    EXPECT_LE(raster.width, 5760);
    EXPECT_GT(raster.height, raster.width) << "the sheet lies across the paper";
    std::array<double, 2> mean{-1, -1};
    for (int half = 0; half < 2; ++half) {
      double sum = 0, count = 0;
      for (int y = half * raster.height / 2; y < (half + 1) * raster.height / 2; ++y) {
        const std::vector<uint8_t>& row = raster.rows[xlinspect::kBlack][size_t(y)];
        for (int x = 0; x < int(row.size()) * 8 / raster.bitsPerDot; ++x) {
          const int bit = x * raster.bitsPerDot;
          if (((row[size_t(bit / 8)] >> (8 - raster.bitsPerDot - bit % 8)) &
               ((1 << raster.bitsPerDot) - 1)) != 0) {
            sum += x;
            ++count;
          }
        }
      }
      if (count > 0) {
        mean[size_t(half)] = sum / count;
      }
    }
    halves.push_back(mean);
  }
  // Which half holds which page (0 = blank).
  const int expected[4][2] = {{0, 1}, {2, 0}, {0, 3}, {4, 5}};
  std::array<double, 6> column{};
  for (size_t sheet = 0; sheet < 4; ++sheet) {
    for (size_t half = 0; half < 2; ++half) {
      const int page = expected[sheet][half];
      SCOPED_TRACE("sheet " + std::to_string(sheet + 1) + " half " + std::to_string(half));
      EXPECT_EQ(halves[sheet][half] >= 0, page != 0);
      column[size_t(page)] = halves[sheet][half];
    }
  }
  for (int page = 2; page <= 5; ++page) {
    EXPECT_LT(column[size_t(page)], column[size_t(page - 1)]) << "page " << page;
  }
}

// Pages leave the bands they draw nothing in out of the sheet planes: a
// sheet of blank pages after a drawn sheet has no ink of the drawn one.
TEST_F(Lifecycle, SheetAfterADrawnSheetStartsBlank) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.multiPage = 2;
  settings.priv.jobTicket.nupFrame = 0;  // no frame line
  const std::string job = Print(settings, 4, [](HDC dc, int page) {
    if (page < 2) {
      RECT r{200, 200, 1200, 1400};
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
  });
  const std::vector<uint8_t> data(job.begin(), job.end());
  const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data);
  ASSERT_FALSE(read.fault.has_value()) << read.fault->message;
  ASSERT_EQ(read.pages.size(), 2u);
  ASSERT_TRUE(read.pages[0].raster.has_value() && read.pages[1].raster.has_value());
  uint64_t first = 0;
  for (const xlinspect::PlaneStats& plane : read.pages[0].raster->planes) {
    first += plane.inkUnits;
  }
  EXPECT_GT(first, 0u);
  for (int plane = 0; plane < 4; ++plane) {
    EXPECT_EQ(read.pages[1].raster->planes[size_t(plane)].inkUnits, 0u) << "plane " << plane;
  }
}

// The tool prints a drawn document as a booklet (the default printer has a
// duplex unit; the tool runs on a terminal made by script(1), where it would
// ask to turn the stack on a printer without one).
TEST_F(Lifecycle, ToolPrintsDrawnSheetsOfTwoPages) {
  // A booklet, and two landscape pages a sheet (laid out as the paper is fed,
  // so not turned again): every sheet carries a page image no wider than the
  // printer takes, with ink on it.
  struct Case {
    const char* name;
    const char* options;
    size_t sheets;
  };
  const Case cases[] = {
      {"booklet", "--booklet", 2},
      {"two landscape pages a sheet", "--pages 1-3 --nup 2 --orientation landscape", 2},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path out = root_ / ("sheets" + std::to_string(index++) + ".xl");
    const std::string command =
        "echo | script -qec \"'" +
        (std::filesystem::path(std::getenv("XL_BIN_DIR")) / "xlprint").string() + "' --machine '" +
        (root_ / "tool-machine").string() + "' '" + (source_ / "examples/brochure.pdf").string() +
        "' -o '" + out.string() + "' " + c.options + "\" /dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
      said.append(buffer, n);
    }
    ASSERT_EQ(pclose(pipe), 0) << said;
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data);
    ASSERT_FALSE(read.fault.has_value()) << read.fault->message;
    ASSERT_EQ(read.pages.size(), c.sheets);
    for (const xlinspect::Page& page : read.pages) {
      ASSERT_TRUE(page.raster.has_value()) << "sheet " << page.number;
      EXPECT_LE(page.raster->width, 5760);
      EXPECT_GT(page.raster->planes[xlinspect::kCyan].inkUnits, 0u) << "sheet " << page.number;
    }
  }
}

// The page reported to the application is drawn whole: a black line in its
// last column and last row reaches the page image, in normal and CAPT mode
// (CAPT pads the image row to 8 pixels only, so a surface one column
// narrower than the page would lose that column).
TEST_F(Lifecycle, LastColumnAndRowOfThePageReachTheImage) {
  for (const bool capt : {false, true}) {
    SCOPED_TRACE(capt ? "CAPT" : "normal");
    xl::DriverDevmode settings = defaults_;
    settings.dm.dmPrintQuality = 600;
    settings.dm.dmFields |= DM_PRINTQUALITY;
    settings.priv.colorModel = 1;  // greyscale: black plane only
    settings.priv.graphicsFlags = static_cast<WORD>(capt ? settings.priv.graphicsFlags | 0x80
                                                         : settings.priv.graphicsFlags & ~0x80);
    int width = 0, height = 0;
    const std::string job = Print(settings, 1, [&](HDC dc, int) {
      width = GetDeviceCaps(dc, HORZRES);
      height = GetDeviceCaps(dc, VERTRES);
      RECT column{width - 1, 0, width, height};
      RECT row{0, height - 1, width, height};
      FillRect(dc, &column, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      FillRect(dc, &row, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    });
    const std::vector<uint8_t> data(job.begin(), job.end());
    xlinspect::AnalyseOptions options;
    options.keepPixels = true;
    const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data, options);
    ASSERT_FALSE(read.fault.has_value()) << read.fault->message;
    ASSERT_EQ(read.pages.size(), 1u);
    ASSERT_TRUE(read.pages[0].raster.has_value()) << "no image";
    const xlinspect::PageRaster& raster = *read.pages[0].raster;
    ASSERT_GE(raster.width, width);
    ASSERT_EQ(raster.height, height);
    const int bits = capt ? 4 : 1;
    auto ink = [&](int x, int y) {
      const std::vector<uint8_t>& r = raster.rows[xlinspect::kBlack][size_t(y)];
      if (r.empty()) {
        return false;
      }
      const int bit = x * bits;
      return ((r[size_t(bit / 8)] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)) != 0;
    };
    EXPECT_TRUE(ink(width - 1, 0)) << "last column of " << width;
    EXPECT_TRUE(ink(width - 1, height / 2));
    EXPECT_TRUE(ink(0, height - 1)) << "last row of " << height;
    EXPECT_FALSE(ink(width / 2, height / 2));
  }
}

// A booklet without a duplex unit leaves its sheets to the duplex helper in
// a second spool file; that file must hold a whole job: the prologues, the
// sheets, the epilogue and then the helper's information.
TEST_F(Lifecycle, ManualDuplexBookletLeavesAWholeJobForTheHelper) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.booklet = 1;
  settings.priv.bookletType = 0;
  settings.priv.duplexFlags = static_cast<WORD>((settings.priv.duplexFlags | 0x100) & ~0x200);
  settings.dm.dmDuplex = DMDUP_VERTICAL;
  settings.dm.dmFields |= DM_DUPLEX;
  (void)Print(settings, 5);
  const std::vector<std::string> left = TemporaryFiles();
  ASSERT_EQ(left.size(), 1u);
  std::ifstream in(TempFolder() / left[0], std::ios::binary);
  const std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
  const xlinspect::SpoolFile spool = xlinspect::ReadSpoolFile(data);
  ASSERT_FALSE(spool.fault.has_value()) << *spool.fault;
  std::vector<uint32_t> ids;
  for (const xlinspect::SpoolSegment& segment : spool.segments) {
    if (segment.id != 0xFFFFFFFFu) {
      ids.push_back(segment.id);
    }
  }
  ASSERT_GE(ids.size(), 6u);
  EXPECT_EQ(ids[0], 0x80000001u) << "prologue first";
  EXPECT_EQ(ids[1], 0x80000009u) << "then the manual-duplex prologue";
  // Eight half pages: four sheets of two halves each.
  size_t sheets = 0;
  size_t i = 2;
  for (; i < ids.size() && ids[i] >= 0x80000007u && ids[i] <= 0x80000008u; ++i) {
  }
  for (; i < ids.size() && ids[i] < 0x80000000u; ++i) {
    ++sheets;
  }
  EXPECT_EQ(sheets, 4u);
  ASSERT_EQ(ids.size(), i + 3);
  EXPECT_EQ(ids[i], 0x80000002u) << "epilogue";
  EXPECT_EQ(ids[i + 1], 0x80000003u) << "job information";
  EXPECT_EQ(ids[i + 2], 0x80000004u) << "file name";
}

// Whether a dot of a kept plane row carries ink.
bool Inked(const xlinspect::PageRaster& raster, int plane, int x, int y) {
  const std::vector<uint8_t>& row = raster.rows[size_t(plane)][size_t(y)];
  const int bit = x * raster.bitsPerDot;
  if (row.empty() || bit / 8 >= int(row.size())) {
    return false;
  }
  return ((row[size_t(bit / 8)] >> (8 - raster.bitsPerDot - bit % 8)) &
          ((1 << raster.bitsPerDot) - 1)) != 0;
}

// The rectangle of a plane's ink on a sheet (empty when there is none).
struct InkBox {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return right <= left || bottom <= top; }
};
InkBox InkOf(const xlinspect::PageRaster& raster, int plane) {
  InkBox box{raster.width, raster.height, 0, 0};
  for (int y = 0; y < raster.height; ++y) {
    if (raster.rows[size_t(plane)][size_t(y)].empty()) {
      continue;
    }
    for (int x = 0; x < raster.width; ++x) {
      if (Inked(raster, plane, x, y)) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x + 1);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y + 1);
      }
    }
  }
  return box;
}

// A poster on a bitmap surface is one page drawn posterFactor times larger
// and printed as posterFactor x posterFactor sheets, the engine drawing it
// in bands once per tile or into one whole-page bitmap that is cut into the
// tiles; both give the same job (one golden stream for both). Each tile
// region of the page carries a black bar centred in it, the wider the later
// the tile, so that every sheet shows which part of the page it got.
TEST_F(Lifecycle, BitmapPosterPrintsEveryTileWithItsPartOfThePage) {
  struct Case {
    const char* golden;
    LONG multiPage;
    BYTE wholePage;
    int factor;
  };
  const Case cases[] = {
      {"poster2x2_bitmap.prn", -4, 0, 2},
      {"poster2x2_bitmap.prn", -4, 1, 2},
      {"poster3x3_bitmap.prn", -9, 0, 3},
      {"poster3x3_bitmap.prn", -9, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.golden) + (c.wholePage != 0 ? ", whole page" : ", in bands"));
    xl::DriverDevmode settings = defaults_;
    settings.priv.multiPage = c.multiPage;
    settings.priv.posterNoBanding = c.wholePage;
    settings.priv.colorModel = 1;          // greyscale: black plane only
    settings.dm.dmPaperSize = DMPAPER_A6;  // the whole poster page in memory stays small
    settings.dm.dmPrintQuality = 300;
    settings.dm.dmFields |= DM_PRINTQUALITY;
    const int tiles = c.factor * c.factor;
    const std::string job = Print(settings, 1, [&](HDC dc, int) {
      const int width = GetDeviceCaps(dc, HORZRES);
      const int height = GetDeviceCaps(dc, VERTRES);
      for (int t = 0; t < tiles; ++t) {
        const int left = width * (t % c.factor) / c.factor;
        const int top = height * (t / c.factor) / c.factor;
        const int tileWidth = width / c.factor, tileHeight = height / c.factor;
        const int bar = tileWidth * (t + 1) / (tiles + 1);
        RECT r{left + (tileWidth - bar) / 2, top + tileHeight / 3, left + (tileWidth + bar) / 2,
               top + 2 * tileHeight / 3};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      }
    });
    Golden(job, c.golden);
    const std::vector<uint8_t> data(job.begin(), job.end());
    xlinspect::AnalyseOptions options;
    options.keepPixels = true;
    const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data, options);
    ASSERT_FALSE(read.fault.has_value()) << read.fault->message;
    ASSERT_EQ(read.pages.size(), size_t(tiles));
    for (int t = 0; t < tiles; ++t) {
      SCOPED_TRACE("tile " + std::to_string(t + 1));
      const xlinspect::Page& page = read.pages[size_t(t)];
      ASSERT_TRUE(page.raster.has_value()) << "the tile carries no image";
      const xlinspect::PageRaster& raster = *page.raster;
      const InkBox ink = InkOf(raster, xlinspect::kBlack);
      ASSERT_FALSE(ink.empty()) << "the tile carries no ink";
      // The bar of this tile alone, centred, as wide as drawn (a sheet is
      // one tile of the page, so its width is the tile's).
      const double expected = double(raster.width) * (t + 1) / (tiles + 1);
      EXPECT_NEAR(ink.right - ink.left, expected, raster.width * 0.03);
      EXPECT_NEAR((ink.left + ink.right) / 2.0, raster.width / 2.0, raster.width * 0.03);
      EXPECT_NEAR((ink.top + ink.bottom) / 2.0, raster.height / 2.0, raster.height * 0.03);
      EXPECT_NEAR(ink.bottom - ink.top, raster.height / 3.0, raster.height * 0.03);
    }
  }
}

// Pages per sheet and booklets of portrait and landscape pages: the sheet
// goes through the printer as the paper is fed (its page image no wider
// than the printer takes), and its pages, each filled with black but for a
// border of 5 %, fill it at the scale that fits: the ink of a full sheet
// spans nearly its whole printable size along both axes.
TEST_F(Lifecycle, PagesPerSheetAndBookletsOfPortraitAndLandscapePages) {
  struct Case {
    const char* what;
    LONG multiPage;
    bool booklet;
    int pages;
    size_t sheets;
  };
  const Case cases[] = {
      {"2 a sheet", 2, false, 2, 1}, {"4 a sheet", 4, false, 4, 1},
      {"9 a sheet", 9, false, 9, 1}, {"16 a sheet", 16, false, 16, 1},
      {"booklet", 0, true, 4, 2},
  };
  for (const short orientation : {DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (orientation == DMORIENT_PORTRAIT ? ", portrait" : ", landscape"));
      xl::DriverDevmode settings = defaults_;
      settings.dm.dmOrientation = orientation;
      settings.dm.dmPrintQuality = 300;
      settings.dm.dmFields |= DM_PRINTQUALITY;
      settings.priv.colorModel = 1;  // greyscale: black plane only
      settings.priv.jobTicket.nupFrame = 0;
      if (c.booklet) {
        settings.priv.booklet = 1;
        settings.priv.duplexFlags |= 0x200;  // a duplex unit is installed
        settings.dm.dmDuplex = DMDUP_VERTICAL;
        settings.dm.dmFields |= DM_DUPLEX;
      } else {
        settings.priv.multiPage = c.multiPage;
      }
      const std::string job = Print(settings, c.pages, [](HDC dc, int) {
        const int width = GetDeviceCaps(dc, HORZRES);
        const int height = GetDeviceCaps(dc, VERTRES);
        RECT r{width / 20, height / 20, width - width / 20, height - height / 20};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      });
      const std::vector<uint8_t> data(job.begin(), job.end());
      xlinspect::AnalyseOptions options;
      options.keepPixels = true;
      const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data, options);
      ASSERT_FALSE(read.fault.has_value()) << read.fault->message;
      ASSERT_EQ(read.pages.size(), c.sheets);
      for (const xlinspect::Page& page : read.pages) {
        SCOPED_TRACE("sheet " + std::to_string(page.number));
        ASSERT_TRUE(page.raster.has_value()) << "no image";
        const xlinspect::PageRaster& raster = *page.raster;
        EXPECT_LE(raster.width, 5760);
        EXPECT_LT(raster.width, raster.height) << "the sheet lies as the paper is fed";
        const InkBox ink = InkOf(raster, xlinspect::kBlack);
        ASSERT_FALSE(ink.empty());
        EXPECT_GT(ink.right - ink.left, raster.width * 0.85);
        EXPECT_GT(ink.bottom - ink.top, raster.height * 0.85);
      }
    }
  }
}

// Copies the driver makes by sending a page again with a new copy count
// state that count in both places a page gives it: before BeginImage and at
// EndPage (which the printer acts on). A collated single page goes once as
// written and once for the other copies; a short collated booklet goes once
// with every page's count patched.
TEST_F(Lifecycle, PatchedCopyCountStandsAtBeginImageAndAtEndPage) {
  struct Case {
    const char* what;
    bool booklet;
    bool drawn;
    int pages;
    int patched;       // the copy count of the pages sent again
    size_t written;    // PageCopies attributes holding the patched count
    size_t unpatched;  // PageCopies attributes holding 1
  };
  const Case cases[] = {
      // As written: 1 before BeginImage and at EndPage; sent again: 2 and 2.
      {"one drawn page", false, true, 1, 2, 2, 2},
      {"one blank page", false, false, 1, 2, 1, 1},
      // Three pages make two sheets of two halves; every PageCopies says 3.
      {"booklet of three drawn pages", true, true, 3, 3, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xl::DriverDevmode settings = CollatedTwoCopies();
    settings.dm.dmCopies = 3;
    settings.priv.colorModel = 1;
    if (c.booklet) {
      settings.priv.booklet = 1;
      settings.priv.duplexFlags |= 0x200;  // a duplex unit is installed
      settings.dm.dmDuplex = DMDUP_VERTICAL;
      settings.dm.dmFields |= DM_DUPLEX;
    }
    const std::string job = Print(settings, c.pages, [&](HDC dc, int) {
      if (c.drawn) {
        RECT r{200, 200, 600, 600};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      }
    });
    const std::vector<uint8_t> data(job.begin(), job.end());
    const xlinspect::Job read = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data);
    ASSERT_FALSE(read.fault.has_value()) << read.fault->message;
    EXPECT_EQ(Count(job, u16(c.patched) + attr(0x31)), c.written);
    EXPECT_EQ(Count(job, u16(1) + attr(0x31)), c.unpatched);
    EXPECT_EQ(Count(job, u16(c.patched) + attr(0x31) + bytes({0x44})), c.booklet ? 2u : 1u)
        << "EndPage";
  }
}

// Manual duplex with the first page from a tray of its own: the job
// switches to the other-pages tray at its second page. From there the
// segment headers name that tray, and the helper's MediaSource segments
// for the next sheet are made again (those of the job's start withdrawn).
TEST_F(Lifecycle, ManualDuplexSwitchToTheOtherPagesTrayMakesItsSourcesAgain) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.duplexFlags = static_cast<WORD>((settings.priv.duplexFlags | 0x100) & ~0x200);
  settings.dm.dmDuplex = DMDUP_VERTICAL;
  settings.dm.dmFields |= DM_DUPLEX;
  settings.dm.dmDefaultSource = 1;
  settings.priv.tray = 1;
  settings.priv.anotherTray = 258;  // the multi-purpose tray
  settings.priv.traySeparate = 1;
  (void)Print(settings, 3);
  const std::vector<std::string> left = TemporaryFiles();
  ASSERT_EQ(left.size(), 1u);
  std::ifstream in(TempFolder() / left[0], std::ios::binary);
  const std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
  const xlinspect::SpoolFile spool = xlinspect::ReadSpoolFile(data);
  ASSERT_FALSE(spool.fault.has_value()) << *spool.fault;
  std::vector<uint32_t> ids;
  std::vector<uint16_t> sources;
  std::string mediaSource;
  for (const xlinspect::SpoolSegment& segment : spool.segments) {
    ids.push_back(segment.id);
    if (segment.id >= 1 && segment.id <= 3) {
      sources.push_back(segment.defaultSource);
    }
    if (segment.id == 0x80000007u) {
      mediaSource.assign(data.begin() + segment.dataOffset,
                         data.begin() + segment.dataOffset + segment.dataLength);
    }
  }
  const auto at = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xFFFFFFFFu), 2) << "the first pair withdrawn";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x80000007u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x80000008u), 1);
  EXPECT_GT(at(0x80000007u), at(1));
  EXPECT_LT(at(0x80000007u), at(2));
  EXPECT_EQ(mediaSource, u16(1004) + attr(0x26));
  EXPECT_EQ(sources, (std::vector<uint16_t>{1, 258, 258}));
}

// ---- Failure paths ------------------------------------------------------------

TEST_F(Lifecycle, SpoolerRefusingHalfWayAbortsTheJob) {
  xl::DriverDevmode collated = defaults_;
  collated.dm.dmCopies = 2;
  collated.dm.dmCollate = DMCOLLATE_TRUE;
  collated.dm.dmFields |= DM_COLLATE;
  collated.priv.jobTicket.collate = 1;
  for (const xl::DriverDevmode* settings : {&defaults_, &collated}) {
    SCOPED_TRACE(settings == &defaults_ ? "plain" : "collated through the spool file");
    plat::SetWriteFault({plat::WriteFault::Kind::kFail, 100, ERROR_NOT_READY});
    HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings->dm);
    ASSERT_NE(dc, nullptr);
    DOCINFOW doc{sizeof doc, u"Lifecycle", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &doc), 0);
    // The prologue reaches the spooler when the first page is set up: the
    // write is refused there and the job is aborted.
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_GT(EndPage(dc), 0);  // the page's bands are still taken
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    EXPECT_NE(ExtEscape(dc, QUERYESCSUPPORT, sizeof(DWORD), "\x08\0\0\0", 0, nullptr), 0);
    EndDoc(dc);  // the spooler's job failed; the driver's document end still runs
    DeleteDC(dc);
    EXPECT_LE(Output().size(), 100u);
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(plat::LiveSurfaceCount(), baseline_);
    plat::ClearWriteFault();
  }
}

TEST_F(Lifecycle, CollatedJobWithoutSpoolFileGoesStraightToTheSpooler) {
  xl::DriverDevmode settings = CollatedTwoCopies();
  BlockTempFolder();
  const std::string job = Print(settings, 2);
  const std::vector<uint8_t> data(job.begin(), job.end());
  EXPECT_FALSE(xlinspect::AnalyseJob(xlinspect::ParseJob(data), data).fault.has_value());
  EXPECT_EQ(Count(job, "@PJL ENTER LANGUAGE=XL2HB\n"), 1u);
  EXPECT_EQ(BeginPages(job), 2u);
}

TEST_F(Lifecycle, SpoolFileFailingMidJobIsDroppedAndTheJobGoesOn) {
  xl::DriverDevmode settings = CollatedTwoCopies();
  std::vector<std::string> during;
  const std::string job = Print(settings, 3, [&](HDC, int page) {
    if (page == 1) {
      // The spool file can no longer be opened for writing: a folder takes
      // its place.
      during = TemporaryFiles();
      ASSERT_EQ(during.size(), 1u);
      const std::filesystem::path file = TempFolder() / during[0];
      std::filesystem::remove(file);
      std::filesystem::create_directory(file);
    }
  });
  const std::vector<uint8_t> data(job.begin(), job.end());
  const auto checked = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data);
  EXPECT_FALSE(checked.fault.has_value()) << checked.fault->message;
  // One copy of every page: the copies made from the file are dropped.
  EXPECT_EQ(Count(job, "@PJL ENTER LANGUAGE=XL2HB\n"), 1u);
  EXPECT_EQ(BeginPages(job), 3u);
  ASSERT_EQ(during.size(), 1u);
  std::filesystem::remove(TempFolder() / during[0]);
  EXPECT_TRUE(TemporaryFiles().empty());  // nothing else was made
}

TEST_F(Lifecycle, BookletWithoutSpoolFileRefusesItsPages) {
  xl::DriverDevmode settings = defaults_;
  settings.priv.booklet = 1;
  settings.priv.duplexFlags |= 0x200;
  settings.dm.dmDuplex = DMDUP_VERTICAL;
  settings.dm.dmFields |= DM_DUPLEX;
  BlockTempFolder();
  HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings.dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof doc, u"Lifecycle", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  // The spool file was the booklet's only way out: the output is aborted.
  EXPECT_EQ(StartPage(dc), SP_ERROR);
  EndDoc(dc);
  DeleteDC(dc);
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(plat::LiveSurfaceCount(), baseline_);
}

TEST_F(Lifecycle, AbortedDocumentLeavesNoSpoolFile) {
  xl::DriverDevmode settings = CollatedTwoCopies();
  HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings.dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof doc, u"Lifecycle", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  EXPECT_EQ(TemporaryFiles().size(), 1u);
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_TRUE(TemporaryFiles().empty());
  DeleteDC(dc);
}

TEST_F(Lifecycle, ResetBetweenPagesKeepsTheSpoolFileOfTheJob) {
  xl::DriverDevmode settings = CollatedTwoCopies();
  HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &settings.dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof doc, u"Lifecycle", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  // The replaced device context is disabled; the job's file lives on.
  ASSERT_EQ(ResetDCW(dc, &settings.dm), dc) << GetLastError();
  EXPECT_EQ(TemporaryFiles().size(), 1u);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  const std::string job = Output();
  EXPECT_EQ(Count(job, "@PJL ENTER LANGUAGE=XL2HB\n"), 2u);
  EXPECT_EQ(BeginPages(job), 4u);
  EXPECT_TRUE(TemporaryFiles().empty());
}

// Pages with drawing: every page's image reaches the job whole, alone on
// its sheet, composed with others on a sheet, or cut into poster tiles.
TEST_F(Lifecycle, DrawnPagesGiveValidImages) {
  struct Case {
    const char* what;
    LONG multiPage;
    int pages;
    size_t sheets;
  };
  for (const Case& c : {Case{"one page a sheet", 0, 2, 2}, Case{"two pages a sheet", 2, 3, 2},
                        Case{"four pages a sheet", 4, 5, 2}, Case{"2 x 2 poster", -4, 1, 4}}) {
    SCOPED_TRACE(c.what);
    xl::DriverDevmode settings = defaults_;
    settings.priv.multiPage = c.multiPage;
    const std::string job = Print(settings, c.pages, [](HDC dc, int page) {
      HBRUSH brush = CreateSolidBrush(page % 2 == 0 ? RGB(255, 0, 0) : RGB(0, 0, 255));
      RECT r{200, 200, 1200, 1400};
      FillRect(dc, &r, brush);
      DeleteObject(brush);
    });
    const std::vector<uint8_t> data(job.begin(), job.end());
    const xlinspect::Job checked = xlinspect::AnalyseJob(xlinspect::ParseJob(data), data);
    EXPECT_FALSE(checked.fault.has_value()) << checked.fault->message;
    EXPECT_EQ(checked.pages.size(), c.sheets);
    // The drawing lies in the first poster tile only.
    for (const xlinspect::Page& page : checked.pages) {
      EXPECT_EQ(page.raster.has_value(), c.multiPage >= 0 || page.number == 1)
          << "sheet " << page.number;
    }
  }
}

}  // namespace
