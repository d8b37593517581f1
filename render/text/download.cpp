// TrueType and bitmap font download: records, headers, glyphs and removal.
#include "render/text/download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/memory_pool.h"
#include "render/text/device_fonts.h"

namespace xl::text {

namespace {

// Symbol set written into both download headers and passed to setFont, so a downloaded font is
// selected with the same value it was declared with.
constexpr WORD kDownloadSymbolSet = 56;
constexpr BYTE kTechTrueType = 1;
constexpr BYTE kTechBitmap = 254;
// Bytes before the glyph data in each character record built by TrueTypeCharData and
// BitmapCharData.
constexpr size_t kCharHeaderSize = 10;
// Tables copied into the TrueType header when the font has them; absent ones are skipped, and the
// "gdir" entry is added separately.
constexpr DWORD kCopiedTables[] = {FontTag("cvt "), FontTag("fpgm"), FontTag("head"),
                                   FontTag("maxp"), FontTag("prep")};

// The record's name bytes without the terminating NUL; AddRecord writes the name with snprintf,
// which always terminates it.
std::span<const BYTE> NameOf(const DownloadedFont& f) {
  return {reinterpret_cast<const BYTE*>(f.name), std::strlen(f.name)};
}

// Clamps at zero instead of wrapping: a budget of 100 charged 150 becomes 0.
void Subtract(DWORD& budget, DWORD size) {
  budget = budget > size ? budget - size : 0;
}

// The printer's page number a use is noted with: never 0, which would read
// as "not used yet".
WORD PageMark(const DeviceContext* dc) {
  // A pageCount of 0 gives 1.
  return static_cast<WORD>(std::max<DWORD>(dc->pageCount, 1));
}

// A match is the same realisation and kind, or, for TrueType kinds only, the same kind and
// TrueType file id; bitmap kinds need the exact realisation.
bool SameFont(const DownloadedFont& r, const FONTOBJ* font, DWORD kind) {
  if (r.fontId == font->iUniq && r.kind == kind) {
    return true;
  }
  // Another realisation of the same TrueType file with the same simulations
  // uses the same outlines.
  return (kind & kBitmapKind) == 0 && r.kind == kind &&
         r.fileId == static_cast<DWORD>(font->iTTUniq);
}

// Linear scan returning the first match. The pointer is good only until AddRecord regrows the list
// or FreeFontMemory compacts it.
DownloadedFont* FindRecord(DeviceContext* dc, const FONTOBJ* font, DWORD kind) {
  for (DWORD i = 0; i < dc->fontRecordCount; ++i) {
    if (SameFont(dc->fontRecords[i], font, kind)) {
      return &dc->fontRecords[i];
    }
  }
  return nullptr;
}

// Pointers are nulled so a later FreeArrays or CopyDownloadRecords sees no array rather than a
// freed one.
void FreeArrays(DeviceContext* dc, DownloadedFont& r) {
  PoolFree(dc->pool, r.glyphHandles);
  PoolFree(dc->pool, r.codes);
  r.glyphHandles = nullptr;
  r.codes = nullptr;
}

// A new record at the end of the list (which grows one record at a time),
// with its name and arrays; null when the pool is full.
DownloadedFont* AddRecord(DeviceContext* dc, const FONTOBJ* font, DWORD kind, WORD codeCount) {
  // Capacity grows to exactly count + 1, so every add past capacity reallocates and copies the
  // list. Pointers into the old list are then stale, which is why callers re-find records by id.
  if (dc->fontRecordCount == dc->fontRecordCapacity || dc->fontRecords == nullptr) {
    const DWORD capacity = dc->fontRecordCount + 1;
    auto* grown =
        static_cast<DownloadedFont*>(PoolAlloc(dc->pool, capacity * sizeof(DownloadedFont)));
    if (grown == nullptr) {
      return nullptr;
    }
    if (dc->fontRecordCount != 0) {
      std::memcpy(grown, dc->fontRecords, dc->fontRecordCount * sizeof(DownloadedFont));
    }
    PoolFree(dc->pool, dc->fontRecords);
    dc->fontRecords = grown;
    dc->fontRecordCapacity = capacity;
  }
  // Zero-initialised, so nextCode, lastUsedPage and bytesInPrinter start at 0.
  DownloadedFont r{};
  r.fontId = font->iUniq;
  r.fileId = static_cast<DWORD>(font->iTTUniq);
  r.kind = kind;
  r.numGlyphs = codeCount;
  // One entry per glyph index, holding the code the glyph was downloaded as; 0 means not
  // downloaded yet.
  r.codes = static_cast<WORD*>(PoolAlloc(dc->pool, size_t{codeCount} * sizeof(WORD)));
  if (r.codes == nullptr) {
    return nullptr;
  }
  std::memset(r.codes, 0, size_t{codeCount} * sizeof(WORD));
  // The first call with null only counts the handles. The second fills the array. When the count
  // is 0, above 0x10000 or the allocation fails, glyphHandles stays null and glyphCount 0.
  const ULONG handles = FONTOBJ_cGetAllGlyphHandles(const_cast<FONTOBJ*>(font), nullptr);
  if (handles != 0 && handles <= 0x10000) {
    r.glyphHandles = static_cast<HGLYPH*>(PoolAlloc(dc->pool, handles * sizeof(HGLYPH)));
    if (r.glyphHandles != nullptr) {
      r.glyphCount = FONTOBJ_cGetAllGlyphHandles(const_cast<FONTOBJ*>(font), r.glyphHandles);
    }
  }
  // Named by the fonts downloaded in the job so far, not by the records left:
  // after a removal the record count would name a font still in the printer.
  const unsigned number = (++dc->textState.fontSerial + 0x4000) & 0xFFFF;
  // Macro-recording jobs get names prefixed with "M".
  const bool macro = (dc->devmode.priv.macroFlags & PrivateDevmode::kMacroRecordJob) != 0;
  // The first font of a job has serial 1, giving 0x4001, named "16385" or "M16385". The 16-bit
  // mask keeps the number within five digits.
  std::snprintf(r.name, sizeof r.name, macro ? "M%05u" : "%05u", number);
  dc->fontRecords[dc->fontRecordCount++] = r;
  return &dc->fontRecords[dc->fontRecordCount - 1];
}

// Only correct when the last record is the one just added, as SelectDownloadedFont checks before
// calling it.
void DropLastRecord(DeviceContext* dc) {
  FreeArrays(dc, dc->fontRecords[--dc->fontRecordCount]);
}

// The face name of the font as UTF-16 words, for the Comment after the header.
std::vector<WORD> FaceName(FONTOBJ* font) {
  // Empty when the metrics are missing or the face offset lies outside cjThis. The copy stops at a
  // NUL, the end of the metrics or 64 characters, and memcpy reads each character whatever its
  // alignment.
  std::vector<WORD> name;
  IFIMETRICS* ifi = FONTOBJ_pifi(font);
  if (ifi == nullptr || ifi->dpwszFaceName <= 0 ||
      static_cast<ULONG>(ifi->dpwszFaceName) >= ifi->cjThis) {
    return name;
  }
  const auto* base = reinterpret_cast<const BYTE*>(ifi);
  const size_t limit = (ifi->cjThis - static_cast<ULONG>(ifi->dpwszFaceName)) / sizeof(WCHAR);
  for (size_t i = 0; i < limit && name.size() < 64; ++i) {
    WCHAR c;
    std::memcpy(&c, base + ifi->dpwszFaceName + i * sizeof(WCHAR), sizeof c);
    if (c == 0) {
      break;
    }
    name.push_back(c);
  }
  return name;
}

// Sends the header of a new record: BeginFontHeader, ReadFontHeader,
// EndFontHeader and the face name as a Comment.
bool SendHeader(DeviceContext* dc,
                xl2hb::Encoder& e,
                FONTOBJ* font,
                DownloadedFont* record,
                std::span<const BYTE> header) {
  // The font id is kept because FreeFontMemory compacts the list, so `record` cannot be trusted
  // after it.
  const DWORD size = static_cast<DWORD>(header.size());
  const DWORD fontId = record->fontId;
  // Marking the record as used on this page makes FreeFontMemory keep it while it removes fonts
  // last used on earlier pages. With pageCount 0, though, every record is removed, so the lookup
  // below finds nothing and the header is not sent.
  if (dc->textState.fontBudget < size) {
    record->lastUsedPage = PageMark(dc);
    if (!FreeFontMemory(dc, e, dc->pageCount)) {
      return false;
    }
  }
  record = nullptr;  // records may have moved
  // The loop keeps the last record with this id.
  for (DWORD i = 0; i < dc->fontRecordCount; ++i) {
    if (dc->fontRecords[i].fontId == fontId) {
      record = &dc->fontRecords[i];
    }
  }
  if (record == nullptr) {
    return false;
  }
  if (!(e.beginFontHeader(NameOf(*record), 0) && e.readFontHeader(header) && e.endFontHeader())) {
    return false;
  }
  // The budget is charged only after all three operators succeed. bytesInPrinter starts at the
  // header size, and glyphs add to it later.
  Subtract(dc->textState.fontBudget, size);
  record->bytesInPrinter = size;
  const std::vector<WORD> face = FaceName(font);
  // The face-name Comment is skipped when no face name can be read.
  return face.empty() || (e.vendorWords(face) && e.writeOperator(xl2hb::Op::Comment));
}

// Where the glyphs of a run come from.
struct GlyphSource {
  FONTOBJ* font;
  bool bitmap;
  TrueTypeFile file;
};

// The character data of one glyph; `components` receives the glyphs a
// TrueType composite glyph is built from.
bool CharData(GlyphSource& src,
              WORD glyph,
              std::vector<BYTE>* data,
              std::vector<WORD>* components) {
  // Cleared first, so the bitmap path and every failure leave no components.
  components->clear();
  if (src.bitmap) {
    // For bitmap fonts the glyph number is used directly as the glyph handle.
    HGLYPH hg = glyph;
    void* out = nullptr;
    if (FONTOBJ_cGetGlyphs(src.font, FO_GLYPHBITS, 1, &hg, &out) != 1 || out == nullptr) {
      return false;
    }
    const GLYPHBITS* bits = static_cast<GLYPHDATA*>(out)->gdf.pgb;
    if (bits == nullptr) {
      return false;
    }
    *data = BitmapCharData(*bits);
    return !data->empty();
  }
  std::span<const BYTE> glyf;
  WORD advance = 0;
  SHORT bearing = 0;
  // The size limit keeps 10 + glyf bytes within 0xFFFF, so the 16-bit length in TrueTypeCharData
  // cannot wrap.
  if (!src.file.Glyph(glyph, &glyf) || !src.file.HorizontalMetrics(glyph, &advance, &bearing) ||
      !CompositeComponents(glyf, components) || glyf.size() > 0xFFFF - kCharHeaderSize) {
    return false;
  }
  *data = TrueTypeCharData(glyph, bearing, advance, glyf);
  return true;
}

// Downloads `glyph` and, for a composite, its components (each once: the
// code is given before the components are walked, so a glyph that names
// itself ends the walk). False when a glyph cannot be read or sent.
bool DownloadGlyph(DeviceContext* dc,
                   xl2hb::Encoder& e,
                   GlyphSource& src,
                   DWORD recordIndex,
                   WORD glyph,
                   bool* charOpen) {
  // A stack: components are pushed in reverse, so they are sent in the order the composite lists
  // them.
  std::vector<WORD> pending{glyph};
  std::vector<BYTE> data;
  std::vector<WORD> components;
  while (!pending.empty()) {
    const WORD g = pending.back();
    pending.pop_back();
    // Re-taken on each pass because freeing memory below may move the records.
    DownloadedFont* r = &dc->fontRecords[recordIndex];
    if (g >= r->numGlyphs) {
      return false;
    }
    // Already downloaded, whether as an earlier glyph of the run or as a shared component.
    if (r->codes[g] != 0) {
      continue;
    }
    // Codes start at 1, because 0 means absent, so 0xFFFF is the last code available.
    if (r->nextCode == 0xFFFF || !CharData(src, g, &data, &components)) {
      return false;
    }
    const WORD code = ++r->nextCode;
    r->codes[g] = code;
    const DWORD size = static_cast<DWORD>(data.size());
    // The open character block is ended before fonts are removed. The current record is marked as
    // used so FreeFontMemory keeps it, and its index is then found again by font id.
    if (dc->textState.fontBudget < size) {
      if (*charOpen && !e.endChar()) {
        return false;
      }
      *charOpen = false;
      r->lastUsedPage = PageMark(dc);
      const DWORD fontId = r->fontId;
      if (!FreeFontMemory(dc, e, dc->pageCount)) {
        return false;
      }
      for (recordIndex = 0;
           recordIndex < dc->fontRecordCount && dc->fontRecords[recordIndex].fontId != fontId;
           ++recordIndex) {
      }
      if (recordIndex == dc->fontRecordCount) {
        return false;
      }
      r = &dc->fontRecords[recordIndex];
    }
    // One BeginChar covers consecutive glyphs and stays open across calls through charOpen, until
    // memory must be freed or the caller ends it.
    if (!*charOpen) {
      if (!e.beginChar(NameOf(*r))) {
        return false;
      }
      *charOpen = true;
    }
    if (!e.readChar(code, data, src.bitmap)) {
      return false;
    }
    Subtract(dc->textState.fontBudget, size);
    r->bytesInPrinter += size;
    // Components are queued only after their parent is sent; the codes[g] check stops cycles.
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
      pending.push_back(*it);
    }
  }
  return true;
}

// The glyph indices of the run: the glyph handles in glyph-index mode, else
// the characters' codes looked up in the font's cmap.
bool RunGlyphs(STROBJ* run, FONTOBJ* font, const GlyphSource& src, std::vector<WORD>* glyphs) {
  // In index mode the glyph handles are taken as glyph indices: bitmap fonts, ANSI or 128..254
  // character sets, and right-handed TrueType fonts. Otherwise each character is mapped through
  // the font's cmap.
  glyphs->clear();
  IFIMETRICS* ifi = FONTOBJ_pifi(font);
  const BYTE charSet = ifi != nullptr ? ifi->jWinCharSet : 0;
  const bool indexMode = src.bitmap || charSet == ANSI_CHARSET ||
                         (charSet >= 128 && charSet <= 254) ||
                         (ifi != nullptr && (ifi->flInfo & FM_INFO_TECH_TRUETYPE) != 0 &&
                          (ifi->flInfo & FM_INFO_RIGHT_HANDED) != 0);
  STROBJ_vEnumStart(run);
  ULONG count = 0;
  GLYPHPOS* pos = nullptr;
  bool more = true;
  while (more) {
    // Each call yields a batch; the batch returned with `more` false is still processed.
    more = STROBJ_bEnum(run, &count, &pos) != FALSE;
    for (ULONG i = 0; i < count && pos != nullptr; ++i) {
      // A handle that does not fit a 16-bit glyph index fails the whole run.
      if (pos[i].hg > 0xFFFF) {
        return false;
      }
      glyphs->push_back(static_cast<WORD>(pos[i].hg));
    }
  }
  if (indexMode) {
    return true;
  }
  if (run->pwszOrg == nullptr) {
    return false;
  }
  // One character per glyph position. A character with a Windows-1252 byte is looked up by that
  // byte, otherwise by its own value; for example U+20AC, which the table places at 0x80, is
  // looked up as code 0x80.
  for (size_t i = 0; i < glyphs->size(); ++i) {
    const int byte = Cp1252Byte(run->pwszOrg[i]);
    const WORD code = byte >= 0 ? static_cast<WORD>(byte) : run->pwszOrg[i];
    (*glyphs)[i] = src.file.GlyphOfCode(code);
  }
  return true;
}

}  // namespace

