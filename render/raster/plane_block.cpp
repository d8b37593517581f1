/*
 * Turns the converter's per-row plane output into ReadImage blocks for one page image.
 * OpenPageImage writes the image attributes, the plane descriptors and BeginImage once.
 * PlaneBlocks then takes rows through AddRow, and each plane's PlaneBlock fills its own 32 KB
 * slice of the shared work buffer until Finish flushes what remains. Framed planes hold runs of
 * consecutive inked rows and are flushed by any row without ink in that plane. Delta-row planes
 * keep inkless rows as one 0xFF byte each, code each row against its twin buffer, and start a new
 * block after 23 inkless rows; each block ends in a byte that brings its tracked sum to zero
 * modulo 256.
 */
#include "render/raster/plane_block.h"

#include <cstring>

#include "render/core/begin_page.h"
#include "render/core/device_context.h"
#include "render/core/job_mode.h"
#include "render/core/output_channel.h"
#include "render/raster/compress.h"

namespace xl::raster {
namespace {

using xl::render::DeviceContext;

// Big-endian, high byte first, keeping only the low 16 bits of v; PutBe32 writes each half through
// here, so 0x00012345 becomes 00 01 23 45.
void PutBe16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}

void PutBe32(BYTE* p, DWORD v) {
  PutBe16(p, v >> 16);
  PutBe16(p + 2, v);
}

// Byte sum modulo 256, the unit the block checksums are built from.
BYTE SumOf(const BYTE* p, size_t n) {
  BYTE sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum = static_cast<BYTE>(sum + p[i]);
  }
  return sum;
}

// CAPT methods carry symbolBits 0 and so reach the CAPT coder through the default.
FramedCoder CoderOf(const FramedMethod& m) {
  switch (m.symbolBits) {
    case 20:
      return &CodeSymbols20;
    case 12:
      return &CodeSymbols12;
    case 8:
      return &CodeSymbols8;
    default:
      return &CodeCapt;
  }
}

// Room a framed row needs besides its coded bytes: the two length words, up
// to three padding bytes, and the block's end mark and checksum.
constexpr size_t kFramedRowOverhead = 4 + 3 + 3;

// Size of the job spool file, measured by seeking to its end.
bool SpoolFileLength(const DeviceContext* dc, DWORD* length) {
  // Write sharing lets this open succeed while another handle is writing the file.
  HANDLE file = CreateFileW(dc->spoolFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  // With no high-part pointer only the low 32 bits of the position are returned; the handle is
  // closed before the check so neither path leaks it, and *length is set only on success.
  const DWORD end = SetFilePointer(file, 0, nullptr, FILE_END);
  CloseHandle(file);
  if (end == INVALID_SET_FILE_POINTER) {
    return false;
  }
  *length = end;
  return true;
}

// The page may be sent again from the spool file with another copy count.
bool CopiesPatchWanted(const DeviceContext* dc) {
  using namespace xl::render;
  return jobFlag(dc, kSpoolFileOpen) &&
         (jobFlag(dc, kCollateByDriver) ||
          (jobFlag(dc, kBookletByDriver) && jobFlag(dc, kBookletCollate) &&
           !jobFlag(dc, kManualDuplex)));
}

}  // namespace

RasterFormat MakeRasterFormat(LONG width, bool capt, bool color) {
  RasterFormat f{capt, color, 0, 0};
  if (width <= 0 || width > kMaxImagePixels) {
    return f;
  }
  // Width 5000 pads to 5024 pixels and 628 bytes at 1 bit a pixel, or under CAPT to 5000 pixels
  // and 2500 bytes at 4 bits. As 5760 is a multiple of 32, a width within the limit never pads
  // past it; a rejected width leaves pixels and bytesPerRow at 0.
  const LONG unit = capt ? 8 : 32;
  f.pixels = (width + unit - 1) / unit * unit;
  f.bytesPerRow = static_cast<DWORD>(capt ? f.pixels / 2 : f.pixels / 8);
  return f;
}

FramedMethod FramedMethodOf(const RasterFormat& format, int plane) {
  if (format.capt) {
    return {12, 0, 0};
  }
  // Indexed by Plane: cyan and magenta code 20-bit symbols, yellow 8 and black 12.
  constexpr BYTE kSymbolBits[kPlaneCount] = {20, 20, 8, 12};
  return {4, 2, kSymbolBits[plane]};
}

