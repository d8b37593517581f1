// Fonts and text of the engine stand-in. A realised font (file, face, size,
// transform, simulations) is opened once with FreeType and kept while runs
// use it, with its metrics and the glyphs rendered so far, so that the
// FONTOBJ a driver sees stays the same object between calls (drivers keep
// their own data in pvConsumer). Glyphs are rendered one bit a pixel, as
// printers get them.
#include "engine/engine_text.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/engine_draw.h"

namespace plat::engine {

struct GlyphEntry {
  std::vector<BYTE> bits;  // GLYPHBITS
  std::unique_ptr<Path> outline;
  GLYPHDEF def{};
  GLYPHDATA data{};
  bool loaded = false;
};

// A realised font. fo comes first so that FontOf can turn the FONTOBJ* a driver passes back into
// its Font. The face is owned here and freed by the destructor once the cache and every run using
// this font have dropped their shared_ptr. ifi, attrs and glyphSet are the blocks whose addresses
// the FONTOBJ_* calls hand out.
struct Font {
  FONTOBJ fo{};
  DrawFont desc;
  FT_Face face = nullptr;
  std::vector<BYTE> ifi;
  Xform xform;
  // LoadGlyph erases only an entry whose load failed, so pointers to loaded entries stay valid for
  // the Font's lifetime.
  std::map<HGLYPH, GlyphEntry> glyphs;  // entries stay where they are
  std::vector<BYTE> attrs;
  // FONTOBJ_pfdg's block, made on first ask (8-byte words keep its pointers aligned).
  std::vector<uint64_t> glyphSet;
  // The devices FirstUseBy has seen for this font. A font realised again after eviction starts
  // with an empty set.
  std::set<DHPDEV> asked;

  ~Font() {
    if (face != nullptr) {
      FT_Done_Face(face);
    }
  }
};

namespace {

// Realised fonts kept at most, beyond those runs still use.
constexpr size_t kFontCacheSize = 64;
// The largest em the engine renders, in pixels.
constexpr FLOATL kMaxEmPixels = 16384.0f;

// One FreeType library for the process, created on first use by a static initialiser and never
// freed. If FT_Init_FreeType fails, the library stays nullptr for good and Realise reports
// ERROR_NOT_ENOUGH_MEMORY.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
  }();
  return library;
}

// Cache key: the font id, then the file buffer's address. std::less gives a total order even for
// pointers into unrelated buffers.
struct FontKey {
  ULONG id;
  const void* file;
  bool operator<(const FontKey& o) const {
    return id != o.id ? id < o.id : std::less<const void*>()(file, o.file);
  }
};

std::map<FontKey, std::shared_ptr<Font>>& Fonts() {
  static std::map<FontKey, std::shared_ptr<Font>> fonts;
  return fonts;
}

// Appends the name as UTF-16 units in host byte order, plus a null WCHAR. It stores the name's
// byte offset from the block start, which is where the IFIMETRICS header will sit. For example,
// "Ab" written first lands at offset sizeof(IFIMETRICS) and takes 6 bytes.
void PutName(std::vector<BYTE>& block, PTRDIFF* offset, const std::u16string& name) {
  *offset = PTRDIFF(block.size());
  for (char16_t w : name) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&w);
    block.insert(block.end(), b, b + sizeof w);
  }
  block.insert(block.end(), sizeof(WCHAR), 0);
}

// Each byte becomes one UTF-16 unit of the same value, so bytes above 0x7F are read as Latin-1
// characters.
std::u16string Widen(const std::string& name) {
  std::u16string w;
  for (char c : name) {
    w.push_back(char16_t(static_cast<unsigned char>(c)));
  }
  return w;
}

