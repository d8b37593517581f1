// The engine tests' driver; see testdriver.h.
#include "engine/testdriver/testdriver.h"

#include <winerror.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TestDriverConfig config;
std::string callLog;
std::vector<ULONG> lastPage;
LONG lastWidth = 0, lastHeight = 0;

void Log(const std::string& line) {
  callLog += line + "\n";
}

std::string Rect(const RECTL& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", int(r.left), int(r.top), int(r.right),
                int(r.bottom));
  return text;
}

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out += *text < 0x80 ? char(*text) : '?';
  }
  return out;
}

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

Pdev* PdevOf(SURFOBJ* pso) {
  return reinterpret_cast<Pdev*>(pso->dhpdev);
}

ULONG Pixel(SURFOBJ* so, LONG x, LONG y) {
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + ptrdiff_t(y) * so->lDelta;
  if (so->iBitmapFormat == BMF_1BPP) {
    return row[x >> 3] >> (7 - (x & 7)) & 1;
  }
  return row[3 * x] | row[3 * x + 1] << 8 | ULONG(row[3 * x + 2]) << 16;
}

void FillWhite(SURFOBJ* so) {
  LONG rowBytes = so->lDelta < 0 ? -so->lDelta : so->lDelta;
  std::memset(so->pvBits, 0xFF, size_t(rowBytes) * so->sizlBitmap.cy);
}

// Copies the band surface into the page at row `top`.
void KeepBand(Pdev* pdev, SURFOBJ* so, LONG top) {
  for (LONG y = 0; y < so->sizlBitmap.cy && top + y < pdev->config.pageHeight; ++y) {
    for (LONG x = 0; x < so->sizlBitmap.cx && x < pdev->config.pageWidth; ++x) {
      pdev->page[size_t(top + y) * pdev->config.pageWidth + x] = Pixel(so, x, y);
    }
  }
}

void FinishPage(Pdev* pdev) {
  lastPage = pdev->page;
  lastWidth = pdev->config.pageWidth;
  lastHeight = pdev->config.pageHeight;
}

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
  gdi.ulHorzSize = ULONG(-LONG(config.pageWidth * 25400 / 300));
  gdi.ulVertSize = ULONG(-LONG(config.pageHeight * 25400 / 300));
  gdi.cBitsPixel = config.format == BMF_1BPP ? 1 : 24;
  gdi.cPlanes = 1;
  gdi.ulNumColors = 2;
  gdi.flRaster = RC_BITBLT | RC_BANDING | RC_STRETCHDIB;
  gdi.ulLogPixelsX = gdi.ulLogPixelsY = 300;
  gdi.ulAspectX = gdi.ulAspectY = 300;
  gdi.ulAspectXY = 424;
  gdi.szlPhysSize = {config.pageWidth + 10, config.pageHeight + 10};
  gdi.ptlPhysOffset = {5, 5};
  std::memcpy(pdevcaps, &gdi, std::min<size_t>(cjCaps, sizeof gdi));
  DEVINFO info{};
  info.flGraphicsCaps = GCAPS_OPAQUERECT;
  if (config.format == BMF_1BPP) {
    ULONG mono[2] = {0x000000, 0xFFFFFF};
    pdev->palette = EngCreatePalette(PAL_INDEXED, 2, mono, 0, 0, 0);
    info.iDitherFormat = BMF_1BPP;
  } else {
    pdev->palette = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xFF0000, 0x00FF00, 0x0000FF);
    info.iDitherFormat = BMF_24BPP;
  }
  info.hpalDefault = pdev->palette;
  std::memcpy(pdi, &info, std::min<size_t>(cjDevInfo, sizeof info));
  for (ULONG i = 0; i < cPat; ++i) {
    phsurfPatterns[i] = nullptr;
  }
  pdev->page.assign(size_t(config.pageWidth) * config.pageHeight, 0xFFFFFFFF);
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID APIENTRY TdCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  Log(std::string("CompletePDEV ") +
      (reinterpret_cast<Pdev*>(dhpdev)->hdev == hdev ? "same" : "other"));
}

BOOL APIENTRY TdResetPDEV(DHPDEV oldPdev, DHPDEV newPdev) {
  Log("ResetPDEV");
  return TRUE;
}

VOID APIENTRY TdDisablePDEV(DHPDEV dhpdev) {
  Log("DisablePDEV");
  auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
  EngDeletePalette(pdev->palette);
  delete pdev;
}

HSURF APIENTRY TdEnableSurface(DHPDEV dhpdev) {
  auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
  LONG height = pdev->config.bandHeight > 0 ? pdev->config.bandHeight : pdev->config.pageHeight;
  HBITMAP bitmap = nullptr;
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
  if (!EngAssociateSurface(surface, pdev->hdev, pdev->config.hooks)) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  if (height < pdev->config.pageHeight && !EngMarkBandingSurface(surface)) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  SURFOBJ* so = EngLockSurface(surface);
  FillWhite(so);
  EngUnlockSurface(so);
  pdev->surface = surface;
  pdev->bandHeight = height;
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
  Pdev* pdev = PdevOf(pso);
  KeepBand(pdev, pso, 0);
  FinishPage(pdev);
  FillWhite(pso);
  return TRUE;
}

BOOL APIENTRY TdEndDoc(SURFOBJ* pso, FLONG fl) {
  Log("EndDoc " + std::to_string(fl));
  char text[] = "end of job\n";
  DWORD written = 0;
  return EngWritePrinter(PdevOf(pso)->printer, text, DWORD(std::strlen(text)), &written) &&
         written == std::strlen(text);
}

BOOL APIENTRY TdStartBanding(SURFOBJ* pso, POINTL* pptl) {
  Log("StartBanding");
  Pdev* pdev = PdevOf(pso);
  pdev->bandTop = 0;
  FillWhite(pso);
  *pptl = {0, 0};
  return TRUE;
}

BOOL APIENTRY TdNextBand(SURFOBJ* pso, POINTL* pptl) {
  Pdev* pdev = PdevOf(pso);
  Log("NextBand " + std::to_string(pdev->bandTop));
  KeepBand(pdev, pso, pdev->bandTop);
  FillWhite(pso);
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
  std::snprintf(rop, sizeof rop, "%04X", unsigned(rop4));
  Log("BitBlt " + Rect(*prclTrg) + " clip=" + ClipText(pco) + " rop=" + rop);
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
      " mode=" + std::to_string(iMode));
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                       pptlMask, iMode);
}

ULONG APIENTRY
TdEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  Log("Escape " + std::to_string(iEsc) + " in=" + std::to_string(cjIn) +
      " out=" + std::to_string(cjOut));
  return 42;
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
  };
  if (config.pageEntries) {
    table.push_back({INDEX_DrvStartDoc, Fn(reinterpret_cast<void*>(TdStartDoc))});
    table.push_back({INDEX_DrvStartPage, Fn(reinterpret_cast<void*>(TdStartPage))});
    table.push_back({INDEX_DrvSendPage, Fn(reinterpret_cast<void*>(TdSendPage))});
    table.push_back({INDEX_DrvEndDoc, Fn(reinterpret_cast<void*>(TdEndDoc))});
  }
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
  return callLog.c_str();
}

__attribute__((visibility("default"))) void XlTestDriverClearLog() {
  callLog.clear();
}

__attribute__((visibility("default"))) ULONG XlTestDriverPixel(LONG x, LONG y) {
  if (x < 0 || y < 0 || x >= lastWidth || y >= lastHeight) {
    return 0xFFFFFFFF;
  }
  return lastPage[size_t(y) * lastWidth + x];
}

}  // extern "C"
