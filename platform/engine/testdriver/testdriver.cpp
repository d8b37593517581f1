// The engine tests' driver; see testdriver.h.
#include "engine/testdriver/testdriver.h"

#include <winerror.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copied into each Pdev when it is enabled, so a new configuration affects only devices enabled
// afterwards and the entry table of the next DrvEnableDriver.
TestDriverConfig config;
// One line per driver call, each ending in a newline; only XlTestDriverClearLog empties it.
std::string callLog;
// The last finished page, row-major with lastWidth cells per row, kept after its device is gone
// for XlTestDriverPixel.
std::vector<ULONG> lastPage;
LONG lastWidth = 0, lastHeight = 0;

void Log(const std::string& line) {
  callLog += line + "\n";
}

// Formats as "left,top,right,bottom".
std::string Rect(const RECTL& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", int(r.left), int(r.top), int(r.right),
                int(r.bottom));
  return text;
}

// A null string gives an empty result, and each character outside ASCII becomes '?'.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out += *text < 0x80 ? char(*text) : '?';
  }
  return out;
}

// Per-device state. `page` collects the whole page from the bands, with 0xFFFFFFFF in cells never
// written; bandTop is the page row where the current band starts.
struct Pdev {
  TestDriverConfig config;
  HDEV hdev = nullptr;
  HANDLE printer = nullptr;
  HPALETTE palette = nullptr;
  HSURF surface = nullptr;
  LONG bandHeight = 0;
  LONG bandTop = 0;
  std::vector<ULONG> page;
};

// Relies on EngAssociateSurface having stored this device's DHPDEV in the surface.
Pdev* PdevOf(SURFOBJ* pso) {
  return reinterpret_cast<Pdev*>(pso->dhpdev);
}

// Reads 1-bpp pixels, and three bytes per pixel for every other format.
ULONG Pixel(SURFOBJ* so, LONG x, LONG y) {
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + ptrdiff_t(y) * so->lDelta;
  if (so->iBitmapFormat == BMF_1BPP) {
    return row[x >> 3] >> (7 - (x & 7)) & 1;
  }
  return row[3 * x] | row[3 * x + 1] << 8 | ULONG(row[3 * x + 2]) << 16;
}

// pvBits is the lowest address of the bits for either row order, so the whole bitmap is set to
// 0xFF: index 1, white in the mono palette, or white in 24 bpp.
void FillWhite(SURFOBJ* so) {
  LONG rowBytes = so->lDelta < 0 ? -so->lDelta : so->lDelta;
  std::memset(so->pvBits, 0xFF, size_t(rowBytes) * so->sizlBitmap.cy);
}

// Copies the band surface into the page at row `top`.
void KeepBand(Pdev* pdev, SURFOBJ* so, LONG top) {
  // Rows and columns past the page are dropped. With a page of 100 rows and a band of 64 rows at
  // top 64, only band rows 0 to 35 are copied.
  for (LONG y = 0; y < so->sizlBitmap.cy && top + y < pdev->config.pageHeight; ++y) {
    for (LONG x = 0; x < so->sizlBitmap.cx && x < pdev->config.pageWidth; ++x) {
      pdev->page[size_t(top + y) * pdev->config.pageWidth + x] = Pixel(so, x, y);
    }
  }
}

void FinishPage(Pdev* pdev) {
  // A copy, so the page outlives the device.
  lastPage = pdev->page;
  lastWidth = pdev->config.pageWidth;
  lastHeight = pdev->config.pageHeight;
}

// Only the bounds are shown; a complex clip's rectangles are listed by ClipObjects.
std::string ClipText(CLIPOBJ* pco) {
  if (pco == nullptr || pco->iDComplexity == DC_TRIVIAL) {
    return "none";
  }
  return Rect(pco->rclBounds);
}

