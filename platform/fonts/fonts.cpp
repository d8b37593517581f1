// The font module over FreeType: the installed faces of the machine's fonts
// folder (filled from the host's font packages, the platform's face names
// answered by their metric-compatible substitutes), private faces from files
// and memory, and faces realized at a transform for drawing.
#include "fonts/fonts.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "base/machine.h"
#include "base/wstr.h"

namespace plat::fonts {
namespace fs = std::filesystem;

namespace {

// FreeType's library: creating and destroying faces is serialized on it;
// each face has a lock of its own for loading glyphs.
struct Library {
  std::mutex lock;
  // Null when FT_Init_FreeType failed; FaceImpl::Open then opens nothing.
  FT_Library ft = nullptr;
};

Library& TheLibrary() {
  // Built on the first call by the language's thread-safe static initialization and never deleted,
  // so face destructors that run late at exit still reach a live library.
  static Library* library = [] {
    auto* l = new Library;
    if (FT_Init_FreeType(&l->ft) != 0) {
      l->ft = nullptr;
    }
    return l;
  }();
  return *library;
}

// Source of FaceInfo::uniq: it starts at 1 and each face that ReadInfo fills takes the next value.
std::atomic<uint32_t> nextUniq{1};

// A null FreeType name, such as a face without a PostScript name, becomes an empty string.
std::u16string Widen(const char* s) {
  return s ? FromUtf8(s) : std::u16string();
}

// 26.6 has six fraction bits and the result keeps four, so the magnitude is divided by 4 with
// halves rounded away from zero and the sign put back: 13 gives 3, -13 gives -3, 2 gives 1.
FIX Fix26_6To28_4(FT_Pos v) {
  return FIX(v >= 0 ? (v + 2) >> 2 : -((-v + 2) >> 2));
}

// --- Faces ---------------------------------------------------------------------------

class FaceImpl;

// A face realized at one em-to-device transform. It keeps the face alive through face_ and caches
// each glyph's metrics and monochrome bitmap, so later calls for the same glyph skip FreeType.
// Outlines are not cached.
class InstanceImpl final : public Instance {
 public:
  InstanceImpl(std::shared_ptr<const FaceImpl> face, const Transform& t, double ppem)
      : face_(std::move(face)), transform_(t), ppem_(ppem) {}
  const Face& FaceOf() const override;
  const Transform& EmToDevice() const override { return transform_; }
  double PixelsPerEm() const override { return ppem_; }
  bool Metrics(uint32_t glyph, GlyphMetrics* out) const override;
  bool Bitmap(uint32_t glyph, GlyphBitmap* out) const override;
  bool Outline(uint32_t glyph, Path* out) const override;