// The header is a fixed part, a "GT" segment holding an sfnt directory with "gdir" plus the copied
// tables, and a null segment.
std::vector<BYTE> TrueTypeFontHeader(const TrueTypeFile& font) {
  std::vector<std::pair<DWORD, std::span<const BYTE>>> tables;
  for (DWORD tag : kCopiedTables) {
    if (font.Has(tag)) {
      tables.emplace_back(tag, font.Table(tag));
    }
  }
  // With all five tables present n is 6, so dirSize is 108.
  const size_t n = tables.size() + 1;  // with "gdir"
  size_t dirSize = 12 + 16 * n;
  size_t total = dirSize;
  for (const auto& t : tables) {
    total += (t.second.size() + 3) & ~size_t{3};
  }
  // 8 fixed bytes, a 6-byte segment header (tag and length), the segment body, and the 6-byte null
  // segment.
  const size_t headerLength = 8 + 6 + total + 6;
  // An empty header tells the caller the font cannot be downloaded.
  if (headerLength > 0xFFFF) {
    return {};
  }
  // Zero-filled, so format, orientation, variety, the "gdir" checksum, offset and length, table
  // padding and the null segment's length need no writes.
  std::vector<BYTE> h(headerLength, 0);
  BYTE* p = h.data();
  // Format 0, orientation 0, symbol set 56, TrueType, variety 0, glyphs.
  PutBe16(p + 2, kDownloadSymbolSet);
  p[4] = kTechTrueType;
  PutBe16(p + 6, font.NumGlyphs());
  p[8] = 'G';
  p[9] = 'T';
  PutBe32(p + 10, static_cast<DWORD>(total));
  BYTE* dir = p + 14;
  unsigned log2 = 0;
  // Finds the largest power of two not above n. For n = 6, log2 is 2, searchRange 64 and
  // rangeShift 96 − 64 = 32.
  while ((2u << log2) <= n) {
    ++log2;
  }
  const WORD searchRange = static_cast<WORD>(16u << log2);
  PutBe32(dir, font.SfntVersion());
  PutBe16(dir + 4, static_cast<WORD>(n));
  PutBe16(dir + 6, searchRange);
  PutBe16(dir + 8, static_cast<WORD>(log2));
  PutBe16(dir + 10, static_cast<WORD>(16 * n - searchRange));
  BYTE* entry = dir + 12;
  PutBe32(entry, FontTag("gdir"));  // checksum, offset and length 0
  entry += 16;
  size_t offset = dirSize;
  for (const auto& t : tables) {
    PutBe32(entry, t.first);
    PutBe32(entry + 4, TableChecksum(t.second));
    // Offsets count from the start of the directory, and each table is padded to 4 bytes.
    PutBe32(entry + 8, static_cast<DWORD>(offset));
    PutBe32(entry + 12, static_cast<DWORD>(t.second.size()));
    std::memcpy(dir + offset, t.second.data(), t.second.size());
    offset += (t.second.size() + 3) & ~size_t{3};
    entry += 16;
  }
  // The null segment.
  BYTE* end = dir + total;
  // Tag 0xFFFF followed by the four zero length bytes left by the fill.
  end[0] = 0xFF;
  end[1] = 0xFF;
  return h;
}

