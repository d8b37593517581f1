// Printer device contexts on the application side: creation through the
// spooler (the printer's driver is found with GetPrinterDriverW and driven by
// the engine), documents and pages routed to the driver's page entry points
// and to the spooler job, capabilities from the driver's GDIINFO, and the
// drawing calls recorded for the page.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>

#include "gdi/gdi_objects.h"

using namespace plat;
using namespace plat::gdi;
using plat::engine::PDev;

namespace {

int Fail(DWORD error, int result = 0) {
  SetLastError(error);
  return result;
}

// A spooler query made the platform's two-call way.
template <class Query>
bool Fetch(Query query, std::vector<BYTE>* out) {
  DWORD needed = 0;
  if (query(nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return false;
  }
  out->assign(needed, 0);
  return query(out->data(), needed, &needed) != FALSE;
}

std::vector<BYTE> CopyDevmode(const DEVMODEW* dm) {
  if (dm == nullptr || dm->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) {
    return {};
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(dm);
  return std::vector<BYTE>(bytes, bytes + dm->dmSize + dm->dmDriverExtra);
}

const DEVMODEW* DevmodeOf(const DcObject& dc) {
  return dc.devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dc.devmode.data());
}

// Enables a device for the DC's driver with its DEVMODE, surface included.
std::unique_ptr<PDev> NewDevice(DcObject& dc, const PDev* resetFrom) {
  auto pdev = PDev::Create(dc.driverPath, dc.dataFile, dc.printer, DevmodeOf(dc), dc.deviceName);
  if (!pdev) {
    return nullptr;
  }
  if (resetFrom != nullptr && !pdev->ResetFrom(*resetFrom)) {
    return nullptr;
  }
  return pdev;
}

SURFOBJ* SurfaceOf(DcObject& dc) {
  return dc.pdev ? dc.pdev->Surface() : nullptr;
}

using PageFn = BOOL(APIENTRY*)(SURFOBJ*);

}  // namespace

extern "C" HDC WINAPI CreateDCW(LPCWSTR pwszDriver,
                                LPCWSTR pwszDevice,
                                LPCWSTR pszPort,
                                const DEVMODEW* pdm) {
  if (pwszDevice == nullptr || *pwszDevice == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = std::make_shared<DcObject>();
  dc->deviceName = pwszDevice;
  if (!OpenPrinterW(const_cast<LPWSTR>(pwszDevice), &dc->printer, nullptr)) {
    return nullptr;
  }
  std::vector<BYTE> driverInfo;
  if (!Fetch([&](BYTE* b, DWORD n,
                 DWORD* need) { return GetPrinterDriverW(dc->printer, nullptr, 2, b, n, need); },
             &driverInfo)) {
    DWORD error = GetLastError();
    ClosePrinter(dc->printer);
    SetLastError(error);
    return nullptr;
  }
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(driverInfo.data());
  dc->driverPath = info->pDriverPath ? info->pDriverPath : u"";
  dc->dataFile = info->pDataFile ? info->pDataFile : u"";
  // Without a DEVMODE of the caller's, the printer's own is used.
  dc->devmode = CopyDevmode(pdm);
  if (pdm == nullptr) {
    std::vector<BYTE> printerInfo;
    if (Fetch(
            [&](BYTE* b, DWORD n, DWORD* need) { return GetPrinterW(dc->printer, 2, b, n, need); },
            &printerInfo)) {
      dc->devmode =
          CopyDevmode(reinterpret_cast<const PRINTER_INFO_2W*>(printerInfo.data())->pDevMode);
    }
  }
  dc->pdev = NewDevice(*dc, nullptr);
  if (!dc->pdev || !dc->pdev->EnableSurface()) {
    DWORD error = GetLastError();
    dc->pdev.reset();
    ClosePrinter(dc->printer);
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  dc->brush = GetStockObject(WHITE_BRUSH);
  dc->pen = GetStockObject(BLACK_PEN);
  return reinterpret_cast<HDC>(AddObject(dc));
}

extern "C" BOOL WINAPI DeleteDC(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (dc->inDocument) {
    AbortDoc(hdc);
  }
  dc->pdev.reset();
  ClosePrinter(dc->printer);
  dc->printer = nullptr;
  RemoveObject(hdc);
  return TRUE;
}

extern "C" HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* lpdm) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dc->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);  // not while a page is being drawn
    return nullptr;
  }
  std::vector<BYTE> previous = dc->devmode;
  if (lpdm != nullptr) {
    dc->devmode = CopyDevmode(lpdm);
  }
  // The new device is enabled and takes the job over before the old one goes.
  auto fresh = NewDevice(*dc, dc->pdev.get());
  if (!fresh) {
    DWORD error = GetLastError();
    dc->devmode = previous;
    SetLastError(error);
    return nullptr;
  }
  dc->pdev.reset();
  dc->pdev = std::move(fresh);
  if (!dc->pdev->EnableSurface()) {
    // The device context cannot draw any more; it keeps answering and fails
    // every page until it is reset again or deleted.
    return nullptr;
  }
  return hdc;
}