// The font's metrics in the platform's form.
std::vector<BYTE> MakeMetrics(FT_Face face, FLONG simulations, const std::u16string& platformName) {
  // Zeroed, so any field not set below stays 0; the fsSelection fallback further down depends on
  // this.
  IFIMETRICS m{};
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  m.lEmbedId = 0;
  m.jWinCharSet = 0;  // ANSI
  bool fixed = FT_IS_FIXED_WIDTH(face);
  BYTE family = fixed ? 0x30 : 0x20;  // modern, swiss
  // FreeType reports a missing OS/2 table either as null or with version 0xFFFF.
  if (os2 != nullptr && os2->version != 0xFFFF) {
    BYTE kind = os2->panose[0], serif = os2->panose[1];
    if (kind == 3) {
      family = 0x40;  // script
    } else if (kind == 4 || kind == 5) {
      family = 0x50;  // decorative
    } else if (!fixed && kind == 2 && !(serif >= 11 && serif <= 13)) {
      family = 0x10;  // roman
    }
    m.usWinWeight = os2->usWeightClass;
    m.fsSelection =
        os2->fsSelection & (FM_SEL_ITALIC | FM_SEL_UNDERSCORE | FM_SEL_NEGATIVE | FM_SEL_OUTLINED |
                            FM_SEL_STRIKEOUT | FM_SEL_BOLD | FM_SEL_REGULAR);
    m.fsType = os2->fsType;
    m.fwdWinAscender = FWORD(os2->usWinAscent);
    m.fwdWinDescender = FWORD(os2->usWinDescent);
    m.fwdTypoAscender = os2->sTypoAscender;
    m.fwdTypoDescender = os2->sTypoDescender;
    m.fwdTypoLineGap = os2->sTypoLineGap;
    m.fwdAveCharWidth = os2->xAvgCharWidth;
    // sCapHeight and sxHeight exist only from OS/2 version 2 on.
    m.fwdCapHeight = os2->version >= 2 ? os2->sCapHeight : 0;
    m.fwdXHeight = os2->version >= 2 ? os2->sxHeight : 0;
    m.fwdSubscriptXSize = os2->ySubscriptXSize;
    m.fwdSubscriptYSize = os2->ySubscriptYSize;
    m.fwdSubscriptXOffset = os2->ySubscriptXOffset;
    m.fwdSubscriptYOffset = os2->ySubscriptYOffset;
    m.fwdSuperscriptXSize = os2->ySuperscriptXSize;
    m.fwdSuperscriptYSize = os2->ySuperscriptYSize;
    m.fwdSuperscriptXOffset = os2->ySuperscriptXOffset;
    m.fwdSuperscriptYOffset = os2->ySuperscriptYOffset;
    m.fwdStrikeoutSize = os2->yStrikeoutSize;
    m.fwdStrikeoutPosition = os2->yStrikeoutPosition;
    m.wcFirstChar = os2->usFirstCharIndex;
    m.wcLastChar = os2->usLastCharIndex;
    std::memcpy(m.achVendId, os2->achVendID, 4);
    std::memcpy(&m.panose, os2->panose, sizeof m.panose);
  } else {
    // Without an OS/2 table, weight follows FreeType's bold flag. FreeType's descender is
    // negative, while the Windows descender is a positive distance.
    m.usWinWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    m.fwdWinAscender = face->ascender;
    m.fwdWinDescender = FWORD(-face->descender);
  }
  // A symbol-encoded cmap makes the face decorative with the symbol character set, whatever PANOSE
  // says.
  if (face->charmap != nullptr && face->charmap->encoding == FT_ENCODING_MS_SYMBOL) {
    family = 0x50;
    m.jWinCharSet = 2;  // symbol
  }
  // The family sits in the high nibble and the pitch in the low bits (1 fixed, 2 variable): a
  // proportional roman face gives 0x12.
  m.jWinPitchAndFamily = BYTE(family | (fixed ? 1 : 2));
  // Used only when the OS/2 table gave no selection bits or there was no table. A face that is
  // neither italic nor bold is marked regular.
  if (m.fsSelection == 0) {
    m.fsSelection = ((face->style_flags & FT_STYLE_FLAG_ITALIC) ? FM_SEL_ITALIC : 0) |
                    ((face->style_flags & FT_STYLE_FLAG_BOLD) ? FM_SEL_BOLD : 0);
    if (m.fsSelection == 0) {
      m.fsSelection = FM_SEL_REGULAR;
    }
  }
  m.flInfo = FM_INFO_TECH_TRUETYPE | FM_INFO_ARB_XFORMS | FM_INFO_RETURNS_OUTLINES |
             FM_INFO_RETURNS_BITMAPS | FM_INFO_1BPP | FM_INFO_RIGHT_HANDED;
  m.fwdUnitsPerEm = FWORD(face->units_per_EM);
  m.fwdLowestPPEm = 1;
  m.fwdMacAscender = face->ascender;
  m.fwdMacDescender = face->descender;
  // FreeType's descender is negative, so the gap is height minus (ascender minus descender):
  // height 1200, ascender 900, descender -250 gives 50.
  m.fwdMacLineGap = FWORD(face->height - face->ascender + face->descender);
  m.fwdMaxCharInc = face->max_advance_width;
  m.fwdUnderscoreSize = post ? FWORD(post->underlineThickness) : face->underline_thickness;
  m.fwdUnderscorePosition = post ? FWORD(post->underlinePosition) : face->underline_position;
  m.chFirstChar = 0x20;
  m.chLastChar = 0xFF;
  m.chDefaultChar = 0x1F;
  m.chBreakChar = 0x20;
  m.wcDefaultChar = 0x20;
  m.wcBreakChar = 0x20;
  m.ptlBaseline = {1, 0};
  m.ptlAspect = {1, 1};
  m.ptlCaret = {0, 1};
  // Font units with y up, so top takes yMax and bottom takes yMin.
  m.rclFontBox = {LONG(face->bbox.xMin), LONG(face->bbox.yMax), LONG(face->bbox.xMax),
                  LONG(face->bbox.yMin)};
  (void)simulations;

  // Space for the header comes first and the names are appended after it. The header itself is
  // copied in last, once PutName has written the offsets into m and cjThis is known.
  std::vector<BYTE> block(sizeof(IFIMETRICS));
  std::string familyName = face->family_name ? face->family_name : "";
  std::string style = face->style_name ? face->style_name : "";
  // The unique name is the family plus the style, unless the style is empty or "Regular".
  std::string full = style.empty() || style == "Regular" ? familyName : familyName + " " + style;
  // The face name is the family's, as applications select the font by it;
  // a face standing in for a platform font shows that font's name.
  const std::u16string shown = platformName.empty() ? Widen(familyName) : platformName;
  PutName(block, &m.dpwszFamilyName, shown);
  PutName(block, &m.dpwszStyleName, Widen(style));
  PutName(block, &m.dpwszFaceName, shown);
  PutName(block, &m.dpwszUniqueName, Widen(full));
  // Pads the block to a multiple of 4 bytes, for example 250 to 252.
  block.resize((block.size() + 3) & ~size_t(3), 0);
  m.cjThis = ULONG(block.size());
  std::memcpy(block.data(), &m, sizeof m);
  return block;
}

