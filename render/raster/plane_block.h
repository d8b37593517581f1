// Page raster blocks: the four colour planes of a page image gathered into
// blocks of at most 32 KB and written with ReadImage. Cyan and magenta (and
// every plane in monochrome or CAPT mode) use framed blocks of coded rows;
// yellow and black in normal-mode colour use the delta-row plane stream. The
// page image itself is opened once per page with BeginImage.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::render {
struct DeviceContext;
}

namespace xl::raster {

// Planes in the order they are handled.
enum Plane : int { kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3 };
inline constexpr int kPlaneCount = 4;
// Plane numbers in the stream and the converter's ink flags, by Plane.
inline constexpr WORD kPlaneNumber[kPlaneCount] = {1, 2, 3, 0};
inline constexpr BYTE kPlaneInk[kPlaneCount] = {2, 4, 8, 1};

// Layout of the band work buffer (165,632 bytes): the four plane rows from
// kPlaneRowsOffset, bytesPerRow each and consecutive; the odd-row twin of the
// yellow and black rows kAlternateRowOffset after them; the four blocks.
inline constexpr size_t kPlaneRowsOffset = 23040;
inline constexpr size_t kAlternateRowOffset = 2880;
inline constexpr size_t kPlaneBlockBytes = 32768;
inline constexpr size_t kPlaneBlockOffset[kPlaneCount] = {34560, 67328, 100096, 132864};
inline constexpr size_t kWorkBufferBytes = 165632;
static_assert(kPlaneBlockOffset[kBlack] + kPlaneBlockBytes == kWorkBufferBytes);

// The widest page image row: 5,760 pixels (2,880 bytes at 4 bits a pixel).
inline constexpr LONG kMaxImagePixels = 5760;

// Framed blocks: 14 header bytes, end mark and checksum; a block is flushed
// when fewer than kFramedFlushBelow bytes are free after a row. Delta-row
// blocks: flushed when kDeltaFlushAtOrBelow or fewer bytes are free, or when
// kDeltaMaxPending rows without ink follow the block's last row.
inline constexpr size_t kFramedHeaderBytes = 14;
inline constexpr size_t kFramedFlushBelow = 5768;
inline constexpr size_t kDeltaFlushAtOrBelow = 1462;
inline constexpr DWORD kDeltaMaxPending = 23;
inline constexpr BYTE kBlankDeltaRow = 0xFF;

// CompressMode of the two block kinds.
inline constexpr BYTE kCompressFramed = 1;
inline constexpr BYTE kCompressDeltaRow = 3;

// Geometry and coding of one page image.
struct RasterFormat {
  bool capt;          // 4 bits a pixel a plane
  bool color;         // four planes (else black alone)
  LONG pixels;        // padded row width: to 8 pixels (CAPT), else to 32
  DWORD bytesPerRow;  // of one plane row
  // The plane is written as a delta-row stream (yellow and black in
  // normal-mode colour).
  [[nodiscard]] bool DeltaRows(int plane) const {
    return !capt && color && (plane == kYellow || plane == kBlack);
  }
};
// The format of an image `width` pixels wide; pixels 0 when the width is not
// positive or the padded width passes kMaxImagePixels.
[[nodiscard]] RasterFormat MakeRasterFormat(LONG width, bool capt, bool color);

// Header bytes 1-3 of a plane's framed block: method, byte 2, symbol width.
struct FramedMethod {
  BYTE method;
  BYTE byte2;
  BYTE symbolBits;
};
[[nodiscard]] FramedMethod FramedMethodOf(const RasterFormat& format, int plane);

// The plane descriptor words written before BeginImage: 21 words for
// normal-mode colour, 23 otherwise. Returns the word count.
[[nodiscard]] size_t PlaneDescriptors(const RasterFormat& format, WORD (&words)[23]);

// One plane's block while rows are added to it. The block lives in the work
// buffer; nothing here allocates.
class PlaneBlock {
 public:
  void Start(BYTE* buffer, int plane, const RasterFormat& format);

  [[nodiscard]] bool Empty() const { return rows_ == 0; }
  [[nodiscard]] DWORD Rows() const { return rows_; }

  // Framed planes: codes `row` into the block as page row `r`; flushes when
  // fewer than kFramedFlushBelow bytes remain.
  [[nodiscard]] bool AddFramedRow(xl2hb::Encoder& e, const BYTE* row, LONG r);
  // Delta-row planes: codes `row` as page row `r` against `previous` (which
  // the coder overwrites), or in full when `fromScratch`; the rows without
  // ink pending since the block's last row go out first as blank rows.
  [[nodiscard]] bool AddDeltaRow(xl2hb::Encoder& e,
                                 const BYTE* row,
                                 BYTE* previous,
                                 LONG r,
                                 bool fromScratch);
  // Delta-row planes: a row without ink. The block ends (without the pending
  // rows) when kDeltaMaxPending of them follow its last row.
  [[nodiscard]] bool AddBlankRow(xl2hb::Encoder& e);

  // Writes the block (when it holds rows) and empties it.
  [[nodiscard]] bool Flush(xl2hb::Encoder& e);

 private:
  void Reset();

  BYTE* block_ = nullptr;
  int plane_ = kCyan;
  bool delta_ = false;
  FramedMethod method_{};
  DWORD bytesPerRow_ = 0;
  size_t pos_ = 0;
  size_t free_ = 0;
  DWORD rows_ = 0;
  LONG firstRow_ = 0;
  BYTE checksum_ = 0;
  DWORD pending_ = 0;
};

// The four blocks of one call and the row rules that feed them.
class PlaneBlocks {
 public:
  // `workBuffer` is the device context's band work buffer.
  PlaneBlocks(BYTE* workBuffer, const RasterFormat& format, xl2hb::Encoder& encoder);

  // Plane row buffers for page row `r`: the yellow and black rows of
  // delta-row planes alternate by the row's parity. In monochrome all four
  // name the black row.
  void RowBuffers(LONG r, BYTE* (&rows)[kPlaneCount]) const;
  // The previous row of a delta-row plane for page row `r`.
  [[nodiscard]] BYTE* PreviousRow(int plane, LONG r) const;
  // Clears the plane rows (both twins) for the image's width.
  void ClearRows() const;

  // Adds page row `r` with the converter's ink `flags`; `rows` are the plane
  // rows the converter wrote. `firstOfCall` marks the call's first row.
  [[nodiscard]] bool AddRow(LONG r, BYTE flags, BYTE* const (&rows)[kPlaneCount], bool firstOfCall);
  // Flushes every block that holds rows, cyan to black.
  [[nodiscard]] bool Finish();

 private:
  BYTE* work_;
  RasterFormat format_;
  xl2hb::Encoder& encoder_;
  PlaneBlock blocks_[kPlaneCount];
  DWORD blankRun_ = 0;
};

// Opens the page image unless it is open: ColorMapping, ColorDepth,
// SourceWidth, SourceHeight, DestinationSize, the plane descriptors,
// PageCopies (the page's copy count; its place in the job spool file is
// recorded when the page may be sent again with another count) and
// BeginImage. `height` is in image rows.
[[nodiscard]] bool OpenPageImage(xl::render::DeviceContext* dc,
                                 xl2hb::Encoder& e,
                                 const RasterFormat& format,
                                 LONG height);

}  // namespace xl::raster
