// DrvBitBlt, DrvStretchBlt and DrvCopyBits.
//
// Bitmap mode: the engine draws into the band, after the driver recorded
// what was drawn (the band has content; the page holds photographic content
// when a bitmap of many colours was drawn, which the Auto colour mode
// chooses its table by). Black in a small photograph is drawn as (1, 1, 1)
// while pure black is printed with black ink alone, so that it is converted
// like the photograph's other dark colours.
//
// Device-surface mode: a bitmap goes to the printer as XL2HB images (indexed
// with its palette for 1-, 4- and 8-bit sources, else direct colours; large
// ones in strips; shrunk ones scaled by the engine's halftoning first), and a
// blit that reads no source fills its rectangle with the brush.
#include "render/raster/blit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "render/core/device_context.h"
#include "render/core/job_mode.h"
#include "render/raster/brush.h"
#include "render/vector/device_output.h"
#include "render/vector/hpgl.h"
#include "render/vector/path_writer.h"

using namespace xl::render;

namespace xl::raster {
namespace {

// Bitmaps whose pixels are many colours, as photographs and scans are:
// 8 to 32 bits a pixel, 8-bit run-length, JPEG or PNG data. 1- and 4-bit
// bitmaps are line art, patterns and masks.
bool IsPhotographicSource(const SURFOBJ* source) {
  if (source == nullptr) {
    return false;
  }
  switch (source->iBitmapFormat) {
    case BMF_8BPP:
    case BMF_16BPP:
    case BMF_24BPP:
    case BMF_32BPP:
    case BMF_8RLE:
    case BMF_JPEG:
    case BMF_PNG:
      return true;
    default:
      return false;
  }
}

// A poster drawn tile by tile draws each page once per tile; its content is
// recorded on the first tile only.
bool LaterPosterTile(const DeviceContext* dc) {
  return dc->posterFactor > 1 && dc->posterTile != 0 && dc->posterWholePage == 0;
}

// ---- bitmap mode -------------------------------------------------------------

// A photograph drawn with pure black on: small ones are drawn through a
// copy whose black pixels are (1, 1, 1).
bool WantsBlackCorrection(const DeviceContext* dc,
                          const SURFOBJ* target,
                          const SURFOBJ* source,
                          const RECTL* rect) {
  if (!bitmapSurface(dc) || dc->colorState.params.pureBlack == 0 || !IsPhotographicSource(source) ||
      target == nullptr || rect == nullptr) {
    return false;
  }
  const int64_t w = int64_t{rect->right} - rect->left;
  const int64_t h = int64_t{rect->bottom} - rect->top;
  const int64_t surface = int64_t{target->sizlBitmap.cx} * target->sizlBitmap.cy;
  return w > 0 && h > 0 && w * h * 24 <= surface;
}

// A locked engine bitmap for the scope of a call.
class TempBitmap {
 public:
  TempBitmap(SIZEL size, ULONG format) {
    bitmap_ = EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
    if (bitmap_ != nullptr) {
      so_ = EngLockSurface(reinterpret_cast<HSURF>(bitmap_));
    }
  }
  ~TempBitmap() {
    if (so_ != nullptr) {
      EngUnlockSurface(so_);
    }
    if (bitmap_ != nullptr) {
      EngDeleteSurface(reinterpret_cast<HSURF>(bitmap_));
    }
  }
  TempBitmap(const TempBitmap&) = delete;
  TempBitmap& operator=(const TempBitmap&) = delete;
  SURFOBJ* get() const { return so_; }

