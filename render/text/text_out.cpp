// DrvTextOut, DrvGetGlyphMode and DrvQueryAdvanceWidths.
//
// On a bitmap surface every run is rendered into the band by the engine
// (emboldened with shifted copies through a 1-bit mask where asked). On a
// device surface a run goes out as XL2HB text in a resident font (a device
// font, or a TrueType face substituted by one), in a font downloaded to the
// printer, or, when neither is possible, is drawn by the engine.
#include "render/text/text_out.h"

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/core/device_context.h"
#include "render/core/output_channel.h"
#include "render/raster/blit.h"
#include "render/text/download.h"
#include "render/text/font_records.h"
#include "render/text/substitution.h"
#include "render/vector/hpgl.h"

using namespace xl::render;

namespace xl::text {

namespace {

constexpr double kItalicShear = 0.267949;  // tan 15 degrees
constexpr double kSimulatedBold = 0.01;
constexpr BYTE kRop3ByMix[16] = {255, 0,   5,   10,  15,  80,  85,  90,
                                 95,  160, 165, 170, 175, 240, 245, 250};

double Length(double x, double y) {
  return std::sqrt(x * x + y * y);
}

}  // namespace

bool FontTransform(const XFORML& m, DWORD em, CharState* out) {
  if (em == 0) {
    return false;
  }
  // The em's right and up vectors on the page (device y points down).
  const double rx = m.eM11 * em, ry = m.eM12 * em;
  const double ux = -m.eM21 * em, uy = -m.eM22 * em;
  const double up = Length(ux, uy);
  const double right = Length(rx, ry);
  if (!std::isfinite(up) || !std::isfinite(right) || up < 1.0 / 16 || right < 1.0 / 16 ||
      up * 16 > 0x7FFFFFFF) {
    return false;
  }
  CharState s{};
  s.charHeight = static_cast<LONG>(std::ceil(up * 16));
  // In page space with y up: columns R (right) and U (up) of the em.
  const double Rx = rx / up, Ry = -ry / up, Ux = ux / up, Uy = -uy / up;
  // Axis-aligned up to what single-precision turns leave (cos 90 degrees is
  // not quite 0).
  const auto zero = [&](double v) { return std::fabs(v) <= 1e-5 * up; };
  int angle = -1;
  if (zero(ry) && zero(ux) && rx > 0 && uy < 0) {
    angle = 0;
  } else if (zero(rx) && zero(uy) && ry < 0 && ux < 0) {
    angle = 90;
  } else if (zero(ry) && zero(ux) && rx < 0 && uy > 0) {
    angle = 180;
  } else if (zero(rx) && zero(uy) && ry > 0 && ux > 0) {
    angle = 270;
  }
  // Undo the angle, then read scale and shear: C = Shear * Scale =
  // [[sx, shx * sy], [shy * sx, sy]].
  const double t = angle > 0 ? angle * 3.14159265358979323846 / 180 : 0.0;
  const double c = std::cos(t), sn = std::sin(t);
  const double a = c * Rx + sn * Ry, cc = -sn * Rx + c * Ry;
  const double b = c * Ux + sn * Uy, d = -sn * Ux + c * Uy;
  if (std::fabs(a) < 1e-6 || std::fabs(d) < 1e-6) {
    return false;
  }
  s.angle = angle;
  s.scaleX = a;
  s.scaleY = d;
  s.shearX = b / d;
  s.shearY = cc / a;
  if (angle >= 0) {
    // Axis-aligned: the ratio of the lengths, 1 when they nearly agree.
    const double tolerance = std::max(2.0, s.charHeight / 128.0);
    s.scaleX = std::fabs(right * 16 - up * 16) <= tolerance ? 1.0 : right / up;
    s.scaleY = 1.0;
    s.shearX = 0;
    s.shearY = 0;
  }
  const auto inRange = [](double v) { return v >= -32768 && v <= 32767; };
  if (!inRange(s.scaleX) || !inRange(s.scaleY) || !inRange(s.shearX) || !inRange(s.shearY)) {
    return false;
  }
  *out = s;
  return true;
}

LONG HundredthsOfPoint(LONG charHeight, LONG resolution) {
  if (resolution <= 0) {
    return 0;
  }
  const int64_t p256 = int64_t{charHeight} * 16 * 72 / resolution;
  int64_t p100 = p256 * 100 / 256;
  const int64_t rest = p100 % 25;
  p100 = rest <= 12 ? p100 - rest : p100 - rest + 25;
  return static_cast<LONG>(std::min<int64_t>(p100, 0x7FFFFFFF));
}

bool RepresentableIn1252(std::u16string_view text, DWORD codePage) {
  // Every character is looked at, whatever code page the run names: a run of
  // a Western font may still hold characters Windows-1252 lacks, which the
  // printer's code page would turn into question marks.
  (void)codePage;
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return Cp1252Byte(c) >= 0; });
}

