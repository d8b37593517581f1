/*
 * Keeps a print job in a temporary spool file as a chain of segments, each a fixed-size
 * little-endian header followed by its data, so pages can be sent again for driver-side copies,
 * collation and booklets. Writing goes through appendToSpoolFile, which reserves header room when
 * a segment starts, and closeSegment, which writes that header once the data length is known.
 * findSegment walks the chain header to header from offset 0. The replay functions read the file
 * inside a ReplayScope and send segments through the output channel, patching page copy counts
 * where needed. Each operation reopens the file by the path kept in the device context, so no
 * handle outlives a call; job flags such as kSpoolFileOpen and kNewSegmentPending carry the state
 * between calls.
 */
#include "render/core/spool_file.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>

#include "render/core/job_mode.h"
#include "render/core/output_channel.h"
#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::render {
namespace {

// Little-endian store: put16(at, 0x1234) writes 0x34 then 0x12, and put32 does the same over four
// bytes.
void put16(BYTE* at, WORD value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
}
void put32(BYTE* at, DWORD value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<BYTE>(value >> (8 * i));
  }
}
// Reverse of put16 and put32, so reading back what they wrote yields the same value.
WORD get16(const BYTE* at) {
  return static_cast<WORD>(at[0] | (at[1] << 8));
}
DWORD get32(const BYTE* at) {
  return DWORD{at[0]} | (DWORD{at[1]} << 8) | (DWORD{at[2]} << 16) | (DWORD{at[3]} << 24);
}

