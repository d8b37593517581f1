/*
 * Renders a page's drawing commands into an RGB image at a chosen output resolution. Run applies
 * the commands in order: device images go to DrawDeviceImage, HP-GL/2 text goes to a small fill
 * interpreter, and operators are dispatched through a 256-entry handler table. Operators build a
 * graphics state (transform, brush, pen, clip list, raster operation, text settings) and a current
 * path in 600-dpi device pixels. Painting rasterises that path with cairo into an 8-bit coverage
 * mask, multiplies in each clip's coverage, then merges the paint into the page pixel by pixel
 * through a three-operand raster operation. PushGS/PopGS save and restore the state, but the
 * current path, cursor and raster patterns live outside it.
 */
#include "vector_draw.h"

#include "text_draw.h"
#include "vector_check.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

namespace xlinspect {
namespace {

using namespace xl;

// Every path coordinate is in pixels at this resolution; k_ rescales them to the output dpi.
constexpr int kDeviceDpi = 600;
constexpr double kKappa = 0.5522847498307936;  // Bézier quarter circle

// The defaulted equality is what Combine uses to spot white pattern samples in transparent mode.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A brush or pen: nothing, one colour, or a raster pattern placed from an
// origin in device pixels.
struct Paint {
  // A default Paint is a solid black colour, which is also what SourceOf returns when no colour
  // attribute is present.
  enum class Kind { kNull, kColour, kPattern } kind = Kind::kColour;
  Rgb colour;
  // Key into patterns_; the origin is the device pixel where tile column and row 0 start.
  int pattern = 0;
  int originX = 0, originY = 0;
};

// A tile of width x height source pixels stretched over destWidth x destHeight device pixels;
// PatternAt maps a device pixel to a source pixel by integer scaling.
struct RasterPattern {
  int width = 0, height = 0;          // source pixels
  int destWidth = 0, destHeight = 0;  // device pixels one tile covers
  std::vector<Rgb> pixels;            // width x height
  int rowsRead = 0;
};

// A path in device pixels (600 dpi): moves, lines, curves, closes.
struct Segment {
  // p holds one point (p[0], p[1]) for a move or line, three points (two controls, then the end)
  // for a curve, and nothing for a close.
  enum class Kind { kMove, kLine, kCurve, kClose } kind;
  double p[6];
};
using Path = std::vector<Segment>;

// evenOdd picks the fill rule used for the clip's coverage; exterior inverts that coverage so
// painting survives only outside the path.
struct ClipPath {
  Path path;
  bool evenOdd = false;
  bool exterior = false;
};

// x' = a x + c y + e, y' = b x + d y + f: user units to device pixels.
struct Transform {
  // Defaults to the identity, so an untransformed user unit is one device pixel.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  PathPoint Apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  // this, then `m` applied in user space first (this * m).
  Transform Then(const Transform& m) const {
    // Composition example: this = translate by (10, 0), m = scale by 2, giving a = 2, e = 10;
    // Apply(1, 0) is then 12, i.e. m first (1 to 2), then this (+10).
    return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
  }
};

// Everything PushGS copies, including the clip paths and the palette, so each save duplicates
// those vectors.
struct State {
  Transform ctm;
  Paint brush, pen;
  double penWidth = 1;
  int cap = 0, join = 0;
  double miterLimit = 10;
  std::vector<double> dashes;
  double dashOffset = 0;
  int fillMode = 0;  // 0 non-zero winding, 1 even-odd
  // When 1, paths added by SetClipReplace/SetClipIntersect use the even-odd rule.
  int clipMode = 0;
  // An 8-bit truth table that Rop3 evaluates per colour channel.
  int rop = 252;
  bool sourceTransparent = false;
  // When set, Combine skips pure white pattern samples, leaving the page under them.
  bool patternTransparent = false;
  int colorSpace = 2;  // 1 grey, 2 RGB
  // Entries are 1 byte (grey) or 3 bytes (RGB) each; PaletteEntry indexes it.
  std::vector<uint8_t> palette;
  // Every entry's coverage is multiplied into the mask, so the list acts as an intersection; empty
  // means the whole page.
  std::vector<ClipPath> clip;
  // Text: the font SetFont selected and the character state.
  std::string font;
  // Text settings are copied into a TextRunSpec by TextOutlines.
  double charSize = 0;
  double scaleX = 1, scaleY = 1, shearX = 0, shearY = 0, bold = 0;
  int angle = 0;
};

// Bit i of rop is the output when bit 2 of i is the pattern bit, bit 1 the source bit and bit 0
// the destination bit; the loop evaluates this bitwise over all eight bits at once. Example: 0xF0
// sets bits 4 to 7, each of which contributes p for one s/d combination; OR-ing all four gives p,
// so the result is the pattern colour.
uint8_t Rop3(int rop, uint8_t d, uint8_t s, uint8_t p) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) {
    if (rop >> i & 1) {
      r |= static_cast<unsigned>((i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d));
    }
  }
  return static_cast<uint8_t>(r);
}

// A one-shot renderer: it holds references to the page and the output image, which must outlive
// it.
class Drawer {
 public:
  // k_ is output pixels per device pixel; at 300 dpi it is 0.5.
  Drawer(const Page& page, int dpi, RgbImage* out)
      : page_(page), dpi_(dpi), k_(static_cast<double>(dpi) / kDeviceDpi), out_(*out) {}

  void Run() {
    // Order matters: each command sees the state left by all earlier ones.
    for (const DrawCommand& c : page_.drawing) {
      switch (c.kind) {
        case DrawCommand::Kind::kImage:
          // An image index outside page_.images is skipped.
          if (c.image < page_.images.size()) {
            DrawImage(page_.images[c.image]);
          }
          break;
        case DrawCommand::Kind::kHpgl:
          Hpgl(c.text);
          break;
        case DrawCommand::Kind::kOperator:
          // Operators with no handler in the table are ignored.
          if (const Handler h = kHandlers[c.op.code]) {
            (this->*h)(c);
          }
          break;
      }
    }
  }

 private:
  using Handler = void (Drawer::*)(const DrawCommand&);
  // Built once by MakeHandlers during static initialisation.
  static const std::array<Handler, 256> kHandlers;
  static std::array<Handler, 256> MakeHandlers();

  // Values outside ±1e6, and NaN (whose comparisons are false), yield the fallback so the int
  // conversion cannot overflow.
  static int Int(const Operator& op, uint8_t id, int fallback = 0) {
    const double v = op.number(id, fallback);
    return v >= -1e6 && v <= 1e6 ? static_cast<int>(v) : fallback;
  }