// A "BR" segment of length 4 carries the x and y resolution, followed by a null segment at byte
// 18.
std::vector<BYTE> BitmapFontHeader(WORD glyphCount, WORD resolution) {
  std::vector<BYTE> h(24, 0);
  PutBe16(h.data() + 2, kDownloadSymbolSet);
  h[4] = kTechBitmap;
  // Never declared below 256 glyphs: a count of 100 is written as 256.
  PutBe16(h.data() + 6, glyphCount > 255 ? glyphCount : 256);
  h[8] = 'B';
  h[9] = 'R';
  PutBe32(h.data() + 10, 4);
  PutBe16(h.data() + 14, resolution);
  PutBe16(h.data() + 16, resolution);
  h[18] = 0xFF;
  h[19] = 0xFF;
  return h;
}

// The length field counts every byte after the first two: 100 bytes of glyf give a 110-byte record
// with length 108. An empty glyf yields the header alone.
std::vector<BYTE> TrueTypeCharData(WORD glyph,
                                   SHORT bearing,
                                   WORD advance,
                                   std::span<const BYTE> glyf) {
  std::vector<BYTE> d(kCharHeaderSize + glyf.size());
  d[0] = 1;
  d[1] = 1;
  PutBe16(d.data() + 2, static_cast<WORD>(8 + glyf.size()));
  PutBe16(d.data() + 4, static_cast<WORD>(bearing));
  PutBe16(d.data() + 6, advance);
  PutBe16(d.data() + 8, glyph);
  if (!glyf.empty()) {
    std::memcpy(d.data() + kCharHeaderSize, glyf.data(), glyf.size());
  }
  return d;
}

