// The platform's fonts: the faces installed in the machine's fonts folder
// (C:\WINDOWS\Fonts), the private faces a process adds from memory or from a
// file, the mapping of a LOGFONTW to the face that draws it, and everything
// drawing needs from a face (metrics, glyph bitmaps, outlines, the font file)
// read through FreeType.
//
// Two levels: a Face is one face of one font file at no particular size; an
// Instance is a face realized at a size and transform on a device (what a
// FONTOBJ stands for). Both are shared and immutable from outside; their
// methods are safe to call from several threads.
#pragma once

#include <winddi.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat::fonts {

// What a face says of itself, in font design units (y up, as TrueType has it).
struct FaceInfo {
  std::u16string family;    // "Liberation Sans"
  std::u16string style;     // "Bold Italic"
  std::u16string fullName;  // "Liberation Sans Bold Italic"
  std::u16string postscriptName;
  uint32_t uniq = 0;  // unique per face in this process (FONTOBJ iUniq/iTTUniq/iFile)
  uint16_t unitsPerEm = 0;
  int16_t ascender = 0;   // typographic (OS/2 winAscent when present)
  int16_t descender = 0;  // positive distance below the baseline (OS/2 winDescent)
  int16_t lineGap = 0;    // external leading
  int16_t xHeight = 0;
  int16_t capHeight = 0;
  int16_t avgCharWidth = 0;  // OS/2 xAvgCharWidth
  int16_t maxAdvance = 0;
  int16_t underlinePosition = 0;  // negative below the baseline
  int16_t underlineThickness = 0;
  int16_t strikeoutPosition = 0;
  int16_t strikeoutSize = 0;
  RECTL bbox{};  // font bounding box (xMin, yMin, xMax, yMax)
  uint16_t weight = FW_NORMAL;
  bool italic = false;
  bool fixedPitch = false;
  bool trueType = false;  // an sfnt file whose bytes GetFontData may serve
  bool symbol = false;    // a symbol-encoded cmap (0xF000 page)
  BYTE charSet = ANSI_CHARSET;
  BYTE pitchAndFamily = 0;  // TMPF_* and FF_* as TEXTMETRICW has them
  BYTE panose[10]{};
  uint32_t glyphCount = 0;
  WCHAR firstChar = 0;  // first and last characters the cmap maps
  WCHAR lastChar = 0;
  WCHAR defaultChar = 0;
  WCHAR breakChar = 0x20;
};

// A glyph's metrics at an Instance's size, in device pixels, x right and y
// down; the advance follows the instance's transform (it may have a y part).
struct GlyphMetrics {
  POINTFIX advance{};  // 28.4
  LONG abcA = 0;       // left side bearing, ink width, right side bearing along x
  ULONG abcB = 0;
  LONG abcC = 0;
  RECTL ink{};  // ink box relative to the origin, rounded outward
};

// An aliased glyph image the way printers get them: one bit a pixel, rows
// padded to whole bytes, the most significant bit leftmost, top row first.
struct GlyphBitmap {
  POINTL origin{};  // top-left pixel of the image relative to the glyph origin
  SIZEL size{};     // 0 x 0 for a blank glyph (a space)
  std::vector<BYTE> bits;
};

// A path in 28.4 fixed point, device pixels, y down: a sequence of figures,
// each a MoveTo followed by lines and cubic Béziers (quadratic outlines are
// raised to cubic), closed or open. ops and points are walked together:
// kMove and kLine take one point, kBezier three, kClose none.
struct Path {
  enum Op : uint8_t { kMove, kLine, kBezier, kClose };
  std::vector<Op> ops;
  std::vector<POINTFIX> points;
};

// A 2x2 transform and the size it realizes: from the em square (one em = 1.0,
// x right, y up) to device pixels (x right, y down). A plain 12-point font at
// 600 dpi is {100, 0, 0, -100}.
struct Transform {
  double m11 = 0, m12 = 0;  // device x = m11 * ex + m21 * ey
  double m21 = 0, m22 = 0;  // device y = m12 * ex + m22 * ey
};

