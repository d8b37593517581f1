/*
 * Builds spool files byte by byte in the header layout and checks that ReadSpoolFile, SegmentName,
 * ParseSegmentId and DescribeSegmentData read them back. AddSegment appends a header and its data
 * at the end of the buffer, so segments sit back to back and each header's offset follows from the
 * data sizes before it. The fault cases check that the walk keeps the segments read before the bad
 * header and reports the offset of the field that failed.
 */
#include "spool_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xlinspect {
namespace {

// One segment: the 64-byte header as the format lays it out, then the data.
void AddSegment(std::vector<uint8_t>& f,
                uint32_t id,
                const std::vector<uint8_t>& data,
                const char* magic = "VLM5") {
  // Fields are written relative to `at`, the header start; the data offset written at 20 is
  // absolute and points just past this 64-byte header.
  const size_t at = f.size();
  f.resize(at + 64, 0);
  // Writes v least significant byte first, matching the little-endian header.
  auto put32 = [&](size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      f[at + o + i] = static_cast<uint8_t>(v >> (8 * i));
    }
  };
  put32(0, 2);
  put32(4, 64);
  put32(8, id);
  std::memcpy(&f[at + 12], magic, 4);
  put32(16, static_cast<uint32_t>(data.size()));
  put32(20, static_cast<uint32_t>(at + 64));
  f[at + 25] = 1;     // manual-duplex front
  f[at + 28] = 3;     // copies
  f[at + 38] = 0x01;  // duplex flags 0x0301
  f[at + 39] = 0x03;
  put32(56, 1000);  // copies patch
  put32(60, 1003);
  f.insert(f.end(), data.begin(), data.end());
}

// Widens each ASCII character to UTF-16LE and adds a two-byte zero terminator, so "FILE:" becomes
// 12 bytes.
std::vector<uint8_t> Utf16z(const std::string& s) {
  std::vector<uint8_t> b;
  for (char c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  b.insert(b.end(), {0, 0});
  return b;
}

TEST(SpoolFileTest, WalksSegmentsAndReadsEveryHeaderField) {
  std::vector<uint8_t> f;
  AddSegment(f, 0x80000001, {1, 2, 3});
  // The first segment carries 3 data bytes, so this header starts at 64 + 3 = 67 and its data at
  // 67 + 64 = 131.
  AddSegment(f, 1, std::vector<uint8_t>(100, 0x55));
  AddSegment(f, 0xFFFFFFFF, {});
  // A leading little-endian 2, which DescribeSegmentData reports as "format 2", followed by the
  // four terminated strings.
  std::vector<uint8_t> info = {2, 0, 0, 0};
  for (const char* s : {"kq5800", "Report", "FILE:", "VLHELP05.DLL"}) {
    auto u = Utf16z(s);
    info.insert(info.end(), u.begin(), u.end());
  }
  AddSegment(f, 0x80000003, info);
  AddSegment(f, 0x80000002, {9});

  SpoolFile s = ReadSpoolFile(f);
  ASSERT_FALSE(s.fault) << *s.fault;
  ASSERT_EQ(s.segments.size(), 5u);
  EXPECT_EQ(s.segments[1].id, 1u);
  EXPECT_EQ(s.segments[1].offset, 67u);
  EXPECT_EQ(s.segments[1].dataOffset, 131u);
  EXPECT_EQ(s.segments[1].dataLength, 100u);
  EXPECT_EQ(s.segments[1].copies, 3);
  EXPECT_EQ(s.segments[1].manualDuplexFront, 1);
  EXPECT_EQ(s.segments[1].duplexFlags, 0x0301);
  EXPECT_EQ(s.segments[1].copiesPatchEnd, 1003u);
  EXPECT_EQ(SegmentName(s.segments[2].id), "withdrawn");
  EXPECT_EQ(DescribeSegmentData(s.segments[3], Bytes(f).subspan(s.segments[3].dataOffset,
                                                                s.segments[3].dataLength)),
            "format 2, printer \"kq5800\", document \"Report\", port \"FILE:\", helper "
            "\"VLHELP05.DLL\"");
}

TEST(SpoolFileTest, StopsAtABadMagicOrDataPastTheEnd) {
  std::vector<uint8_t> f;
  AddSegment(f, 0x80000001, {1, 2, 3});
  AddSegment(f, 1, {4}, "VLM4");
  SpoolFile s = ReadSpoolFile(f);
  ASSERT_TRUE(s.fault);
  // The magic sits 12 bytes into the second header, which starts at 67.
  EXPECT_EQ(s.faultOffset, 67u + 12);
  EXPECT_EQ(s.segments.size(), 1u);

  f.clear();
  AddSegment(f, 1, std::vector<uint8_t>(10));
  // Cuts the file to 73 bytes while the header still claims 10 data bytes at offset 64; the fault
  // points at the length field, offset 16.
  f.pop_back();
  s = ReadSpoolFile(f);
  ASSERT_TRUE(s.fault);
  EXPECT_EQ(s.faultOffset, 16u);
}

TEST(SpoolFileTest, SegmentIdsByNameOrNumber) {
  uint32_t id = 0;
  EXPECT_TRUE(ParseSegmentId("prologue", &id));
  EXPECT_EQ(id, 0x80000001u);
  EXPECT_TRUE(ParseSegmentId("page 4", &id));
  EXPECT_EQ(id, 4u);
  EXPECT_TRUE(ParseSegmentId("0x80000009", &id));
  EXPECT_EQ(SegmentName(id), "manual-duplex prologue");
  EXPECT_TRUE(ParseSegmentId("-1", &id));
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_FALSE(ParseSegmentId("page x", &id));
  EXPECT_FALSE(ParseSegmentId("-5", &id));
}

}  // namespace
}  // namespace xlinspect
