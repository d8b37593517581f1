// Text on a printer device context: TextOutW and ExtTextOutW recorded with
// the spacing of every character (the font's own advances when the caller
// gives none), and the queries printing code makes of the selected font.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdi/page.h"
#include "gdi/text.h"

using namespace plat;
using namespace plat::gdi;

namespace {

// Sets the thread's last error and returns `result` (0 by default), so a caller can return FALSE
// or a zero count in a single statement.
int Fail(DWORD error, int result = 0) {
  SetLastError(error);
  return result;
}

// The DC's selected font realized at its state.
bool SelectedFont(const DcObject& dc, RealizedFont* font) {
  // A handle that is not a font object leaves nothing to realize, so the failure reports
  // ERROR_INVALID_HANDLE before RealizeFont is ever reached.
  auto object = ObjectAs<FontObject>(dc.state.font);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The font is realized again on every call, at the device's resolution, so a change of mapping
  // mode or transform between calls is picked up.
  return RealizeFont(object->logfont, dc.state, DeviceDpi(dc), font);
}

// A design-unit length of the face in logical units along y.
LONG Logical(const RealizedFont& f, double design) {
  // Scales by the em height in logical units over the design units per em. With 2048 units per em
  // and emLogical 100, an ascender of 1854 gives 1854 * 100 / 2048 = 90.53, which rounds to 91.
  return LONG(std::lround(design * f.emLogical / f.face->Info().unitsPerEm));
}

}  // namespace

extern "C" BOOL WINAPI ExtTextOutW(HDC hdc,
                                   int x,
                                   int y,
                                   UINT options,
                                   const RECT* rect,
                                   LPCWSTR text,
                                   UINT count,
                                   const INT* dx) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  constexpr UINT kKnown =
      ETO_OPAQUE | ETO_CLIPPED | ETO_GLYPH_INDEX | ETO_RTLREADING | ETO_IGNORELANGUAGE | ETO_PDY;
  // A call is rejected before any font is realized or any record is written if it sets an option
  // bit outside kKnown, passes null text with a nonzero count, or asks for more than 0x100000
  // characters.
  if ((options & ~kKnown) != 0 || (count > 0 && text == nullptr) || count > 0x100000) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  RealizedFont font;
  // The font is needed only to lay out characters, so an empty string is still recorded when no
  // font is selected.
  if (count > 0 && !SelectedFont(*dc, &font)) {
    return FALSE;
  }
  POINT reference{x, y};
  // With TA_UPDATECP the x and y arguments are ignored and the run starts at the DC's current
  // position.
  if (dc->state.textAlign & TA_UPDATECP) {
    reference = dc->state.current;
  }
  TextRun run;
  if (count > 0) {
    // Laid out at the recording side's alignment of TA_LEFT | TA_BASELINE
    // only to learn the spacing; the player lays it out again.
    LayoutText(font, dc->state, reference, options, text, count, dx, &run);
  }
  emf::ExtTextOutRecord r{};
  r.iGraphicsMode = DWORD(dc->state.graphicsMode);
  r.exScale = r.eyScale = 1.0f;
  r.emrtext.ptlReference = {reference.x, reference.y};
  r.emrtext.nChars = count;
  r.emrtext.fOptions = options;
  if (rect != nullptr) {
    r.emrtext.rcl = {rect->left, rect->top, rect->right, rect->bottom};
  }
  // The string's bytes are padded to a multiple of four so the spacing array after it stays
  // aligned. For example, 3 characters take 6 bytes, and (6 + 3) & ~3 gives 8. No characters give
  // 0 bytes.
  size_t stringBytes = (size_t(count) * 2 + 3) & ~size_t(3);
  r.emrtext.offString = sizeof(r);
  // Offsets count from the start of the record: the string sits right after the fixed part and the
  // spacing array right after the padded string. With no characters there is no array, so offDx is
  // 0.
  r.emrtext.offDx = count > 0 ? DWORD(sizeof(r) + stringBytes) : 0;
  std::vector<BYTE> string(stringBytes, 0);
  if (count > 0) {
    std::memcpy(string.data(), text, size_t(count) * 2);
  }
  // The text's extent: from the reference along the advance, a line high.
  if (count > 0) {
    double asc = font.emLogical * font.face->Info().ascender / font.face->Info().unitsPerEm;
    double desc = font.emLogical * font.face->Info().descender / font.face->Info().unitsPerEm;
    // ux and uy are the direction of the em's y axis in logical units, so ascent and descent are
    // measured across the baseline even when the transform rotates the text.
    double ux = font.emToLogical.m21 / font.emLogical, uy = font.emToLogical.m22 / font.emLogical;
    double span = std::hypot(run.advanceX, run.advanceY) + font.emLogical;
    POINT corners[4];
    // bl is kept above zero only so the division stays finite. A run with no advance, such as one
    // whose spacing values are all 0, is then given the full span along x instead.
    double bx = run.advanceX, by = run.advanceY, bl = std::max(1e-9, std::hypot(bx, by));
    bx = bx / bl * span;
    by = by / bl * span;
    if (bl <= 1e-9) {
      bx = span;
      by = 0;
    }
    double ox = reference.x - bx, oy = reference.y - by;  // either side, for any alignment
    corners[0] = {LONG(ox + ux * asc * 2), LONG(oy + uy * asc * 2)};
    corners[1] = {LONG(ox - ux * desc * 2), LONG(oy - uy * desc * 2)};
    corners[2] = {LONG(reference.x + bx + ux * asc * 2), LONG(reference.y + by + uy * asc * 2)};
    corners[3] = {LONG(reference.x + bx - ux * desc * 2), LONG(reference.y + by - uy * desc * 2)};
    TouchLogical(*dc, corners, 4, 2);
    // With no characters this block is skipped, and rclBounds keeps the zero value it got when the
    // record was value-initialised.
    r.rclBounds = LogicalBounds(corners, 4);
  }
  // The rectangle is touched only when it is filled or clips; otherwise it is just carried in the
  // record.
  if (rect != nullptr && (options & (ETO_OPAQUE | ETO_CLIPPED))) {
    POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
    TouchLogical(*dc, corners, 2, 0);
  }
  // The variable part is the padded string followed by the spacing as 4-byte INTs, in the order
  // the offsets above assume. When count is 0, both parts are empty.
  dc->page->writer.Add(
      EMR_EXTTEXTOUTW, r,
      {string, std::span(reinterpret_cast<const BYTE*>(run.dx.data()), run.dx.size() * 4)});
  if (dc->state.textAlign & TA_UPDATECP) {
    // The new current position is the reference plus the run's logical advance, rounded. A
    // MOVETOEX record follows so the player moves to the same point. For an empty run the position
    // stays put, but the record is still written.
    dc->state.current = {LONG(std::lround(reference.x + run.advanceX)),
                         LONG(std::lround(reference.y + run.advanceY))};
    dc->page->writer.Add(EMR_MOVETOEX,
                         emf::PointRecord{{}, {dc->state.current.x, dc->state.current.y}});
  }
  return TRUE;
}

