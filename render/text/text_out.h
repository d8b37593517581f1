// Text output: DrvTextOut's choice between the printer's resident fonts,
// downloaded fonts and the engine's rendering, and the pieces it is made of
// that callers and tests use on their own.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <span>
#include <string_view>

#include "render/text/text_state.h"

namespace xl::text {

// The character state of a font transform `m` (design units to device
// pixels, both y down) for a font of `em` design units: the em's height in
// 28.4 pixels, the angle (0, 90, 180, 270, or -1) and the scale and shear
// that, with the angle, give the transform. False when the transform is
// degenerate or beyond what the printer's character state can express.
[[nodiscard]] bool FontTransform(const XFORML& m, DWORD em, CharState* out);

// The point size of a character height (28.4 pixels) at `resolution` dpi, in
// hundredths of a point rounded to a quarter point.
LONG HundredthsOfPoint(LONG charHeight, LONG resolution);

// Whether every character of a run can be sent in Windows-1252 (each is one
// of that code page's, whatever code page the run names).
[[nodiscard]] bool RepresentableIn1252(std::u16string_view text, DWORD codePage);

// The ROP3 of a text run's mix.
BYTE TextRop3(MIX mix);

}  // namespace xl::text
