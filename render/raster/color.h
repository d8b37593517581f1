// Colour conversion: RGB pixels to cyan, magenta, yellow and black ink
// amounts through a colour table (a 17 x 17 x 17 grid interpolated
// tetrahedrally) or the curves of mode None, the user's adjustments, pure
// black, and the four calibration curves every ink passes through last.
//
// The colour parameters and their two buffers (the table area and the curve
// area) belong to the device context; the functions here only read them,
// except the loaders, which fill them from a colour table record and from
// calibration values.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace xl::raster {

// Sizes of the colour buffers: the table area holds 17^3 entries of 8 bytes;
// the curve area four 256-byte curves and the 88 calibration values widened
// to 16 bits. The device context takes both as one block.
inline constexpr size_t kGridPoints = 17;
inline constexpr size_t kGridEntries = kGridPoints * kGridPoints * kGridPoints;
inline constexpr size_t kColorLutBytes = kGridEntries * 8;  // 39,304
inline constexpr size_t kCurvesBytes = 4 * 256 + 88 * 2;    // 1,200
inline constexpr size_t kColorBlockBytes = kColorLutBytes + kCurvesBytes;
static_assert(kColorLutBytes == 39304 && kColorBlockBytes == 40504);

// Offsets in the curve area. In monochrome the black curve is at 0.
inline constexpr size_t kCurveCyan = 0;
inline constexpr size_t kCurveMagenta = 256;
inline constexpr size_t kCurveYellow = 512;
inline constexpr size_t kCurveBlack = 768;
inline constexpr size_t kCalibrationValues = 1024;
inline constexpr size_t kCalibrationCount = 88;

// Bytes of table data by kind: the grid, the four None curves, the Mono curve.
inline constexpr size_t kNoneTableBytes = 1024;
inline constexpr size_t kMonoTableBytes = 256;

// Conversion modes (ColorParams::conversionMode).
inline constexpr WORD kModeMatchMonitor = 0;
inline constexpr WORD kModeVivid = 3;
inline constexpr WORD kModeNone = 4;
inline constexpr WORD kModeAuto = 5;

struct ColorParams {
  WORD colorOn;        // 1 when the job prints in colour
  SHORT twoColorMode;  // 3 Black & Cyan, 4 Black & Magenta, 5 Black & Yellow, else 0
  SHORT brightness;    // added to red, green and blue
  SHORT contrast;      // percent of stretch around 128
  SHORT blueOffset;    // added to one channel each
  SHORT greenOffset;
  SHORT redOffset;
  SHORT saturation;     // -20 … +20
  WORD conversionMode;  // kMode*
  WORD captMode;        // 1 in CAPT mode
  WORD improveGray;     // 1 selects the "ImpGray=ON" tables
  WORD enhanceBlack;    // copy of the setting
  WORD pureBlack;       // 1: RGB (0, 0, 0) prints as black ink alone
  BYTE adjustFlag;      // brightness, contrast or an offset set, or a two-colour mode
  BYTE blackC, blackM, blackY, blackK;  // inks of RGB (0, 0, 0), calibrated
  BYTE* colorLut;                       // kColorLutBytes
  BYTE* curves;                         // kCurvesBytes
};

// Takes one adjustment set of the settings (brightness, contrast, red, green,
// blue, saturation, each -20 … +20) into the parameters and sets adjustFlag;
// uses colorOn and twoColorMode as they are.
void SetAdjustments(ColorParams& cp, const SHORT (&adj)[6]);

struct Inks {
  BYTE c, m, y, k;
  friend bool operator==(const Inks&, const Inks&) = default;
};

// ---------------------------------------------------------------------------
// Colour table records

enum ColorTableKind : WORD {
  kKindMatchMonitor = 1,
  kKindVivid = 2,
  kKindNone = 4,
  kKindMono = 5,
};

// ColorTableRecord: byte offsets of the stored record (little-endian): the
// fixed header, the ASCII title at 32 (NUL-terminated) and the data, which
// follow the title at once.
struct ColorTableRecord {
  static constexpr size_t kHeaderSize = 0;     // u32, 32
  static constexpr size_t kDataOffset = 4;     // u32, from the record start
  static constexpr size_t kTitleOffset = 8;    // u32, 32
  static constexpr size_t kMajorVersion = 12;  // u16
  static constexpr size_t kMinorVersion = 14;  // u16
  static constexpr size_t kCapt = 16;          // u16, 1 CAPT, 0 600 dpi
  static constexpr size_t kImproveGray = 18;   // u16
  static constexpr size_t kKind = 20;          // u16, ColorTableKind
  static constexpr size_t kFormat = 22;        // u8 2, u8 1
  static constexpr size_t kGrid = 24;          // u16, 17
  static constexpr size_t kEntryBytes = 26;    // u16, 8
  static constexpr size_t kScale = 28;         // u16 1000, u16 1000
  static constexpr size_t kFixedSize = 32;
};