 private:
  HBITMAP bitmap_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// Draws the source, brought to the device's pixels by `draw` into a bitmap
// of the destination's size, with black turned into (1, 1, 1). False when
// the bitmap cannot be made or a drawing fails; nothing is drawn on the
// target then.
template <class DrawIntoCopy>
bool DrawWithoutPureBlack(SURFOBJ* target, CLIPOBJ* clip, const RECTL& rect, DrawIntoCopy draw) {
  const SIZEL size{rect.right - rect.left, rect.bottom - rect.top};
  TempBitmap copy(size, BMF_24BPP);
  if (copy.get() == nullptr || !draw(copy.get(), RECTL{0, 0, size.cx, size.cy})) {
    return false;
  }
  for (LONG y = 0; y < size.cy; ++y) {
    BYTE* px =
        static_cast<BYTE*>(copy.get()->pvScan0) + static_cast<ptrdiff_t>(y) * copy.get()->lDelta;
    for (LONG x = 0; x < size.cx; ++x, px += 3) {
      if (px[0] == 0 && px[1] == 0 && px[2] == 0) {
        px[0] = px[1] = px[2] = 1;
      }
    }
  }
  POINTL origin{0, 0};
  RECTL to = rect;
  return EngCopyBits(target, copy.get(), clip, nullptr, &to, &origin) != FALSE;
}

// After a failed corrected drawing the device context draws black as it is.
void GiveUpBlackCorrection(DeviceContext* dc) {
  dc->colorState.params.pureBlack = 0;
}

// ---- device surface: images --------------------------------------------------

// miscFlags bit 3: shrink bitmaps with halftoning.
constexpr WORD kMiscHalftoneShrink = 0x8;

constexpr BYTE kGraySpace = 1;
constexpr BYTE kRgbSpace = 2;

DWORD Translate(XLATEOBJ* xlate, ULONG pixel) {
  if (xlate == nullptr || (xlate->flXlate & XO_TRIVIAL) != 0) {
    return pixel & 0xFFFFFF;
  }
  return XLATEOBJ_iXlate(xlate, pixel) & 0xFFFFFF;
}

ULONG ReadPixel(const SURFOBJ* so, LONG x, LONG y) {
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
  switch (so->iBitmapFormat) {
    case BMF_1BPP:
      return row[x / 8] >> (7 - x % 8) & 1;
    case BMF_4BPP:
      return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
    case BMF_8BPP:
      return row[x];
    case BMF_16BPP:
      return static_cast<ULONG>(row[2 * x] | row[2 * x + 1] << 8);
    case BMF_24BPP: {
      const BYTE* p = row + 3 * static_cast<ptrdiff_t>(x);
      return static_cast<ULONG>(p[0] | p[1] << 8 | p[2] << 16);
    }
    default: {
      const BYTE* p = row + 4 * static_cast<ptrdiff_t>(x);
      return static_cast<ULONG>(p[0] | p[1] << 8 | p[2] << 16);
    }
  }
}

bool PlainFormat(ULONG format) {
  return format == BMF_1BPP || format == BMF_4BPP || format == BMF_8BPP || format == BMF_16BPP ||
         format == BMF_24BPP || format == BMF_32BPP;
}

int IndexBits(ULONG format) {
  return format == BMF_1BPP ? 1 : format == BMF_4BPP ? 4 : format == BMF_8BPP ? 8 : 0;
}

// Row coders of device images, by the document's compression mode.
class RowCoder {
 public:
  RowCoder(WORD mode, size_t rowBytes) : mode_(mode), seed_(rowBytes, 0) {}
  // The CompressMode attribute, or -1 when none is written.
  int attribute() const { return mode_ <= 3 ? mode_ : -1; }
  // Worst case of one coded row.
  size_t bound() const {
    const size_t n = seed_.size();
    return mode_ == 0 ? n : mode_ == 3 ? 2 + n + n / 8 + n / 255 + 8 : n + n / 128 + 2;
  }
  void resetSeed() { std::fill(seed_.begin(), seed_.end(), BYTE{0}); }
  void code(std::span<const BYTE> row, std::vector<BYTE>* out) {
    if (mode_ == 0) {
      out->insert(out->end(), row.begin(), row.end());
    } else if (mode_ == 3) {
      DeltaRow(row, out);
    } else {
      PackBits(row, out);
    }
    std::copy(row.begin(), row.end(), seed_.begin());
  }

