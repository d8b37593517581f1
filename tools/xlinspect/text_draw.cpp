// Glyph outlines of text runs through FreeType.
#include "text_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>

#include "tools/genfonts/font_sources.h"

namespace xlinspect {

namespace {

// Windows-1252 at 0x80..0x9F; the code page the resident text fonts take.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Owns one FreeType face together with the font bytes it was opened from; symbol records that
// OpenFace selected a symbol-encoded charmap, which changes how Outlines looks up codes.
struct Face {
  std::vector<uint8_t> file;  // kept for FreeType while the face lives
  FT_Face face = nullptr;
  bool symbol = false;
  ~Face() {
    if (face != nullptr) {
      FT_Done_Face(face);
    }
  }
};

// One FreeType library per process, created on the first call; if initialisation fails it stays
// null and every OpenFace fails.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return library;
}

// Handed to the FT_Outline_Decompose callbacks as their user pointer: out receives the segments, m
// maps font units to device pixels in the same a..f layout as TextRunSpec, last keeps the previous
// point in font units for ConicTo, and open tells MoveTo that a contour needs closing.
struct Builder {
  std::vector<OutlineSegment>* out;
  // Font units (y up) to device pixels.
  double m[6];
  FT_Vector last{};
  bool open = false;
  void Point(const FT_Vector* v, double* x, double* y) const {
    *x = m[0] * double(v->x) + m[2] * double(v->y) + m[4];
    *y = m[1] * double(v->x) + m[3] * double(v->y) + m[5];
  }
};

// Each contour begins with a move, so the contour before it is closed here; Outlines closes the
// final one after the decomposition.
int MoveTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  if (b->open) {
    b->out->push_back({OutlineSegment::Kind::kClose, {}});
  }
  OutlineSegment s{OutlineSegment::Kind::kMove, {}};
  b->Point(to, &s.p[0], &s.p[1]);
  b->out->push_back(s);
  b->last = *to;
  b->open = true;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  OutlineSegment s{OutlineSegment::Kind::kLine, {}};
  b->Point(to, &s.p[0], &s.p[1]);
  b->out->push_back(s);
  b->last = *to;
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  OutlineSegment s{OutlineSegment::Kind::kCurve, {}};
  b->Point(c1, &s.p[0], &s.p[1]);
  b->Point(c2, &s.p[2], &s.p[3]);
  b->Point(to, &s.p[4], &s.p[5]);
  b->out->push_back(s);
  b->last = *to;
  return 0;
}

// Raises the quadratic to a cubic with controls two thirds of the way from each end toward c. This
// is done in font units before the affine transform, which leaves the curve unchanged. Example:
// from (0,0) via (30,0) to (30,30) gives controls (20,0) and (30,10).
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* b = static_cast<Builder*>(user);
  const FT_Vector p0 = b->last;
  const FT_Vector c1{p0.x + 2 * (c->x - p0.x) / 3, p0.y + 2 * (c->y - p0.y) / 3};
  const FT_Vector c2{to->x + 2 * (c->x - to->x) / 3, to->y + 2 * (c->y - to->y) / 3};
  return CubicTo(&c1, &c2, to, user);
}

// Takes ownership of the bytes and returns null when the library is missing, the bytes are empty
// or FreeType rejects them. A symbol-encoded charmap wins, and the last one listed stays selected;
// otherwise the Unicode charmap is requested.
std::unique_ptr<Face> OpenFace(std::vector<uint8_t> file) {
  auto f = std::make_unique<Face>();
  f->file = std::move(file);
  if (Library() == nullptr || f->file.empty() ||
      FT_New_Memory_Face(Library(), f->file.data(), FT_Long(f->file.size()), 0, &f->face) != 0) {
    return nullptr;
  }
  for (int i = 0; i < f->face->num_charmaps; ++i) {
    const FT_Encoding e = f->face->charmaps[i]->encoding;
    if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_MS_SYMBOL) {
      f->symbol = true;
      FT_Set_Charmap(f->face, f->face->charmaps[i]);
    }
  }
  if (!f->symbol) {
    FT_Select_Charmap(f->face, FT_ENCODING_UNICODE);
  }
  return f;
}

