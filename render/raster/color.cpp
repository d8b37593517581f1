/*
 * Converts RGB pixels to four printer inks (cyan, magenta, yellow, black) and prepares the state
 * that conversion reads. InstallColorTable copies a colour table into the colorLut of ColorParams.
 * That table comes from ParseColorTableRecord or BuiltinColorTable. BuildCalibrationCurves fills
 * its per-ink curves, and SetAdjustments sets the brightness, contrast, channel offsets and
 * saturation. SetBlackAmounts reads both colorLut and curves, so it needs them filled first. Per
 * pixel, AdjustPixel and SaturatePixel change the RGB values. ConvertPixel then interpolates a
 * grid with precomputed tetrahedral weights, or ConvertPixelNone uses four 256-entry tables; both
 * pass every ink through its calibration curve.
 */
#include "render/raster/color.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/raster/tables/tables.h"

namespace xl::raster {
namespace {

// Little-endian read with no bounds check. ParseColorTableRecord only reads header fields after
// checking kFixedSize.
DWORD Get32(std::span<const BYTE> b, size_t at) {
  return DWORD{b[at]} | DWORD{b[at + 1]} << 8 | DWORD{b[at + 2]} << 16 | DWORD{b[at + 3]} << 24;
}

WORD Get16(std::span<const BYTE> b, size_t at) {
  return static_cast<WORD>(b[at] | b[at + 1] << 8);
}

BYTE Clamp255(int v) {
  return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Corner index in TetraWeight::w of the corner (red, green, blue offsets).
constexpr int Corner(int r, int g, int b) {
  // Red is bit 2, green bit 0 and blue bit 1, so (1, 0, 1) is corner 6; kCornerOffset uses the
  // same order.
  return 4 * r + g + 2 * b;
}

// The weights are scaled by 228 / 16 and rounded half down, so that the four
// rounded weights add up to 226 … 229 and 255 t stays below 65,536: two inks
// then share one 32-bit accumulator.
constexpr std::array<TetraWeight, kGridEntries> MakeTetraWeights() {
  // For every fraction triple from 0 to 16 on each axis, finds the weights of the corners of the
  // tetrahedron holding that point. The entry's index is (fx × 17 + fy) × 17 + fz.
  std::array<TetraWeight, kGridEntries> table{};
  for (int fx = 0; fx <= 16; ++fx) {
    for (int fy = 0; fy <= 16; ++fy) {
      for (int fz = 0; fz <= 16; ++fz) {
        // Axes sorted by falling fraction; the path from (0,0,0) steps along
        // the largest first.
        int f[3] = {fx, fy, fz};
        int axis[3] = {0, 1, 2};
        // Swaps happen only on a strictly larger fraction, so equal fractions keep the order red,
        // green, blue.
        for (int i = 0; i < 3; ++i) {
          for (int j = i + 1; j < 3; ++j) {
            if (f[axis[j]] > f[axis[i]]) {
              std::swap(axis[i], axis[j]);
            }
          }
        }
        const int f1 = f[axis[0]], f2 = f[axis[1]], f3 = f[axis[2]];
        // The raw weights always add up to 16. Example: f = (10, 4, 7) sorts to red, blue, green.
        // That gives 6, 3, 3, 4 at corners (0,0,0), (1,0,0), (1,0,1) and (1,1,1), which scale to
        // 85, 43, 43, 57 with t = 228.
        const int raw[4] = {16 - f1, f1 - f2, f2 - f3, f3};
        int pos[3] = {0, 0, 0};
        TetraWeight& tw = table[(fx * 17 + fy) * 17 + fz];
        int t = 0;
        for (int step = 0; step < 4; ++step) {
          if (step > 0) {
            // After each step, the axis just walked stays at 1, so each step writes a different
            // corner; a zero raw weight scales to 0.
            pos[axis[step - 1]] = 1;
          }
          const int w = (raw[step] * 228 + 7) / 16;
          tw.w[Corner(pos[0], pos[1], pos[2])] = static_cast<BYTE>(w);
          t += w;
        }
        tw.t = static_cast<BYTE>(t);
      }
    }
  }
  return table;
}

// Calibration curve shapes: per plane the base D and the maximum X.
constexpr int kCurveBase[4] = {7, 7, 3, 7};
constexpr int kCurveMax[4] = {130, 126, 80, 139};

// Natural cubic spline through (255 k / 10, p[k]), k = 0 … 10, at 0 … 255,
// clamped to 0 … 255.
std::array<double, 256> Spline(const int (&p)[11]) {
  // The knots are 25.5 apart, so the eleven points span 0 … 255.
  constexpr int kN = 11;
  const double h = 25.5;
  // Second derivatives with M0 = M10 = 0: tridiagonal system solved by the
  // Thomas algorithm (diagonal 4, off-diagonals 1 after dividing by h / 6).
  double rhs[kN] = {};
  double m[kN] = {};
  for (int k = 1; k < kN - 1; ++k) {
    rhs[k] = 6.0 * (p[k + 1] - 2.0 * p[k] + p[k - 1]) / (h * h);
  }
  double c[kN] = {};
  double d[kN] = {};
  for (int k = 1; k < kN - 1; ++k) {
    // Forward sweep of the Thomas algorithm; the first row has no previous row to eliminate.
    const double denom = 4.0 - (k > 1 ? c[k - 1] : 0.0);
    c[k] = 1.0 / denom;
    d[k] = (rhs[k] - (k > 1 ? d[k - 1] : 0.0)) / denom;
  }
  // Back substitution starts from m[10] = 0.
  for (int k = kN - 2; k >= 1; --k) {
    m[k] = d[k] - c[k] * m[k + 1];
  }
  std::array<double, 256> s{};
  for (int j = 0; j < 256; ++j) {
    // The segment is capped at 9, so input 255 uses the last segment with b = 1. Example: input
    // 100 lies in segment 3, with a ≈ 0.078 and b ≈ 0.922.
    const int k = std::min(9, static_cast<int>(j / h));
    const double x0 = k * h;
    const double a = (x0 + h - j) / h;
    const double b = (j - x0) / h;
    double v = a * p[k] + b * p[k + 1] +
               ((a * a * a - a) * m[k] + (b * b * b - b) * m[k + 1]) * h * h / 6.0;
    s[j] = std::clamp(v, 0.0, 255.0);
  }
  return s;
}

}  // namespace

constexpr std::array<TetraWeight, kGridEntries> TetraWeights = MakeTetraWeights();

namespace {

// Entry offsets of the corners in TetraWeight order (red, green, blue).
constexpr size_t kCornerG = kGridPoints * 8, kCornerR = kGridPoints * kGridPoints * 8, kCornerB = 8;
// Byte offsets of the eight corners of a cell, 8 bytes an entry. Blue changes fastest and red
// slowest, as in ConvertPixel's base address.
constexpr size_t kCornerOffset[8] = {0,
                                     kCornerG,
                                     kCornerB,
                                     kCornerG + kCornerB,
                                     kCornerR,
                                     kCornerR + kCornerG,
                                     kCornerR + kCornerB,
                                     kCornerR + kCornerG + kCornerB};

// At most four corners of a TetraWeight weigh more than 0 (one per step of
// the path through the cell), so the four kept here give the same sums.
constexpr std::array<TetraQuad, kGridEntries> MakeTetraQuads() {
  // Keeps only the corners with nonzero weight, in corner order. When fewer than four have weight,
  // the slots left over stay zero, as the table is value-initialised.
  std::array<TetraQuad, kGridEntries> table{};
  for (size_t i = 0; i < kGridEntries; ++i) {
    const TetraWeight& tw = TetraWeights[i];
    TetraQuad& q = table[i];
    int n = 0;
    for (int corner = 0; corner < 8; ++corner) {
      if (tw.w[corner] != 0) {
        q.offset[n] = static_cast<WORD>(kCornerOffset[corner]);
        q.w[n] = tw.w[corner];
        ++n;
      }
    }
    q.t = static_cast<float>(tw.t);
  }
  return table;
}

// The static_assert runs this at compile time, so the build fails if a cell had more than four
// weighted corners, or if any sum failed to match its t.
constexpr bool QuadsKeepEveryWeight(const std::array<TetraQuad, kGridEntries>& quads) {
  for (size_t i = 0; i < kGridEntries; ++i) {
    int sum = 0, nonzero = 0;
    for (BYTE w : TetraWeights[i].w) {
      sum += w;
      nonzero += w != 0 ? 1 : 0;
    }
    const TetraQuad& q = quads[i];
    if (nonzero > 4 || q.w[0] + q.w[1] + q.w[2] + q.w[3] != sum || sum != TetraWeights[i].t ||
        static_cast<int>(q.t) != sum) {
      return false;
    }
  }
  return true;
}

}  // namespace

constexpr std::array<TetraQuad, kGridEntries> TetraQuads = MakeTetraQuads();
static_assert(QuadsKeepEveryWeight(TetraQuads));

void SetAdjustments(ColorParams& cp, const SHORT (&adj)[6]) {
  // Brightness scales by 255 / 128 rounding toward minus infinity (an
  // arithmetic shift); the channel offsets truncate toward zero.
  cp.brightness = static_cast<SHORT>((adj[0] * 255) >> 7);
  cp.contrast = adj[1];
  // With colour off, the channel offsets and saturation are always 0.
  if (cp.colorOn) {
    cp.redOffset = static_cast<SHORT>(adj[2] * 255 / 128);
    cp.greenOffset = static_cast<SHORT>(adj[3] * 255 / 128);
    cp.blueOffset = static_cast<SHORT>(adj[4] * 255 / 128);
    cp.saturation = adj[5];
  } else {
    cp.redOffset = cp.greenOffset = cp.blueOffset = cp.saturation = 0;
  }
  const bool twoColor = cp.twoColorMode >= 3 && cp.twoColorMode <= 5;
  // Saturation does not count towards adjustFlag; only brightness, contrast, the offsets and a
  // two-colour mode do.
  cp.adjustFlag = (cp.contrast != 0 || cp.brightness != 0 || cp.redOffset != 0 ||
                   cp.greenOffset != 0 || cp.blueOffset != 0 || twoColor)
                      ? 1
                      : 0;
}

// ---------------------------------------------------------------------------
// Records

std::optional<ColorTableView> ParseColorTableRecord(std::span<const BYTE> rec) {
  // The record must hold the fixed header before any offset is read from it.
  if (rec.size() < ColorTableRecord::kFixedSize) {
    return std::nullopt;
  }
  const DWORD dataOffset = Get32(rec, ColorTableRecord::kDataOffset);
  const DWORD titleOffset = Get32(rec, ColorTableRecord::kTitleOffset);
  // This requires titleOffset < size and titleOffset ≤ dataOffset ≤ size; the data may be empty.
  if (dataOffset > rec.size() || titleOffset >= rec.size() || titleOffset > dataOffset) {
    return std::nullopt;
  }
  const auto titleBytes = rec.subspan(titleOffset, dataOffset - titleOffset);
  const auto nul = std::find(titleBytes.begin(), titleBytes.end(), BYTE{0});
  // A title with no NUL before the data is refused.
  if (nul == titleBytes.end()) {
    return std::nullopt;
  }
  size_t titleLength = static_cast<size_t>(nul - titleBytes.begin());
  if (titleLength > kMaxTitleChars) {
    titleLength = kMaxTitleChars;
  }
  ColorTableView view;
  // The view points into rec, so rec must outlive it.
  view.title = std::string_view(reinterpret_cast<const char*>(titleBytes.data()), titleLength);
  view.data = rec.subspan(dataOffset);
  view.kind = Get16(rec, ColorTableRecord::kKind);
  view.capt = Get16(rec, ColorTableRecord::kCapt);
  view.improveGray = Get16(rec, ColorTableRecord::kImproveGray);
  return view;
}

// Indices 0–3 are the default kind, 4–7 vivid, 8–11 none and 12–13 mono, where improveGray is
// ignored. Example: vivid with capt and without improveGray is index 6.
std::span<const BYTE> BuiltinColorTable(WORD kind, bool capt, bool improveGray) {
  size_t index;
  switch (kind) {
    case kKindVivid:
      index = 4 + (capt ? 2 : 0) + (improveGray ? 1 : 0);
      break;
    case kKindNone:
      index = 8 + (capt ? 2 : 0) + (improveGray ? 1 : 0);
      break;
    case kKindMono:
      index = 12 + (capt ? 1 : 0);
      break;
    default:
      index = (capt ? 2 : 0) + (improveGray ? 1 : 0);
      break;
  }
  const tables::BuiltinRecord& r = tables::kBuiltinColorTables[index];
  return {r.bytes, r.size};
}

UINT ColorTableResource(bool vivid, bool capt, bool improveGray) {
  // 101 … 104 for normal tables and 105 … 108 for vivid, offset the same way as the built-in
  // indices.
  return (vivid ? 105u : 101u) + (capt ? 2u : 0u) + (improveGray ? 1u : 0u);
}

BOOL InstallColorTable(const ColorTableView& table, size_t bytes, ColorParams& cp) {
  // On refusal, colorLut is left untouched.
  if (!cp.colorLut || bytes > kColorLutBytes || table.data.size() < bytes) {
    return FALSE;
  }
  std::memcpy(cp.colorLut, table.data.data(), bytes);
  return TRUE;
}

// Fixes the inks that ConvertPixel gives pure black. With pureBlack that is 255 black and no
// colour; otherwise it is the low bytes of the colour table's first entry. Each passes through its
// curve, so colorLut and curves must be filled first.
void SetBlackAmounts(ColorParams& cp) {
  Inks base{0, 0, 0, 255};
  if (!cp.pureBlack) {
    base = {cp.colorLut[0], cp.colorLut[2], cp.colorLut[4], cp.colorLut[6]};
  }
  cp.blackC = cp.curves[kCurveCyan + base.c];
  cp.blackM = cp.curves[kCurveMagenta + base.m];
  cp.blackY = cp.curves[kCurveYellow + base.y];
  cp.blackK = cp.curves[kCurveBlack + base.k];
}

// ---------------------------------------------------------------------------
// Calibration curves

int CurveType(bool economy, bool transparency, bool modeNone) {
  // 0 is normal, 1 mode none, and 2 transparency, which wins over mode none; economy adds 3,
  // giving 0 … 5.
  const int base = transparency ? 2 : modeNone ? 1 : 0;
  return economy ? base + 3 : base;
}

void BuildCalibrationCurve(int plane,
                           const WORD (&values)[11],
                           bool capt,
                           int curveType,
                           BYTE (&curve)[256]) {
  const int d = kCurveBase[plane];
  const int x = kCurveMax[plane];
  const int c = capt ? 1 : 0;
  int cal[11];
  for (int i = 0; i < 11; ++i) {
    cal[i] = values[i];
  }

  // 1. Control points.
  int p[11];
  // A first value of 255 marks the values as control points themselves; only the first is replaced
  // by the plane's base.
  if (cal[0] == 255) {
    // The values are the points themselves.
    std::copy(cal, cal + 11, p);
    p[0] = d;
  } else {
    // The gain is a 16-bit number, cal[6] high byte and cal[7] low byte.
    const double gain = cal[6] * 256.0 + cal[7];
    if (plane == 3) {
      cal[4] = static_cast<int>(std::trunc(cal[4] * gain / 255 + 0.5));
      cal[5] = static_cast<int>(std::trunc(cal[5] * gain / 255 + 0.5));
      // Levels 1 to 3 are spaced evenly from 590 down to level 4: a level 4 of 390 gives 540, 490
      // and 440.
      const double t = 590.0 - cal[4];
      cal[1] = static_cast<int>(std::trunc(590 - t / 4));
      cal[2] = static_cast<int>(std::trunc(590 - t / 2));
      cal[3] = static_cast<int>(std::trunc(590 - 3 * t / 4));
      for (int i = 1; i <= 5; ++i) {
        const int v = cal[i];
        // Levels at 590 or above read index 0 and those at 150 or below read 255. Example: 440
        // gives 86.9 + 0.5, truncated to 87.
        const int k = v >= 590   ? 0
                      : v <= 150 ? 255
                                 : static_cast<int>(std::trunc((590.0 - v) * 255 / 440 + 0.5));
        cal[i] = tables::kBlackTable[c][k];
      }
    } else {
      for (int i = 1; i <= 5; ++i) {
        // Taken as an unsigned 16-bit number: a negative level wraps to a
        // large one and so reads the top of the table.
        const WORD l = static_cast<WORD>(static_cast<int>(
            std::trunc(150 - cal[0] * gain / 255 + 0.5 + cal[i] * gain / 255 + 0.5)));
        // Example: gain 255, cal[0] = 0 and a level of 300 give l = 451, so k = 170.6 + 0.5,
        // truncated to 171.
        const int k = l >= 600   ? 255
                      : l <= 150 ? 0
                                 : static_cast<int>(std::trunc((l - 150.0) * 255 / 450 + 0.5));
        cal[i] = tables::kPlaneTable[c][plane][k];
      }
    }
    // Even points are the base plus the looked-up values. Odd points are integer midpoints: 7 and
    // 47 give 27.
    p[0] = d;
    for (int i = 1; i <= 5; ++i) {
      p[2 * i] = d + cal[i];
    }
    for (int i = 1; i < 11; i += 2) {
      p[i] = p[i - 1] + (p[i + 1] - p[i - 1]) / 2;
    }
  }

  // 2. Response.
  const std::array<double, 256> s = Spline(p);
  const double top = s[255];

  // 3. Target.
  std::array<double, 256> target{};
  for (int i = 0; i < 256; ++i) {
    const double e = i / 255.0;
    switch (curveType) {
      case 0:
      case 1:
        // Type 0 rises linearly and type 1 with power 1.4, both from p[0] to the plane's maximum.
        target[i] = p[0] + std::pow(e, curveType == 1 ? 1.4 : 1.0) * (x - p[0]);
        break;
      case 2:
        target[i] = p[0] + e * (0.8 * top - p[0]);
        break;
      case 3:
      case 4:
        target[i] = p[0] + std::pow(e, curveType == 4 ? 1.4 : 1.0) * (0.7 * x - p[0]);
        break;
      default:
        target[i] = p[0] + e * (0.5 * top - p[0]);
        break;
    }
  }
  // Searching down from 204 to 51 for the highest target below the response's top, then ramping
  // straight from there to the top at 255. When no such point exists, 204 … 255 are set to the
  // top.
  if (curveType <= 1) {
    // The top of the range bends to what the printer actually reaches.
    int from = -1;
    for (int i = 204; i >= 51; --i) {
      if (target[i] < top) {
        from = i;
        break;
      }
    }
    if (from < 0) {
      for (int i = 204; i < 256; ++i) {
        target[i] = top;
      }
    } else {
      const double start = target[from];
      for (int i = from; i < 256; ++i) {
        target[i] = start + (top - start) * (i - from) / (255.0 - from);
      }
    }
  }

  // 4. Inversion: the smallest input whose response reaches the target.
  for (int i = 0; i < 256; ++i) {
    int j = 0;
    // A linear search; an input the response never reaches takes 255.
    while (j < 256 && s[j] < target[i]) {
      ++j;
    }
    int v = j < 256 ? j : 255;
    // Any input above 0 maps to at least 1, and 0 always maps to 0.
    if (i > 0 && v < 1) {
      v = 1;
    }
    curve[i] = static_cast<BYTE>(i == 0 ? 0 : v);
  }
  // Types 0 to 2 send full input to full output.
  if (curveType <= 2) {
    curve[255] = 255;
  }
}

void BuildCalibrationCurves(std::span<const BYTE, kCalibrationCount> values,
                            bool capt,
                            bool colorOn,
                            int curveType,
                            BYTE* curves) {
  // The raw values are also stored after the curves, as 16-bit little-endian numbers with a zero
  // high byte.
  for (size_t i = 0; i < kCalibrationCount; ++i) {
    curves[kCalibrationValues + 2 * i] = values[i];
    curves[kCalibrationValues + 2 * i + 1] = 0;
  }
  // Sets of eleven: SC, SM, SY, SK (CAPT), then C, M, Y, K.
  auto build = [&](int plane, BYTE* out) {
    // Eleven values a set: sets 0–3 for CAPT, 4–7 otherwise, one set for each plane.
    const size_t set = (capt ? 0 : 4) + static_cast<size_t>(plane);
    WORD cal[11];
    for (size_t i = 0; i < 11; ++i) {
      cal[i] = values[set * 11 + i];
    }
    BYTE curve[256];
    BuildCalibrationCurve(plane, cal, capt, curveType, curve);
    std::memcpy(out, curve, 256);
  };
  if (colorOn) {
    for (int plane = 0; plane < 4; ++plane) {
      build(plane, curves + 256 * plane);
    }
  } else {
    // Without colour, only the black plane is built, into the first curve, which GreyOfPixel
    // reads.
    build(3, curves);
  }
}

// ---------------------------------------------------------------------------
// Pixels

namespace {

// x / t for x < 65,536 and 0 < t < 256 as (x * kReciprocal[t]) >> 24: with
// the reciprocal rounded up, the error is below 65,536 / 2^24 = 1/256 < 1/t,
// so the quotient is exact (the interpolation divides by t once per ink).
constexpr int kReciprocalShift = 24;
// Entry 0 stays 0 and is not read, since t is at least 226. Example: t = 228 gives 73,585, and
// 22,800 × 73,585 >> 24 = 100.
constexpr std::array<uint64_t, 256> kReciprocal = [] {
  std::array<uint64_t, 256> r{};
  for (uint64_t t = 1; t < 256; ++t) {
    r[t] = (uint64_t{1} << kReciprocalShift) / t + 1;
  }
  return r;
}();

}  // namespace

Inks ConvertPixel(const ColorParams& cp, BYTE r, BYTE g, BYTE b) {
  // Whites need no ink, and blacks use the amounts SetBlackAmounts fixed.
  if (r == g && g == b) {
    if (r == 255) {
      return {0, 0, 0, 0};
    }
    if (r == 0) {
      return {cp.blackC, cp.blackM, cp.blackY, cp.blackK};
    }
  }
  // 255 is fraction 16 of cell 15, so it reaches grid point 16 exactly.
  const UINT cr = r == 255 ? 15 : r >> 4, fr = r == 255 ? 16 : r & 15;
  const UINT cg = g == 255 ? 15 : g >> 4, fg = g == 255 ? 16 : g & 15;
  const UINT cb = b == 255 ? 15 : b >> 4, fb = b == 255 ? 16 : b & 15;
  const TetraWeight& tw = TetraWeightAt(fr, fg, fb);
  // Entry of the cell's origin corner, 8 bytes a grid entry.
  const BYTE* base = cp.colorLut + ((cr * kGridPoints + cg) * kGridPoints + cb) * 8;
  // The four inks of an entry are the low bytes of its four 16-bit values;
  // read as one little-endian word they sit 16 bits apart, and the weighted
  // sums (at most 255 x t < 65,536) stay in their own 16 bits. Corners
  // outside the tetrahedron weigh 0, so all eight are summed without a
  // branch.
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kInkBytes = 0x00FF00FF00FF00FFull;
  uint64_t sum = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t e;
    std::memcpy(&e, base + kCornerOffset[i], sizeof e);
    sum += tw.w[i] * (e & kInkBytes);
  }
  // Division by t through the reciprocal table.
  const uint64_t reciprocal = kReciprocal[tw.t];
  auto ink = [&](int shift) {
    // Cyan is bits 0–15 of the sum, magenta 16–31, yellow 32–47 and black 48–63.
    return static_cast<UINT>((((sum >> shift) & 0xFFFF) * reciprocal) >> kReciprocalShift) & 255;
  };
  const BYTE* curve = cp.curves;
  return {curve[kCurveCyan + ink(0)], curve[kCurveMagenta + ink(16)], curve[kCurveYellow + ink(32)],
          curve[kCurveBlack + ink(48)]};
}

Inks ConvertPixelNone(const ColorParams& cp, BYTE r, BYTE g, BYTE b) {
  const BYTE* t = cp.colorLut;  // T0 … T3, 256 bytes each
  Inks ink;
  // Pure black gives black ink alone only when pureBlack is set.
  if (r == 0 && g == 0 && b == 0 && cp.pureBlack) {
    ink = {0, 0, 0, 255};
  } else if (cp.twoColorMode >= 3 && cp.twoColorMode <= 5) {
    const int l = Luminance(r, g, b);
    const int plane = cp.twoColorMode - 3;
    // Inverted luminance plus that plane's first table entry, clamped; the black ink comes from
    // the first entry of the fourth table.
    const BYTE chosen = Clamp255(255 - l + t[256 * plane]);
    ink = {0, 0, 0, t[768]};
    (plane == 0 ? ink.c : plane == 1 ? ink.m : ink.y) = chosen;
  } else {
    // a is the grey shared by all three channels, and black takes its fourth-table value. Each
    // colour keeps its own complement minus a, never below 0 since a ≤ 255 − r, plus its table's
    // value at a, capped at 255.
    const int a = 255 - std::max({r, g, b});
    ink.k = t[768 + a];
    ink.c = static_cast<BYTE>(std::min(255, (255 - r) - a + t[a]));
    ink.m = static_cast<BYTE>(std::min(255, (255 - g) - a + t[256 + a]));
    ink.y = static_cast<BYTE>(std::min(255, (255 - b) - a + t[512 + a]));
  }
  const BYTE* curve = cp.curves;
  return {curve[kCurveCyan + ink.c], curve[kCurveMagenta + ink.m], curve[kCurveYellow + ink.y],
          curve[kCurveBlack + ink.k]};
}

BYTE GreyOfPixel(const ColorParams& cp, BYTE r, BYTE g, BYTE b) {
  const BYTE l = Luminance(r, g, b);
  // White gives no ink. Any other grey reads the table at the inverted luminance, then the first
  // curve, the one monochrome builds.
  return l == 255 ? 0 : cp.curves[cp.colorLut[255 - l]];
}

// A positive s spreads the channels apart, and a negative s pulls them towards the midpoint m.
// Greys and s = 0 are left unchanged.
void SaturatePixel(int s, BYTE& r, BYTE& g, BYTE& b) {
  if (s == 0 || (r == g && g == b)) {
    return;
  }
  BYTE* ch[3] = {&r, &g, &b};
  // The pointers are sorted, not the values, so writes land on the original channels.
  std::sort(ch, ch + 3, [](const BYTE* x, const BYTE* y) { return *x < *y; });
  const int mn = *ch[0], md = *ch[1], mx = *ch[2];
  // Raising saturation is skipped when a channel is already at 0 or 255.
  if (s > 0 && (mn == 0 || mx == 255)) {
    return;
  }
  const int h = (mx - mn) / 2;
  if (s < 0) {
    // At s = -50 every channel moves onto m; smaller magnitudes move part way, never past m.
    const int m = mn + h;
    for (BYTE* c : ch) {
      const int v = *c;
      if (v > m) {
        *c = static_cast<BYTE>(
            std::max(m, static_cast<int>(v + static_cast<float>((v - m) * s) * 0.02f)));
      } else {
        *c = static_cast<BYTE>(
            std::min(m, static_cast<int>(v - static_cast<float>((m - v) * s) * 0.02f)));
      }
    }
    return;
  }
  // Example: (200, 100, 50) at s = 20 gives h = 75 and k = 30. The max becomes 230 and the min 20;
  // the middle is rescaled to 20 + 210 / 150 × 50 = 90. mx > mn here, so the division is safe.
  int k = h * s / 50;
  if (mx + k > 255) {
    k = 255 - mx;
  }
  if (mn - k < 0) {
    k = mn;
  }
  *ch[2] = static_cast<BYTE>(mx + k);
  *ch[0] = static_cast<BYTE>(mn - k);
  *ch[1] = static_cast<BYTE>(
      (mn - k) + static_cast<int>(static_cast<double>(mx - mn + 2 * k) / (mx - mn) * (md - mn)));
}

void AdjustPixel(const ColorParams& cp, BYTE& r, BYTE& g, BYTE& b) {
  // White stays white whatever the adjustments are.
  if (r == 255 && g == 255 && b == 255) {
    return;
  }
  int v[3] = {r, g, b};
  if (cp.brightness != 0) {
    for (int& c : v) {
      c = Clamp255(c + cp.brightness);
    }
  }
  if (cp.contrast != 0) {
    for (int& c : v) {
      // Contrast applies after brightness. Example: at 50, a channel of 200 becomes 200 + 50 × 72
      // / 100 = 236.
      c = Clamp255(c + cp.contrast * (c - 128) / 100);
    }
  }
  if (cp.redOffset != 0 || cp.greenOffset != 0 || cp.blueOffset != 0) {
    v[0] = Clamp255(v[0] + cp.redOffset);
    v[1] = Clamp255(v[1] + cp.greenOffset);
    v[2] = Clamp255(v[2] + cp.blueOffset);
  }
  // A two-colour mode puts the luminance into one channel and sets the other two to 255; black
  // (all zero) stays black.
  if (cp.twoColorMode >= 3 && cp.twoColorMode <= 5 && (v[0] | v[1] | v[2]) != 0) {
    const int l =
        Luminance(static_cast<BYTE>(v[0]), static_cast<BYTE>(v[1]), static_cast<BYTE>(v[2]));
    v[0] = v[1] = v[2] = 255;
    v[cp.twoColorMode - 3] = l;
  }
  r = static_cast<BYTE>(v[0]);
  g = static_cast<BYTE>(v[1]);
  b = static_cast<BYTE>(v[2]);
}

}  // namespace xl::raster
