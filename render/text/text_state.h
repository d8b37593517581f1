// The records text output keeps in the device context: the text state of the
// current run, one record per resident font reported to the engine, and one
// per TrueType font downloaded to the printer.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstddef>

namespace xl::text {

// The character state derived from a font's transform (see FontTransform).
struct CharState {
  LONG charHeight;  // 28.4 pixels: the em's height on the page, rounded up
  int angle;        // 0, 90, 180, 270, or -1 when not a multiple of 90 degrees
  double scaleX;
  double scaleY;
  double shearX;
  double shearY;
};

struct TextState {
  FLOATL transform[4];  // the current font transform (em units to pixels)
  DWORD emUnits;        // the font's em in design units
  CharState chars;
  BYTE boldSimulated;
  BYTE italicSimulated;
  BYTE unicodeMode;         // the selected device font takes system code page text
  BYTE pageFlags;           // reserved for the page's text flags
  DWORD lastFontIndex;      // device font last selected, 0 none
  char deviceFontName[80];  // its printer name
  HSURF maskSurface;        // 1-bit band-size mask for emboldened and watermark text
  SIZEL maskSize;
  DWORD fontBudget;  // printer font memory still free, bytes
  DWORD fontSerial;  // downloaded fonts named in the job so far
};

// One resident font reported to the engine, loaded at device-context creation.
struct DeviceFontRecord {
  const BYTE* metrics;  // the metrics record (in the library or a pool copy)
  DWORD metricsSize;
  WORD number;  // resident font number 1..72
  WORD symbolSet;
  char type;     // selection string's type letter
  BYTE unicode;  // a Unicode text font
  BYTE nameLength;
  char printerName[32];
};

// A font downloaded to the printer (124 bytes on the 32-bit platform).
struct DownloadedFont {
  DWORD fontId;          // FONTOBJ iUniq of the realisation
  DWORD fileId;          // FONTOBJ iTTUniq of the file
  DWORD kind;            // simulations FO_SIM_BOLD/FO_SIM_ITALIC, plus kBitmapKind
  DWORD glyphCount;      // entries of glyphHandles
  HGLYPH* glyphHandles;  // pool array
  DWORD pointSize;       // 1/256 point
  char name[80];         // XL2HB font name
  WORD lastUsedPage;
  WORD numGlyphs;  // maxp numGlyphs (bitmaps: entries of codes)
  WORD locaFormat;
  WORD nextCode;  // last download code given
  DWORD bytesInPrinter;
  WORD* codes;     // pool array: download code per glyph, 0 = not sent
  DWORD reserved;  // keeps the record at its 124 bytes
};
static_assert(sizeof(void*) != 4 || sizeof(DownloadedFont) == 124);
inline constexpr DWORD kBitmapKind = 1;

}  // namespace xl::text
