// Row converters in wide registers (SSE2). A row is converted a chunk of
// pixels at a time in two passes:
//
// 1. Ink rows: the source is walked as runs of identical pixels (sixteen
//    pixels a compare along long runs) and each run's colour is converted once
//    into one byte a pixel and plane. The table kinds interpolate the colour
//    table over the four corners of the pixel's tetrahedron in 16-bit lanes,
//    without a call per pixel.
// 2. Screening: each ink row is compared sixteen pixels at a time with the
//    plane's threshold row laid out flat, and the results are packed into
//    plane bytes (1 bit a pixel: a byte mask turned into bits; 4 bits: the
//    eight thresholds of the cells counted, the level turned into its code).
//
// The plane bytes are those of the plain converters of rowconv.cpp: the same
// inks (a run converted once or pixel by pixel gives the same inks), the same
// screen phase and the same merging of the first and last bytes.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "render/raster/rowconv.h"
#include "render/raster/rowconv_internal.h"
#include "render/raster/screens.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define XL_WIDE_ROWS 1
#else
#define XL_WIDE_ROWS 0
#endif

#if XL_WIDE_ROWS
// 32-bit builds target processors without SSE2 too: only the converters
// below use it, and they are chosen after the processor was asked.
#if defined(__GNUC__)
#pragma GCC push_options
#if !defined(__SSE2__)
#pragma GCC target("sse2")
#endif
#endif
#include <emmintrin.h>

// Windows keeps 32-bit stacks 4-byte aligned; the entry points realign
// theirs for the 16-byte spills of the wide registers.
#if defined(__i386__) && defined(__GNUC__)
#define XL_WIDE_ENTRY __attribute__((force_align_arg_pointer))
#else
#define XL_WIDE_ENTRY
#endif

// The per-pixel steps are inlined into the row loop: a call per pixel costs
// as much as a third of the conversion.
#if defined(__GNUC__)
#define XL_WIDE_INLINE inline __attribute__((always_inline))
#else
#define XL_WIDE_INLINE inline
#endif

namespace xl::raster {
namespace {

// Pixels converted per pass: a multiple of 16 (and so of 8 and 2), so that
// each pass starts on a whole plane byte and on a 16-pixel block.
constexpr LONG kChunk = 1024;
// A chunk's ink rows, cleared up to the next 16 positions.
constexpr LONG kInkRow = kChunk + 16;

// ---- Colour table in 16-bit lanes -------------------------------------------

// Per channel value: the byte offset of its cell along that axis in the
// table area and its fraction's place in TetraQuads. 255 is fraction 16 of
// cell 15, so that it reaches grid point 16 exactly.
struct AxisTables {
  UINT offset[3][256];
  WORD fraction[3][256];
};

constexpr AxisTables MakeAxisTables() {
  AxisTables a{};
  const UINT cellBytes[3] = {kGridPoints * kGridPoints * 8, kGridPoints * 8, 8};
  const UINT fractionStep[3] = {kGridPoints * kGridPoints, kGridPoints, 1};
  for (int axis = 0; axis < 3; ++axis) {
    for (UINT v = 0; v < 256; ++v) {
      const UINT cell = v == 255 ? 15 : v >> 4;
      const UINT fraction = v == 255 ? 16 : v & 15;
      a.offset[axis][v] = cell * cellBytes[axis];
      a.fraction[axis][v] = static_cast<WORD>(fraction * fractionStep[axis]);
    }
  }
  return a;
}
constexpr AxisTables kAxis = MakeAxisTables();

// ConvertPixel: the four corners' entries two to a register, their ink bytes
// weighed in 16-bit lanes (each product and the sum stay below 65,536, as in
// ConvertPixel's 64-bit lanes), the sum divided by t in single precision
// (exact: both are integers below 2^24 and a quotient that is no integer
// lies at least 1/t below the next one, far more than the rounding), then
// the calibration curves.
XL_WIDE_INLINE Inks TableInks(const ColorParams& cp, BYTE r, BYTE g, BYTE b) {
  if (r == g && g == b) {
    if (r == 255) {
      return {0, 0, 0, 0};
    }
    if (r == 0) {
      return {cp.blackC, cp.blackM, cp.blackY, cp.blackK};
    }
  }
  const BYTE* base = cp.colorLut + kAxis.offset[0][r] + kAxis.offset[1][g] + kAxis.offset[2][b];
  const TetraQuad& q =
      TetraQuads[kAxis.fraction[0][r] + kAxis.fraction[1][g] + kAxis.fraction[2][b]];
  const __m128i inkBytes = _mm_set1_epi16(0x00FF);
  const __m128i e01 = _mm_and_si128(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + q.offset[0])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + q.offset[1]))),
      inkBytes);
  const __m128i e23 = _mm_and_si128(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + q.offset[2])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + q.offset[3]))),
      inkBytes);
  int weights;
  std::memcpy(&weights, q.w, sizeof weights);
  __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(weights), _mm_setzero_si128());
  w = _mm_unpacklo_epi16(w, w);  // w0 w0 w1 w1 w2 w2 w3 w3
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(e01, _mm_unpacklo_epi32(w, w)),
                              _mm_mullo_epi16(e23, _mm_unpackhi_epi32(w, w)));
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
  const __m128 quotient =
      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(sum, _mm_setzero_si128())), _mm_set1_ps(q.t));
  __m128i ink = _mm_cvttps_epi32(quotient);
  ink = _mm_packs_epi32(ink, ink);
  ink = _mm_packus_epi16(ink, ink);
  const UINT v = static_cast<UINT>(_mm_cvtsi128_si32(ink));
  const BYTE* curve = cp.curves;
  return {curve[kCurveCyan + (v & 255)], curve[kCurveMagenta + (v >> 8 & 255)],
          curve[kCurveYellow + (v >> 16 & 255)], curve[kCurveBlack + (v >> 24)]};
}

