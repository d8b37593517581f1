// Bytes a page of text costs on a device surface, against the vector PCL XL
// output of a general PDF interpreter for the same page.
//
// The document: N A4 pages of 60 lines of about 90 characters, 10 points,
// in Times New Roman (a metric-compatible face), as a manual page is. It is
// written once as a PDF with cairo (for `gs -sDEVICE=pxlcolor -r600`) and
// drawn once through the application side onto the kq5800 driver in
// device-surface mode, line by line with TextOutW at the same places: once
// with TrueType faces printed in the printer's resident fonts (substitution
// on) and once with every face downloaded as TrueType outlines.
//
// Counters (per page): resident_bytes, download_bytes, gs_bytes, and the
// ratios resident_ratio and download_ratio over gs (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>
#include <winspool.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/machine.h"
#include "common/devmode_defaults.h"
#include "common/private_devmode.h"
#include "common/shared_model.h"
#include "spooler/spooler_host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 60;
constexpr double kPoints = 10;
constexpr double kLeft = 56, kTop = 72, kLeading = 12;  // points

// Deterministic manual-page text.
std::vector<std::string> PageLines(int page) {
  static const char* const words[] = {
      "the",     "printer", "driver",  "renders", "each",   "page",    "into",    "bands",
      "option",  "--check", "reads",   "job",     "stream", "fonts",   "are",     "resident",
      "or",      "sent",    "once",    "when",    "text",   "uses",    "them,",   "and",
      "returns", "status",  "0",       "(zero)",  "on",     "success", "see",     "also:",
      "files",   "under",   "machine", "root;",   "every",  "setting", "applies", "to"};
  std::vector<std::string> lines;
  uint32_t seed = 12345u + static_cast<uint32_t>(page) * 7919u;
  for (int i = 0; i < kLines; ++i) {
    std::string line;
    while (line.size() < 86) {
      seed = seed * 1103515245u + 12345u;
      line += words[(seed >> 16) % (sizeof words / sizeof *words)];
      line += ' ';
    }
    lines.push_back(line);
  }
  return lines;
}