// Opens (or finds) the realised font of a text primitive.
std::shared_ptr<Font> Realise(const DrawFont& desc) {
  // Rejects a missing or empty file, an em size that is not positive (NaN included, through the
  // negated test) or above kMaxEmPixels, and a matrix whose determinant is not finite.
  if (!desc.file || desc.file->empty() || !(desc.emPixels > 0) || desc.emPixels > kMaxEmPixels ||
      !std::isfinite(desc.matrix.eM11 * desc.matrix.eM22 - desc.matrix.eM12 * desc.matrix.eM21)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the id and the buffer address identify a font. A later description with the same pair
  // gets the Font realised from the first one's size, matrix and simulations.
  FontKey key{desc.id, desc.file.get()};
  auto& fonts = Fonts();
  if (auto it = fonts.find(key); it != fonts.end()) {
    return it->second;
  }
  FT_Library lib = Library();
  if (lib == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto font = std::make_shared<Font>();
  font->desc = desc;
  // FreeType reads the face in place from the buffer desc.file points to. If the load fails, or
  // the face has no outlines, the new Font is dropped and its destructor frees any face that was
  // created.
  if (FT_New_Memory_Face(lib, desc.file->data(), FT_Long(desc.file->size()),
                         FT_Long(desc.faceIndex), &font->face) != 0 ||
      !FT_IS_SCALABLE(font->face)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // not a font file the engine reads
    return nullptr;
  }
  FT_Face face = font->face;
  // The size is in 26.6 at 72 dpi, so points equal pixels: 12.5 pixels becomes 800.
  FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(desc.emPixels * 64)), 72, 72);
  // The transform in FreeType's y-up space.
  const XFORML& m = desc.matrix;
  // FT_Matrix is {xx, xy, yx, yy} in 16.16. Flipping y on both sides negates only the off-diagonal
  // terms, which is why eM21 and eM12 change sign.
  FT_Matrix ft{FT_Fixed(std::lround(m.eM11 * 65536.0)), FT_Fixed(std::lround(-m.eM21 * 65536.0)),
               FT_Fixed(std::lround(-m.eM12 * 65536.0)), FT_Fixed(std::lround(m.eM22 * 65536.0))};
  FT_Set_Transform(face, &ft, nullptr);
  font->ifi = MakeMetrics(face, desc.simulations, desc.faceName);
  // Font units to pixels: 24 pixels over 2048 units is 0.01171875.
  double scale = desc.emPixels / face->units_per_EM;
  font->xform.m = {FLOATL(m.eM11 * scale),
                   FLOATL(m.eM12 * scale),
                   FLOATL(m.eM21 * scale),
                   FLOATL(m.eM22 * scale),
                   0.0f,
                   0.0f};
  FONTOBJ& fo = font->fo;
  fo.iUniq = desc.id;
  // One-based face index.
  fo.iFace = desc.faceIndex + 1;
  // The widest advance in pixels, stretched by the length of the transformed x axis. With 2048
  // units, 24 pixels and the identity matrix, this gives 24.
  fo.cxMax = ULONG(std::ceil(face->max_advance_width * scale * std::hypot(m.eM11, m.eM12)));
  fo.flFontType = FO_TYPE_TRUETYPE | (desc.simulations & (FO_SIM_BOLD | FO_SIM_ITALIC));
  // Both the file's buffer address, so fonts realised from one file share them.
  fo.iTTUniq = reinterpret_cast<ULONG_PTR>(desc.file.get());
  fo.iFile = fo.iTTUniq;
  fo.sizLogResPpi = {desc.dpi, desc.dpi};
  // Em pixels in points at desc.dpi, with a dpi of 0 or less treated as 1: 50 pixels at 300 dpi
  // gives 12.
  fo.ulStyleSize = ULONG(std::lround(desc.emPixels * 72.0 / std::max<LONG>(1, desc.dpi)));
  // Once 64 or more fonts are cached, every entry held by the cache alone is dropped. Fonts still
  // used by runs stay, so the cache can grow past 64.
  if (fonts.size() >= kFontCacheSize) {
    for (auto it = fonts.begin(); it != fonts.end();) {
      it = it->second.use_count() == 1 ? fonts.erase(it) : std::next(it);
    }
  }
  // Inserted after eviction, so the new font is never evicted by its own realisation.
  fonts[key] = font;
  return font;
}

int MoveTo(const FT_Vector* to, void* user);
int LineTo(const FT_Vector* to, void* user);
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user);
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user);

// State for FT_Outline_Decompose's callbacks: the target path, the last point (needed to convert
// conic curves) and whether a figure is open and must be closed.
struct OutlineBuilder {
  Path* path;
  POINTFIX current{};
  bool open = false;
};

