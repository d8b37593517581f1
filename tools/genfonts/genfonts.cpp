// genfonts: makes the metrics records of the printer's resident fonts (the
// advance widths of the codes 0..255 and the platform's font metrics) from
// the free fonts that stand in for them (font_sources.h), read with FreeType,
// and writes them as the renderer's constant data.
//
//   genfonts <root>   writes <root>/render/text/metrics/device_font_metrics.cpp
//
// Widths are the fonts' own design-unit advances (FreeType without scaling),
// so the output is the same on every run with the same font files.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "font_sources.h"
#include "render/text/device_fonts.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

struct Face {
  FT_Face face = nullptr;
  ~Face() {
    if (face != nullptr) {
      FT_Done_Face(face);
    }
  }
};

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) {
      throw std::runtime_error("FreeType does not start");
    }
    return l;
  }();
  return lib;
}

// Symbol and dingbat faces are laid out by their own 8-bit encoding; text
// faces by Windows-1252 through Unicode.
bool SymbolFace(FT_Face face) {
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_Encoding e = face->charmaps[i]->encoding;
    if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_MS_SYMBOL) {
      return true;
    }
  }
  return false;
}

FT_UInt GlyphOfCode(FT_Face face, bool symbol, unsigned code) {
  if (symbol) {
    for (int i = 0; i < face->num_charmaps; ++i) {
      FT_Encoding e = face->charmaps[i]->encoding;
      if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_MS_SYMBOL) {
        FT_Set_Charmap(face, face->charmaps[i]);
        return FT_Get_Char_Index(face, e == FT_ENCODING_MS_SYMBOL ? 0xF000 + code : code);
      }
    }
    return 0;
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  return FT_Get_Char_Index(face, xl::text::Cp1252Char(static_cast<uint8_t>(code)));
}

