// Device-surface output (graphics mode 1) of whole A4 pages at 600 dpi,
// printed through the application side to the kq5800 renderer of this build:
// a vector page of 2,000 path segments (polylines, polygons, Béziers,
// rectangles and ellipses with solid and hatched brushes, several pens) and
// an image page (a 24-bit photograph of 1,200 x 900 pixels, stretched, and
// four 8-bit images). Reported per page: pages a second (the benchmark's
// time is the whole page, drawing calls to EndPage) and the job stream's
// bytes (stream_bytes, from the spooled job file).
#include <benchmark/benchmark.h>
#include <windows.h>
#include <winspool.h>

#include <cmath>
#include <cstdlib>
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

constexpr const char16_t* kPrinter = u"Xeo kq5800";

// A machine root with the renderer of this build installed, printing to a
// file.
std::filesystem::path Setup() {
  // The lambda runs once per process and later calls return the cached path. The root is removed
  // first so that the copy_file calls below, which fail when a destination already exists, also
  // work after an earlier run.
  static std::filesystem::path out = [] {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / "xl-device-vector-bench";
    std::filesystem::remove_all(root);
    const std::filesystem::path staging = root / "host-files";
    std::filesystem::create_directories(staging);
    std::filesystem::create_directories(root / "c" / "out");
    plat::SetMachineRoot(root);
    // The renderer library is taken from the directory of the running benchmark binary, so the
    // installed renderer is the one of this build.
    const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::filesystem::copy_file(bin / "libxlrender.so", staging / "XLRENDER.DLL");
    std::filesystem::copy_file(bin / "libxlrender.so", staging / "libxlrender.so");
    std::filesystem::copy_file(
        std::filesystem::path(XL_SOURCE_DIR) / "resources" / "kq5800" / "KQ5800.PPD",
        staging / "KQ5800.PPD");
    std::ofstream(staging / "XLCONFIG.DLL") << "interface";
    std::u16string paths[4];
    const char* names[4] = {"XLRENDER.DLL", "KQ5800.PPD", "XLCONFIG.DLL", "libxlrender.so"};
    for (int i = 0; i < 4; ++i) {
      if (!plat::StageDriverFile(staging / names[i], &paths[i])) {
        std::abort();
      }
    }
    // pDependentFiles is a list of strings ended by an empty one: the appended u'\0' plus the
    // string's own terminator give the double null.
    std::u16string deps = paths[3] + u'\0';
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(kPrinter);
    info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    info.pDriverPath = paths[0].data();
    info.pDataFile = paths[1].data();
    info.pConfigFile = paths[2].data();
    info.pDependentFiles = deps.data();
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) {
      std::abort();
    }
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(kPrinter);
    // The port is a file. PrintPages reads the size of the returned path after each job, then
    // removes it.
    p.pPortName = const_cast<LPWSTR>(u"C:\\Out\\job.prn");
    p.pDriverName = const_cast<LPWSTR>(kPrinter);
    p.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    if (printer == nullptr) {
      std::abort();
    }
    // Only the installation is needed; CreateDCW opens the printer by name later.
    ClosePrinter(printer);
    return root / "c" / "out" / "job.prn";
  }();
  return out;
}

// The printer's defaults on A4 at 600 dpi, drawn on a device surface.
DEVMODEW* Settings() {
  // The defaults are built once, but the A4, 600 dpi and gMode values are written into the same
  // static copy on every call, so every caller gets the same pointer.
  static xl::DriverDevmode defaults = [] {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr)) {
      std::abort();
    }
    model::BinaryModel* model = model::AcquireModel(printer, false);
    xl::ProcessorInfo processor;
    xl::FillProcessorInfo(printer, &processor);
    xl::DriverDevmode d{};
    // A null model aborts before BuildDefaultDevmode would dereference it.
    if (model == nullptr || !xl::BuildDefaultDevmode(&d, kPrinter, *model, true, printer,
                                                     &processor, xl::DefaultContext{})) {
      std::abort();
    }
    model::ReleaseModel(model);
    ClosePrinter(printer);
    return d;
  }();
  xl::DriverDevmode* d = &defaults;
  d->dm.dmPaperSize = DMPAPER_A4;
  d->dm.dmOrientation = DMORIENT_PORTRAIT;
  d->dm.dmPrintQuality = 600;
  d->dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
  // gMode 1 selects device-surface output.
  d->priv.gMode = 1;
  return &d->dm;
}

