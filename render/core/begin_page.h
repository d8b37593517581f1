// Page framing in the XL2HB stream: the BeginPage sequence that opens every
// sheet side, the blank sheet, the PageCopies value and the end of a page and
// of a sheet.
#pragma once

namespace xl::render {

struct DeviceContext;

// Writes the BeginPage sequence for the next sheet side: page mode, orientation,
// media source, media size, media type, simplex or duplex mode, BeginPage.
// Clears `imageOpen`. Returns false when the output refused the bytes.
[[nodiscard]] bool writeBeginPage(DeviceContext* dc);

}  // namespace xl::render