 private:
  std::shared_ptr<const FaceImpl> face_;
  Transform transform_;
  double ppem_;
  // Guards metrics_ and bitmaps_ only, and is never held while the face's own lock is taken.
  mutable std::mutex cacheLock_;
  mutable std::unordered_map<uint32_t, GlyphMetrics> metrics_;
  // Images are shared and copied out to callers, so a cached image is never changed after it is
  // stored.
  mutable std::unordered_map<uint32_t, std::shared_ptr<const GlyphBitmap>> bitmaps_;
};

// One FreeType face over a font file held in memory. The bytes stay owned here because FreeType
// reads the face from that buffer for as long as the face lives.
class FaceImpl final : public Face, public std::enable_shared_from_this<FaceImpl> {
 public:
  // Opens face `index` of a font file held in memory; null when FreeType
  // reads no face from it.
  static std::shared_ptr<FaceImpl> Open(std::shared_ptr<const std::vector<BYTE>> bytes, int index) {
    Library& lib = TheLibrary();
    std::lock_guard guard(lib.lock);
    if (lib.ft == nullptr || bytes->empty()) {
      return nullptr;
    }
    FT_Face ft = nullptr;
    if (FT_New_Memory_Face(lib.ft, bytes->data(), FT_Long(bytes->size()), index, &ft) != 0) {
      return nullptr;
    }
    if (!(ft->face_flags & FT_FACE_FLAG_SCALABLE)) {
      FT_Done_Face(ft);  // bitmap-only fonts cannot be drawn at every size
      return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it. A shared_ptr is still required
    // because Realize hands instances shared_from_this().
    auto face = std::shared_ptr<FaceImpl>(new FaceImpl(std::move(bytes), ft));
    face->ReadInfo();
    return face;
  }

  // Takes the library lock because FT_Done_Face is serialized with face creation.
  ~FaceImpl() override {
    Library& lib = TheLibrary();
    std::lock_guard guard(lib.lock);
    FT_Done_Face(ft_);
  }

  const FaceInfo& Info() const override { return info_; }

  // When the active charmap lacks the character and the face is a symbol font, a code below 0x100
  // is tried again at U+F000 plus that code: 0x41 is looked up again as 0xF041. Glyph 0 means
  // there is no glyph.
  uint32_t GlyphIndex(char32_t ch) const override {
    std::lock_guard guard(lock_);
    FT_UInt g = FT_Get_Char_Index(ft_, ch);
    if (g == 0 && info_.symbol && ch < 0x100) {
      g = FT_Get_Char_Index(ft_, 0xF000 | ch);
    }
    return g;
  }

  // Pairs each code of the active charmap (the symbol charmap when ReadInfo chose one) with its
  // glyph, in FreeType's ascending code order. A glyph of 0 ends the walk.
  std::vector<std::pair<char32_t, uint32_t>> CharacterMap() const override {
    std::lock_guard guard(lock_);
    std::vector<std::pair<char32_t, uint32_t>> map;
    FT_UInt g = 0;
    for (FT_ULong c = FT_Get_First_Char(ft_, &g); g != 0; c = FT_Get_Next_Char(ft_, c, &g)) {
      map.emplace_back(char32_t(c), g);
    }
    return map;
  }

  // Unscaled advance in font units. It is 0 for a glyph out of range or one FreeType cannot
  // measure.
  LONG DesignAdvance(uint32_t glyph) const override {
    std::lock_guard guard(lock_);
    FT_Fixed advance = 0;
    if (glyph >= FT_UInt(ft_->num_glyphs) ||
        FT_Get_Advance(ft_, glyph, FT_LOAD_NO_SCALE, &advance) != 0) {
      return 0;
    }
    return LONG(advance);
  }

  std::span<const BYTE> FileBytes() const override { return *bytes_; }
  std::shared_ptr<const std::vector<BYTE>> File() const override { return bytes_; }
  // FreeType keeps the face number in the low 16 bits of face_index.
  int FaceIndex() const override { return int(ft_->face_index & 0xFFFF); }

  // Copies table `tag` from byte `offset` onward, where tag 0 stands for the whole font file. An
  // offset past the end fails, while an offset equal to the length succeeds with an empty result.
  bool TableBytes(DWORD tag, DWORD offset, std::vector<BYTE>* out) const override {
    std::lock_guard guard(lock_);
    // GetFontData's tag holds the table name's first letter in its low byte;
    // FreeType's holds it in the high byte.
    FT_ULong ftTag = tag == 0 ? 0
                              : (tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 |
                                    (tag >> 16 & 0xFF) << 8 | (tag >> 24 & 0xFF);
    FT_ULong length = 0;
    // 'cmap' arrives as 0x70616D63 and goes to FreeType as 0x636D6170. The first call passes a
    // null buffer and only asks for the table's length; it fails when the table is absent.
    if (ftTag == 0) {
      length = bytes_->size();
    } else if (FT_Load_Sfnt_Table(ft_, ftTag, 0, nullptr, &length) != 0) {
      return false;
    }
    if (offset > length) {
      return false;
    }
    out->resize(length - offset);
    if (ftTag == 0) {
      std::copy(bytes_->begin() + offset, bytes_->end(), out->begin());
      return true;
    }
    FT_ULong n = out->size();
    // n is the number of bytes wanted. An empty read succeeds without calling FreeType.
    return n == 0 || FT_Load_Sfnt_Table(ft_, ftTag, FT_Long(offset), out->data(), &n) == 0;
  }

  // Accepts a transform whose em square has a finite, non-zero area and whose x and y em vectors
  // are at most 1e5 long. ppem is the length of the y vector, so a plain scale of 12 gives ppem 12
  // and det 144. A rejected transform sets ERROR_INVALID_PARAMETER and yields null.
  std::shared_ptr<Instance> Realize(const Transform& t) const override {
    double det = t.m11 * t.m22 - t.m12 * t.m21;
    double ppem = std::hypot(t.m21, t.m22);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9 || ppem < 1e-6 || ppem > 1e5 ||
        std::hypot(t.m11, t.m12) > 1e5) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return std::make_shared<InstanceImpl>(shared_from_this(), t, ppem);
  }

  // Loads a glyph at an instance's transform with the face locked; the
  // caller reads ft_->glyph while holding `guard`.
  bool Load(const Transform& t,
            double ppem,
            uint32_t glyph,
            std::unique_lock<std::mutex>* guard) const {
    *guard = std::unique_lock(lock_);
    // The lock is already held through guard, so on failure it is released when the caller's guard
    // goes away.
    if (glyph >= FT_UInt(ft_->num_glyphs)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // The size carries the em height; the matrix the rest of the transform,
    // turned to FreeType's y-up space.
    FT_F26Dot6 size = FT_F26Dot6(std::lround(ppem * 64));
    // The size is ppem in 26.6 at 72 dpi, so points equal pixels: ppem 12 gives 768. A ppem that
    // rounds to 0 is raised to 1/64.
    if (FT_Set_Char_Size(ft_, 0, std::max<FT_F26Dot6>(size, 1), 72, 72) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // Dividing by ppem leaves a 16.16 matrix relative to that size. For a plain scale of 12, xx
    // becomes 65536 (1.0) and yy becomes -65536, the flip between the y-down transform and
    // FreeType's y-up outlines.
    double s = 65536.0 / ppem;
    FT_Matrix m{FT_Fixed(std::lround(t.m11 * s)), FT_Fixed(std::lround(t.m21 * s)),
                FT_Fixed(std::lround(-t.m12 * s)), FT_Fixed(std::lround(-t.m22 * s))};
    FT_Set_Transform(ft_, &m, nullptr);
    // No hinting and no embedded bitmaps, so every glyph comes as an unhinted outline under the
    // full transform.
    if (FT_Load_Glyph(ft_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    return true;
  }

  // The raw face for the instance code; its glyph slot may only be read while Load's lock is held.
  FT_Face ft() const { return ft_; }

 private:
  FaceImpl(std::shared_ptr<const std::vector<BYTE>> bytes, FT_Face ft)
      : bytes_(std::move(bytes)), ft_(ft) {}

  // Fills info_ from FreeType's face fields, then lets the OS/2 table override weight, vertical
  // metrics and strikeout when it is present. It also selects the symbol charmap, so it runs
  // before any glyph lookup.
  void ReadInfo() {
    FaceInfo& i = info_;
    i.family = Widen(ft_->family_name);
    i.style = Widen(ft_->style_name);
    i.postscriptName = Widen(FT_Get_Postscript_Name(ft_));
    // The full name is the family plus the style, unless the style is empty or Regular: family
    // "Foo" with style "Bold" gives "Foo Bold".
    i.fullName = i.family;
    if (!i.style.empty() && i.style != u"Regular") {
      i.fullName += u" " + i.style;
    }
    i.uniq = nextUniq++;
    i.unitsPerEm = ft_->units_per_EM;
    i.ascender = ft_->ascender;
    // FreeType's descender is negative below the baseline; it is stored as a positive distance.
    i.descender = FT_Short(-ft_->descender);
    // The line gap is what the height leaves beyond ascent plus descent: height 2355, ascender
    // 1854 and descender -434 give 67. A negative result becomes 0.
    i.lineGap = FT_Short(std::max(0, ft_->height - ft_->ascender + ft_->descender));
    i.maxAdvance = ft_->max_advance_width;
    i.underlinePosition = ft_->underline_position;
    i.underlineThickness = ft_->underline_thickness;
    i.bbox = {LONG(ft_->bbox.xMin), LONG(ft_->bbox.yMin), LONG(ft_->bbox.xMax),
              LONG(ft_->bbox.yMax)};
    i.italic = (ft_->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    // Without a usable OS/2 weight, FreeType's bold flag alone decides between FW_BOLD and
    // FW_NORMAL.
    i.weight = (ft_->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL;
    i.fixedPitch = FT_IS_FIXED_WIDTH(ft_);
    i.trueType = FT_IS_SFNT(ft_);
    i.glyphCount = uint32_t(ft_->num_glyphs);
    i.strikeoutSize = i.underlineThickness;
    // The default strikeout sits a quarter em up (512 for 2048 units per em) unless OS/2 gives
    // one.
    i.strikeoutPosition = FT_Short(i.unitsPerEm / 4);
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft_, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF) {
      // Weight classes outside 100–1000 are ignored, and the flag-based weight is kept.
      if (os2->usWeightClass >= 100 && os2->usWeightClass <= 1000) {
        i.weight = os2->usWeightClass;
      }
      // The Windows ascent and descent replace FreeType's only when at least one of them is
      // non-zero.
      if (os2->usWinAscent || os2->usWinDescent) {
        i.ascender = FT_Short(os2->usWinAscent);
        i.descender = FT_Short(os2->usWinDescent);
      }
      i.avgCharWidth = os2->xAvgCharWidth;
      // sxHeight and sCapHeight exist only from OS/2 version 2 on, so earlier tables give 0.
      i.xHeight = os2->version >= 2 ? os2->sxHeight : 0;
      i.capHeight = os2->version >= 2 ? os2->sCapHeight : 0;
      i.strikeoutSize = os2->yStrikeoutSize;
      i.strikeoutPosition = os2->yStrikeoutPosition;
      std::copy(std::begin(os2->panose), std::end(os2->panose), i.panose);
      // The gap is recomputed against the Windows metrics: hhea 1854, -434 and gap 67 total 2355.
      // With a win ascent of 1800 and descent of 500, that leaves 55, floored at zero.
      if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft_, FT_SFNT_HHEA))) {
        i.lineGap = FT_Short(std::max<int>(
            0, hhea->Ascender - hhea->Descender + hhea->Line_Gap - i.ascender - i.descender));
      }
    }
    // Every MS symbol charmap marks the face as symbol and becomes the active charmap, so with
    // several the last one wins. GlyphIndex and CharacterMap then read it.
    for (int c = 0; c < ft_->num_charmaps; ++c) {
      if (ft_->charmaps[c]->encoding == FT_ENCODING_MS_SYMBOL) {
        i.symbol = true;
        FT_Set_Charmap(ft_, ft_->charmaps[c]);
      }
    }
    i.charSet = i.symbol ? SYMBOL_CHARSET : ANSI_CHARSET;
    // TEXTMETRICW's pitch bits: set TMPF_FIXED_PITCH means variable pitch.
    i.pitchAndFamily = BYTE((i.fixedPitch ? 0 : 0x01) | 0x02 /* vector */ |
                            (i.trueType ? 0x04 : 0) | 0x08 /* device-independent */);
    // The family tests run in order, so panose family 2 with a second value of 11 or more counts
    // as swiss before fixed pitch is looked at. A proportional TrueType face with panose 2, 11
    // ends up with 0x2F.
    i.pitchAndFamily |= BYTE(i.panose[0] == 2 && i.panose[1] >= 11 ? 0x20  // FF_SWISS
                             : i.fixedPitch                        ? 0x30  // FF_MODERN
                             : i.panose[0] == 2                    ? 0x10  // FF_ROMAN
                             : i.panose[0] == 3                    ? 0x40  // FF_SCRIPT
                             : i.panose[0] == 5                    ? 0x50  // FF_DECORATIVE
                                                                   : 0x00);
    // Codes come in ascending order, so last ends at the highest code that fits a WCHAR, and codes
    // above 0xFFFF are skipped. An empty charmap leaves both first and last at 0.
    FT_UInt g = 0;
    FT_ULong first = FT_Get_First_Char(ft_, &g), last = first;
    for (FT_ULong c = first; g != 0; c = FT_Get_Next_Char(ft_, c, &g)) {
      if (c <= 0xFFFF) {
        last = c;
      }
    }
    i.firstChar = WCHAR(std::min<FT_ULong>(first, 0xFFFF));
    i.lastChar = WCHAR(last);
    // Symbol faces use their first code as the default and break character; others use 0x1F and
    // the space.
    i.defaultChar = i.symbol ? WCHAR(i.firstChar) : WCHAR(0x1F);
    i.breakChar = i.symbol ? WCHAR(i.firstChar) : WCHAR(0x20);
  }

  std::shared_ptr<const std::vector<BYTE>> bytes_;
  FT_Face ft_;
  FaceInfo info_;
  mutable std::mutex lock_;
};

const Face& InstanceImpl::FaceOf() const {
  return *face_;
}

// Cached metrics are returned at once. Otherwise the glyph is loaded under the face lock and
// converted to y-down device units. The face lock is released before cacheLock_ is taken, so the
// two locks are never held together. Two threads missing at once both load, and each stores its
// result.
bool InstanceImpl::Metrics(uint32_t glyph, GlyphMetrics* out) const {
  {
    std::lock_guard guard(cacheLock_);
    if (auto it = metrics_.find(glyph); it != metrics_.end()) {
      *out = it->second;
      return true;
    }
  }
  std::unique_lock<std::mutex> guard;
  if (!face_->Load(transform_, ppem_, glyph, &guard)) {
    return false;
  }
  FT_GlyphSlot slot = face_->ft()->glyph;
  GlyphMetrics m;
  // The y advance is negated for y-down.
  m.advance = {Fix26_6To28_4(slot->advance.x), Fix26_6To28_4(-slot->advance.y)};
  FT_BBox box{};
  FT_Outline_Get_CBox(&slot->outline, &box);
  // A glyph without points, such as a space, keeps the default ink box. Otherwise the 26.6 control
  // box is widened outward to whole pixels and its y range flipped: a yMax of 640 (10 px) becomes
  // a top of -10.
  if (slot->outline.n_points > 0) {
    m.ink = {LONG(std::floor(box.xMin / 64.0)), LONG(std::floor(-box.yMax / 64.0)),
             LONG(std::ceil(box.xMax / 64.0)), LONG(std::ceil(-box.yMin / 64.0))};
  }
  // The ABC widths follow from the ink box and the rounded advance: ink left 1, ink right 7 and
  // advance 8 give A 1, B 6 and C 1.
  LONG advanceX = LONG(std::lround(slot->advance.x / 64.0));
  m.abcA = m.ink.left;
  m.abcB = ULONG(m.ink.right - m.ink.left);
  m.abcC = advanceX - m.abcA - LONG(m.abcB);
  guard.unlock();
  std::lock_guard cache(cacheLock_);
  metrics_[glyph] = m;
  *out = m;
  return true;
}

// Caches a 1-bit image per glyph, with the same locking as Metrics. A glyph without points is
// cached as an empty bitmap; a render failure caches nothing.
bool InstanceImpl::Bitmap(uint32_t glyph, GlyphBitmap* out) const {
  {
    std::lock_guard guard(cacheLock_);
    if (auto it = bitmaps_.find(glyph); it != bitmaps_.end()) {
      *out = *it->second;
      return true;
    }
  }
  std::unique_lock<std::mutex> guard;
  if (!face_->Load(transform_, ppem_, glyph, &guard)) {
    return false;
  }
  FT_GlyphSlot slot = face_->ft()->glyph;
  auto image = std::make_shared<GlyphBitmap>();
  if (slot->outline.n_points > 0) {
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    const FT_Bitmap& b = slot->bitmap;
    // The origin is the top-left offset from the pen in y-down space, hence the negated
    // bitmap_top.
    image->origin = {slot->bitmap_left, -slot->bitmap_top};
    image->size = {LONG(b.width), LONG(b.rows)};
    // Rows are repacked at the tightest byte width, dropping FreeType's row padding: a width of 10
    // gives 2 bytes a row whatever the pitch.
    size_t stride = (b.width + 7) / 8;
    image->bits.resize(stride * b.rows);
    for (unsigned y = 0; y < b.rows; ++y) {
      const BYTE* row = b.buffer + ptrdiff_t(y) * b.pitch;
      std::copy(row, row + stride, image->bits.begin() + ptrdiff_t(y * stride));
    }
  }
  guard.unlock();
  std::lock_guard cache(cacheLock_);
  bitmaps_[glyph] = image;
  *out = *image;
  return true;
}

// Each call loads the glyph and walks its outline into out, which is cleared only after the load
// succeeds.
bool InstanceImpl::Outline(uint32_t glyph, Path* out) const {
  std::unique_lock<std::mutex> guard;
  if (!face_->Load(transform_, ppem_, glyph, &guard)) {
    return false;
  }
  out->ops.clear();
  out->points.clear();
  // Walk carries the path and the current point, which conic_to needs, plus whether a contour is
  // open so move_to can close it first.
  struct Walk {
    Path* path;
    FT_Vector last{};
    bool open = false;
    POINTFIX Point(const FT_Vector* v) { return {Fix26_6To28_4(v->x), Fix26_6To28_4(-v->y)}; }
  } walk{out};
  FT_Outline_Funcs funcs{};
  // FreeType calls move_to at the start of each contour. A contour still open is closed first, so
  // every contour ends with kClose.
  funcs.move_to = [](const FT_Vector* to, void* user) {
    auto* w = static_cast<Walk*>(user);
    if (w->open) {
      w->path->ops.push_back(Path::kClose);
    }
    w->path->ops.push_back(Path::kMove);
    w->path->points.push_back(w->Point(to));
    w->last = *to;
    w->open = true;
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* user) {
    auto* w = static_cast<Walk*>(user);
    w->path->ops.push_back(Path::kLine);
    w->path->points.push_back(w->Point(to));
    w->last = *to;
    return 0;
  };
  // A quadratic curve raised to the cubic with the same shape.
  funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* w = static_cast<Walk*>(user);
    // The cubic's control points sit two thirds of the way from each end toward the quadratic
    // control point: from (0,0) via (30,60) to (60,0) gives (20,40) and (40,40). The division
    // truncates in 26.6 units.
    FT_Vector c1{w->last.x + 2 * (c->x - w->last.x) / 3, w->last.y + 2 * (c->y - w->last.y) / 3};
    FT_Vector c2{to->x + 2 * (c->x - to->x) / 3, to->y + 2 * (c->y - to->y) / 3};
    w->path->ops.push_back(Path::kBezier);
    w->path->points.insert(w->path->points.end(), {w->Point(&c1), w->Point(&c2), w->Point(to)});
    w->last = *to;
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* w = static_cast<Walk*>(user);
    w->path->ops.push_back(Path::kBezier);
    w->path->points.insert(w->path->points.end(), {w->Point(c1), w->Point(c2), w->Point(to)});
    w->last = *to;
    return 0;
  };
  // Only outline-format glyphs can be walked; any other format fails with ERROR_INVALID_DATA.
  FT_GlyphSlot slot = face_->ft()->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE ||
      FT_Outline_Decompose(&slot->outline, &funcs, &walk) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // Closes the last contour, which no later move_to closes.
  if (walk.open) {
    out->ops.push_back(Path::kClose);
  }
  return true;
}

// --- The registry of faces ------------------------------------------------------------

// One face the mapper knows: where it comes from and what it is called; the
// face itself is opened on first use and kept.
struct Entry {
  std::u16string family;  // folded for comparison
  // Also folded, so a request can match a full name the same way as a family.
  std::u16string fullName;
  uint16_t weight = FW_NORMAL;
  bool italic = false;
  bool fixedPitch = false;
  bool symbol = false;
  bool priv = false;    // private to the process: found before installed faces
  uintptr_t owner = 0;  // memory token, or 0
  fs::path file;        // empty for memory fonts
  int index = 0;
  // Shared by every entry read from one file and by their faces.
  std::shared_ptr<const std::vector<BYTE>> bytes;
  // ReadEntries sets this for each entry it builds.
  std::shared_ptr<FaceImpl> face;
};

// Every field is read and written under lock.
struct Registry {
  std::mutex lock;
  fs::path root;     // the machine root the fonts folder was looked up in
  fs::path folder;   // that folder
  fs::path scanned;  // the fonts folder the installed entries came from
  // Faces already matched, by the logical font's matching fields.
  std::map<std::tuple<std::u16string, LONG, BYTE, BYTE, BYTE>, std::shared_ptr<const Face>> matched;
  // Order matters: Best keeps the first of equally distant entries, and MatchFont's last resort is
  // the front entry.
  std::vector<Entry> entries;
  // Memory-font tokens count up from here, so the first one is non-zero.
  uintptr_t nextToken = 0x0F000000;
};

Registry& TheRegistry() {
  // Never deleted, like the library.
  static Registry* r = new Registry;
  return *r;
}

// The platform's face names and the installed families that draw them with
// the same advance widths (or, for the last group, the nearest look).
constexpr std::pair<const char16_t*, const char16_t*> kSubstitutes[] = {
    {u"Arial", u"Liberation Sans"},
    {u"Times New Roman", u"Liberation Serif"},
    {u"Courier New", u"Liberation Mono"},
    {u"Helvetica", u"Nimbus Sans"},
    {u"Times", u"Nimbus Roman"},
    {u"Courier", u"Nimbus Mono PS"},
    {u"Symbol", u"Standard Symbols PS"},
    {u"Arial Narrow", u"Nimbus Sans Narrow"},
    {u"Helvetica Narrow", u"Nimbus Sans Narrow"},
    {u"Palatino", u"P052"},
    {u"Palatino Linotype", u"P052"},
    {u"Book Antiqua", u"P052"},
    {u"Bookman Old Style", u"URW Bookman"},
    {u"ITC Bookman", u"URW Bookman"},
    {u"Century Schoolbook", u"C059"},
    {u"New Century Schoolbook", u"C059"},
    {u"Century Gothic", u"URW Gothic"},
    {u"ITC Avant Garde Gothic", u"URW Gothic"},
    {u"Monotype Corsiva", u"Z003"},
    {u"ITC Zapf Chancery", u"Z003"},
    {u"ZapfDingbats", u"D050000L"},
    {u"ITC Zapf Dingbats", u"D050000L"},
    {u"Verdana", u"DejaVu Sans"},
    {u"Tahoma", u"DejaVu Sans"},
    {u"Segoe UI", u"DejaVu Sans"},
    {u"MS Sans Serif", u"DejaVu Sans"},
    {u"Microsoft Sans Serif", u"DejaVu Sans"},
    {u"System", u"DejaVu Sans"},
    {u"MS Shell Dlg", u"DejaVu Sans"},
    {u"MS Shell Dlg 2", u"DejaVu Sans"},
    {u"Lucida Console", u"DejaVu Sans Mono"},
    {u"Consolas", u"DejaVu Sans Mono"},
    {u"Georgia", u"DejaVu Serif"},
    {u"MS Serif", u"DejaVu Serif"},
};

// Host folders of the font packages the fonts folder is filled from.
constexpr const char* kHostFontFolders[] = {
    "/usr/share/fonts/truetype/liberation2",
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/opentype/urw-base35",
};

// Maps the platform fonts path into the host tree; false when it cannot be mapped.
bool FontsFolder(fs::path* out) {
  return MapPath(u"C:\\WINDOWS\\Fonts", out);
}

// The fonts folder of the current machine root, looked up once a root.
bool CachedFontsFolder(Registry& r, fs::path* out) {
  // Looked up again when the machine root changes or the last lookup failed. A failure leaves the
  // folder empty, so the next call retries. Callers hold r.lock.
  fs::path root = MachineRoot();
  if (root != r.root || r.folder.empty()) {
    if (!FontsFolder(&r.folder)) {
      r.folder.clear();
      return false;
    }
    r.root = root;
  }
  *out = r.folder;
  return true;
}

bool IsFontFile(const fs::path& p) {
  std::string ext = p.extension().string();
  // The extension is lowercased first, so ".TTF" counts.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return char(std::tolower(c)); });
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc";
}

// Null when the file cannot be opened or read, is empty, or is above 256 MiB (268435456 bytes).
std::shared_ptr<const std::vector<BYTE>> ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return nullptr;
  }
  auto bytes = std::make_shared<std::vector<BYTE>>();
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size <= 0 || size > (std::streamoff(256) << 20)) {
    return nullptr;
  }
  bytes->resize(size_t(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes->data()), size);
  return in ? bytes : nullptr;
}

// The entries of every face of a font file (memory or file); empty when
// FreeType reads none.
std::vector<Entry> ReadEntries(std::shared_ptr<const std::vector<BYTE>> bytes) {
  std::vector<Entry> found;
  // The count starts at 1 and is replaced by the first face's face count, so a collection of three
  // faces yields indices 0 to 2. At most 64 faces are read, and the first one that fails to open
  // ends the loop.
  for (int index = 0, count = 1; index < count && index < 64; ++index) {
    auto face = FaceImpl::Open(bytes, index);
    if (!face) {
      break;
    }
    count = int(face->ft()->num_faces);
    Entry e;
    const FaceInfo& info = face->Info();
    // Names are folded here so matching compares only folded strings.
    e.family = FoldCase(info.family);
    e.fullName = FoldCase(info.fullName);
    e.weight = info.weight;
    e.italic = info.italic;
    e.fixedPitch = info.fixedPitch;
    e.symbol = info.symbol;
    e.index = index;
    e.bytes = bytes;
    e.face = std::move(face);
    found.push_back(std::move(e));
  }
  return found;
}

// Scans the fonts folder again when the machine root changed; the faces are
// opened when first matched, so only their names are kept open here.
void ScanInstalled(Registry& r) {
  fs::path folder;
  // Nothing to do when the folder is unknown or already scanned.
  if (!CachedFontsFolder(r, &folder) || folder == r.scanned) {
    return;
  }
  // Cached matches are cleared and installed entries rebuilt from scratch; private entries survive
  // the rescan.
  r.matched.clear();
  std::erase_if(r.entries, [](const Entry& e) { return !e.priv; });
  r.scanned = folder;
  std::error_code ec;
  std::vector<fs::path> files;
  // Iteration errors go to ec and end the loop, so a missing folder yields no entries.
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (IsFontFile(item.path())) {
      files.push_back(item.path());
    }
  }
  // Sorted so entries, and therefore tie-breaks, keep the same order across scans.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto bytes = ReadWhole(file);
    if (!bytes) {
      continue;
    }
    for (Entry& e : ReadEntries(bytes)) {
      e.file = file;
      r.entries.push_back(std::move(e));
    }
  }
}