DHPDEV APIENTRY TdEnablePDEV(DEVMODEW* pdm,
                             LPWSTR,
                             ULONG cPat,
                             HSURF* phsurfPatterns,
                             ULONG cjCaps,
                             ULONG* pdevcaps,
                             ULONG cjDevInfo,
                             DEVINFO* pdi,
                             HDEV hdev,
                             LPWSTR pwszDeviceName,
                             HANDLE hDriver) {
  // Logs the copy count from the DEVMODE and whether the engine passed a printer handle.
  Log("EnablePDEV " + Narrow(pwszDeviceName) + " devmode=" +
      (pdm ? std::to_string(pdm->dmCopies) : "none") + " printer=" + (hDriver ? "yes" : "no"));
  auto* pdev = new Pdev;
  pdev->config = config;
  pdev->hdev = hdev;
  pdev->printer = hDriver;
  GDIINFO gdi{};
  gdi.ulVersion = 0x400;
  gdi.ulTechnology = DT_RASPRINTER;
  gdi.ulHorzRes = ULONG(config.pageWidth);
  gdi.ulVertRes = ULONG(config.pageHeight);
  // A negative size is in micrometres: 2550 pixels at 300 dpi give 2550 × 25400 / 300 = 215900,
  // stored as −215900.
  gdi.ulHorzSize = ULONG(-LONG(config.pageWidth * 25400 / 300));
  gdi.ulVertSize = ULONG(-LONG(config.pageHeight * 25400 / 300));
  gdi.cBitsPixel = config.format == BMF_1BPP ? 1 : 24;
  gdi.cPlanes = 1;
  // Two colours are reported for both formats.
  gdi.ulNumColors = 2;
  gdi.flRaster = RC_BITBLT | RC_BANDING | RC_STRETCHDIB;
  gdi.ulLogPixelsX = gdi.ulLogPixelsY = 300;
  gdi.ulAspectX = gdi.ulAspectY = 300;
  // 424 is √(300² + 300²) rounded down.
  gdi.ulAspectXY = 424;
  // The physical page is 10 pixels larger than the printable area, with 5 pixels on each side.
  gdi.szlPhysSize = {config.pageWidth + 10, config.pageHeight + 10};
  gdi.ptlPhysOffset = {5, 5};
  // At most cjCaps bytes are copied, so a smaller engine buffer receives only the leading fields.
  std::memcpy(pdevcaps, &gdi, std::min<size_t>(cjCaps, sizeof gdi));
  DEVINFO info{};
  info.flGraphicsCaps = GCAPS_OPAQUERECT;
  if (config.format == BMF_1BPP) {
    ULONG mono[2] = {0x000000, 0xFFFFFF};
    // The palette belongs to the Pdev and is deleted in TdDisablePDEV. Index 0 is black and 1 is
    // white, which is why FillWhite's 0xFF bytes read as white.
    pdev->palette = EngCreatePalette(PAL_INDEXED, 2, mono, 0, 0, 0);
    info.iDitherFormat = BMF_1BPP;
  } else {
    pdev->palette = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xFF0000, 0x00FF00, 0x0000FF);
    info.iDitherFormat = BMF_24BPP;
  }
  info.hpalDefault = pdev->palette;
  std::memcpy(pdi, &info, std::min<size_t>(cjDevInfo, sizeof info));
  // No standard patterns are supplied; every slot is set to null.
  for (ULONG i = 0; i < cPat; ++i) {
    phsurfPatterns[i] = nullptr;
  }
  // The page starts as 0xFFFFFFFF in every cell, the same value XlTestDriverPixel returns off the
  // page.
  pdev->page.assign(size_t(config.pageWidth) * config.pageHeight, 0xFFFFFFFF);
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID APIENTRY TdCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  // Logs whether the engine completes the device with the same HDEV it passed at enable.
  Log(std::string("CompletePDEV ") +
      (reinterpret_cast<Pdev*>(dhpdev)->hdev == hdev ? "same" : "other"));
}

BOOL APIENTRY TdResetPDEV(DHPDEV oldPdev, DHPDEV newPdev) {
  Log("ResetPDEV");
  // Nothing is carried over from the old device; the call is only logged.
  return TRUE;
}

VOID APIENTRY TdDisablePDEV(DHPDEV dhpdev) {
  Log("DisablePDEV");
  auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
  // The palette is deleted before the Pdev itself; the surface was already removed by
  // TdDisableSurface.
  EngDeletePalette(pdev->palette);
  delete pdev;
}