// The longest title the device context keeps.
inline constexpr size_t kMaxTitleChars = 100;

struct ColorTableView {
  std::string_view title;      // without the NUL, cut to kMaxTitleChars
  std::span<const BYTE> data;  // from the data offset to the record's end
  WORD kind;
  WORD capt;
  WORD improveGray;
};

// Reads a record's header; nullopt when the record is shorter than its
// header, an offset points outside it or the title is not terminated.
std::optional<ColorTableView> ParseColorTableRecord(std::span<const BYTE> record);

// The built-in record of a kind (kKind*) for CAPT and Improve Gray. None (Mono)
// exists only with Improve Gray off; asking for it with Improve Gray on gives
// the off record.
std::span<const BYTE> BuiltinColorTable(WORD kind, bool capt, bool improveGray);

// Resource number (type 256) of a Match Monitor or Vivid table in the colour
// table library: 101 … 104 Match Monitor, 105 … 108 Vivid, by CAPT and
// Improve Gray.
UINT ColorTableResource(bool vivid, bool capt, bool improveGray);

// Copies `bytes` of the table's data into the table area; FALSE (nothing
// copied) when the data is shorter or the area is missing.
BOOL InstallColorTable(const ColorTableView& table, size_t bytes, ColorParams& cp);

// Ink amounts of RGB (0, 0, 0) for the table kinds, after the curves: black
// ink alone with pureBlack, else the table's first entry.
void SetBlackAmounts(ColorParams& cp);

// ---------------------------------------------------------------------------
// Calibration curves

// Curve type from toner save, transparency media and mode None.
int CurveType(bool economy, bool transparency, bool modeNone);

// Builds one plane's curve (plane 0 cyan … 3 black) from its eleven
// calibration values.
void BuildCalibrationCurve(int plane,
                           const WORD (&cal)[11],
                           bool capt,
                           int curveType,
                           BYTE (&curve)[256]);

// Stores the 88 calibration values widened into the curve area and builds
// the curves: all four in colour (from the SC … SK sets in CAPT mode, from C …
// K otherwise), the black curve alone into the first 256 bytes in monochrome.
void BuildCalibrationCurves(std::span<const BYTE, kCalibrationCount> values,
                            bool capt,
                            bool colorOn,
                            int curveType,
                            BYTE* curves);

// ---------------------------------------------------------------------------
// Pixel conversion

// Tetrahedral interpolation weights for the fractional position (fx red, fy
// green, fz blue, each 0 … 16): the divisor t and the weights of the corners
// (0,0,0), (0,1,0), (0,0,1), (0,1,1), (1,0,0), (1,1,0), (1,0,1), (1,1,1).
struct TetraWeight {
  BYTE t;
  BYTE w[8];
};
extern const std::array<TetraWeight, kGridEntries> TetraWeights;

inline const TetraWeight& TetraWeightAt(UINT fx, UINT fy, UINT fz) {
  return TetraWeights[(fx * kGridPoints + fy) * kGridPoints + fz];
}

// The same weights as the four corners of the tetrahedron that holds the
// fractional position, for converters that sum only those: the corners'
// byte offsets in the table area from the cell's first entry, their weights
// (the corners TetraWeights weighs, in its corner order, padded with corner
// (0,0,0) at weight 0) and the divisor t.
struct TetraQuad {
  WORD offset[4];
  BYTE w[4];
  float t;
};
static_assert(sizeof(TetraQuad) == 16);
extern const std::array<TetraQuad, kGridEntries> TetraQuads;

inline const TetraQuad& TetraQuadAt(UINT fx, UINT fy, UINT fz) {
  return TetraQuads[(fx * kGridPoints + fy) * kGridPoints + fz];
}

// Table conversion with pure white (no ink) and black (the black amounts).
Inks ConvertPixel(const ColorParams& cp, BYTE r, BYTE g, BYTE b);

// Mode None: grey component through the four None curves in the table area.
Inks ConvertPixelNone(const ColorParams& cp, BYTE r, BYTE g, BYTE b);

// Luminance (299 R + 587 G + 114 B + 499) / 1000.
inline BYTE Luminance(BYTE r, BYTE g, BYTE b) {
  return static_cast<BYTE>((299u * r + 587u * g + 114u * b + 499u) / 1000u);
}

// Monochrome: black ink of a pixel through the Mono curve and the black curve.
BYTE GreyOfPixel(const ColorParams& cp, BYTE r, BYTE g, BYTE b);

// Saturation -20 … +20 applied in place.
void SaturatePixel(int saturation, BYTE& r, BYTE& g, BYTE& b);

// Brightness, contrast, channel offsets and two-colour mode applied in place.
void AdjustPixel(const ColorParams& cp, BYTE& r, BYTE& g, BYTE& b);

}  // namespace xl::raster