  // ---- graphics state -------------------------------------------------------

  void PushGS(const DrawCommand&) {
    // At most 4096 saved states; further pushes are dropped, so the matching pops restore an older
    // state.
    if (stack_.size() < 4096) {
      stack_.push_back(gs_);
    }
  }
  void PopGS(const DrawCommand&) {
    // A pop with nothing saved leaves the state alone.
    if (!stack_.empty()) {
      gs_ = stack_.back();
      stack_.pop_back();
    }
  }
  void SetPageOrigin(const DrawCommand& c) {
    if (const Attribute* a = c.op.find(kPageOrigin)) {
      // The translation is composed on the user side, so the new origin lands where user point (x,
      // y) was.
      gs_.ctm = gs_.ctm.Then({1, 0, 0, 1, a->value.number(0), a->value.number(1)});
    }
  }
  void SetPageRotation(const DrawCommand& c) {
    // Degrees to radians, composed as a rotation in user space.
    const double r = c.op.number(kPageAngle) * M_PI / 180;
    gs_.ctm = gs_.ctm.Then({std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0});
  }
  void SetPageScale(const DrawCommand& c) {
    if (const Attribute* a = c.op.find(kPageScale)) {
      gs_.ctm = gs_.ctm.Then({a->value.number(0), 0, 0, a->value.number(1), 0, 0});
    }
  }
  // Back to the identity, so user units become device pixels again.
  void SetPageDefaultCTM(const DrawCommand&) { gs_.ctm = {}; }
  void SetColorSpace(const DrawCommand& c) {
    gs_.colorSpace = Int(c.op, kColorSpace, 2);
    // The palette is cleared on every colour-space change; it is kept only if this command carries
    // new palette data.
    gs_.palette.clear();
    if (const Attribute* p = c.op.find(kPaletteData)) {
      gs_.palette = p->value.bytes;
    }
  }
  // Masked to 8 bits because Rop3 reads only bits 0 to 7.
  void SetROP(const DrawCommand& c) { gs_.rop = Int(c.op, kROP3, 252) & 0xFF; }
  void SetSourceTxMode(const DrawCommand& c) { gs_.sourceTransparent = Int(c.op, kTxMode) == 1; }
  void SetPatternTxMode(const DrawCommand& c) { gs_.patternTransparent = Int(c.op, kTxMode) == 1; }
  void SetFillMode(const DrawCommand& c) { gs_.fillMode = Int(c.op, kFillMode); }
  void SetClipMode(const DrawCommand& c) { gs_.clipMode = Int(c.op, kClipMode); }
  void SetPenWidth(const DrawCommand& c) { gs_.penWidth = c.op.number(kPenWidth, 1); }
  void SetLineCap(const DrawCommand& c) { gs_.cap = Int(c.op, kLineCapStyle); }
  void SetLineJoin(const DrawCommand& c) { gs_.join = Int(c.op, kLineJoinStyle); }
  void SetMiterLimit(const DrawCommand& c) {
    // Kept at 1 or more, matching cairo's meaningful range.
    gs_.miterLimit = std::max(1.0, c.op.number(kMiterLength, 10));
  }
  void SetLineDash(const DrawCommand& c) {
    gs_.dashes.clear();
    // Without a dash-style attribute the dash list stays empty, which strokes solid.
    gs_.dashOffset = c.op.number(kDashOffset);
    if (const Attribute* d = c.op.find(kLineDashStyle)) {
      gs_.dashes = d->value.numbers;
    }
  }

  // Attributes are tried in a fixed order: null brush/pen, RGB (only with exactly three values),
  // grey level, pattern id; with none of them the result is solid black. A pattern's origin is
  // taken through the current transform into device pixels and rounded; without one it is the user
  // origin.
  Paint SourceOf(const Operator& op) const {
    Paint p;
    if (op.find(kNullBrush) || op.find(kNullPen)) {
      p.kind = Paint::Kind::kNull;
    } else if (const Attribute* a = op.find(kRGBColor); a && a->value.count() == 3) {
      p.colour = {a->value.bytes[0], a->value.bytes[1], a->value.bytes[2]};
    } else if (const Attribute* g = op.find(kGrayLevel)) {
      // Clamped to 0..255 before the conversion.
      const auto v = static_cast<uint8_t>(std::clamp(g->value.number(), 0.0, 255.0));
      p.colour = {v, v, v};
    } else if (const Attribute* id = op.find(kPatternSelectID)) {
      p.kind = Paint::Kind::kPattern;
      p.pattern = static_cast<int>(id->value.number());
      if (const Attribute* o = op.find(kPatternOrigin)) {
        const PathPoint at = gs_.ctm.Apply(o->value.number(0), o->value.number(1));
        p.originX = static_cast<int>(std::lround(at.x));
        p.originY = static_cast<int>(std::lround(at.y));
      } else {
        const PathPoint at = gs_.ctm.Apply(0, 0);
        p.originX = static_cast<int>(std::lround(at.x));
        p.originY = static_cast<int>(std::lround(at.y));
      }
    }
    return p;
  }
  void SetBrushSource(const DrawCommand& c) { gs_.brush = SourceOf(c.op); }
  void SetPenSource(const DrawCommand& c) { gs_.pen = SourceOf(c.op); }

  // ---- text -------------------------------------------------------------------