// ---- Runs --------------------------------------------------------------------

bool SamePixel(const BYTE* a, const BYTE* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Which of the 48 bytes (16 pixels) at `q` equal the pattern a, b, c: bit i
// for byte i.
uint64_t Matches16(const BYTE* q, __m128i a, __m128i b, __m128i c) {
  const auto m = [](const BYTE* at, __m128i pattern) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), pattern))));
  };
  return m(q, a) | m(q + 16, b) << 16 | m(q + 32, c) << 32;
}
constexpr uint64_t kAll48 = (uint64_t{1} << 48) - 1;

bool Same16(const BYTE* q, __m128i a, __m128i b, __m128i c) {
  return Matches16(q, a, b, c) == kAll48;
}

// Packed pixels from `q` (at most `limit`) equal to `pixel`, whose colour
// repeated sixteen times is the pattern a, b, c: sixteen pixels a compare,
// the first byte that differs ending the run.
LONG Matching(const BYTE* q, const BYTE* pixel, __m128i a, __m128i b, __m128i c, LONG limit) {
  LONG n = 0;
  for (; n + 16 <= limit; n += 16, q += 48) {
    const uint64_t same = Matches16(q, a, b, c);
    if (same != kAll48) {
      return n + static_cast<LONG>(std::countr_zero(~same)) / 3;
    }
  }
  for (; n < limit && SamePixel(q, pixel); ++n, q += 3) {
  }
  return n;
}

// Pixels from `p` equal to it, at most `limit`. Packed rows (step 3) are
// compared sixteen pixels at a time: white at once, other colours once
// sixteen equal pixels give the pattern.
LONG RunLength(const BYTE* p, LONG step, LONG limit) {
  if (step == 3 && (p[0] & p[1] & p[2]) == 255) {
    const __m128i ones = _mm_set1_epi8(-1);
    return 1 + Matching(p + 3, p, ones, ones, ones, limit - 1);
  }
  LONG n = 1;
  const BYTE* q = p + step;
  while (n < limit && n < 16 && SamePixel(q, p)) {
    ++n;
    q += step;
  }
  if (n == 16 && step == 3) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    return n + Matching(q, p, a, b, c, limit - n);
  }
  while (n < limit && SamePixel(q, p)) {
    ++n;
    q += step;
  }
  return n;
}

// Every pixel of the row is white.
bool RowIsWhite(const BYTE* p, LONG step, LONG count) {
  LONG i = 0;
  if (step == 3) {
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + 16 <= count; i += 16, p += 48) {
      if (!Same16(p, ones, ones, ones)) {
        return false;
      }
    }
  }
  for (; i < count; ++i, p += step) {
    if ((p[0] & p[1] & p[2]) != 255) {
      return false;
    }
  }
  return true;
}

// ---- Ink rows ----------------------------------------------------------------