// Reads the whole file in 64 KiB chunks; a file that does not open gives an empty vector, which
// OpenFace turns into a null face.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(in);
  }
  return bytes;
}

}  // namespace

bool IsResidentFont(const std::string& name) {
  return genfonts::SourceOfPrinterName(name) != nullptr;
}

// Resident faces are keyed by font file, so printer names that map to the same file share one
// face. A soft font is keyed together with its glyph count, so after more glyphs arrive a new face
// is built from the larger set.
struct TextFonts::Cache {
  std::map<std::string, std::unique_ptr<Face>> resident;
  // Soft fonts by their record and the glyphs it held when its file was made.
  std::map<std::pair<const SoftFont*, size_t>, std::unique_ptr<Face>> soft;
};

TextFonts::TextFonts() : cache_(std::make_unique<Cache>()) {}
TextFonts::~TextFonts() = default;

bool TextFonts::Outlines(TextRunSpec& run,
                         const std::map<std::string, std::shared_ptr<const SoftFont>>& softFonts,
                         std::vector<OutlineSegment>* out) {
  const SoftFont* soft = nullptr;
  Face* face = nullptr;
  if (auto it = softFonts.find(run.fontName); it != softFonts.end()) {
    soft = it->second.get();
    // Technology 1 soft fonts are drawn as outlines through a face built from the font; other
    // technologies leave face null and are drawn from their bitmaps below.
    if (soft->technology == 1) {
      auto& slot = cache_->soft[{soft, soft->glyphs.size()}];
      if (!slot) {
        // A null face is stored here too, and because !slot stays true the open is retried on the
        // next call.
        slot = OpenFace(SoftFontFile(*soft));
      }
      face = slot.get();
      if (face == nullptr) {
        return false;
      }
    }
  } else if (const genfonts::FontSource* src = genfonts::SourceOfPrinterName(run.fontName)) {
    auto& slot = cache_->resident[src->file];
    if (!slot) {
      slot = OpenFace(ReadFile(std::string(genfonts::kFontRoot) + src->file));
    }
    face = slot.get();
    if (face == nullptr) {
      return false;
    }
  } else {
    return false;
  }
  // The negated test also catches NaN; such runs return true with no output and leave the cursor
  // unmoved.
  if (!(run.charSize > 0) || run.charSize > 1e5) {
    return true;  // nothing visible
  }
  // The character matrix in y-up user space: rotation, shear, scale, size.
  const double t = run.angle * M_PI / 180;
  const double ca = std::cos(t), sa = std::sin(t);
  const double h = run.charSize;
  const double m00 = run.scaleX * h, m01 = run.shearX * run.scaleY * h;
  const double m10 = run.shearY * run.scaleX * h, m11 = run.scaleY * h;
  const double r00 = ca * m00 - sa * m10, r01 = ca * m01 - sa * m11;
  const double r10 = sa * m00 + ca * m10, r11 = sa * m01 + ca * m11;
  double x = run.x, y = run.y;
  for (size_t i = 0; i < run.codes.size(); ++i) {
    const uint32_t code = run.codes[i];
    double advance = 0;  // em fractions
    // Em (y up) to user (y down) at the pen, then user to device.
    auto place = [&](double units, double* m) {
      const double k = 1.0 / units;
      const double ux0 = r00 * k, uy0 = -r10 * k, ux1 = r01 * k, uy1 = -r11 * k;
      m[0] = run.a * ux0 + run.c * uy0;
      m[1] = run.b * ux0 + run.d * uy0;
      m[2] = run.a * ux1 + run.c * uy1;
      m[3] = run.b * ux1 + run.d * uy1;
      m[4] = run.a * x + run.c * y + run.e;
      m[5] = run.b * x + run.d * y + run.f;
    };
    if (soft != nullptr && soft->technology != 1) {
      // A bitmap glyph at device resolution: each run of set pixels a box.
      auto g = soft->glyphs.find(static_cast<uint16_t>(code));
      if (g != soft->glyphs.end()) {
        const SoftGlyph& b = g->second;
        // Rows are packed most significant bit first and padded to whole bytes, so width 10 gives
        // stride 2. The boxes start at the pen in device pixels, shifted right by left and placed
        // so that row 0 sits top pixels above it; size, scale, shear and angle do not apply.
        const size_t stride = (size_t{b.width} + 7) / 8;
        const double ox = run.a * x + run.c * y + run.e, oy = run.b * x + run.d * y + run.f;
        for (int row = 0; row < b.height; ++row) {
          for (int col = 0; col < b.width;) {
            auto bit = [&](int cx) {
              return (b.rows[size_t(row) * stride + size_t(cx) / 8] >> (7 - cx % 8) & 1) != 0;
            };
            if (!bit(col)) {
              ++col;
              continue;
            }
            int end = col;
            while (end < b.width && bit(end)) {
              ++end;
            }
            const double x0 = ox + b.left + col, x1 = ox + b.left + end;
            const double y0 = oy - b.top + row, y1 = y0 + 1;
            out->push_back({OutlineSegment::Kind::kMove, {x0, y0}});
            out->push_back({OutlineSegment::Kind::kLine, {x1, y0}});
            out->push_back({OutlineSegment::Kind::kLine, {x1, y1}});
            out->push_back({OutlineSegment::Kind::kLine, {x0, y1}});
            out->push_back({OutlineSegment::Kind::kClose, {}});
            // Scanning resumes after the run. advance stays 0 for bitmap glyphs, so only explicit
            // spacing moves the pen.
            col = end;
          }
        }
      }
    } else {
      // A soft TrueType glyph is found by its code and drawn with the glyph id recorded for it; a
      // code that was never downloaded gets 0 and draws nothing.
      FT_UInt glyph = 0;
      if (soft != nullptr) {
        auto g = soft->glyphs.find(static_cast<uint16_t>(code));
        glyph = g != soft->glyphs.end() ? g->second.glyphId : 0;
      } else if (face->symbol) {
        glyph = FT_Get_Char_Index(face->face, code);
        if (glyph == 0) {
          glyph = FT_Get_Char_Index(face->face, 0xF000 + code);
        }
      } else {
        // Only 0x80..0x9F differ between Windows-1252 and Unicode; every other code is used as its
        // Unicode value.
        const uint32_t u = code >= 0x80 && code < 0xA0 ? kCp1252High[code - 0x80] : code;
        glyph = FT_Get_Char_Index(face->face, u);
      }
      // Falling back to 1000 keeps place and the advance from dividing by zero.
      const double units = face->face->units_per_EM != 0 ? face->face->units_per_EM : 1000;
      // FT_LOAD_NO_SCALE leaves the outline in font units, so place's matrix does all the scaling.
      // Missing glyphs and glyphs that are not outlines draw nothing and leave advance at 0.
      if (glyph != 0 &&
          FT_Load_Glyph(face->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 &&
          face->face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        Builder builder{out, {}};
        place(units, builder.m);
        // Zero shift and delta pass the coordinates through unchanged.
        FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
        FT_Outline_Decompose(&face->face->glyph->outline, &funcs, &builder);
        if (builder.open) {
          out->push_back({OutlineSegment::Kind::kClose, {}});
        }
        // Under FT_LOAD_NO_SCALE the advance is in font units, so dividing gives em fractions.
        advance = double(face->face->glyph->advance.x) / units;
      }
    }
    // Explicit spacing at this index replaces the advance on both axes, and a missing axis counts
    // as 0.
    if (i < run.spacingX.size() || i < run.spacingY.size()) {
      x += i < run.spacingX.size() ? run.spacingX[i] : 0;
      y += i < run.spacingY.size() ? run.spacingY[i] : 0;
    } else {
      // The font's advance along the turned baseline.
      x += r00 * advance;
      // User y points down while r10 is a y-up term, hence the subtraction. Example: angle 0,
      // charSize 10 and an advance of 0.5 em move x by 5.
      y -= r10 * advance;
    }
  }
  // Stores the pen so that the caller's next run continues where this one ended.
  run.x = x;
  run.y = y;
  return true;
}

}  // namespace xlinspect
