#include "render/raster/rowconv.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "render/raster/rowconv_internal.h"
#include "render/raster/screens.h"

namespace xl::raster {
namespace {

// A screen column `n` (>= 0) pixels further on; the division is only made for
// runs longer than the screen is wide.
UINT Advance(UINT column, LONG n, UINT width) {
  column += static_cast<UINT>(n);
  if (column >= width) {
    column -= width;
    if (column >= width) {
      column %= width;
    }
  }
  return column;
}

// Fills `out` with the `width` bytes of `row` repeated from its start.
template <size_t N>
void Repeat(const BYTE* row, UINT width, BYTE (&out)[N]) {
  for (size_t at = 0; at < N; at += width) {
    std::memcpy(out + at, row, std::min<size_t>(width, N - at));
  }
}

template <RowKind K>
Inks InksOf(const ColorParams& cp, BYTE r, BYTE g, BYTE b) {
  return RunInks<K>(cp, r, g, b, ConvertPixel);
}

BYTE InkOf(const Inks& ink, int plane) {
  switch (plane) {
    case kPlaneCyan:
      return ink.c;
    case kPlaneMagenta:
      return ink.m;
    case kPlaneYellow:
      return ink.y;
    default:
      return ink.k;
  }
}

// Pixels of non-white runs shorter than kShortRun are gathered as inks, up
// to kBatch at a time, and screened together by the writer's PaintBatch (a
// compare against the screen row laid out flat, then packing). A gathering
// of fewer than kMinBatch pixels (the strokes of text) goes to Paint run by
// run, as do longer runs; white runs go to Skip.
constexpr LONG kBatch = 128;
constexpr LONG kShortRun = 8;
constexpr LONG kMinBatch = 16;

struct InkBatch {
  struct Run {
    Inks ink;
    LONG n;
  };
  BYTE ink[4][kBatch];
  Run runs[kBatch];
  LONG size = 0;  // pixels
  LONG runCount = 0;
};

// Walks the source row as runs of identical pixels and hands each run to the
// plane writer; returns the writer's flags, or 0 at once for an all-white row.
template <RowKind K, class Writer>
BYTE WalkRow(const BYTE* src, LONG step, LONG count, const ColorParams& cp, Writer& writer) {
  if (count <= 0) {
    return 0;
  }
  InkBatch batch;
  auto flush = [&] {
    if (batch.size >= kMinBatch) {
      writer.PaintBatch(batch.ink, batch.size);
    } else {
      for (LONG r = 0; r < batch.runCount; ++r) {
        writer.Paint(batch.runs[r].ink, batch.runs[r].n);
      }
    }
    batch.size = 0;
    batch.runCount = 0;
  };
  const BYTE* p = src;
  for (LONG i = 0; i < count;) {
    const BYTE r = p[0], g = p[1], b = p[2];
    const bool white = r == 255 && g == 255 && b == 255;
    LONG n = 1;
    const BYTE* q = p + step;
    if (white && step == 3) {
      // Paper between the strokes of text pages: eight pixels (24 bytes) at
      // a time while they are all white.
      while (i + n + 8 <= count) {
        uint64_t w[3];
        std::memcpy(w, q, sizeof w);
        if ((w[0] & w[1] & w[2]) != ~uint64_t{0}) {
          break;
        }
        n += 8;
        q += 24;
      }
    }
    while (i + n < count && q[0] == r && q[1] == g && q[2] == b) {
      ++n;
      q += step;
    }
    if (i == 0) {
      if (white && n == count) {
        return 0;
      }
      writer.Begin();
    }
    if (white) {
      flush();
      writer.Skip(n);
    } else if (n < kShortRun) {
      if (batch.size + n > kBatch) {
        flush();
      }
      const Inks ink = InksOf<K>(cp, r, g, b);
      batch.runs[batch.runCount++] = {ink, n};
      for (LONG k = 0; k < n; ++k) {
        const LONG at = batch.size++;
        batch.ink[kPlaneCyan][at] = ink.c;
        batch.ink[kPlaneMagenta][at] = ink.m;
        batch.ink[kPlaneYellow][at] = ink.y;
        batch.ink[kPlaneBlack][at] = ink.k;
      }
    } else {
      flush();
      writer.Paint(InksOf<K>(cp, r, g, b), n);
    }
    i += n;
    p = q;
  }
  flush();
  return writer.Finish();
}

// 1 bit a pixel: pixel x is bit 7 - x mod 8 of byte x / 8.
template <bool kGrey>
class Bit1Writer {
 public:
  static constexpr int kFirst = kGrey ? kPlaneBlack : kPlaneCyan;

