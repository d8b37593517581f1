// Entry points of the drawing table whose full behaviour comes with the job
// lifecycle, band output, escapes and text (paths are in render/vector,
// brushes in render/raster). Until then each checks
// its device context and either refuses (ERROR_CALL_NOT_IMPLEMENTED) or, for
// drawing on the band bitmap, lets the engine draw it itself so that a page
// can still be rendered. Drawing on the band bitmap records what was drawn:
// the band has content (it is converted and sent), and the page holds
// photographic content when a bitmap of many colours was drawn (the Auto
// colour mode chooses its table by that). Black in a small photograph is
// drawn as (1, 1, 1) while pure black is printed with black ink alone, so
// that it is converted like the photograph's other dark colours.
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstddef>
#include <cstdint>

#include "render/core/device_context.h"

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

// Bitmaps whose pixels are many colours, as photographs and scans are:
// 8 to 32 bits a pixel, 8-bit run-length, JPEG or PNG data. 1- and 4-bit
// bitmaps are line art, patterns and masks.
bool isPhotographicSource(const SURFOBJ* source) {
  if (source == nullptr) {
    return false;
  }
  switch (source->iBitmapFormat) {
    case BMF_8BPP:
    case BMF_16BPP:
    case BMF_24BPP:
    case BMF_32BPP:
    case BMF_8RLE:
    case BMF_JPEG:
    case BMF_PNG:
      return true;
    default:
      return false;
  }
}

// A poster drawn tile by tile draws each page once per tile; its content is
// recorded on the first tile only.
bool laterPosterTile(const DeviceContext* dc) {
  return dc->posterFactor > 1 && dc->posterTile != 0 && dc->posterWholePage == 0;
}

// Records a drawing into the band bitmap (bitmap mode only: a device surface
// has no bands). `source` is the bitmap drawn, null for fills, lines and text.
void recordDrawing(DeviceContext* dc, const SURFOBJ* source) {
  if (!bitmapSurface(dc)) {
    return;
  }
  dc->contentFlags |= kBandContent;
  if (isPhotographicSource(source) && !laterPosterTile(dc) &&
      (dc->contentFlags & kPageNoPhotoScan) == 0) {
    dc->contentFlags |= kPhotoContent;
  }
}

// A photograph drawn with pure black on: small ones are drawn through a
// copy whose black pixels are (1, 1, 1).
bool wantsBlackCorrection(const DeviceContext* dc,
                          const SURFOBJ* target,
                          const SURFOBJ* source,
                          const RECTL* rect) {
  if (!bitmapSurface(dc) || dc->colorState.params.pureBlack == 0 || !isPhotographicSource(source) ||
      target == nullptr || rect == nullptr) {
    return false;
  }
  const int64_t w = int64_t{rect->right} - rect->left;
  const int64_t h = int64_t{rect->bottom} - rect->top;
  const int64_t surface = int64_t{target->sizlBitmap.cx} * target->sizlBitmap.cy;
  return w > 0 && h > 0 && w * h * 24 <= surface;
}

// Draws the source, brought to the device's pixels by `draw` into a bitmap
// of the destination's size, with black turned into (1, 1, 1). False when
// the bitmap cannot be made or a drawing fails; nothing is drawn on the
// target then.
template <class DrawIntoCopy>
bool drawWithoutPureBlack(SURFOBJ* target, CLIPOBJ* clip, const RECTL& rect, DrawIntoCopy draw) {
  const SIZEL size{rect.right - rect.left, rect.bottom - rect.top};
  HBITMAP bitmap = EngCreateBitmap(size, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  if (bitmap == nullptr) {
    return false;
  }
  SURFOBJ* copy = EngLockSurface(reinterpret_cast<HSURF>(bitmap));
  bool ok = copy != nullptr && draw(copy, RECTL{0, 0, size.cx, size.cy});
  if (ok) {
    for (LONG y = 0; y < size.cy; ++y) {
      BYTE* px = static_cast<BYTE*>(copy->pvScan0) + static_cast<ptrdiff_t>(y) * copy->lDelta;
      for (LONG x = 0; x < size.cx; ++x, px += 3) {
        if (px[0] == 0 && px[1] == 0 && px[2] == 0) {
          px[0] = px[1] = px[2] = 1;
        }
      }
    }
    POINTL origin{0, 0};
    RECTL to = rect;
    ok = EngCopyBits(target, copy, clip, nullptr, &to, &origin) != FALSE;
  }
  if (copy != nullptr) {
    EngUnlockSurface(copy);
  }
  EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
  return ok;
}

// After a failed corrected drawing the device context draws black as it is.
void giveUpBlackCorrection(DeviceContext* dc) {
  dc->colorState.params.pureBlack = 0;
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
  DeviceContext* dc = CheckSurfaceContext(psoTrg);
  if (dc == nullptr) {
    return FALSE;
  }
  recordDrawing(dc, psoSrc);
  // Only a plain source copy (no mask, no pattern) is corrected.
  if (rop4 == 0xCCCC && pptlSrc != nullptr && wantsBlackCorrection(dc, psoTrg, psoSrc, prclTrg)) {
    const POINTL at = *pptlSrc;
    if (drawWithoutPureBlack(psoTrg, pco, *prclTrg, [&](SURFOBJ* copy, RECTL r) {
          POINTL from = at;
          return EngCopyBits(copy, psoSrc, nullptr, pxlo, &r, &from) != FALSE;
        })) {
      return TRUE;
    }
    giveUpBlackCorrection(dc);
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
  DeviceContext* dc = CheckSurfaceContext(psoDest);
  if (dc == nullptr) {
    return FALSE;
  }
  recordDrawing(dc, psoSrc);
  if (psoMask == nullptr && prclSrc != nullptr && prclDest != nullptr &&
      prclDest->left <= prclDest->right && prclDest->top <= prclDest->bottom &&
      wantsBlackCorrection(dc, psoDest, psoSrc, prclDest)) {
    if (drawWithoutPureBlack(psoDest, pco, *prclDest, [&](SURFOBJ* copy, RECTL r) {
          RECTL from = *prclSrc;
          return EngStretchBlt(copy, psoSrc, nullptr, nullptr, pxlo, pca, pptlHTOrg, &r, &from,
                               nullptr, iMode) != FALSE;
        })) {
      return TRUE;
    }
    giveUpBlackCorrection(dc);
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
  const bool drawing = psoDest != nullptr && psoDest->dhpdev != nullptr;
  SURFOBJ* device = drawing ? psoDest : psoSrc;
  DeviceContext* dc = CheckSurfaceContext(device);
  if (dc == nullptr) {
    return FALSE;
  }
  if (drawing) {
    recordDrawing(dc, psoSrc);
    if (pptlSrc != nullptr && wantsBlackCorrection(dc, psoDest, psoSrc, prclDest)) {
      const POINTL at = *pptlSrc;
      if (drawWithoutPureBlack(psoDest, pco, *prclDest, [&](SURFOBJ* copy, RECTL r) {
            POINTL from = at;
            return EngCopyBits(copy, psoSrc, nullptr, pxlo, &r, &from) != FALSE;
          })) {
        return TRUE;
      }
      giveUpBlackCorrection(dc);
    }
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
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return FALSE;
  }
  recordDrawing(dc, nullptr);
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}
