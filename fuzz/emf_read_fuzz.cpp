// The application side's metafile reader on any bytes: a metafile it
// accepts must list records that lie inside the input, each at least a
// record header, the first the header and the last the end-of-file record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gdi/emf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pages are read from memory the recorder or a file loader aligned.
  std::vector<BYTE> bytes(data, data + size);
  std::vector<plat::gdi::emf::Record> records;
  std::string error;
  if (!plat::gdi::emf::Read(bytes, &records, &error)) {
    if (error.empty()) {
      std::abort();  // a refusal always says why
    }
    return 0;
  }
  if (records.size() < 2 || records.front().type != EMR_HEADER || records.back().type != EMR_EOF) {
    std::abort();
  }
  for (const auto& r : records) {
    if (r.bytes.data() < bytes.data() || r.bytes.data() + r.bytes.size() > bytes.data() + size ||
        r.bytes.size() < 8) {
      std::abort();
    }
  }
  return 0;
}
