// Fonts realized for a device context: the face a LOGFONTW maps to, its em
// square carried to device pixels through the DC's transforms, and the
// layout of a run of text (glyphs, advances, alignment) that both the
// recording DC (for the text queries and the spacing it records) and the
// player (for the glyph positions it hands the engine) use.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "fonts/fonts.h"
#include "gdi/dc_state.h"

namespace plat::gdi {

struct RealizedFont {
  std::shared_ptr<const fonts::Face> face;
  std::shared_ptr<fonts::Instance> instance;  // at the device transform
  fonts::Transform emToDevice;                // em square (y up) to device pixels
  Matrix emToLogical;                         // linear part only
  double emLogical = 0;                       // em height in logical units
  double emPixels = 0;                        // em height in device pixels
};

// Realizes a logical font for a DC's state at the device resolution; false
// with the last error when no face or no transform is possible.
bool RealizeFont(const LOGFONTW& lf, const DcState& state, POINT dpi, RealizedFont* out);

// One run of text laid out: glyph indices, each glyph's origin in device
// pixels and the advances in logical units (the spacing array a metafile
// records), and the run's total advance in logical units.
struct TextRun {
  std::vector<uint32_t> glyphs;
  std::vector<double> originX, originY;  // device pixels, on the baseline
  std::vector<INT> dx;                   // logical advances (pairs with ETO_PDY)
  double advanceX = 0, advanceY = 0;     // logical
};

// Lays out `count` characters (glyph indices with ETO_GLYPH_INDEX) drawn at
// logical (x, y) with the DC's text alignment; `spacing` is the caller's
// array (null for the font's own advances).
void LayoutText(const RealizedFont& font,
                const DcState& state,
                POINT reference,
                UINT options,
                const WCHAR* text,
                UINT count,
                const INT* spacing,
                TextRun* run);

// The logical advance of a glyph (rounded as the platform rounds widths).
INT LogicalAdvance(const RealizedFont& font, uint32_t glyph);

}  // namespace plat::gdi