// 26.6 has 64 units a pixel and 28.4 has 16, hence the division by 4, which truncates toward zero.
// For example, (128, 64) becomes (32, -16), which is 2 pixels right and 1 pixel up.
POINTFIX Fix(const FT_Vector* v) {
  // 26.6 y-up into 28.4 y-down.
  return {FIX(v->x / 4), FIX(-v->y / 4)};
}

// FreeType contours are closed, so a new MoveTo closes the figure before it.
int MoveTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<OutlineBuilder*>(user);
  if (b->open) {
    b->path->EndFigure(true);
  }
  b->current = Fix(to);
  b->path->BeginFigure(b->current);
  b->open = true;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<OutlineBuilder*>(user);
  b->current = Fix(to);
  b->path->AddLines(&b->current, 1);
  return 0;
}

// The cubic's control points lie two thirds of the way from each end toward q. With p0 (0,0), q
// (48,48) and p3 (96,0), they are (32,32) and (64,32).
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* b = static_cast<OutlineBuilder*>(user);
  // The quadratic curve as a cubic one.
  POINTFIX p0 = b->current, q = Fix(c), p3 = Fix(to);
  POINTFIX pts[3] = {{p0.x + 2 * (q.x - p0.x) / 3, p0.y + 2 * (q.y - p0.y) / 3},
                     {p3.x + 2 * (q.x - p3.x) / 3, p3.y + 2 * (q.y - p3.y) / 3},
                     p3};
  b->path->AddBeziers(pts, 3);
  b->current = p3;
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* b = static_cast<OutlineBuilder*>(user);
  POINTFIX pts[3] = {Fix(c1), Fix(c2), Fix(to)};
  b->path->AddBeziers(pts, 3);
  b->current = pts[2];
  return 0;
}

// The glyph's bitmap, outline and advance, rendered the first time.
GlyphEntry* LoadGlyph(Font& font, HGLYPH hg) {
  // operator[] inserts an empty entry on the first request for a handle; loaded tells whether it
  // has been filled.
  GlyphEntry& e = font.glyphs[hg];
  if (e.loaded) {
    return &e;
  }
  FT_Face face = font.face;
  // FT_LOAD_NO_BITMAP makes FreeType use the outline even where a face has embedded bitmaps. On
  // failure the just-inserted entry is erased, so a later call tries again.
  if (hg >= ULONG(face->num_glyphs) ||
      FT_Load_Glyph(face, hg, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) {
    font.glyphs.erase(hg);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FT_GlyphSlot slot = face->glyph;
  // Simulations are applied to the slot before it is decomposed and rendered, so both the outline
  // and the bitmap show them.
  if (font.desc.simulations & FO_SIM_ITALIC) {
    FT_GlyphSlot_Oblique(slot);
  }
  if (font.desc.simulations & FO_SIM_BOLD) {
    FT_GlyphSlot_Embolden(slot);
  }
  // The outline first (rendering replaces it with the bitmap).
  e.outline = std::make_unique<Path>();
  OutlineBuilder builder{e.outline.get()};
  FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  // Slots in any format other than outline leave the path empty.
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline_Decompose(&slot->outline, &funcs, &builder);
  }
  // MoveTo closes only the figure before it, so the last one is closed here.
  if (builder.open) {
    e.outline->EndFigure(true);
  }
  e.outline->Finish();
  FT_Vector advance = slot->advance;
  // On failure the whole entry, including its outline, is erased.
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) {
    font.glyphs.erase(hg);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const FT_Bitmap& bm = slot->bitmap;
  // Blank glyphs such as a space still get a 1 by 1 bitmap of zero bits. Rows are padded to whole
  // bytes, so a width of 10 takes 2 bytes a row.
  LONG w = std::max<LONG>(1, LONG(bm.width)), h = std::max<LONG>(1, LONG(bm.rows));
  size_t rowBytes = size_t(w + 7) / 8;
  // At least 4 bytes of bits follow the header.
  e.bits.assign(offsetof(GLYPHBITS, aj) + std::max<size_t>(4, rowBytes * h), 0);
  auto* gb = reinterpret_cast<GLYPHBITS*>(e.bits.data());
  // The bitmap's top-left relative to the glyph origin, with y down; bitmap_top is a height above
  // the baseline, hence the minus sign.
  gb->ptlOrigin = {slot->bitmap_left, -slot->bitmap_top};
  gb->sizlBitmap = {w, h};
  for (unsigned y = 0; y < bm.rows; ++y) {
    // Copies at most rowBytes from each source row, and fewer if the pitch is shorter.
    std::memcpy(gb->aj + rowBytes * y, bm.buffer + ptrdiff_t(y) * bm.pitch,
                std::min<size_t>(rowBytes, size_t(std::abs(bm.pitch))));
  }
  GLYPHDATA& d = e.data;
  d.hg = hg;
  // The advance goes from 26.6 to 28.4; the ink edges go from whole pixels to 28.4 by multiplying
  // by 16.
  d.fxD = FIX(advance.x / 4);
  d.fxA = FIX(slot->bitmap_left * 16);
  d.fxAB = FIX((slot->bitmap_left + LONG(bm.width)) * 16);
  d.fxInkTop = FIX(-slot->bitmap_top * 16);
  d.fxInkBottom = FIX((LONG(bm.rows) - slot->bitmap_top) * 16);
  d.rclInk = {slot->bitmap_left, -slot->bitmap_top, slot->bitmap_left + LONG(bm.width),
              LONG(bm.rows) - slot->bitmap_top};
  // 26.6 into 32.32, y down.
  d.ptqD.x.QuadPart = int64_t(advance.x) << 26;
  d.ptqD.y.QuadPart = -(int64_t(advance.y) << 26);
  e.def.pgb = gb;
  e.loaded = true;
  return &e;
}

// Valid only for FONTOBJs obtained from TextRun::Font, because fo is the Font's first member.
Font* FontOf(FONTOBJ* pfo) {
  return reinterpret_cast<Font*>(pfo);
}

}  // namespace

