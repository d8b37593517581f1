// Pages drawn through the application side on an A4 page at 600 dpi: a
// text page of about 3,000 glyphs (60 lines of 50 characters) and a vector
// page of about 2,000 path segments (polylines, polygons, Béziers, ellipses),
// recorded as the page's metafile and played band by band (256-row bands)
// through the engine to the engine tests' driver, whose surface does not
// hook drawing, so that the engine draws every primitive itself and the
// driver's own band work is nothing but keeping the band.
//
// Reported per page: recording time (the drawing calls, the benchmark's
// time for the *_Record cases), the metafile's bytes; replay time (EndPage:
// checking the metafile and playing every band, the time of the *_Replay
// cases). The heap counters of both are per page: heap calls, megabytes
// allocated (heap_MB) and the most in use at once above the page's start
// (heap_peak_MB). EmptyPage_Replay is the band
// loop and the driver's own band work alone (the test driver copies every
// band into its page store); the engine's part of a replay is the replay's
// time less that.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <winspool.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/machine.h"
#include "engine/testdriver/testdriver.h"
#include "gdi/gdi_objects.h"
#include "spooler/spooler_host.h"

#include "heap_counter.h"

namespace {

constexpr const char16_t* kPrinter = u"Bench Printer";

// A machine root with the engine tests' driver installed as an A4 600 dpi
// banding printer; the device context is made once.
HDC Setup() {
  static HDC dc = [] {
    std::filesystem::path root = std::filesystem::temp_directory_path() / "xl-gdi-bench";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "host-files");
    plat::SetMachineRoot(root);
    std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::filesystem::path staging = root / "host-files";
    std::filesystem::copy_file(bin / "libxltestdrv.so", staging / "XLTESTDRV.DLL");
    std::filesystem::copy_file(bin / "libxltestdrv.so", staging / "libxltestdrv.so");
    std::ofstream(staging / "test.ppd") << "model";
    std::ofstream(staging / "XLTESTUI.DLL") << "interface";
    std::vector<plat::wstring> staged;
    for (const char* name : {"XLTESTDRV.DLL", "test.ppd", "XLTESTUI.DLL", "libxltestdrv.so"}) {
      plat::wstring path;
      if (!plat::StageDriverFile(staging / name, &path)) {
        std::abort();
      }
      staged.push_back(path);
    }
    std::u16string deps = staged[3] + u'\0';
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(u"Bench Driver");
    info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    info.pDriverPath = staged[0].data();
    info.pDataFile = staged[1].data();
    info.pConfigFile = staged[2].data();
    info.pDependentFiles = deps.data();
    std::filesystem::create_directories(root / "c" / "out");
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = const_cast<LPWSTR>(kPrinter);
    printer.pPortName = const_cast<LPWSTR>(u"C:\\Out\\job.prn");
    printer.pDriverName = info.pName;
    printer.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) {
      std::abort();
    }
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
    std::vector<BYTE> driver(4096);
    DWORD needed = 0;
    if (h == nullptr ||
        !GetPrinterDriverW(h, nullptr, 2, driver.data(), DWORD(driver.size()), &needed)) {
      std::abort();
    }
    ClosePrinter(h);
    HMODULE module = LoadLibraryW(reinterpret_cast<DRIVER_INFO_2W*>(driver.data())->pDriverPath);
    auto configure = reinterpret_cast<XlTestDriverConfigureFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "XlTestDriverConfigure")));
    TestDriverConfig config;
    config.pageWidth = 4960;
    config.pageHeight = 7016;
    config.bandHeight = 256;
    config.hooks = 0;
    configure(&config);
    HDC created = CreateDCW(nullptr, kPrinter, nullptr, nullptr);
    DOCINFOW doc{sizeof doc, u"Bench", nullptr, nullptr, 0};
    if (created == nullptr || StartDocW(created, &doc) <= 0) {
      std::abort();
    }
    return created;
  }();
  return dc;
}

void DrawTextPage(HDC dc) {
  HFONT font = CreateFontW(-50, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, u"Arial");
  HGDIOBJ old = SelectObject(dc, font);
  const char16_t* line = u"The quick brown fox jumps over the lazy dog. 12345";  // 50 characters
  for (int i = 0; i < 60; ++i) {
    TextOutW(dc, 300, 300 + i * 105, line, 50);
  }
  SelectObject(dc, old);
  DeleteObject(font);
}

