// Plays a recorded page to the driver as the engine does: on a banding
// surface DrvStartBanding, then every drawing call translated into the band
// and clipped to it, DrvNextBand until the driver answers the origin
// (-1, -1); on a whole-page surface the calls once and DrvSendPage. A drawing
// call goes to the driver's entry point when the surface hooks it, else to
// the engine's own routine.
#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>

#include "gdi/gdi_host.h"
#include "gdi/gdi_objects.h"

namespace plat::gdi {
namespace {

using engine::Brush;
using engine::Clip;
using engine::Palette;
using engine::PDev;
using engine::Xlate;

// Bands a driver may ask for on one page before the engine gives up on it.
constexpr int kMaxBands = 1 << 20;

// The driver entry point that refused the page being played, or null.
thread_local const char* refusedBy = nullptr;

bool Refused(const char* entry) {
  refusedBy = entry;
  return false;
}

using BitBltFn = BOOL(APIENTRY*)(SURFOBJ*,
                                 SURFOBJ*,
                                 SURFOBJ*,
                                 CLIPOBJ*,
                                 XLATEOBJ*,
                                 RECTL*,
                                 POINTL*,
                                 POINTL*,
                                 BRUSHOBJ*,
                                 POINTL*,
                                 ROP4);
using CopyBitsFn = BOOL(APIENTRY*)(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
using StretchBltFn = BOOL(APIENTRY*)(SURFOBJ*,
                                     SURFOBJ*,
                                     SURFOBJ*,
                                     CLIPOBJ*,
                                     XLATEOBJ*,
                                     COLORADJUSTMENT*,
                                     POINTL*,
                                     RECTL*,
                                     RECTL*,
                                     POINTL*,
                                     ULONG);
using BandFn = BOOL(APIENTRY*)(SURFOBJ*, POINTL*);
using PageFn = BOOL(APIENTRY*)(SURFOBJ*);

template <class Fn>
Fn Hooked(const PDev& pdev, FLONG hook, ULONG index) {
  return (pdev.Hooks() & hook) ? pdev.EntryAs<Fn>(index) : nullptr;
}

RECTL Offset(RECTL r, const POINTL& origin) {
  return {r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
}

// The palette of a DIB's pixels.
Palette DibPalette(const BITMAPINFO* bmi) {
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  Palette p;
  if (h.biBitCount <= 8) {
    p.mode = PAL_INDEXED;
    ULONG count =
        h.biClrUsed ? std::min<ULONG>(h.biClrUsed, 1u << h.biBitCount) : 1u << h.biBitCount;
    const RGBQUAD* table =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(bmi) + h.biSize);
    for (ULONG i = 0; i < count; ++i) {
      p.entries.push_back(table[i].rgbRed | table[i].rgbGreen << 8 | ULONG(table[i].rgbBlue) << 16);
    }
  } else if (h.biCompression == BI_BITFIELDS) {
    const DWORD* masks =
        reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(bmi) + h.biSize);
    p.mode = PAL_BITFIELDS;
    p.masks[0] = masks[0];
    p.masks[1] = masks[1];
    p.masks[2] = masks[2];
  } else if (h.biBitCount == 16) {
    p = engine::DefaultPalette(BMF_16BPP);
  } else {
    p.mode = PAL_BGR;
  }
  return p;
}

ULONG DibFormat(WORD bpp) {
  switch (bpp) {
    case 1:
      return BMF_1BPP;
    case 4:
      return BMF_4BPP;
    case 8:
      return BMF_8BPP;
    case 16:
      return BMF_16BPP;
    case 24:
      return BMF_24BPP;
    default:
      return BMF_32BPP;
  }
}

bool PlayFill(const PDev& pdev,
              SURFOBJ* pso,
              const PageRecord& r,
              const POINTL& origin,
              Clip& clip) {
  Brush brush;
  brush.rgb = r.color;
  brush.bo.iSolidColor = pdev.DevicePalette().FromRgb(r.color);
  RECTL target = Offset(r.rect, origin);
  ROP4 rop4 = r.rop3 | r.rop3 << 8;
  if (auto bitBlt = Hooked<BitBltFn>(pdev, HOOK_BITBLT, INDEX_DrvBitBlt)) {
    return bitBlt(pso, nullptr, nullptr, &clip.co, nullptr, &target, nullptr, nullptr, &brush.bo,
                  nullptr, rop4) ||
           Refused("DrvBitBlt");
  }
  return EngBitBlt(pso, nullptr, nullptr, &clip.co, nullptr, &target, nullptr, nullptr, &brush.bo,
                   nullptr, rop4);
}

bool PlayImage(const PDev& pdev,
               SURFOBJ* pso,
               const PageRecord& r,
               const POINTL& origin,
               Clip& clip) {
  const auto* bmi = reinterpret_cast<const BITMAPINFO*>(r.dib.data());
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // The image as an engine bitmap over the recorded bits.
  HBITMAP bitmap =
      EngCreateBitmap({h.biWidth, height}, LONG((int64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4),
                      DibFormat(h.biBitCount), h.biHeight < 0 ? BMF_TOPDOWN : 0,
                      const_cast<BYTE*>(r.dib.data() + r.bitsOffset));
  if (bitmap == nullptr) {
    return false;
  }
  SURFOBJ* src = EngLockSurface(reinterpret_cast<HSURF>(bitmap));
  Xlate xlate(DibPalette(bmi), pdev.DevicePalette());
  RECTL target = Offset(r.rect, origin);
  RECTL source = r.source;
  bool sameSize = target.right - target.left == source.right - source.left &&
                  target.bottom - target.top == source.bottom - source.top &&
                  target.left <= target.right && target.top <= target.bottom &&
                  source.left <= source.right && source.top <= source.bottom;
  BOOL ok;
  if (sameSize) {
    POINTL at{source.left, source.top};
    if (auto copyBits = Hooked<CopyBitsFn>(pdev, HOOK_COPYBITS, INDEX_DrvCopyBits)) {
      ok = copyBits(pso, src, &clip.co, &xlate.xo, &target, &at) || Refused("DrvCopyBits");
    } else {
      ok = EngCopyBits(pso, src, &clip.co, &xlate.xo, &target, &at);
    }
  } else {
    ULONG mode = ULONG(r.stretchMode);
    if (auto stretch = Hooked<StretchBltFn>(pdev, HOOK_STRETCHBLT, INDEX_DrvStretchBlt)) {
      ok = stretch(pso, src, nullptr, &clip.co, &xlate.xo, nullptr, nullptr, &target, &source,
                   nullptr, mode) ||
           Refused("DrvStretchBlt");
    } else {
      ok = EngStretchBlt(pso, src, nullptr, &clip.co, &xlate.xo, nullptr, nullptr, &target, &source,
                         nullptr, mode);
    }
  }
  const DWORD error = GetLastError();  // the refusal's reason outlives the clean-up
  EngUnlockSurface(src);
  EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
  SetLastError(error);
  return ok != FALSE;
}

// Plays every record into the band at origin (page coordinates).
bool PlayBand(DcObject& dc, const POINTL& origin) {
  const PDev& pdev = *dc.pdev;
  SURFOBJ* pso = pdev.Surface();
  const GDIINFO& caps = pdev.Caps();
  // The band in surface coordinates, cut at the page's edge.
  RECTL band{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  band.right = std::min<LONG>(band.right, LONG(caps.ulHorzRes) - origin.x);
  band.bottom = std::min<LONG>(band.bottom, LONG(caps.ulVertRes) - origin.y);
  if (band.right <= 0 || band.bottom <= 0) {
    return true;
  }
  for (const PageRecord& r : dc.page) {
    RECTL extent = Offset(r.rect, origin);
    if (extent.left > extent.right)
      std::swap(extent.left, extent.right);
    if (extent.top > extent.bottom)
      std::swap(extent.top, extent.bottom);
    RECTL visible{std::max(extent.left, band.left), std::max(extent.top, band.top),
                  std::min(extent.right, band.right), std::min(extent.bottom, band.bottom)};
    if (visible.right <= visible.left || visible.bottom <= visible.top) {
      continue;  // nothing of the call falls into this band
    }
    Clip clip({band}, band);
    bool ok = r.kind == PageRecord::Kind::kFill ? PlayFill(pdev, pso, r, origin, clip)
                                                : PlayImage(pdev, pso, r, origin, clip);
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char* LastRefusedEntryPoint() {
  return refusedBy;
}

bool PlayPage(DcObject& dc) {
  if (!dc.pdev || dc.pdev->Surface() == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const PDev& pdev = *dc.pdev;
  SURFOBJ* pso = pdev.Surface();
  refusedBy = nullptr;
  if (!pdev.Banding()) {
    if (!PlayBand(dc, {0, 0})) {
      return false;
    }
    auto sendPage = pdev.EntryAs<PageFn>(INDEX_DrvSendPage);
    return sendPage == nullptr || sendPage(pso) || Refused("DrvSendPage");
  }
  auto startBanding = pdev.EntryAs<BandFn>(INDEX_DrvStartBanding);
  auto nextBand = pdev.EntryAs<BandFn>(INDEX_DrvNextBand);
  if (startBanding == nullptr || nextBand == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);  // a banding surface needs both
    return false;
  }
  POINTL origin{0, 0};
  if (!startBanding(pso, &origin)) {
    return Refused("DrvStartBanding");
  }
  for (int bands = 0; !(origin.x == -1 && origin.y == -1); ++bands) {
    if (bands == kMaxBands) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the driver never ends the page
      return false;
    }
    if (!PlayBand(dc, origin)) {
      return false;
    }
    if (!nextBand(pso, &origin)) {
      return Refused("DrvNextBand");
    }
  }
  return true;
}

}  // namespace plat::gdi
