// The engine's part of playing a page to a banding driver at 600 dpi on A4
// (4960 x 7016 pixels, 24-bit bands of 256 rows): every band gets every
// primitive of the page through the band painter, which skips what misses
// the band, clips and translates the rest, builds the objects and draws with
// the engine's routines. Only the painter's calls are timed; the driver's own
// band work (DrvStartBanding, DrvNextBand) is not. The heap counters are
// per page, of the painter's calls alone: heap calls, megabytes allocated,
// and the most in use at once above the page's start (heap_peak_MB). The
// time is wall-clock; engine_cpu_ms is the processor time of the same calls,
// which other work on a busy machine does not inflate.
//   BM_TextPage:   ~3,000 glyphs in 60 lines of 50.
//   BM_VectorPage: ~2,000 path segments: 100 filled and stroked polygons of
//                  10 segments, and 100 ten-segment polylines, cosmetic and wide.
#include <benchmark/benchmark.h>
#include <libloaderapi.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/machine.h"
#include "engine/engine_draw.h"
#include "engine/pdev.h"
#include "engine/testdriver/testdriver.h"
#include "heap_counter.h"
#include "spooler/spooler_host.h"

namespace {

using namespace plat::engine;

constexpr LONG kWidth = 4960, kHeight = 7016;

// The test driver as a banding A4 printer at 600 dpi, in a machine root of its own.
struct Device {
  std::filesystem::path root;
  HMODULE module = nullptr;
  std::unique_ptr<PDev> pdev;

  Device() {
    char pattern[] = "/tmp/xlbench-XXXXXX";
    root = mkdtemp(pattern);
    plat::SetMachineRoot(root);
    std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::filesystem::copy_file(bin / "libxltestdrv.so", root / "XLTESTDRV.DLL");
    std::filesystem::copy_file(bin / "libxltestdrv.so", root / "libxltestdrv.so");
    plat::wstring dll, so;
    plat::StageDriverFile(root / "XLTESTDRV.DLL", &dll);
    plat::StageDriverFile(root / "libxltestdrv.so", &so);
    module = LoadLibraryW(dll.c_str());
    auto configure = reinterpret_cast<XlTestDriverConfigureFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "XlTestDriverConfigure")));
    TestDriverConfig config;
    config.pageWidth = kWidth;
    config.pageHeight = kHeight;
    config.bandHeight = 256;
    config.hooks = 0;  // every primitive drawn by the engine
    configure(&config);
    pdev = PDev::Create(dll, u"", nullptr, nullptr, u"Bench");
    if (pdev) {
      pdev->EnableSurface();
    }
  }
  ~Device() {
    pdev.reset();
    FreeLibrary(module);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Plays a page, timing only the painter's calls.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class Draw>
void PlayTimed(benchmark::State& state, Device& device, Draw draw) {
  uint64_t calls = 0, allocated = 0, peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    double seconds = 0;
    uint64_t pageCalls = 0, pageBytes = 0, pagePeak = 0;
    bool ok = PlayPageBands(*device.pdev, [&](BandPainter& band) {
      auto start = std::chrono::steady_clock::now();
      double cpuStart = ThreadSeconds();
      heap::Stretch heapUse;
      bool drawn = draw(band);
      cpu += ThreadSeconds() - cpuStart;
      pageCalls += heapUse.Calls();
      pageBytes += heapUse.Allocated();
      pagePeak = std::max(pagePeak, heapUse.Peak());
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return drawn;
    });
    if (!ok) {
      state.SkipWithError("the page was refused");
      return;
    }
    state.SetIterationTime(seconds);
    calls += pageCalls;
    allocated += pageBytes;
    peak = std::max(peak, pagePeak);
  }
  state.counters["heap_calls"] =
      benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
  state.counters["heap_MB"] =
      benchmark::Counter(double(allocated) / 1e6, benchmark::Counter::kAvgIterations);
  state.counters["heap_peak_MB"] = double(peak) / 1e6;
  state.counters["engine_cpu_ms"] =
      benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_TextPage(benchmark::State& state) {
  Device device;
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  if (!device.pdev || !in) {
    state.SkipWithError("no device or no font");
    return;
  }
  auto file = std::make_shared<std::vector<BYTE>>(std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>());
  // 60 lines of 50 glyphs at 10 points (83 pixels an em).
  std::vector<DrawText> lines(60);
  for (size_t l = 0; l < lines.size(); ++l) {
    DrawText& t = lines[l];
    t.font.file = file;
    t.font.id = 1;
    t.font.emPixels = 83;
    for (int g = 0; g < 50; ++g) {
      t.glyphs.push_back(HGLYPH(36 + (g * 7 + l) % 52));  // letters
      t.positions.push_back({300 + g * 84, LONG(400 + l * 105)});
    }
  }
  PlayTimed(state, device, [&](BandPainter& band) {
    for (const DrawText& t : lines) {
      if (!band.TextOut(t, {})) {
        return false;
      }
    }
    return true;
  });
  state.counters["glyphs"] = 3000;
}
BENCHMARK(BM_TextPage)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VectorPage(benchmark::State& state) {
  Device device;
  if (!device.pdev) {
    state.SkipWithError("no device");
    return;
  }
  std::vector<DrawPath> polygons, polylines;
  for (int i = 0; i < 100; ++i) {
    DrawPath p;
    double cx = 400 + (i % 10) * 450, cy = 500 + (i / 10) * 650, r = 200;
    for (int k = 0; k < 10; ++k) {
      double a = k * 2 * M_PI / 10;
      FIX x = FIX(std::lround((cx + r * std::cos(a)) * 16)),
          y = FIX(std::lround((cy + r * std::sin(a)) * 16));
      k == 0 ? p.MoveTo(x, y) : p.LineTo(x, y);
    }
    p.CloseFigure();
    polygons.push_back(p);
    DrawPath q;
    for (int k = 0; k <= 10; ++k) {
      FIX x = FIX((200 + k * 450) * 16), y = FIX((300 + i * 68 + (k % 2) * 40) * 16);
      k == 0 ? q.MoveTo(x, y) : q.LineTo(x, y);
    }
    polylines.push_back(q);
  }
  DrawBrush fill, ink;
  fill.color = 0x3080C0;
  ink.color = 0;
  DrawPen cosmetic, wide;
  wide.geometric = true;
  wide.width = 12;
  MIX copy = MakeMix(R2_COPYPEN, R2_COPYPEN);
  PlayTimed(state, device, [&](BandPainter& band) {
    for (size_t i = 0; i < polygons.size(); ++i) {
      if (!band.StrokeAndFillPath(polygons[i], cosmetic, ink, fill, copy, FP_ALTERNATEMODE, {}) ||
          !band.StrokePath(polylines[i], i % 2 ? wide : cosmetic, ink, copy, {})) {
        return false;
      }
    }
    return true;
  });
  state.counters["segments"] = 2000;
}
BENCHMARK(BM_VectorPage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
