// Throughput of the raster row converters and plane row coders on A4 rows at
// 600 dpi (4,960 pixels): text-like rows (mostly white, black strokes),
// photo-like rows (a different colour every few pixels) and flat tints.
// Converters report megabytes of 24-bit source a second, coders megabytes of
// plane row. Every buffer is made before the timed loop; nothing is allocated
// per row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "render/raster/color.h"
#include "render/raster/compress.h"
#include "render/raster/rowconv.h"

namespace {

using xl::raster::ColorParams;
using Bytes = std::vector<BYTE>;

constexpr LONG kWidth = 4960;

enum Content { kText, kPhoto, kTint, kNoisyPhoto };

Bytes SourceRow(Content content) {
  Bytes row;
  row.reserve(kWidth * 3);
  std::mt19937 rng(42);
  BYTE r = 0, g = 0, b = 0;
  for (LONG x = 0; x < kWidth; ++x) {
    switch (content) {
      case kText: {
        const bool ink = (x / 4) % 9 == 0 || ((x / 60) % 4 == 0 && (x / 2) % 3 == 0);
        r = g = b = ink ? 0 : 255;
        break;
      }
      case kPhoto:
        if (x % 3 == 0) {  // short runs, smoothly varying colour with noise
          r = static_cast<BYTE>(128 + 100 * ((x / 500) % 2 ? 1 : -1) * (x % 500) / 500 + rng() % 9);
          g = static_cast<BYTE>((x * 255 / kWidth + rng() % 9) & 255);
          b = static_cast<BYTE>(200 - (x % 700) / 4 + rng() % 9);
        }
        break;
      case kTint:
        r = 200, g = 150, b = 90;
        break;
      case kNoisyPhoto:  // a scanned photograph: a gradient with sensor noise on every pixel
        r = static_cast<BYTE>(60 + x * 150 / kWidth + rng() % 13);
        g = static_cast<BYTE>(40 + (x % 1200) / 8 + rng() % 13);
        b = static_cast<BYTE>(200 - x * 120 / kWidth + rng() % 13);
        break;
    }
    row.insert(row.end(), {r, g, b});
  }
  return row;
}

struct Converter {
  Bytes block = Bytes(xl::raster::kColorBlockBytes);
  ColorParams cp{};

