// Soft font headers and character data, read from the format.
#include "soft_fonts.h"

#include <algorithm>

namespace xlinspect {

namespace {

// Big-endian reads and writes, as the header and the TrueType tables store their numbers. Set16
// overwrites two bytes already present, so `at + 1` must lie inside `b`.
uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void Set16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// Records the fault and returns false, so callers can end with `return Fail(...)`.
bool Fail(SoftFontFault* fault, size_t offset, std::string message) {
  fault->offset = offset;
  fault->message = std::move(message);
  return false;
}

// The "GT" segment: a table directory whose offsets count from its start.
bool ReadTrueTypeSegment(const std::vector<uint8_t>& h,
                         size_t at,
                         size_t size,
                         SoftFont* font,
                         SoftFontFault* fault) {
  // The directory is 12 bytes, with the table count at byte 4, followed by 16-byte entries of tag,
  // a skipped field, offset and length. A segment listing 3 tables therefore needs at least 60
  // bytes.
  if (size < 12) {
    return Fail(fault, at, "GT segment of " + std::to_string(size) + " bytes has no directory");
  }
  const uint8_t* dir = h.data() + at;
  font->sfntVersion = Be32(dir);
  const size_t n = Be16(dir + 4);
  if (12 + 16 * n > size) {
    return Fail(fault, at + 4,
                "GT directory of " + std::to_string(n) + " tables runs past its " +
                    std::to_string(size) + "-byte segment");
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = dir + 12 + 16 * i;
    const std::string tag(reinterpret_cast<const char*>(e), 4);
    const size_t offset = Be32(e + 8), length = Be32(e + 12);
    if (tag == "gdir") {
      continue;
    }
    // Offset is checked before it is subtracted, so offset + length is never formed and cannot
    // wrap. A table that ends exactly at the segment's end passes.
    if (offset > size || length > size - offset) {
      return Fail(fault, at + 12 + 16 * i,
                  "table \"" + tag + "\" at " + std::to_string(offset) + " of " +
                      std::to_string(length) + " bytes lies outside the GT segment");
    }
    // A repeated tag replaces the earlier copy.
    font->tables[tag].assign(dir + offset, dir + offset + length);
  }
  if (!font->tables.count("head") || !font->tables.count("maxp")) {
    return Fail(fault, at, "GT segment without head and maxp tables");
  }
  // These minimums cover what SoftFontFile reads and writes: head bytes 18–19 and 50–51, and maxp
  // bytes 4–5.
  if (font->tables["head"].size() < 54 || font->tables["maxp"].size() < 6) {
    return Fail(fault, at, "head or maxp table too short");
  }
  return true;
}

}  // namespace

bool DecodeFontHeader(const std::vector<uint8_t>& h, SoftFont* font, SoftFontFault* fault) {
  *font = SoftFont{};
  if (h.size() < 8) {
    return Fail(fault, 0, "font header of " + std::to_string(h.size()) + " bytes");
  }
  font->symbolSet = Be16(&h[2]);
  font->technology = h[4];
  font->characters = Be16(&h[6]);
  if (font->technology != 1 && font->technology != 254) {
    return Fail(fault, 4, "font scaling technology " + std::to_string(font->technology));
  }
  size_t pos = 8;
  // Each segment is a 2-byte id and a 4-byte size, then its data. pos never passes h.size(),
  // because every size is checked against the bytes left, so the subtraction below cannot wrap.
  for (;;) {
    if (h.size() - pos < 6) {
      return Fail(fault, pos, "font header ends without its null segment");
    }
    const unsigned id = Be16(&h[pos]);
    const size_t size = Be32(&h[pos + 2]);
    if (size > h.size() - pos - 6) {
      return Fail(fault, pos, "segment of " + std::to_string(size) + " bytes runs past the header");
    }
    const size_t data = pos + 6;
    // The 0xFFFF null segment ends the loop. It must be empty and end exactly at the header's last
    // byte, so any bytes after it are a fault.
    if (id == 0xFFFF) {
      if (size != 0 || data != h.size()) {
        return Fail(fault, pos, "null segment is not the header's last 6 bytes");
      }
      break;
    }
    if (id == ('G' << 8 | 'T')) {
      if (font->technology != 1) {
        return Fail(fault, pos, "GT segment in a bitmap font");
      }
      if (!ReadTrueTypeSegment(h, data, size, font, fault)) {
        return false;
      }
    } else if (id == ('B' << 8 | 'R')) {
      if (size != 4) {
        return Fail(fault, pos, "BR segment of " + std::to_string(size) + " bytes, not 4");
      }
      font->resolutionX = Be16(&h[data]);
      font->resolutionY = Be16(&h[data + 2]);
    }
    // Ids other than GT, BR and the null segment are passed over by their size without a fault.
    pos = data + size;
  }
  // A successful GT read always leaves head and maxp, so empty tables mean no GT segment came. For
  // bitmaps, a zero X resolution fails whether BR was absent or carried 0.
  if (font->technology == 1 && font->tables.empty()) {
    return Fail(fault, 8, "TrueType font header without a GT segment");
  }
  if (font->technology == 254 && font->resolutionX == 0) {
    return Fail(fault, 8, "bitmap font header without its resolution");
  }
  return true;
}

bool DecodeCharData(const std::vector<uint8_t>& d,
                    int technology,
                    SoftGlyph* glyph,
                    SoftFontFault* fault) {
  *glyph = SoftGlyph{};
  if (d.size() < 10) {
    return Fail(fault, 0, "character data of " + std::to_string(d.size()) + " bytes");
  }
  glyph->glyphClass = d[1];
  if (technology == 1) {
    if (d[0] != 1 || d[1] != 1) {
      return Fail(fault, 0,
                  "character of format " + std::to_string(d[0]) + " class " + std::to_string(d[1]) +
                      " in a TrueType font");
    }
    // The size field counts the bytes after itself: 10 bytes of fields plus a 20-byte glyph is 30
    // bytes, with size 28.
    if (Be16(&d[2]) != d.size() - 2) {
      return Fail(fault, 2,
                  "character size " + std::to_string(Be16(&d[2])) + " for " +
                      std::to_string(d.size()) + " bytes");
    }
    glyph->bearing = static_cast<int16_t>(Be16(&d[4]));
    glyph->advance = Be16(&d[6]);
    glyph->glyphId = Be16(&d[8]);
    glyph->glyf.assign(d.begin() + 10, d.end());
    return true;
  }
  if (d[0] != 0 || d[1] != 0) {
    return Fail(fault, 0,
                "character of format " + std::to_string(d[0]) + " class " + std::to_string(d[1]) +
                    " in a bitmap font");
  }
  glyph->left = static_cast<int16_t>(Be16(&d[2]));
  glyph->top = static_cast<int16_t>(Be16(&d[4]));
  glyph->width = Be16(&d[6]);
  glyph->height = Be16(&d[8]);
  // Rows are padded to whole bytes: 9 by 3 needs 10 + 3 × 2 = 16 bytes, and the data must be
  // exactly that long.
  const size_t need = 10 + size_t{glyph->height} * ((size_t{glyph->width} + 7) / 8);
  if (need != d.size()) {
    return Fail(fault, 6,
                "bitmap of " + std::to_string(glyph->width) + " x " +
                    std::to_string(glyph->height) + " needs " + std::to_string(need) +
                    " bytes, has " + std::to_string(d.size()));
  }
  glyph->rows.assign(d.begin() + 10, d.end());
  return true;
}

std::vector<uint8_t> SoftFontFile(const SoftFont& font) {
  if (font.technology != 1 || !font.tables.count("head") || !font.tables.count("maxp")) {
    return {};
  }
  // Glyphs by index: the downloaded ones, all others empty.
  std::map<uint16_t, const SoftGlyph*> byId;
  // Glyphs are visited in character-code order, so when two codes carry the same glyphId, the
  // higher code wins.
  for (const auto& [code, g] : font.glyphs) {
    byId[g.glyphId] = &g;
  }
  const uint16_t declared = Be16(font.tables.at("maxp").data() + 4);
  // maxp declaring 3 with glyph 2 gives 3, and glyph 5 gives 6; no glyphs give at least 1. Only
  // index 0xFFFF makes 65536, which returns an empty file.
  const size_t count = std::max<size_t>(declared, byId.empty() ? 1 : byId.rbegin()->first + 1u);
  if (count > 0xFFFF) {
    return {};
  }
  std::map<std::string, std::vector<uint8_t>> t;
  for (const auto& [tag, data] : font.tables) {
    if (tag == "cvt " || tag == "fpgm" || tag == "prep" || tag == "head" || tag == "maxp") {
      t[tag] = data;
    }
  }
  Set16(t["maxp"], 4, static_cast<uint32_t>(count));
  Set16(t["head"], 50, 1);  // long loca
  // These references stay valid as more tables are added, because std::map does not move its
  // elements on insertion.
  std::vector<uint8_t>& glyf = t["glyf"];
  std::vector<uint8_t>& loca = t["loca"];
  std::vector<uint8_t>& hmtx = t["hmtx"];
  uint16_t widest = 0;
  // loca gets one offset per index plus a final one. A glyph not downloaded adds no glyf bytes, so
  // its start equals the next start. hmtx gets zeros for such glyphs.
  for (size_t i = 0; i < count; ++i) {
    Put32(loca, static_cast<uint32_t>(glyf.size()));
    auto it = byId.find(static_cast<uint16_t>(i));
    const SoftGlyph* g = it != byId.end() ? it->second : nullptr;
    if (g != nullptr) {
      glyf.insert(glyf.end(), g->glyf.begin(), g->glyf.end());
      glyf.resize((glyf.size() + 3) & ~size_t{3}, 0);
    }
    Put16(hmtx, g != nullptr ? g->advance : 0);
    Put16(hmtx, g != nullptr ? static_cast<uint16_t>(g->bearing) : 0);
    widest = std::max<uint16_t>(widest, g != nullptr ? g->advance : 0);
  }
  Put32(loca, static_cast<uint32_t>(glyf.size()));
  std::vector<uint8_t> hhea;
  Put32(hhea, 0x00010000);
  // With 1000 units an em, the ascender is 1000 and the descender -250. Zeros pad to byte 34,
  // where the metric count goes, making a 36-byte table.
  const uint16_t em = Be16(t["head"].data() + 18);
  Put16(hhea, em), Put16(hhea, static_cast<uint16_t>(-static_cast<int>(em / 4))), Put16(hhea, 0);
  Put16(hhea, widest);
  hhea.resize(34, 0);
  Put16(hhea, static_cast<uint32_t>(count));
  t["hhea"] = hhea;

  std::vector<uint8_t> file;
  Put32(file, 0x00010000);
  Put16(file, static_cast<uint32_t>(t.size()));
  Put16(file, 0), Put16(file, 0), Put16(file, 0);
  // Tags come out sorted because std::map orders its keys. Each offset grows by the table's length
  // rounded up to 4, matching the padding the next loop writes; 6 tables put the first at 12 + 96
  // = 108.
  size_t offset = 12 + 16 * t.size();
  for (const auto& [tag, data] : t) {
    file.insert(file.end(), tag.begin(), tag.end());
    Put32(file, 0);
    Put32(file, static_cast<uint32_t>(offset));
    Put32(file, static_cast<uint32_t>(data.size()));
    offset += (data.size() + 3) & ~size_t{3};
  }
  for (const auto& [tag, data] : t) {
    file.insert(file.end(), data.begin(), data.end());
    file.resize((file.size() + 3) & ~size_t{3}, 0);
  }
  return file;
}

}  // namespace xlinspect