BYTE TextRop3(MIX mix) {
  // The background byte names the run's operation; an engine that leaves it
  // transparent (R2_NOP) for text means the foreground's.
  ULONG code = mix >> 8 & 0xFF;
  if (code == R2_NOP || code == 0) {
    code = mix & 0xFF;
  }
  return kRop3ByMix[code & 15];
}

namespace {

// ---- Narrow call points of the graphics parts ------------------------------
// The clip and brush of a text run on a device surface, and the underline and
// strike-out areas. They send the simple forms (page, rectangle and
// rectangle-list clips; solid brushes) through the encoder.

xl2hb::PageClip PageClipOf(const DeviceContext* dc) {
  return {
      dc->pagesPerSheet > 1 || (dc->devmode.priv.macroFlags & PrivateDevmode::kMacroRecordJob) != 0,
      dc->surfaceSize.cx, dc->surfaceSize.cy};
}

SHORT Clamp16(LONG v) {
  return static_cast<SHORT>(std::clamp<LONG>(v, -32768, 32767));
}

bool SendClip(DeviceContext* dc, xl2hb::Encoder& e, CLIPOBJ* pco) {
  if (pco == nullptr || pco->iDComplexity == DC_TRIVIAL) {
    return e.clipToPage(PageClipOf(dc));
  }
  const RECTL& b = pco->rclBounds;
  if (pco->iDComplexity == DC_RECT) {
    return e.setClipRectangle(b.left, b.top, b.right, b.bottom, PageClipOf(dc));
  }
  // A complex clip: its rectangles as one clip path.
  struct {
    ULONG c;
    RECTL rects[32];
  } batch;
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
  bool more = true;
  bool any = false;
  if (!e.newPath()) {
    return false;
  }
  while (more) {
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch)) != FALSE;
    for (ULONG i = 0; i < batch.c && i < 32; ++i) {
      const RECTL& r = batch.rects[i];
      if (r.right > r.left && r.bottom > r.top) {
        any = true;
        if (!e.rectanglePath(Clamp16(r.left), Clamp16(r.top), Clamp16(r.right),
                             Clamp16(r.bottom))) {
          return false;
        }
      }
    }
  }
  if (!any && !e.rectanglePath(0, 0, 0, 0)) {
    return false;
  }
  return e.setClipMode(0) && e.setClipReplace(0);
}

xl2hb::SourceRecord SolidSource(const BRUSHOBJ* brush) {
  xl2hb::SourceRecord s{};
  s.kind = xl2hb::kSourceRgb;
  // A pattern brush prints in black.
  s.value =
      brush != nullptr && brush->iSolidColor != 0xFFFFFFFF ? brush->iSolidColor & 0xFFFFFF : 0;
  return s;
}

// The underline and strike-out areas (the list ends with an all-zero
// rectangle) as the current path, each on the page's clip, then filled by the
// HP-GL/2 fill commands of the run's brush (non-zero winding).
bool FillExtraAreas(DeviceContext* dc,
                    xl2hb::Encoder& e,
                    const RECTL* extra,
                    BRUSHOBJ* brush,
                    POINTL* origin) {
  if (!e.newPath()) {
    return false;
  }
  for (const RECTL* r = extra; r->left != 0 || r->top != 0 || r->right != 0 || r->bottom != 0;
       ++r) {
    if (dc->graphicsState.clipState == xl2hb::kClipRectangle && !e.clipToPage(PageClipOf(dc))) {
      return false;
    }
    if (!e.rectanglePath(Clamp16(r->left), Clamp16(r->top), Clamp16(r->right),
                         Clamp16(r->bottom))) {
      return false;
    }
  }
  return flush(dc) && xl::vector::FillTextBrush(dc, brush, FP_WINDINGMODE, origin) != FALSE;
}