extern "C" BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  // A negative count is refused here because the UINT cast below would turn it into a huge length.
  if (count < 0) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  return ExtTextOutW(hdc, x, y, 0, nullptr, text, UINT(count), nullptr);
}

extern "C" BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  // A count of 0 with null text is accepted: the width is then 0, but a font must still be
  // selected.
  if (count < 0 || size == nullptr || (count > 0 && text == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  RealizedFont font;
  if (!SelectedFont(*dc, &font)) {
    return FALSE;
  }
  LONG width = 0;
  // Adds up each character's rounded logical advance, so the width matches the sum of per-glyph
  // LogicalAdvance values rather than one rounding of the exact total.
  for (int i = 0; i < count; ++i) {
    width += LogicalAdvance(font, font.face->GlyphIndex(char32_t(text[i])));
  }
  const fonts::FaceInfo& info = font.face->Info();
  *size = {width, Logical(font, info.ascender) + Logical(font, info.descender)};
  return TRUE;
}

extern "C" BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if (tm == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  RealizedFont font;
  if (!SelectedFont(*dc, &font)) {
    return FALSE;
  }
  const fonts::FaceInfo& info = font.face->Info();
  // SelectedFont has just found a font object for this handle, so ObjectAs returns an object here.
  auto lf = ObjectAs<FontObject>(dc->state.font)->logfont;
  *tm = TEXTMETRICW{};
  tm->tmAscent = Logical(font, info.ascender);
  tm->tmDescent = Logical(font, info.descender);
  tm->tmHeight = tm->tmAscent + tm->tmDescent;
  // Internal leading is the part of the line height beyond one em, never below 0. For example, a
  // height of 120 with an em of 100 gives 20.
  tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - LONG(std::lround(font.emLogical)));
  tm->tmExternalLeading = Logical(font, info.lineGap);
  // xScale is logical units per design unit along the baseline: the length of the em's x axis in
  // logical units, divided by the units per em.
  double xScale = std::hypot(font.emToLogical.m11, font.emToLogical.m12) / info.unitsPerEm;
  tm->tmAveCharWidth = LONG(std::lround(info.avgCharWidth * xScale));
  tm->tmMaxCharWidth = LONG(std::lround(info.maxAdvance * xScale));
  tm->tmWeight = info.weight;
  POINT dpi = DeviceDpi(*dc);
  tm->tmDigitizedAspectX = dpi.x;
  tm->tmDigitizedAspectY = dpi.y;
  tm->tmFirstChar = info.firstChar;
  tm->tmLastChar = info.lastChar;
  tm->tmDefaultChar = info.defaultChar;
  tm->tmBreakChar = info.breakChar;
  // The flag bytes use 255 for true. Italic comes from the matched face, while underline and
  // strike-out come from the requested LOGFONT.
  tm->tmItalic = info.italic ? 255 : 0;
  tm->tmUnderlined = lf.lfUnderline ? 255 : 0;
  tm->tmStruckOut = lf.lfStrikeOut ? 255 : 0;
  tm->tmPitchAndFamily = info.pitchAndFamily;
  tm->tmCharSet = info.charSet;
  return TRUE;
}

