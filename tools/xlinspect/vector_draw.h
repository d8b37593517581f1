// The device-surface page drawer: replays a page's drawing commands (graphics
// state, paths, clips, brushes and pens, raster patterns, raster operations,
// device images) over the page picture, as the printer would paint them.
// Shapes are rasterised by cairo into coverage masks; colours are combined
// with the destination by the operator's ROP3, with the brush or pen as the
// pattern and a black source, since cairo has no raster operations.
//
// The drawer is a table of one handler an operator (see vector_draw.cpp), so
// that further operators (text runs, say) join it as handlers of their own.
#pragma once

#include "job_png.h"

namespace xlinspect {

// Draws `page.drawing` over `out`, which already holds the page at `dpi`
// (paper, or the page raster).
void DrawDevicePage(const Page& page, int dpi, RgbImage* out);

}  // namespace xlinspect