 private:
  // A 16-bit byte count, then replacement commands against the previous
  // row: 3 bits count - 1 (1..8 bytes), 5 bits offset from the end of the
  // previous replacement (31 and extension bytes for more).
  void DeltaRow(std::span<const BYTE> row, std::vector<BYTE>* out) {
    const size_t countAt = out->size();
    out->insert(out->end(), {0, 0});
    size_t x = 0, last = 0;
    while (x < row.size()) {
      if (row[x] == seed_[x]) {
        ++x;
        continue;
      }
      size_t n = 1;
      while (n < 8 && x + n < row.size() && row[x + n] != seed_[x + n]) {
        ++n;
      }
      size_t offset = x - last;
      const BYTE low = static_cast<BYTE>(offset < 31 ? offset : 31);
      out->push_back(static_cast<BYTE>((n - 1) << 5 | low));
      if (offset >= 31) {
        offset -= 31;
        while (offset >= 255) {
          out->push_back(0xFF);
          offset -= 255;
        }
        out->push_back(static_cast<BYTE>(offset));
      }
      out->insert(out->end(), row.begin() + static_cast<ptrdiff_t>(x),
                  row.begin() + static_cast<ptrdiff_t>(x + n));
      x += n;
      last = x;
    }
    const size_t size = out->size() - countAt - 2;
    (*out)[countAt] = static_cast<BYTE>(size);
    (*out)[countAt + 1] = static_cast<BYTE>(size >> 8);
  }

  // Control byte n >= 0: n + 1 literal bytes follow; n < 0: the next byte
  // 1 - n times.
  static void PackBits(std::span<const BYTE> row, std::vector<BYTE>* out) {
    size_t i = 0;
    while (i < row.size()) {
      size_t run = 1;
      while (i + run < row.size() && run < 128 && row[i + run] == row[i]) {
        ++run;
      }
      if (run >= 2) {
        out->push_back(static_cast<BYTE>(static_cast<int8_t>(1 - static_cast<int>(run))));
        out->push_back(row[i]);
        i += run;
        continue;
      }
      size_t lit = 1;
      while (i + lit < row.size() && lit < 128 &&
             !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) {
        ++lit;
      }
      out->push_back(static_cast<BYTE>(lit - 1));
      out->insert(out->end(), row.begin() + static_cast<ptrdiff_t>(i),
                  row.begin() + static_cast<ptrdiff_t>(i + lit));
      i += lit;
    }
  }

  WORD mode_;
  std::vector<BYTE> seed_;
};

// Writes `src` (a rectangle of `so`, no larger than it) as images covering
// `dst` on the page.
class ImageWriter {
 public:
  ImageWriter(DeviceContext* dc, xl2hb::Encoder& enc, const xl::vector::DeviceSettings& settings)
      : dc_(dc), enc_(enc), settings_(settings) {}

  bool Write(SURFOBJ* so, XLATEOBJ* xlate, const RECTL& src, const RECTL& dst) {
    const LONG w = src.right - src.left, rows = src.bottom - src.top;
    const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    if (w <= 0 || rows <= 0 || dw <= 0 || dh <= 0 || w > 0xFFFF || dw > 0xFFFF) {
      return true;  // nothing to draw
    }
    const int bits = IndexBits(so->iBitmapFormat);
    indexed_ = bits != 0 && xlate != nullptr;
    bits_ = indexed_ ? bits : 0;
    if (indexed_ && !WritePalette(xlate, bits)) {
      return false;
    }
    if (!indexed_ && !enc_.setColorSpace(settings_.greyscale ? kGraySpace : kRgbSpace)) {
      return false;
    }
    const size_t per = indexed_ ? 0 : settings_.greyscale ? 1 : 3;
    const size_t rowBytes =
        indexed_ ? (static_cast<size_t>(w) * bits + 7) / 8 : static_cast<size_t>(w) * per;
    // More than 1,600,000 pixels: strips one below the other, source and
    // destination rows divided alike.
    LONG strips = 1;
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(rows) > kImageStripPixels) {
      strips = std::max<LONG>(1, rows / (1 + 799999 / w));
    }
    // An image states its heights in 16 bits: taller ones take more strips.
    strips = std::max({strips, (rows + 0xFFFE) / 0xFFFF, (dh + 0xFFFE) / 0xFFFF});
    LONG sy = src.top, dy = dst.top;
    for (LONG i = 0; i < strips; ++i) {
      const LONG srcRows = rows / strips + (i < rows % strips ? 1 : 0);
      const LONG dstRows = dh / strips + (i < dh % strips ? 1 : 0);
      if (srcRows > 0 && dstRows > 0 &&
          !WriteOne(so, xlate, src.left, sy, w, srcRows, dst.left, dy, dw, dstRows, rowBytes)) {
        return false;
      }
      sy += srcRows;
      dy += dstRows;
    }
    // The palette and colour space the image left are not the cached ones.
    dc_->graphicsState.colorSpace = 0xFF;
    return true;
  }