size_t PlaneDescriptors(const RasterFormat& format, WORD (&words)[23]) {
  constexpr int kPlaneOfNumber[kPlaneCount] = {kBlack, kCyan, kMagenta, kYellow};
  // Three leading words, then for each stream number (0 black, 1 cyan, 2 magenta, 3 yellow) a 1
  // followed by a three-word delta-row or four-word framed descriptor, so 3 + 2×4 + 2×5 = 21 words
  // in normal-mode colour and 3 + 4×5 = 23 otherwise.
  size_t n = 0;
  words[n++] = 0;
  words[n++] = 3;
  words[n++] = format.color ? 1 : 0;
  for (WORD number = 0; number < kPlaneCount; ++number) {
    const int plane = kPlaneOfNumber[number];
    words[n++] = 1;
    if (format.DeltaRows(plane)) {
      words[n++] = 4;
      words[n++] = number;
      words[n++] = 2;
    } else {
      const FramedMethod m = FramedMethodOf(format, plane);
      words[n++] = 5;
      words[n++] = number;
      words[n++] = m.method;
      // Byte 2 goes in the high byte and the symbol width in the low byte, so normal-mode cyan
      // gives 0x0214 and CAPT gives 0.
      words[n++] = static_cast<WORD>(m.byte2 << 8 | m.symbolBits);
    }
  }
  return n;
}

// ---- PlaneBlock --------------------------------------------------------------

void PlaneBlock::Start(BYTE* buffer, int plane, const RasterFormat& format) {
  block_ = buffer;
  plane_ = plane;
  delta_ = format.DeltaRows(plane);
  method_ = FramedMethodOf(format, plane);
  bytesPerRow_ = format.bytesPerRow;
  Reset();
}

void PlaneBlock::Reset() {
  rows_ = 0;
  firstRow_ = 0;
  checksum_ = 0;
  pending_ = 0;
  if (delta_) {
    pos_ = 0;
    // The block's last byte is held back for the checksum Flush appends.
    free_ = kPlaneBlockBytes - 1;
    return;
  }
  // The framed header holds a zero, the method bytes, the row length big-endian, then eight zero
  // bytes; Flush fills the row count (bytes 6-7) and the block length (bytes 8-11).
  block_[0] = 0;
  block_[1] = method_.method;
  block_[2] = method_.byte2;
  block_[3] = method_.symbolBits;
  PutBe16(block_ + 4, bytesPerRow_);
  std::memset(block_ + 6, 0, kFramedHeaderBytes - 6);
  pos_ = kFramedHeaderBytes;
  free_ = kPlaneBlockBytes - kFramedHeaderBytes;
}

bool PlaneBlock::AddFramedRow(xl2hb::Encoder& e, const BYTE* row, LONG r) {
  if (rows_ == 0) {
    firstRow_ = r;
  }
  BYTE* record = block_ + pos_;
  // The coder writes after this record's first length word into the free room less
  // kFramedRowOverhead, so padding, the closing length word and the block end always fit;
  // checksum_ is handed to it.
  const size_t coded = CoderOf(method_)(
      std::span(row, bytesPerRow_), std::span(record + 2, free_ - kFramedRowOverhead), checksum_);
  if (coded == 0) {
    SetLastError(ERROR_INVALID_DATA);  // the coder refused the row
    return false;
  }
  // 13 coded bytes pad to 16, and the record then takes 20 bytes with its two length words.
  const size_t padded = (coded + 3) & ~size_t{3};
  std::memset(record + 2 + coded, 0, padded - coded);
  PutBe16(record, static_cast<DWORD>(coded));
  PutBe16(record + 2 + padded, static_cast<DWORD>(coded));
  // Only the length words are summed here, and since both are equal the first is counted twice;
  // the padding is zero and the coded bytes are not summed here.
  checksum_ = static_cast<BYTE>(checksum_ + 2 * SumOf(record, 2));
  pos_ += padded + 4;
  free_ -= padded + 4;
  ++rows_;
  // Once fewer than 5768 bytes remain, the block is written and emptied, and the next inked row
  // starts a new one.
  return free_ >= kFramedFlushBelow || Flush(e);
}