bool RunQuiet(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool WritePdf(const fs::path& path, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595.28, 841.89);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "Liberation Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kPoints);
  for (int p = 0; p < pages; ++p) {
    int i = 0;
    for (const std::string& line : PageLines(p)) {
      cairo_move_to(cr, kLeft, kTop + kLeading * i++);
      cairo_show_text(cr, line.c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

uint64_t gJobBytes = 0;
BOOL WINAPI CountBytes(HANDLE, LPVOID, DWORD length, LPDWORD written) {
  gJobBytes += length;
  if (written != nullptr) {
    *written = length;
  }
  return TRUE;
}

constexpr const char16_t* kPrinter = u"Xeo kq5800";

// The job's bytes for the document drawn through the driver in
// device-surface mode, with the given face and TrueType handling.
uint64_t DriverJob(int pages, const char16_t* face, bool substitute) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr)) {
    std::fprintf(stderr, "OpenPrinterW failed: %lu\n", static_cast<unsigned long>(GetLastError()));
    return 0;
  }
  // The driver's default settings for the printer, as the tests build them.
  xl::DriverDevmode d{};
  model::BinaryModel* model = model::AcquireModel(printer, false);
  xl::ProcessorInfo processor;
  xl::FillProcessorInfo(printer, &processor);
  const bool built =
      model != nullptr && xl::BuildDefaultDevmode(&d, kPrinter, *model, true, printer, &processor,
                                                  xl::DefaultContext{});
  if (model != nullptr) {
    model::ReleaseModel(model);
  }
  ClosePrinter(printer);
  if (!built) {
    std::fprintf(stderr, "no default settings for the printer\n");
    return 0;
  }
  d.priv.gMode = 1;
  d.priv.optionFlags = (d.priv.optionFlags & ~xl::PrivateDevmode::kOptionTrueTypeModes) |
                       xl::PrivateDevmode::kOptionTrueTypeDownload;
  if (substitute) {
    d.priv.optionFlags |= xl::PrivateDevmode::kOptionUseTTFonts;
  } else {
    d.priv.optionFlags &= ~xl::PrivateDevmode::kOptionUseTTFonts;
  }
  gJobBytes = 0;
  plat::SetWritePrinterHook(CountBytes);
  HDC dc = CreateDCW(nullptr, kPrinter, nullptr, &d.dm);
  bool ok = dc != nullptr;
  if (!ok) {
    std::fprintf(stderr, "CreateDCW failed: %lu\n", static_cast<unsigned long>(GetLastError()));
  }
  DOCINFOW doc{sizeof doc, u"Text job size", u"C:\\text-job.prn", nullptr, 0};
  ok = ok && StartDocW(dc, &doc) > 0;
  const double px = 600.0 / 72;
  HFONT font = CreateFontW(-static_cast<int>(kPoints * px + 0.5), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                           FALSE, ANSI_CHARSET, 0, 0, 0, 0, face);
  for (int page = 0; ok && page < pages; ++page) {
    ok = StartPage(dc) > 0;
    HGDIOBJ old = SelectObject(dc, font);
    int i = 0;
    for (const std::string& line : PageLines(page)) {
      const std::u16string text(line.begin(), line.end());
      ok = ok && TextOutW(dc, static_cast<int>(kLeft * px),
                          static_cast<int>((kTop + kLeading * i++) * px), text.c_str(),
                          static_cast<int>(text.size()));
    }
    SelectObject(dc, old);
    ok = ok && EndPage(dc) > 0;
  }
  ok = ok && EndDoc(dc) > 0;
  DeleteObject(font);
  if (dc != nullptr) {
    DeleteDC(dc);
  }
  plat::SetWritePrinterHook(nullptr);
  if (!ok) {
    std::fprintf(stderr, "printing failed: %lu\n", static_cast<unsigned long>(GetLastError()));
  }
  return ok ? gJobBytes : 0;
}

struct Setup {
  fs::path dir;
  std::string error;
  Setup() {
    std::string pattern = (fs::temp_directory_path() / "text-job-size-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a temporary folder";
      return;
    }
    dir = pattern;
    const fs::path xlprint = fs::path(XL_BENCH_BIN_DIR) / "xlprint";
    if (!RunQuiet({xlprint.string(), "--machine", (dir / "machine").string(), "install"})) {
      error = "xlprint cannot install the printer";
      return;
    }
    plat::SetMachineRoot(dir / "machine");
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_TextJobSize(benchmark::State& state) {
  static Setup setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  const int pages = static_cast<int>(state.range(0));
  const fs::path pdf = setup.dir / ("text-" + std::to_string(pages) + ".pdf");
  const fs::path pxl = setup.dir / "gs.pxl";
  if (!WritePdf(pdf, pages) ||
      !RunQuiet({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pxlcolor", "-r600",
                 "-sOutputFile=" + pxl.string(), pdf.string()})) {
    state.SkipWithError("cannot make the PDF or run gs -sDEVICE=pxlcolor");
    return;
  }
  const double gsBytes = static_cast<double>(fs::file_size(pxl));
  uint64_t resident = 0, download = 0;
  for (auto _ : state) {
    resident = DriverJob(pages, u"Times New Roman", true);
    download = DriverJob(pages, u"Times New Roman", false);
  }
  if (resident == 0 || download == 0) {
    state.SkipWithError("the driver did not print the document");
    return;
  }
  state.counters["resident_bytes"] = static_cast<double>(resident) / pages;
  state.counters["download_bytes"] = static_cast<double>(download) / pages;
  state.counters["gs_bytes"] = gsBytes / pages;
  state.counters["resident_ratio"] = static_cast<double>(resident) / gsBytes;
  state.counters["download_ratio"] = static_cast<double>(download) / gsBytes;
}
BENCHMARK(BM_TextJobSize)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