 private:
  bool WritePalette(XLATEOBJ* xlate, int bits) {
    std::vector<BYTE> palette;
    const DWORD count = 1u << bits;
    for (DWORD i = 0; i < count; ++i) {
      const DWORD rgb = DeviceColor(Translate(xlate, i), settings_.colorSubMode);
      if (settings_.greyscale) {
        palette.push_back(static_cast<BYTE>(rgb));
      } else {
        palette.insert(palette.end(), {static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8),
                                       static_cast<BYTE>(rgb >> 16), 0});
      }
    }
    return enc_.setColorSpace(settings_.greyscale ? kGraySpace : kRgbSpace, palette);
  }

  void ReadRow(SURFOBJ* so, XLATEOBJ* xlate, LONG left, LONG y, LONG w, std::vector<BYTE>* row) {
    std::fill(row->begin(), row->end(), BYTE{0});
    for (LONG x = 0; x < w; ++x) {
      const ULONG v = ReadPixel(so, left + x, y);
      if (indexed_) {
        const size_t bit = static_cast<size_t>(x) * bits_;
        (*row)[bit / 8] |= static_cast<BYTE>(v << (8 - bits_ - bit % 8));
      } else {
        const DWORD rgb = DeviceColor(Translate(xlate, v), settings_.colorSubMode);
        if (settings_.greyscale) {
          (*row)[static_cast<size_t>(x)] = static_cast<BYTE>(rgb);
        } else {
          BYTE* p = row->data() + static_cast<size_t>(x) * 3;
          p[0] = static_cast<BYTE>(rgb);
          p[1] = static_cast<BYTE>(rgb >> 8);
          p[2] = static_cast<BYTE>(rgb >> 16);
        }
      }
    }
  }

  bool WriteOne(SURFOBJ* so,
                XLATEOBJ* xlate,
                LONG left,
                LONG top,
                LONG w,
                LONG rows,
                LONG x,
                LONG y,
                LONG dw,
                LONG dh,
                size_t rowBytes) {
    const BYTE depth = indexed_ ? (bits_ == 1 ? 0 : bits_ == 4 ? 1 : 2) : 2;
    if (!enc_.setCursor(static_cast<SHORT>(std::clamp<LONG>(x, -32768, 32767)),
                        static_cast<SHORT>(std::clamp<LONG>(y, -32768, 32767))) ||
        !enc_.colorMapping(indexed_ ? 1 : 0) || !enc_.colorDepth(depth) ||
        !enc_.sourceWidth(static_cast<WORD>(w)) ||
        !enc_.sourceHeight(static_cast<WORD>(std::min<LONG>(rows, 0xFFFF))) ||
        !enc_.destinationSize(static_cast<WORD>(dw),
                              static_cast<WORD>(std::min<LONG>(dh, 0xFFFF))) ||
        !enc_.writeOperator(xl2hb::Op::BeginImage)) {
      return false;
    }
    RowCoder coder(dc_->devmode.priv.compressionMode, rowBytes);
    std::vector<BYTE> row(rowBytes), block;
    block.reserve(kImageBlockBytes);
    LONG blockStart = 0;
    for (LONG r = 0; r < rows; ++r) {
      ReadRow(so, xlate, left, top + r, w, &row);
      coder.code(row, &block);
      const bool last = r + 1 == rows;
      if (last || block.size() + coder.bound() > kImageBlockBytes) {
        if (!WriteBlock(coder, blockStart, r + 1 - blockStart, block)) {
          return false;
        }
        block.clear();
        blockStart = r + 1;
      }
    }
    return enc_.writeOperator(xl2hb::Op::EndImage);
  }