// Bytes 0 and 1 stay zero. The origin is written as a left offset and a negated y as the top
// offset, then width and height, then rows of (w + 7) / 8 bytes. A 10 × 12 glyph gives 2-byte
// rows, 24 data bytes and 34 in all.
std::vector<BYTE> BitmapCharData(const GLYPHBITS& bits) {
  const LONG w = bits.sizlBitmap.cx;
  const LONG h = bits.sizlBitmap.cy;
  // The limits keep the sizes within the signed 16-bit fields; an empty result makes CharData
  // fail.
  if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) {
    return {};
  }
  const size_t row = (static_cast<size_t>(w) + 7) / 8;
  std::vector<BYTE> d(kCharHeaderSize + row * static_cast<size_t>(h));
  PutBe16(d.data() + 2, static_cast<WORD>(static_cast<SHORT>(bits.ptlOrigin.x)));
  PutBe16(d.data() + 4, static_cast<WORD>(static_cast<SHORT>(-bits.ptlOrigin.y)));
  PutBe16(d.data() + 6, static_cast<WORD>(w));
  PutBe16(d.data() + 8, static_cast<WORD>(h));
  std::memcpy(d.data() + kCharHeaderSize, bits.aj, row * static_cast<size_t>(h));
  return d;
}

bool SelectDownloadedFont(DeviceContext* dc,
                          xl2hb::Encoder& e,
                          FONTOBJ* font,
                          STROBJ* run,
                          bool bitmapKind,
                          FLOAT charSize,
                          DownloadedRun* out) {
  GlyphSource src{font, bitmapKind, {}};
  IFIMETRICS* ifi = FONTOBJ_pifi(font);
  if (ifi == nullptr || (ifi->fsType & FM_NO_EMBEDDING) != 0) {
    return false;  // the font's licence does not allow it to be downloaded
  }
  WORD codeCount = 0;
  if (bitmapKind) {
    // Glyph codes are indexed by glyph handle, so the count must fit a WORD.
    const ULONG handles = FONTOBJ_cGetAllGlyphHandles(font, nullptr);
    if (handles == 0 || handles > 0xFFFF) {
      return false;
    }
    codeCount = static_cast<WORD>(handles);
  } else {
    ULONG size = 0;
    const auto* bytes = static_cast<const BYTE*>(FONTOBJ_pvTrueTypeFontFile(font, &size));
    // iFace counts from 1; the file index counts from 0.
    if (bytes == nullptr || !src.file.Open({bytes, size}, font->iFace > 0 ? font->iFace - 1 : 0) ||
        (src.file.FsType() & kFsTypeBitmapOnly) != 0) {
      return false;
    }
    codeCount = src.file.NumGlyphs();
  }
  std::vector<WORD> glyphs;
  if (!RunGlyphs(run, font, src, &glyphs) || glyphs.empty()) {
    return false;
  }
  // Simulated bold or italic and the bitmap flag form separate records, so a plain and a bold
  // realisation of one file are downloaded separately.
  const DWORD kind =
      (font->flFontType & (FO_SIM_BOLD | FO_SIM_ITALIC)) | (bitmapKind ? kBitmapKind : 0);
  DownloadedFont* record = FindRecord(dc, font, kind);
  if (record == nullptr) {
    std::vector<BYTE> header;
    if (bitmapKind) {
      header = BitmapFontHeader(codeCount, static_cast<WORD>(dc->devmode.dm.dmPrintQuality));
    } else {
      header = TrueTypeFontHeader(src.file);
      if (header.empty()) {
        return false;
      }
    }
    record = AddRecord(dc, font, kind, codeCount);
    if (record == nullptr) {
      return false;
    }
    record->locaFormat = src.file.LocaFormat();
    // For example a charHeight of 50 at 600 gives 50 × 1152 / 600 = 96. A print quality of 0 or
    // below is treated as 1.
    record->pointSize = static_cast<DWORD>(int64_t{dc->textState.chars.charHeight} * 16 * 72 /
                                           std::max<LONG>(1, dc->devmode.dm.dmPrintQuality));
    // The new record is dropped only if it is still the last one; SendHeader may have already
    // removed or moved it.
    if (!SendHeader(dc, e, font, record, header)) {
      if (FindRecord(dc, font, kind) == &dc->fontRecords[dc->fontRecordCount - 1]) {
        DropLastRecord(dc);
      }
      return false;
    }
    // Found again because SendHeader may have compacted the list.
    record = FindRecord(dc, font, kind);
  }
  record->lastUsedPage = PageMark(dc);
  // Kept as an index, not a pointer, because DownloadGlyph may reorder or reallocate the records.
  DWORD index = static_cast<DWORD>(record - dc->fontRecords);
  bool charOpen = false;
  bool ok = true;
  for (WORD g : glyphs) {
    if (!DownloadGlyph(dc, e, src, index, g, &charOpen)) {
      ok = false;
      break;
    }
    record = FindRecord(dc, font, kind);
    if (record == nullptr) {
      ok = false;
      break;
    }
    index = static_cast<DWORD>(record - dc->fontRecords);
  }
  // Any open character block is ended, even after a failure.
  if (charOpen && !e.endChar()) {
    return false;
  }
  if (!ok) {
    return false;
  }
  record = &dc->fontRecords[index];
  out->font = record;
  out->codes.clear();
  // Codes are listed in run order, one per glyph.
  for (WORD g : glyphs) {
    out->codes.push_back(record->codes[g]);
  }
  return e.setFont(NameOf(*record), charSize, kDownloadSymbolSet);
}