HSURF APIENTRY TdEnableSurface(DHPDEV dhpdev) {
  auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
  // A band height of 0 or less means one surface for the whole page.
  LONG height = pdev->config.bandHeight > 0 ? pdev->config.bandHeight : pdev->config.pageHeight;
  HBITMAP bitmap = nullptr;
  // With shrinkBands each refusal halves the height, 1000, 500, 250 and on, until a bitmap is
  // created or the height reaches 0; without it there is one attempt.
  while (height > 0) {
    bitmap = EngCreateBitmap({pdev->config.pageWidth, height}, 0, pdev->config.format, BMF_TOPDOWN,
                             nullptr);
    if (bitmap != nullptr || !pdev->config.shrinkBands) {
      break;
    }
    height /= 2;
  }
  if (bitmap == nullptr) {
    Log("EnableSurface failed");
    return nullptr;
  }
  HSURF surface = reinterpret_cast<HSURF>(bitmap);
  // Each failure after the bitmap exists deletes it, so nothing is left behind.
  if (!EngAssociateSurface(surface, pdev->hdev, pdev->config.hooks)) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  // Only a surface shorter than the page is marked banding, so a band height equal to the page
  // height gives an ordinary surface.
  if (height < pdev->config.pageHeight && !EngMarkBandingSurface(surface)) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  // Locked only to reach the bits for clearing.
  SURFOBJ* so = EngLockSurface(surface);
  FillWhite(so);
  EngUnlockSurface(so);
  pdev->surface = surface;
  pdev->bandHeight = height;
  // Logs the height actually used after any halving.
  Log("EnableSurface " + std::to_string(height));
  return surface;
}

VOID APIENTRY TdDisableSurface(DHPDEV dhpdev) {
  Log("DisableSurface");
  auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
  EngDeleteSurface(pdev->surface);
  pdev->surface = nullptr;
}

BOOL APIENTRY TdStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  Log("StartDoc " + Narrow(pwszDocName) + (dwJobId ? " job" : " nojob"));
  return TRUE;
}

BOOL APIENTRY TdStartPage(SURFOBJ* pso) {
  Log("StartPage");
  return TRUE;
}

BOOL APIENTRY TdSendPage(SURFOBJ* pso) {
  Log("SendPage");
  // Without banding the one surface holds the whole page, so it is kept at row 0 and then cleared
  // for the next page.
  Pdev* pdev = PdevOf(pso);
  KeepBand(pdev, pso, 0);
  FinishPage(pdev);
  FillWhite(pso);
  return TRUE;
}

BOOL APIENTRY TdEndDoc(SURFOBJ* pso, FLONG fl) {
  Log("EndDoc " + std::to_string(fl));
  // Written to the printer through the engine; the call succeeds only if every byte is written.
  char text[] = "end of job\n";
  DWORD written = 0;
  return EngWritePrinter(PdevOf(pso)->printer, text, DWORD(std::strlen(text)), &written) &&
         written == std::strlen(text);
}

BOOL APIENTRY TdStartBanding(SURFOBJ* pso, POINTL* pptl) {
  Log("StartBanding");
  Pdev* pdev = PdevOf(pso);
  // Each page restarts at the top, and the first band's origin is (0, 0).
  pdev->bandTop = 0;
  FillWhite(pso);
  *pptl = {0, 0};
  return TRUE;
}

BOOL APIENTRY TdNextBand(SURFOBJ* pso, POINTL* pptl) {
  Pdev* pdev = PdevOf(pso);
  Log("NextBand " + std::to_string(pdev->bandTop));
  // The band just drawn is saved and the surface cleared before the top moves on.
  KeepBand(pdev, pso, pdev->bandTop);
  FillWhite(pso);
  // With a page of 100 rows and bands of 40 rows the tops are 0, 40 and 80; after 80 the top is
  // 120, the page is finished, and (−1, −1) tells the engine no band remains.
  pdev->bandTop += pdev->bandHeight;
  if (pdev->bandTop >= pdev->config.pageHeight) {
    FinishPage(pdev);
    *pptl = {-1, -1};
  } else {
    *pptl = {0, pdev->bandTop};
  }
  return TRUE;
}