  void SetFont(const DrawCommand& c) {
    if (const Attribute* n = c.op.find(kFontName)) {
      gs_.font = n->value.text();
    }
    // Without a size attribute the previous size is kept.
    gs_.charSize = c.op.number(kCharSize, gs_.charSize);
  }
  void SetCharScale(const DrawCommand& c) {
    if (const Attribute* a = c.op.find(kCharScale)) {
      gs_.scaleX = a->value.number(0);
      gs_.scaleY = a->value.number(1);
    }
  }
  void SetCharShear(const DrawCommand& c) {
    if (const Attribute* a = c.op.find(kCharShear)) {
      gs_.shearX = a->value.number(0);
      gs_.shearY = a->value.number(1);
    }
  }
  void SetCharAngle(const DrawCommand& c) { gs_.angle = Int(c.op, kCharAngle); }
  void SetCharBoldValue(const DrawCommand& c) { gs_.bold = c.op.number(kCharBoldValue); }
  // The run's glyph outlines in device pixels; the cursor moves past it.
  Path TextOutlines(const DrawCommand& c) {
    TextRunSpec run;
    run.fontName = gs_.font;
    run.charSize = gs_.charSize;
    run.scaleX = gs_.scaleX;
    run.scaleY = gs_.scaleY;
    run.shearX = gs_.shearX;
    run.shearY = gs_.shearY;
    run.bold = gs_.bold;
    run.angle = gs_.angle;
    if (const Attribute* t = c.op.find(kTextData)) {
      for (size_t i = 0; i < t->value.count(); ++i) {
        run.codes.push_back(static_cast<uint32_t>(t->value.number(i)));
      }
    }
    if (const Attribute* x = c.op.find(kXSpacingData)) {
      run.spacingX = x->value.numbers;
    }
    if (const Attribute* y = c.op.find(kYSpacingData)) {
      run.spacingY = y->value.numbers;
    }
    run.x = user_.x;
    run.y = user_.y;
    const Transform& m = gs_.ctm;
    run.a = m.a, run.b = m.b, run.c = m.c, run.d = m.d, run.e = m.e, run.f = m.f;
    std::vector<OutlineSegment> outline;
    Path path;
    if (!fonts_.Outlines(run, page_.softFonts, &outline)) {
      return path;
    }
    user_ = {run.x, run.y};
    for (const OutlineSegment& o : outline) {
      // The kinds map one to one, and the points are copied as they are since the outline is
      // already in device pixels.
      Segment s{Segment::Kind::kMove, {}};
      switch (o.kind) {
        case OutlineSegment::Kind::kMove:
          s.kind = Segment::Kind::kMove;
          break;
        case OutlineSegment::Kind::kLine:
          s.kind = Segment::Kind::kLine;
          break;
        case OutlineSegment::Kind::kCurve:
          s.kind = Segment::Kind::kCurve;
          break;
        case OutlineSegment::Kind::kClose:
          s.kind = Segment::Kind::kClose;
          break;
      }
      std::copy(o.p, o.p + 6, s.p);
      path.push_back(s);
    }
    return path;
  }
  void Text(const DrawCommand& c) {
    const Path glyphs = TextOutlines(c);
    // Text is filled with the brush only; the pen is not used.
    PaintShape(glyphs, gs_.brush, false);
  }
  void TextPath(const DrawCommand& c) {
    const Path glyphs = TextOutlines(c);
    // The glyph outlines join the current path, so a later paint or clip uses them.
    path_.insert(path_.end(), glyphs.begin(), glyphs.end());
  }

  // ---- raster patterns ------------------------------------------------------