// One record: header, widths, face name, metrics.
Bytes MakeRecord(const genfonts::FontSource& src, const char* faceName, int number) {
  Face f;
  const std::string path = std::string(genfonts::kFontRoot) + src.file;
  if (FT_New_Face(Library(), path.c_str(), 0, &f.face) != 0) {
    throw std::runtime_error("cannot open " + path);
  }
  FT_Face face = f.face;
  const bool symbol = SymbolFace(face);
  const unsigned em = face->units_per_EM;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  const bool fixed = FT_IS_FIXED_WIDTH(face) || src.fixedAdvance > 0;

  using namespace xl::text;
  const size_t nameAt = kMetricsHeaderSize;
  const size_t nameLen = std::string(faceName).size() + 1;
  const size_t metricsAt = (nameAt + nameLen + 3) & ~size_t{3};
  Bytes r(metricsAt + kIfiSize, 0);
  Put32(r, 0, kMetricsFormat);
  Put32(r, 4, static_cast<uint32_t>(r.size()));
  Put32(r, 8, static_cast<uint32_t>(nameAt));
  Put32(r, 12, static_cast<uint32_t>(metricsAt));
  Put32(r, 16, static_cast<uint32_t>(number));
  r[kMetricsFlagsOffset] =
      static_cast<uint8_t>((symbol ? kMetricsNotUnicode : 0) | (fixed ? 1 : 0));

  unsigned first = 0xFF, last = 0, widest = 0;
  uint64_t sum = 0;
  unsigned counted = 0;
  for (unsigned code = 0; code < 256; ++code) {
    FT_UInt glyph = GlyphOfCode(face, symbol, code);
    unsigned w = 0;
    if (glyph != 0 && FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
      w = static_cast<unsigned>(face->glyph->metrics.horiAdvance);
      if (src.fixedAdvance > 0) {
        w = static_cast<unsigned>(std::lround(src.fixedAdvance * em));
      }
      if (code >= 0x20) {
        first = std::min(first, code);
        last = std::max(last, code);
      }
      widest = std::max(widest, w);
      if (code >= 0x20 && code < 0x7F) {
        sum += w;
        ++counted;
      }
    }
    Put16(r, kMetricsWidthsOffset + 2 * code, w);
  }
  for (size_t i = 0; i + 1 < nameLen; ++i) {
    r[nameAt + i] = static_cast<uint8_t>(faceName[i]);
  }

  const size_t m = metricsAt;
  Put32(r, m + 0, kIfiSize);
  r[m + ifi::kCharSet] = symbol ? 2 : 0;
  BYTE family = fixed ? 0x30 : 0x20;
  if (symbol) {
    family = 0x50;
  } else if (!fixed && os2 != nullptr && os2->panose[0] == 2 &&
             !(os2->panose[1] >= 11 && os2->panose[1] <= 13)) {
    family = 0x10;
  } else if (os2 != nullptr && os2->panose[0] == 3) {
    family = 0x40;
  }
  r[m + ifi::kPitchFamily] = static_cast<uint8_t>(family | (fixed ? 1 : 2));
  Put16(r, m + ifi::kWeight, os2 != nullptr ? os2->usWeightClass : 400);
  // A scalable outline font, drawn at any transform.
  Put32(r, m + ifi::kInfo, 0x00000010 | 0x00040000 | 0x01000000);
  WORD sel = 0;
  if (face->style_flags & FT_STYLE_FLAG_ITALIC) {
    sel |= 0x0001;
  }
  if (face->style_flags & FT_STYLE_FLAG_BOLD) {
    sel |= 0x0020;
  }
  Put16(r, m + ifi::kSelection, sel == 0 ? 0x0040 : sel);
  Put16(r, m + ifi::kUnitsPerEm, em);
  Put16(r, m + 58, 1);  // lowest pixels an em
  const int asc = os2 != nullptr ? os2->usWinAscent : face->ascender;
  const int desc = os2 != nullptr ? os2->usWinDescent : -face->descender;
  Put16(r, m + ifi::kWinAscender, static_cast<uint16_t>(asc));
  Put16(r, m + ifi::kWinDescender, static_cast<uint16_t>(desc));
  Put16(r, m + 64, static_cast<uint16_t>(face->ascender));
  Put16(r, m + 66, static_cast<uint16_t>(face->descender));
  Put16(r, m + ifi::kAveCharWidth, counted != 0 ? static_cast<unsigned>(sum / counted) : widest);
  Put16(r, m + ifi::kMaxCharInc, widest);
  if (os2 != nullptr && os2->version >= 2) {
    Put16(r, m + ifi::kCapHeight, static_cast<uint16_t>(os2->sCapHeight));
    Put16(r, m + ifi::kXHeight, static_cast<uint16_t>(os2->sxHeight));
  }
  Put16(r, m + ifi::kUnderscore,
        static_cast<uint16_t>(post != nullptr ? post->underlineThickness : em / 20));
  Put16(r, m + ifi::kUnderscore + 2,
        static_cast<uint16_t>(post != nullptr ? post->underlinePosition : -(int)em / 10));
  if (os2 != nullptr) {
    Put16(r, m + ifi::kStrikeout, static_cast<uint16_t>(os2->yStrikeoutSize));
    Put16(r, m + ifi::kStrikeout + 2, static_cast<uint16_t>(os2->yStrikeoutPosition));
  }
  if (first > last) {
    first = last = 0x20;
  }
  r[m + ifi::kFirstChar] = static_cast<uint8_t>(first);
  r[m + ifi::kFirstChar + 1] = static_cast<uint8_t>(last);
  r[m + ifi::kFirstChar + 2] = static_cast<uint8_t>(first);  // default: the first character
  r[m + ifi::kFirstChar + 3] = 0x20;
  Put16(r, m + ifi::kWcFirstChar, first);
  Put16(r, m + ifi::kWcFirstChar + 2, symbol ? last : xl::text::Cp1252Char(last));
  Put16(r, m + ifi::kWcFirstChar + 4, first);
  Put16(r, m + ifi::kWcFirstChar + 6, 0x20);
  Put32(r, m + 120, 1);  // baseline (1, 0)
  Put32(r, m + 128, 1);  // aspect (1, 1)
  Put32(r, m + 132, 1);
  Put32(r, m + 140, 1);  // caret (0, 1)
  Put32(r, m + ifi::kFontBox, static_cast<uint32_t>(face->bbox.xMin));
  Put32(r, m + ifi::kFontBox + 4, static_cast<uint32_t>(face->bbox.yMax));
  Put32(r, m + ifi::kFontBox + 8, static_cast<uint32_t>(face->bbox.xMax));
  Put32(r, m + ifi::kFontBox + 12, static_cast<uint32_t>(face->bbox.yMin));
  if (os2 != nullptr) {
    for (int i = 0; i < 10; ++i) {
      r[m + 172 + i] = os2->panose[i];
    }
  }
  return r;
}