  Bit1Writer(BYTE* const (&rows)[4], LONG x0, LONG y) : x0_(x0), pos_(x0) {
    for (int p = kFirst; p < 4; ++p) {
      const Screen1Matrix& m = Screen1[p];
      rows_[p] = rows[p];
      thresholds_[p] = m.thresholds + Wrap(y, m.rows) * m.columns;
      width_[p] = m.columns;
      // The grey converters start the screen at column 0 for the row's
      // first pixel; the colour converters at the page column.
      column_[p] = kGrey ? 0 : Wrap(x0, m.columns);
    }
  }

  void Begin() {
    // Keep the bits before the x origin in the first byte.
    const unsigned bit = static_cast<unsigned>(x0_ % 8);
    for (int p = kFirst; p < 4; ++p) {
      acc_[p] = bit ? static_cast<BYTE>(rows_[p][x0_ / 8] & ~(0xFF >> bit)) : 0;
    }
  }

  void Skip(LONG n) {
    for (int p = kFirst; p < 4; ++p) {
      SkipPlane(p, n);
    }
    pos_ += n;
  }

  void Paint(const Inks& ink, LONG n) {
    if (n == 1) {
      // Pixels that differ from their neighbours, as in photographs.
      const LONG bit = pos_ % 8;
      for (int p = kFirst; p < 4; ++p) {
        PaintPixel(p, InkOf(ink, p), bit);
      }
      ++pos_;
      return;
    }
    for (int p = kFirst; p < 4; ++p) {
      const BYTE v = InkOf(ink, p);
      if (v == 0) {
        SkipPlane(p, n);  // every threshold is at least 1
      } else {
        PaintPlane(p, v, n);
      }
    }
    pos_ += n;
  }

  // A batch of pixels with their own inks: each plane compared with its
  // screen row laid out flat (no wrap in the loop), then packed eight
  // pixels to a byte.
  void PaintBatch(const BYTE (&ink)[4][kBatch], LONG n) {
    if (!flatReady_) {
      BuildFlat();
    }
    for (int p = kFirst; p < 4; ++p) {
      const BYTE* v = ink[p];
      const BYTE* t = flat_[p] + column_[p];
      BYTE bits[kBatch] = {};
      BYTE any = 0;
      for (LONG i = 0; i < n; ++i) {
        const BYTE hit = v[i] >= t[i] ? 1 : 0;
        bits[i] = hit;
        any |= hit;
      }
      if (any) {
        flags_ |= kPlaneFlag[p];
      }
      BYTE* out = rows_[p] + pos_ / 8;
      BYTE acc = acc_[p];
      unsigned bit = static_cast<unsigned>(pos_ % 8);
      LONG i = 0;
      // Up to the next byte boundary into the partly filled byte.
      while (bit != 0 && i < n) {
        acc |= static_cast<BYTE>(bits[i++] << (7 - bit));
        if (++bit == 8) {
          *out++ = acc;
          acc = 0;
          bit = 0;
        }
      }
      // Whole bytes: eight 0/1 bytes gathered into one by a multiply (every
      // partial product lands on its own bit, so nothing carries).
      for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, bits + i, sizeof w);
        if constexpr (std::endian::native == std::endian::little) {
          *out++ = static_cast<BYTE>((w * 0x8040201008040201ull) >> 56);
        } else {
          BYTE b = 0;
          for (int j = 0; j < 8; ++j) {
            b |= static_cast<BYTE>(bits[i + j] << (7 - j));
          }
          *out++ = b;
        }
      }
      for (; i < n; ++i) {
        acc |= static_cast<BYTE>(bits[i] << (7 - bit++));
      }
      acc_[p] = acc;
      column_[p] = Advance(column_[p], n, width_[p]);
    }
    pos_ += n;
  }

