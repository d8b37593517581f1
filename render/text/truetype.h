// A reader of TrueType font files as the engine hands them over
// (FONTOBJ_pvTrueTypeFontFile): the table directory of one face (of a
// collection too), the head, maxp, hhea, hmtx, loca, glyf, cmap and OS/2
// tables. Font data is big-endian; every offset and length is checked against
// the file, so a damaged font is refused rather than read past its end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <vector>

namespace xl::text {

// A table tag as it is stored: the first letter in the high byte.
constexpr DWORD FontTag(const char (&s)[5]) {
  return static_cast<DWORD>(static_cast<BYTE>(s[0])) << 24 |
         static_cast<DWORD>(static_cast<BYTE>(s[1])) << 16 |
         static_cast<DWORD>(static_cast<BYTE>(s[2])) << 8 | static_cast<BYTE>(s[3]);
}

inline WORD GetBe16(const BYTE* p) {
  return static_cast<WORD>(p[0] << 8 | p[1]);
}
inline DWORD GetBe32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 |
         static_cast<DWORD>(p[2]) << 8 | p[3];
}
inline void PutBe16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void PutBe32(BYTE* p, DWORD v) {
  PutBe16(p, static_cast<WORD>(v >> 16));
  PutBe16(p + 2, static_cast<WORD>(v));
}

// The sum of a table's big-endian 32-bit words, the last padded with zeros.
DWORD TableChecksum(std::span<const BYTE> table);

// OS/2 fsType: the font may be embedded only as bitmaps.
inline constexpr WORD kFsTypeBitmapOnly = 0x0200;

class TrueTypeFile {
 public:
  // Reads the table directory and the head and maxp tables of face
  // `faceIndex`; false when the bytes are not such a font.
  [[nodiscard]] bool Open(std::span<const BYTE> file, ULONG faceIndex);

  DWORD SfntVersion() const { return sfntVersion_; }
  WORD NumGlyphs() const { return numGlyphs_; }
  WORD LocaFormat() const { return locaFormat_; }
  // The table's bytes, empty when the face has none.
  std::span<const BYTE> Table(DWORD tag) const;
  bool Has(DWORD tag) const { return !Table(tag).empty(); }
  // OS/2 fsType (0 without an OS/2 table).
  WORD FsType() const;

  // The glyph's glyf data (empty for a glyph without outline); false when
  // loca or glyf cannot be read for it.
  [[nodiscard]] bool Glyph(WORD glyph, std::span<const BYTE>* data) const;
  // Advance width and left side bearing from hmtx; false without them.
  [[nodiscard]] bool HorizontalMetrics(WORD glyph, WORD* advance, SHORT* bearing) const;
  // The glyph of a character code through the cmap (a Windows format 4
  // subtable, else a format 0 one), 0 when it has none.
  WORD GlyphOfCode(WORD code) const;

 private:
  struct Entry {
    DWORD tag;
    DWORD offset;
    DWORD length;
  };
  std::span<const BYTE> file_;
  std::vector<Entry> tables_;
  DWORD sfntVersion_ = 0;
  WORD numGlyphs_ = 0;
  WORD locaFormat_ = 0;
};

// The components of a composite glyph's glyf data, walked with the TrueType
// component flags; empty for a simple glyph. False when the record runs past
// its data.
[[nodiscard]] bool CompositeComponents(std::span<const BYTE> glyph, std::vector<WORD>* components);

}  // namespace xl::text