extern "C" int WINAPI GetDeviceCaps(HDC hdc, int index) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc || !dc->pdev) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  const GDIINFO& g = dc->pdev->Caps();
  // Sizes are millimetres, or micrometres when the driver gives them negative.
  auto millimetres = [](ULONG v) {
    LONG s = static_cast<LONG>(v);
    return s < 0 ? int((-int64_t(s) + 500) / 1000) : int(s);
  };
  switch (index) {
    case DRIVERVERSION:
      return int(g.ulVersion);
    case TECHNOLOGY:
      return int(g.ulTechnology);
    case HORZSIZE:
      return millimetres(g.ulHorzSize);
    case VERTSIZE:
      return millimetres(g.ulVertSize);
    case HORZRES:
      return int(g.ulHorzRes);
    case VERTRES:
      return int(g.ulVertRes);
    case BITSPIXEL:
      return int(g.cBitsPixel);
    case PLANES:
      return int(g.cPlanes);
    case NUMCOLORS:
      return int(g.ulNumColors);
    case NUMBRUSHES:
    case NUMPENS:
      return -1;
    case NUMFONTS:
      return int(dc->pdev->Info().cFonts);
    case TEXTCAPS:
      return int(g.flTextCaps);
    case RASTERCAPS:
      return int(g.flRaster);
    case ASPECTX:
      return int(g.ulAspectX);
    case ASPECTY:
      return int(g.ulAspectY);
    case ASPECTXY:
      return int(g.ulAspectXY);
    case LOGPIXELSX:
      return int(g.ulLogPixelsX);
    case LOGPIXELSY:
      return int(g.ulLogPixelsY);
    case SIZEPALETTE:
      return int(g.ulNumPalReg);
    case PHYSICALWIDTH:
      return g.szlPhysSize.cx;
    case PHYSICALHEIGHT:
      return g.szlPhysSize.cy;
    case PHYSICALOFFSETX:
      return g.ptlPhysOffset.x;
    case PHYSICALOFFSETY:
      return g.ptlPhysOffset.y;
    default:
      return 0;
  }
}

extern "C" int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  }
  if (lpdi == nullptr || dc->inDocument || SurfaceOf(*dc) == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  DOC_INFO_1W job{};
  job.pDocName = const_cast<LPWSTR>(lpdi->lpszDocName);
  job.pOutputFile = const_cast<LPWSTR>(lpdi->lpszOutput);
  job.pDatatype = const_cast<LPWSTR>(lpdi->lpszDatatype ? lpdi->lpszDatatype : u"RAW");
  DWORD jobId = StartDocPrinterW(dc->printer, 1, reinterpret_cast<BYTE*>(&job));
  if (jobId == 0) {
    return SP_ERROR;
  }
  using StartDocFn = BOOL(APIENTRY*)(SURFOBJ*, LPWSTR, DWORD);
  if (auto startDoc = dc->pdev->EntryAs<StartDocFn>(INDEX_DrvStartDoc)) {
    std::u16string name = lpdi->lpszDocName ? lpdi->lpszDocName : u"";
    if (!startDoc(SurfaceOf(*dc), name.data(), jobId)) {
      DWORD error = GetLastError();
      AbortPrinter(dc->printer);
      SetLastError(error);
      return SP_ERROR;
    }
  }
  dc->inDocument = true;
  dc->jobId = jobId;
  return int(jobId);
}

extern "C" int WINAPI StartPage(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  }
  if (!dc->inDocument || dc->inPage || SurfaceOf(*dc) == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  if (auto startPage = dc->pdev->EntryAs<PageFn>(INDEX_DrvStartPage)) {
    if (!startPage(SurfaceOf(*dc))) {
      return SP_ERROR;
    }
  }
  dc->inPage = true;
  dc->page.clear();
  return 1;
}

extern "C" int WINAPI EndPage(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  }
  if (!dc->inPage) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  bool played = PlayPage(*dc);
  dc->inPage = false;
  dc->page.clear();
  return played ? 1 : SP_ERROR;
}