BOOL APIENTRY TdBitBlt(SURFOBJ* psoTrg,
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
  char rop[16];
  // The ROP4 as four hex digits.
  std::snprintf(rop, sizeof rop, "%04X", unsigned(rop4));
  // Where the source and the mask are read from, when the call has them.
  std::string from;
  if (psoSrc != nullptr && pptlSrc != nullptr) {
    from += " src=" + std::to_string(pptlSrc->x) + "," + std::to_string(pptlSrc->y);
  }
  if (psoMask != nullptr) {
    // A missing mask point is logged as 0,0.
    POINTL m = pptlMask ? *pptlMask : POINTL{0, 0};
    from += " mask=" + std::to_string(m.x) + "," + std::to_string(m.y);
  }
  Log("BitBlt " + Rect(*prclTrg) + " clip=" + ClipText(pco) + " rop=" + rop + from);
  // Realising here puts a RealizeBrush line in the log before the drawing is done.
  if (pbo != nullptr && pbo->iSolidColor == 0xFFFFFFFF) {
    BRUSHOBJ_pvGetRbrush(pbo);  // a pattern is realised, as a driver drawing it would
  }
  // Every drawing entry logs its arguments and then leaves the drawing to the engine's routine of
  // the same name.
  return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush,
                   rop4);
}

BOOL APIENTRY TdCopyBits(SURFOBJ* psoDest,
                         SURFOBJ* psoSrc,
                         CLIPOBJ* pco,
                         XLATEOBJ* pxlo,
                         RECTL* prclDest,
                         POINTL* pptlSrc) {
  Log("CopyBits " + Rect(*prclDest) + " clip=" + ClipText(pco));
  return EngCopyBits(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
}

BOOL APIENTRY TdStretchBlt(SURFOBJ* psoDest,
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
  Log("StretchBlt " + Rect(*prclDest) + " from " + Rect(*prclSrc) +
      " mode=" + std::to_string(iMode) + (psoMask != nullptr ? " mask" : ""));
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                       pptlMask, iMode);
}

ULONG APIENTRY
TdEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  Log("Escape " + std::to_string(iEsc) + " in=" + std::to_string(cjIn) +
      " out=" + std::to_string(cjOut));
  // A fixed result that callers can see came through from the driver.
  return 42;
}

std::string Hex(ULONG v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", unsigned(v));
  return text;
}

// A clip as the driver sees it: complexity, bounds and the rectangles it
// enumerates (top to bottom, left to right).
std::string ClipObjects(CLIPOBJ* pco) {
  if (pco == nullptr) {
    return "null";
  }
  if (pco->iDComplexity == DC_TRIVIAL) {
    return "trivial";
  }
  std::string out =
      std::string(pco->iDComplexity == DC_RECT ? "rect " : "complex ") + Rect(pco->rclBounds);
  if (pco->iDComplexity == DC_COMPLEX) {
    // All rectangles, in right-down order, with no limit on their number.
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
    // Each CLIPOBJ_bEnum call fills at most four rectangles; the loop repeats while the engine
    // reports more.
    struct {
      ULONG c;
      RECTL arcl[4];
    } batch;
    BOOL more;
    out += " [";
    do {
      more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
      for (ULONG i = 0; i < batch.c; ++i) {
        // No separator follows the opening bracket.
        out += (out.back() == '[' ? "" : " ") + Rect(batch.arcl[i]);
      }
    } while (more);
    out += "]";
  }
  return out;
}

// A path as its records: B begins a figure, Z marks Bézier points, E ends
// and C closes the figure; points in 28.4.
std::string PathObjects(PATHOBJ* ppo) {
  std::string out = "fl=" + Hex(ppo->fl) + " curves=" + std::to_string(ppo->cCurves);
  RECTFX b;
  PATHOBJ_vGetBounds(ppo, &b);
  out += " bounds=" + std::to_string(b.xLeft) + "," + std::to_string(b.yTop) + "," +
         std::to_string(b.xRight) + "," + std::to_string(b.yBottom);
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    // A batch with no points ends the listing even when more is reported.
    if (pd.count == 0) {
      break;
    }
    out += " [";
    out += (pd.flags & PD_BEGINSUBPATH) ? "B" : "";
    out += (pd.flags & PD_BEZIERS) ? "Z" : "";
    out += (pd.flags & PD_ENDSUBPATH) ? "E" : "";
    out += (pd.flags & PD_CLOSEFIGURE) ? "C" : "";
    for (ULONG i = 0; i < pd.count; ++i) {
      out += " " + std::to_string(pd.pptfx[i].x) + "," + std::to_string(pd.pptfx[i].y);
    }
    out += "]";
  } while (more);
  // Rewinds the enumeration so that the engine's drawing routine starts at the first record again.
  PATHOBJ_vEnumStart(ppo);
  return out;
}

