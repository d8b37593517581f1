// Band output: a finished band bitmap is read row by row, converted and
// halftoned into the four plane rows, and gathered into page raster blocks;
// for several pages on one sheet it is halftoned into the sheet planes, which
// are written as one image when the sheet is complete.
#include "render/raster/band.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/memory_pool.h"
#include "render/core/device_context.h"
#include "render/core/output_channel.h"
#include "render/core/page_placement.h"
#include "render/raster/device_color.h"
#include "render/raster/plane_block.h"
#include "render/raster/rowconv.h"

namespace xl::raster {
namespace {

using xl::render::DeviceContext;
using xl::render::kFlipBandReverse;
using xl::render::kFlipReverse;

// Landscape bands narrower than this are read column by column directly.
constexpr LONG kStripMinimumColumns = 200;
constexpr LONG kStripMinimumWidth = 100;

LONG ScaleOf(const DeviceContext* dc) {
  return dc->devmode.dm.dmPrintQuality == 300 ? 2 : 1;
}

RowConverter ConverterOf(const DeviceContext* dc) {
  return SelectRowConverter(RowKindFor(dc->colorState.params), dc->captMode != 0);
}

bool Inside(const RECTL& r, const SURFOBJ* so) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         r.right <= so->sizlBitmap.cx && r.bottom <= so->sizlBitmap.cy;
}

bool Is24Bit(const SURFOBJ* so) {
  return so != nullptr && so->pvScan0 != nullptr && so->iBitmapFormat == BMF_24BPP;
}

BYTE* PixelAt(const SURFOBJ* so, LONG x, LONG y) {
  return static_cast<BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta +
         static_cast<ptrdiff_t>(x) * 3;
}

// How the source pixels of successive output rows are read.
struct SourceWalk {
  const BYTE* start;
  LONG pixelStep;  // bytes between the pixels of one output row
  LONG rowStep;    // bytes between the first pixels of successive output rows
  LONG pixels;     // source pixels along an output row
  LONG rows;       // source rows (output rows before replication)
};

// Source addressing by rotation for the band processor (0 or 270).
SourceWalk BandWalk(const DeviceContext* dc, const SURFOBJ* band, const RECTL& src, LONG rotation) {
  const bool flip = (dc->duplexFlip & kFlipReverse) != 0;
  const LONG pitch = band->lDelta;
  if (rotation == 0) {
    return {PixelAt(band, src.left, flip ? src.bottom - 1 : src.top), 3, flip ? -pitch : pitch,
            src.right - src.left, src.bottom - src.top};
  }
  return {PixelAt(band, flip ? src.left : src.right - 1, src.top), pitch, flip ? 3 : -3,
          src.bottom - src.top, src.right - src.left};
}

// Source addressing by rotation for the sheet planes (0, 90, 180, 270).
SourceWalk SheetWalk(const SURFOBJ* band, const RECTL& src, LONG rotation) {
  const LONG pitch = band->lDelta;
  const LONG w = src.right - src.left;
  const LONG h = src.bottom - src.top;
  switch (rotation) {
    case 90:
      return {PixelAt(band, src.left, src.bottom - 1), -pitch, 3, h, w};
    case 180:
      return {PixelAt(band, src.right - 1, src.bottom - 1), -3, -pitch, w, h};
    case 270:
      return {PixelAt(band, src.right - 1, src.top), pitch, -3, h, w};
    default:
      return {PixelAt(band, src.left, src.top), 3, pitch, w, h};
  }
}

// Each of `count` pixels read with `step` written twice, three bytes a pixel.
void ReplicatePixels(const BYTE* src, LONG step, LONG count, BYTE* out) {
  for (LONG i = 0; i < count; ++i, src += step, out += 6) {
    out[0] = out[3] = src[0];
    out[1] = out[4] = src[1];
    out[2] = out[5] = src[2];
  }
}

// The 300-dpi row buffer of one call, from the pool.
class ReplicaBuffer {
 public:
  ReplicaBuffer(DeviceContext* dc, LONG scale, LONG pixels) : dc_(dc) {
    if (scale == 2) {
      bytes_ = static_cast<BYTE*>(PoolAlloc(dc->pool, 3 * static_cast<size_t>(pixels)));
      if (bytes_ == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      }
    }
  }
  ~ReplicaBuffer() {
    if (bytes_ != nullptr) {
      PoolFree(dc_->pool, bytes_);
    }
  }
  ReplicaBuffer(const ReplicaBuffer&) = delete;
  ReplicaBuffer& operator=(const ReplicaBuffer&) = delete;
  BYTE* get() const { return bytes_; }