// Owns a file handle for the span of one operation.
class File {
 public:
  // Opens only a file that already exists, with share mode 0, so no other open of the same path
  // succeeds while this one is alive. A failed open leaves INVALID_HANDLE_VALUE and ok() false.
  File(const WCHAR* path, DWORD access)
      : handle_(
            CreateFileW(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~File() {
    if (ok()) {
      CloseHandle(handle_);
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  [[nodiscard]] bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return handle_; }
  // Closes the file early (before it is deleted).
  void close() {
    if (ok()) {
      CloseHandle(handle_);
      // Marking the handle invalid keeps the destructor from closing it a second time.
      handle_ = INVALID_HANDLE_VALUE;
    }
  }

 private:
  HANDLE handle_;
};

// Only the low 32-bit position is passed, which is why every offset in this file is a DWORD.
bool seek(HANDLE file, DWORD offset) {
  return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
         INVALID_SET_FILE_POINTER;
}

// Succeeds only if the seek works and every byte is written; a short write counts as failure.
bool writeAt(HANDLE file, DWORD offset, const BYTE* bytes, DWORD length) {
  DWORD written = 0;
  return seek(file, offset) && WriteFile(file, bytes, length, &written, nullptr) &&
         written == length;
}

// A short read counts as failure, so callers treat a partial read like an error.
bool readAt(HANDLE file, DWORD offset, BYTE* bytes, DWORD length) {
  DWORD read = 0;
  return seek(file, offset) && ReadFile(file, bytes, length, &read, nullptr) && read == length;
}

// A failed size query reads as 0, which findSegment treats as an empty file.
DWORD fileSize(HANDLE file) {
  DWORD size = GetFileSize(file, nullptr);
  return size == INVALID_FILE_SIZE ? 0 : size;
}

// Deletes only when a name is set and then clears it, so a repeated call, or a call after the name
// was moved away, does nothing.
void deleteFile(WCHAR (&path)[MAX_PATH]) {
  if (path[0] != 0) {
    DeleteFileW(path);
    path[0] = 0;
  }
}

// Appends a whole segment (header and data) at the end of an open file.
bool appendSegment(DeviceContext* context, HANDLE file, DWORD id, const BYTE* data, DWORD length) {
  // The segment goes at the current end. Patch positions are zeroed because they are absolute
  // offsets in the spool file the context describes, and the data lands somewhere else here.
  const DWORD offset = fileSize(file);
  SegmentHeader header = segmentHeaderFor(context, id, offset, length);
  header.copiesPatchStart = header.copiesPatchEnd = 0;
  const auto bytes = encodeSegmentHeader(header);
  // A zero-length segment is just its header.
  return writeAt(file, offset, bytes.data(), kSegmentHeaderSize) &&
         (length == 0 || writeAt(file, offset + kSegmentHeaderSize, data, length));
}

// Reads a segment's data whole (segments of the second file are assembled
// from the pages of one sheet).
bool readSegment(HANDLE file, DWORD id, std::vector<BYTE>& out) {
  // Takes the first segment in the file with this id.
  std::optional<SegmentHeader> header = findSegment(file, id);
  if (!header) {
    return false;
  }
  // Appends after what out already holds, so two reads in a row build one buffer. On a failed read
  // out shrinks back to its old size.
  const size_t at = out.size();
  out.resize(at + header->dataLength);
  if (header->dataLength != 0 &&
      !readAt(file, header->dataOffset, out.data() + at, header->dataLength)) {
    out.resize(at);
    return false;
  }
  return true;
}

// Sends [from, to) of a file through the output channel in pieces.
bool sendRange(DeviceContext* context, HANDLE file, DWORD from, DWORD to) {
  // At most kSpoolReadPiece bytes are read and written per round; an empty range sends nothing and
  // succeeds.
  BYTE piece[kSpoolReadPiece];
  while (from < to) {
    const DWORD n = std::min(to - from, kSpoolReadPiece);
    if (!readAt(file, from, piece, n) || !write(context, piece, n)) {
      return false;
    }
    from += n;
  }
  return true;
}

// Replays go to the spooler with output enabled; the previous enable state
// comes back afterwards.
class ReplayScope {
 public:
  // Pending output is flushed under the old mode before the switch. When the scope ends, only the
  // enable flag is restored, after a final flush; the mode stays kOutputSpooler.
  explicit ReplayScope(DeviceContext* context)
      : context_(context), enabled_(context->outputEnabled) {
    (void)flush(context_);
    context_->outputMode = kOutputSpooler;
    context_->outputEnabled = 1;
  }
  ~ReplayScope() {
    (void)flush(context_);
    context_->outputEnabled = enabled_;
  }
  ReplayScope(const ReplayScope&) = delete;
  ReplayScope& operator=(const ReplayScope&) = delete;

 private:
  DeviceContext* context_;
  BYTE enabled_;
};

// Sends the prologue, then the pages with ids in [firstPage, endPage), then the epilogue. Each
// send's result is ignored, and missing segments are skipped by sendSegment.
void sendJob(DeviceContext* context,
             HANDLE file,
             DWORD firstPage,
             DWORD endPage,
             bool patch,
             WORD copies) {
  sendSegment(context, file, kSegmentPrologue);
  for (DWORD page = firstPage; page < endPage; ++page) {
    sendSegment(context, file, page, patch, copies);
  }
  sendSegment(context, file, kSegmentEpilogue);
}

}  // namespace

// Fields sit at fixed offsets with the magic at byte 12. Bytes 47 and 54–55 are never set and stay
// zero from the value-initialised array. decodeSegmentHeader reads the same offsets back.
std::array<BYTE, kSegmentHeaderSize> encodeSegmentHeader(const SegmentHeader& h) {
  std::array<BYTE, kSegmentHeaderSize> b{};
  put32(&b[0], h.version);
  put32(&b[4], h.headerSize);
  put32(&b[8], h.id);
  std::memcpy(&b[12], kSegmentMagic, 4);
  put32(&b[16], h.dataLength);
  put32(&b[20], h.dataOffset);
  b[24] = h.duplexCollate;
  b[25] = h.manualDuplexFront;
  b[26] = h.spoolFailed;
  b[27] = h.bookletByDriver;
  put16(&b[28], h.copies);
  put16(&b[30], h.feedNotAutomatic);
  put32(&b[32], h.rotation);
  put16(&b[36], h.helperSource);
  put16(&b[38], h.duplexFlags);
  b[40] = h.pagesPerSheet;
  b[41] = h.duplexPicture;
  put16(&b[42], h.orientation);
  put16(&b[44], h.defaultSource);
  b[46] = h.feedByte;
  put32(&b[48], h.sheetPosition);
  put16(&b[52], h.bookletSide);
  put32(&b[56], h.copiesPatchStart);
  put32(&b[60], h.copiesPatchEnd);
  return b;
}

// Only the magic is checked, so a header with any version or size value still decodes. A nullopt
// here is what ends findSegment's walk.
std::optional<SegmentHeader> decodeSegmentHeader(const BYTE* b) {
  if (std::memcmp(&b[12], kSegmentMagic, 4) != 0) {
    return std::nullopt;
  }
  SegmentHeader h{};
  h.version = get32(&b[0]);
  h.headerSize = get32(&b[4]);
  h.id = get32(&b[8]);
  h.dataLength = get32(&b[16]);
  h.dataOffset = get32(&b[20]);
  h.duplexCollate = b[24];
  h.manualDuplexFront = b[25];
  h.spoolFailed = b[26];
  h.bookletByDriver = b[27];
  h.copies = get16(&b[28]);
  h.feedNotAutomatic = get16(&b[30]);
  h.rotation = get32(&b[32]);
  h.helperSource = get16(&b[36]);
  h.duplexFlags = get16(&b[38]);
  h.pagesPerSheet = b[40];
  h.duplexPicture = b[41];
  h.orientation = get16(&b[42]);
  h.defaultSource = get16(&b[44]);
  h.feedByte = b[46];
  h.sheetPosition = get32(&b[48]);
  h.bookletSide = get16(&b[52]);
  h.copiesPatchStart = get32(&b[56]);
  h.copiesPatchEnd = get32(&b[60]);
  return h;
}

// Captures the job's state at the time of the call, so the recorded flags and trays are those in
// force when the segment is closed or appended. dataOffset points just past the header: for offset
// 1000 it is 1000 plus kSegmentHeaderSize.
SegmentHeader segmentHeaderFor(const DeviceContext* context, DWORD id, DWORD offset, DWORD length) {
  const PrivateDevmode& priv = context->devmode.priv;
  const DEVMODEW& dm = context->devmode.dm;
  const bool otherTray = jobFlag(context, kOtherTray);
  SegmentHeader h{};
  h.version = kSegmentHeaderVersion;
  h.headerSize = kSegmentHeaderSize;
  h.id = id;
  h.dataLength = length;
  h.dataOffset = offset + kSegmentHeaderSize;
  h.duplexCollate = jobFlag(context, kDuplexCollate) ? 1 : 0;
  h.manualDuplexFront = jobFlag(context, kManualDuplexFront) ? 1 : 0;
  h.spoolFailed = jobFlag(context, kSpoolFailed) ? 1 : 0;
  h.bookletByDriver = jobFlag(context, kBookletByDriver) ? 1 : 0;
  h.copies = static_cast<WORD>(context->copies);
  // 1 when the auto-or-manual source bit is clear.
  h.feedNotAutomatic =
      (priv.jobTicket.sourceFlags & JobTicketBlock::kSourceAutoOrManual) == 0 ? 1 : 0;
  h.rotation = priv.jobTicket.pagesRotated;
  // With kOtherTray set, both tray fields take anotherTray instead of the job ticket's and
  // devmode's sources.
  h.helperSource = otherTray ? priv.anotherTray : priv.jobTicket.processorSource;
  h.duplexFlags = priv.duplexFlags;
  h.pagesPerSheet = context->pagesPerSheet;
  h.duplexPicture = priv.jobTicket.duplexPicture;
  h.orientation = static_cast<WORD>(dm.dmOrientation);
  h.defaultSource = otherTray ? priv.anotherTray : static_cast<WORD>(dm.dmDefaultSource);
  h.feedByte = priv.jobTicket.sourceFlags;
  h.sheetPosition = context->filePositions[1];
  h.bookletSide = bookletSide(context);
  h.copiesPatchStart = context->filePositions[2];
  h.copiesPatchEnd = context->filePositions[3];
  return h;
}

// path is emptied first, so on any failure it holds no name. A result of MAX_PATH or more from
// GetTempPathW means the folder did not fit.
bool createSpoolFile(WCHAR (&path)[MAX_PATH]) {
  WCHAR folder[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  path[0] = 0;
  if (n == 0 || n >= MAX_PATH) {
    return false;
  }
  // Creates the file, empty, under a name no other file has.
  return GetTempFileNameW(folder, TEXT("vl"), 0, path) != 0;
}

// When a new segment is pending, its start is recorded at the current end and the data is written
// kSegmentHeaderSize bytes further on, leaving room that closeSegment fills. With a 500-byte file,
// segmentStart becomes 500 and the data starts at 500 plus the header size.
bool appendToSpoolFile(DeviceContext* context, const BYTE* bytes, DWORD length) {
  if (!jobFlag(context, kSpoolFileOpen)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  File file(context->spoolFileName, GENERIC_READ | GENERIC_WRITE);
  if (!file.ok()) {
    return false;
  }
  DWORD end = fileSize(file.get());
  if (jobFlag(context, kNewSegmentPending)) {
    segmentStart(context) = end;
    end += kSegmentHeaderSize;
    setJobFlag(context, kNewSegmentPending, false);
  }
  // An empty append still records the segment start and clears the pending flag without growing
  // the file.
  return length == 0 || writeAt(file.get(), end, bytes, length);
}

bool closeSegment(DeviceContext* context, DWORD id) {
  if (!jobFlag(context, kSpoolFileOpen)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  File file(context->spoolFileName, GENERIC_READ | GENERIC_WRITE);
  if (!file.ok()) {
    return false;
  }
  const DWORD size = fileSize(file.get());
  // If nothing was appended since the last close, the pending flag is still set, and the header
  // goes at the file end as a zero-length segment. The size check also covers a start whose
  // reserved header room was never reached.
  if (jobFlag(context, kNewSegmentPending) || size < segmentStart(context) + kSegmentHeaderSize) {
    // Nothing was appended since the last segment: an empty one.
    segmentStart(context) = size;
  }
  const DWORD start = segmentStart(context);
  // The max keeps the subtraction from wrapping. With start 500 and size 900, length is 400 minus
  // the header size; with start at the file end it is 0.
  const DWORD length = std::max(size, start + kSegmentHeaderSize) - start - kSegmentHeaderSize;
  const auto bytes = encodeSegmentHeader(segmentHeaderFor(context, id, start, length));
  // Patch positions belong to the segment just closed. Setting the pending flag makes the next
  // append open a new segment.
  copiesPatchStart(context) = 0;
  copiesPatchEnd(context) = 0;
  setJobFlag(context, kNewSegmentPending, true);
  return writeAt(file.get(), start, bytes.data(), kSegmentHeaderSize);
}

// Each header's dataOffset plus dataLength gives the next header's offset. The walk stops at a
// header that does not fit or fails to decode, so it needs segments laid end to end.
std::optional<SegmentHeader> findSegment(HANDLE file, DWORD id, DWORD* headerOffset) {
  const DWORD size = fileSize(file);
  DWORD at = 0;
  BYTE bytes[kSegmentHeaderSize];
  while (at < size && size - at >= kSegmentHeaderSize &&
         readAt(file, at, bytes, kSegmentHeaderSize)) {
    std::optional<SegmentHeader> header = decodeSegmentHeader(bytes);
    if (!header) {
      break;
    }
    if (header->id == id) {
      if (headerOffset != nullptr) {
        *headerOffset = at;
      }
      return header;
    }
    const DWORD next = header->dataOffset + header->dataLength;
    if (next <= at || next < header->dataOffset) {
      break;  // a damaged header would walk backwards or wrap
    }
    at = next;
  }
  return std::nullopt;
}

// Rewrites the id field at byte 8 of each header with this id to kSegmentWithdrawn, one search at
// a time, until none is left. The data stays in the file, but no search for the old id finds it.
bool withdrawSegment(DeviceContext* context, DWORD id) {
  File file(context->spoolFileName, GENERIC_READ | GENERIC_WRITE);
  if (!file.ok()) {
    return false;
  }
  BYTE withdrawn[4];
  put32(withdrawn, kSegmentWithdrawn);
  DWORD offset = 0;
  while (findSegment(file.get(), id, &offset)) {
    if (!writeAt(file.get(), offset + 8, withdrawn, 4)) {
      return false;
    }
  }
  return true;
}

// A segment that isn't there counts as sent. Without patching, the data goes out unchanged.
bool sendSegment(DeviceContext* context, HANDLE file, DWORD id, bool patchCopies, WORD copies) {
  std::optional<SegmentHeader> header = findSegment(file, id);
  if (!header) {
    return true;
  }
  const DWORD begin = header->dataOffset;
  const DWORD end = begin + header->dataLength;
  if (!patchCopies) {
    return sendRange(context, file, begin, end);
  }
  // The page's copy count stands twice: before BeginImage (where the header
  // recorded the attribute) and at the page end, the segment's last bytes
  // when the segment ends a page (uint16 value, PageCopies, EndPage). Both
  // get the new count, so that the page is printed as often as it says.
  struct Patch {
    DWORD from;
    DWORD to;
    bool valueOnly;  // the attribute id and operator after it stay
  };
  Patch patches[2];
  size_t count = 0;
  // The start patch is taken only when its range lies inside the data and a nonzero end was
  // recorded.
  if (header->copiesPatchStart >= begin && header->copiesPatchStart <= header->copiesPatchEnd &&
      header->copiesPatchEnd <= end && header->copiesPatchEnd != 0) {
    patches[count++] = {header->copiesPatchStart, header->copiesPatchEnd, false};
  }
  constexpr BYTE kValueBytes = 3;  // type tag and 16-bit value
  const BYTE endTail[] = {static_cast<BYTE>(xl2hb::Tag::UInt16),
                          0,
                          0,
                          xl2hb::kAttributeTag,
                          static_cast<BYTE>(xl2hb::Attr::PageCopies),
                          static_cast<BYTE>(xl2hb::Op::EndPage)};
  BYTE tail[sizeof endTail];
  // Only the three value bytes of the tail are replaced; the attribute bytes and EndPage come from
  // the file. The tail is ignored when it would overlap the start patch, which keeps the patches
  // in file order.
  const DWORD tailAt = end - sizeof tail;
  if (header->dataLength >= sizeof tail && (count == 0 || tailAt >= patches[0].to) &&
      readAt(file, tailAt, tail, sizeof tail) && tail[0] == endTail[0] &&
      std::equal(tail + kValueBytes, tail + sizeof tail, endTail + kValueBytes)) {
    patches[count++] = {tailAt, tailAt + kValueBytes, true};
  }
  // Bytes between and after patches are copied raw. Each patch is encoded with the context's
  // graphics state and flushed before the next raw range is read.
  ChannelSink sink(context);
  xl2hb::Encoder encoder(sink, context->graphicsState);
  DWORD at = begin;
  for (size_t i = 0; i < count; ++i) {
    const Patch& patch = patches[i];
    if (!sendRange(context, file, at, patch.from)) {
      return false;
    }
    // pageCopies replaces the whole recorded range; writeUInt16 replaces only the value.
    const bool written = patch.valueOnly ? encoder.writeUInt16(copies) : encoder.pageCopies(copies);
    if (!written || !flush(context)) {
      return false;
    }
    at = patch.to;
  }
  return sendRange(context, file, at, end);
}

// Pages are padded up to a multiple of 4 (n). Pair i puts page n-i with page i+1, and the order
// flips every other pair. For 5 pages, n is 8 and the pairs are (8,1), (2,7), (6,3), (4,5), with
// pages 6 to 8 blank. One page gives (1,0), where 0 means no partner.
std::vector<std::pair<DWORD, DWORD>> bookletSheets(DWORD pages) {
  std::vector<std::pair<DWORD, DWORD>> sheets;
  if (pages == 0) {
    return sheets;
  }
  if (pages == 1) {
    sheets.emplace_back(1, 0);
    return sheets;
  }
  const DWORD n = (pages + 3) / 4 * 4;
  for (DWORD i = 0; i < n / 2; ++i) {
    if (i % 2 == 0) {
      sheets.emplace_back(n - i, i + 1);
    } else {
      sheets.emplace_back(i + 1, n - i);
    }
  }
  return sheets;
}

// Sends the whole job again, unpatched, once for each copy after the first; 3 copies mean two
// replays. Page ids run from 1 up to, but not including, pageSegmentCount.
void replayCopies(DeviceContext* context) {
  if (!jobFlag(context, kCollateByDriver) || !jobFlag(context, kSpoolFileOpen)) {
    return;
  }
  ReplayScope scope(context);
  File file(context->spoolFileName, GENERIC_READ);
  if (!file.ok()) {
    return;
  }
  for (DWORD copy = 1; copy < context->copies; ++copy) {
    sendJob(context, file.get(), 1, pageSegmentCount(context), false, 1);
  }
}

// One replay with each page's copy count patched; for 4 copies the count sent is 3.
void replaySmallJob(DeviceContext* context) {
  if (!jobFlag(context, kCollateByDriver) || !jobFlag(context, kSpoolFileOpen) ||
      context->copies < 2) {
    return;
  }
  ReplayScope scope(context);
  File file(context->spoolFileName, GENERIC_READ);
  if (!file.ok()) {
    return;
  }
  // The first copy reached the spooler while the job was written.
  sendJob(context, file.get(), 1, pageSegmentCount(context), true,
          static_cast<WORD>(context->copies - 1));
}

void replayBooklet(DeviceContext* context) {
  if (!jobFlag(context, kBookletByDriver) || !jobFlag(context, kSpoolFileOpen)) {
    return;
  }
  // Booklet pages are the segments from bookletFirst up to bookletNext; page p is segment first +
  // p - 1.
  const DWORD first = bookletFirst(context);
  const DWORD pages = bookletNext(context) > first ? bookletNext(context) - first : 0;
  const auto sheets = bookletSheets(pages);
  const bool manualDuplex = jobFlag(context, kManualDuplex);
  File file(context->spoolFileName, GENERIC_READ);
  if (!file.ok() || sheets.empty()) {
    return;
  }
  // A page past the last real one is a blank half opposite its partner:
  // a partner recorded as a left half is closed by a blank right half.
  auto segmentOf = [&](DWORD page, DWORD partner, bool leftSlot) -> DWORD {
    if (page >= 1 && page <= pages) {
      return first + page - 1;
    }
    std::optional<SegmentHeader> other = findSegment(file.get(), first + partner - 1);
    if (other && (other->bookletSide == 1 || other->bookletSide == 2)) {
      return other->bookletSide == 1 ? kSegmentBlankRight : kSegmentBlankLeft;
    }
    return leftSlot ? kSegmentBlankLeft : kSegmentBlankRight;
  };
  // The half recorded as the left one opens the sheet and goes first.
  auto sideOf = [&](DWORD id) -> WORD {
    if (id == kSegmentBlankLeft || id == kSegmentBlankRight) {
      return id == kSegmentBlankLeft ? 1 : 2;
    }
    std::optional<SegmentHeader> header = findSegment(file.get(), id);
    return header ? header->bookletSide : 0;
  };
  std::vector<DWORD> order;
  for (const auto& [left, right] : sheets) {
    DWORD a = segmentOf(left, right, true);
    if (right == 0) {
      order.push_back(a);
      continue;
    }
    DWORD b = segmentOf(right, left, false);
    // Swapping when a is a right half or b a left half sends each sheet left then right. Halves
    // with side 0 keep the sheet's order.
    if (sideOf(a) == 2 || sideOf(b) == 1) {
      std::swap(a, b);
    }
    order.push_back(a);
    order.push_back(b);
  }

  // In manual duplex nothing is sent. Each sheet's halves are joined into one segment of the
  // second file, whose id is the next pageSegmentCount value.
  if (manualDuplex) {
    if (!jobFlag(context, kSecondFileOpen)) {
      return;
    }
    File second(context->secondFileName, GENERIC_READ | GENERIC_WRITE);
    bool copied = second.ok();
    // The second file replaces the first one for the duplex helper, so it
    // takes the job's opening segments first: it must hold a whole job.
    for (const DWORD id : {DWORD{kSegmentPrologue}, DWORD{kSegmentSecondPrologue},
                           DWORD{kSegmentSourceManualDuplex}, DWORD{kSegmentSourcePlain}}) {
      std::vector<BYTE> data;
      // Opening segments missing from the first file are skipped, not treated as failures.
      if (copied && findSegment(file.get(), id)) {
        copied =
            readSegment(file.get(), id, data) &&
            appendSegment(context, second.get(), id, data.data(), static_cast<DWORD>(data.size()));
      }
    }
    for (size_t i = 0; copied && i < order.size(); i += 2) {
      std::vector<BYTE> data;
      // The left half's data, then the right half's after it in the same buffer; a lone last entry
      // goes by itself.
      copied = readSegment(file.get(), order[i], data) &&
               (i + 1 >= order.size() || readSegment(file.get(), order[i + 1], data)) &&
               appendSegment(context, second.get(), pageSegmentCount(context)++, data.data(),
                             static_cast<DWORD>(data.size()));
    }
    if (!copied) {
      // A helper file without the whole booklet would print a wrong job:
      // none is left behind.
      second.close();
      file.close();
      giveUpSpoolFile(context);
    }
    return;
  }

  ReplayScope scope(context);
  // A collated booklet of more than 4 pages is sent once per copy, unpatched. Up to 4 pages, it
  // takes one pass with every page's count set to copies. For 3 copies and 8 pages that is three
  // passes; for 4 pages, one pass with counts of 3. Without collation, one unpatched pass.
  const bool collate = jobFlag(context, kBookletCollate) && context->copies >= 2;
  const bool repeat = collate && pages > 4;
  const DWORD passes = repeat ? context->copies : 1;
  for (DWORD pass = 0; pass < passes; ++pass) {
    sendSegment(context, file.get(), kSegmentPrologue);
    for (DWORD id : order) {
      sendSegment(context, file.get(), id, collate && !repeat, static_cast<WORD>(context->copies));
    }
    sendSegment(context, file.get(), kSegmentEpilogue);
  }
}

// Lowercase hex digits of the handle value, most significant first with no leading zeros, then the
// suffix: a handle of 0x2f0 with PORT gives 2f0PORT.
std::basic_string<WCHAR> sharedBlockName(HANDLE printer, const WCHAR* suffix) {
  std::basic_string<WCHAR> name;
  auto value = static_cast<ULONG_PTR>(reinterpret_cast<UINT_PTR>(printer));
  do {
    const unsigned digit = static_cast<unsigned>(value & 0xF);
    name.insert(name.begin(), static_cast<WCHAR>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    value >>= 4;
  } while (value != 0);
  for (; *suffix != 0; ++suffix) {
    name.push_back(*suffix);
  }
  return name;
}

// Returns an empty string when no mapping of that name exists or it cannot be mapped. The text
// starts after a 4-byte word and ends at a null or after MAX_PATH characters.
std::basic_string<WCHAR> readPortBlock(HANDLE printer) {
  std::basic_string<WCHAR> port;
  const auto name = sharedBlockName(printer, TEXT("PORT"));
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (mapping == nullptr) {
    return port;
  }
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view != nullptr) {
    // A view covers at least one page, so a port of up to MAX_PATH
    // characters after the handle word is always inside it.
    constexpr size_t limit = MAX_PATH;
    const auto* text = reinterpret_cast<const WCHAR*>(static_cast<const BYTE*>(view) + 4);
    for (size_t i = 0; i < limit && text[i] != 0; ++i) {
      port.push_back(text[i]);
    }
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return port;
}

bool publishFileName(HANDLE printer, const WCHAR* path) {
  size_t length = 0;
  while (path[length] != 0) {
    ++length;
  }
  // Same layout that readPortBlock reads: a 4-byte word, then the null-terminated path. A
  // 10-character path needs 4 + 11 * 2 = 26 bytes.
  const DWORD size = static_cast<DWORD>(2 * length + 6);
  const auto name = sharedBlockName(printer, TEXT("FILE_NAME"));
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
  if (mapping == nullptr) {
    return false;
  }
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size));
  if (view == nullptr) {
    CloseHandle(mapping);
    return false;
  }
  // The word holds the mapping's handle, cut to 32 bits.
  put32(view, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(mapping)));
  std::memcpy(view + 4, path, (length + 1) * sizeof(WCHAR));
  UnmapViewOfFile(view);
  // The mapping stays open: its reader closes it through the stored handle.
  return true;
}

bool writeJobInformation(DeviceContext* context) {
  if (!jobFlag(context, kSpoolFileOpen)) {
    return false;
  }
  std::basic_string<WCHAR> printerName, printerPort;
  DWORD needed = 0;
  // The first call only learns the buffer size. If either call fails, both names stay empty.
  GetPrinterW(context->printer, 2, nullptr, 0, &needed);
  if (needed != 0) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterW(context->printer, 2, buffer.data(), needed, &needed)) {
      const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
      if (info->pPrinterName != nullptr)
        printerName = info->pPrinterName;
      if (info->pPortName != nullptr)
        printerPort = info->pPortName;
    }
  }
  // The port from the shared PORT block wins over the printer's configured port.
  std::basic_string<WCHAR> port = readPortBlock(context->printer);
  if (port.empty()) {
    port = printerPort;
  }
  const WCHAR* document = context->documentName != nullptr && context->documentName[0] != 0
                              ? context->documentName
                              : TEXT("No Document Name");
  std::basic_string<WCHAR> helper(context->helperName);
  helper += TEXT(".DLL");

  // The job block starts with a little-endian word of 2. Printer name, document, port and helper
  // name follow as UTF-16LE, each ending in two zero bytes.
  std::vector<BYTE> info(4);
  put32(info.data(), 2);
  auto addText = [&info](const std::basic_string<WCHAR>& text) {
    for (WCHAR c : text) {
      info.push_back(static_cast<BYTE>(c));
      info.push_back(static_cast<BYTE>(static_cast<WORD>(c) >> 8));
    }
    info.push_back(0);
    info.push_back(0);
  };
  addText(printerName);
  addText(document);
  addText(port);
  addText(helper);
  std::vector<BYTE> fileName;
  auto path = std::basic_string<WCHAR>(context->spoolFileName);
  // addText always appends to info. Swapping the empty fileName in for one call fills that vector
  // instead and leaves the job block untouched.
  std::swap(info, fileName);
  addText(path);
  std::swap(info, fileName);

  // Both segments are appended whole at the file end. The name is published only after both are
  // written.
  File file(context->spoolFileName, GENERIC_READ | GENERIC_WRITE);
  if (!file.ok() ||
      !appendSegment(context, file.get(), kSegmentJobInformation, info.data(),
                     static_cast<DWORD>(info.size())) ||
      !appendSegment(context, file.get(), kSegmentFileName, fileName.data(),
                     static_cast<DWORD>(fileName.size()))) {
    return false;
  }
  return publishFileName(context->printer, context->spoolFileName);
}

// Copies the first segment with this id under the same id. Fails when no second file is open,
// either file cannot be opened, or the segment is missing.
bool copySegmentToSecondFile(DeviceContext* context, DWORD id) {
  if (!jobFlag(context, kSecondFileOpen)) {
    return false;
  }
  File file(context->spoolFileName, GENERIC_READ);
  File second(context->secondFileName, GENERIC_READ | GENERIC_WRITE);
  std::vector<BYTE> data;
  return file.ok() && second.ok() && readSegment(file.get(), id, data) &&
         appendSegment(context, second.get(), id, data.data(), static_cast<DWORD>(data.size()));
}

// Deletes the first file. The second file then takes its name slot and open flag, and the second
// slot is left empty.
void adoptSecondFile(DeviceContext* context) {
  if (!jobFlag(context, kSecondFileOpen)) {
    return;
  }
  deleteFile(context->spoolFileName);
  std::copy_n(context->secondFileName, MAX_PATH, context->spoolFileName);
  context->secondFileName[0] = 0;
  setJobFlag(context, kSecondFileOpen, false);
  setJobFlag(context, kSpoolFileOpen, context->spoolFileName[0] != 0);
}

// Afterwards no spool file exists and kSpoolFileOpen is clear. In manual duplex, drawing stops and
// output is discarded. Otherwise the job goes on as a single copy, sent to the spooler when it
// already has everything, else discarded.
void giveUpSpoolFile(DeviceContext* context) {
  if (jobFlag(context, kManualDuplex)) {
    context->docFlags |= kDocDrawingSuppressed;
    setJobFlag(context, kSpoolFailed, true);
    context->outputMode = kOutputDiscard;
    setJobFlag(context, kBookletByDriver, false);
    deleteFile(context->secondFileName);
    setJobFlag(context, kSecondFileOpen, false);
  } else {
    // The spooler received everything when it was written beside the file.
    const bool spoolerHasAll =
        jobFlag(context, kCollateByDriver) || context->outputMode == kOutputSpoolerAndFile;
    context->outputMode = spoolerHasAll ? kOutputSpooler : kOutputDiscard;
    context->copies = 1;
    context->devmode.dm.dmCopies = 1;
    setJobFlag(context, kSpoolToFile | kCollateByDriver | kBookletByDriver, false);
  }
  deleteFile(context->spoolFileName);
  setJobFlag(context, kSpoolFileOpen | kNewSegmentPending, false);
}

// Clears both names and all three file flags; an empty name is left as it is.
void deleteSpoolFiles(DeviceContext* context) {
  deleteFile(context->spoolFileName);
  deleteFile(context->secondFileName);
  setJobFlag(context, kSpoolFileOpen | kSecondFileOpen | kNewSegmentPending, false);
}

}  // namespace xl::render