void DrawVectorPage(HDC dc) {
  HPEN pen = CreatePen(PS_SOLID, 4, RGB(0, 0, 200));
  HBRUSH brush = CreateSolidBrush(RGB(200, 220, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // 100 polylines of 10 segments, 50 hexagons, 50 Bézier chains of 4
  // curves, 50 ellipses (4 curves each) and 50 rectangles: 2,000 segments.
  for (int i = 0; i < 100; ++i) {
    POINT p[11];
    for (int k = 0; k < 11; ++k) {
      p[k] = {200 + k * 40, 200 + i * 60 + (k % 2) * 30};
    }
    Polyline(dc, p, 11);
  }
  for (int i = 0; i < 50; ++i) {
    POINT p[6];
    for (int k = 0; k < 6; ++k) {
      p[k] = {LONG(900 + 60 * std::cos(k * 1.047)) + (i % 10) * 150,
              LONG(300 + 60 * std::sin(k * 1.047)) + (i / 10) * 150};
    }
    Polygon(dc, p, 6);
  }
  for (int i = 0; i < 50; ++i) {
    POINT p[13];
    for (int k = 0; k < 13; ++k) {
      p[k] = {2600 + k * 60, 200 + i * 120 + ((k % 3) - 1) * 50};
    }
    PolyBezier(dc, p, 13);
  }
  for (int i = 0; i < 50; ++i) {
    Ellipse(dc, 900 + (i % 10) * 150, 1200 + (i / 10) * 150, 1020 + (i % 10) * 150,
            1300 + (i / 10) * 150);
    Rectangle(dc, 900 + (i % 10) * 150, 2200 + (i / 10) * 150, 1020 + (i % 10) * 150,
              2300 + (i / 10) * 150);
  }
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

void DrawNothing(HDC) {}

// One page before the timing: the fonts folder is scanned and the faces
// and glyphs the page needs are loaded then.
template <void (*Draw)(HDC)>
void WarmUp(HDC dc) {
  StartPage(dc);
  Draw(dc);
  EndPage(dc);
}

// Sums the heap use of the timed stretches into per-page counters.
struct HeapCounters {
  uint64_t calls = 0, allocated = 0, peak = 0;

  void Add(const heap::Stretch& s) {
    calls += s.Calls();
    allocated += s.Allocated();
    peak = std::max(peak, s.Peak());
  }
  void Report(benchmark::State& state) const {
    state.counters["heap_calls"] =
        benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
    state.counters["heap_MB"] =
        benchmark::Counter(double(allocated) / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["heap_peak_MB"] = double(peak) / 1e6;
  }
};

template <void (*Draw)(HDC)>
void Record(benchmark::State& state) {
  HDC dc = Setup();
  WarmUp<Draw>(dc);
  HeapCounters heapUse;
  uint64_t metafile = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StartPage(dc);
    {
      heap::Stretch page;
      state.ResumeTiming();
      Draw(dc);
      state.PauseTiming();
      heapUse.Add(page);
    }
    EndPage(dc);
    metafile = plat::gdi::ObjectAs<plat::gdi::DcObject>(dc)->lastPage.size();
    state.ResumeTiming();
  }
  heapUse.Report(state);
  state.counters["metafile_MB"] = double(metafile) / 1e6;
}

template <void (*Draw)(HDC)>
void Replay(benchmark::State& state) {
  HDC dc = Setup();
  WarmUp<Draw>(dc);
  HeapCounters heapUse;
  for (auto _ : state) {
    state.PauseTiming();
    StartPage(dc);
    Draw(dc);
    heap::Stretch page;
    state.ResumeTiming();
    bool played = EndPage(dc) > 0;
    state.PauseTiming();
    heapUse.Add(page);
    state.ResumeTiming();
    if (!played) {
      state.SkipWithError("EndPage failed");
      return;
    }
  }
  heapUse.Report(state);
}

// Fixed iteration counts: every recorded page is also played (untimed).
BENCHMARK(Replay<DrawNothing>)
    ->Name("EmptyPage_Replay")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(Record<DrawTextPage>)
    ->Name("TextPage_Record")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(Replay<DrawTextPage>)
    ->Name("TextPage_Replay")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(Record<DrawVectorPage>)
    ->Name("VectorPage_Record")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(Replay<DrawVectorPage>)
    ->Name("VectorPage_Replay")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