// ---- The run ---------------------------------------------------------------

struct Glyphs {
  std::vector<HGLYPH> handles;
  std::vector<POINTL> positions;
};

Glyphs EnumerateGlyphs(STROBJ* run) {
  Glyphs g;
  STROBJ_vEnumStart(run);
  bool more = true;
  while (more) {
    ULONG count = 0;
    GLYPHPOS* pos = nullptr;
    more = STROBJ_bEnum(run, &count, &pos) != FALSE;
    for (ULONG i = 0; i < count && pos != nullptr; ++i) {
      g.handles.push_back(pos[i].hg);
      g.positions.push_back(pos[i].ptl);
    }
  }
  return g;
}

std::u16string_view RunText(const STROBJ* run) {
  if (run->pwszOrg == nullptr) {
    return {};
  }
  return {reinterpret_cast<const char16_t*>(run->pwszOrg), run->cGlyphs};
}

bool TransformOf(FONTOBJ* font, DWORD em, CharState* out) {
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(font);
  XFORML m{};
  if (xo == nullptr || XFORMOBJ_iGetXform(xo, &m) == DDI_ERROR) {
    return false;
  }
  return FontTransform(m, em, out);
}

// The width of a code in a device font, in its design units, with the rules
// for codes the table leaves empty.
LONG DeviceWidth(const DeviceFontMetrics& m, BYTE code) {
  if (!m.Proportional()) {
    return m.Width(code);
  }
  if (code == 160 && m.Width(160) == 0) {
    return m.Width(32);
  }
  if (code < m.firstChar || code > m.lastChar) {
    return m.Width(m.defaultChar);
  }
  if (m.charSet == ANSI_CHARSET) {
    const LONG em = m.unitsPerEm;
    switch (code) {
      case 147:
      case 148:
        return (4554 * em + 4391) / 8782;
      case 149:
      case 150:
        return (4391 * em + 4391) / 8782;
      case 151:
        return (7806 * em + 4391) / 8782;
      default:
        break;
    }
  }
  if (code >= 128 && code <= 159 && m.Width(code) == 0) {
    return m.Width(32);
  }
  return m.Width(code);
}

// Advances from glyph to glyph: the engine's positions where it placed a
// proportional run, else the font's widths along the baseline.
template <class WidthOf>
void Advances(const Glyphs& g,
              bool usePositions,
              int angle,
              WidthOf width,
              std::vector<SHORT>* x,
              std::vector<SHORT>* y) {
  const size_t n = g.positions.size();
  x->assign(n, 0);
  y->assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (usePositions && n > 1) {
      if (i + 1 < n) {
        (*x)[i] = Clamp16(g.positions[i + 1].x - g.positions[i].x);
        (*y)[i] = Clamp16(g.positions[i + 1].y - g.positions[i].y);
      }
      continue;
    }
    const LONG w = width(i);
    const int a = angle < 0 ? 0 : angle;
    const LONG cs = a == 0 ? 1 : a == 180 ? -1 : 0;
    const LONG sn = a == 90 ? 1 : a == 270 ? -1 : 0;
    (*x)[i] = Clamp16(w * cs);
    (*y)[i] = Clamp16(-w * sn);
  }
}

bool AnyNonzero(const std::vector<SHORT>& v) {
  return std::any_of(v.begin(), v.end(), [](SHORT s) { return s != 0; });
}

struct RunContext {
  DeviceContext* dc;
  xl2hb::Encoder& e;
  STROBJ* run;
  FONTOBJ* font;
  CLIPOBJ* clip;
  RECTL* extra;
  RECTL* opaque;
  BRUSHOBJ* fore;
  BRUSHOBJ* opaqueBrush;
  MIX mix;
};

bool OutlineMode(const DeviceContext* dc) {
  return (dc->watermarkDrawState & kWatermarkOutlineText) != 0;
}

bool TransparentTextMode(const DeviceContext* dc) {
  return (dc->engineWatermark & kWatermarkTransparentText) != 0;
}