  void BeginRastPattern(const DrawCommand& c) {
    // Source size is clamped to 0..4096; a missing or non-positive destination size falls back to
    // the source size. Pixels start black, and redefining an id replaces the old pattern.
    // building_ remembers the id for the following ReadRastPattern commands.
    RasterPattern p;
    p.width = std::clamp(Int(c.op, kSourceWidth), 0, 4096);
    p.height = std::clamp(Int(c.op, kSourceHeight), 0, 4096);
    if (const Attribute* d = c.op.find(kDestinationSize)) {
      p.destWidth = static_cast<int>(d->value.number(0));
      p.destHeight = static_cast<int>(d->value.number(1));
    }
    if (p.destWidth <= 0 || p.destHeight <= 0) {
      p.destWidth = p.width;
      p.destHeight = p.height;
    }
    p.pixels.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), Rgb{});
    building_ = Int(c.op, kPatternDefineID);
    mapping_ = Int(c.op, kColorMapping);
    const int depth = Int(c.op, kColorDepth);
    // Indexed patterns (mapping 1) take 1, 4 or 8 bits per pixel from the depth code; otherwise
    // each component is 8 bits.
    bits_ = mapping_ == 1 ? (depth == 0 ? 1 : depth == 1 ? 4 : 8) : 8;
    patterns_[building_] = std::move(p);
  }

  Rgb PaletteEntry(unsigned index) const {
    // Example: an RGB palette of 6 bytes holds entries 0 and 1; index 2 needs 9 bytes and so
    // returns black.
    const size_t per = gs_.colorSpace == 1 ? 1 : 3;
    if ((index + 1) * per > gs_.palette.size()) {
      return {};
    }
    const uint8_t* e = gs_.palette.data() + index * per;
    return per == 1 ? Rgb{e[0], e[0], e[0]} : Rgb{e[0], e[1], e[2]};
  }

  // Only uncompressed blocks (compress mode 0) are read; anything else leaves the pattern
  // unchanged.
  void ReadRastPattern(const DrawCommand& c) {
    auto it = patterns_.find(building_);
    if (it == patterns_.end() || Int(c.op, kCompressMode) != 0) {
      return;
    }
    RasterPattern& p = it->second;
    const int start = Int(c.op, kStartLine);
    const int rows = Int(c.op, kBlockHeight);
    const size_t per = gs_.colorSpace == 1 ? 1 : 3;
    const size_t bitsPerPixel = mapping_ == 1 ? static_cast<size_t>(bits_) : 8 * per;
    // Rows are padded to 4 bytes. Example: width 5 at 4 bits is 20 bits, so 4 bytes; width 5 RGB
    // is 120 bits, rounded to 128, so 16 bytes.
    const size_t stride = (static_cast<size_t>(p.width) * bitsPerPixel + 31) / 32 * 4;
    for (int r = 0; r < rows; ++r) {
      const int y = start + r;
      // Reading stops at the first row outside the pattern or past the end of the data.
      if (y < 0 || y >= p.height || (static_cast<size_t>(r) + 1) * stride > c.data.size()) {
        return;
      }
      const uint8_t* row = c.data.data() + static_cast<size_t>(r) * stride;
      for (int x = 0; x < p.width; ++x) {
        Rgb v;
        if (mapping_ == 1) {
          const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits_);
          // Pixels are packed most significant bit first. Example: 4 bits, x = 1 gives bit offset
          // 4 and a shift of 8 - 4 - 4 = 0, the low nibble.
          v = PaletteEntry((row[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1));
        } else if (per == 1) {
          v = {row[x], row[x], row[x]};
        } else {
          const uint8_t* e = row + static_cast<size_t>(x) * 3;
          v = {e[0], e[1], e[2]};
        }
        p.pixels[static_cast<size_t>(y) * p.width + x] = v;
      }
    }
  }

  // ---- paths ----------------------------------------------------------------

  // Coordinates name pixels: a point is the centre of its pixel, and a
  // shape covers the pixels its outline passes through.
  PathPoint Device(double x, double y) const {
    // All path, rectangle, ellipse and cursor points go through here, so the half-pixel offset
    // applies everywhere.
    const PathPoint p = gs_.ctm.Apply(x, y);
    return {p.x + 0.5, p.y + 0.5};
  }

  // Starts a subpath; start_ is where CloseSubPath returns the current point.
  void MoveTo(PathPoint p) {
    path_.push_back({Segment::Kind::kMove, {p.x, p.y}});
    point_ = p;
    start_ = p;
  }
  // Clears the path only; the cursor and current point are kept.
  void NewPath(const DrawCommand&) { path_.clear(); }
  void SetCursor(const DrawCommand& c) {
    if (const Attribute* p = c.op.find(kPoint)) {
      // The cursor is kept in user units because relative path points and text are placed from it.
      user_ = {p->value.number(0), p->value.number(1)};
      MoveTo(Device(user_.x, user_.y));
    }
  }
  void PathPoints(const DrawCommand& c) {
    std::vector<PathPoint> points;
    std::string error;
    // Points come back in user units, resolved against the cursor; a decode failure drops the
    // whole command.
    if (!DecodePathPoints(c.op, c.data, user_, &points, &error)) {
      return;
    }
    const bool bezier = c.op.code == kBezierPath || c.op.code == kBezierRelPath;
    // Bézier operators consume points three at a time: two controls, then the end.
    for (size_t i = 0; i < points.size(); i += bezier ? 3 : 1) {
      if (bezier) {
        const PathPoint a = Device(points[i].x, points[i].y);
        const PathPoint b = Device(points[i + 1].x, points[i + 1].y);
        const PathPoint e = Device(points[i + 2].x, points[i + 2].y);
        path_.push_back({Segment::Kind::kCurve, {a.x, a.y, b.x, b.y, e.x, e.y}});
        point_ = e;
      } else {
        point_ = Device(points[i].x, points[i].y);
        path_.push_back({Segment::Kind::kLine, {point_.x, point_.y}});
      }
    }
    if (!points.empty()) {
      // The cursor follows the last point, still in user units.
      user_ = points.back();
    }
  }
  void CloseSubPath(const DrawCommand&) {
    path_.push_back({Segment::Kind::kClose, {}});
    point_ = start_;
  }
  // Reads four numbers; AddRectangle uses them as x0, y0, x1, y1.
  bool Box(const Operator& op, double box[4]) const {
    const Attribute* b = op.find(kBoundingBox);
    if (!b) {
      return false;
    }
    for (int i = 0; i < 4; ++i) {
      box[i] = b->value.number(static_cast<size_t>(i));
    }
    return true;
  }
  void AddRectangle(const double box[4], Path* path) const {
    // Corners in order (x0,y0), (x1,y0), (x1,y1), (x0,y1), closed back to the first.
    const PathPoint q[4] = {Device(box[0], box[1]), Device(box[2], box[1]), Device(box[2], box[3]),
                            Device(box[0], box[3])};
    path->push_back({Segment::Kind::kMove, {q[0].x, q[0].y}});
    for (int i = 1; i < 4; ++i) {
      path->push_back({Segment::Kind::kLine, {q[i].x, q[i].y}});
    }
    path->push_back({Segment::Kind::kClose, {}});
  }
  void RectanglePath(const DrawCommand& c) {
    double box[4];
    if (Box(c.op, box)) {
      AddRectangle(box, &path_);
    }
  }
  void EllipsePath(const DrawCommand& c) {
    double box[4];
    if (!Box(c.op, box)) {
      return;
    }
    // Centre and radii from the box; negative radii simply reverse the direction.
    const double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    const double rx = (box[2] - box[0]) / 2, ry = (box[3] - box[1]) / 2;
    // Four quarter arcs, clockwise from the right.
    const double ux[4] = {1, 0, -1, 0}, uy[4] = {0, 1, 0, -1};
    auto at = [&](double x, double y) { return Device(cx + rx * x, cy + ry * y); };
    const PathPoint s = at(1, 0);
    path_.push_back({Segment::Kind::kMove, {s.x, s.y}});
    for (int q = 0; q < 4; ++q) {
      const int n = (q + 1) % 4;
      // Each arc runs from axis point u[q] to u[n], with controls pushed kKappa along the other
      // axis. Example, q = 0: start (1,0), controls (1,kKappa) and (kKappa,1), end (0,1).
      const PathPoint a = at(ux[q] + kKappa * ux[n], uy[q] + kKappa * uy[n]);
      const PathPoint b = at(ux[n] + kKappa * ux[q], uy[n] + kKappa * uy[q]);
      const PathPoint e = at(ux[n], uy[n]);
      path_.push_back({Segment::Kind::kCurve, {a.x, a.y, b.x, b.y, e.x, e.y}});
    }
    path_.push_back({Segment::Kind::kClose, {}});
  }

  // ---- clipping -------------------------------------------------------------

  void SetClipToPage(const DrawCommand&) { gs_.clip.clear(); }
  void SetClipRectangle(const DrawCommand& c) {
    double box[4];
    if (!Box(c.op, box)) {
      return;
    }
    ClipPath clip;
    AddRectangle(box, &clip.path);
    clip.exterior = Int(c.op, kClipRegion) == 1;
    // A rectangle clip replaces the whole list; region value 1 makes it exterior.
    gs_.clip.assign(1, std::move(clip));
  }
  void ClipToPath(const DrawCommand& c, bool replace) {
    // Copies the current path, which stays in place for later painting.
    ClipPath clip{path_, gs_.clipMode == 1, Int(c.op, kClipRegion) == 1};
    if (replace) {
      gs_.clip.clear();
    }
    // Replace starts a fresh list; intersect appends, and coverages multiply.
    gs_.clip.push_back(std::move(clip));
  }
  void SetClipReplace(const DrawCommand& c) { ClipToPath(c, true); }
  void SetClipIntersect(const DrawCommand& c) { ClipToPath(c, false); }

  // ---- HP-GL/2 fills ---------------------------------------------------------

  // The pens, the selected pen and fill type of the HP-GL/2 commands; a
  // polygon fill (FP) fills the current path with them.
  static constexpr int kHpglHatchPattern = -1000;
  static constexpr int kHpglRasterPattern = -1001;

  // Pens 0 to 8 get fixed colours; pens 9 to 255 are black.
  void ResetHpglPens() {
    static constexpr Rgb kDefaults[9] = {{0, 0, 0},     {255, 0, 0},     {0, 255, 0},
                                         {255, 255, 0}, {0, 0, 255},     {255, 0, 255},
                                         {0, 255, 255}, {255, 255, 255}, {0, 0, 0}};
    for (int i = 0; i < 256; ++i) {
      hpglPens_[i] = i < 9 ? kDefaults[i] : Rgb{};
    }
  }

  // A run that fails to parse is dropped whole. Pens are reset only before the first successful
  // run and then persist across runs. Only PC, SP, FT, RF and FP act; other commands are ignored.
  void Hpgl(const std::string& run) {
    std::vector<HpglCommand> commands;
    std::string error;
    if (!ParseHpgl(run, &commands, &error)) {
      return;
    }
    if (!hpglStarted_) {
      ResetHpglPens();
      hpglStarted_ = true;
    }
    for (const HpglCommand& c : commands) {
      const auto& p = c.params;
      // Missing parameters read as 0; values are truncated to int.
      auto at = [&](size_t i) { return i < p.size() ? static_cast<int>(p[i]) : 0; };
      // PC needs exactly four parameters and a pen index in 0..255.
      if (c.name == "PC" && p.size() == 4 && at(0) >= 0 && at(0) < 256) {
        hpglPens_[at(0)] = {static_cast<uint8_t>(at(1)), static_cast<uint8_t>(at(2)),
                            static_cast<uint8_t>(at(3))};
      } else if (c.name == "SP") {
        hpglPen_ = std::clamp(at(0), 0, 255);
      } else if (c.name == "FT") {
        // FT with no parameters selects type 1; level and angle default to 0.
        hpglFillType_ = p.empty() ? 1 : at(0);
        hpglFillLevel_ = p.size() > 1 ? p[1] : 0;
        hpglFillAngle_ = p.size() > 2 ? at(2) : 0;
      } else if (c.name == "RF" && p.size() >= 3) {
        RasterPattern r;
        r.width = std::clamp(at(1), 0, 4096);
        r.height = std::clamp(at(2), 0, 4096);
        r.destWidth = r.width;
        r.destHeight = r.height;
        // The index count must be exactly width x height, otherwise RF is ignored. Example: 2 x 2
        // needs 3 + 4 = 7 parameters.
        if (p.size() - 3 != static_cast<size_t>(r.width) * static_cast<size_t>(r.height)) {
          continue;
        }
        // Pen indices are stored rather than colours, so later PC changes take effect at fill
        // time.
        hpglRasterPens_.assign(p.begin() + 3, p.end());
        patterns_[kHpglRasterPattern] = std::move(r);
      } else if (c.name == "FP") {
        HpglFillPath(at(0) == 1);
      }
    }
  }

  // Parallel lines two pixels wide, 12 pixels apart (20 plotter units), at
  // 0, 45, 90 or 135 degrees; both directions for a cross hatch.
  RasterPattern HatchTile(Rgb ink) const {
    constexpr int kSide = 12;
    RasterPattern r;
    r.width = r.height = r.destWidth = r.destHeight = kSide;
    r.pixels.assign(kSide * kSide, Rgb{255, 255, 255});
    auto onLine = [&](int angle, int x, int y) {
      switch (angle) {
        case 90:
          // Angles other than 45, 90 and 135 draw horizontal lines.
          return x < 2;
        case 45:
          // Example at 45: pixels with (x + y) mod 12 equal to 0 or 1 form a two-pixel diagonal
          // that repeats seamlessly across tiles.
          return (x + y) % kSide < 2;
        case 135:
          return (x - y + kSide) % kSide < 2;
        default:
          return y < 2;
      }
    };
    // The cross direction is the angle plus 90, folded below 180: 45 gives 135, and 90 gives 180,
    // which becomes 0.
    const int second = hpglFillAngle_ + 90;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if (onLine(hpglFillAngle_, x, y) ||
            (hpglFillType_ == 4 && onLine(second >= 180 ? second - 180 : second, x, y))) {
          r.pixels[static_cast<size_t>(y) * kSide + x] = ink;
        }
      }
    }
    return r;
  }

  void HpglFillPath(bool nonZero) {
    // The fill colour comes from the selected pen's current colour.
    const Rgb pen = hpglPens_[hpglPen_];
    Paint paint;
    bool transparentWhite = false;
    switch (hpglFillType_) {
      case 3:
      case 4:
        // Rebuilt on each fill so it reflects the current pen and angle; its white pixels are made
        // transparent below.
        patterns_[kHpglHatchPattern] = HatchTile(pen);
        paint.kind = Paint::Kind::kPattern;
        paint.pattern = kHpglHatchPattern;
        transparentWhite = true;
        break;
      case 10: {
        // Shading: 0 % is white, 100 % the pen's colour.
        const double k = std::clamp(hpglFillLevel_, 0.0, 100.0) / 100;
        // Example: level 50 with pen (255, 0, 0) gives r = 255 and g = b = 255 - 127.5 + 0.5 =
        // 128.
        auto mix = [&](uint8_t v) { return static_cast<uint8_t>(255 - (255 - v) * k + 0.5); };
        paint.colour = {mix(pen.r), mix(pen.g), mix(pen.b)};
        break;
      }
      case 130: {
        // A grey level given as lightness: 100 % is white.
        const auto g = static_cast<uint8_t>(std::clamp(hpglFillLevel_, 0.0, 100.0) * 255 / 100);
        paint.colour = {g, g, g};
        break;
      }
      case 11: {
        auto it = patterns_.find(kHpglRasterPattern);
        if (it == patterns_.end()) {
          return;
        }
        RasterPattern& r = it->second;
        // Colours are resolved from the current pens now; each index is clamped to 0..255.
        r.pixels.resize(hpglRasterPens_.size());
        for (size_t i = 0; i < hpglRasterPens_.size(); ++i) {
          r.pixels[i] = hpglPens_[std::clamp(static_cast<int>(hpglRasterPens_[i]), 0, 255)];
        }
        paint.kind = Paint::Kind::kPattern;
        paint.pattern = kHpglRasterPattern;
        break;
      }
      default:
        paint.colour = pen;
        break;
    }
    // The fill paints its colours over the page, whatever raster operation
    // the XL2HB state holds.
    const State saved = gs_;
    gs_.rop = 0xF0;
    gs_.fillMode = nonZero ? 0 : 1;
    gs_.patternTransparent = transparentWhite;
    PaintShape(path_, paint, false);
    gs_ = saved;
  }

  // ---- painting -------------------------------------------------------------

  // A device image within the clip: drawn, then blended with what was under
  // it by the clip's coverage.
  void DrawImage(const DeviceImage& d) {
    // Without a clip the image is drawn directly.
    if (gs_.clip.empty()) {
      DrawDeviceImage(d, dpi_, &out_);
      return;
    }
    // Device coordinates are scaled to output pixels in 64 bits so the product cannot overflow,
    // then clamped to the image.
    const int x0 = std::clamp(static_cast<int>(int64_t{d.x} * dpi_ / kDeviceDpi), 0, out_.width);
    const int y0 = std::clamp(static_cast<int>(int64_t{d.y} * dpi_ / kDeviceDpi), 0, out_.height);
    const int x1 = std::clamp(static_cast<int>((int64_t{d.x} + d.destWidth) * dpi_ / kDeviceDpi), 0,
                              out_.width);
    const int y1 = std::clamp(static_cast<int>((int64_t{d.y} + d.destHeight) * dpi_ / kDeviceDpi),
                              0, out_.height);
    if (x0 >= x1 || y0 >= y1) {
      return;
    }
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * 3;
    // The pixels under the image are saved so they can be mixed back in after drawing.
    std::vector<uint8_t> under(rowBytes * static_cast<size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y) {
      std::copy_n(out_.pixels.data() + (static_cast<size_t>(y) * out_.width + x0) * 3, rowBytes,
                  under.data() + static_cast<size_t>(y - y0) * rowBytes);
    }
    DrawDeviceImage(d, dpi_, &out_);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> mask(
        cairo_image_surface_create(CAIRO_FORMAT_A8, x1 - x0, y1 - y0), cairo_surface_destroy);
    {
      std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(mask.get()),
                                                            cairo_destroy);
      // Full coverage to start; each clip then multiplies its own coverage in.
      cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
      cairo_paint(cr.get());
    }
    cairo_surface_flush(mask.get());
    for (const ClipPath& clip : gs_.clip) {
      ClipCoverage(mask.get(), x0, y0, clip);
    }
    const int stride = cairo_image_surface_get_stride(mask.get());
    const uint8_t* cover = cairo_image_surface_get_data(mask.get());
    for (int y = y0; y < y1; ++y) {
      uint8_t* px = out_.pixels.data() + (static_cast<size_t>(y) * out_.width + x0) * 3;
      const uint8_t* was = under.data() + static_cast<size_t>(y - y0) * rowBytes;
      for (int x = 0; x < x1 - x0; ++x) {
        const unsigned a = cover[static_cast<size_t>(y - y0) * stride + x];
        for (int k = 0; k < 3; ++k, ++px, ++was) {
          *px = static_cast<uint8_t>((*px * a + *was * (255 - a) + 127) / 255);
        }
      }
    }
  }

  // Fills with the brush, then strokes with the pen; the path stays for later commands.
  void PaintPath(const DrawCommand&) {
    PaintShape(path_, gs_.brush, false);
    PaintShape(path_, gs_.pen, true);
  }
  // Replaces the current path with the box before painting it.
  void Rectangle(const DrawCommand& c) {
    double box[4];
    if (!Box(c.op, box)) {
      return;
    }
    path_.clear();
    AddRectangle(box, &path_);
    PaintPath(c);
  }

  void AppendPath(cairo_t* cr, const Path& path) const {
    for (const Segment& s : path) {
      switch (s.kind) {
        case Segment::Kind::kMove:
          cairo_move_to(cr, s.p[0], s.p[1]);
          break;
        case Segment::Kind::kLine:
          cairo_line_to(cr, s.p[0], s.p[1]);
          break;
        case Segment::Kind::kCurve:
          cairo_curve_to(cr, s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], s.p[5]);
          break;
        case Segment::Kind::kClose:
          cairo_close_path(cr);
          break;
      }
    }
  }

  // Bounds of a path in device pixels, widened by `grow`.
  static bool Bounds(const Path& path, double grow, double b[4]) {
    b[0] = b[1] = 1e300;
    b[2] = b[3] = -1e300;
    for (const Segment& s : path) {
      const int n = s.kind == Segment::Kind::kCurve ? 3 : s.kind == Segment::Kind::kClose ? 0 : 1;
      for (int i = 0; i < n; ++i) {
        b[0] = std::min(b[0], s.p[2 * i]);
        b[1] = std::min(b[1], s.p[2 * i + 1]);
        b[2] = std::max(b[2], s.p[2 * i]);
        b[3] = std::max(b[3], s.p[2 * i + 1]);
      }
    }
    if (b[0] > b[2]) {
      return false;
    }
    b[0] -= grow;
    b[1] -= grow;
    b[2] += grow;
    b[3] += grow;
    return true;
  }

  // The pen's reach beyond the path: half its width through the transform,
  // times the miter limit at mitred joins, and at least a pixel.
  double PenReach() const {
    // The larger column length of the transform's linear part, floored at 1e-6.
    const double scale =
        std::max({std::hypot(gs_.ctm.a, gs_.ctm.b), std::hypot(gs_.ctm.c, gs_.ctm.d), 1e-6});
    const double half = std::max(gs_.penWidth, 1.0) * scale / 2;
    // Example: width 4 under the identity with miter join and limit 10 gives 2 x 10 + 2 = 22
    // device pixels; other joins use a factor of 1.5.
    return half * (gs_.join == 0 ? std::max(gs_.miterLimit, 1.0) : 1.5) + 2;
  }

  Rgb PatternAt(const Paint& p, double x, double y, bool* found) const {
    auto it = patterns_.find(p.pattern);
    // A missing or empty pattern reports not found.
    if (it == patterns_.end() || it->second.width == 0 || it->second.height == 0) {
      *found = false;
      return {};
    }
    const RasterPattern& r = it->second;
    const auto wrap = [](long long v, long long m) { return ((v % m) + m) % m; };
    // Floor, offset by the origin, and wrap into the tile, negatives included. Example: destWidth
    // 24, width 12, x = 30.7, origin 0 gives dx = 6 and sx = 3; x = -1 wraps to 23.
    const long long dx = wrap(static_cast<long long>(std::floor(x)) - p.originX, r.destWidth);
    const long long dy = wrap(static_cast<long long>(std::floor(y)) - p.originY, r.destHeight);
    const long long sx = dx * r.width / r.destWidth;
    const long long sy = dy * r.height / r.destHeight;
    *found = true;
    return r.pixels[static_cast<size_t>(sy * r.width + sx)];
  }

  // Rasterises the path (filled, or stroked with the pen) within the clip
  // into a coverage mask and combines `paint` with the page through it.
  void PaintShape(const Path& path, const Paint& paint, bool stroke) {
    // A null paint or an empty path draws nothing.
    if (paint.kind == Paint::Kind::kNull || path.empty()) {
      return;
    }
    double b[4];
    // Bounds grow by the pen's reach when stroking, or by one pixel for a fill's outline stroke.
    if (!Bounds(path, stroke ? PenReach() : 1, b)) {
      return;
    }
    for (const ClipPath& clip : gs_.clip) {
      double cb[4];
      // Only non-exterior clips can shrink the area; an exterior clip may still cover anything
      // outside it.
      if (!clip.exterior && Bounds(clip.path, 1, cb)) {
        b[0] = std::max(b[0], cb[0]);
        b[1] = std::max(b[1], cb[1]);
        b[2] = std::min(b[2], cb[2]);
        b[3] = std::min(b[3], cb[3]);
      }
    }
    const int x0 = std::max(0, static_cast<int>(std::floor(b[0] * k_)));
    const int y0 = std::max(0, static_cast<int>(std::floor(b[1] * k_)));
    const int x1 = std::min(out_.width, static_cast<int>(std::ceil(b[2] * k_)) + 1);
    const int y1 = std::min(out_.height, static_cast<int>(std::ceil(b[3] * k_)) + 1);
    if (x0 >= x1 || y0 >= y1) {
      return;
    }
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> mask(
        cairo_image_surface_create(CAIRO_FORMAT_A8, x1 - x0, y1 - y0), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(mask.get()), cairo_destroy);
    cairo_t* c = cr.get();
    // Translate first, then scale, so device point p lands at p x k_ - x0 in the mask.
    cairo_translate(c, -x0, -y0);
    cairo_scale(c, k_, k_);
    cairo_new_path(c);
    AppendPath(c, path);
    if (stroke) {
      // The pen's width and dashes are in user units: the page transform
      // scales them (the path itself is already in device pixels).
      const cairo_matrix_t m{gs_.ctm.a, gs_.ctm.b, gs_.ctm.c, gs_.ctm.d, 0, 0};
      cairo_transform(c, &m);
      cairo_set_line_width(c, std::max(gs_.penWidth, 1.0));
      cairo_set_line_cap(c, gs_.cap == 1   ? CAIRO_LINE_CAP_ROUND
                            : gs_.cap == 2 ? CAIRO_LINE_CAP_SQUARE
                                           : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(c, gs_.join == 1   ? CAIRO_LINE_JOIN_ROUND
                             : gs_.join == 2 ? CAIRO_LINE_JOIN_BEVEL
                                             : CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(c, gs_.miterLimit);
      double total = 0;
      for (double d : gs_.dashes) {
        total += d;
      }
      // Dashes apply only if their total is positive; otherwise the stroke is solid.
      if (!gs_.dashes.empty() && total > 0) {
        cairo_set_dash(c, gs_.dashes.data(), static_cast<int>(gs_.dashes.size()), gs_.dashOffset);
      }
      cairo_stroke(c);
    } else {
      FillCovering(c, gs_.fillMode == 1);
    }
    cairo_surface_flush(mask.get());
    for (const ClipPath& clip : gs_.clip) {
      ClipCoverage(mask.get(), x0, y0, clip);
    }
    // Clips have been applied, so the mask is final coverage.
    Combine(mask.get(), x0, y0, paint);
  }

  // Fills the current path together with the pixels its outline passes
  // through (a one-pixel pen along it).
  void FillCovering(cairo_t* c, bool evenOdd) const {
    // After the fill, a one-device-pixel stroke (the cairo transform scales width 1 by k_) adds
    // pixels the outline passes through.
    cairo_set_fill_rule(c, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill_preserve(c);
    cairo_set_line_width(c, 1);
    cairo_set_line_join(c, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(c);
  }

  // Multiplies the coverage in `mask` by the clip's.
  void ClipCoverage(cairo_surface_t* mask, int x0, int y0, const ClipPath& clip) const {
    const int w = cairo_image_surface_get_width(mask);
    const int h = cairo_image_surface_get_height(mask);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> area(
        cairo_image_surface_create(CAIRO_FORMAT_A8, w, h), cairo_surface_destroy);
    {
      std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(area.get()),
                                                            cairo_destroy);
      cairo_t* c = cr.get();
      cairo_translate(c, -x0, -y0);
      cairo_scale(c, k_, k_);
      AppendPath(c, clip.path);
      FillCovering(c, clip.evenOdd);
    }
    cairo_surface_flush(area.get());
    const int ms = cairo_image_surface_get_stride(mask);
    const int as = cairo_image_surface_get_stride(area.get());
    uint8_t* m = cairo_image_surface_get_data(mask);
    const uint8_t* a = cairo_image_surface_get_data(area.get());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned inside = a[static_cast<size_t>(y) * as + x];
        if (clip.exterior) {
          // Exterior clips keep what lies outside the path.
          inside = 255 - inside;
        }
        uint8_t& v = m[static_cast<size_t>(y) * ms + x];
        // Example: 128 x 128 gives (16384 + 127) / 255 = 64.
        v = static_cast<uint8_t>((v * inside + 127) / 255);
      }
    }
    // The data was written directly, so cairo is told it changed.
    cairo_surface_mark_dirty(mask);
  }

  // One pixel through the raster operation with a plain colour, by coverage.
  void Blend(uint8_t* px, Rgb colour, unsigned a) const {
    const uint8_t pc[3] = {colour.r, colour.g, colour.b};
    for (int i = 0; i < 3; ++i) {
      // The source operand is always 0; only the destination and the paint colour feed the raster
      // operation.
      const unsigned r = Rop3(gs_.rop, px[i], 0, pc[i]);
      px[i] = static_cast<uint8_t>((r * a + px[i] * (255 - a) + 127) / 255);
    }
  }

  // Walks the mask, skipping zero coverage. Plain colours go through Blend; patterns are
  // supersampled.
  void Combine(cairo_surface_t* mask, int x0, int y0, const Paint& paint) {
    const int w = cairo_image_surface_get_width(mask);
    const int h = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    const uint8_t* cover = cairo_image_surface_get_data(mask);
    // Device pixels per output pixel.
    const double step = 1 / k_;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = cover + static_cast<size_t>(y) * stride;
      uint8_t* px = out_.pixels.data() + (static_cast<size_t>(y0 + y) * out_.width + x0) * 3;
      for (int x = 0; x < w; ++x, px += 3) {
        const unsigned a = row[x];
        if (a == 0) {
          continue;
        }
        if (paint.kind != Paint::Kind::kPattern) {
          Blend(px, paint.colour, a);
          continue;
        }
        // A pattern: the device pixels the output pixel covers, each through
        // the raster operation, averaged (white pattern pixels leave the
        // page as it is in transparent mode).
        const int n = std::clamp(static_cast<int>(std::ceil(step)), 1, 8);
        unsigned sum[3] = {0, 0, 0};
        int drawn = 0;
        for (int sy = 0; sy < n; ++sy) {
          for (int sx = 0; sx < n; ++sx) {
            bool found = false;
            const Rgb p = PatternAt(paint, (x0 + x) * step + (sx + 0.5) * step / n,
                                    (y0 + y) * step + (sy + 0.5) * step / n, &found);
            if (!found) {
              // A missing or empty pattern stops painting the whole shape, not just this pixel.
              return;
            }
            if (gs_.patternTransparent && p == Rgb{255, 255, 255}) {
              continue;
            }
            const uint8_t pc[3] = {p.r, p.g, p.b};
            for (int i = 0; i < 3; ++i) {
              sum[i] += Rop3(gs_.rop, px[i], 0, pc[i]);
            }
            ++drawn;
          }
        }
        if (drawn == 0) {
          continue;
        }
        // The result of the drawn samples, over the share of them.
        const unsigned share = a * static_cast<unsigned>(drawn) / static_cast<unsigned>(n * n);
        for (int i = 0; i < 3; ++i) {
          // Rounded average of the drawn samples' raster-operation results.
          const unsigned r =
              (sum[i] + static_cast<unsigned>(drawn) / 2) / static_cast<unsigned>(drawn);
          px[i] = static_cast<uint8_t>((r * share + px[i] * (255 - share) + 127) / 255);
        }
      }
    }
  }

  const Page& page_;
  int dpi_;
  // Cursor positions: point_ and start_ are in device pixels (the current point and the subpath
  // start); user_ is the cursor in user units.
  double k_;  // output pixels a device pixel
  RgbImage& out_;
  State gs_;
  std::vector<State> stack_;
  Path path_;
  // Device-pixel current point and subpath start, plus the user-unit cursor.
  PathPoint point_, start_, user_;
  // Holds both stream-defined patterns and the negative internal HP-GL ids.
  std::map<int, RasterPattern> patterns_;
  TextFonts fonts_;
  // Target id, colour mapping and bits per index for the pattern currently being read.
  int building_ = 0, mapping_ = 0, bits_ = 8;
  // Pens are reset once per Drawer, on the first successful HP-GL run.
  bool hpglStarted_ = false;
  std::array<Rgb, 256> hpglPens_{};
  int hpglPen_ = 0;
  int hpglFillType_ = 1;
  double hpglFillLevel_ = 0;
  int hpglFillAngle_ = 0;
  std::vector<double> hpglRasterPens_;
};