// A linear search of kSubstitutes on folded names; the first match wins, and an unknown name gives
// an empty string.
std::u16string SubstituteOf(const std::u16string& folded) {
  for (auto [name, substitute] : kSubstitutes) {
    if (FoldCase(name) == folded) {
      return FoldCase(substitute);
    }
  }
  return {};
}

// Distance of a face from what the logical font asks: italic first, then
// weight; private faces win ties.
int Distance(const Entry& e, const LOGFONTW& lf) {
  // A weight of FW_DONTCARE asks for normal. Asking for 700 upright from an installed italic at
  // 400 gives (300 + 2000) * 2 + 1 = 4601.
  int weight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : int(lf.lfWeight);
  int d = std::abs(int(e.weight) - weight);
  if (bool(lf.lfItalic) != e.italic) {
    d += 2000;
  }
  // Doubling leaves the low bit to the private flag, so the flag only separates faces that are
  // otherwise equal.
  return d * 2 + (e.priv ? 0 : 1);
}

// Among entries whose family or full name equals the folded name, keeps the nearest; the strict <
// keeps the earliest on a tie. Null when none matches.
const Entry* Best(const Registry& r, const std::u16string& family, const LOGFONTW& lf) {
  const Entry* best = nullptr;
  for (const Entry& e : r.entries) {
    if ((e.family == family || e.fullName == family) &&
        (!best || Distance(e, lf) < Distance(*best, lf))) {
      best = &e;
    }
  }
  return best;
}

}  // namespace