// Transfer modes, ROP, clip, opaque rectangle and text colour of a run.
bool StartRun(RunContext& r) {
  xl2hb::Encoder& e = r.e;
  const BYTE tx = TransparentTextMode(r.dc) ? 1 : 0;
  if (!(e.setPatternTxMode(tx) && e.setSourceTxMode(tx) && e.setROP(TextRop3(r.mix)) &&
        SendClip(r.dc, e, r.clip))) {
    return false;
  }
  if (r.opaque != nullptr) {
    const RECTL& o = *r.opaque;
    xl2hb::SourceRecord none{};
    if (!(e.setPenSource(none) && e.setBrushSource(SolidSource(r.opaqueBrush)) &&
          e.rectangle(Clamp16(o.left), Clamp16(o.top), Clamp16(o.right), Clamp16(o.bottom)))) {
      return false;
    }
  }
  // The run's colour is also the HP-GL/2 text colour (nothing is written for
  // it), and no HP-GL/2 pen is selected any more.
  const xl2hb::SourceRecord colour = SolidSource(r.fore);
  if (!xl::vector::SelectTextPen(r.dc, colour.value, true)) {
    return false;
  }
  if (xl::vector::HpglState* hpgl = xl::vector::HpglStateOf(r.dc)) {
    hpgl->currentPen = xl::vector::kNoPenSelected;
  }
  return e.setBrushSource(colour);
}

// The text operator, or TextPath and PaintPath in outline mode.
template <class Code>
bool SendText(RunContext& r,
              bool outline,
              std::span<const Code> codes,
              const std::vector<SHORT>& x,
              const std::vector<SHORT>& y) {
  xl2hb::Encoder& e = r.e;
  const std::span<const SHORT> xs =
      AnyNonzero(x) ? std::span<const SHORT>(x) : std::span<const SHORT>();
  const std::span<const SHORT> ys =
      AnyNonzero(y) ? std::span<const SHORT>(y) : std::span<const SHORT>();
  if (!outline) {
    return e.text(xl2hb::Op::Text, codes, xs, ys);
  }
  xl2hb::SourceRecord brush{};
  if (r.dc->devmode.priv.jobTicket.wmarkRop != 0x8800C6) {
    brush.kind = xl2hb::kSourceRgb;
    brush.value = 0xFFFFFF;
  }
  return e.setBrushSource(brush) && e.setPenSource(SolidSource(r.fore)) && e.setPenWidth(2) &&
         e.newPath() && e.text(xl2hb::Op::TextPath, codes, xs, ys) && e.paintPath();
}

bool SetCursorAt(xl2hb::Encoder& e, const POINTL& p) {
  if (p.x < -32768 || p.x > 32767 || p.y < -32768 || p.y > 32767) {
    return false;
  }
  return e.setCursor(static_cast<SHORT>(p.x), static_cast<SHORT>(p.y));
}

// ---- Device fonts ------------------------------------------------------------

enum class Sent { kDone, kNotExpressible, kFailed };