struct InkRows {
  alignas(16) BYTE plane[4][kInkRow];
};

// Positions [at, at + n) of the ink rows set to the run's inks, and no
// position after them (the rows start cleared and white runs are skipped).
template <int kFirst>
void FillInk(InkRows& ink, LONG at, LONG n, const Inks& v) {
  const BYTE value[4] = {v.c, v.m, v.y, v.k};
  if (n < 8) {
    for (int p = kFirst; p < 4; ++p) {
      for (LONG i = 0; i < n; ++i) {
        ink.plane[p][at + i] = value[p];
      }
    }
    return;
  }
  for (int p = kFirst; p < 4; ++p) {
    const __m128i fill = _mm_set1_epi8(static_cast<char>(value[p]));
    BYTE* d = ink.plane[p] + at;
    if (n < 16) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), fill);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + n - 8), fill);
      continue;
    }
    for (LONG i = 0; i + 16 <= n; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), fill);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), fill);
  }
}

// The run's inks at position `at` alone: one byte a plane.
template <int kFirst>
void StoreInk(InkRows& ink, LONG at, const Inks& v) {
  if constexpr (kFirst == kPlaneCyan) {
    ink.plane[kPlaneCyan][at] = v.c;
    ink.plane[kPlaneMagenta][at] = v.m;
    ink.plane[kPlaneYellow][at] = v.y;
  }
  ink.plane[kPlaneBlack][at] = v.k;
}

// Converts `count` source pixels from `p` into ink positions [at, at +
// count); returns the pixel after the last. A pixel unlike the next is
// converted and stored on its own (a photograph's
// noise makes most pixels so); runs are measured and filled at once.
template <RowKind K>
const BYTE* ConvertInks(const BYTE* p,
                        LONG step,
                        LONG count,
                        const ColorParams& cp,
                        InkRows& ink,
                        LONG at) {
  constexpr int kFirst = kGreyKind<K> ? kPlaneBlack : kPlaneCyan;
  const auto convert = [&cp](const BYTE* q) {
    return RunInks<K>(cp, q[0], q[1], q[2], [](const ColorParams& c, BYTE r, BYTE g, BYTE b) {
      return TableInks(c, r, g, b);
    });
  };
  for (LONG i = 0; i < count;) {
    if (i + 1 == count || !SamePixel(p, p + step)) {
      if ((p[0] & p[1] & p[2]) != 255) {  // white is no ink: the rows start cleared
        StoreInk<kFirst>(ink, at + i, convert(p));
      }
      ++i;
      p += step;
      continue;
    }
    const LONG n = RunLength(p, step, count - i);
    if ((p[0] & p[1] & p[2]) != 255) {
      FillInk<kFirst>(ink, at + i, n, convert(p));
    }
    i += n;
    p += static_cast<ptrdiff_t>(n) * step;
  }
  return p;
}

// ---- Screening -----------------------------------------------------------------

// Byte b with its bit order reversed: a byte mask gives pixel 0 in bit 0,
// the plane byte wants it in bit 7.
constexpr struct BitReverse {
  BYTE bits[256];
  constexpr BitReverse() : bits() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int i = 0; i < 8; ++i) {
        r |= (b >> i & 1) << (7 - i);
      }
      bits[b] = static_cast<BYTE>(r);
    }
  }
} kBitReverse;

// One plane's screen row laid out flat: `width` columns and 16 more, so that
// 16 pixels from any column are read without a wrap.
template <size_t kMaxColumns>
struct FlatRow {
  BYTE t[kMaxColumns + 16];
  UINT width;
  UINT step16;  // 16 columns on, modulo the width
  UINT column;  // column of the next ink position
  void Lay(const BYTE* row, UINT columns, UINT startColumn) {
    width = columns;
    for (UINT c = 0; c < columns + 16; ++c) {
      t[c] = row[c % columns];
    }
    step16 = 16 % columns;
    column = startColumn;
  }
  const BYTE* Next16() {
    const BYTE* at = t + column;
    column += step16;
    if (column >= width) {
      column -= width;
    }
    return at;
  }
};

