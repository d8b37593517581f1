/*
 * Splits a job spool file into segments and turns their ids and data into text. Each segment is a
 * 64-byte header carrying "VLM5" at byte 12, with its data following at once. ReadSpoolFile walks
 * the segments front to back and stops at the first header that does not check out, keeping the
 * segments before it and the fault's offset. SegmentName and ParseSegmentId map ids to names and
 * back through one shared table. DescribeSegmentData decodes the UTF-16 strings in job-information
 * and file-name segments.
 */
#include "spool_file.h"

#include <cstdlib>
#include <cstring>

namespace xlinspect {
namespace {

constexpr size_t kHeaderSize = 64;

struct NamedId {
  uint32_t id;
  const char* name;
};

constexpr NamedId kIds[] = {
    {0x80000001, "prologue"},
    {0x80000002, "epilogue"},
    {0x80000003, "job information"},
    {0x80000004, "file name"},
    {0x80000005, "blank left half-sheet"},
    {0x80000006, "blank right half-sheet"},
    {0x80000007, "media source with manual duplex"},
    {0x80000008, "media source"},
    {0x80000009, "manual-duplex prologue"},
    {0xFFFFFFFF, "withdrawn"},
};

// UTF-16LE text up to a NUL, as UTF-8; `pos` moves past the NUL.
std::string Utf16z(Bytes data, size_t* pos) {
  std::string out;
  // Stops at a NUL or when fewer than 2 bytes remain, so text without a NUL runs to the end of
  // data and an odd last byte is dropped.
  while (*pos + 2 <= data.size()) {
    uint32_t c = GetLe16(data.data() + *pos);
    *pos += 2;
    if (c == 0) {
      break;
    }
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A surrogate with no partner is kept and written as 3 bytes.
    if (c >= 0xD800 && c < 0xDC00 && *pos + 2 <= data.size()) {
      const uint32_t lo = GetLe16(data.data() + *pos);
      if (lo >= 0xDC00 && lo < 0xE000) {
        *pos += 2;
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c < 0x20 ? '?' : c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string SegmentName(uint32_t id) {
  for (const NamedId& n : kIds) {
    if (n.id == id) {
      return n.name;
    }
  }
  // Any other id from 1 to 0x7FFFFFFF is a page number; 0 and unlisted ids from 0x80000000 up are
  // unknown.
  if (id >= 1 && id < 0x80000000u) {
    return "page " + std::to_string(id);
  }
  return "unknown";
}

bool ParseSegmentId(const std::string& text, uint32_t* id) {
  if (text == "-1") {
    *id = 0xFFFFFFFF;
    return true;
  }
  for (const NamedId& n : kIds) {
    if (text == n.name) {
      *id = n.id;
      return true;
    }
  }
  // A "page " prefix is stripped, so "page 12" and "12" give the same id.
  std::string number = text.rfind("page ", 0) == 0 ? text.substr(5) : text;
  if (number.empty()) {
    return false;
  }
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and octal with a leading 0. Trailing text, values over 32 bits
  // and a leading minus, which strtoull would accept by negating, are refused.
  const unsigned long long v = std::strtoull(number.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || number[0] == '-') {
    return false;
  }
  *id = static_cast<uint32_t>(v);
  return true;
}

SpoolFile ReadSpoolFile(Bytes data) {
  SpoolFile f;
  size_t pos = 0;
  // Empty input gives no segments and no fault.
  while (pos < data.size()) {
    if (data.size() - pos < kHeaderSize) {
      f.fault = "segment header cut short (" + std::to_string(data.size() - pos) + " bytes left)";
      f.faultOffset = pos;
      break;
    }
    const uint8_t* h = data.data() + pos;
    if (std::memcmp(h + 12, "VLM5", 4) != 0) {
      f.fault = "no segment magic \"VLM5\"";
      f.faultOffset = pos + 12;
      break;
    }
    SpoolSegment s;
    s.offset = pos;
    s.version = GetLe32(h);
    s.headerSize = GetLe32(h + 4);
    s.id = GetLe32(h + 8);
    s.dataLength = GetLe32(h + 16);
    s.dataOffset = GetLe32(h + 20);
    s.duplexCollate = h[24];
    s.manualDuplexFront = h[25];
    s.spoolFailed = h[26];
    s.booklet = h[27];
    s.copies = GetLe16(h + 28);
    s.feedFlag = GetLe16(h + 30);
    s.rotation = GetLe32(h + 32);
    s.helperSource = GetLe16(h + 36);
    s.duplexFlags = GetLe16(h + 38);
    s.pagesPerSheet = h[40];
    s.ticketByte = h[41];
    s.orientation = GetLe16(h + 42);
    s.defaultSource = GetLe16(h + 44);
    s.feedByte = h[46];
    s.sheetPosition = GetLe32(h + 48);
    s.bookletSide = GetLe16(h + 52);
    s.copiesPatchStart = GetLe32(h + 56);
    s.copiesPatchEnd = GetLe32(h + 60);
    if (s.version != 2 || s.headerSize != kHeaderSize) {
      f.fault = "segment header version " + std::to_string(s.version) + " size " +
                std::to_string(s.headerSize) + ", not 2 and 64";
      f.faultOffset = pos;
      break;
    }
    // Requiring the data right after the header keeps segments back to back. With the length check
    // below, this puts every kept segment's data inside data.
    if (s.dataOffset != pos + kHeaderSize) {
      f.fault = "data offset " + std::to_string(s.dataOffset) + " does not follow the header";
      f.faultOffset = pos + 20;
      break;
    }
    if (s.dataLength > data.size() - s.dataOffset) {
      f.fault = "segment data of " + std::to_string(s.dataLength) + " bytes runs past the end";
      f.faultOffset = pos + 16;
      break;
    }
    f.segments.push_back(s);
    // Zero-length data still moves pos past the header, so the loop always advances.
    pos = s.dataOffset + static_cast<size_t>(s.dataLength);
  }
  return f;
}

std::string DescribeSegmentData(const SpoolSegment& segment, Bytes data) {
  size_t pos = 0;
  if (segment.id == 0x80000003) {
    if (data.size() < 4) {
      return "job information cut short";
    }
    std::string out = "format " + std::to_string(GetLe32(data.data()));
    pos = 4;
    // A missing NUL or short data leaves the remaining strings empty.
    for (const char* field : {"printer", "document", "port", "helper"}) {
      out += std::string(", ") + field + " \"" + Utf16z(data, &pos) + "\"";
    }
    return out;
  }
  if (segment.id == 0x80000004) {
    return "path \"" + Utf16z(data, &pos) + "\"";
  }
  return {};
}

}  // namespace xlinspect