// A pageCount of 0 removes every record. Otherwise a record is removed only when it was last used
// on a page other than pageCount; unused records (0) and current ones stay. For pageCount 3,
// records marked 1 or 2 go while 0 and 3 stay, and the kept ones keep their order.
bool FreeFontMemory(DeviceContext* dc, xl2hb::Encoder& e, DWORD pageCount) {
  DWORD kept = 0;
  bool ok = true;
  for (DWORD i = 0; i < dc->fontRecordCount; ++i) {
    DownloadedFont& r = dc->fontRecords[i];
    const bool remove =
        pageCount == 0 || (r.lastUsedPage != 0 && r.lastUsedPage != static_cast<WORD>(pageCount));
    if (!remove) {
      dc->fontRecords[kept++] = r;
      continue;
    }
    // A failed removal does not stop the loop, so every removed record still has its budget
    // returned and its arrays freed.
    ok = e.removeFont(NameOf(r)) && ok;
    // Clamped so the budget cannot wrap past 0xFFFFFFFF.
    dc->textState.fontBudget += std::min(r.bytesInPrinter, 0xFFFFFFFFu - dc->textState.fontBudget);
    FreeArrays(dc, r);
  }
  dc->fontRecordCount = kept;
  return ok;
}

// Frees only the per-record arrays and sends nothing to the printer. The serial is reset, so the
// next font is named 16385 again.
void ForgetDownloadedFonts(DeviceContext* dc) {
  for (DWORD i = 0; i < dc->fontRecordCount; ++i) {
    FreeArrays(dc, dc->fontRecords[i]);
  }
  dc->fontRecordCount = 0;
  dc->textState.fontSerial = 0;
}