  BYTE Finish() {
    if (const unsigned rest = static_cast<unsigned>(pos_ % 8)) {
      // Merge the last byte: keep the bits after the row's end.
      const BYTE keep = static_cast<BYTE>(0xFF >> rest);
      for (int p = kFirst; p < 4; ++p) {
        BYTE& last = rows_[p][pos_ / 8];
        last = static_cast<BYTE>((last & keep) | acc_[p]);
      }
    }
    return flags_;
  }

 private:
  // One pixel at bit `bit` of the current byte (ink 0 sets nothing: every
  // threshold is at least 1); the byte is stored when it is full.
  void PaintPixel(int p, BYTE ink, LONG bit) {
    const UINT col = column_[p];
    if (ink >= thresholds_[p][col]) {
      acc_[p] |= static_cast<BYTE>(0x80 >> bit);
      flags_ |= kPlaneFlag[p];
    }
    column_[p] = col + 1 == width_[p] ? 0 : col + 1;
    if (bit == 7) {
      rows_[p][pos_ / 8] = acc_[p];
      acc_[p] = 0;
    }
  }

  void PaintPlane(int p, BYTE ink, LONG n) {
    BYTE* out = rows_[p] + pos_ / 8;
    BYTE mask = static_cast<BYTE>(0x80 >> (pos_ % 8));
    BYTE acc = acc_[p];
    UINT col = column_[p];
    const BYTE* t = thresholds_[p];
    const UINT width = width_[p];
    BYTE hit = 0;
    for (LONG i = 0; i < n; ++i) {
      if (ink >= t[col]) {
        acc |= mask;
        hit = 1;
      }
      if (++col == width) {
        col = 0;
      }
      mask >>= 1;
      if (mask == 0) {
        *out++ = acc;
        acc = 0;
        mask = 0x80;
      }
    }
    acc_[p] = acc;
    column_[p] = col;
    if (hit) {
      flags_ |= kPlaneFlag[p];
    }
  }

  void SkipPlane(int p, LONG n) {
    BYTE* out = rows_[p] + pos_ / 8;
    LONG left = n;
    const LONG bit = pos_ % 8;
    if (bit != 0) {
      // Finish the partly filled byte; its remaining bits stay 0.
      if (left < 8 - bit) {
        left = 0;
      } else {
        *out++ = acc_[p];
        acc_[p] = 0;
        left -= 8 - bit;
      }
    }
    if (left > 0) {
      std::memset(out, 0, static_cast<size_t>(left / 8));
      acc_[p] = 0;
    }
    column_[p] = Advance(column_[p], n, width_[p]);
  }

  // The row's thresholds repeated from column 0, long enough for a batch
  // starting at any column; laid out on the first batch only.
  void BuildFlat() {
    for (int p = kFirst; p < 4; ++p) {
      Repeat(thresholds_[p], width_[p], flat_[p]);
    }
    flatReady_ = true;
  }

  static constexpr LONG kFlatLength = kBatch + kScreen1MaxColumns;

  LONG x0_;
  LONG pos_;
  BYTE* rows_[4] = {};
  const BYTE* thresholds_[4] = {};
  UINT width_[4] = {};
  UINT column_[4] = {};
  BYTE acc_[4] = {};
  BYTE flags_ = 0;
  bool flatReady_ = false;
  BYTE flat_[4][kFlatLength];
};

// 4 bits a pixel: pixel x is the high nibble of byte x / 2 for even x, the
// low nibble for odd x; its code is the level code of its ink in its cell.
template <bool kGrey>
class Bit4Writer {
 public:
  static constexpr int kFirst = kGrey ? kPlaneBlack : kPlaneCyan;

  Bit4Writer(BYTE* const (&rows)[4], LONG x0, LONG y) : x0_(x0), pos_(x0) {
    for (int p = kFirst; p < 4; ++p) {
      const Screen4Matrix& m = Screen4[p];
      rows_[p] = rows[p];
      cells_[p] = m.cells + Wrap(y, m.rows) * m.columns;
      width_[p] = m.columns;
      column_[p] = Wrap(x0, m.columns);
    }
  }

  void Begin() {
    // An odd x origin starts in the low nibble: keep the high one.
    for (int p = kFirst; p < 4; ++p) {
      acc_[p] = (x0_ & 1) ? static_cast<BYTE>(rows_[p][x0_ / 2] & 0xF0) : 0;
    }
  }

  void Skip(LONG n) {
    for (int p = kFirst; p < 4; ++p) {
      SkipPlane(p, n);
    }
    pos_ += n;
  }

