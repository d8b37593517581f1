// Fuzz target: a settings file ("odkq5800.dat" and its master) of arbitrary
// bytes read over the driver default by every settings reader, the watermark
// import into the machine's watermark list included; the result must still be
// a valid DEVMODE.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/devmode_core.h"
#include "common/settings_file.h"
#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char16_t* kFile = u"C:\\fuzz\\odkq5800.dat";
  static const auto host = fuzz::Host(kFile);
  // Each run imports into an empty watermark list: the list the runs before
  // filled would make every run slower and its outcome depend on them.
  static const auto machineList = fuzz::Host(xl::WatermarkFilePath().c_str());
  std::error_code ignored;
  std::filesystem::remove(machineList, ignored);
  fuzz::WriteInput(host, data, size);
  xl::DriverDevmode dm = fuzz::DefaultDevmode();
  xl::ReadAllSettings(&dm, size & 1, u"FuzzTarget", kFile);
  if (!xl::IsValidPrivate(&dm.dm)) {
    __builtin_trap();
  }
  return 0;
}
