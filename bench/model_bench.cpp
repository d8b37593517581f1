// Parse and cache-load times of the kq5800 model description: the text parse
// with the build of the binary block (what a load without a current cache
// costs) against taking a cache file's bytes (what every later load costs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/binary_model.h"
#include "common/model_description.h"

namespace {

// The shipped description: from the source tree when XL_SOURCE_ROOT is set,
// else the copy the build puts beside the programs.
std::vector<uint8_t> Description() {
  std::filesystem::path file;
  if (const char* src = std::getenv("XL_SOURCE_ROOT")) {
    file = std::filesystem::path(src) / "resources" / "kq5800" / "KQ5800.PPD";
  } else {
    std::error_code ec;
    file = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "KQ5800.PPD";
  }
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::u16string kPath = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\KQ5800.PPD";

void BM_ParseDescription(benchmark::State& state) {
  std::vector<uint8_t> text = Description();
  if (text.empty()) {
    state.SkipWithError("KQ5800.PPD not found (set XL_SOURCE_ROOT)");
    return;
  }
  for (auto _ : state) {
    auto d = model::ParseModelDescriptionText(text, kPath);
    benchmark::DoNotOptimize(d.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDescription);

void BM_ParseAndBuild(benchmark::State& state) {
  std::vector<uint8_t> text = Description();
  if (text.empty()) {
    state.SkipWithError("KQ5800.PPD not found (set XL_SOURCE_ROOT)");
    return;
  }
  for (auto _ : state) {
    auto d = model::ParseModelDescriptionText(text, kPath);
    auto m = model::BuildBinaryModel(*d);
    benchmark::DoNotOptimize(m.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndBuild);

void BM_LoadFromCacheBytes(benchmark::State& state) {
  std::vector<uint8_t> text = Description();
  if (text.empty()) {
    state.SkipWithError("KQ5800.PPD not found (set XL_SOURCE_ROOT)");
    return;
  }
  auto d = model::ParseModelDescriptionText(text, kPath);
  auto built = model::BuildBinaryModel(*d);
  std::vector<uint8_t> cache(built->Bytes().begin(), built->Bytes().end());
  auto version = model::QuickFileVersion(text);
  for (auto _ : state) {
    std::vector<uint8_t> copy = cache;  // the copy the loader takes of the file
    auto m = model::ModelFromCache(std::move(copy), kPath, model::ModelLoader::kConfig, version);
    benchmark::DoNotOptimize(m.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cache.size()));
}
BENCHMARK(BM_LoadFromCacheBytes);

void BM_DefaultInstallableSelections(benchmark::State& state) {
  std::vector<uint8_t> text = Description();
  if (text.empty()) {
    state.SkipWithError("KQ5800.PPD not found (set XL_SOURCE_ROOT)");
    return;
  }
  auto d = model::ParseModelDescriptionText(text, kPath);
  auto m = model::BuildBinaryModel(*d);
  uint8_t out[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(model::DefaultInstallableSelections(*m, out));
  }
}
BENCHMARK(BM_DefaultInstallableSelections);

}  // namespace