  bool WriteBlock(const RowCoder& coder, LONG start, LONG height, const std::vector<BYTE>& data) {
    if (!enc_.startLine(static_cast<WORD>(start)) || !enc_.blockHeight(static_cast<WORD>(height))) {
      return false;
    }
    if (coder.attribute() >= 0 && !enc_.compressMode(static_cast<BYTE>(coder.attribute()))) {
      return false;
    }
    return enc_.padBytesMultiple(1) && enc_.writeOperator(xl2hb::Op::ReadImage) &&
           enc_.writeData(data);
  }

  DeviceContext* dc_;
  xl2hb::Encoder& enc_;
  const xl::vector::DeviceSettings& settings_;
  bool indexed_ = false;
  int bits_ = 0;
};

// The source as a 24-bit bitmap the writer reads, when it cannot read it as
// it is: a run-length, JPEG or PNG source decoded by the engine, and a
// shrunk one scaled to the destination's size by the engine's halftoning
// (the printer then draws it pixel for pixel). Null when the source is read
// as it is; `*failed` when the bitmap could not be made.
std::unique_ptr<TempBitmap> PrepareSource(SURFOBJ* so,
                                          XLATEOBJ* xlate,
                                          const RECTL& src,
                                          const RECTL& dst,
                                          bool* failed) {
  *failed = false;
  const LONG sw = src.right - src.left, sh = src.bottom - src.top;
  const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  const bool shrink = dw < sw || dh < sh;
  if (!shrink && PlainFormat(so->iBitmapFormat)) {
    return nullptr;
  }
  const SIZEL size = shrink ? SIZEL{dw, dh} : SIZEL{sw, sh};
  auto bitmap = std::make_unique<TempBitmap>(size, BMF_24BPP);
  RECTL to{0, 0, size.cx, size.cy};
  RECTL from = src;
  POINTL at{src.left, src.top};
  const bool ok = bitmap->get() != nullptr &&
                  (shrink ? EngStretchBlt(bitmap->get(), so, nullptr, nullptr, xlate, nullptr,
                                          nullptr, &to, &from, nullptr, HALFTONE)
                          : EngCopyBits(bitmap->get(), so, nullptr, xlate, &to, &at)) != FALSE;
  if (!ok) {
    *failed = true;
    return nullptr;
  }
  return bitmap;
}

}  // namespace

void RecordBandDrawing(DeviceContext* dc, const SURFOBJ* source) {
  if (!bitmapSurface(dc)) {
    return;
  }
  dc->contentFlags |= kBandContent;
  if (IsPhotographicSource(source) && !LaterPosterTile(dc) &&
      (dc->contentFlags & kPageNoPhotoScan) == 0) {
    dc->contentFlags |= kPhotoContent;
  }
}

