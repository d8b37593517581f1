// The engine's drawing road for one band: the application side's playback
// hands every drawing primitive of a page, already in device pixels of the
// page, to a BandPainter; the painter clips it to the band and to the call's
// own clip region, translates it into the band surface, builds the objects a
// driver receives (PATHOBJ, CLIPOBJ, BRUSHOBJ, STROBJ, FONTOBJ, XFORMOBJ,
// XLATEOBJ, LINEATTRS) and calls the driver's entry point when the surface
// hooks it, else the engine's own routine. The driver may punt back to the
// engine (a Drv* calling Eng*) with the objects it was given.
//
// Every call answers true when the primitive was drawn (or nothing of it falls
// into the band) and false with the last error set when the driver or the
// engine refused it; a refusal ends the page.
#pragma once

#include <winddi.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_internal.h"

namespace plat::engine {

class PDev;

// 28.4 fixed point: device pixels times 16.
constexpr FIX kFixOne = 16;
constexpr FIX ToFix(LONG pixels) {
  return pixels * kFixOne;
}

// A path in page pixels, as the application side keeps one: a point and its
// kind per vertex (the platform's PT_MOVETO, PT_LINETO, PT_BEZIERTO, with
// PT_CLOSEFIGURE or'ed onto the last point of a closed figure). A Bézier
// takes three PT_BEZIERTO points after the current point.
struct DrawPath {
  enum : BYTE { kMoveTo = 0x06, kLineTo = 0x02, kBezierTo = 0x04, kCloseFigure = 0x01 };
  std::vector<POINTFIX> points;
  std::vector<BYTE> types;

  void MoveTo(FIX x, FIX y);
  void LineTo(FIX x, FIX y);
  // A cubic Bézier from the current point through two control points to (x3, y3).
  void BezierTo(FIX x1, FIX y1, FIX x2, FIX y2, FIX x3, FIX y3);
  void CloseFigure();
};

// A clip region in page pixels. Without rectangles and `clipped` false the
// call is clipped by the band only; with `clipped` true and no rectangles
// nothing is drawn. Rectangles are right- and bottom-exclusive and must not
// overlap (a region as the application side keeps it).
struct DrawClip {
  bool clipped = false;
  std::vector<RECTL> rects;
};

// A brush as the application side selected it. Colours are COLORREF
// (0x00BBGGRR). Hatch: the hatch style (0 horizontal, 1 vertical, 2 forward
// diagonal, 3 backward diagonal, 4 cross, 5 diagonal cross) drawn in `color`
// on `background`. Pattern: a packed DIB (BITMAPINFOHEADER, colour table or
// masks, bits) tiled from the brush origin.
struct DrawBrush {
  enum class Kind { kNull, kSolid, kHatch, kPattern } kind = Kind::kSolid;
  COLORREF color = 0;
  COLORREF background = 0x00FFFFFF;
  ULONG hatch = 0;
  std::vector<BYTE> dib;
  // A 1-bit pattern from a monochrome bitmap: 0 bits in `color`, 1 bits in
  // `background` (the text and background colours), whatever its colour table.
  bool monochrome = false;
  POINTL origin{0, 0};  // brush origin in page pixels
};

// A pen. A cosmetic pen is one pixel wide whatever the transform; a
// geometric pen has a width in world units, turned into device pixels by
// `xform` (world to page pixels; the path itself is already in page pixels).
// Style: dash and gap lengths, dash first, in world units for a geometric pen
// and in style units (the device's style step) for a cosmetic one; empty for
// a solid pen. `alternate` draws every other pixel (cosmetic only).
struct DrawPen {
  bool geometric = false;
  FLOATL width = 1.0f;
  ULONG endCap = ENDCAP_ROUND;
  ULONG join = JOIN_ROUND;
  FLOATL miterLimit = 10.0f;
  std::vector<FLOATL> style;
  bool alternate = false;
  bool startGap = false;
  XFORML xform{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
};

// The platform's MIX: the foreground binary raster operation (R2_*) in the
// low byte, the background one (used where a hatch or 1-bit pattern brush has
// its background) in the next byte.
constexpr MIX MakeMix(ULONG foreground, ULONG background) {
  return foreground | background << 8;
}

// A realised font for text: the TrueType (or OpenType) file with the face in
// it, and how its em square lands on the page. The font module hands the
// file out; the engine reads glyphs, outlines and metrics from it.
struct DrawFont {
  // The file's bytes; kept alive as long as any band uses the font.
  std::shared_ptr<const std::vector<BYTE>> file;
  ULONG faceIndex = 0;
  // A number the application side gives each distinct realisation (file,
  // face, size, transform, simulations); the driver sees it as FONTOBJ.iUniq
  // and caches by it. Equal ids must mean equal fonts.
  ULONG id = 0;
  // Em height in page pixels, and the em square's turn, shear and aspect:
  // device = matrix * (em units / units per em * emPixels), y down.
  FLOATL emPixels = 0.0f;
  XFORML matrix{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  FLONG simulations = 0;  // FO_SIM_BOLD, FO_SIM_ITALIC
  LONG dpi = 600;         // the device resolution (FONTOBJ.sizLogResPpi)
  // The platform face name the file stands in for ("Courier New" drawn by a
  // metric-compatible face), shown as the font's face and family name; empty
  // for the file's own family name.
  std::u16string faceName;
};

// A run of glyphs: glyph indices of the font and the origin of each on the
// baseline, in page pixels. `chars` is the original text when the call had
// one (STROBJ.pwszOrg), else empty. Text colour paints the glyphs; an opaque
// rectangle (ETO_OPAQUE) is filled with `background` first, and the extra
// rectangles (underline, strike-out) are filled with the text colour.
struct DrawText {
  DrawFont font;
  std::vector<HGLYPH> glyphs;
  std::vector<POINTL> positions;
  std::vector<WCHAR> chars;
  COLORREF color = 0;
  bool opaque = false;
  RECTL opaqueRect{};
  COLORREF background = 0x00FFFFFF;
  std::vector<RECTL> extraRects;
};

// A device-independent image: a packed DIB (BITMAPINFOHEADER, colour table
// or masks, then the bits; rows bottom-up unless the height is negative).
// `source` is in the image's pixels counted from its top row.
struct DrawImage {
  const BYTE* dib = nullptr;
  size_t dibSize = 0;
  RECTL source{};
};

// A 1-bit mask for MaskBlt: a packed DIB of one bit a pixel and the point of
// it that lies under the destination's top-left corner.
struct DrawMask {
  const BYTE* dib = nullptr;
  size_t dibSize = 0;
  POINTL origin{0, 0};
};

class BandPainter {
 public:
  // The band of the device's drawing surface whose top-left corner is at
  // `origin` in page pixels (0, 0 for a surface of the whole page).
  BandPainter(const PDev& pdev, POINTL origin);
  ~BandPainter();
  BandPainter(const BandPainter&) = delete;
  BandPainter& operator=(const BandPainter&) = delete;

