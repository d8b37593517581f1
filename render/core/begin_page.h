// Page framing in the XL2HB stream: the BeginPage sequence that opens every
// sheet side, the blank sheet, the PageCopies value and the end of a page and
// of a sheet.
#pragma once

#include <windows.h>

namespace xl::render {

struct DeviceContext;

// Writes the BeginPage sequence for the next sheet side: page mode, orientation,
// media source, media size, media type, simplex or duplex mode, BeginPage.
// Clears `imageOpen`. Returns false when the output refused the bytes.
[[nodiscard]] bool writeBeginPage(DeviceContext* dc);

// Ends one printed page: EndImage when an image is open, PageCopies, EndPage.
[[nodiscard]] bool writePageEnd(DeviceContext* dc);

// The copy count the page's PageCopies attribute carries.
[[nodiscard]] WORD pageCopiesValue(const DeviceContext* dc);

// How the BeginPage sequence names the paper, the source and the media type.
struct MediaSizeValue {
  enum Kind : BYTE { kCode, kName, kCustom } kind;
  BYTE code;         // kCode
  const char* name;  // kName, without terminator in the stream
};
[[nodiscard]] MediaSizeValue mediaSizeFor(short paperSize);
struct MediaSourceValue {
  bool wide;  // uint16 rather than ubyte
  WORD value;
};
[[nodiscard]] MediaSourceValue mediaSourceFor(WORD paperSource);
[[nodiscard]] const char* mediaTypeName(WORD mediaTypeCode);
// The paper source of sheet side `side` (1-based) of the job.
[[nodiscard]] WORD paperSourceOfSide(const DeviceContext* dc, DWORD side);

// A sheet side with an empty page image, so that what follows starts on a
// new sheet or a front side; the page's spool segment is closed.
[[nodiscard]] bool writeBlankSheet(DeviceContext* dc);

// Closes the spool file segment of the page just ended (numbered from the
// booklet's or the job's page counter, which advances), or, without a
// counter, the segment `id`. A file that fails is given up.
void closePageSegment(DeviceContext* dc);
void closeSpoolSegment(DeviceContext* dc, DWORD* counter, DWORD id = 0);

// Ends the current sheet: a recorded stream is closed (a poster page becomes
// its tiles, a macro is removed when asked), else the page is ended.
[[nodiscard]] bool endSheet(DeviceContext* dc);

}  // namespace xl::render
