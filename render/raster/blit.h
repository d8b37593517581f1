// Bitmap blits: DrvBitBlt, DrvStretchBlt and DrvCopyBits (blit.cpp). On band
// bitmaps the engine draws after the driver recorded what was drawn; on a
// device surface bitmaps go to the printer as XL2HB images and brush-only
// fills as rectangles.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstddef>
#include <cstdint>

namespace xl::render {
struct DeviceContext;
}

namespace xl::raster {

// Records a drawing into the band bitmap (bitmap mode only: a device surface
// has no bands): the band has content, and the page photographic content
// when `source` (the bitmap drawn, null for fills, lines and text) is a
// bitmap of many colours.
void RecordBandDrawing(xl::render::DeviceContext* dc, const SURFOBJ* source);

// Images larger than this many source pixels go out as strips of images.
inline constexpr uint64_t kImageStripPixels = 1600000;
// The image block buffer: a block ends before a row that might not fit.
inline constexpr size_t kImageBlockBytes = 82816;

}  // namespace xl::raster