std::string ByteList(const Bytes& data) {
  std::ostringstream s;
  for (size_t i = 0; i < data.size(); ++i) {
    s << (i % 20 == 0 ? "    " : " ") << int{data[i]} << ",";
    if (i % 20 == 19 || i + 1 == data.size()) {
      s << "\n";
    }
  }
  return s.str();
}

std::string Source() {
  std::ostringstream out;
  out << "// Generated by tools/genfonts from the free fonts named in its font_sources.h;\n"
         "// do not edit. Regenerate with: genfonts <source root>\n"
         "// The metrics records of the resident fonts, numbered as the model numbers\n"
         "// them, and the named ones.\n"
         "#include \"render/text/device_fonts.h\"\n\n"
         "namespace xl::text {\n\nnamespace {\n\n";
  std::ostringstream numbered, named;
  int index = 0;
  for (const genfonts::FontSource& src : genfonts::kFontSources) {
    const xl::text::ResidentFont* font = xl::text::FindResidentFont(
        static_cast<WORD>(src.number != 0 ? src.number : 13));  // named ones are Brougham
    if (font == nullptr) {
      throw std::runtime_error("no resident font " + std::to_string(src.number));
    }
    xl::text::Selection selection;
    if (src.number != 0 &&
        (!xl::text::ParseSelection(font->selection, &selection) || src.printerName == nullptr ||
         std::string(selection.printerName)
                 .substr(0, selection.printerName.find_last_not_of(' ') + 1) != src.printerName)) {
      throw std::runtime_error("font " + std::to_string(src.number) +
                               ": printer name differs from the driver's selection string");
    }
    const Bytes record = MakeRecord(src, font->faceName, src.number);
    out << "alignas(4) constexpr BYTE kRecord" << index << "[] = {\n"
        << ByteList(record) << "};\n\n";
    if (src.number != 0) {
      numbered << "    {" << src.number << ", nullptr, kRecord" << index << "},\n";
    } else {
      named << "    {0, \"" << src.resource << "\", kRecord" << index << "},\n";
    }
    ++index;
  }
  out << "struct Entry {\n  WORD id;\n  const char* name;\n  std::span<const BYTE> data;\n};\n\n"
         "constexpr Entry kEntries[] = {\n"
      << numbered.str() << named.str()
      << "};\n\n}  // namespace\n\n"
         "std::span<const BYTE> MetricsResource(WORD id) {\n"
         "  for (const Entry& e : kEntries) {\n"
         "    if (e.name == nullptr && e.id == id) {\n"
         "      return e.data;\n"
         "    }\n"
         "  }\n"
         "  return {};\n"
         "}\n\n"
         "std::span<const BYTE> MetricsResource(std::string_view name) {\n"
         "  for (const Entry& e : kEntries) {\n"
         "    if (e.name != nullptr && name == e.name) {\n"
         "      return e.data;\n"
         "    }\n"
         "  }\n"
         "  return {};\n"
         "}\n\n"
         "}  // namespace xl::text\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: genfonts <root>\n"
                 "writes render/text/metrics/device_font_metrics.cpp below root\n";
    return 2;
  }
  try {
    const fs::path file = fs::path(argv[1]) / "render/text/metrics/device_font_metrics.cpp";
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << Source();
    if (!out) {
      throw std::runtime_error("cannot write " + file.string());
    }
  } catch (const std::exception& e) {
    std::cerr << "genfonts: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
