// Whole pages through the band output: an A4 page at 600 dpi, drawn into the
// band bitmap of a device context made by DrvEnablePDEV and DrvEnableSurface,
// converted band by band with ConvertBand into the page's raster stream, in
// normal mode and in CAPT mode, in colour and in grey, for a text-like page (about 5 % black
// strokes and rules), a full-page photograph (smooth colour with noise) and a page of flat tints.
// The stream goes to a counting sink in place of the spooler.
//
// Reported: pages a second (items), megabytes of page RGB a second (bytes),
// stream bytes a page and heap allocations a page (every malloc, calloc,
// realloc and operator new made while pages are converted; the pool takes
// its blocks from the same heap, so they count too). The first page, which
// loads the colour table and the calibration curves, is converted before
// the timing starts; its allocations are reported apart.
#include <benchmark/benchmark.h>
#include <winddi.h>
#include <windows.h>
#include <winspool.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/machine.h"
#include "engine/engine_internal.h"
#include "render/core/device_context.h"
#include "render/core/output_channel.h"
#include "render/raster/band.h"
#include "spooler/spooler_host.h"

// ---- Heap calls of the process ---------------------------------------------

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<uint64_t> gHeapCalls{0};
}

extern "C" void* malloc(size_t n) {
  gHeapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  gHeapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  gHeapCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

using xl::DriverDevmode;
using xl::render::DeviceContext;

constexpr const char16_t* kPrinter = u"Xeo kq5800";

// ---- The stream sink ---------------------------------------------------------

std::atomic<uint64_t> gStreamBytes{0};

BOOL WINAPI CountBytes(HANDLE, LPVOID, DWORD length, LPDWORD written) {
  gStreamBytes.fetch_add(length, std::memory_order_relaxed);
  *written = length;
  return TRUE;
}

// ---- A machine with the printer installed -------------------------------------

class Machine {
 public:
  Machine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xlbandbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    root_ = pattern;
    plat::SetMachineRoot(root_);
    const std::filesystem::path staging = root_ / "host-files";
    std::filesystem::create_directories(staging);
    for (const char* name : {"XLRENDER.DLL", "XLCONFIG.DLL"}) {
      std::ofstream(staging / name) << "module " << name;
    }
    plat::wstring driver, config;
    const std::filesystem::path ppd =
        std::filesystem::path(XL_SOURCE_DIR) / "resources" / "kq5800" / "KQ5800.PPD";
    if (!plat::StageDriverFile(staging / "XLRENDER.DLL", &driver) ||
        !plat::StageDriverFile(staging / "XLCONFIG.DLL", &config) ||
        !plat::StageDriverFile(ppd, &dataFile_)) {
      std::abort();
    }
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(kPrinter);
    info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    info.pDriverPath = driver.data();
    info.pDataFile = dataFile_.data();
    info.pConfigFile = config.data();
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) {
      std::abort();
    }
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(kPrinter);
    p.pPortName = const_cast<LPWSTR>(u"null:");
    p.pDriverName = const_cast<LPWSTR>(kPrinter);
    p.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    if (printer_ == nullptr) {
      std::abort();
    }
  }
  ~Machine() {
    ClosePrinter(printer_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  HANDLE printer() const { return printer_; }
  const plat::wstring& dataFile() const { return dataFile_; }

 private:
  std::filesystem::path root_;
  plat::wstring dataFile_;
  HANDLE printer_ = nullptr;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// ---- A device context with its surface -----------------------------------------

class Device {
 public:
  Device(bool capt, bool color) {
    Machine& m = TheMachine();
    device_.printer = m.printer();
    device_.dataFile = m.dataFile();
    hdev_ = plat::engine::RegisterDevice(&device_);

    // The printer's defaults with A4 portrait at 600 dpi, colour or grey, and
    // the CAPT switch.
    DriverDevmode dm = Enable(nullptr)->devmode;
    Disable();
    dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    dm.dm.dmPaperSize = DMPAPER_A4;
    dm.dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dm.dmPrintQuality = 600;
    dm.priv.colorModel = color ? 2 : 1;
    dm.priv.colorMode = 0;  // Match Monitor
    dm.priv.graphicsFlags =
        static_cast<WORD>(capt ? dm.priv.graphicsFlags | 0x80 : dm.priv.graphicsFlags & ~0x80);
    dc_ = Enable(&dm);
    surface_ = DrvEnableSurface(dhpdev_);
    so_ = surface_ != nullptr ? EngLockSurface(surface_) : nullptr;
    if (so_ == nullptr || so_->iBitmapFormat != BMF_24BPP || dc_->captMode != (capt ? 1 : 0)) {
      std::abort();
    }
    dc_->outputMode = xl::render::kOutputSpooler;
    dc_->outputEnabled = 1;
  }
  ~Device() {
    EngUnlockSurface(so_);
    DrvDisableSurface(dhpdev_);
    Disable();
    plat::engine::UnregisterDevice(hdev_);
  }

  DeviceContext* dc() const { return dc_; }
  SURFOBJ* band() const { return so_; }

 private:
  DeviceContext* Enable(const DriverDevmode* settings) {
    GDIINFO caps{};
    DEVINFO info{};
    HSURF patterns[6] = {};
    DriverDevmode copy{};
    if (settings != nullptr) {
      copy = *settings;
    }
    dhpdev_ = DrvEnablePDEV(settings != nullptr ? &copy.dm : nullptr, nullptr, 6, patterns,
                            sizeof caps, reinterpret_cast<ULONG*>(&caps), sizeof info, &info, hdev_,
                            const_cast<LPWSTR>(kPrinter), device_.printer);
    if (dhpdev_ == nullptr) {
      std::abort();
    }
    device_.dhpdev = dhpdev_;
    DrvCompletePDEV(dhpdev_, hdev_);
    return reinterpret_cast<DeviceContext*>(dhpdev_);
  }
  void Disable() {
    DrvDisablePDEV(dhpdev_);
    dhpdev_ = nullptr;
  }

  plat::engine::Device device_;
  HDEV hdev_ = nullptr;
  DHPDEV dhpdev_ = nullptr;
  DeviceContext* dc_ = nullptr;
  HSURF surface_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// ---- Page content ----------------------------------------------------------

enum Content { kText, kPhoto, kTint };

// The pixels of page row `y` (`width` pixels, blue, green, red).
void PageRow(Content content, LONG y, LONG width, std::mt19937& rng, BYTE* out) {
  switch (content) {
    case kText: {
      // Lines of 40-pixel glyph cells on a 100-row pitch: two vertical
      // strokes and a bar per glyph, word gaps, and a rule every tenth line.
      const LONG line = y / 100, in = y % 100;
      const bool rule = line % 10 == 9 && in >= 40 && in < 44;
      const bool glyphRow = in >= 20 && in < 62;
      for (LONG x = 0; x < width; ++x) {
        bool ink = rule && x > 150 && x < width - 150;
        if (glyphRow && x > 150 && x < width - 150) {
          const LONG cell = (x - 150) / 40, cx = (x - 150) % 40;
          const bool word = (cell * 7 + line * 3) % 9 != 0;
          ink = word && ((cx >= 6 && cx < 10) || (cx >= 26 && cx < 30 && in > 30) ||
                         (in >= 38 && in < 42 && cx >= 6 && cx < 30));
        }
        const BYTE v = ink ? 0 : 255;
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
      break;
    }
    case kPhoto: {
      // A smooth landscape-like picture: slow gradients and waves with sensor noise.
      for (LONG x = 0; x < width; ++x) {
        const double u = double(x) / width, v = double(y) / 7000.0;
        const double sky = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v);
        const double hill = 0.5 + 0.5 * std::cos(9.0 * u * v + 2.0 * u);
        const int noise = int(rng() % 13) - 6;
        auto clamp = [](double d) { return BYTE(d < 0 ? 0 : d > 255 ? 255 : d); };
        out[3 * x] = clamp(60 + 170 * sky * (1 - v) + noise);
        out[3 * x + 1] = clamp(40 + 160 * hill + noise);
        out[3 * x + 2] = clamp(30 + 200 * v * hill + noise);
      }
      break;
    }
    case kTint: {
      // Bands of flat tints a sixth of the page high, each split in two columns.
      static const BYTE kTints[6][2][3] = {
          {{230, 200, 180}, {180, 220, 250}}, {{200, 200, 200}, {150, 90, 30}},
          {{250, 240, 200}, {120, 160, 210}}, {{60, 60, 200}, {220, 180, 220}},
          {{170, 230, 170}, {255, 255, 230}}, {{90, 90, 90}, {240, 220, 160}}};
      const BYTE(*tint)[3] = kTints[(y / 1200) % 6];
      for (LONG x = 0; x < width; ++x) {
        const BYTE* c = tint[x < width / 2 ? 0 : 1];
        out[3 * x] = c[0];
        out[3 * x + 1] = c[1];
        out[3 * x + 2] = c[2];
      }
      break;
    }
  }
}

// The page: `height` rows of `width` pixels, drawn once.
std::vector<BYTE> DrawPage(Content content, LONG width, LONG height) {
  std::vector<BYTE> page(size_t(width) * 3 * height);
  std::mt19937 rng(7);
  for (LONG y = 0; y < height; ++y) {
    PageRow(content, y, width, rng, &page[size_t(y) * width * 3]);
  }
  return page;
}

// ---- The benchmark -----------------------------------------------------------

void BM_Page(benchmark::State& state) {
  const auto content = static_cast<Content>(state.range(0));
  const bool capt = state.range(1) != 0;
  const bool color = state.range(2) != 0;
  Device device(capt, color);
  DeviceContext* dc = device.dc();
  SURFOBJ* band = device.band();
  const LONG width = band->sizlBitmap.cx;
  const LONG bandRows = band->sizlBitmap.cy;
  const LONG pageRows = dc->surfaceSize.cy > 0 ? dc->surfaceSize.cy : bandRows;
  const std::vector<BYTE> page = DrawPage(content, width, pageRows);
  const size_t rowBytes = size_t(width) * 3;

  // Loads the band bitmap with the page rows from `top` (the engine draws them).
  auto fillBand = [&](LONG top, LONG rows) {
    for (LONG r = 0; r < rows; ++r) {
      std::memcpy(static_cast<BYTE*>(band->pvScan0) + ptrdiff_t(r) * band->lDelta,
                  &page[size_t(top + r) * rowBytes], rowBytes);
    }
  };
  const bool oneBand = bandRows >= pageRows;
  if (oneBand) {
    fillBand(0, pageRows);
  }

  // One page: every band converted; false when a band fails.
  auto convertPage = [&](bool timed) {
    dc->pageImageHeight = pageRows;
    dc->imageOpen = 0;
    for (LONG top = 0; top < pageRows; top += bandRows) {
      const LONG rows = std::min(bandRows, pageRows - top);
      if (!oneBand) {
        if (timed) {
          state.PauseTiming();
        }
        fillBand(top, rows);
        if (timed) {
          state.ResumeTiming();
        }
      }
      dc->contentFlags |= xl::render::kBandContent;
      if (content == kPhoto) {
        dc->contentFlags |= xl::render::kPhotoContent;
      }
      const RECTL src{0, 0, width, rows};
      const RECTL dest{0, top, width, top + rows};
      if (!xl::raster::ConvertBand(dc, band, &src, &dest, FALSE, 0)) {
        return false;
      }
      dc->contentFlags &= ~xl::render::kBandContent;
    }
    return true;
  };

  plat::WritePrinterHook previous = plat::SetWritePrinterHook(&CountBytes);
  // The first page loads the colour table and the calibration curves.
  const uint64_t heapAtStart = gHeapCalls.load(std::memory_order_relaxed);
  if (!convertPage(false)) {
    state.SkipWithError("ConvertBand failed");
  }
  const uint64_t firstPageHeapCalls = gHeapCalls.load(std::memory_order_relaxed) - heapAtStart;

  uint64_t pages = 0, heapCalls = 0, streamBytes = 0;
  for (auto _ : state) {
    const uint64_t heapBefore = gHeapCalls.load(std::memory_order_relaxed);
    const uint64_t bytesBefore = gStreamBytes.load(std::memory_order_relaxed);
    if (!convertPage(true)) {
      state.SkipWithError("ConvertBand failed");
      break;
    }
    heapCalls += gHeapCalls.load(std::memory_order_relaxed) - heapBefore;
    const uint64_t written = gStreamBytes.load(std::memory_order_relaxed) - bytesBefore;
    if (written == 0) {
      state.SkipWithError("the page wrote no stream");
      break;
    }
    streamBytes += written;
    ++pages;
  }
  plat::SetWritePrinterHook(previous);

  state.SetItemsProcessed(int64_t(pages));
  state.SetBytesProcessed(int64_t(pages * rowBytes * pageRows));
  state.counters["job_bytes_per_page"] = pages ? double(streamBytes) / pages : 0;
  state.counters["allocs_per_page"] = pages ? double(heapCalls) / pages : 0;
  state.counters["first_page_allocs"] = double(firstPageHeapCalls);
  state.counters["band_rows"] = bandRows;
  state.SetLabel(std::to_string(width) + "x" + std::to_string(pageRows));
}

BENCHMARK(BM_Page)
    ->ArgNames({"content", "capt", "color"})
    ->ArgsProduct({{kText, kPhoto, kTint}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
