// The driver's job spool file: a chain of segments, each a 64-byte
// little-endian header (version 2, header size 64, id, "VLM5", data length,
// data offset, the job-mode bytes) followed by its data.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xlinspect {

struct SpoolSegment {
  size_t offset = 0;  // of the header
  uint32_t version = 0;
  uint32_t headerSize = 0;
  uint32_t id = 0;
  uint32_t dataLength = 0;
  uint32_t dataOffset = 0;
  uint8_t duplexCollate = 0;
  uint8_t manualDuplexFront = 0;
  uint8_t spoolFailed = 0;
  uint8_t booklet = 0;
  uint16_t copies = 0;
  uint16_t feedFlag = 0;  // 1 when bit 6 of the feed byte is clear
  uint32_t rotation = 0;
  uint16_t helperSource = 0;
  uint16_t duplexFlags = 0;
  uint8_t pagesPerSheet = 0;
  uint8_t ticketByte = 0;
  uint16_t orientation = 0;
  uint16_t defaultSource = 0;
  uint8_t feedByte = 0;
  uint32_t sheetPosition = 0;
  uint16_t bookletSide = 0;
  uint32_t copiesPatchStart = 0;
  uint32_t copiesPatchEnd = 0;
};

struct SpoolFile {
  std::vector<SpoolSegment> segments;
  std::optional<std::string> fault;  // why the walk stopped before the end of the file
  size_t faultOffset = 0;
};

// Walks the segments from offset 0 to the end of the file or the first header
// that is cut short, lacks the magic "VLM5", or whose data does not fit.
SpoolFile ReadSpoolFile(Bytes data);

// "prologue", "epilogue", "page 3", ... for a segment id.
std::string SegmentName(uint32_t id);

// Parses an id given on the command line: a number (decimal or 0x...), "-1"
// for withdrawn segments, or one of the names SegmentName gives (a page as
// "page N").
bool ParseSegmentId(const std::string& text, uint32_t* id);

// The readable content of the information segments (job information, file
// name) as text; empty for other segments.
std::string DescribeSegmentData(const SpoolSegment& segment, Bytes data);

}  // namespace xlinspect