  void Paint(const Inks& ink, LONG n) {
    for (int p = kFirst; p < 4; ++p) {
      const BYTE v = InkOf(ink, p);
      if (v == 0) {
        SkipPlane(p, n);
      } else {
        PaintPlane(p, v, n);
      }
    }
    pos_ += n;
  }

  // A batch of pixels with their own inks: each pixel's level counted
  // against the eight thresholds of its cell, laid out flat per threshold,
  // its code taken arithmetically, and two codes packed to a byte.
  void PaintBatch(const BYTE (&ink)[4][kBatch], LONG n) {
    if (!flatReady_) {
      BuildFlat();
    }
    for (int p = kFirst; p < 4; ++p) {
      const BYTE* v = ink[p];
      const UINT col = column_[p];
      // One pass per threshold keeps each loop a plain byte compare.
      BYTE codes[kBatch] = {};
      for (int j = 0; j < 8; ++j) {
        const BYTE* t = flat_[p][j] + col;
        for (LONG i = 0; i < n; ++i) {
          codes[i] = static_cast<BYTE>(codes[i] + (t[i] <= v[i] ? 1 : 0));
        }
      }
      BYTE any = 0;
      for (LONG i = 0; i < n; ++i) {
        // kLevelCode: the level's four bits reversed, all four for level 8.
        const BYTE level = codes[i];
        const BYTE code = static_cast<BYTE>(((level & 1) << 3) | ((level & 2) << 1) |
                                            ((level & 4) >> 1) | ((level >> 3) * 15));
        codes[i] = code;
        any |= code;
      }
      if (any) {
        flags_ |= kPlaneFlag[p];
      }
      BYTE* out = rows_[p] + pos_ / 2;
      LONG i = 0;
      if ((pos_ & 1) != 0) {
        *out++ = static_cast<BYTE>(acc_[p] | codes[i++]);
        acc_[p] = 0;
      }
      for (; i + 2 <= n; i += 2) {
        *out++ = static_cast<BYTE>((codes[i] << 4) | codes[i + 1]);
      }
      if (i < n) {
        acc_[p] = static_cast<BYTE>(codes[i] << 4);
      }
      column_[p] = Advance(col, n, width_[p]);
    }
    pos_ += n;
  }

  BYTE Finish() {
    if (pos_ & 1) {
      // The last pixel is a high nibble: the low nibble past the row's end is kept.
      for (int p = kFirst; p < 4; ++p) {
        BYTE& last = rows_[p][pos_ / 2];
        last = static_cast<BYTE>(acc_[p] | (last & 0x0F));
      }
    }
    return flags_;
  }

 private:
  void PaintPlane(int p, BYTE ink, LONG n) {
    BYTE* out = rows_[p] + pos_ / 2;
    bool low = (pos_ & 1) != 0;
    BYTE acc = acc_[p];
    UINT col = column_[p];
    const BYTE(*cells)[8] = cells_[p];
    const UINT width = width_[p];
    BYTE hit = 0;
    for (LONG i = 0; i < n; ++i) {
      const BYTE code = kLevelCode[LevelOf(cells[col], ink)];
      hit |= code;
      if (++col == width) {
        col = 0;
      }
      if (low) {
        *out++ = static_cast<BYTE>(acc | code);
        acc = 0;
      } else {
        acc = static_cast<BYTE>(code << 4);
      }
      low = !low;
    }
    acc_[p] = acc;
    column_[p] = col;
    if (hit) {
      flags_ |= kPlaneFlag[p];
    }
  }

  void SkipPlane(int p, LONG n) {
    BYTE* out = rows_[p] + pos_ / 2;
    LONG left = n;
    if (pos_ & 1) {
      *out++ = acc_[p];
      --left;
    }
    std::memset(out, 0, static_cast<size_t>(left / 2));
    acc_[p] = 0;
    column_[p] = Advance(column_[p], n, width_[p]);
  }

  // Each of the eight thresholds of the row's cells repeated from column 0,
  // long enough for a batch starting at any column; laid out on the first
  // batch only.
  void BuildFlat() {
    for (int p = kFirst; p < 4; ++p) {
      const UINT width = width_[p];
      for (int j = 0; j < 8; ++j) {
        BYTE one[kScreen4MaxColumns];
        for (UINT c = 0; c < width; ++c) {
          one[c] = cells_[p][c][j];
        }
        Repeat(one, width, flat_[p][j]);
      }
    }
    flatReady_ = true;
  }