// 1 bit a pixel: `n16` ink positions (a multiple of 16) into n16 / 8 bytes;
// true when a bit was set.
bool ScreenBits(const BYTE* ink, LONG n16, FlatRow<kScreen1MaxColumns>& flat, BYTE* out) {
  int any = 0;
  for (LONG j = 0; j < n16; j += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(ink + j));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flat.Next16()));
    const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, t), v));
    out[j / 8] = kBitReverse.bits[bits & 255];
    out[j / 8 + 1] = kBitReverse.bits[bits >> 8];
    any |= bits;
  }
  return any != 0;
}

// 4 bits a pixel: the eight thresholds of a cell, each laid out flat like
// a 1-bit screen row; all eight advance together.
struct FlatCells {
  BYTE t[8][kScreen4MaxColumns + 16];
  UINT width;
  UINT step16;
  UINT column;
  void Lay(const BYTE (*cells)[8], UINT columns, UINT startColumn) {
    width = columns;
    for (int j = 0; j < 8; ++j) {
      for (UINT c = 0; c < columns + 16; ++c) {
        t[j][c] = cells[c % columns][j];
      }
    }
    step16 = 16 % columns;
    column = startColumn;
  }
};

// `n16` ink positions into n16 / 2 bytes of level codes; true when a code
// is not 0. Sixteen positions without ink are sixteen codes 0.
bool ScreenCodes(const BYTE* ink, LONG n16, FlatCells& flat, BYTE* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi8(2), four = _mm_set1_epi8(4);
  const __m128i eight = _mm_set1_epi8(8), fifteen = _mm_set1_epi8(15);
  const __m128i highNibble = _mm_set1_epi16(0x00F0);
  __m128i any = zero;
  UINT column = flat.column;
  for (LONG j = 0; j < n16; j += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(ink + j));
    const UINT at = column;
    column += flat.step16;
    if (column >= flat.width) {
      column -= flat.width;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j / 2), zero);
      continue;
    }
    // Level: the thresholds at most the ink (each a compare giving -1).
    __m128i level = zero;
    for (int k = 0; k < 8; ++k) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flat.t[k] + at));
      level = _mm_sub_epi8(level, _mm_cmpeq_epi8(_mm_max_epu8(t, v), v));
    }
    // kLevelCode: bits 0, 1, 2 of the level to bits 3, 2, 1; level 8 to 15.
    // The 16-bit shifts move no bit into the neighbouring byte's kept bits.
    const __m128i code =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(level, 3), eight),
                                  _mm_and_si128(_mm_slli_epi16(level, 1), four)),
                     _mm_or_si128(_mm_and_si128(_mm_srli_epi16(level, 1), two),
                                  _mm_and_si128(_mm_cmpeq_epi8(level, eight), fifteen)));
    any = _mm_or_si128(any, code);
    // Two codes to a byte, the even pixel's in the high nibble.
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(code, 4), highNibble), _mm_srli_epi16(code, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j / 2), _mm_packus_epi16(pairs, pairs));
  }
  flat.column = column;
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF;
}

// ---- Rows ----------------------------------------------------------------------

// Writes a chunk's `bytes` plane bytes to `dst`, keeping the bits of the
// first byte in `keepFirst` and those of the last in `keepLast`.
void StoreBytes(BYTE* dst, const BYTE* bytes, LONG count, BYTE keepFirst, BYTE keepLast) {
  const BYTE oldFirst = dst[0];
  const BYTE oldLast = dst[count - 1];
  std::memcpy(dst, bytes, static_cast<size_t>(count));
  if (count == 1) {
    dst[0] = static_cast<BYTE>((oldFirst & (keepFirst | keepLast)) | bytes[0]);
    return;
  }
  dst[0] = static_cast<BYTE>((oldFirst & keepFirst) | bytes[0]);
  dst[count - 1] = static_cast<BYTE>((oldLast & keepLast) | bytes[count - 1]);
}