// 2,000 segments: 100 polylines of 8, 50 five-point stars, 50 Béziers of 3
// curves, 100 rectangles and 100 ellipses (4 curves each) — with three pens
// and a solid and a hatched brush.
void VectorPage(HDC dc) {
  // The pens cycle with i % 3 and the brushes with i % 2. For example, i = 4 takes the wide red
  // pen and the solid brush.
  HPEN pens[3] = {CreatePen(PS_SOLID, 1, RGB(0, 0, 0)), CreatePen(PS_SOLID, 6, RGB(200, 0, 0)),
                  CreatePen(PS_DASH, 1, RGB(0, 0, 160))};
  HBRUSH brushes[2] = {CreateSolidBrush(RGB(240, 200, 40)),
                       CreateHatchBrush(HS_DIAGCROSS, RGB(0, 120, 0))};
  for (int i = 0; i < 100; ++i) {
    SelectObject(dc, pens[i % 3]);
    POINT line[9];
    for (int k = 0; k < 9; ++k) {
      // Nine points give 8 segments, zig-zagging 40 pixels. The 100 lines sit on a 60-row pitch
      // from y = 100 down to 6040.
      line[k] = {100 + k * 50, 100 + i * 60 + (k % 2) * 40};
    }
    Polyline(dc, line, 9);
  }
  for (int i = 0; i < 50; ++i) {
    SelectObject(dc, brushes[i % 2]);
    POINT star[5];
    for (int k = 0; k < 5; ++k) {
      // Stepping the angle by 4π/5 visits every second vertex of a pentagon, so the closed polygon
      // is a five-point star. For example, k = 1 gives -π/2 + 0.8π = 0.3π.
      const double a = -M_PI / 2 + k * 4 * M_PI / 5;
      star[k] = {LONG(700 + (i % 5) * 180 + 80 * std::cos(a)),
                 LONG(200 + (i / 5) * 200 + 80 * std::sin(a))};
    }
    Polygon(dc, star, 5);
    // Ten points are a start point plus 3 cubic curves of 3 points each.
    POINT curve[10];
    for (int k = 0; k < 10; ++k) {
      curve[k] = {1700 + k * 60, 200 + i * 120 + (k % 3) * 50};
    }
    PolyBezier(dc, curve, 10);
  }
  for (int i = 0; i < 100; ++i) {
    SelectObject(dc, brushes[i % 2]);
    SelectObject(dc, pens[i % 3]);
    // Each row holds 10 cells on a 220-pixel pitch, each 180 x 120 pixels. The ellipses repeat the
    // grid 1,700 rows lower.
    Rectangle(dc, 100 + (i % 10) * 220, 2400 + (i / 10) * 160, 280 + (i % 10) * 220,
              2520 + (i / 10) * 160);
    Ellipse(dc, 100 + (i % 10) * 220, 4100 + (i / 10) * 160, 280 + (i % 10) * 220,
            4220 + (i / 10) * 160);
  }
  // Stock objects are selected first so that the created pens and brushes are no longer selected
  // into the DC when they are deleted.
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  for (HPEN p : pens) {
    DeleteObject(p);
  }
  for (HBRUSH b : brushes) {
    DeleteObject(b);
  }
}

struct Dib {
  BITMAPINFOHEADER header{};
  RGBQUAD palette[256]{};
  std::vector<BYTE> bits;
};

Dib MakeDib(int bitsPerPixel, LONG w, LONG h) {
  Dib d;
  // The negative height makes the DIB top-down, with the first row in memory at the top of the
  // image.
  d.header = {sizeof d.header, w, -h, 1, WORD(bitsPerPixel), BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) {
    // The palette is read only for the 8-bit image; the 24-bit one carries its colours in the
    // bits.
    d.palette[i] = {BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
  }
  // Rows are padded to a multiple of 4 bytes. For 24 bits at 1,200 pixels, (28800 + 31) / 32 * 4 =
  // 3600; for 8 bits at 400 pixels, it is 400.
  const LONG stride = (w * bitsPerPixel + 31) / 32 * 4;
  d.bits.resize(size_t(stride) * h);
  uint32_t seed = 7;
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < stride; ++x) {
      // A linear congruential step. Its top 4 bits add 0 to 15 of noise to a diagonal ramp, and
      // the BYTE cast wraps the sum.
      seed = seed * 1103515245 + 12345;
      d.bits[size_t(y) * stride + x] = BYTE((x * 3 + y) / 7 + (seed >> 28));
    }
  }
  return d;
}

void ImagePage(HDC dc) {
  // Both images are made on the first call only, outside any later iteration's drawing cost.
  static const Dib photo = MakeDib(24, 1200, 900);
  static const Dib indexed = MakeDib(8, 400, 300);
  // The photograph is stretched twice in each direction, from 1200 x 900 to 2400 x 1800.
  StretchDIBits(dc, 200, 200, 2400, 1800, 0, 0, 1200, 900, photo.bits.data(),
                reinterpret_cast<const BITMAPINFO*>(&photo.header), DIB_RGB_COLORS, SRCCOPY);
  for (int i = 0; i < 4; ++i) {
    // The four 8-bit images are copied 1:1 in a 2 x 2 grid below the photograph.
    StretchDIBits(dc, 200 + (i % 2) * 1300, 2300 + (i / 2) * 1000, 400, 300, 0, 0, 400, 300,
                  indexed.bits.data(), reinterpret_cast<const BITMAPINFO*>(&indexed.header),
                  DIB_RGB_COLORS, SRCCOPY);
  }
}

void PrintPages(benchmark::State& state, void (*draw)(HDC)) {
  const std::filesystem::path out = Setup();
  DEVMODEW* settings = Settings();
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Each iteration is a whole job, so the timed span includes creating the DC, starting the
    // document and ending it, not just the drawing calls.
    HDC dc = CreateDCW(nullptr, kPrinter, nullptr, settings);
    DOCINFOW doc{sizeof doc, u"bench", nullptr, nullptr, 0};
    if (dc == nullptr || StartDocW(dc, &doc) <= 0 || StartPage(dc) <= 0) {
      state.SkipWithError("the printer did not start a page");
      break;
    }
    draw(dc);
    if (EndPage(dc) <= 0 || EndDoc(dc) <= 0) {
      state.SkipWithError("the page failed");
      break;
    }
    DeleteDC(dc);
    // Only the last job's size is kept. The file is removed so that the next job's size is its
    // own.
    bytes = std::filesystem::file_size(out);
    std::filesystem::remove(out);
  }
  // kIsRate divides the iteration count by the elapsed time, giving pages per second.
  state.counters["pages_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["stream_bytes"] = double(bytes);
}

void BM_VectorPage(benchmark::State& state) {
  PrintPages(state, VectorPage);
}
void BM_ImagePage(benchmark::State& state) {
  PrintPages(state, ImagePage);
}

BENCHMARK(BM_VectorPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagePage)->Unit(benchmark::kMillisecond);

}  // namespace