std::array<Drawer::Handler, 256> Drawer::MakeHandlers() {
  // Unassigned entries stay null, so Run skips those operators.
  std::array<Handler, 256> h{};
  h[kPushGS] = &Drawer::PushGS;
  h[kPopGS] = &Drawer::PopGS;
  h[kSetPageOrigin] = &Drawer::SetPageOrigin;
  h[kSetPageRotation] = &Drawer::SetPageRotation;
  h[kSetPageScale] = &Drawer::SetPageScale;
  h[kSetPageDefaultCTM] = &Drawer::SetPageDefaultCTM;
  h[kSetColorSpace] = &Drawer::SetColorSpace;
  h[kSetROP] = &Drawer::SetROP;
  h[kSetSourceTxMode] = &Drawer::SetSourceTxMode;
  h[kSetPatternTxMode] = &Drawer::SetPatternTxMode;
  h[kSetFillMode] = &Drawer::SetFillMode;
  h[kSetClipMode] = &Drawer::SetClipMode;
  h[kSetPenWidth] = &Drawer::SetPenWidth;
  h[kSetLineCap] = &Drawer::SetLineCap;
  h[kSetLineJoin] = &Drawer::SetLineJoin;
  h[kSetMiterLimit] = &Drawer::SetMiterLimit;
  h[kSetLineDash] = &Drawer::SetLineDash;
  h[kSetBrushSource] = &Drawer::SetBrushSource;
  h[kSetPenSource] = &Drawer::SetPenSource;
  h[kBeginRastPattern] = &Drawer::BeginRastPattern;
  h[kReadRastPattern] = &Drawer::ReadRastPattern;
  h[kNewPath] = &Drawer::NewPath;
  h[kSetCursor] = &Drawer::SetCursor;
  // All four path operators share PathPoints, which tells curves from lines by opcode.
  h[kLinePath] = &Drawer::PathPoints;
  h[kLineRelPath] = &Drawer::PathPoints;
  h[kBezierPath] = &Drawer::PathPoints;
  h[kBezierRelPath] = &Drawer::PathPoints;
  h[kCloseSubPath] = &Drawer::CloseSubPath;
  h[kRectanglePath] = &Drawer::RectanglePath;
  h[kEllipsePath] = &Drawer::EllipsePath;
  h[kSetClipToPage] = &Drawer::SetClipToPage;
  h[kSetClipRectangle] = &Drawer::SetClipRectangle;
  h[kSetClipReplace] = &Drawer::SetClipReplace;
  h[kSetClipIntersect] = &Drawer::SetClipIntersect;
  h[kPaintPath] = &Drawer::PaintPath;
  h[kRectangle] = &Drawer::Rectangle;
  h[kSetFont] = &Drawer::SetFont;
  h[kSetCharScale] = &Drawer::SetCharScale;
  h[kSetCharShear] = &Drawer::SetCharShear;
  h[kSetCharAngle] = &Drawer::SetCharAngle;
  h[kSetCharBoldValue] = &Drawer::SetCharBoldValue;
  h[kText] = &Drawer::Text;
  h[kTextPath] = &Drawer::TextPath;
  return h;
}

const std::array<Drawer::Handler, 256> Drawer::kHandlers = Drawer::MakeHandlers();

}  // namespace

// Each call uses a fresh Drawer, so no state carries over between pages; the page is drawn over
// the image's existing pixels.
void DrawDevicePage(const Page& page, int dpi, RgbImage* out) {
  Drawer(page, dpi, out).Run();
}

}  // namespace xlinspect