template <RowKind K, bool kFour>
BYTE WideRow(const BYTE* src,
             BYTE* const (&rows)[4],
             const ColorParams& cp,
             LONG x0,
             LONG y,
             LONG step,
             LONG count) {
  if (count <= 0 || RowIsWhite(src, step, count)) {
    return 0;
  }
  constexpr bool kGrey = kGreyKind<K>;
  constexpr int kFirst = kGrey ? kPlaneBlack : kPlaneCyan;
  constexpr LONG kPerByte = kFour ? 2 : 8;
  // Ink positions count from the first plane byte's first pixel: `lead`
  // positions before the row's first pixel carry no ink.
  const LONG lead = x0 % kPerByte;
  const LONG total = lead + count;

  FlatRow<kScreen1MaxColumns> flat1[4];
  FlatCells flat4[4];
  for (int p = kFirst; p < 4; ++p) {
    if constexpr (kFour) {
      // The 4-bit screens start at the page column in every kind.
      const Screen4Matrix& m = Screen4[p];
      flat4[p].Lay(m.cells + Wrap(y, m.rows) * m.columns, m.columns, Wrap(x0 - lead, m.columns));
    } else {
      // The grey converters start the screen at column 0 for the row's
      // first pixel; the colour converters at the page column.
      const Screen1Matrix& m = Screen1[p];
      flat1[p].Lay(m.thresholds + Wrap(y, m.rows) * m.columns, m.columns,
                   Wrap(kGrey ? -lead : x0 - lead, m.columns));
    }
  }

  const BYTE keepFirst = kFour ? (lead != 0 ? 0xF0 : 0) : static_cast<BYTE>(~(0xFF >> lead));
  const LONG rest = total % kPerByte;
  const BYTE keepLast = kFour ? (rest != 0 ? 0x0F : 0) : static_cast<BYTE>(rest ? 0xFF >> rest : 0);
  InkRows ink;
  alignas(16) BYTE bytes[kChunk / 2];
  BYTE flags = 0;
  const BYTE* p = src;
  for (LONG start = 0; start < total; start += kChunk) {
    const LONG n = std::min(kChunk, total - start);
    const LONG first = start == 0 ? lead : 0;
    const LONG n16 = (n + 15) & ~LONG{15};
    for (int plane = kFirst; plane < 4; ++plane) {
      std::memset(ink.plane[plane], 0, static_cast<size_t>(n16));
    }
    p = ConvertInks<K>(p, step, n - first, cp, ink, first);
    const LONG chunkBytes = (n + kPerByte - 1) / kPerByte;
    const bool last = start + kChunk >= total;
    for (int plane = kFirst; plane < 4; ++plane) {
      bool marked;
      if constexpr (kFour) {
        marked = ScreenCodes(ink.plane[plane], n16, flat4[plane], bytes);
      } else {
        marked = ScreenBits(ink.plane[plane], n16, flat1[plane], bytes);
      }
      if (marked) {
        flags |= kPlaneFlag[plane];
      }
      StoreBytes(rows[plane] + x0 / kPerByte + start / kPerByte, bytes, chunkBytes,
                 start == 0 ? keepFirst : BYTE{0}, last ? keepLast : BYTE{0});
    }
  }
  return flags;
}

template <RowKind K, bool kFour>
XL_WIDE_ENTRY BYTE WideConverter(const BYTE* src,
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
  return WideRow<K, kFour>(src, rows, cp, x0, y, step, count);
}

}  // namespace
}  // namespace xl::raster

#if defined(__GNUC__)
#pragma GCC pop_options
#endif

namespace xl::raster {
namespace {

bool ProcessorHasSse2() {
#if defined(__x86_64__) || defined(_M_X64)
  return true;  // part of the 64-bit instruction set
#elif defined(__GNUC__)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

}  // namespace

RowConverter SelectWideRowConverter(RowKind kind, bool fourBit) {
  static const bool sse2 = ProcessorHasSse2();
  if (!sse2) {
    return nullptr;
  }
  switch (kind) {
    case RowKind::kTable:
      return fourBit ? WideConverter<RowKind::kTable, true> : WideConverter<RowKind::kTable, false>;
    case RowKind::kTableAdjust:
      return fourBit ? WideConverter<RowKind::kTableAdjust, true>
                     : WideConverter<RowKind::kTableAdjust, false>;
    case RowKind::kNone:
      return fourBit ? WideConverter<RowKind::kNone, true> : WideConverter<RowKind::kNone, false>;
    case RowKind::kGrey:
      return fourBit ? WideConverter<RowKind::kGrey, true> : WideConverter<RowKind::kGrey, false>;
    case RowKind::kGreyAdjust:
      return fourBit ? WideConverter<RowKind::kGreyAdjust, true>
                     : WideConverter<RowKind::kGreyAdjust, false>;
  }
  return nullptr;
}

}  // namespace xl::raster

#else  // no x86 processor

namespace xl::raster {

RowConverter SelectWideRowConverter(RowKind, bool) {
  return nullptr;
}

}  // namespace xl::raster

#endif
