/*
 * Drives the output channel against a WritePrinter hook that records each spooler call and can
 * write short. The tests check how bytes are buffered, split into chunks, framed and dropped.
 * SetUp builds a zeroed device context, empties its buffer and routes output to the spooler. The
 * hook reaches the test's Spooler through gSpooler, so SetUp sets it before any write, and
 * TearDown puts the previous hook back. The expected sizes rest on a 4096-byte buffer that keeps
 * at most 1024 bytes of a large write.
 */
#include "render/core/output_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "spooler/spooler_host.h"

namespace xl::render {
namespace {

// What the spooler received, call by call; refuses or shortens on request.
struct Spooler {
  std::vector<std::vector<BYTE>> calls;
  // Bytes the spooler takes before it writes short (the call still succeeds).
  uint64_t shortAfter = UINT64_MAX;
  uint64_t total = 0;
};
Spooler* gSpooler = nullptr;

BOOL WINAPI RecordWrite(HANDLE, LPVOID bytes, DWORD length, LPDWORD written) {
  const BYTE* b = static_cast<const BYTE*>(bytes);
  DWORD taken = length;
  // Once the running total would pass shortAfter, only the bytes up to it are taken. The call
  // still returns TRUE, so the channel learns of the failure only through the written count. With
  // shortAfter 5000 and 4096 already taken, a 4096-byte call takes 904.
  if (gSpooler->total + length > gSpooler->shortAfter) {
    taken = static_cast<DWORD>(gSpooler->shortAfter - gSpooler->total);
  }
  gSpooler->calls.emplace_back(b, b + taken);
  gSpooler->total += taken;
  *written = taken;
  return TRUE;
}

class OutputChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One more uint64_t than kDeviceContextBytes/8 covers any remainder and gives 8-byte
    // alignment. The array form of make_unique value-initialises, so every field starts at zero.
    block_ = std::make_unique<uint64_t[]>(kDeviceContextBytes / 8 + 1);
    dc_ = reinterpret_cast<DeviceContext*>(block_.get());
    SignDeviceContext(dc_);
    resetOutputBuffer(dc_);
    dc_->outputMode = kOutputSpooler;
    dc_->outputEnabled = 1;
    gSpooler = &spooler_;
    previous_ = plat::SetWritePrinterHook(&RecordWrite);
  }
  void TearDown() override {
    plat::SetWritePrinterHook(previous_);
    gSpooler = nullptr;
  }

  static std::vector<BYTE> Bytes(size_t n, BYTE first = 0) {
    std::vector<BYTE> v(n);
    // Consecutive byte values from `first`, wrapping at 256, so both the order and the offset of
    // the bytes can be checked.
    std::iota(v.begin(), v.end(), first);
    return v;
  }
  std::vector<size_t> CallSizes() const {
    std::vector<size_t> sizes;
    for (const auto& c : spooler_.calls) {
      sizes.push_back(c.size());
    }
    return sizes;
  }

  std::unique_ptr<uint64_t[]> block_;
  DeviceContext* dc_ = nullptr;
  Spooler spooler_;
  plat::WritePrinterHook previous_ = nullptr;
};

TEST_F(OutputChannelTest, ExactFreeSpaceFitsOneMoreFlushesFirst) {
  auto head = Bytes(96);
  ASSERT_TRUE(write(dc_, head.data(), 96));
  auto rest = Bytes(4000, 96);
  // 96 + 4000 fills the 4096-byte buffer exactly. The fit test uses <=, so nothing is sent yet.
  ASSERT_TRUE(write(dc_, rest.data(), 4000));  // exactly the free space
  EXPECT_TRUE(spooler_.calls.empty());
  EXPECT_EQ(dc_->outCount, 4096u);
  BYTE one = 0xAB;
  // One more byte does not fit: the full buffer goes out as one call, and the byte starts the
  // emptied buffer.
  ASSERT_TRUE(write(dc_, &one, 1));
  ASSERT_EQ(CallSizes(), std::vector<size_t>{4096});
  EXPECT_EQ(spooler_.calls[0][95], 95);
  EXPECT_EQ(spooler_.calls[0][96], 96);
  EXPECT_EQ(dc_->outCount, 1u);
  EXPECT_EQ(dc_->outBuffer[0], 0xAB);
  EXPECT_EQ(dc_->outWritePos, dc_->outBuffer + 1);
}