  Converter() {
    cp.colorOn = 1;
    cp.colorLut = block.data();
    cp.curves = block.data() + xl::raster::kColorLutBytes;
    for (size_t i = 0; i < 4 * 256; ++i) {
      cp.curves[i] = static_cast<BYTE>(i);
    }
    const auto table = xl::raster::ParseColorTableRecord(
        xl::raster::BuiltinColorTable(xl::raster::kKindMatchMonitor, false, false));
    (void)xl::raster::InstallColorTable(*table, xl::raster::kColorLutBytes, cp);
    xl::raster::SetBlackAmounts(cp);
  }
};

void ConvertBench(benchmark::State& state, xl::raster::RowConverter conv, bool four) {
  Converter c;
  const Bytes src = SourceRow(static_cast<Content>(state.range(0)));
  const size_t planeBytes = four ? kWidth / 2 : kWidth / 8;
  Bytes planes(4 * planeBytes);
  LONG y = 0;
  for (auto _ : state) {
    BYTE flags = conv(src.data(), &planes[0], &planes[planeBytes], &planes[2 * planeBytes],
                      &planes[3 * planeBytes], c.cp, 0, y++, 3, kWidth);
    benchmark::DoNotOptimize(flags);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * 3);
}

void BM_ConvertRowTable1(benchmark::State& s) {
  ConvertBench(s, xl::raster::ConvertRowTable1, false);
}
void BM_ConvertRowTable4(benchmark::State& s) {
  ConvertBench(s, xl::raster::ConvertRowTable4, true);
}
void BM_ConvertRowTableAdjust1(benchmark::State& s) {
  ConvertBench(s, xl::raster::ConvertRowTableAdjust1, false);
}
void BM_ConvertRowGrey1(benchmark::State& s) {
  ConvertBench(s, xl::raster::ConvertRowGrey1, false);
}
// The converters a page uses: the wide-register ones where the processor has them.
void BM_SelectedRowTable1(benchmark::State& s) {
  ConvertBench(s, xl::raster::SelectRowConverter(xl::raster::RowKind::kTable, false), false);
}
void BM_SelectedRowTable4(benchmark::State& s) {
  ConvertBench(s, xl::raster::SelectRowConverter(xl::raster::RowKind::kTable, true), true);
}
// Arguments: 0 text, 1 photo, 2 flat tint, 3 photo with noise on every pixel.
BENCHMARK(BM_SelectedRowTable1)->DenseRange(0, 3);
BENCHMARK(BM_SelectedRowTable4)->DenseRange(0, 3);
BENCHMARK(BM_ConvertRowTable1)->DenseRange(0, 2);
BENCHMARK(BM_ConvertRowTable4)->DenseRange(0, 2);
BENCHMARK(BM_ConvertRowTableAdjust1)->DenseRange(0, 2);
BENCHMARK(BM_ConvertRowGrey1)->DenseRange(0, 2);

// One halftoned plane row (plane p) of the given content, 1 or 4 bits a pixel.
Bytes PlaneRow(Content content, int plane, bool four) {
  Converter c;
  const Bytes src = SourceRow(content);
  const size_t planeBytes = four ? kWidth / 2 : kWidth / 8;
  Bytes planes(4 * planeBytes);
  (four ? xl::raster::ConvertRowTable4 : xl::raster::ConvertRowTable1)(
      src.data(), &planes[0], &planes[planeBytes], &planes[2 * planeBytes], &planes[3 * planeBytes],
      c.cp, 0, 5, 3, kWidth);
  return Bytes(planes.begin() + static_cast<long>(plane * planeBytes),
               planes.begin() + static_cast<long>((plane + 1) * planeBytes));
}

void FramedBench(benchmark::State& state, xl::raster::FramedCoder coder, int plane, bool four) {
  const Bytes row = PlaneRow(static_cast<Content>(state.range(0)), plane, four);
  Bytes dst(xl::raster::SymbolsCodedBound(row.size(), 8) + xl::raster::CaptCodedBound(row.size()));
  BYTE sum = 0;
  size_t coded = 0;
  for (auto _ : state) {
    coded = coder(row, dst, sum);
    benchmark::DoNotOptimize(coded);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * row.size()));
  state.counters["coded/row"] = static_cast<double>(coded) / static_cast<double>(row.size());
}

void BM_CodeSymbols20(benchmark::State& s) {
  FramedBench(s, xl::raster::CodeSymbols20, 0, false);
}
void BM_CodeSymbols12(benchmark::State& s) {
  FramedBench(s, xl::raster::CodeSymbols12, 3, false);
}
void BM_CodeSymbols8(benchmark::State& s) {
  FramedBench(s, xl::raster::CodeSymbols8, 2, false);
}
void BM_CodeCapt(benchmark::State& s) {
  FramedBench(s, xl::raster::CodeCapt, 0, true);
}
BENCHMARK(BM_CodeSymbols20)->DenseRange(0, 2);
BENCHMARK(BM_CodeSymbols12)->DenseRange(0, 2);
BENCHMARK(BM_CodeSymbols8)->DenseRange(0, 2);
BENCHMARK(BM_CodeCapt)->DenseRange(0, 2);

// Delta rows of black: two rows of the page a few rows apart.
void BM_CodeDeltaRow(benchmark::State& state) {
  const Content content = static_cast<Content>(state.range(0));
  const Bytes row = PlaneRow(content, 3, false);
  Converter c;
  const Bytes src = SourceRow(content);
  Bytes planes(4 * (kWidth / 8));
  xl::raster::ConvertRowTable1(src.data(), &planes[0], &planes[kWidth / 8], &planes[kWidth / 4],
                               &planes[3 * (kWidth / 8)], c.cp, 0, 9, 3, kWidth);
  const Bytes seed(planes.begin() + 3 * (kWidth / 8), planes.end());
  Bytes previous = seed;
  Bytes dst(xl::raster::DeltaRowCodedBound(row.size()));
  BYTE sum = 0;
  size_t coded = 0;
  for (auto _ : state) {
    std::copy(seed.begin(), seed.end(), previous.begin());  // the coder overwrites it
    coded = xl::raster::CodeDeltaRow(row, previous, dst, sum);
    benchmark::DoNotOptimize(coded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * row.size()));
  state.counters["coded/row"] = static_cast<double>(coded) / static_cast<double>(row.size());
}
BENCHMARK(BM_CodeDeltaRow)->DenseRange(0, 2);

}  // namespace
