// Glyph outlines of the text runs of a device-surface page, for the page
// drawer: a downloaded TrueType font is drawn from the font file its header
// and glyphs make (FreeType reads it), a downloaded bitmap font from its
// bitmaps, and a resident font with the free font of the same metrics that
// stands in for it. The outlines come in device pixels, placed as the
// character state (size, scale, shear, angle) and the spacing say.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "soft_fonts.h"

namespace xlinspect {

// A piece of an outline in device pixels: move, line, cubic curve, close.
struct OutlineSegment {
  enum class Kind { kMove, kLine, kCurve, kClose } kind;
  double p[6];
};

// The character state and run of a Text or TextPath operator.
struct TextRunSpec {
  std::string fontName;  // as SetFont named it
  double charSize = 0;   // user units
  double scaleX = 1, scaleY = 1, shearX = 0, shearY = 0, bold = 0;
  int angle = 0;
  std::vector<uint32_t> codes;
  std::vector<double> spacingX, spacingY;  // user units, empty when not given
  double x = 0, y = 0;                     // the cursor, user units
  // User units to device pixels: x' = a x + c y + e, y' = b x + d y + f.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The fonts a page's text uses: soft fonts by name as defined when the text
// was sent, resident fonts by their printer names.
class TextFonts {
 public:
  TextFonts();
  ~TextFonts();
  TextFonts(const TextFonts&) = delete;
  TextFonts& operator=(const TextFonts&) = delete;

  // Appends the run's glyph outlines and moves the run's cursor past it;
  // false when the font cannot be drawn (unknown, or its file does not open).
  bool Outlines(TextRunSpec& run,
                const std::map<std::string, std::shared_ptr<const SoftFont>>& softFonts,
                std::vector<OutlineSegment>* out);

 private:
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// Whether `name` (trailing spaces ignored) is one of the printer's resident
// fonts.
bool IsResidentFont(const std::string& name);

}  // namespace xlinspect