bool PlaneBlock::AddDeltaRow(xl2hb::Encoder& e,
                             const BYTE* row,
                             BYTE* previous,
                             LONG r,
                             bool fromScratch) {
  const std::span<const BYTE> current(row, bytesPerRow_);
  size_t coded;
  if (rows_ == 0) {
    // Rows without ink before the block's first row are not part of it.
    pending_ = 0;
    firstRow_ = r;
  } else {
    // Inkless rows between inked ones stay in the block as one 0xFF byte each, counted as rows and
    // in the checksum. They fit because AddBlankRow ends the block at 23 pending and the last row
    // left more than 1462 bytes free.
    std::memset(block_ + pos_, kBlankDeltaRow, pending_);
    checksum_ = static_cast<BYTE>(checksum_ + pending_ * kBlankDeltaRow);
    pos_ += pending_;
    free_ -= pending_;
    rows_ += pending_;
    pending_ = 0;
  }
  BYTE* out = block_ + pos_;
  // A full-row coding leads with its command count, kept as one byte, and is summed here with that
  // byte; the delta coder instead takes checksum_.
  if (fromScratch) {
    UINT commands = 0;
    coded = CodeFullRow(current, std::span(out + 1, free_ - 1), commands);
    if (coded != 0) {
      out[0] = static_cast<BYTE>(commands);
      ++coded;
      checksum_ = static_cast<BYTE>(checksum_ + SumOf(out, coded));
    }
  } else {
    coded =
        CodeDeltaRow(current, std::span(previous, bytesPerRow_), std::span(out, free_), checksum_);
  }
  if (coded == 0) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  pos_ += coded;
  free_ -= coded;
  ++rows_;
  return free_ > kDeltaFlushAtOrBelow || Flush(e);
}

bool PlaneBlock::AddBlankRow(xl2hb::Encoder& e) {
  ++pending_;
  // Inkless rows before a block's first row are counted too but dropped when that row arrives;
  // only once the block holds rows does the 23rd end it.
  if (rows_ != 0 && pending_ >= kDeltaMaxPending) {
    return Flush(e);  // the pending rows are left out: the next block starts past them
  }
  return true;
}

bool PlaneBlock::Flush(xl2hb::Encoder& e) {
  if (rows_ == 0) {
    Reset();
    return true;
  }
  size_t length;
  if (delta_) {
    // One closing byte makes the tracked sum 0 modulo 256: checksum_ 0x37 gives 0xC9.
    block_[pos_] = static_cast<BYTE>(0u - checksum_);
    length = pos_ + 1;
  } else {
    // The length covers the two zero end-mark bytes and the checksum byte. The row count and
    // length are stored before the header is summed, so the checksum takes them in.
    length = pos_ + 3;
    PutBe16(block_ + 6, rows_);
    PutBe32(block_ + 8, static_cast<DWORD>(length));
    block_[pos_] = 0;
    block_[pos_ + 1] = 0;
    const BYTE sum = static_cast<BYTE>(checksum_ + SumOf(block_, 12));
    block_[pos_ + 2] = static_cast<BYTE>(0u - sum);
  }
  // firstRow_ and rows_ go out as 16-bit values; OpenPageImage limits the image height to 0xFFFF
  // rows.
  const bool ok = e.startLine(static_cast<WORD>(firstRow_)) &&
                  e.blockHeight(static_cast<WORD>(rows_)) &&
                  e.compressMode(delta_ ? kCompressDeltaRow : kCompressFramed) &&
                  e.vendorWord(kPlaneNumber[plane_]) && e.writeOperator(xl2hb::Op::ReadImage) &&
                  e.writeData(std::span<const BYTE>(block_, length));
  // The block is emptied whether or not the writes succeeded, which also drops any pending inkless
  // rows.
  Reset();
  return ok;
}

// ---- PlaneBlocks -------------------------------------------------------------

PlaneBlocks::PlaneBlocks(BYTE* workBuffer, const RasterFormat& format, xl2hb::Encoder& encoder)
    : work_(workBuffer), format_(format), encoder_(encoder) {
  for (int p = 0; p < kPlaneCount; ++p) {
    blocks_[p].Start(work_ + kPlaneBlockOffset[p], p, format_);
  }
}

void PlaneBlocks::RowBuffers(LONG r, BYTE* (&rows)[kPlaneCount]) const {
  BYTE* const base = work_ + kPlaneRowsOffset;
  for (int p = 0; p < kPlaneCount; ++p) {
    // In monochrome every plane reads the black row. With bytesPerRow 720, odd rows of delta-row
    // planes use the twin 2880 bytes on, so yellow of row 5 sits at base + 1440 + 2880.
    const int plane = format_.color ? p : kBlack;
    rows[p] = base + plane * format_.bytesPerRow;
    if (format_.DeltaRows(plane) && (r & 1) != 0) {
      rows[p] += kAlternateRowOffset;
    }
  }
}