TEST_F(OutputChannelTest, LargeWritesBypassTheBufferInChunks) {
  struct Case {
    DWORD length;
    std::vector<size_t> direct;  // after the flush of the buffered byte
    DWORD kept;
  };
  // Traced for 10000 after one buffered byte: the byte is flushed, then 4096, 4096 and the last
  // 1808 go out directly, since 1808 exceeds 1024. 5000 leaves 904 in the buffer and 5120 leaves
  // exactly 1024, while 5121 sends its 1025-byte tail as well.
  for (const Case& c : {Case{10000, {4096, 4096, 1808}, 0}, Case{5000, {4096}, 904},
                        Case{4096 + 1024, {4096}, 1024}, Case{4096 + 1025, {4096, 1025}, 0}}) {
    SCOPED_TRACE(c.length);
    spooler_.calls.clear();
    resetOutputBuffer(dc_);
    BYTE first = 1;
    ASSERT_TRUE(write(dc_, &first, 1));
    auto data = Bytes(c.length);
    ASSERT_TRUE(write(dc_, data.data(), c.length));
    std::vector<size_t> expected{1};
    expected.insert(expected.end(), c.direct.begin(), c.direct.end());
    EXPECT_EQ(CallSizes(), expected);
    EXPECT_EQ(dc_->outCount, c.kept);
    // The bytes arrive in order: the direct chunks, then the kept tail.
    ASSERT_TRUE(flush(dc_));
    std::vector<BYTE> all;
    // Call 0 is the flushed single byte. The remaining calls joined together must equal the data.
    for (size_t i = 1; i < spooler_.calls.size(); ++i) {
      all.insert(all.end(), spooler_.calls[i].begin(), spooler_.calls[i].end());
    }
    EXPECT_EQ(all, data);
  }
}

TEST_F(OutputChannelTest, RecordedStreamFramesEveryChunk) {
  dc_->streamMode = kStreamPosterOpen;
  auto data = Bytes(100);
  ASSERT_TRUE(write(dc_, data.data(), 100));
  ASSERT_TRUE(flush(dc_));
  std::vector<BYTE> sink;
  for (const auto& c : spooler_.calls) {
    sink.insert(sink.end(), c.begin(), c.end());
  }
  // The framing written before the chunk comes first, then the 100 bytes themselves.
  std::vector<BYTE> expected = {0xC2, 0x64, 0, 0, 0, 0xF8, 0x8C, 0x5C, 0xFA, 0x64, 0, 0, 0};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(sink, expected);

  // Direct chunks of a large write are framed one by one; the framing goes
  // out even while output is disabled.
  spooler_.calls.clear();
  dc_->streamMode = kStreamMacroOpen;
  dc_->outputEnabled = 0;
  auto big = Bytes(6000);
  // 6000 bytes give a direct chunk of 4096, then one of 1904, which exceeds 1024 and is sent too.
  // That leaves the buffer empty, so the final flush has nothing to frame.
  ASSERT_TRUE(write(dc_, big.data(), 6000));
  ASSERT_TRUE(flush(dc_));
  EXPECT_EQ(CallSizes(), (std::vector<size_t>{13, 13}));
  // Bytes 1 and 2 of each framing carry the chunk length, low byte first.
  EXPECT_EQ(spooler_.calls[0][1] | spooler_.calls[0][2] << 8, 4096);
  EXPECT_EQ(spooler_.calls[1][1] | spooler_.calls[1][2] << 8, 1904);
}