 private:
  DeviceContext* dc_;
  BYTE* bytes_ = nullptr;
};

// The helper program composes 2 pages a sheet or a booklet from the job's
// pages: every band must reach it, drawn into or not.
bool HelperNeedsEveryBand(const DeviceContext* dc) {
  const JobTicketBlock& ticket = dc->devmode.priv.jobTicket;
  return ticket.companionProgram[0] != 0 &&
         (ticket.processorPagesPerSheet == 2 || ticket.bookletArrangement != 0);
}

void FillWhite(SURFOBJ* so) {
  const size_t rowBytes = static_cast<size_t>(so->sizlBitmap.cx) * 3;
  for (LONG y = 0; y < so->sizlBitmap.cy; ++y) {
    std::memset(PixelAt(so, 0, y), 0xFF, rowBytes);
  }
}

// A landscape band at least kStripMinimumColumns wide is turned a strip of
// columns at a time into a temporary bitmap whose rows are the band's
// columns, so that the band processor reads it row by row.
LONG TransposeStrips(DeviceContext* dc, SURFOBJ* band, const RECTL& dest, const RECTL& src) {
  if (!Is24Bit(band) || !Inside(src, band)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LONG columns = src.right - src.left;
  const LONG rows = src.bottom - src.top;
  if (columns < kStripMinimumColumns) {
    return ProcessBand(dc, band, dest, src, 270);
  }
  const BYTE savedFlip = dc->duplexFlip;
  const bool flip = (savedFlip & kFlipReverse) != 0;
  if (dc->maskSurface != nullptr) {
    EngDeleteSurface(dc->maskSurface);
    dc->maskSurface = nullptr;
  }
  const LONG strip = std::max<LONG>((columns + 23) / 24, kStripMinimumWidth);
  // Rows of a multiple of 128 bytes would map every row onto the same cache sets.
  LONG width = rows + 1;
  while (((3 * width) & ~3) % 128 == 0) {
    ++width;
  }
  HSURF temp = reinterpret_cast<HSURF>(
      EngCreateBitmap(SIZEL{width, strip}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
  SURFOBJ* so = temp != nullptr ? EngLockSurface(temp) : nullptr;
  if (so == nullptr) {
    if (temp != nullptr) {
      EngDeleteSurface(temp);
    }
    return ProcessBand(dc, band, dest, src, 270);
  }
  dc->duplexFlip = static_cast<BYTE>(savedFlip & ~kFlipReverse);
  const LONG destWidth = std::min(dest.right - dest.left, rows);
  LONG result = rows;
  for (LONG offset = 0; offset < columns && result != 0; offset += strip) {
    const LONG count = std::min(strip, columns - offset);
    // Temporary row t is band column `first` + t * `direction`.
    const LONG first = flip ? src.left + offset : src.right - 1 - offset;
    const LONG direction = flip ? 1 : -1;
    for (LONG j = 0; j < rows; ++j) {
      const BYTE* in = PixelAt(band, first, src.top + j);
      for (LONG t = 0; t < count; ++t, in += 3 * direction) {
        std::memcpy(PixelAt(so, j, t), in, 3);
      }
    }
    const RECTL stripDest{dest.left, dest.top + offset, dest.right, dest.top + offset + count};
    if (ProcessBand(dc, so, stripDest, RECTL{0, 0, destWidth, count}, 0) == 0) {
      result = 0;
    }
  }
  EngUnlockSurface(so);
  EngDeleteSurface(temp);
  dc->duplexFlip = savedFlip;
  return result;
}

// Locks the four sheet planes for the length of a call.
class LockedPlanes {
 public:
  explicit LockedPlanes(DeviceContext* dc) {
    ok_ = true;
    for (int p = 0; p < kPlaneCount; ++p) {
      HSURF plane = dc->sheetPlanes.planes[p];
      so_[p] = plane != nullptr ? EngLockSurface(plane) : nullptr;
      ok_ = ok_ && so_[p] != nullptr && so_[p]->pvScan0 != nullptr;
    }
  }
  ~LockedPlanes() {
    for (SURFOBJ* so : so_) {
      if (so != nullptr) {
        EngUnlockSurface(so);
      }
    }
  }
  LockedPlanes(const LockedPlanes&) = delete;
  LockedPlanes& operator=(const LockedPlanes&) = delete;

  // Locked, and every plane holds `rows` rows of `format` (bit depth, width).
  bool Fit(const RasterFormat& format, LONG rows) const {
    if (!ok_) {
      return false;
    }
    for (SURFOBJ* so : so_) {
      const ULONG depth = format.capt ? BMF_4BPP : BMF_1BPP;
      if (so->iBitmapFormat != depth || so->sizlBitmap.cy < rows ||
          so->sizlBitmap.cx < format.pixels || so->lDelta < static_cast<LONG>(format.bytesPerRow)) {
        return false;
      }
    }
    return true;
  }
  bool ok() const { return ok_; }
  BYTE* Row(int plane, LONG y) const {
    return static_cast<BYTE*>(so_[plane]->pvScan0) + static_cast<ptrdiff_t>(y) * so_[plane]->lDelta;
  }

 private:
  SURFOBJ* so_[kPlaneCount] = {};
  bool ok_ = false;
};

}  // namespace

BOOL ConvertBand(DeviceContext* dc,
                 SURFOBJ* band,
                 const RECTL* source,
                 const RECTL* destination,
                 BOOL erase,
                 LONG rotation) {
  SURFOBJ* so = band != nullptr ? EngLockSurface(band->hsurf) : nullptr;
  if (so == nullptr) {
    return FALSE;
  }
  const RECTL src = source != nullptr ? *source : RECTL{0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
  RECTL dest;
  if (destination != nullptr) {
    dest = *destination;
  } else if (rotation == 270) {
    // Output rows run along the band's columns: the page sees the band turned.
    dest = RECTL{0, 0, src.bottom - src.top, src.right - src.left};
  } else {
    dest = RECTL{0, 0, src.right - src.left, src.bottom - src.top};
  }
  BOOL result = TRUE;
  if ((dc->contentFlags & xl::render::kBandContent) != 0 || HelperNeedsEveryBand(dc)) {
    const LONG rows = rotation == 270 ? TransposeStrips(dc, so, dest, src)
                                      : ProcessBand(dc, so, dest, src, rotation);
    result = rows != 0 ? TRUE : FALSE;
  }
  dc->outputEnabled = 1;
  if (erase && Is24Bit(so)) {
    FillWhite(so);
  }
  EngUnlockSurface(so);
  return result;
}

LONG ProcessBand(DeviceContext* dc,
                 SURFOBJ* band,
                 const RECTL& destination,
                 const RECTL& source,
                 LONG rotation) {
  if (rotation != 0 && rotation != 270) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LONG scale = ScaleOf(dc);
  const LONG destWidth = destination.right - destination.left;
  const LONG destRows = destination.bottom - destination.top;
  const RasterFormat format =
      MakeRasterFormat(destWidth <= kMaxImagePixels ? destWidth * scale : 0, dc->captMode != 0,
                       dc->colorState.params.colorOn != 0);
  if (!Is24Bit(band) || !Inside(source, band) || destination.left < 0 || destination.top < 0 ||
      destRows <= 0 || format.pixels == 0 || dc->bandWorkBuffer == nullptr ||
      dc->pageImageHeight <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const SourceWalk walk = BandWalk(dc, band, source, rotation);
  // Only what the source holds is read, and only what the image row holds
  // is written.
  const LONG x0 = destination.left;
  const LONG room = x0 < format.pixels ? (format.pixels - x0) / scale : 0;
  const LONG pixels = std::min({destWidth, walk.pixels, room});
  const LONG rows = std::min(destRows, walk.rows);
  const LONG height = dc->pageImageHeight * scale;

  ReplicaBuffer replica(dc, scale, format.pixels);
  if (scale == 2 && replica.get() == nullptr) {
    return 0;
  }
  if (!LoadDeviceColorTables(dc)) {
    return 0;
  }
  const RowConverter convert = ConverterOf(dc);
  const ColorParams& cp = dc->colorState.params;
  const bool reversed = (dc->duplexFlip & kFlipBandReverse) != 0;

  xl::render::ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  PlaneBlocks blocks(dc->bandWorkBuffer, format, e);
  blocks.ClearRows();
  if (!OpenPageImage(dc, e, format, height)) {
    return 0;
  }
  // Rows past the page image would fall outside what BeginImage declared.
  const LONG first =
      static_cast<LONG>(std::min<LONGLONG>(LONGLONG{destination.top} * scale, height));
  const LONG last =
      static_cast<LONG>(std::min<LONGLONG>((LONGLONG{destination.top} + rows) * scale, height));
  for (LONG r = first; r < last; ++r) {
    const LONG k = (r - first) / scale;
    const BYTE* in = walk.start + static_cast<ptrdiff_t>(k) * walk.rowStep;
    LONG step = walk.pixelStep;
    if (scale == 2) {
      if (((r - first) & 1) == 0) {
        ReplicatePixels(in, walk.pixelStep, pixels, replica.get());
      }
      in = replica.get();
      step = 3;
    }
    BYTE* planes[kPlaneCount];
    blocks.RowBuffers(r, planes);
    const LONG y = reversed ? height - 1 - r : r;
    const BYTE flags = convert(in, planes[kCyan], planes[kMagenta], planes[kYellow], planes[kBlack],
                               cp, x0, y, step, pixels * scale);
    if (!blocks.AddRow(r, flags, planes, r == first)) {
      return 0;
    }
  }
  if (!blocks.Finish() || !xl::render::flush(dc)) {
    return 0;
  }
  return source.bottom - source.top;
}

BOOL StoreBandInSheet(DeviceContext* dc,
                      SURFOBJ* band,
                      const RECTL& destination,
                      const RECTL& source,
                      LONG rotation) {
  const LONG turn = ((rotation % 360) + 360) % 360;
  if (turn % 90 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LockedPlanes planes(dc);
  if (!planes.ok()) {
    return FALSE;
  }
  const LONG scale = ScaleOf(dc);
  const xl::render::SheetPlanes& sheet = dc->sheetPlanes;
  const RasterFormat format =
      MakeRasterFormat(sheet.width, dc->captMode != 0, dc->colorState.params.colorOn != 0);
  if (!Is24Bit(band) || !Inside(source, band) || format.pixels == 0 ||
      !planes.Fit(format, sheet.height) || sheet.rowFlags == nullptr || destination.left < 0 ||
      destination.top < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Sheets are far below 0x10000 pixels; the clamp keeps the doubling in range.
  const auto scaled = [&](LONG v) { return std::min<LONG>(v, 0x10000) * scale; };
  const RECTL dest{scaled(destination.left), scaled(destination.top), scaled(destination.right),
                   scaled(destination.bottom)};
  const SourceWalk walk = SheetWalk(band, source, turn);
  // Clipped to the source and to the sheet.
  const LONG room = dest.left < format.pixels ? (format.pixels - dest.left) / scale : 0;
  const LONG pixels = std::min({(dest.right - dest.left) / scale, walk.pixels, room});
  const LONG last = std::min(
      dest.top + std::min((dest.bottom - dest.top) / scale, walk.rows) * scale, sheet.height);
  ReplicaBuffer replica(dc, scale, format.pixels);
  if (scale == 2 && replica.get() == nullptr) {
    return FALSE;
  }
  if (!LoadDeviceColorTables(dc)) {
    return FALSE;
  }
  const RowConverter convert = ConverterOf(dc);
  const ColorParams& cp = dc->colorState.params;
  const bool color = format.color;
  const bool reversed = scale == 2 && (dc->duplexFlip & kFlipBandReverse) != 0;
  const LONG pageRows = dc->pageImageHeight * scale;
  for (LONG i = dest.top; i < last; ++i) {
    const LONG k = (i - dest.top) / scale;
    const BYTE* in = walk.start + static_cast<ptrdiff_t>(k) * walk.rowStep;
    LONG step = walk.pixelStep;
    if (scale == 2) {
      if (((i - dest.top) & 1) == 0) {
        ReplicatePixels(in, walk.pixelStep, pixels, replica.get());
      }
      in = replica.get();
      step = 3;
    }
    BYTE* rows[kPlaneCount];
    for (int p = 0; p < kPlaneCount; ++p) {
      rows[p] = planes.Row(color ? p : kBlack, i);
    }
    const LONG y = reversed ? pageRows - 1 - i : i;
    sheet.rowFlags[i] |= convert(in, rows[kCyan], rows[kMagenta], rows[kYellow], rows[kBlack], cp,
                                 dest.left, y, step, pixels * scale);
  }
  return TRUE;
}

BOOL OpenSheetImage(DeviceContext* dc, LONG imageRows) {
  const xl::render::SheetPlanes& sheet = dc->sheetPlanes;
  const RasterFormat format =
      MakeRasterFormat(sheet.width, dc->captMode != 0, dc->colorState.params.colorOn != 0);
  if (format.pixels == 0 || imageRows <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  xl::render::ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  return OpenPageImage(dc, e, format, imageRows) && xl::render::flush(dc) ? TRUE : FALSE;
}

BOOL WriteSheet(DeviceContext* dc, LONG firstRow, LONG imageRows) {
  const xl::render::SheetPlanes& sheet = dc->sheetPlanes;
  LockedPlanes planes(dc);
  if (!planes.ok()) {
    return FALSE;
  }
  const RasterFormat format =
      MakeRasterFormat(sheet.width, dc->captMode != 0, dc->colorState.params.colorOn != 0);
  const LONG imageHeight = imageRows != 0 ? imageRows : sheet.height;
  if (format.pixels == 0 || sheet.height <= 0 || !planes.Fit(format, sheet.height) ||
      sheet.rowFlags == nullptr || dc->bandWorkBuffer == nullptr || firstRow < 0 ||
      imageHeight - firstRow < sheet.height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  xl::render::ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  PlaneBlocks blocks(dc->bandWorkBuffer, format, e);
  blocks.ClearRows();
  if (!OpenPageImage(dc, e, format, imageHeight)) {
    return FALSE;
  }
  const bool flip = (dc->duplexFlip & kFlipReverse) != 0;
  for (LONG r = 0; r < sheet.height; ++r) {
    const LONG row = flip ? sheet.height - 1 - r : r;
    const LONG out = firstRow + r;
    const BYTE flags = sheet.rowFlags[row];
    BYTE* buffers[kPlaneCount];
    blocks.RowBuffers(out, buffers);
    BYTE* rows[kPlaneCount];
    for (int p = 0; p < kPlaneCount; ++p) {
      if (format.DeltaRows(p)) {
        // The delta-row coder overwrites the previous row: it works on
        // copies in the work buffer, never on the sheet planes.
        if ((flags & kPlaneInk[p]) != 0) {
          std::memcpy(buffers[p], planes.Row(p, row), format.bytesPerRow);
        } else {
          std::memset(buffers[p], 0, format.bytesPerRow);
        }
        rows[p] = buffers[p];
      } else {
        rows[p] = planes.Row(p, row);
      }
    }
    if (!blocks.AddRow(out, flags, rows, r == 0)) {
      return FALSE;
    }
  }
  return blocks.Finish() && xl::render::flush(dc) ? TRUE : FALSE;
}

}  // namespace xl::raster
