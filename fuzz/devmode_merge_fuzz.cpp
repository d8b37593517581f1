// Fuzz target: merges arbitrary bytes, as an incoming DEVMODE of exactly that
// many bytes, into the driver default of a small model, and checks that the
// result is a valid, finished DEVMODE. The bytes sit at the end of a buffer
// of their own size, so a read past them is caught by the sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/binary_model.h"
#include "common/devmode_core.h"
#include "common/devmode_defaults.h"
#include "common/devmode_merge.h"
#include "common/model_description.h"
#include "fuzz/fuzz_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const model::BinaryModel& m = fuzz::Model();
  const xl::DriverDevmode& base = fuzz::DefaultDevmode();
  std::vector<uint8_t> incoming(data, data + size);
  xl::DriverDevmode result = base;
  xl::ProcessorInfo info;
  info.filled = true;
  info.capabilities = size & 1 ? 0x7F : 0;
  xl::MergeDevmode(&result, size ? reinterpret_cast<const DEVMODEW*>(incoming.data()) : nullptr,
                   size, m, nullptr, &info);
  if (!xl::IsValidPrivate(&result.dm) || result.dm.dmSize != xl::kPublicDevmodeSize ||
      result.dm.dmDriverExtra != xl::kPrivateDevmodeSize || result.priv.colorTableIndex > 11) {
    __builtin_trap();
  }
  return 0;
}