TEST_F(OutputChannelTest, ShortSpoolerWriteAbortsTheRestOfTheJob) {
  spooler_.shortAfter = 5000;
  auto data = Bytes(4096);
  ASSERT_TRUE(write(dc_, data.data(), 4096));
  BYTE one = 1;
  // This flush brings the spooler total to 4096.
  ASSERT_TRUE(write(dc_, &one, 1));  // flushes 4096: taken whole
  ASSERT_TRUE(write(dc_, data.data(), 4095));
  // Ten bytes do not fit beside 4096 buffered ones, so the buffer is flushed. The spooler takes
  // only 904, the written count falls short, and the job's output is aborted.
  EXPECT_FALSE(write(dc_, data.data(), 10));  // flush of 4096 is written short
  EXPECT_NE(dc_->docFlags & kDocOutputAborted, 0u);
  size_t calls = spooler_.calls.size();
  EXPECT_FALSE(write(dc_, &one, 1));
  EXPECT_FALSE(write(dc_, data.data(), 4096));
  // Unlike write, flush reports success on an aborted job, because it has nothing to send.
  EXPECT_TRUE(flush(dc_));  // nothing left to send for an aborted job
  EXPECT_EQ(spooler_.calls.size(), calls);
  EXPECT_EQ(spooler_.total, 5000u);
}

TEST_F(OutputChannelTest, DiscardModeAndDisabledOutputSendNothing) {
  auto data = Bytes(9000);
  dc_->outputMode = kOutputDiscard;
  // In discard mode the chunks count as sent. 9000 bytes leave 808 buffered, 100 more make 908,
  // and the flush empties the buffer.
  EXPECT_TRUE(write(dc_, data.data(), 9000));
  EXPECT_TRUE(write(dc_, data.data(), 100));
  EXPECT_TRUE(flush(dc_));
  dc_->outputMode = kOutputSpooler;
  dc_->outputEnabled = 0;
  // With output disabled, sendChunk writes no data bytes yet succeeds, so the buffer empties the
  // same way.
  EXPECT_TRUE(write(dc_, data.data(), 9000));
  EXPECT_TRUE(flush(dc_));
  EXPECT_TRUE(spooler_.calls.empty());
  EXPECT_EQ(dc_->outCount, 0u);
}

TEST_F(OutputChannelTest, SpoolFileSinksFailLoudly) {
  // Without a job spool file, a job that writes only to it is aborted ...
  auto data = Bytes(10);
  dc_->outputMode = kOutputSpoolFile;
  ASSERT_TRUE(write(dc_, data.data(), 10));
  // The write only buffers, so the failure shows at the flush.
  EXPECT_FALSE(flush(dc_));
  EXPECT_NE(dc_->docFlags & kDocOutputAborted, 0u);

  // ... and one that also writes to the spooler carries on without the file.
  dc_->docFlags = 0;
  resetOutputBuffer(dc_);
  dc_->outputMode = kOutputSpoolerAndFile;
  ASSERT_TRUE(write(dc_, data.data(), 10));
  EXPECT_TRUE(flush(dc_));
  // The spool file is given up, leaving the spooler as the only sink, and it still receives the 10
  // bytes.
  EXPECT_EQ(dc_->outputMode, kOutputSpooler);
  EXPECT_EQ(dc_->docFlags & kDocOutputAborted, 0u);
  EXPECT_EQ(CallSizes(), std::vector<size_t>{10});
}

TEST_F(OutputChannelTest, WriteRawCutsTheLengthTo16Bits) {
  std::vector<char> text(0x10000 + 5, 'x');
  ASSERT_TRUE(writeRaw(dc_, text.data(), static_cast<DWORD>(text.size())));
  // 0x10005 cut to 16 bits is 5, which fits in the buffer, so no spooler call is made.
  EXPECT_EQ(dc_->outCount, 5u);
  EXPECT_TRUE(spooler_.calls.empty());
}

TEST_F(OutputChannelTest, EncoderWritesThroughTheChannel) {
  ChannelSink sink(dc_);
  xl2hb::OutputSink& out = sink;
  BYTE bytes[3] = {1, 2, 3};
  // Through the base-class reference the call reaches render::write, so the bytes land in the
  // channel's buffer.
  ASSERT_TRUE(out.write(bytes, 3));
  EXPECT_EQ(dc_->outCount, 3u);
}

}  // namespace
}  // namespace xl::render