// A brush: its solid colour, or the realisation the driver made of it.
struct RealizedPattern {
  // The driver's own layout; the engine only keeps the bytes for it.
  ULONG width, height, format, hatch;
  ULONG pixels[64];  // the first 64 pixels, translated
};

std::string BrushObjects(BRUSHOBJ* pbo) {
  if (pbo == nullptr) {
    return "null";
  }
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    // iSolidColor is the device colour; the RGB comes from the brush.
    return "solid:" + Hex(pbo->iSolidColor) + " rgb=" + Hex(BRUSHOBJ_ulGetBrushColor(pbo));
  }
  // This can realise the pattern while the caller's log line is still being built, so the
  // RealizeBrush line lands before that call's own line.
  auto* r = static_cast<RealizedPattern*>(BRUSHOBJ_pvGetRbrush(pbo));
  if (r == nullptr) {
    return "pattern:unrealized";
  }
  std::string out = "pattern:" + std::to_string(r->width) + "x" + std::to_string(r->height) +
                    " fmt=" + std::to_string(r->format) + " hatch=" + std::to_string(r->hatch) +
                    " px=";
  // At most the first eight pixels are shown.
  for (ULONG i = 0; i < std::min<ULONG>(r->width, 8); ++i) {
    out += (i ? "," : "") + Hex(r->pixels[i]);
  }
  return out;
}

std::string LineObjects(LINEATTRS* la, XFORMOBJ* pxo) {
  if (la == nullptr) {
    return "null";
  }
  std::string out;
  // Geometric lines give widths and style steps as floats, cosmetic ones give style steps as
  // integers.
  if (la->fl & LA_GEOMETRIC) {
    char text[64];
    std::snprintf(text, sizeof text, "geometric w=%g join=%u cap=%u", double(la->elWidth.e),
                  unsigned(la->iJoin), unsigned(la->iEndCap));
    out = text;
  } else {
    out = "cosmetic";
  }
  if (la->fl & LA_ALTERNATE) {
    out += " alternate";
  }
  if (la->fl & LA_STYLED) {
    out += " style=";
    for (ULONG i = 0; i < la->cstyle; ++i) {
      char text[32];
      if (la->fl & LA_GEOMETRIC) {
        std::snprintf(text, sizeof text, "%s%g", i ? "," : "", double(la->pstyle[i].e));
      } else {
        std::snprintf(text, sizeof text, "%s%d", i ? "," : "", int(la->pstyle[i].l));
      }
      out += text;
    }
  }
  if (pxo != nullptr) {
    XFORML m;
    // Only the transform's kind is logged; the matrix is left unused.
    ULONG kind = XFORMOBJ_iGetXform(pxo, &m);
    out += " xform=" + std::to_string(kind);
  }
  return out;
}

