// The printer's graphics state as the encoder last set it. The device context
// embeds one of these; the encoder's cached setters compare against it and
// skip what the printer already has. It must be reset (resetGraphicsState)
// whenever the printer's state is reset or changed behind the encoder's back:
// at device-context creation, at the start of every sheet or recorded stream,
// and after an ExecStream or PopGS that does not restore the same state.
#pragma once

#include <windows.h>

namespace xl2hb {

// Brush and pen source kinds.
enum SourceKind : DWORD {
  kSourceNone = 0,  // any kind not listed is written as NullBrush / NullPen
  kSourceRgb = 1,
  kSourceGray = 2,
  kSourcePattern = 3,
};

// A brush or pen source as requested: `value` is the colour 0x00BBGGRR for
// kSourceRgb and the grey level (low byte) for kSourceGray; `patternOrigin`
// holds the signed 16-bit x in its low and y in its high half.
struct SourceRecord {
  DWORD kind;
  DWORD value;
  DWORD patternId;
  DWORD patternOrigin;
};
static_assert(sizeof(SourceRecord) == 16);

inline constexpr DWORD packOrigin(SHORT x, SHORT y) {
  return static_cast<WORD>(x) | static_cast<DWORD>(static_cast<WORD>(y)) << 16;
}

inline constexpr size_t kMaxDashes = 20;

// A line dash as requested: `count` values of `dashes` (0 is a solid line)
// and the dash offset.
struct LineDash {
  WORD count;
  WORD dashes[kMaxDashes];
  WORD offset;
};
static_assert(sizeof(LineDash) == 44);

// Clip states.
enum ClipState : BYTE {
  kClipNone = 0,       // clipped to the page
  kClipRectangle = 1,  // SetClipRectangle with `clipRect`
  kClipReplaced = 2,   // any other clip path
};

inline constexpr size_t kMaxCachedFontName = 20;
inline constexpr BYTE kFontNameUnknown = 0xFF;  // fontNameLength: nothing cached

struct GraphicsState {
  // Text state. A shear x of kInvalidShear and an angle of kInvalidAngle mean
  // "unknown": SetCharScale invalidates the shear and SetCharShear the angle,
  // because the printer derives one from the other.
  double charScaleX;
  double charScaleY;
  double charShearX;
  double charShearY;
  double charBold;
  SHORT charAngle;
  BYTE fontNameLength;  // 0..kMaxCachedFontName, or kFontNameUnknown
  BYTE fontName[kMaxCachedFontName];
  FLOAT charSize;
  WORD symbolSet;

  // Line state.
  BYTE lineCap;
  BYTE lineJoin;
  WORD miterLimit;
  WORD penWidth;
  LineDash lineDash;

  // Clip.
  BYTE clipMode;
  BYTE clipState;    // ClipState
  LONG clipRect[4];  // left, top, right, bottom

  // Painting.
  BYTE fillMode;
  BYTE patternTxMode;
  BYTE sourceTxMode;
  BYTE rop3;
  BYTE colorSpace;
  SourceRecord brush;
  SourceRecord pen;

  // The complex clip last made the clip path (the engine's identifier of its
  // clip object; 0 none), so that drawing after drawing with the same clip
  // does not send it again; and the identifier of the last raster pattern
  // defined on the page.
  DWORD clipId;
  SHORT patternId;
};

inline constexpr double kInvalidShear = -65536.0;
inline constexpr SHORT kInvalidAngle = -1;

// Puts every field to the value the printer has at the start of a page.
void resetGraphicsState(GraphicsState& state);

}  // namespace xl2hb
