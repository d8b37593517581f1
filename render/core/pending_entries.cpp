// Entry points of the drawing table whose full behaviour comes with the job
// lifecycle, band output, escapes and text (paths are in render/vector,
// blits and brushes in render/raster). Until then each checks its device
// context and either refuses (ERROR_CALL_NOT_IMPLEMENTED) or, for text on
// the band bitmap, lets the engine draw it itself so that a page can still be
// rendered, after recording that the band has content.
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include "render/core/device_context.h"
#include "render/raster/blit.h"

using namespace xl::render;

namespace {

// The call is not built yet: the context is checked, then refused.
BOOL refuseDeviceCall(DHPDEV dhpdev) {
  if (CheckDeviceContext(dhpdev) == nullptr) {
    return FALSE;
  }
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

}  // namespace

// ---- Fonts: refused ------------------------------------------------------

ULONG APIENTRY DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo) {
  refuseDeviceCall(dhpdev);
  return FO_GLYPHBITS;  // the engine's own glyph bitmaps
}

BOOL APIENTRY DrvQueryAdvanceWidths(DHPDEV dhpdev,
                                    FONTOBJ* pfo,
                                    ULONG iMode,
                                    HGLYPH* phg,
                                    PVOID pvWidths,
                                    ULONG cGlyphs) {
  return refuseDeviceCall(dhpdev);
}

// ---- Text: the engine draws on the band bitmap -----------------------------

BOOL APIENTRY DrvTextOut(SURFOBJ* pso,
                         STROBJ* pstro,
                         FONTOBJ* pfo,
                         CLIPOBJ* pco,
                         RECTL* prclExtra,
                         RECTL* prclOpaque,
                         BRUSHOBJ* pboFore,
                         BRUSHOBJ* pboOpaque,
                         POINTL* pptlOrg,
                         MIX mix) {
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return FALSE;
  }
  xl::raster::RecordBandDrawing(dc, nullptr);
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}
