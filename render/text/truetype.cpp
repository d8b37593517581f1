// The TrueType reader: table directory, metrics, glyph data and cmap.
#include "render/text/truetype.h"

#include "render/text/device_fonts.h"

namespace xl::text {

namespace {

constexpr DWORD kCollection = FontTag("ttcf");
constexpr DWORD kHead = FontTag("head");
constexpr DWORD kMaxp = FontTag("maxp");
constexpr DWORD kHhea = FontTag("hhea");
constexpr DWORD kHmtx = FontTag("hmtx");
constexpr DWORD kLoca = FontTag("loca");
constexpr DWORD kGlyf = FontTag("glyf");
constexpr DWORD kCmap = FontTag("cmap");
constexpr DWORD kOs2 = FontTag("OS/2");

// Component flags of a composite glyph.
constexpr WORD kArgsAreWords = 0x0001;
constexpr WORD kHaveScale = 0x0008;
constexpr WORD kMoreComponents = 0x0020;
constexpr WORD kHaveXyScale = 0x0040;
constexpr WORD kHaveTwoByTwo = 0x0080;

// Compares length with the room left after offset instead of adding them, so huge values read from
// a damaged font cannot wrap around: size 100, offset 96, length 8 fails since 8 > 4.
bool Fits(std::span<const BYTE> bytes, size_t offset, size_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

}  // namespace

// Sums with DWORD wraparound; a 6-byte table adds its first word, then its last 2 bytes padded
// with two zero bytes.
DWORD TableChecksum(std::span<const BYTE> table) {
  DWORD sum = 0;
  size_t i = 0;
  for (; i + 4 <= table.size(); i += 4) {
    sum += GetBe32(table.data() + i);
  }
  if (i < table.size()) {
    BYTE last[4] = {0, 0, 0, 0};
    for (size_t k = 0; i + k < table.size(); ++k) {
      last[k] = table[i + k];
    }
    sum += GetBe32(last);
  }
  return sum;
}

// For a collection the face's directory offset comes from the array at byte 12, after the face
// count at byte 8; a plain font accepts only face 0. Each 16-byte directory record gives tag, a
// skipped checksum, offset and length, and any table outside the file refuses the font. head's
// loca format at byte 50 and maxp's glyph count at byte 4 are cached, and zero glyphs fails.
bool TrueTypeFile::Open(std::span<const BYTE> file, ULONG faceIndex) {
  file_ = file;
  tables_.clear();
  size_t dir = 0;
  if (!Fits(file, 0, 12)) {
    return false;
  }
  if (GetBe32(file.data()) == kCollection) {
    const DWORD faces = GetBe32(file.data() + 8);
    if (faceIndex >= faces || !Fits(file, 12 + size_t{faceIndex} * 4, 4)) {
      return false;
    }
    dir = GetBe32(file.data() + 12 + size_t{faceIndex} * 4);
  } else if (faceIndex != 0) {
    return false;
  }
  if (!Fits(file, dir, 12)) {
    return false;
  }
  sfntVersion_ = GetBe32(file.data() + dir);
  const WORD count = GetBe16(file.data() + dir + 4);
  if (!Fits(file, dir + 12, size_t{count} * 16)) {
    return false;
  }
  for (WORD i = 0; i < count; ++i) {
    const BYTE* e = file.data() + dir + 12 + size_t{i} * 16;
    Entry entry{GetBe32(e), GetBe32(e + 8), GetBe32(e + 12)};
    if (!Fits(file, entry.offset, entry.length)) {
      return false;
    }
    tables_.push_back(entry);
  }
  const std::span<const BYTE> head = Table(kHead);
  const std::span<const BYTE> maxp = Table(kMaxp);
  if (head.size() < 54 || maxp.size() < 6) {
    return false;
  }
  locaFormat_ = GetBe16(head.data() + 50);
  numGlyphs_ = GetBe16(maxp.data() + 4);
  return numGlyphs_ != 0;
}

// Linear search; with duplicate tags the first record wins.
std::span<const BYTE> TrueTypeFile::Table(DWORD tag) const {
  for (const Entry& e : tables_) {
    if (e.tag == tag) {
      return file_.subspan(e.offset, e.length);
    }
  }
  return {};
}

// fsType sits at byte 8 of OS/2, so a table shorter than 10 bytes counts as having none.
WORD TrueTypeFile::FsType() const {
  const std::span<const BYTE> os2 = Table(kOs2);
  return os2.size() >= 10 ? GetBe16(os2.data() + 8) : 0;
}

// Loca entries glyph and glyph+1 bound its bytes in glyf. In format 0 they store half offsets:
// glyph 3 reads loca bytes 6..9, and values 10 and 25 give glyf bytes 20..50. Equal entries give
// an empty span and true.
bool TrueTypeFile::Glyph(WORD glyph, std::span<const BYTE>* data) const {
  const std::span<const BYTE> loca = Table(kLoca);
  const std::span<const BYTE> glyf = Table(kGlyf);
  if (glyph >= numGlyphs_) {
    return false;
  }
  size_t from = 0;
  size_t to = 0;
  if (locaFormat_ == 0) {
    if (!Fits(loca, size_t{glyph} * 2, 4)) {
      return false;
    }
    from = size_t{GetBe16(loca.data() + size_t{glyph} * 2)} * 2;
    to = size_t{GetBe16(loca.data() + size_t{glyph} * 2 + 2)} * 2;
  } else {
    if (!Fits(loca, size_t{glyph} * 4, 8)) {
      return false;
    }
    from = GetBe32(loca.data() + size_t{glyph} * 4);
    to = GetBe32(loca.data() + size_t{glyph} * 4 + 4);
  }
  if (to < from || !Fits(glyf, from, to - from)) {
    return false;
  }
  *data = glyf.subspan(from, to - from);
  return true;
}

// With 3 metric pairs, glyph 5 takes its bearing from byte 3*4 + (5-3)*2 = 16 and its advance from
// pair 2 at byte 8.
bool TrueTypeFile::HorizontalMetrics(WORD glyph, WORD* advance, SHORT* bearing) const {
  const std::span<const BYTE> hhea = Table(kHhea);
  const std::span<const BYTE> hmtx = Table(kHmtx);
  if (hhea.size() < 36) {
    return false;
  }
  const WORD metrics = GetBe16(hhea.data() + 34);
  if (metrics == 0 || !Fits(hmtx, 0, size_t{metrics} * 4)) {
    return false;
  }
  if (glyph < metrics) {
    *advance = GetBe16(hmtx.data() + size_t{glyph} * 4);
    *bearing = static_cast<SHORT>(GetBe16(hmtx.data() + size_t{glyph} * 4 + 2));
    return true;
  }
  // Beyond the metric count: the last advance and the separate bearing list.
  const size_t at = size_t{metrics} * 4 + static_cast<size_t>(glyph - metrics) * 2;
  if (!Fits(hmtx, at, 2)) {
    return false;
  }
  *advance = GetBe16(hmtx.data() + (size_t{metrics} - 1) * 4);
  *bearing = static_cast<SHORT>(GetBe16(hmtx.data() + at));
  return true;
}

// Keeps the first platform-3 format-4 subtable and the first format-0 one of at least 262 bytes (a
// 6-byte header plus 256 glyph bytes). A format-4 subtable, once found, decides alone; format 0 is
// used only without one.
WORD TrueTypeFile::GlyphOfCode(WORD code) const {
  const std::span<const BYTE> cmap = Table(kCmap);
  if (cmap.size() < 4) {
    return 0;
  }
  const WORD count = GetBe16(cmap.data() + 2);
  std::span<const BYTE> format4;
  std::span<const BYTE> format0;
  for (WORD i = 0; i < count && Fits(cmap, 4 + size_t{i} * 8, 8); ++i) {
    const BYTE* rec = cmap.data() + 4 + size_t{i} * 8;
    const DWORD offset = GetBe32(rec + 4);
    if (!Fits(cmap, offset, 6)) {
      continue;
    }
    const WORD format = GetBe16(cmap.data() + offset);
    const WORD length = GetBe16(cmap.data() + offset + 2);
    if (!Fits(cmap, offset, length)) {
      continue;
    }
    if (format == 4 && GetBe16(rec) == 3 && format4.empty()) {
      format4 = cmap.subspan(offset, length);
    } else if (format == 0 && format0.empty() && length >= 262) {
      format0 = cmap.subspan(offset, length);
    }
  }
  if (!format4.empty() && format4.size() >= 14) {
    // segCountX2 sits at 6; endCode starts at 14, then a 2-byte pad, startCode, idDelta and
    // idRangeOffset: with 2 segments they start at 14, 20, 24 and 28.
    const size_t segments = GetBe16(format4.data() + 6) / 2;
    const size_t ends = 14;
    const size_t starts = ends + segments * 2 + 2;
    const size_t deltas = starts + segments * 2;
    const size_t ranges = deltas + segments * 2;
    if (segments == 0 || !Fits(format4, ranges, segments * 2)) {
      return 0;
    }
    const WORD firstStart = GetBe16(format4.data() + starts);
    // Characters of a symbol font sit at 0xF000 and up (or wherever the
    // first segment starts): a single-byte code is moved there.
    if (firstStart >= 256) {
      // A first start of 0xF020 turns code 0x41 into 0xF041.
      code = static_cast<WORD>(code + (firstStart & 0xFF00));
    } else if (code == 127) {
      return 0;
    } else if (code >= 128 && code <= 191) {
      if (code == 0xB7) {
        code = 0x2219;
      } else if (code != 0x80 && code != 0x8E && code != 0x9E) {
        code = Cp1252Char(static_cast<BYTE>(code));
      }
    }
    // Only the first segment whose end reaches the code is tried; if it starts above the code, the
    // code has no glyph.
    for (size_t s = 0; s < segments; ++s) {
      if (GetBe16(format4.data() + ends + s * 2) < code) {
        continue;
      }
      const WORD start = GetBe16(format4.data() + starts + s * 2);
      if (start > code) {
        return 0;
      }
      const WORD delta = GetBe16(format4.data() + deltas + s * 2);
      const WORD range = GetBe16(format4.data() + ranges + s * 2);
      if (range == 0) {
        // Sums wrap at 65536: code 0x41 with delta 0xFFE3 gives glyph 0x24.
        return static_cast<WORD>(code + delta);
      }
      // idRangeOffset counts bytes from its own slot to the glyph entry; a nonzero entry still
      // gets idDelta added, while 0 stays the missing glyph.
      const size_t at = ranges + s * 2 + range + size_t{static_cast<WORD>(code - start)} * 2;
      if (!Fits(format4, at, 2)) {
        return 0;
      }
      const WORD glyph = GetBe16(format4.data() + at);
      return glyph == 0 ? 0 : static_cast<WORD>(glyph + delta);
    }
    return 0;
  }
  if (!format0.empty() && code < 256) {
    // The 262-byte minimum guarantees every code below 256 has a byte after the 6-byte header.
    return format0[6 + code];
  }
  return 0;
}

// Components follow the 10-byte header; each has flags and a glyph index, 2 or 4 argument bytes,
// then 2, 4 or 8 transform bytes for the first transform flag set, so flags 0x0021 advance 8 bytes
// and go on. A record ending past the data fails.
bool CompositeComponents(std::span<const BYTE> glyph, std::vector<WORD>* components) {
  components->clear();
  if (glyph.size() < 10) {
    return true;  // an empty glyph, or too short to have contours: nothing to walk
  }
  // A non-negative contour count marks a simple glyph.
  if (static_cast<SHORT>(GetBe16(glyph.data())) >= 0) {
    return true;
  }
  size_t at = 10;
  for (;;) {
    if (!Fits(glyph, at, 4)) {
      return false;
    }
    const WORD flags = GetBe16(glyph.data() + at);
    components->push_back(GetBe16(glyph.data() + at + 2));
    at += 4 + ((flags & kArgsAreWords) != 0 ? 4 : 2);
    if ((flags & kHaveScale) != 0) {
      at += 2;
    } else if ((flags & kHaveXyScale) != 0) {
      at += 4;
    } else if ((flags & kHaveTwoByTwo) != 0) {
      at += 8;
    }
    if (at > glyph.size()) {
      return false;
    }
    if ((flags & kMoreComponents) == 0) {
      return true;
    }
    if (components->size() > 0xFFFF) {
      return false;
    }
  }
}

}  // namespace xl::text