class Face;
class Instance;

class Face {
 public:
  virtual ~Face() = default;
  virtual const FaceInfo& Info() const = 0;
  // The glyph index of a character (0, the missing glyph, when it has none);
  // a symbol face also answers for characters 0x20..0xFF through 0xF0xx.
  virtual uint32_t GlyphIndex(char32_t ch) const = 0;
  // Every character the face maps with its glyph, in character order.
  virtual std::vector<std::pair<char32_t, uint32_t>> CharacterMap() const = 0;
  // Advance width of a glyph in design units.
  virtual LONG DesignAdvance(uint32_t glyph) const = 0;
  // The font file's bytes (whole file, all faces of a collection), shared so
  // that a font object can keep them, and this face's index in the file.
  virtual std::span<const BYTE> FileBytes() const = 0;
  virtual std::shared_ptr<const std::vector<BYTE>> File() const = 0;
  virtual int FaceIndex() const = 0;
  // GetFontData's answer: a table by its tag as GetFontData takes it (the
  // name's first letter in the low byte; 0 for the whole file) from offset;
  // false when there is no such table or offset is past its end.
  virtual bool TableBytes(DWORD tag, DWORD offset, std::vector<BYTE>* out) const = 0;
  // The face realized at a transform (see Transform); null when the
  // transform is degenerate (determinant 0) or FreeType refuses it.
  virtual std::shared_ptr<Instance> Realize(const Transform& emToDevice) const = 0;
};

class Instance {
 public:
  virtual ~Instance() = default;
  virtual const Face& FaceOf() const = 0;
  virtual const Transform& EmToDevice() const = 0;
  // Nominal pixels per em along y (the height TEXTMETRICW and IFIMETRICS scale by).
  virtual double PixelsPerEm() const = 0;
  // False for a glyph index past the face's glyphs (last error set).
  virtual bool Metrics(uint32_t glyph, GlyphMetrics* out) const = 0;
  virtual bool Bitmap(uint32_t glyph, GlyphBitmap* out) const = 0;
  // The outline relative to the glyph origin at (0, 0).
  virtual bool Outline(uint32_t glyph, Path* out) const = 0;
};

// --- The font mapper ------------------------------------------------------------

// The face that draws a logical font: the face named by lfFaceName among the
// private and installed faces (a platform face name such as "Arial" or
// "Times New Roman" finds its metric-compatible substitute), closest in
// weight and italic, else the closest by pitch, family and charset. Never
// null while any face is installed; null with ERROR_FILE_NOT_FOUND when the
// fonts folder has no face at all.
std::shared_ptr<const Face> MatchFont(const LOGFONTW& logfont);

// The face name `face` stands in for under `logfont`: the logical font's own
// face name when MatchFont reached `face` through the table of
// metric-compatible substitutes (a driver then sees "Courier New", as the
// platform's own font would show it), else empty.
std::u16string PlatformFaceName(const LOGFONTW& logfont, const Face& face);

// The family names of the installed and private faces, and the platform face
// names that map to one of them, in no particular order (for EnumFontFamilies).
std::vector<std::u16string> FamilyNames();

// Fills the machine's fonts folder from the host's font packages when it has
// none of them yet (called by MatchFont; safe to call again). False with the
// last error when the folder cannot be written.
bool InstallSystemFonts();

// --- Private fonts ----------------------------------------------------------------

// Adds the faces of a font file in memory, private to this process; returns a
// token (never null) and the number of faces added, or null with
// ERROR_INVALID_DATA when FreeType reads no face from the bytes.
HANDLE AddMemoryFont(std::span<const BYTE> bytes, DWORD* faces);
bool RemoveMemoryFont(HANDLE token);

// Adds the faces of a font file given by its Windows path, private to this
// process (FR_PRIVATE) or installed for the machine's session; the number of
// faces added, 0 with the last error.
int AddFontFile(const WCHAR* windowsPath, bool privateToProcess);
bool RemoveFontFile(const WCHAR* windowsPath);

}  // namespace plat::fonts
