// The colour state of a device context: its colour parameters from the
// document settings when it is enabled, reset or a document starts, and the
// colour table and curves each band needs.
#pragma once

#include <windows.h>

namespace xl::render {
struct DeviceContext;
}

namespace xl::raster {

// Fills dc->colorState from dc's settings and colour code, with the colour
// work area (taken from dc's pool when dc has none yet) as the table and
// curve buffers, and sets dc->captMode from the settings' "UseApt" bit
// (graphicsFlags bit 7). With `previous` (the device context a reset
// replaced, in the same job) the colour state it reached is carried over and
// its table and curves are copied when they still fit. Without a colour work
// area (the pool is exhausted) nothing can be loaded later and
// LoadDeviceColorTables fails.
void SetupDeviceColor(xl::render::DeviceContext* dc, const xl::render::DeviceContext* previous);

// Makes dc's colour table and curves match its colour parameters for the
// current page: Auto mode picks its table by the page's photographic-content
// flag. Reads the calibration from dc->printer and the colour table library
// beside the printer's data file. Returns FALSE (ERROR_NOT_ENOUGH_MEMORY)
// when dc has no colour work area, so nothing could be loaded.
BOOL LoadDeviceColorTables(xl::render::DeviceContext* dc);

}  // namespace xl::raster