// The STROBJ handed to drivers, first in its run.
struct TextRun::State {
  STROBJ so{};
  std::shared_ptr<plat::engine::Font> font;
  std::vector<GLYPHPOS> positions;
  std::vector<WCHAR> text;
  POINTL origin{};
  bool enumerated = false;
};
static_assert(offsetof(TextRun::State, so) == 0);

TextRun::TextRun() : state_(std::make_unique<State>()) {}
// Resets under EngineLock because dropping the run can lower the Font's shared count, which cache
// eviction reads.
TextRun::~TextRun() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  state_.reset();
}

// Realises the font, loads every glyph and stores positions relative to origin, while collecting
// the ink box. If it fails part way, it returns false with the state only partly updated.
bool TextRun::Build(const DrawText& text, POINTL origin) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  State& s = *state_;
  s.font = Realise(text.font);
  if (!s.font) {
    return false;
  }
  s.origin = origin;
  s.positions.resize(text.glyphs.size());
  RECTL box{0, 0, 0, 0};
  bool first = true;
  bool horizontal = true;
  for (size_t i = 0; i < text.glyphs.size(); ++i) {
    GlyphEntry* e = LoadGlyph(*s.font, text.glyphs[i]);
    if (e == nullptr) {
      return false;
    }
    // Clamps the 64-bit difference to a quarter of the LONG range, so that adding ink offsets
    // below stays within a LONG.
    auto sub = [](LONG a, LONG b) {
      return LONG(std::clamp<int64_t>(int64_t(a) - b, INT32_MIN / 4, INT32_MAX / 4));
    };
    POINTL p{sub(text.positions[i].x, origin.x), sub(text.positions[i].y, origin.y)};
    s.positions[i] = {text.glyphs[i], nullptr, p};
    // Stays true only while every glyph shares the first glyph's y.
    horizontal = horizontal && p.y == s.positions[0].ptl.y;
    const RECTL& ink = e->data.rclInk;
    // Glyphs without ink do not widen the box. If no glyph has ink, the box stays {0, 0, 0, 0}.
    if (ink.right > ink.left && ink.bottom > ink.top) {
      RECTL g{p.x + ink.left, p.y + ink.top, p.x + ink.right, p.y + ink.bottom};
      box = first ? g
                  : RECTL{std::min(box.left, g.left), std::min(box.top, g.top),
                          std::max(box.right, g.right), std::max(box.bottom, g.bottom)};
      first = false;
    }
  }
  // A null terminator is added only to non-empty text; empty text leaves pwszOrg null.
  s.text = text.chars;
  if (!s.text.empty()) {
    s.text.push_back(0);
  }
  STROBJ& so = s.so;
  so.cGlyphs = ULONG(s.positions.size());
  so.flAccel = horizontal ? SO_HORIZONTAL : 0;
  // No fixed character increment, since every glyph carries its own position.
  so.ulCharInc = 0;
  so.rclBkGround = box;
  so.pgp = s.positions.data();
  so.pwszOrg = s.text.empty() ? nullptr : s.text.data();
  // Cleared so that the first STROBJ_bEnum after a rebuild hands out the glyphs.
  s.enumerated = false;
  return true;
}

// rclBkGround is relative to origin: a box {-1, -10, 20, 3} with origin (100, 200) gives {99, 190,
// 120, 203} on the page.
RECTL TextRun::PageExtent() const {
  const RECTL& b = state_->so.rclBkGround;
  const POINTL& o = state_->origin;
  return {b.left + o.x, b.top + o.y, b.right + o.x, b.bottom + o.y};
}

bool TextRun::PageOutline(DrawPath* out) const {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  const State& s = *state_;
  for (const GLYPHPOS& gp : s.positions) {
    GlyphEntry* e = LoadGlyph(*s.font, gp.hg);
    if (e == nullptr || !e->outline) {
      return false;
    }
    // Glyph position plus run origin, in 28.4 and in 64 bits; each outline point is offset by it
    // and clamped to 32 bits.
    const int64_t dx = (int64_t(gp.ptl.x) + s.origin.x) * 16;
    const int64_t dy = (int64_t(gp.ptl.y) + s.origin.y) * 16;
    auto at = [&](const POINTFIX& p) {
      return POINTFIX{FIX(std::clamp<int64_t>(p.x + dx, INT32_MIN, INT32_MAX)),
                      FIX(std::clamp<int64_t>(p.y + dy, INT32_MIN, INT32_MAX))};
    };
    const Path& path = *e->outline;
    for (const Path::Record& r : path.records) {
      if (r.count == 0) {
        continue;
      }
      const POINTFIX* pts = path.points.data() + r.first;
      size_t i = 0;
      // A record that begins a subpath starts with a move to its first point; the points after it
      // are lines or cubics.
      if ((r.flags & PD_BEGINSUBPATH) != 0) {
        const POINTFIX p = at(pts[0]);
        out->MoveTo(p.x, p.y);
        i = 1;
      }
      if ((r.flags & PD_BEZIERS) != 0) {
        // Points are taken three per cubic; a remainder of fewer than three emits nothing.
        for (; i + 2 < r.count; i += 3) {
          const POINTFIX a = at(pts[i]), b = at(pts[i + 1]), c = at(pts[i + 2]);
          out->BezierTo(a.x, a.y, b.x, b.y, c.x, c.y);
        }
      } else {
        for (; i < r.count; ++i) {
          const POINTFIX p = at(pts[i]);
          out->LineTo(p.x, p.y);
        }
      }
      if ((r.flags & PD_CLOSEFIGURE) != 0) {
        out->CloseFigure();
      }
    }
  }
  return true;
}