BOOL APIENTRY TdRealizeBrush(BRUSHOBJ* pbo,
                             SURFOBJ* psoTarget,
                             SURFOBJ* psoPattern,
                             SURFOBJ* psoMask,
                             XLATEOBJ* pxlo,
                             ULONG iHatch) {
  Log("RealizeBrush " + std::to_string(psoPattern->sizlBitmap.cx) + "x" +
      std::to_string(psoPattern->sizlBitmap.cy) +
      " fmt=" + std::to_string(psoPattern->iBitmapFormat) + " hatch=" + std::to_string(iHatch) +
      " target=" + (psoTarget == pbo->pvRbrush ? "?" : "surface"));
  // Allocating through the engine sets pvRbrush, so later BRUSHOBJ_pvGetRbrush calls return this
  // block without realising again.
  auto* r = static_cast<RealizedPattern*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(RealizedPattern)));
  if (r == nullptr) {
    return FALSE;
  }
  r->width = ULONG(psoPattern->sizlBitmap.cx);
  r->height = ULONG(psoPattern->sizlBitmap.cy);
  r->format = psoPattern->iBitmapFormat;
  r->hatch = iHatch;
  // Only the pattern's first row is read, up to 64 pixels; a format not listed stores 0.
  for (ULONG i = 0; i < 64 && i < r->width; ++i) {
    const BYTE* row = static_cast<const BYTE*>(psoPattern->pvScan0);
    ULONG v = 0;
    switch (psoPattern->iBitmapFormat) {
      case BMF_1BPP:
        v = row[i >> 3] >> (7 - (i & 7)) & 1;
        break;
      case BMF_8BPP:
        v = row[i];
        break;
      case BMF_24BPP:
        v = row[3 * i] | row[3 * i + 1] << 8 | ULONG(row[3 * i + 2]) << 16;
        break;
      case BMF_32BPP:
        // memcpy reads the four bytes without an aligned load.
        std::memcpy(&v, row + 4 * i, 4);
        break;
      default:
        break;
    }
    // Pixels are translated when the engine supplies a translation.
    r->pixels[i] = pxlo != nullptr ? XLATEOBJ_iXlate(pxlo, v) : v;
  }
  return TRUE;
}