extern "C" BOOL WINAPI GetCharABCWidthsW(HDC hdc, UINT first, UINT last, LPABC abc) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if (abc == nullptr || last < first || last > 0x10FFFF) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  RealizedFont font;
  if (!SelectedFont(*dc, &font)) {
    return FALSE;
  }
  // Device widths carried back to logical units along the baseline.
  double toLogical = std::hypot(font.emToLogical.m11, font.emToLogical.m12) /
                     std::max(1e-9, std::hypot(font.emToDevice.m11, font.emToDevice.m12));
  for (UINT c = first; c <= last; ++c) {
    fonts::GlyphMetrics m;
    // The first glyph whose metrics cannot be read stops the loop, and the call returns FALSE.
    if (!font.instance->Metrics(font.face->GlyphIndex(char32_t(c)), &m)) {
      return FALSE;
    }
    INT advance = LogicalAdvance(font, font.face->GlyphIndex(char32_t(c)));
    INT a = INT(std::lround(m.abcA * toLogical));
    UINT b = UINT(std::lround(m.abcB * toLogical));
    // C is whatever A and B leave of the rounded advance, so A + B + C always equals the advance.
    // For example, an advance of 50 with A 3 and B 44 gives C 3.
    abc[c - first] = {a, b, advance - a - INT(b)};
  }
  return TRUE;
}