// Fills the fonts folder from the host package folders and forces a rescan. It takes the registry
// lock only at the end, so callers must not hold it.
bool InstallSystemFonts() {
  fs::path folder;
  if (!FontsFolder(&folder)) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Each package file is linked into the folder (copied where links fail),
  // so that a machine root costs no space for the fonts it shares.
  for (const char* host : kHostFontFolders) {
    // A missing host folder contributes nothing.
    for (const auto& item : fs::directory_iterator(host, ec)) {
      if (!IsFontFile(item.path())) {
        continue;
      }
      fs::path target = folder / item.path().filename();
      // symlink_status looks at a link itself, so an existing target, even a dangling link, is
      // left as it is.
      if (fs::exists(fs::symlink_status(target))) {
        continue;
      }
      std::error_code linkError;
      fs::create_symlink(item.path(), target, linkError);
      if (linkError) {
        fs::copy_file(item.path(), target, linkError);
        if (linkError) {
          SetLastError(ERROR_WRITE_FAULT);
          return false;
        }
      }
    }
  }
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.scanned.clear();  // scanned again on the next match
  return true;
}

// Refreshes the installed faces, then tries the asked name, its substitute, a fallback by charset,
// pitch and family, and finally the first entry. Results are cached by folded name, weight,
// italic, pitch-and-family and charset.
std::shared_ptr<const Face> MatchFont(const LOGFONTW& lf) {
  Registry& r = TheRegistry();
  {
    fs::path folder;
    std::lock_guard guard(r.lock);
    // A fonts folder not yet scanned that holds no font file is filled first. The registry lock is
    // released around InstallSystemFonts because that function takes the lock itself.
    if (CachedFontsFolder(r, &folder) && folder != r.scanned) {
      bool empty = true;
      std::error_code ec;
      for (const auto& item : fs::directory_iterator(folder, ec)) {
        empty = empty && !IsFontFile(item.path());
      }
      if (empty) {
        r.lock.unlock();
        InstallSystemFonts();
        r.lock.lock();
      }
    }
    ScanInstalled(r);
  }
  std::lock_guard guard(r.lock);
  size_t n = 0;
  // The face name need not be terminated within LF_FACESIZE characters.
  while (n < LF_FACESIZE && lf.lfFaceName[n] != 0) {
    ++n;
  }
  std::u16string name = FoldCase(std::u16string_view(lf.lfFaceName, n));
  auto key = std::make_tuple(name, lf.lfWeight, lf.lfItalic, lf.lfPitchAndFamily, lf.lfCharSet);
  if (auto it = r.matched.find(key); it != r.matched.end()) {
    return it->second;
  }
  // An empty name goes straight to the fallback.
  const Entry* e = name.empty() ? nullptr : Best(r, name, lf);
  if (!e && !name.empty()) {
    std::u16string substitute = SubstituteOf(name);
    e = substitute.empty() ? nullptr : Best(r, substitute, lf);
  }
  if (!e) {
    // No face by that name: the nearest by pitch, family and charset.
    BYTE family = lf.lfPitchAndFamily & 0xF0;
    const char16_t* fallback = u"Liberation Sans";
    // The charset is checked before pitch and family, so a symbol-charset request gets the symbol
    // face even when it asks for fixed pitch. The low two bits hold the pitch.
    if (lf.lfCharSet == SYMBOL_CHARSET) {
      fallback = u"Standard Symbols PS";
    } else if ((lf.lfPitchAndFamily & 0x03) == FIXED_PITCH || family == FF_MODERN) {
      fallback = u"Liberation Mono";
    } else if (family == FF_ROMAN) {
      fallback = u"Liberation Serif";
    }
    e = Best(r, FoldCase(fallback), lf);
  }
  // Last resort: the first entry, whatever its name.
  if (!e && !r.entries.empty()) {
    e = &r.entries.front();
  }
  if (!e) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The cache holds its own reference to the face.
  r.matched[key] = e->face;
  return e->face;
}

