// Band output: a finished 24-bit band bitmap becomes page raster in the
// XL2HB stream (converted to four halftoned planes, compressed, gathered into
// blocks and written with ReadImage), or, for several pages on one sheet, is
// halftoned into the sheet planes that are written when the sheet is done.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

namespace xl::render {
struct DeviceContext;
}

namespace xl::raster {

// The band entry the lifecycle's band loop calls. `source` (band pixels) and
// `destination` (page pixels at the rendering resolution) may be null: the
// whole bitmap at the page origin then. Rotation 0 or 270. With `erase` the
// band bitmap is filled with white afterwards. Returns FALSE when the band
// surface cannot be locked.
BOOL ConvertBand(xl::render::DeviceContext* dc,
                 SURFOBJ* band,
                 const RECTL* source,
                 const RECTL* destination,
                 BOOL erase,
                 LONG rotation);

// The band processor: returns the number of source rows, or 0 for a rotation
// other than 0 and 270.
LONG ProcessBand(xl::render::DeviceContext* dc,
                 SURFOBJ* band,
                 const RECTL& destination,
                 const RECTL& source,
                 LONG rotation);

// Halftones a band into the device context's sheet planes. The rotation
// modulo 360 must be a multiple of 90.
BOOL StoreBandInSheet(xl::render::DeviceContext* dc,
                      SURFOBJ* band,
                      const RECTL& destination,
                      const RECTL& source,
                      LONG rotation);

// Writes the stored sheet planes as the page image, opening it unless it is
// open. A sheet made of several plane fillings (the halves of a booklet
// sheet) writes each filling as the image rows from `firstRow` on, in an
// image of `imageRows` rows; 0 means the planes' height.
BOOL WriteSheet(xl::render::DeviceContext* dc, LONG firstRow = 0, LONG imageRows = 0);

// Opens the page image of `imageRows` rows in the sheet planes' format
// without writing rows (a blank part of a sheet whose other part follows).
BOOL OpenSheetImage(xl::render::DeviceContext* dc, LONG imageRows);

}  // namespace xl::raster
