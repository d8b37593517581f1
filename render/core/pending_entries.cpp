// Entry points of the drawing table whose full behaviour comes with the job
// lifecycle, band output, escapes, brushes and text. Until then each checks
// its device context and either refuses (ERROR_CALL_NOT_IMPLEMENTED) or, for
// drawing on the band bitmap, lets the engine draw it itself so that a page
// can still be rendered.
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include "render/core/device_context.h"

using namespace xl::render;

namespace {

// The call is not built yet: the context is checked, then refused.
BOOL refuseSurfaceCall(SURFOBJ* pso) {
  if (CheckSurfaceContext(pso) == nullptr) {
    return FALSE;
  }
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL refuseDeviceCall(DHPDEV dhpdev) {
  if (CheckDeviceContext(dhpdev) == nullptr) {
    return FALSE;
  }
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

}  // namespace

// ---- Brushes, colours and fonts: refused -----------------------------------

BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo,
                              SURFOBJ* psoTarget,
                              SURFOBJ* psoPattern,
                              SURFOBJ* psoMask,
                              XLATEOBJ* pxlo,
                              ULONG iHatch) {
  return refuseSurfaceCall(psoTarget);
}

ULONG APIENTRY DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  refuseDeviceCall(dhpdev);
  return DCR_HALFTONE;  // the engine halftones the colour itself
}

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

// ---- Drawing: the engine draws on the band bitmap --------------------------

BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg,
                        SURFOBJ* psoSrc,
                        SURFOBJ* psoMask,
                        CLIPOBJ* pco,
                        XLATEOBJ* pxlo,
                        RECTL* prclTrg,
                        POINTL* pptlSrc,
                        POINTL* pptlMask,
                        BRUSHOBJ* pbo,
                        POINTL* pptlBrush,
                        ROP4 rop4) {
  if (CheckSurfaceContext(psoTrg) == nullptr) {
    return FALSE;
  }
  return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush,
                   rop4);
}

BOOL APIENTRY DrvStretchBlt(SURFOBJ* psoDest,
                            SURFOBJ* psoSrc,
                            SURFOBJ* psoMask,
                            CLIPOBJ* pco,
                            XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca,
                            POINTL* pptlHTOrg,
                            RECTL* prclDest,
                            RECTL* prclSrc,
                            POINTL* pptlMask,
                            ULONG iMode) {
  if (CheckSurfaceContext(psoDest) == nullptr) {
    return FALSE;
  }
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                       pptlMask, iMode);
}

BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDest,
                          SURFOBJ* psoSrc,
                          CLIPOBJ* pco,
                          XLATEOBJ* pxlo,
                          RECTL* prclDest,
                          POINTL* pptlSrc) {
  // The device surface is the target when drawing and the source when the
  // engine reads a band back.
  SURFOBJ* device = psoDest != nullptr && psoDest->dhpdev != nullptr ? psoDest : psoSrc;
  if (CheckSurfaceContext(device) == nullptr) {
    return FALSE;
  }
  return EngCopyBits(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
}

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
  if (CheckSurfaceContext(pso) == nullptr) {
    return FALSE;
  }
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

BOOL APIENTRY DrvStrokePath(SURFOBJ* pso,
                            PATHOBJ* ppo,
                            CLIPOBJ* pco,
                            XFORMOBJ* pxo,
                            BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg,
                            LINEATTRS* plineattrs,
                            MIX mix) {
  if (CheckSurfaceContext(pso) == nullptr) {
    return FALSE;
  }
  return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL APIENTRY DrvFillPath(SURFOBJ* pso,
                          PATHOBJ* ppo,
                          CLIPOBJ* pco,
                          BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg,
                          MIX mix,
                          FLONG flOptions) {
  if (CheckSurfaceContext(pso) == nullptr) {
    return FALSE;
  }
  return EngFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL APIENTRY DrvStrokeAndFillPath(SURFOBJ* pso,
                                   PATHOBJ* ppo,
                                   CLIPOBJ* pco,
                                   XFORMOBJ* pxo,
                                   BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs,
                                   BRUSHOBJ* pboFill,
                                   POINTL* pptlBrushOrg,
                                   MIX mixFill,
                                   FLONG flOptions) {
  if (CheckSurfaceContext(pso) == nullptr) {
    return FALSE;
  }
  return EngStrokeAndFillPath(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg,
                              mixFill, flOptions);
}