// Returns the asked platform name when the chosen face's family is that name's substitute: "Arial"
// matched to a Liberation Sans face returns "Arial". Every other case returns empty.
std::u16string PlatformFaceName(const LOGFONTW& lf, const Face& face) {
  size_t n = 0;
  while (n < LF_FACESIZE && lf.lfFaceName[n] != 0) {
    ++n;
  }
  const std::u16string asked(lf.lfFaceName, n);
  const std::u16string substitute = SubstituteOf(FoldCase(asked));
  if (asked.empty() || substitute.empty() || substitute != FoldCase(face.Info().family)) {
    return {};
  }
  return asked;
}

std::vector<std::u16string> FamilyNames() {
  LOGFONTW any{};
  MatchFont(any);  // fills and scans the folder
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  std::vector<std::u16string> names;
  // Installed families come first, each once under its own spelling. Then come platform names
  // whose substitute is installed and that are not installed themselves.
  std::map<std::u16string, bool> seen;
  for (const Entry& e : r.entries) {
    if (!seen[e.family]) {
      seen[e.family] = true;
      names.push_back(e.face->Info().family);
    }
  }
  for (auto [name, substitute] : kSubstitutes) {
    if (seen.count(FoldCase(substitute)) && !seen[FoldCase(name)]) {
      seen[FoldCase(name)] = true;
      names.push_back(name);
    }
  }
  return names;
}