extern "C" int WINAPI EndDoc(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  }
  if (!dc->inDocument) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  if (dc->inPage) {
    EndPage(hdc);  // a page left open is finished first, as the platform does
  }
  bool ok = true;
  using EndDocFn = BOOL(APIENTRY*)(SURFOBJ*, FLONG);
  if (auto endDoc = dc->pdev->EntryAs<EndDocFn>(INDEX_DrvEndDoc)) {
    ok = endDoc(SurfaceOf(*dc), 0) != FALSE;
  }
  dc->inDocument = false;
  if (!ok) {
    DWORD error = GetLastError();
    AbortPrinter(dc->printer);
    SetLastError(error);
    return SP_ERROR;
  }
  return EndDocPrinter(dc->printer) ? 1 : SP_ERROR;
}

extern "C" int WINAPI AbortDoc(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  }
  if (!dc->inDocument) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  using EndDocFn = BOOL(APIENTRY*)(SURFOBJ*, FLONG);
  if (auto endDoc = dc->pdev->EntryAs<EndDocFn>(INDEX_DrvEndDoc); endDoc && SurfaceOf(*dc)) {
    endDoc(SurfaceOf(*dc), ED_ABORTDOC);
  }
  dc->inDocument = false;
  dc->inPage = false;
  dc->page.clear();
  return AbortPrinter(dc->printer) ? 1 : SP_ERROR;
}

extern "C" int WINAPI
ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc || !dc->pdev) {
    return Fail(ERROR_INVALID_HANDLE, -1);
  }
  if (cjInput < 0 || cjOutput < 0) {
    return Fail(ERROR_INVALID_PARAMETER, -1);
  }
  using EscapeFn = ULONG(APIENTRY*)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
  auto escape = dc->pdev->EntryAs<EscapeFn>(INDEX_DrvEscape);
  if (escape == nullptr || SurfaceOf(*dc) == nullptr) {
    return 0;  // the escape is not supported
  }
  return int(escape(SurfaceOf(*dc), ULONG(iEscape), ULONG(cjInput), const_cast<char*>(lpInData),
                    ULONG(cjOutput), lpOutData));
}

extern "C" int WINAPI Escape(HDC hdc, int iEscape, int cjIn, LPCSTR pvIn, LPVOID pvOut) {
  // The old form gives no output size; the driver is told there is none.
  return ExtEscape(hdc, iEscape, cjIn, pvIn, 0, static_cast<LPSTR>(pvOut));
}

extern "C" int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  int previous = dc->stretchMode;
  dc->stretchMode = mode;
  return previous;
}

extern "C" int WINAPI GetStretchBltMode(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  return dc ? dc->stretchMode : Fail(ERROR_INVALID_HANDLE);
}

// --- Drawing: recorded for the page ----------------------------------------------

namespace {

// The DC in a page, or null with the last error set.
std::shared_ptr<DcObject> DrawingDc(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!dc->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return dc;
}

bool UsesSource(ULONG rop3) {
  return ((rop3 >> 2 ^ rop3) & 0x33) != 0;
}

void RecordFill(DcObject& dc, RECTL rect, ULONG rop3, COLORREF color) {
  if (rect.left > rect.right)
    std::swap(rect.left, rect.right);
  if (rect.top > rect.bottom)
    std::swap(rect.top, rect.bottom);
  if (rect.left == rect.right || rect.top == rect.bottom) {
    return;
  }
  PageRecord r;
  r.kind = PageRecord::Kind::kFill;
  r.rect = rect;
  r.rop3 = rop3;
  r.color = color;
  dc.page.push_back(std::move(r));
}

// The selected solid brush's colour; false for the null brush.
bool BrushColor(const DcObject& dc, COLORREF* color) {
  auto brush = ObjectAs<BrushObject>(dc.brush);
  if (!brush || brush->null) {
    return false;
  }
  *color = brush->color;
  return true;
}

}  // namespace

extern "C" BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  ULONG rop3 = rop >> 16 & 0xFF;
  if (UsesSource(rop3)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  COLORREF color = 0;
  if (!BrushColor(*dc, &color) && ((rop3 >> 4 ^ rop3) & 0x0F) != 0) {
    return TRUE;  // a pattern operation with the null brush draws nothing
  }
  RecordFill(*dc, {x, y, x + w, y + h}, rop3, color);
  return TRUE;
}

extern "C" BOOL WINAPI
BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  if (!UsesSource(rop >> 16 & 0xFF)) {
    return PatBlt(hdc, x, y, cx, cy, rop);
  }
  if (!DrawingDc(hdc)) {
    return FALSE;
  }
  return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);  // blits from another device context
}

