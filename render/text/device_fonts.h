// The printer's resident fonts as the driver knows them: for each of the 72
// fonts the model description may list (by its font number), the selection
// string that names it to the printer, and the layout of the metrics record
// the driver carries for it (advance widths of the codes 0..255 and the
// platform's font metrics), with a reader that checks every offset.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace xl::text {

// ---- Selection strings ------------------------------------------------------
// Two characters, a decimal number N, one letter L, three characters, the
// printer font name, then '#' and a type letter. The symbol set is
// N x 32 + (L - 64); type letters 'H' and 'P' mark fonts whose bold and
// italic the printer may simulate.
struct Selection {
  std::string_view printerName;
  WORD symbolSet;
  char type;
};
// False when the string is not laid out as above.
[[nodiscard]] bool ParseSelection(std::string_view text, Selection* out);

// One resident font: its number (1..72, the model's numbering), its key name
// in the model description, the face name applications know it by, and its
// selection string. Its metrics record is resource `number`.
struct ResidentFont {
  WORD number;
  const char* key;
  const char* faceName;
  const char* selection;
};
inline constexpr int kResidentFonts = 72;
extern const ResidentFont kResidentFontTable[kResidentFonts];
// The resident font of a number, null outside 1..72.
const ResidentFont* FindResidentFont(WORD number);

// ---- Metrics records ----------------------------------------------------------
inline constexpr DWORD kMetricsFormat = 0x00010000;
inline constexpr DWORD kMetricsHeaderSize = 592;
inline constexpr DWORD kMetricsWidthsOffset = 80;
inline constexpr DWORD kMetricsFlagsOffset = 24;  // byte of record flags
inline constexpr BYTE kMetricsNotUnicode = 0x02;  // not a Unicode text font
// The metrics block is the platform's IFIMETRICS in its 32-bit layout.
inline constexpr DWORD kIfiSize = 184;
namespace ifi {
inline constexpr DWORD kCharSet = 44;       // jWinCharSet
inline constexpr DWORD kPitchFamily = 45;   // jWinPitchAndFamily
inline constexpr DWORD kWeight = 46;        // usWinWeight
inline constexpr DWORD kInfo = 48;          // flInfo
inline constexpr DWORD kSelection = 52;     // fsSelection
inline constexpr DWORD kUnitsPerEm = 56;    // fwdUnitsPerEm
inline constexpr DWORD kWinAscender = 60;   // fwdWinAscender
inline constexpr DWORD kWinDescender = 62;  // fwdWinDescender
inline constexpr DWORD kAveCharWidth = 76;  // fwdAveCharWidth
inline constexpr DWORD kMaxCharInc = 78;    // fwdMaxCharInc
inline constexpr DWORD kCapHeight = 80;     // fwdCapHeight
inline constexpr DWORD kXHeight = 82;       // fwdXHeight
inline constexpr DWORD kUnderscore = 100;   // fwdUnderscoreSize, fwdUnderscorePosition
inline constexpr DWORD kStrikeout = 104;    // fwdStrikeoutSize, fwdStrikeoutPosition
inline constexpr DWORD kFirstChar = 108;    // chFirstChar, chLastChar, chDefaultChar, chBreakChar
inline constexpr DWORD kWcFirstChar = 112;  // wcFirstChar .. wcBreakChar
inline constexpr DWORD kFontBox = 144;      // rclFontBox
}  // namespace ifi
// Bitmap font with integer widths (flInfo), as the platform defines it.
inline constexpr DWORD kInfoIntegerWidth = 0x00000008;
inline constexpr DWORD kInfoTechBitmap = 0x00000002;

// A metrics record read and checked.
struct DeviceFontMetrics {
  std::span<const BYTE> record;
  const char* faceName;  // inside the record, NUL-terminated
  BYTE recordFlags;
  BYTE charSet;
  BYTE pitchAndFamily;
  WORD weight;
  DWORD info;
  WORD selection;  // FM_SEL_*
  WORD unitsPerEm;
  BYTE firstChar, lastChar, defaultChar, breakChar;
  std::span<const BYTE> ifiBytes;  // the IFIMETRICS block
  [[nodiscard]] WORD Width(BYTE code) const {
    const BYTE* p = record.data() + kMetricsWidthsOffset + 2u * code;
    return static_cast<WORD>(p[0] | p[1] << 8);
  }
  [[nodiscard]] bool Proportional() const { return (pitchAndFamily & 0x03) != 1; }
};
// False when the record is too short, names offsets outside itself or has
// another format.
[[nodiscard]] bool ReadMetrics(std::span<const BYTE> record, DeviceFontMetrics* out);

// The metrics record carried for resource `id` (1..72), or for one of the
// named ones ("BROUGHAM10", ...); empty when there is none.
std::span<const BYTE> MetricsResource(WORD id);
std::span<const BYTE> MetricsResource(std::string_view name);

// ---- Windows-1252 ---------------------------------------------------------------
// The characters Windows-1252 places at 0x80..0x9F; its five unassigned
// positions stand for themselves.
inline constexpr WCHAR kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
// The Windows-1252 byte of a character, or -1 when it has none.
int Cp1252Byte(WCHAR c);
// The character of a Windows-1252 byte.
inline WCHAR Cp1252Char(BYTE b) {
  return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<WCHAR>(b);
}

}  // namespace xl::text