// The bytes are copied, so the caller's buffer need not outlive the call. Every face read from it
// becomes a private entry under one new token, which is returned as the handle. faces receives the
// face count, or stays 0 on failure.
HANDLE AddMemoryFont(std::span<const BYTE> bytes, DWORD* faces) {
  if (faces != nullptr) {
    *faces = 0;
  }
  auto copy = std::make_shared<const std::vector<BYTE>>(bytes.begin(), bytes.end());
  std::vector<Entry> found = ReadEntries(copy);
  if (found.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  uintptr_t token = r.nextToken++;
  // Any change to the entries clears matched, so no cached result outlives the entry list it came
  // from.
  r.matched.clear();
  for (Entry& e : found) {
    e.priv = true;
    e.owner = token;
    r.entries.push_back(std::move(e));
  }
  if (faces != nullptr) {
    *faces = DWORD(found.size());
  }
  return reinterpret_cast<HANDLE>(token);
}

// Removes every entry added under the token; token 0 matches nothing. Faces already handed out
// stay alive through their shared_ptr.
bool RemoveMemoryFont(HANDLE token) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  uintptr_t t = reinterpret_cast<uintptr_t>(token);
  r.matched.clear();
  size_t removed =
      t == 0 ? 0 : std::erase_if(r.entries, [t](const Entry& e) { return e.owner == t; });
  if (removed == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

// Reads a font file by its platform path and adds each face as an entry (private when asked),
// returning the face count or 0.
int AddFontFile(const WCHAR* windowsPath, bool privateToProcess) {
  fs::path file;
  if (windowsPath == nullptr || !MapPath(windowsPath, &file)) {
    if (windowsPath == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
    return 0;
  }
  auto bytes = ReadWhole(file);
  if (!bytes) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::vector<Entry> found = ReadEntries(bytes);
  if (found.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.matched.clear();
  for (Entry& e : found) {
    e.priv = privateToProcess;
    e.file = file;
    r.entries.push_back(std::move(e));
  }
  return int(found.size());
}

// Removes entries from that file with no memory owner, compared by mapped path; this includes
// installed entries scanned from the same path.
bool RemoveFontFile(const WCHAR* windowsPath) {
  fs::path file;
  if (windowsPath == nullptr || !MapPath(windowsPath, &file)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  r.matched.clear();
  size_t removed =
      std::erase_if(r.entries, [&](const Entry& e) { return e.owner == 0 && e.file == file; });
  if (removed == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace plat::fonts