  static constexpr LONG kFlatLength = kBatch + kScreen4MaxColumns;

  LONG x0_;
  LONG pos_;
  BYTE* rows_[4] = {};
  const BYTE (*cells_[4])[8] = {};
  UINT width_[4] = {};
  UINT column_[4] = {};
  BYTE acc_[4] = {};
  BYTE flags_ = 0;
  bool flatReady_ = false;
  BYTE flat_[4][8][kFlatLength];
};

template <RowKind K, bool kFour>
BYTE ConvertRow(const BYTE* src,
                BYTE* cyan,
                BYTE* magenta,
                BYTE* yellow,
                BYTE* black,
                const ColorParams& cp,
                LONG x0,
                LONG y,
                LONG step,
                LONG count) {
  BYTE* const rows[4] = {cyan, magenta, yellow, black};
  if constexpr (kFour) {
    Bit4Writer<kGreyKind<K>> writer(rows, x0, y);
    return WalkRow<K>(src, step, count, cp, writer);
  } else {
    Bit1Writer<kGreyKind<K>> writer(rows, x0, y);
    return WalkRow<K>(src, step, count, cp, writer);
  }
}

}  // namespace

#define XL_ROW_CONVERTER(name, kind, four)                                                       \
  BYTE name(const BYTE* src, BYTE* c, BYTE* m, BYTE* y, BYTE* k, const ColorParams& cp, LONG x0, \
            LONG row, LONG step, LONG count) {                                                   \
    return ConvertRow<kind, four>(src, c, m, y, k, cp, x0, row, step, count);                    \
  }
XL_ROW_CONVERTER(ConvertRowTable1, RowKind::kTable, false)
XL_ROW_CONVERTER(ConvertRowTableAdjust1, RowKind::kTableAdjust, false)
XL_ROW_CONVERTER(ConvertRowNone1, RowKind::kNone, false)
XL_ROW_CONVERTER(ConvertRowGrey1, RowKind::kGrey, false)
XL_ROW_CONVERTER(ConvertRowGreyAdjust1, RowKind::kGreyAdjust, false)
XL_ROW_CONVERTER(ConvertRowTable4, RowKind::kTable, true)
XL_ROW_CONVERTER(ConvertRowTableAdjust4, RowKind::kTableAdjust, true)
XL_ROW_CONVERTER(ConvertRowNone4, RowKind::kNone, true)
XL_ROW_CONVERTER(ConvertRowGrey4, RowKind::kGrey, true)
XL_ROW_CONVERTER(ConvertRowGreyAdjust4, RowKind::kGreyAdjust, true)
#undef XL_ROW_CONVERTER

RowKind RowKindFor(const ColorParams& cp) {
  const bool adjust = cp.saturation != 0 || cp.adjustFlag != 0;
  if (!cp.colorOn) {
    return adjust ? RowKind::kGreyAdjust : RowKind::kGrey;
  }
  if (cp.conversionMode == kModeNone) {
    return RowKind::kNone;
  }
  return adjust ? RowKind::kTableAdjust : RowKind::kTable;
}

RowConverter SelectRowConverter(RowKind kind, bool fourBit) {
  if (const RowConverter wide = SelectWideRowConverter(kind, fourBit)) {
    return wide;
  }
  return SelectPlainRowConverter(kind, fourBit);
}

RowConverter SelectPlainRowConverter(RowKind kind, bool fourBit) {
  switch (kind) {
    case RowKind::kTable:
      return fourBit ? ConvertRowTable4 : ConvertRowTable1;
    case RowKind::kTableAdjust:
      return fourBit ? ConvertRowTableAdjust4 : ConvertRowTableAdjust1;
    case RowKind::kNone:
      return fourBit ? ConvertRowNone4 : ConvertRowNone1;
    case RowKind::kGrey:
      return fourBit ? ConvertRowGrey4 : ConvertRowGrey1;
    case RowKind::kGreyAdjust:
      return fourBit ? ConvertRowGreyAdjust4 : ConvertRowGreyAdjust1;
  }
  return ConvertRowTable1;
}

}  // namespace xl::raster