namespace {

// The source rectangle cut to the source bitmap, the destination cut alike
// when the sizes match (a copy), else kept (a stretch).
bool ClipSource(const SURFOBJ* so, RECTL* src, RECTL* dst, bool sameSize) {
  if (so == nullptr) {
    return false;
  }
  const RECTL in = *src;
  src->left = std::max<LONG>(src->left, 0);
  src->top = std::max<LONG>(src->top, 0);
  src->right = std::min<LONG>(src->right, so->sizlBitmap.cx);
  src->bottom = std::min<LONG>(src->bottom, so->sizlBitmap.cy);
  if (src->left >= src->right || src->top >= src->bottom) {
    return false;
  }
  if (sameSize) {
    dst->left += src->left - in.left;
    dst->top += src->top - in.top;
    dst->right -= in.right - src->right;
    dst->bottom -= in.bottom - src->bottom;
  }
  return dst->left < dst->right && dst->top < dst->bottom;
}

// Writes the source as an image at the destination, within the clip.
BOOL DeviceImage(DeviceContext* dc,
                 SURFOBJ* so,
                 CLIPOBJ* clip,
                 XLATEOBJ* xlate,
                 RECTL src,
                 RECTL dst,
                 BYTE rop3,
                 bool transparent,
                 bool sameSize) {
  if (!ClipSource(so, &src, &dst, sameSize)) {
    return TRUE;  // an empty rectangle draws nothing
  }
  bool failed = false;
  const std::unique_ptr<TempBitmap> temp = PrepareSource(so, xlate, src, dst, &failed);
  if (failed) {
    return FALSE;
  }
  if (temp != nullptr) {
    so = temp->get();
    xlate = nullptr;
    src = {0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
  }
  const xl::vector::DeviceSettings settings = xl::vector::SettingsOf(dc);
  xl::vector::OutputWindow window(dc);
  if (!window.ok()) {
    return FALSE;
  }
  ChannelSink sink(dc);
  xl2hb::Encoder enc(sink, dc->graphicsState);
  const BYTE tx = transparent ? 1 : 0;
  if (!enc.setROP(rop3) || !enc.setSourceTxMode(tx) || !enc.setPatternTxMode(tx) ||
      !enc.setPenSource(xl2hb::SourceRecord{xl2hb::kSourceNone, 0, 0, 0})) {
    return FALSE;
  }
  switch (xl::vector::SetClipFor(enc, clip, dst, settings.pageClip)) {
    case xl::vector::ClipResult::kNothingVisible:
      return TRUE;
    case xl::vector::ClipResult::kFailed:
      return FALSE;
    case xl::vector::ClipResult::kDraw:
      break;
  }
  ImageWriter writer(dc, enc, settings);
  const bool written = writer.Write(so, xlate, src, dst);
  // The printer's HP-GL/2 pens are back at their defaults after an image.
  xl::vector::ResetPensAfterImage(dc);
  return written ? TRUE : FALSE;
}

// Operations that read no source: the sixteen of pattern and destination.
bool ReadsNoSource(ROP4 rop4) {
  const BYTE fore = static_cast<BYTE>(rop4), back = static_cast<BYTE>(rop4 >> 8);
  return ((fore >> 2 ^ fore) & 0x33) == 0 && (back == fore || back == 0xAA);
}

// A blit without source: its rectangle filled with the brush.
BOOL DeviceFill(DeviceContext* dc,
                CLIPOBJ* clip,
                RECTL dst,
                BRUSHOBJ* brush,
                POINTL* origin,
                ROP4 rop4) {
  if (dst.left >= dst.right || dst.top >= dst.bottom) {
    return TRUE;
  }
  const BYTE rop3 = static_cast<BYTE>(rop4);
  const bool transparent = (rop4 >> 8 & 0xFF) == 0xAA;
  const xl::vector::DeviceSettings settings = xl::vector::SettingsOf(dc);
  xl::vector::OutputWindow window(dc);
  if (!window.ok()) {
    return FALSE;
  }
  ChannelSink sink(dc);
  xl2hb::Encoder enc(sink, dc->graphicsState);
  const BYTE tx = transparent ? 1 : 0;
  if (!enc.setROP(rop3) || !enc.setSourceTxMode(tx) || !enc.setPatternTxMode(tx) ||
      !enc.setPenSource(xl2hb::SourceRecord{xl2hb::kSourceNone, 0, 0, 0})) {
    return FALSE;
  }
  // Operations without pattern draw the same whatever the brush, but a null
  // brush would paint nothing at all: they take plain black.
  const bool usesPattern = ((rop3 >> 4 ^ rop3) & 0x0F) != 0;
  xl::vector::Pass pass;
  pass.rop = rop3;
  const bool painted =
      usesPattern ? xl::vector::SetPaint(enc, brush, origin, pass, settings, false)
                  : enc.setColorSpace(settings.greyscale ? kGraySpace : kRgbSpace) &&
                        enc.setBrushSource(settings.greyscale
                                               ? xl2hb::SourceRecord{xl2hb::kSourceGray, 0, 0, 0}
                                               : xl2hb::SourceRecord{xl2hb::kSourceRgb, 0, 0, 0});
  if (!painted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A rectangular clip cuts the rectangle itself.
  if (clip != nullptr && clip->iDComplexity == DC_RECT) {
    dst.left = std::max(dst.left, clip->rclBounds.left);
    dst.top = std::max(dst.top, clip->rclBounds.top);
    dst.right = std::min(dst.right, clip->rclBounds.right);
    dst.bottom = std::min(dst.bottom, clip->rclBounds.bottom);
    if (dst.left >= dst.right || dst.top >= dst.bottom) {
      return TRUE;
    }
  }
  switch (xl::vector::SetClipFor(enc, clip, dst, settings.pageClip)) {
    case xl::vector::ClipResult::kNothingVisible:
      return TRUE;
    case xl::vector::ClipResult::kFailed:
      return FALSE;
    case xl::vector::ClipResult::kDraw:
      break;
  }
  auto clamp = [](LONG v) { return static_cast<SHORT>(std::clamp<LONG>(v, -32768, 32767)); };
  // The printer's rectangle holds its right and bottom pixels.
  return enc.rectangle(clamp(dst.left), clamp(dst.top), clamp(dst.right - 1), clamp(dst.bottom - 1))
             ? TRUE
             : FALSE;
}

// The checks every blit starts with: the context, aborted output, a page
// whose drawing is suppressed.
enum class Start { kGo, kFail, kDone };
Start BeginBlit(DeviceContext* dc) {
  if (dc == nullptr || (dc->docFlags & kDocOutputAborted) != 0) {
    return Start::kFail;
  }
  return (dc->docFlags & kDocDrawingSuppressed) != 0 ? Start::kDone : Start::kGo;
}

}  // namespace
}  // namespace xl::raster

using namespace xl::raster;

BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg,
                        SURFOBJ* psoSrc,
                        SURFOBJ* psoMask,
                        CLIPOBJ* pco,
                        XLATEOBJ* pxlo,
                        RECTL* prclTrg,
                        POINTL* pptlSrc,
                        POINTL* pptlMask,
                        BRUSHOBJ* pbo,
                        POINTL* pptlBrush,
                        ROP4 rop4) {
  DeviceContext* dc = CheckSurfaceContext(psoTrg);
  switch (BeginBlit(dc)) {
    case Start::kFail:
      return FALSE;
    case Start::kDone:
      return TRUE;
    case Start::kGo:
      break;
  }
  if (prclTrg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!bitmapSurface(dc)) {
    dc->contentFlags |= kBandContent;
    if (ReadsNoSource(rop4)) {
      return DeviceFill(dc, pco, *prclTrg, pbo, pptlBrush, rop4);
    }
    if (psoSrc == nullptr || pptlSrc == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const RECTL src{pptlSrc->x, pptlSrc->y, pptlSrc->x + (prclTrg->right - prclTrg->left),
                    pptlSrc->y + (prclTrg->bottom - prclTrg->top)};
    return DeviceImage(dc, psoSrc, pco, pxlo, src, *prclTrg, static_cast<BYTE>(rop4),
                       (rop4 >> 8 & 0xFF) == 0xAA, true);
  }
  RecordBandDrawing(dc, psoSrc);
  // Only a plain source copy (no mask, no pattern) is corrected.
  if (rop4 == 0xCCCC && pptlSrc != nullptr && WantsBlackCorrection(dc, psoTrg, psoSrc, prclTrg)) {
    const POINTL at = *pptlSrc;
    if (DrawWithoutPureBlack(psoTrg, pco, *prclTrg, [&](SURFOBJ* copy, RECTL r) {
          POINTL from = at;
          return EngCopyBits(copy, psoSrc, nullptr, pxlo, &r, &from) != FALSE;
        })) {
      return TRUE;
    }
    GiveUpBlackCorrection(dc);
  }
  return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush,
                   rop4);
}

