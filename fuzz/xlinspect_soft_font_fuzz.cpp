// Feeds arbitrary bytes to the inspector's soft-font reader: the first byte
// chooses how the rest is split between a font header and the character data
// of glyphs, each read as the job reader would read them; every TrueType font
// read is then built into a font file and opened with FreeType, as the page
// drawer does. Any input must end in a font, a glyph or a fault, never a
// crash.
#include <soft_fonts.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const size_t headerSize = (size_t{data[0]} << 8 | data[1]) % size;
  const uint8_t* rest = data + 2;
  const size_t restSize = size - 2;
  const std::vector<uint8_t> header(rest, rest + std::min(headerSize, restSize));
  xlinspect::SoftFont font;
  xlinspect::SoftFontFault fault;
  const bool read = xlinspect::DecodeFontHeader(header, &font, &fault);
  // The remaining bytes as glyphs of 2-byte length prefixes.
  size_t at = header.size();
  uint16_t code = 0;
  while (restSize - at >= 2) {
    const size_t n = std::min<size_t>(size_t{rest[at]} << 8 | rest[at + 1], restSize - at - 2);
    const std::vector<uint8_t> glyph(rest + at + 2, rest + at + 2 + n);
    xlinspect::SoftGlyph g;
    if (xlinspect::DecodeCharData(glyph, read ? font.technology : 1, &g, &fault) && read) {
      font.glyphs[code++] = g;
    }
    at += 2 + n;
  }
  if (read) {
    const std::vector<uint8_t> file = xlinspect::SoftFontFile(font);
    static FT_Library library = [] {
      FT_Library l = nullptr;
      FT_Init_FreeType(&l);
      return l;
    }();
    FT_Face face = nullptr;
    if (!file.empty() && library != nullptr &&
        FT_New_Memory_Face(library, file.data(), FT_Long(file.size()), 0, &face) == 0) {
      FT_Set_Pixel_Sizes(face, 0, 24);
      for (FT_Long i = 0; i < face->num_glyphs && i < 64; ++i) {
        FT_Load_Glyph(face, FT_UInt(i), FT_LOAD_NO_HINTING);
      }
      FT_Done_Face(face);
    }
  }
  return 0;
}