bool CopyDownloadRecords(DeviceContext* to, const DeviceContext* from) {
  // Zeroed first, so a failed copy leaves the target with no records.
  to->fontRecordCount = 0;
  if (from->fontRecordCount == 0) {
    return true;
  }
  const size_t bytes = size_t{from->fontRecordCount} * sizeof(DownloadedFont);
  auto* records = static_cast<DownloadedFont*>(PoolAlloc(to->pool, bytes));
  if (records == nullptr) {
    return false;
  }
  std::memcpy(records, from->fontRecords, bytes);
  bool ok = true;
  for (DWORD i = 0; i < from->fontRecordCount; ++i) {
    DownloadedFont& r = records[i];
    const DownloadedFont& o = from->fontRecords[i];
    // Nulled before allocating, so the copy never shares the source's arrays.
    r.codes = nullptr;
    r.glyphHandles = nullptr;
    if (o.codes != nullptr) {
      r.codes = static_cast<WORD*>(PoolAlloc(to->pool, size_t{o.numGlyphs} * sizeof(WORD)));
      ok = ok && r.codes != nullptr;
      if (r.codes != nullptr) {
        std::memcpy(r.codes, o.codes, size_t{o.numGlyphs} * sizeof(WORD));
      }
    }
    if (o.glyphHandles != nullptr) {
      r.glyphHandles =
          static_cast<HGLYPH*>(PoolAlloc(to->pool, size_t{o.glyphCount} * sizeof(HGLYPH)));
      ok = ok && r.glyphHandles != nullptr;
      if (r.glyphHandles != nullptr) {
        std::memcpy(r.glyphHandles, o.glyphHandles, size_t{o.glyphCount} * sizeof(HGLYPH));
      }
    }
  }
  if (!ok) {
    return false;
  }
  // The target takes the copied list only when every array was copied.
  to->fontRecords = records;
  to->fontRecordCount = from->fontRecordCount;
  to->fontRecordCapacity = from->fontRecordCount;
  return true;
}

}  // namespace xl::text