BOOL APIENTRY DrvStretchBlt(SURFOBJ* psoDest,
                            SURFOBJ* psoSrc,
                            SURFOBJ* psoMask,
                            CLIPOBJ* pco,
                            XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca,
                            POINTL* pptlHTOrg,
                            RECTL* prclDest,
                            RECTL* prclSrc,
                            POINTL* pptlMask,
                            ULONG iMode) {
  DeviceContext* dc = CheckSurfaceContext(psoDest);
  switch (BeginBlit(dc)) {
    case Start::kFail:
      return FALSE;
    case Start::kDone:
      return TRUE;
    case Start::kGo:
      break;
  }
  if (!bitmapSurface(dc)) {
    if (prclDest == nullptr || prclSrc == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    dc->contentFlags |= kBandContent;
    RECTL dst = *prclDest;
    if (dst.left > dst.right) {
      std::swap(dst.left, dst.right);
    }
    if (dst.top > dst.bottom) {
      std::swap(dst.top, dst.bottom);
    }
    // A written image is reported as drawn (not as a failure, which would
    // fail the application's page).
    return DeviceImage(dc, psoSrc, pco, pxlo, *prclSrc, dst, 0xCC, false, false);
  }
  RecordBandDrawing(dc, psoSrc);
  // Shrinking with halftoning when the document asks for it, else colour on
  // colour.
  const bool shrink =
      prclDest != nullptr && prclSrc != nullptr &&
      (std::abs(prclDest->right - prclDest->left) < std::abs(prclSrc->right - prclSrc->left) ||
       std::abs(prclDest->bottom - prclDest->top) < std::abs(prclSrc->bottom - prclSrc->top));
  iMode =
      shrink && (dc->devmode.priv.miscFlags & kMiscHalftoneShrink) != 0 ? HALFTONE : COLORONCOLOR;
  if (psoMask == nullptr && prclSrc != nullptr && prclDest != nullptr &&
      prclDest->left <= prclDest->right && prclDest->top <= prclDest->bottom &&
      WantsBlackCorrection(dc, psoDest, psoSrc, prclDest)) {
    if (DrawWithoutPureBlack(psoDest, pco, *prclDest, [&](SURFOBJ* copy, RECTL r) {
          RECTL from = *prclSrc;
          return EngStretchBlt(copy, psoSrc, nullptr, nullptr, pxlo, pca, pptlHTOrg, &r, &from,
                               nullptr, iMode) != FALSE;
        })) {
      return TRUE;
    }
    GiveUpBlackCorrection(dc);
  }
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                       pptlMask, iMode);
}

BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDest,
                          SURFOBJ* psoSrc,
                          CLIPOBJ* pco,
                          XLATEOBJ* pxlo,
                          RECTL* prclDest,
                          POINTL* pptlSrc) {
  // The device surface is the target when drawing and the source when the
  // engine reads a band back.
  const bool drawing = psoDest != nullptr && psoDest->dhpdev != nullptr;
  SURFOBJ* device = drawing ? psoDest : psoSrc;
  DeviceContext* dc = CheckSurfaceContext(device);
  if (dc == nullptr) {
    return FALSE;
  }
  if (drawing) {
    switch (BeginBlit(dc)) {
      case Start::kFail:
        return FALSE;
      case Start::kDone:
        return TRUE;
      case Start::kGo:
        break;
    }
  }
  if (drawing && !bitmapSurface(dc)) {
    if (prclDest == nullptr || pptlSrc == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    dc->contentFlags |= kBandContent;
    const RECTL src{pptlSrc->x, pptlSrc->y, pptlSrc->x + (prclDest->right - prclDest->left),
                    pptlSrc->y + (prclDest->bottom - prclDest->top)};
    (void)DeviceImage(dc, psoSrc, pco, pxlo, src, *prclDest, 0xCC, false, true);
    return TRUE;
  }
  if (drawing) {
    RecordBandDrawing(dc, psoSrc);
    if (pptlSrc != nullptr && WantsBlackCorrection(dc, psoDest, psoSrc, prclDest)) {
      const POINTL at = *pptlSrc;
      if (DrawWithoutPureBlack(psoDest, pco, *prclDest, [&](SURFOBJ* copy, RECTL r) {
            POINTL from = at;
            return EngCopyBits(copy, psoSrc, nullptr, pxlo, &r, &from) != FALSE;
          })) {
        return TRUE;
      }
      GiveUpBlackCorrection(dc);
    }
  }
  return EngCopyBits(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
}