Sent DeviceFontRun(RunContext& r, DWORD index, bool trueTypeSource) {
  DeviceContext* dc = r.dc;
  const DeviceFontRecord& rec = dc->deviceFontRecords[index - 1];
  DeviceFontMetrics m;
  if (!RecordMetrics(rec, &m)) {
    return Sent::kNotExpressible;
  }
  CharState cs;
  const DWORD em = trueTypeSource ? FONTOBJ_pifi(r.font)->fwdUnitsPerEm : m.unitsPerEm;
  if (!TransformOf(r.font, em, &cs)) {
    return Sent::kNotExpressible;
  }
  const Glyphs g = EnumerateGlyphs(r.run);
  if (g.handles.empty()) {
    return Sent::kDone;
  }
  const POINTL& at = g.positions[0];
  if (at.x < -32768 || at.x > 32767 || at.y < -32768 || at.y > 32767) {
    return Sent::kNotExpressible;
  }
  TextState& ts = dc->textState;
  const bool unicode =
      (m.pitchAndFamily & 0xF0) != 0x50 && std::string_view(m.faceName) != "Symbol" && rec.unicode;
  const bool simulates = rec.type == 'H' || rec.type == 'P';
  if (ts.lastFontIndex != index || ts.unicodeMode != unicode) {
    ts.lastFontIndex = index;
    ts.unicodeMode = unicode;
    std::memcpy(ts.deviceFontName, rec.printerName, rec.nameLength);
    ts.deviceFontName[rec.nameLength] = 0;
    ts.boldSimulated = 0;
    ts.italicSimulated = 0;
    if (simulates) {
      ts.boldSimulated =
          (r.font->flFontType & FO_SIM_BOLD) != 0 && (m.selection & FM_SEL_BOLD) == 0;
      ts.italicSimulated =
          (r.font->flFontType & FO_SIM_ITALIC) != 0 && (m.selection & FM_SEL_ITALIC) == 0;
    }
  }
  ts.chars = cs;
  // Codes: the run's text in the system code page, or the glyph handles.
  std::vector<BYTE> codes;
  const std::u16string_view text = RunText(r.run);
  for (size_t i = 0; i < g.handles.size(); ++i) {
    if (!trueTypeSource) {
      codes.push_back(static_cast<BYTE>(g.handles[i]));
    } else if (unicode) {
      const int b = i < text.size() ? Cp1252Byte(text[i]) : -1;
      codes.push_back(static_cast<BYTE>(b >= 0 ? b : '?'));
    } else {
      // A symbol face's characters: their low byte is the code.
      codes.push_back(static_cast<BYTE>(i < text.size() ? text[i] & 0xFF : g.handles[i]));
    }
  }
  // Widths at the printer's size: the point size to a quarter point, the em
  // in pixels, each code's width scaled to it.
  const LONG res = dc->devmode.dm.dmPrintQuality;
  const LONG size100 = HundredthsOfPoint(cs.charHeight, res);
  const LONG emPixels = (size100 * res / 72 + 50) / 100;
  std::vector<SHORT> x, y;
  Advances(
      g, m.Proportional(), cs.angle,
      [&](size_t i) {
        const LONG w = DeviceWidth(m, codes[i]);
        return static_cast<LONG>((int64_t{w} * emPixels + m.unitsPerEm / 2) / m.unitsPerEm);
      },
      &x, &y);
  xl2hb::Encoder& e = r.e;
  const FLOAT charSize = static_cast<FLOAT>(cs.charHeight / 16.0);
  const std::span<const BYTE> name(reinterpret_cast<const BYTE*>(rec.printerName), rec.nameLength);
  bool ok = StartRun(r) && e.setFont(name, charSize, rec.symbolSet);
  if (simulates) {
    const double shearX = ts.italicSimulated != 0 && cs.angle != -1 ? kItalicShear : cs.shearX;
    ok = ok && e.setTextState(cs.scaleX, cs.scaleY, ts.boldSimulated != 0 ? kSimulatedBold : 0,
                              shearX, cs.shearY, cs.angle < 0 ? 0 : cs.angle);
  } else {
    ok = ok && e.setTextState(1, 1, 0, 0, 0, 0);
  }
  ok = ok && SetCursorAt(e, g.positions[0]) && SendText<BYTE>(r, OutlineMode(dc), codes, x, y);
  return ok ? Sent::kDone : Sent::kFailed;
}

// ---- Downloaded fonts ----------------------------------------------------------

Sent DownloadedRunOut(RunContext& r, bool bitmapKind) {
  DeviceContext* dc = r.dc;
  IFIMETRICS* ifi = FONTOBJ_pifi(r.font);
  CharState cs;
  if (ifi == nullptr || !TransformOf(r.font, static_cast<DWORD>(ifi->fwdUnitsPerEm), &cs)) {
    return Sent::kNotExpressible;
  }
  const Glyphs g = EnumerateGlyphs(r.run);
  if (g.handles.empty()) {
    return Sent::kDone;
  }
  if (g.positions[0].x < -32768 || g.positions[0].x > 32767 || g.positions[0].y < -32768 ||
      g.positions[0].y > 32767) {
    return Sent::kNotExpressible;
  }
  dc->textState.chars = cs;
  xl2hb::Encoder& e = r.e;
  if (!StartRun(r)) {
    return Sent::kFailed;
  }
  DownloadedRun run;
  const FLOAT charSize = static_cast<FLOAT>(cs.charHeight / 16.0);
  if (!SelectDownloadedFont(dc, e, r.font, r.run, bitmapKind, charSize, &run)) {
    return (dc->docFlags & kDocOutputAborted) != 0 ? Sent::kFailed : Sent::kNotExpressible;
  }
  // Bitmap glyphs are drawn at the device's size already.
  const bool italic = (r.font->flFontType & FO_SIM_ITALIC) != 0;
  const bool bold = (r.font->flFontType & FO_SIM_BOLD) != 0;
  bool ok = bitmapKind ? e.setTextState(1, 1, 0, 0, 0, 0)
                       : e.setTextState(cs.scaleX, cs.scaleY, bold ? kSimulatedBold : 0,
                                        italic && cs.angle != -1 ? kItalicShear : cs.shearX,
                                        cs.shearY, cs.angle < 0 ? 0 : cs.angle);
  std::vector<SHORT> x, y;
  Advances(
      g, true, cs.angle, [](size_t) { return LONG{0}; }, &x, &y);
  ok = ok && SetCursorAt(e, g.positions[0]) &&
       SendText<WORD>(r, false, std::span<const WORD>(run.codes), x, y);
  return ok ? Sent::kDone : Sent::kFailed;
}