void TextRun::Rewind() {
  state_->enumerated = false;
}

STROBJ* TextRun::Str() {
  return &state_->so;
}

FONTOBJ* TextRun::Font() {
  return &state_->font->fo;
}

// True only the first time a given device asks about this run's font.
bool TextRun::FirstUseBy(DHPDEV dhpdev) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  return state_->font->asked.insert(dhpdev).second;
}

// Drops every cached font that only the cache holds, however many are cached.
void ReleaseUnusedFonts() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  auto& fonts = Fonts();
  for (auto it = fonts.begin(); it != fonts.end();) {
    it = it->second.use_count() == 1 ? fonts.erase(it) : std::next(it);
  }
}

}  // namespace plat::engine

using namespace plat::engine;

namespace {

// Valid only for STROBJs from TextRun::Str, because so is State's first member.
TextRun::State* RunOf(STROBJ* pstro) {
  return reinterpret_cast<TextRun::State*>(pstro);
}

}  // namespace

// --- STROBJ ------------------------------------------------------------------

extern "C" VOID APIENTRY STROBJ_vEnumStart(STROBJ* pstro) {
  if (pstro == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  RunOf(pstro)->enumerated = false;
}

// All glyphs go out in a single batch. The first call loads each glyph and sets pgdf, which is
// null for a glyph that fails to load. Returning FALSE signals that no more batches follow. A
// repeated call before STROBJ_vEnumStart yields zero glyphs.
extern "C" BOOL APIENTRY STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  if (pstro == nullptr || pc == nullptr || ppgpos == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  TextRun::State* run = RunOf(pstro);
  if (run->enumerated) {
    *pc = 0;
    *ppgpos = nullptr;
    return FALSE;
  }
  // All glyphs in one batch, each with its bitmap.
  for (GLYPHPOS& gp : run->positions) {
    GlyphEntry* e = LoadGlyph(*run->font, gp.hg);
    gp.pgdf = e != nullptr ? &e->def : nullptr;
  }
  run->enumerated = true;
  *pc = ULONG(run->positions.size());
  *ppgpos = run->positions.data();
  return FALSE;
}

// Bitmaps are loaded here too, exactly as in STROBJ_bEnum.
extern "C" BOOL APIENTRY STROBJ_bEnumPositionsOnly(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  return STROBJ_bEnum(pstro, pc, ppgpos);
}

extern "C" BOOL APIENTRY STROBJ_bGetAdvanceWidths(STROBJ* pstro,
                                                  ULONG iFirst,
                                                  ULONG c,
                                                  POINTQF* pptqD) {
  // Checked as c > cGlyphs - iFirst after iFirst <= cGlyphs, so the unsigned sum cannot wrap:
  // iFirst 3, c 2 and 4 glyphs gives 2 > 1, which is rejected.
  if (pstro == nullptr || pptqD == nullptr || iFirst > pstro->cGlyphs ||
      c > pstro->cGlyphs - iFirst) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  TextRun::State* run = RunOf(pstro);
  for (ULONG i = 0; i < c; ++i) {
    GlyphEntry* e = LoadGlyph(*run->font, run->positions[iFirst + i].hg);
    if (e == nullptr) {
      return FALSE;
    }
    pptqD[i] = e->data.ptqD;
  }
  return TRUE;
}

extern "C" DWORD APIENTRY STROBJ_dwGetCodePage(STROBJ* pstro) {
  // Runs carry Unicode text of fonts mapped with the Western character set.
  return pstro != nullptr ? 1252 : 0;
}

// --- FONTOBJ -----------------------------------------------------------------

extern "C" ULONG APIENTRY FONTOBJ_cGetAllGlyphHandles(FONTOBJ* pfo, HGLYPH* phg) {
  if (pfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ULONG n = ULONG(FontOf(pfo)->face->num_glyphs);
  if (phg != nullptr) {
    for (ULONG i = 0; i < n; ++i) {
      phg[i] = i;
    }
  }
  return n;
}

// Only phg[0] is served and 1 is returned, whatever cGlyph says. The GLYPHDATA belongs to the
// font's glyph cache, and gdf is rewritten by the next call for the same glyph.
extern "C" ULONG APIENTRY
FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
  if (pfo == nullptr || phg == nullptr || ppvGlyph == nullptr || cGlyph == 0 ||
      (iMode != FO_GLYPHBITS && iMode != FO_PATHOBJ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  // One glyph a call, as the platform hands them out.
  GlyphEntry* e = LoadGlyph(*FontOf(pfo), phg[0]);
  if (e == nullptr) {
    return 0;
  }
  if (iMode == FO_GLYPHBITS) {
    e->data.gdf.pgb = reinterpret_cast<GLYPHBITS*>(e->bits.data());
  } else {
    e->outline->next = 0;
    e->data.gdf.ppo = &e->outline->po;
  }
  *ppvGlyph = &e->data;
  return 1;
}

// cjMaxGlyph1 treats the bounding box, plus 2 pixels each way, as a square with its diagonal as
// side, so any rotation fits. A box of 30 by 40 gives side 50, which is 7 bytes a row times 50
// rows after the header. At most cjSize bytes are copied.
extern "C" VOID APIENTRY FONTOBJ_vGetInfo(FONTOBJ* pfo, ULONG cjSize, FONTINFO* pfi) {
  if (pfo == nullptr || pfi == nullptr || cjSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  Font* font = FontOf(pfo);
  FONTINFO info{};
  info.cjThis = sizeof info;
  info.flCaps = FO_OUTLINE_CAPABLE;
  info.cGlyphsSupported = ULONG(font->face->num_glyphs);
  // The largest glyph bitmap: the bounding box at this size, one bit a pixel.
  double scale = font->desc.emPixels / font->face->units_per_EM;
  const FT_BBox& b = font->face->bbox;
  double w = (b.xMax - b.xMin) * scale + 2, h = (b.yMax - b.yMin) * scale + 2;
  double diag = std::hypot(w, h);
  ULONG side = ULONG(std::ceil(diag));
  info.cjMaxGlyph1 = ULONG(offsetof(GLYPHBITS, aj) + (side + 7) / 8 * side);
  std::memcpy(pfi, &info, std::min<size_t>(cjSize, sizeof info));
}

extern "C" XFORMOBJ* APIENTRY FONTOBJ_pxoGetXform(FONTOBJ* pfo) {
  if (pfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &FontOf(pfo)->xform.xo;
}

extern "C" IFIMETRICS* APIENTRY FONTOBJ_pifi(FONTOBJ* pfo) {
  if (pfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<IFIMETRICS*>(FontOf(pfo)->ifi.data());
}

// Built once per font and kept in glyphSet, so the returned pointer stays valid while the font
// lives.
extern "C" PFD_GLYPHSET APIENTRY FONTOBJ_pfdg(FONTOBJ* pfo) {
  if (pfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  Font* font = FontOf(pfo);
  if (font->glyphSet.empty()) {
    // The face's Unicode map over the basic plane (a WCHAR's range), as runs
    // of consecutive code points; code points without a glyph end a run.
    std::vector<std::pair<WCHAR, HGLYPH>> map;
    if (FT_Select_Charmap(font->face, FT_ENCODING_UNICODE) == 0) {
      FT_UInt glyph = 0;
      // Stops when FreeType returns glyph 0 (no more characters) or at the first code point above
      // 0xFFFF. Codes arrive in ascending order.
      for (FT_ULong c = FT_Get_First_Char(font->face, &glyph); glyph != 0 && c <= 0xFFFF;
           c = FT_Get_Next_Char(font->face, c, &glyph)) {
        map.emplace_back(WCHAR(c), HGLYPH(glyph));
      }
    }
    std::vector<std::pair<size_t, size_t>> runs;  // first entry, count
    for (size_t i = 0; i < map.size(); ++i) {
      // A run ends at a gap, or when it reaches 0xFFFF glyphs, because cGlyphs is a USHORT. Codes
      // 0x20, 0x21, 0x22 and 0x41 give runs (0, 3) and (3, 1).
      if (runs.empty() || map[i].first != map[i - 1].first + 1 || runs.back().second == 0xFFFF) {
        runs.emplace_back(i, 0);
      }
      ++runs.back().second;
    }
    // Room for at least one WCRUN even with an empty map, rounded up so that the handle array that
    // follows is aligned for HGLYPH.
    size_t head = offsetof(FD_GLYPHSET, awcrun) + std::max<size_t>(runs.size(), 1) * sizeof(WCRUN);
    head = (head + sizeof(HGLYPH) - 1) / sizeof(HGLYPH) * sizeof(HGLYPH);
    size_t size = head + map.size() * sizeof(HGLYPH);
    font->glyphSet.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    BYTE* block = reinterpret_cast<BYTE*>(font->glyphSet.data());
    auto* set = reinterpret_cast<FD_GLYPHSET*>(block);
    auto* handles = reinterpret_cast<HGLYPH*>(block + head);
    set->cjThis = ULONG(size);
    // Glyph indices of a TrueType face fit in 16 bits.
    set->flAccel = GS_16BIT_HANDLES;
    set->cGlyphsSupported = ULONG(map.size());
    set->cRuns = ULONG(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
      WCRUN& run = set->awcrun[r];
      run.wcLow = map[runs[r].first].first;
      run.cGlyphs = USHORT(runs[r].second);
      // Each run's phg points into the same block, at its first handle.
      run.phg = handles + runs[r].first;
    }
    for (size_t i = 0; i < map.size(); ++i) {
      handles[i] = map[i].second;
    }
  }
  return reinterpret_cast<FD_GLYPHSET*>(font->glyphSet.data());
}

// Returns the font's own file bytes, with the size as a ULONG.
extern "C" PVOID APIENTRY FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile) {
  if (pfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto& file = FontOf(pfo)->desc.file;
  if (pcjFile != nullptr) {
    *pcjFile = ULONG(file->size());
  }
  return const_cast<BYTE*>(file->data());
}

// Only the rotate mode is served: a bit array with one zero bit per glyph, plus one spare byte,
// built once per font.
extern "C" PFD_GLYPHATTR APIENTRY FONTOBJ_pQueryGlyphAttrs(FONTOBJ* pfo, ULONG iMode) {
  if (pfo == nullptr || iMode != FO_ATTR_MODE_ROTATE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  Font* font = FontOf(pfo);
  if (font->attrs.empty()) {
    // No glyph is turned: the engine lays out horizontal text only.
    ULONG n = ULONG(font->face->num_glyphs);
    font->attrs.assign(offsetof(FD_GLYPHATTR, aGlyphAttr) + (n + 7) / 8 + 1, 0);
    auto* a = reinterpret_cast<FD_GLYPHATTR*>(font->attrs.data());
    a->cjThis = ULONG(font->attrs.size());
    a->cGlyphs = n;
    a->iMode = FO_ATTR_MODE_ROTATE;
  }
  return reinterpret_cast<FD_GLYPHATTR*>(font->attrs.data());
}

// --- Drawing -------------------------------------------------------------------

extern "C" BOOL APIENTRY EngTextOut(SURFOBJ* pso,
                                    STROBJ* pstro,
                                    FONTOBJ* pfo,
                                    CLIPOBJ* pco,
                                    RECTL* prclExtra,
                                    RECTL* prclOpaque,
                                    BRUSHOBJ* pboFore,
                                    BRUSHOBJ* pboOpaque,
                                    POINTL* pptlOrg,
                                    MIX mix) {
  // The target must be a bitmap surface with bits and a known format. An opaque rectangle needs an
  // opaque brush.
  if (pso == nullptr || pso->iType != STYPE_BITMAP || pso->pvScan0 == nullptr ||
      BitsPerPixel(pso->iBitmapFormat) == 0 || pstro == nullptr || pfo == nullptr ||
      pboFore == nullptr || (prclOpaque != nullptr && pboOpaque == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  // The opaque rectangle is always painted with a plain copy, whatever mix says.
  MIX copy = R2_COPYPEN | R2_COPYPEN << 8;
  if (prclOpaque != nullptr) {
    PaintRects(pso, pco, {*prclOpaque}, pboOpaque, pptlOrg, copy);
  }
  // The foreground ROP2 comes from the low byte. Anything outside R2_BLACK to R2_WHITE falls back
  // to copy, and the same code is used for both bytes.
  ULONG fore = mix & 0xFF;
  if (fore < R2_BLACK || fore > R2_WHITE) {
    fore = R2_COPYPEN;
  }
  MIX glyphMix = fore | fore << 8;
  Font* font = FontOf(pfo);
  RECTL bounds = SurfaceBounds(pso);
  for (ULONG i = 0; i < pstro->cGlyphs; ++i) {
    const GLYPHPOS& gp = pstro->pgp[i];
    GlyphEntry* e = LoadGlyph(*font, gp.hg);
    if (e == nullptr) {
      return FALSE;
    }
    const auto* gb = reinterpret_cast<const GLYPHBITS*>(e->bits.data());
    Coverage c;
    c.box = {gp.ptl.x + gb->ptlOrigin.x, gp.ptl.y + gb->ptlOrigin.y,
             gp.ptl.x + gb->ptlOrigin.x + gb->sizlBitmap.cx,
             gp.ptl.y + gb->ptlOrigin.y + gb->sizlBitmap.cy};
    // Glyphs whose bitmap lies wholly outside the surface are skipped.
    if (IntersectRect(c.box, bounds).right <= IntersectRect(c.box, bounds).left ||
        IntersectRect(c.box, bounds).bottom <= IntersectRect(c.box, bounds).top) {
      continue;
    }
    LONG w = gb->sizlBitmap.cx, h = gb->sizlBitmap.cy;
    size_t rowBytes = size_t(w + 7) / 8;
    c.Reset(c.box);
    for (LONG y = 0; y < h; ++y) {
      for (LONG x = 0; x < w; ++x) {
        // Bits are unpacked most significant first, one coverage cell per pixel: x = 10 reads byte
        // 1 of the row, shifted right by 5.
        c.cells[size_t(y) * w + x] = gb->aj[rowBytes * y + size_t(x >> 3)] >> (7 - (x & 7)) & 1;
      }
    }
    PaintCoverage(pso, pco, c, pboFore, pptlOrg, glyphMix);
  }
  if (prclExtra != nullptr) {
    std::vector<RECTL> extras;
    // The list ends at an all-zero rectangle. The rectangles are painted with the foreground brush
    // and the glyph mix.
    for (const RECTL* r = prclExtra; r->left || r->top || r->right || r->bottom; ++r) {
      extras.push_back(*r);
    }
    PaintRects(pso, pco, extras, pboFore, pptlOrg, glyphMix);
  }
  return TRUE;
}
