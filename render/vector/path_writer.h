// Paths, clips, brushes and pens of a device surface as XL2HB operators.
//
// Everything here writes through an xl2hb::Encoder, whose graphics-state
// cache keeps unchanged state from being sent again, and reads the engine's
// objects (PATHOBJ, CLIPOBJ, BRUSHOBJ, LINEATTRS, XFORMOBJ); what it needs of
// the device context comes in a DeviceSettings record.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::vector {

// What the writers need of the device context.
struct DeviceSettings {
  LONG resolution = 600;               // device pixels an inch
  bool greyscale = false;              // colours go out as grey levels
  WORD colorSubMode = 0;               // for DeviceColor
  bool decorationTransparent = false;  // a page decoration is drawn in a transparent mode
  xl2hb::PageClip pageClip{};
};

// The ROP3 of a mix's foreground (low byte) or background (high byte) code.
[[nodiscard]] BYTE MixRop(BYTE code);

// ROP3 that leaves the destination as it is.
inline constexpr BYTE kRopDestination = 0xAA;

enum class BrushKind : BYTE { kNone, kSolid, kHatch, kMaskedPattern, kPattern };
// What an engine brush is; a brush the driver cannot realize is kNone with
// `*failed` set.
[[nodiscard]] BrushKind KindOf(BRUSHOBJ* brush, bool* failed);

// One drawing pass: a ROP3 and how the brush is written for it: as it is,
// as its mask (set pixels white, clear pixels black), or with a colour code
// (its two hexadecimal digits for the pixels where the mask is set and
// clear: 0 black, 5 the inverse colour, F white, other digits the colour).
struct Pass {
  enum class Form : BYTE { kPlain, kMask, kColourCode };
  BYTE rop = 0;
  Form form = Form::kPlain;
  BYTE setDigit = 0;
  BYTE clearDigit = 0;
};

struct PassPlan {
  BYTE count = 0;  // 0: nothing to draw
  Pass passes[4];
  bool transparent = false;
};

// The passes that draw foreground operation `f` where the brush's mask is
// set and background operation `b` where it is clear. `anyPattern`: a brush
// is a realized pattern (with or without mask); `anyMasked`: a brush is a
// hatch or a pattern with a mask.
[[nodiscard]] PassPlan PlanPasses(BYTE f,
                                  BYTE b,
                                  bool decorationTransparent,
                                  bool anyPattern,
                                  bool anyMasked);

// How the clip was set.
enum class ClipResult : BYTE { kDraw, kNothingVisible, kFailed };

// Sets the printer's clip for a drawing whose bounds are `bounds` (device
// pixels): the page for no or a trivial clip, the rectangle when the drawing
// reaches outside it, the clip's rectangles as a clip path (not written
// again while the same complex clip is in place).
[[nodiscard]] ClipResult SetClipFor(xl2hb::Encoder& enc,
                                    CLIPOBJ* clip,
                                    const RECTL& bounds,
                                    const xl2hb::PageClip& page);

// Line join, cap, miter limit, width and dashes of a stroke.
[[nodiscard]] bool WriteLineAttributes(xl2hb::Encoder& enc, const LINEATTRS* line, LONG resolution);

// The brush (SetBrushSource) or pen (SetPenSource) of one pass.
[[nodiscard]] bool SetPaint(xl2hb::Encoder& enc,
                            BRUSHOBJ* brush,
                            const POINTL* origin,
                            const Pass& pass,
                            const DeviceSettings& settings,
                            bool pen);

// The result of writing a path.
enum class PathResult : BYTE { kWritten, kEmpty, kBadCurve, kFailed };

// The path as NewPath and sub-paths: an ellipse that is only filled as
// EllipsePath, closed axis-parallel rectangles as RectanglePath, the rest as
// SetCursor and line and curve points (8-bit relative where every step
// fits, else absolute), closed sub-paths with CloseSubPath. `stroke`: lines
// are merged only where they go on in the same direction.
[[nodiscard]] PathResult WritePath(xl2hb::Encoder& enc, PATHOBJ* path, bool fillOnly, bool stroke);

// The path's bounds in device pixels, rounded outwards; false for an empty
// path.
[[nodiscard]] bool PathBounds(PATHOBJ* path, RECTL* bounds);

}  // namespace xl::vector