// ---- Choosing the path ----------------------------------------------------------

// The device font a TrueType run may be printed in, 0 for none.
DWORD SubstitutedFont(const DeviceContext* dc, FONTOBJ* font, STROBJ* run) {
  if (dc->deviceFontCount == 0 ||
      (dc->devmode.priv.optionFlags & PrivateDevmode::kOptionUseTTFonts) == 0 ||
      (run->flAccel & SO_DO_NOT_SUBSTITUTE_DEVICE_FONT) != 0) {
    return 0;
  }
  IFIMETRICS* ifi = FONTOBJ_pifi(font);
  ULONG size = 0;
  if (ifi == nullptr || FONTOBJ_pvTrueTypeFontFile(font, &size) == nullptr ||
      ifi->dpwszFaceName <= 0 || static_cast<ULONG>(ifi->dpwszFaceName) >= ifi->cjThis) {
    return 0;
  }
  const std::u16string_view text = RunText(run);
  if (text.empty() || !RepresentableIn1252(text, STROBJ_dwGetCodePage(run))) {
    return 0;
  }
  // The face name narrowed, at most 80 characters.
  char face[80] = {};
  const auto* base = reinterpret_cast<const BYTE*>(ifi);
  for (size_t i = 0; i + 1 < sizeof face; ++i) {
    const size_t at = static_cast<size_t>(ifi->dpwszFaceName) + i * sizeof(WCHAR);
    if (at + sizeof(WCHAR) > ifi->cjThis) {
      break;
    }
    WCHAR c;
    std::memcpy(&c, base + at, sizeof c);
    if (c == 0) {
      break;
    }
    face[i] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  const std::string_view key = SubstituteFace(face);
  if (key.empty()) {
    return 0;
  }
  return DeviceFontIndex(*dc->model, dc->deviceFontCount, key);
}

bool EngineText(RunContext& r, SURFOBJ* pso, POINTL* origin) {
  return EngTextOut(pso, r.run, r.font, r.clip, r.extra, r.opaque, r.fore, r.opaqueBrush, origin,
                    r.mix) != FALSE;
}

// A run that could not be sent: the engine draws it. An engine that cannot
// draw on the device surface itself is handed the run back unsent (FALSE
// with no error), and draws it with the surface's own fills.
BOOL FallBack(RunContext& r, SURFOBJ* pso, POINTL* origin) {
  r.dc->textState.lastFontIndex = 0;
  if (!flush(r.dc)) {
    return FALSE;
  }
  r.dc->outputEnabled = 0;
  if (EngineText(r, pso, origin)) {
    return TRUE;
  }
  if (pso->iType != STYPE_BITMAP) {
    SetLastError(ERROR_SUCCESS);
  }
  return FALSE;
}

BOOL DeviceSurfaceText(RunContext& r, SURFOBJ* pso, POINTL* origin, DWORD deviceIndex) {
  DeviceContext* dc = r.dc;
  if (!flush(dc)) {
    return FALSE;
  }
  dc->outputEnabled = 1;
  Sent sent = Sent::kNotExpressible;
  const DWORD options = dc->devmode.priv.optionFlags;
  const bool trueType = (r.font->flFontType & FO_TYPE_TRUETYPE) != 0;
  ULONG fileSize = 0;
  if (deviceIndex != 0) {
    sent = DeviceFontRun(r, deviceIndex, false);
  } else if (const DWORD sub = trueType ? SubstitutedFont(dc, r.font, r.run) : 0; sub != 0) {
    sent = DeviceFontRun(r, sub, true);
  } else if ((options & PrivateDevmode::kOptionTrueTypeDownload) != 0) {
    if ((r.font->flFontType & FO_TYPE_RASTER) == 0 && FONTOBJ_pifi(r.font) != nullptr &&
        FONTOBJ_pvTrueTypeFontFile(r.font, &fileSize) != nullptr) {
      sent = DownloadedRunOut(r, false);
    }
  } else if ((options & PrivateDevmode::kOptionTrueTypeBitmaps) != 0) {
    if (dc->devmode.priv.rasterResolution == 0 && dc->devmode.dm.dmPrintQuality >= 300) {
      sent = DownloadedRunOut(r, true);
    }
  }
  if (sent == Sent::kFailed) {
    (void)flush(dc);
    dc->outputEnabled = 0;
    return FALSE;
  }
  if (sent == Sent::kNotExpressible) {
    return FallBack(r, pso, origin);
  }
  if (r.extra != nullptr) {
    if (!FillExtraAreas(dc, r.e, r.extra, r.fore, origin)) {
      (void)flush(dc);
      dc->outputEnabled = 0;
      return FALSE;
    }
  }
  const bool flushed = flush(dc);
  dc->outputEnabled = 0;
  return flushed ? TRUE : FALSE;
}

// ---- Bitmap surface ----------------------------------------------------------------

// The band-size 1-bit mask, made once; its bits cleared.
SURFOBJ* LockMask(DeviceContext* dc, SURFOBJ* band) {
  TextState& ts = dc->textState;
  if (ts.maskSurface != nullptr &&
      (ts.maskSize.cx != band->sizlBitmap.cx || ts.maskSize.cy != band->sizlBitmap.cy)) {
    EngDeleteSurface(ts.maskSurface);
    ts.maskSurface = nullptr;
  }
  if (ts.maskSurface == nullptr) {
    HBITMAP bitmap = EngCreateBitmap(band->sizlBitmap, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    if (bitmap == nullptr) {
      return nullptr;
    }
    ts.maskSurface = reinterpret_cast<HSURF>(bitmap);
    ts.maskSize = band->sizlBitmap;
  }
  SURFOBJ* mask = EngLockSurface(ts.maskSurface);
  if (mask != nullptr && mask->pvBits != nullptr) {
    std::memset(mask->pvBits, 0, mask->cjBits);
  }
  return mask;
}

// The run rendered into the mask, then the foreground brush painted through
// it onto the band at `copies` positions one pixel apart.
bool MaskedText(RunContext& r, SURFOBJ* pso, POINTL* origin, LONG copies) {
  SURFOBJ* mask = LockMask(r.dc, pso);
  if (mask == nullptr) {
    return false;
  }
  BRUSHOBJ ink{};
  ink.iSolidColor = 1;
  bool ok = EngTextOut(mask, r.run, r.font, r.clip, r.extra, nullptr, &ink, nullptr, origin,
                       R2_COPYPEN | R2_COPYPEN << 8) != FALSE;
  RECTL all{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  for (LONG k = 0; ok && k < copies; ++k) {
    RECTL to{all.left + k, all.top, all.right, all.bottom};
    POINTL from{0, 0};
    ok = EngBitBlt(pso, nullptr, mask, r.clip, nullptr, &to, nullptr, &from, r.fore, origin,
                   0xAAF0) != FALSE;
  }
  EngUnlockSurface(mask);
  return ok;
}

BOOL BitmapSurfaceText(RunContext& r, SURFOBJ* pso, POINTL* origin) {
  DeviceContext* dc = r.dc;
  if (TransparentTextMode(dc)) {
    return MaskedText(r, pso, origin, 1) ? TRUE : FALSE;
  }
  CharState cs{};
  IFIMETRICS* ifi = FONTOBJ_pifi(r.font);
  const bool known =
      ifi != nullptr && TransformOf(r.font, static_cast<DWORD>(ifi->fwdUnitsPerEm), &cs);
  LONG strokes = 0;
  if ((r.font->flFontType & FO_SIM_BOLD) != 0 && EngineVersion() <= 0x30000) {
    strokes = std::max<LONG>(1, known ? cs.charHeight / 16 / 48 : 1);
  }
  const PrivateDevmode& p = dc->devmode.priv;
  if ((p.miscFlags & (1u << 5)) != 0 && known &&
      HundredthsOfPoint(cs.charHeight, dc->devmode.dm.dmPrintQuality) <=
          LONG{p.thinLineValue} * 100) {
    ++strokes;
  }
  if (strokes == 0) {
    return EngineText(r, pso, origin) ? TRUE : FALSE;
  }
  if (r.opaque != nullptr) {
    RECTL o = *r.opaque;
    const ROP4 rop = static_cast<ROP4>(TextRop3(r.mix)) << 8 | 0xAA;
    if (!EngBitBlt(pso, nullptr, nullptr, r.clip, nullptr, &o, nullptr, nullptr, r.opaqueBrush,
                   origin, rop)) {
      return FALSE;
    }
    r.opaque = nullptr;
  }
  return MaskedText(r, pso, origin, strokes + 1) ? TRUE : FALSE;
}

}  // namespace

}  // namespace xl::text

using namespace xl::text;

BOOL APIENTRY DrvTextOut(SURFOBJ* pso,
                         STROBJ* pstro,
                         FONTOBJ* pfo,
                         CLIPOBJ* pco,
                         RECTL* prclExtra,
                         RECTL* prclOpaque,
                         BRUSHOBJ* pboFore,
                         BRUSHOBJ* pboOpaque,
                         POINTL* pptlOrg,
                         MIX mix) {
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return FALSE;
  }
  if (pstro == nullptr || pfo == nullptr || pboFore == nullptr ||
      (prclOpaque != nullptr && pboOpaque == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((dc->docFlags & kDocOutputAborted) != 0) {
    return FALSE;
  }
  if ((dc->docFlags & kDocNoTextOutput) != 0) {
    return TRUE;
  }
  DWORD deviceIndex = 0;
  if ((pfo->flFontType & FO_TYPE_DEVICE) != 0) {
    deviceIndex = pfo->iFace;
    if (deviceIndex < 1 || deviceIndex > dc->deviceFontCount) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  RunContext run{dc, e, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, mix};
  if (bitmapSurface(dc)) {
    xl::raster::RecordBandDrawing(dc, nullptr);
    return BitmapSurfaceText(run, pso, pptlOrg);
  }
  return DeviceSurfaceText(run, pso, pptlOrg, deviceIndex);
}

ULONG APIENTRY DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo) {
  (void)CheckDeviceContext(dhpdev);
  return FO_GLYPHBITS;  // the engine keeps the glyph bitmaps
}

BOOL APIENTRY DrvQueryAdvanceWidths(DHPDEV dhpdev,
                                    FONTOBJ* pfo,
                                    ULONG iMode,
                                    HGLYPH* phg,
                                    PVOID pvWidths,
                                    ULONG cGlyphs) {
  DeviceContext* dc = CheckDeviceContext(dhpdev);
  if (dc == nullptr) {
    return FALSE;
  }
  if (iMode > 1 || pfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cGlyphs == 0) {
    return TRUE;
  }
  if (phg == nullptr || pvWidths == nullptr || pfo->iFace < 1 || pfo->iFace > dc->deviceFontCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DeviceFontMetrics m;
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(pfo);
  XFORML x{};
  if (!RecordMetrics(dc->deviceFontRecords[pfo->iFace - 1], &m) || xo == nullptr ||
      XFORMOBJ_iGetXform(xo, &x) == DDI_ERROR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The transform's length along the baseline for 4096 design units, in
  // 28.4 pixels, rounded up; each width then in 28.4, to whole pixels.
  const double s =
      std::ceil(std::sqrt(double{x.eM11} * x.eM11 + double{x.eM12} * x.eM12) * 4096 * 16);
  auto* widths = static_cast<USHORT*>(pvWidths);
  for (ULONG i = 0; i < cGlyphs; ++i) {
    const WORD w = phg[i] < 256 ? m.Width(static_cast<BYTE>(phg[i])) : 0;
    const uint64_t v = ((static_cast<uint64_t>(s) * w) >> 12) + 8;
    widths[i] = static_cast<USHORT>(std::min<uint64_t>(v, 0xFFFF) & ~uint64_t{15});
  }
  return TRUE;
}