  // The band in page pixels (cut at the page's edge).
  RECTL Band() const;
  // Whether anything of a page rectangle (right and bottom exclusive) falls
  // into the band: a playback may skip the records that answer false.
  bool Touches(const RECTL& pageRect) const;

  // DrvFillPath / EngFillPath: fills the closed path (every figure closed),
  // FP_ALTERNATEMODE or FP_WINDINGMODE.
  [[nodiscard]] bool FillPath(const DrawPath& path,
                              const DrawBrush& brush,
                              MIX mix,
                              FLONG fillMode,
                              const DrawClip& clip);
  // DrvStrokePath / EngStrokePath: the path's outline with a pen whose
  // colour is `brush` (solid).
  [[nodiscard]] bool StrokePath(const DrawPath& path,
                                const DrawPen& pen,
                                const DrawBrush& brush,
                                MIX mix,
                                const DrawClip& clip);
  // DrvStrokeAndFillPath / EngStrokeAndFillPath.
  [[nodiscard]] bool StrokeAndFillPath(const DrawPath& path,
                                       const DrawPen& pen,
                                       const DrawBrush& penBrush,
                                       const DrawBrush& fillBrush,
                                       MIX mix,
                                       FLONG fillMode,
                                       const DrawClip& clip);
  // A line from a to b (page pixels, the end point not drawn) with a
  // cosmetic pen: DrvLineTo when hooked and the pen is solid, else (and when
  // the driver declines) as a stroked path.
  [[nodiscard]] bool LineTo(POINTL a,
                            POINTL b,
                            const DrawPen& pen,
                            const DrawBrush& brush,
                            MIX mix,
                            const DrawClip& clip);
  // DrvPaint / EngPaint: fills a region (the clip's rectangles) with a brush.
  [[nodiscard]] bool Paint(const DrawClip& region, const DrawBrush& brush, MIX mix);
  // DrvBitBlt / EngBitBlt without a source (PatBlt): a ROP3 of the brush and
  // the destination over a page rectangle.
  [[nodiscard]] bool PatBlt(const RECTL& dest,
                            const DrawBrush& brush,
                            ULONG rop3,
                            const DrawClip& clip);
  // An image onto a page rectangle (mirrored where the rectangle is
  // inverted) with a ROP3 (or a ROP4 with a mask): DrvCopyBits for a plain
  // copy of the same size, DrvBitBlt for other ROPs of the same size,
  // DrvStretchBlt (DrvStretchBltROP for ROPs other than a copy) when sizes
  // differ, each when hooked, else the engine's routine. `stretchMode` is
  // BLACKONWHITE, WHITEONBLACK, COLORONCOLOR or HALFTONE.
  [[nodiscard]] bool DrawImageRect(const DrawImage& image,
                                   const RECTL& dest,
                                   ROP4 rop4,
                                   const DrawBrush& brush,
                                   const DrawMask* mask,
                                   ULONG stretchMode,
                                   const DrawClip& clip);
  // DrvTextOut / EngTextOut for a run of glyphs.
  [[nodiscard]] bool TextOut(const DrawText& text, const DrawClip& clip);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Plays one page to the device as the engine does: on a banding surface
// DrvStartBanding, `drawBand` for every band and DrvNextBand until the driver
// answers the origin (-1, -1); on a surface of the whole page `drawBand` once
// and DrvSendPage. False with the last error when a call fails.
[[nodiscard]] bool PlayPageBands(const PDev& pdev,
                                 const std::function<bool(BandPainter&)>& drawBand);

// The driver entry point ("DrvBitBlt", "DrvSendPage", ...) that refused the
// last page PlayPageBands played on this thread, or null when none refused
// (the page was played, or the engine itself failed).
const char* LastRefusedEntryPoint();

// The pixels a path covers when filled (the platform's fill convention:
// pixel centres inside, top and left edges in, bottom and right out), as
// rectangles in page pixels sorted top to bottom then left to right, at most
// one rectangle a row span. For regions built from paths (polygon and
// ellipse regions, a clip path). Empty for an empty path.
std::vector<RECTL> PathToRegion(const DrawPath& path, FLONG fillMode);

}  // namespace plat::engine