// r + 1 has the parity opposite to r, the same as r - 1, so this yields the twin holding the
// plane's row before r.
BYTE* PlaneBlocks::PreviousRow(int plane, LONG r) const {
  BYTE* rows[kPlaneCount];
  RowBuffers(r + 1, rows);  // the other twin
  return rows[plane];
}

// Zeroes the four rows at the current width and, for delta-row planes, their odd-row twins, so a
// row coded against its twin meets zeros.
void PlaneBlocks::ClearRows() const {
  BYTE* const base = work_ + kPlaneRowsOffset;
  std::memset(base, 0, kPlaneCount * format_.bytesPerRow);
  for (int p : {kYellow, kBlack}) {
    if (format_.DeltaRows(p)) {
      std::memset(base + p * format_.bytesPerRow + kAlternateRowOffset, 0, format_.bytesPerRow);
    }
  }
}

bool PlaneBlocks::AddRow(LONG r, BYTE flags, BYTE* const (&rows)[kPlaneCount], bool firstOfCall) {
  if (flags == 0) {
    // A row white from end to end leaves the converter's rows as they were:
    // the delta-row planes must see zeros for it, and after two such rows
    // both twins are clear.
    if (blankRun_ < 2) {
      for (int p : {kYellow, kBlack}) {
        if (format_.DeltaRows(p)) {
          std::memset(rows[p], 0, format_.bytesPerRow);
        }
      }
    }
    ++blankRun_;
  } else {
    blankRun_ = 0;
  }
  for (int p = 0; p < kPlaneCount; ++p) {
    PlaneBlock& block = blocks_[p];
    // kPlaneInk maps planes to flag bits, so flags 0x09 means ink in yellow (8) and black (1)
    // only.
    const bool ink = (flags & kPlaneInk[p]) != 0;
    bool ok;
    if (format_.DeltaRows(p)) {
      if (ink) {
        // A delta block is coded in full only when it starts on the call's first row; otherwise
        // even a new block is coded against the twin.
        const bool scratch = block.Empty() && firstOfCall;
        ok = block.AddDeltaRow(encoder_, rows[p], PreviousRow(p, r), r, scratch);
      } else {
        ok = block.AddBlankRow(encoder_);
      }
    } else if (ink) {
      ok = block.AddFramedRow(encoder_, rows[p], r);
    } else {
      // An inkless row ends a framed block, so each framed block holds consecutive rows only.
      ok = block.Flush(encoder_);
    }
    // A failure stops at this plane, and the later planes never receive this row.
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool PlaneBlocks::Finish() {
  for (PlaneBlock& block : blocks_) {
    if (!block.Flush(encoder_)) {
      return false;
    }
  }
  return true;
}

// ---- Page image --------------------------------------------------------------

bool OpenPageImage(DeviceContext* dc, xl2hb::Encoder& e, const RasterFormat& format, LONG height) {
  // Once the image is open, later calls write nothing.
  if (dc->imageOpen != 0) {
    return true;
  }
  // The height goes out as a 16-bit word; MakeRasterFormat already keeps the width within 5760.
  if (height <= 0 || height > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  dc->imageOpen = 1;
  WORD words[23];
  const size_t count = PlaneDescriptors(format, words);
  const WORD width = static_cast<WORD>(format.pixels);
  const WORD rows = static_cast<WORD>(height);
  if (!(e.colorMapping(0) && e.colorDepth(format.capt ? 1 : 0) && e.sourceWidth(width) &&
        e.sourceHeight(rows) && e.destinationSize(width, rows) &&
        e.vendorWords(std::span<const WORD>(words, count)))) {
    return false;
  }
  // When the page may be sent again, the encoder output is flushed to the spool file before and
  // after PageCopies, and the two file lengths bracket its bytes. The positions are recorded only
  // when both measurements succeed, while a failed flush fails the call.
  const bool patch = CopiesPatchWanted(dc);
  DWORD before = 0;
  bool measured = false;
  if (patch) {
    if (!xl::render::flush(dc)) {
      return false;
    }
    measured = SpoolFileLength(dc, &before);
  }
  if (!e.pageCopies(xl::render::pageCopiesValue(dc))) {
    return false;
  }
  if (patch) {
    DWORD after = 0;
    if (!xl::render::flush(dc)) {
      return false;
    }
    if (measured && SpoolFileLength(dc, &after)) {
      xl::render::copiesPatchStart(dc) = before;
      xl::render::copiesPatchEnd(dc) = after;
    }
  }
  return e.writeOperator(xl2hb::Op::BeginImage);
}

}  // namespace xl::raster
