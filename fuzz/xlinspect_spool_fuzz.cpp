// Fuzz target: xlinspect's job spool file reader: the segment walk, the names
// of the ids it meets and the description of the information segments. Every
// segment it lists lies inside the data.
#include <cstddef>
#include <cstdint>

#include "spool_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const xlinspect::Bytes bytes(data, size);
  const xlinspect::SpoolFile file = xlinspect::ReadSpoolFile(bytes);
  for (const xlinspect::SpoolSegment& s : file.segments) {
    if (s.offset > size || s.dataOffset > size || size - s.dataOffset < s.dataLength) {
      __builtin_trap();
    }
    (void)xlinspect::SegmentName(s.id);
    (void)xlinspect::DescribeSegmentData(s, bytes);
  }
  return 0;
}