extern "C" UINT WINAPI GetOutlineTextMetricsW(HDC hdc, UINT size, LPOUTLINETEXTMETRICW otm) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return 0;
  }
  RealizedFont font;
  if (!SelectedFont(*dc, &font)) {
    return 0;
  }
  const fonts::FaceInfo& info = font.face->Info();
  // The structure followed by the family, face, style and full names, each
  // ended by a zero, as the platform lays them out.
  std::u16string names[4] = {info.family, info.fullName, info.style, info.fullName};
  size_t total = sizeof(OUTLINETEXTMETRICW);
  for (const auto& n : names) {
    total += (n.size() + 1) * 2;
  }
  if (otm == nullptr) {
    // A null buffer only asks for the size needed: the structure plus the four names and their
    // zeros.
    return UINT(total);
  }
  // A buffer that is too small fails with ERROR_INSUFFICIENT_BUFFER and a return of 0, and the
  // caller's memory is not written.
  if (size < total) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // The result is built in a local buffer and copied out in one step at the end, so a failure part
  // way through leaves the caller's memory as it was.
  std::vector<BYTE> out(total, 0);
  auto* o = reinterpret_cast<OUTLINETEXTMETRICW*>(out.data());
  o->otmSize = UINT(total);
  // The embedded TEXTMETRICW comes from the same query on the same DC, so it agrees with the
  // fields filled below.
  if (!GetTextMetricsW(hdc, &o->otmTextMetrics)) {
    return 0;
  }
  std::memcpy(&o->otmPanoseNumber, info.panose, sizeof(PANOSE));
  // Bit 1 marks italic and 0x20 marks bold, where bold means a weight of FW_BOLD (700) or more.
  o->otmfsSelection = (info.italic ? 1 : 0) | (info.weight >= FW_BOLD ? 0x20 : 0);
  // A rise of 1 over a run of 0 describes an upright slope.
  o->otmsCharSlopeRise = 1;
  o->otmsCharSlopeRun = 0;
  o->otmEMSquare = info.unitsPerEm;
  o->otmAscent = Logical(font, info.ascender);
  o->otmDescent = -Logical(font, info.descender);
  o->otmLineGap = UINT(Logical(font, info.lineGap));
  o->otmsCapEmHeight = UINT(Logical(font, info.capHeight));
  o->otmsXHeight = UINT(Logical(font, info.xHeight));
  o->otmrcFontBox = {Logical(font, info.bbox.left), Logical(font, info.bbox.bottom),
                     Logical(font, info.bbox.right), Logical(font, info.bbox.top)};
  o->otmMacAscent = o->otmAscent;
  o->otmMacDescent = o->otmDescent;
  o->otmMacLineGap = o->otmLineGap;
  o->otmsStrikeoutSize = UINT(Logical(font, info.strikeoutSize));
  o->otmsStrikeoutPosition = Logical(font, info.strikeoutPosition);
  o->otmsUnderscoreSize = Logical(font, info.underlineThickness);
  o->otmsUnderscorePosition = Logical(font, info.underlinePosition);
  size_t at = sizeof(OUTLINETEXTMETRICW);
  PSTR* offsets[4] = {&o->otmpFamilyName, &o->otmpFaceName, &o->otmpStyleName, &o->otmpFullName};
  for (int i = 0; i < 4; ++i) {
    *offsets[i] = reinterpret_cast<PSTR>(at);
    std::memcpy(out.data() + at, names[i].c_str(), (names[i].size() + 1) * 2);
    at += (names[i].size() + 1) * 2;
  }
  std::memcpy(otm, out.data(), total);
  return UINT(total);
}

extern "C" DWORD WINAPI GetFontData(HDC hdc, DWORD table, DWORD offset, PVOID buffer, DWORD size) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return GDI_ERROR;
  }
  auto object = ObjectAs<FontObject>(dc->state.font);
  // The face is matched straight from the LOGFONT without realizing it, because TableBytes is
  // asked of the face alone, with no DC transform involved.
  auto face = object ? fonts::MatchFont(object->logfont) : nullptr;
  std::vector<BYTE> bytes;
  // Each of these fails with ERROR_INVALID_PARAMETER and GDI_ERROR: no font object, no matching
  // face, a face that is not TrueType, or a table and offset that TableBytes cannot serve.
  if (!face || !face->Info().trueType || !face->TableBytes(table, offset, &bytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  // A null buffer returns how many bytes TableBytes produced, so the caller can size a buffer.
  if (buffer == nullptr) {
    return DWORD(bytes.size());
  }
  // Copies at most `size` bytes and returns the number actually copied.
  DWORD n = std::min<DWORD>(size, DWORD(bytes.size()));
  std::memcpy(buffer, bytes.data(), n);
  return n;
}

extern "C" int WINAPI GetTextFaceW(HDC hdc, int count, LPWSTR name) {
  auto dc = AnyDc(hdc);
  if (!dc) {
    return 0;
  }
  auto object = ObjectAs<FontObject>(dc->state.font);
  auto face = object ? fonts::MatchFont(object->logfont) : nullptr;
  if (!face) {
    return 0;
  }
  const std::u16string& family = face->Info().family;
  if (name == nullptr) {
    // With no buffer, the result is the family's length plus one for the terminating zero.
    return int(family.size() + 1);
  }
  if (count <= 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Truncates the name to count - 1 characters and always writes the zero. For example, a
  // 5-character family with count 4 copies 3 characters and returns 4.
  size_t n = std::min(family.size(), size_t(count - 1));
  std::memcpy(name, family.data(), n * 2);
  name[n] = 0;
  return int(n + 1);
}
