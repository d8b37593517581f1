// Text of the engine stand-in: realised fonts behind FONTOBJ (glyph bitmaps
// and outlines through FreeType, metrics, the font file), runs of glyphs
// behind STROBJ, and EngTextOut's drawing of them.
#pragma once

#include <winddi.h>

#include <memory>
#include <vector>

#include "engine/engine_internal.h"

namespace plat::engine {

struct DrawPath;
struct DrawText;
struct Font;

// One run of glyphs handed to a text call, in surface coordinates.
class TextRun {
 public:
  TextRun();
  ~TextRun();
  TextRun(const TextRun&) = delete;
  TextRun& operator=(const TextRun&) = delete;

  // The run of a text primitive moved by -origin; false with the last error
  // set when its font cannot be read.
  bool Build(const DrawText& text, POINTL origin);
  // The glyphs' ink box in page pixels.
  RECTL PageExtent() const;
  // The glyphs' outlines at their positions, in page pixels (a device
  // surface draws text it was not given as filled paths).
  bool PageOutline(DrawPath* out) const;
  // Enumeration from the first glyph again.
  void Rewind();
  STROBJ* Str();
  FONTOBJ* Font();
  // The driver asks once per device how it wants the font's glyphs.
  bool FirstUseBy(DHPDEV dhpdev);

  // The STROBJ and what stands behind it.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Forgets the realised fonts no run uses (for tests of the cache).
void ReleaseUnusedFonts();

}  // namespace plat::engine
