#include "render/core/output_channel.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>

#include "render/core/job_mode.h"
#include "render/core/spool_file.h"

namespace xl::render {
namespace {

// Chunks of a large write go straight to the sink; at most this much of its
// tail is kept in the buffer.
constexpr DWORD kKeepInBuffer = 1024;
constexpr DWORD kChunkSize = kOutputBufferSize;

// Failure bits of a sink call.
constexpr DWORD kSpoolFileFailed = 0x2;
constexpr DWORD kSpoolerFailed = 0x4;

bool aborted(const DeviceContext* context) {
  return (context->docFlags & kDocOutputAborted) != 0;
}

bool toSpooler(DeviceContext* context, const BYTE* bytes, DWORD length) {
  DWORD written = 0;
  BOOL ok = WritePrinter(context->printer, const_cast<BYTE*>(bytes), length, &written);
  return ok && written == length;
}

// Output modes 2 and 3: the job spool file.
bool toSpoolFile(DeviceContext* context, const BYTE* bytes, DWORD length) {
  return appendToSpoolFile(context, bytes, length);
}

bool sink(DeviceContext* context, const BYTE* bytes, DWORD length, DWORD* failure) {
  switch (context->outputMode) {
    case kOutputDiscard:
      return true;
    case kOutputSpooler:
      if (!toSpooler(context, bytes, length)) {
        *failure |= kSpoolerFailed;
        return false;
      }
      return true;
    case kOutputSpoolFile:
      if (!toSpoolFile(context, bytes, length)) {
        *failure |= kSpoolFileFailed;
        return false;
      }
      return true;
    case kOutputSpoolerAndFile: {
      bool ok = true;
      if (!toSpooler(context, bytes, length)) {
        *failure |= kSpoolerFailed;
        ok = false;
      }
      if (!toSpoolFile(context, bytes, length)) {
        *failure |= kSpoolFileFailed;
        ok = false;
      }
      return ok;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      *failure |= kSpoolerFailed;
      return false;
  }
}

// After a failed sink call: true when the job's output is now aborted. The
// spooler refusing data, or the spool file failing while it was the only
// sink, ends the output; a spool file failing beside the spooler is dropped
// and the job continues straight to the spooler.
bool applyFailureRule(DeviceContext* context, DWORD failure) {
  // Outside manual duplex (which gives up by stopping the job's drawing), a
  // job writing to the file alone (a driver booklet) has lost its only sink.
  bool onlyFile = context->outputMode == kOutputSpoolFile && !jobFlag(context, kManualDuplex);
  giveUpSpoolFile(context);
  if ((failure & kSpoolerFailed) != 0 || onlyFile) {
    context->docFlags |= kDocOutputAborted;
    return true;
  }
  return false;
}

// Sends one chunk: its ReadStream framing while a page is recorded, then the
// bytes if output is enabled. False when the output is now aborted.
bool sendChunk(DeviceContext* context, const BYTE* bytes, DWORD length) {
  DWORD failure = 0;
  bool ok = true;
  if (context->streamMode == kStreamPosterOpen || context->streamMode == kStreamMacroOpen) {
    BYTE framing[xl2hb::kReadStreamFramingSize];
    xl2hb::encodeReadStreamFraming(length, framing);
    ok = sink(context, framing, sizeof framing, &failure);
  }
  if (ok && context->outputEnabled != 0) {
    ok = sink(context, bytes, length, &failure);
  }
  return ok || !applyFailureRule(context, failure);
}

void append(DeviceContext* context, const BYTE* bytes, DWORD length) {
  if (length != 0) {
    std::memcpy(context->outWritePos, bytes, length);
  }
  context->outWritePos += length;
  context->outCount += length;
}

}  // namespace

void resetOutputBuffer(DeviceContext* context) {
  context->outCount = 0;
  context->outWritePos = context->outBuffer;
  context->outCapacity = kOutputBufferSize;
}

bool flush(DeviceContext* context) {
  if (context->outCount == 0 || aborted(context)) {
    return true;
  }
  if (!sendChunk(context, context->outBuffer, context->outCount)) {
    return false;
  }
  context->outCount = 0;
  context->outWritePos = context->outBuffer;
  return true;
}

bool write(DeviceContext* context, const BYTE* bytes, DWORD length) {
  if (aborted(context)) {
    return false;
  }
  if (length <= context->outCapacity - context->outCount) {
    append(context, bytes, length);
    return true;
  }
  if (!flush(context)) {
    return false;
  }
  while (length > kKeepInBuffer) {
    DWORD chunk = std::min(length, kChunkSize);
    if (!sendChunk(context, bytes, chunk)) {
      return false;
    }
    bytes += chunk;
    length -= chunk;
  }
  append(context, bytes, length);
  return true;
}

bool writeRaw(DeviceContext* context, const char* text, DWORD length) {
  return write(context, reinterpret_cast<const BYTE*>(text), length & 0xFFFF);
}

}  // namespace xl::render