BOOL APIENTRY TdFillPath(SURFOBJ* pso,
                         PATHOBJ* ppo,
                         CLIPOBJ* pco,
                         BRUSHOBJ* pbo,
                         POINTL* pptlBrushOrg,
                         MIX mix,
                         FLONG flOptions) {
  Log("FillPath mode=" + std::to_string(flOptions) + " mix=" + Hex(mix) +
      " brush=" + BrushObjects(pbo) + " clip=" + ClipObjects(pco) + " path=" + PathObjects(ppo));
  return EngFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL APIENTRY TdStrokePath(SURFOBJ* pso,
                           PATHOBJ* ppo,
                           CLIPOBJ* pco,
                           XFORMOBJ* pxo,
                           BRUSHOBJ* pbo,
                           POINTL* pptlBrushOrg,
                           LINEATTRS* plineattrs,
                           MIX mix) {
  Log("StrokePath mix=" + Hex(mix) + " line=" + LineObjects(plineattrs, pxo) +
      " brush=" + BrushObjects(pbo) + " clip=" + ClipObjects(pco) + " path=" + PathObjects(ppo));
  return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL APIENTRY TdStrokeAndFillPath(SURFOBJ* pso,
                                  PATHOBJ* ppo,
                                  CLIPOBJ* pco,
                                  XFORMOBJ* pxo,
                                  BRUSHOBJ* pboStroke,
                                  LINEATTRS* plineattrs,
                                  BRUSHOBJ* pboFill,
                                  POINTL* pptlBrushOrg,
                                  MIX mixFill,
                                  FLONG flOptions) {
  Log("StrokeAndFillPath mode=" + std::to_string(flOptions) + " mix=" + Hex(mixFill) +
      " line=" + LineObjects(plineattrs, pxo) + " pen=" + BrushObjects(pboStroke) +
      " fill=" + BrushObjects(pboFill) + " clip=" + ClipObjects(pco) + " path=" + PathObjects(ppo));
  return EngStrokeAndFillPath(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg,
                              mixFill, flOptions);
}

BOOL APIENTRY TdLineTo(SURFOBJ* pso,
                       CLIPOBJ* pco,
                       BRUSHOBJ* pbo,
                       LONG x1,
                       LONG y1,
                       LONG x2,
                       LONG y2,
                       RECTL* prclBounds,
                       MIX mix) {
  Log("LineTo " + std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(x2) + "," +
      std::to_string(y2) + " bounds=" + Rect(*prclBounds) + " mix=" + Hex(mix) +
      " brush=" + BrushObjects(pbo) + " clip=" + ClipObjects(pco));
  return EngLineTo(pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
}

BOOL APIENTRY TdPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  Log("Paint mix=" + Hex(mix) + " brush=" + BrushObjects(pbo) + " clip=" + ClipObjects(pco));
  return EngPaint(pso, pco, pbo, pptlBrushOrg, mix);
}

std::string Narrow16(const WCHAR* text) {
  return Narrow(text);
}

BOOL APIENTRY TdTextOut(SURFOBJ* pso,
                        STROBJ* pstro,
                        FONTOBJ* pfo,
                        CLIPOBJ* pco,
                        RECTL* prclExtra,
                        RECTL* prclOpaque,
                        BRUSHOBJ* pboFore,
                        BRUSHOBJ* pboOpaque,
                        POINTL* pptlOrg,
                        MIX mix) {
  IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  // dpwszFaceName is a byte offset from the start of the IFIMETRICS.
  std::string face = ifi ? Narrow16(reinterpret_cast<const WCHAR*>(
                               reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName))
                         : "?";
  std::string line = "TextOut glyphs=" + std::to_string(pstro->cGlyphs) + " face=" + face +
                     " type=" + Hex(pfo->flFontType) + " mix=" + Hex(mix) +
                     " fore=" + BrushObjects(pboFore) + " clip=" + ClipObjects(pco);
  if (pstro->pwszOrg != nullptr) {
    line += " text=" + Narrow(pstro->pwszOrg);
  }
  // Only the first batch is enumerated, and at most four glyphs of it are logged, with the glyph
  // bitmap's size when one is supplied.
  STROBJ_vEnumStart(pstro);
  ULONG count = 0;
  GLYPHPOS* gp = nullptr;
  STROBJ_bEnum(pstro, &count, &gp);
  for (ULONG i = 0; i < count && i < 4; ++i) {
    line += " g" + std::to_string(gp[i].hg) + "@" + std::to_string(gp[i].ptl.x) + "," +
            std::to_string(gp[i].ptl.y);
    if (gp[i].pgdf != nullptr && gp[i].pgdf->pgb != nullptr) {
      line += ":" + std::to_string(gp[i].pgdf->pgb->sizlBitmap.cx) + "x" +
              std::to_string(gp[i].pgdf->pgb->sizlBitmap.cy);
    }
  }
  if (prclOpaque != nullptr) {
    line += " opaque=" + Rect(*prclOpaque) + ":" + BrushObjects(pboOpaque);
  }
  // The list of extra rectangles ends at an all-zero rectangle.
  for (RECTL* r = prclExtra; r != nullptr && (r->left || r->top || r->right || r->bottom); ++r) {
    line += " extra=" + Rect(*r);
  }
  Log(line);
  // Rewound so that EngTextOut sees every glyph from the start.
  STROBJ_vEnumStart(pstro);
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

BOOL APIENTRY TdStretchBltROP(SURFOBJ* psoDest,
                              SURFOBJ* psoSrc,
                              SURFOBJ* psoMask,
                              CLIPOBJ* pco,
                              XLATEOBJ* pxlo,
                              COLORADJUSTMENT* pca,
                              POINTL* pptlHTOrg,
                              RECTL* prclDest,
                              RECTL* prclSrc,
                              POINTL* pptlMask,
                              ULONG iMode,
                              BRUSHOBJ* pbo,
                              DWORD rop4) {
  Log("StretchBltROP " + Rect(*prclDest) + " from " + Rect(*prclSrc) +
      " mode=" + std::to_string(iMode) + " rop=" + Hex(rop4) + " mask=" + (psoMask ? "yes" : "no"));
  return EngStretchBltROP(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                          pptlMask, iMode, pbo, rop4);
}

ULONG APIENTRY TdDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  Log("DitherColor " + Hex(rgb));
  // Halftoning is asked for every colour.
  return DCR_HALFTONE;
}

ULONG APIENTRY TdGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo) {
  Log("GetGlyphMode uniq=" + std::to_string(pfo->iUniq));
  // Glyph bitmaps are asked for every font.
  return FO_GLYPHBITS;
}

PFN Fn(void* f) {
  return reinterpret_cast<PFN>(f);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion,
                                                                     ULONG cj,
                                                                     DRVENABLEDATA* pded) {
  Log("EnableDriver " + std::to_string(iEngineVersion));
  // Static so that pdrvfn stays valid after the call returns; the table is rebuilt on each call
  // from the current configuration.
  static std::vector<DRVFN> table;
  table = {
      {INDEX_DrvEnablePDEV, Fn(reinterpret_cast<void*>(TdEnablePDEV))},
      {INDEX_DrvCompletePDEV, Fn(reinterpret_cast<void*>(TdCompletePDEV))},
      {INDEX_DrvResetPDEV, Fn(reinterpret_cast<void*>(TdResetPDEV))},
      {INDEX_DrvDisablePDEV, Fn(reinterpret_cast<void*>(TdDisablePDEV))},
      {INDEX_DrvEnableSurface, Fn(reinterpret_cast<void*>(TdEnableSurface))},
      {INDEX_DrvDisableSurface, Fn(reinterpret_cast<void*>(TdDisableSurface))},
      {INDEX_DrvStartBanding, Fn(reinterpret_cast<void*>(TdStartBanding))},
      {INDEX_DrvNextBand, Fn(reinterpret_cast<void*>(TdNextBand))},
      {INDEX_DrvBitBlt, Fn(reinterpret_cast<void*>(TdBitBlt))},
      {INDEX_DrvCopyBits, Fn(reinterpret_cast<void*>(TdCopyBits))},
      {INDEX_DrvStretchBlt, Fn(reinterpret_cast<void*>(TdStretchBlt))},
      {INDEX_DrvEscape, Fn(reinterpret_cast<void*>(TdEscape))},
      {INDEX_DrvRealizeBrush, Fn(reinterpret_cast<void*>(TdRealizeBrush))},
      {INDEX_DrvFillPath, Fn(reinterpret_cast<void*>(TdFillPath))},
      {INDEX_DrvStrokePath, Fn(reinterpret_cast<void*>(TdStrokePath))},
      {INDEX_DrvStrokeAndFillPath, Fn(reinterpret_cast<void*>(TdStrokeAndFillPath))},
      {INDEX_DrvLineTo, Fn(reinterpret_cast<void*>(TdLineTo))},
      {INDEX_DrvPaint, Fn(reinterpret_cast<void*>(TdPaint))},
      {INDEX_DrvTextOut, Fn(reinterpret_cast<void*>(TdTextOut))},
      {INDEX_DrvStretchBltROP, Fn(reinterpret_cast<void*>(TdStretchBltROP))},
      {INDEX_DrvDitherColor, Fn(reinterpret_cast<void*>(TdDitherColor))},
      {INDEX_DrvGetGlyphMode, Fn(reinterpret_cast<void*>(TdGetGlyphMode))},
  };
  // The document and page entries are handed out only when pageEntries is set.
  if (config.pageEntries) {
    table.push_back({INDEX_DrvStartDoc, Fn(reinterpret_cast<void*>(TdStartDoc))});
    table.push_back({INDEX_DrvStartPage, Fn(reinterpret_cast<void*>(TdStartPage))});
    table.push_back({INDEX_DrvSendPage, Fn(reinterpret_cast<void*>(TdSendPage))});
    table.push_back({INDEX_DrvEndDoc, Fn(reinterpret_cast<void*>(TdEndDoc))});
  }
  // The table is built before the size check; a short buffer fails with ERROR_BAD_DRIVER_LEVEL and
  // leaves pded untouched.
  if (cj < sizeof(DRVENABLEDATA)) {
    EngSetLastError(ERROR_BAD_DRIVER_LEVEL);
    return FALSE;
  }
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
  pded->c = ULONG(table.size());
  pded->pdrvfn = table.data();
  return TRUE;
}

__attribute__((visibility("default"))) VOID APIENTRY DrvDisableDriver(VOID) {
  Log("DisableDriver");
}

__attribute__((visibility("default"))) void XlTestDriverConfigure(const TestDriverConfig* c) {
  config = *c;
}

__attribute__((visibility("default"))) const char* XlTestDriverLog() {
  // The pointer stays valid only until the log changes.
  return callLog.c_str();
}

__attribute__((visibility("default"))) void XlTestDriverClearLog() {
  callLog.clear();
}

__attribute__((visibility("default"))) ULONG XlTestDriverPixel(LONG x, LONG y) {
  // Before any page is finished, and outside the last page, the answer is 0xFFFFFFFF.
  if (x < 0 || y < 0 || x >= lastWidth || y >= lastHeight) {
    return 0xFFFFFFFF;
  }
  return lastPage[size_t(y) * lastWidth + x];
}

}  // extern "C"
