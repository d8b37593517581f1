// Fuzz target: the PNG and JPEG front doors of xlprint, as a document is
// loaded: the kind told from the bytes, the size read, then the whole picture
// decoded. A decoded picture must have the size the header stated.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "tools/xlprint/image_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::TempFile(".img").string();
  fuzz::WriteInput(path, data, size);
  std::string error;
  xlprint::FileKind kind = xlprint::FileKind::kUnknown;
  if (!xlprint::SniffFile(path, &kind, &error) ||
      (kind != xlprint::FileKind::kPng && kind != xlprint::FileKind::kJpeg)) {
    return 0;
  }
  xlprint::Picture header, whole;
  if (!xlprint::LoadPicture(path, kind, false, &header, &error) ||
      !xlprint::LoadPicture(path, kind, true, &whole, &error)) {
    return 0;
  }
  if (whole.width != header.width || whole.height != header.height ||
      whole.rgb.size() != size_t(whole.width) * size_t(whole.height) * 3) {
    __builtin_trap();
  }
  return 0;
}