extern "C" int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  auto dc = DrawingDc(hDC);
  if (!dc) {
    return 0;
  }
  auto brush = ObjectAs<BrushObject>(hbr);
  if (lprc == nullptr || !brush) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!brush->null) {
    RecordFill(*dc, {lprc->left, lprc->top, lprc->right, lprc->bottom}, 0xF0, brush->color);
  }
  return 1;
}

extern "C" BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return FALSE;
  }
  if (left > right)
    std::swap(left, right);
  if (top > bottom)
    std::swap(top, bottom);
  auto pen = ObjectAs<PenObject>(dc->pen);
  bool outline = pen && !pen->null;
  COLORREF fill = 0;
  bool filled = BrushColor(*dc, &fill);
  if (!outline) {
    // Without a pen the interior reaches one pixel less to the right and bottom.
    if (filled) {
      RecordFill(*dc, {left, top, right - 1, bottom - 1}, 0xF0, fill);
    }
    return TRUE;
  }
  if (filled && right - left > 2 && bottom - top > 2) {
    RecordFill(*dc, {left + 1, top + 1, right - 1, bottom - 1}, 0xF0, fill);
  }
  COLORREF ink = pen->color;
  RecordFill(*dc, {left, top, right, top + 1}, 0xF0, ink);
  if (bottom - top > 1) {
    RecordFill(*dc, {left, bottom - 1, right, bottom}, 0xF0, ink);
  }
  RecordFill(*dc, {left, top + 1, left + 1, bottom - 1}, 0xF0, ink);
  if (right - left > 1) {
    RecordFill(*dc, {right - 1, top + 1, right, bottom - 1}, 0xF0, ink);
  }
  return TRUE;
}

extern "C" int WINAPI StretchDIBits(HDC hdc,
                                    int xDest,
                                    int yDest,
                                    int DestWidth,
                                    int DestHeight,
                                    int xSrc,
                                    int ySrc,
                                    int SrcWidth,
                                    int SrcHeight,
                                    const VOID* lpBits,
                                    const BITMAPINFO* lpbmi,
                                    UINT iUsage,
                                    DWORD rop) {
  auto dc = DrawingDc(hdc);
  if (!dc) {
    return 0;
  }
  if (lpBits == nullptr || lpbmi == nullptr || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (iUsage != DIB_RGB_COLORS) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);  // colour tables of palette indices
  }
  const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  WORD bpp = h.biBitCount;
  bool bitfields = h.biCompression == BI_BITFIELDS;
  if (h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 ||
      !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) ||
      !(h.biCompression == BI_RGB || (bitfields && (bpp == 16 || bpp == 32)))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ULONG rop3 = rop >> 16 & 0xFF;
  if (!UsesSource(rop3) || rop3 != 0xCC) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);  // images with other raster operations
  }
  uint64_t height = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
  uint64_t stride = (uint64_t(h.biWidth) * bpp + 31) / 32 * 4;
  uint64_t colors =
      bpp <= 8 ? (h.biClrUsed ? std::min<uint64_t>(h.biClrUsed, 1u << bpp) : 1u << bpp) : 0;
  uint64_t header = h.biSize + (bitfields ? 12 : 0) + colors * sizeof(RGBQUAD);
  uint64_t bytes = stride * height;
  if (bytes > 0x7FFFFFFF || header > 0x10000) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  PageRecord r;
  r.kind = PageRecord::Kind::kImage;
  // The caller's header and bits copied once, without clearing the memory first.
  const BYTE* info = reinterpret_cast<const BYTE*>(lpbmi);
  const BYTE* bits = static_cast<const BYTE*>(lpBits);
  r.dib.reserve(size_t(header + bytes));
  r.dib.insert(r.dib.end(), info, info + header);
  r.dib.insert(r.dib.end(), bits, bits + bytes);
  r.bitsOffset = header;
  r.rect = {xDest, yDest, xDest + DestWidth, yDest + DestHeight};
  // Source rows counted from the bottom for a bottom-up image.
  LONG top = h.biHeight > 0 ? LONG(height) - ySrc - SrcHeight : ySrc;
  r.source = {xSrc, top, xSrc + SrcWidth, top + SrcHeight};
  r.rop3 = rop3;
  r.stretchMode = dc->stretchMode;
  if (DestWidth == 0 || DestHeight == 0 || SrcWidth == 0 || SrcHeight == 0) {
    return 0;
  }
  dc->page.push_back(std::move(r));
  return SrcHeight < 0 ? -SrcHeight : SrcHeight;
}
