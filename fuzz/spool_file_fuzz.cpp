// Fuzz target: the driver's job spool file reader on a file of arbitrary
// bytes: the segment walk for every kind of id and the header decoding. A
// segment it finds lies inside the file.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_machine.h"
#include "render/core/spool_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char16_t* kFile = u"C:\\WINDOWS\\TEMP\\vlfuzz.tmp";
  static const auto host = fuzz::Host(kFile);
  fuzz::WriteInput(host, data, size);
  if (size >= xl::render::kSegmentHeaderSize) {
    (void)xl::render::decodeSegmentHeader(data);
  }
  HANDLE file = CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    __builtin_trap();
  }
  constexpr DWORD kIds[] = {xl::render::kSegmentPrologue,
                            xl::render::kSegmentEpilogue,
                            xl::render::kSegmentJobInformation,
                            xl::render::kSegmentFileName,
                            1,
                            2,
                            3,
                            0xFFFFFFFF};
  for (DWORD id : kIds) {
    DWORD at = 0;
    auto header = xl::render::findSegment(file, id, &at);
    if (header && (at > size || size - at < xl::render::kSegmentHeaderSize)) {
      __builtin_trap();
    }
  }
  CloseHandle(file);
  return 0;
}
