// Fonts downloaded in a job, read back from the format: the font header (8
// bytes, then segments up to the null segment; a TrueType font's "GT"
// segment holds a table directory and the tables it names, a bitmap font's
// "BR" segment its resolution) and the character data of each glyph
// (class 1: TrueType glyph data with its metrics; class 0: a bitmap). A
// TrueType soft font becomes a font file FreeType can open: the header's
// tables with loca, glyf, hhea and hmtx made from the glyphs downloaded so
// far, so that characters are drawn by their glyph index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xlinspect {

struct SoftGlyph {
  int glyphClass = 0;  // 1 TrueType, 0 bitmap
  // TrueType
  uint16_t glyphId = 0;
  int16_t bearing = 0;
  uint16_t advance = 0;
  std::vector<uint8_t> glyf;
  // Bitmap
  int16_t left = 0, top = 0;
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> rows;  // each padded to whole bytes
};

struct SoftFont {
  int technology = 0;  // 1 TrueType, 254 bitmap
  int symbolSet = 0;
  int characters = 0;
  int resolutionX = 0, resolutionY = 0;  // bitmap fonts
  uint32_t sfntVersion = 0;
  std::map<std::string, std::vector<uint8_t>> tables;  // TrueType tables by tag
  std::map<uint16_t, SoftGlyph> glyphs;                // by character code
};

// Where a read stopped: the offset within the bytes given, and why.
struct SoftFontFault {
  size_t offset = 0;
  std::string message;
};

// Reads a font header; false with the fault when its lengths do not add up
// or a table lies outside its segment.
bool DecodeFontHeader(const std::vector<uint8_t>& header, SoftFont* font, SoftFontFault* fault);
// Reads one character's data for a font of `technology`.
bool DecodeCharData(const std::vector<uint8_t>& data,
                    int technology,
                    SoftGlyph* glyph,
                    SoftFontFault* fault);
// A TrueType file of the soft font's tables and glyphs (empty when the font
// is not TrueType or lacks head or maxp).
std::vector<uint8_t> SoftFontFile(const SoftFont& font);

}  // namespace xlinspect
