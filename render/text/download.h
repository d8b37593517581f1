// Fonts downloaded to the printer: a record per font in the device context,
// the font header sent once, every glyph the first time a run uses it, and
// removal when printer memory runs short or the job (or a recorded page) ends.
// Two kinds: TrueType outlines (the font's own tables and glyph programs) and
// the engine's glyph bitmaps at the device resolution.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <span>
#include <vector>

#include "render/core/device_context.h"
#include "render/text/text_state.h"
#include "render/text/truetype.h"
#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::text {

using render::DeviceContext;

// The font header of a TrueType download: 8 header bytes, the "GT" segment
// with the table directory and the cvt, fpgm, head, maxp and prep tables
// the face has, and the null segment. Empty when the header would not fit
// the 16-bit FontHeaderLength.
std::vector<BYTE> TrueTypeFontHeader(const TrueTypeFile& font);
// The 24-byte font header of a bitmap download at `resolution` dots an inch.
std::vector<BYTE> BitmapFontHeader(WORD glyphCount, WORD resolution);
// The character data of a TrueType glyph (class 1): the 10-byte header
// (format 1, class 1, size, left side bearing, advance, glyph index) and the
// glyph's glyf data.
std::vector<BYTE> TrueTypeCharData(WORD glyph,
                                   SHORT bearing,
                                   WORD advance,
                                   std::span<const BYTE> glyf);
// The character data of a glyph bitmap (class 0): format 0, class 0, left
// and top offset, width, height, then the rows padded to whole bytes.
std::vector<BYTE> BitmapCharData(const GLYPHBITS& bits);

// How the run's glyphs reach the font: the codes the printer gets and the
// advance of each glyph in pixels (TrueType: from hmtx, scaled).
struct DownloadedRun {
  DownloadedFont* font = nullptr;
  std::vector<WORD> codes;
};

// Finds or makes the record of the run's font, sends its header when new,
// downloads the run's glyphs not yet in the printer and selects the font
// (SetFont with the record's name, `charSize` and symbol set 56). False when
// the font cannot be downloaded (unreadable tables or glyphs, no memory, a
// code that does not fit) or the output failed; the run goes to the engine.
[[nodiscard]] bool SelectDownloadedFont(DeviceContext* dc,
                                        xl2hb::Encoder& e,
                                        FONTOBJ* font,
                                        STROBJ* run,
                                        bool bitmapKind,
                                        FLOAT charSize,
                                        DownloadedRun* out);

// Removes the fonts not used on page `pageCount` (RemoveFont each, their
// memory back to the budget); `pageCount` 0 removes every font, as at the end
// of a job or a recorded page. False when the output failed.
[[nodiscard]] bool FreeFontMemory(DeviceContext* dc, xl2hb::Encoder& e, DWORD pageCount);

// Forgets every download record without telling the printer (a printer that
// has ended the job forgot its fonts itself).
void ForgetDownloadedFonts(DeviceContext* dc);

// Copies the download records and their arrays from one device context's
// pool into another's (a reset). False when the pool is full.
[[nodiscard]] bool CopyDownloadRecords(DeviceContext* to, const DeviceContext* from);

}  // namespace xl::text
