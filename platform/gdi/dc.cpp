// Printer device contexts on the application side: creation through the
// spooler (the printer's driver is found with GetPrinterDriverW and driven by
// the engine), documents and pages routed to the driver's page entry points
// and to the spooler job, capabilities from the driver's GDIINFO, and the
// drawing calls recorded for the page.
#include <errhandlingapi.h>
#include <winddiui.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>

#include "gdi/gdi_objects.h"
#include "gdi/page.h"

using namespace plat;
using namespace plat::gdi;
using plat::engine::PDev;

namespace {

// Sets the thread's last error and hands back the failure value, so each API below can report a
// failure in one statement with its own value (0, FALSE, SP_ERROR or -1).
int Fail(DWORD error, int result = 0) {
  SetLastError(error);
  return result;
}

// A spooler query made the platform's two-call way.
template <class Query>
bool Fetch(Query query, std::vector<BYTE>* out) {
  DWORD needed = 0;
  // The probe with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and a size. A probe that
  // succeeds, fails for another reason or reports zero bytes gives false, with the spooler's last
  // error left in place.
  if (query(nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return false;
  }
  out->assign(needed, 0);
  return query(out->data(), needed, &needed) != FALSE;
}

std::vector<BYTE> CopyDevmode(const DEVMODEW* dm) {
  // A DEVMODE too short to reach past dmFields is treated as none. Otherwise the copy takes the
  // public part and the driver's private bytes after it: dmSize 220 with dmDriverExtra 100 copies
  // 320 bytes.
  if (dm == nullptr || dm->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) {
    return {};
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(dm);
  return std::vector<BYTE>(bytes, bytes + dm->dmSize + dm->dmDriverExtra);
}

const DEVMODEW* DevmodeOf(const DcObject& dc) {
  // An empty vector means no DEVMODE. The pointer aims into the vector's buffer, so it goes stale
  // once dc.devmode is assigned again.
  return dc.devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dc.devmode.data());
}

// Enables a device for the DC's driver with its DEVMODE, surface included.
std::unique_ptr<PDev> NewDevice(DcObject& dc, const PDev* resetFrom) {
  auto pdev = PDev::Create(dc.driverPath, dc.dataFile, dc.printer, DevmodeOf(dc), dc.deviceName);
  if (!pdev) {
    return nullptr;
  }
  // On a reset the new device takes its state from the old one. If that hand-over fails, the new
  // device is destroyed by its unique_ptr and the caller sees null.
  if (resetFrom != nullptr && !pdev->ResetFrom(*resetFrom)) {
    return nullptr;
  }
  return pdev;
}

SURFOBJ* SurfaceOf(DcObject& dc) {
  // Null when the DC has no device, so callers test for a surface instead of reaching through
  // pdev.
  return dc.pdev ? dc.pdev->Surface() : nullptr;
}

using PageFn = BOOL(APIENTRY*)(SURFOBJ*);

// Loads the printer interface library of the DC's driver for its document
// events; a driver without one (or without the entry point) gets none.
void LoadDocumentEvents(DcObject& dc, const wstring& configFile) {
  // With no printer interface library, documentEvent stays null and every RaiseEvent reports
  // success.
  if (configFile.empty()) {
    return;
  }
  dc.configModule = LoadLibraryW(configFile.c_str());
  if (dc.configModule == nullptr) {
    return;
  }
  FARPROC entry = GetProcAddress(dc.configModule, "DrvDocumentEvent");
  if (entry == nullptr) {
    // The module is released when it lacks the entry point, so configModule is non-null only
    // together with documentEvent.
    FreeLibrary(dc.configModule);
    dc.configModule = nullptr;
    return;
  }
  dc.documentEvent = reinterpret_cast<decltype(dc.documentEvent)>(reinterpret_cast<void*>(entry));
}

void UnloadDocumentEvents(DcObject& dc) {
  // The pointer is cleared before the library is freed, so no event can reach code that is no
  // longer loaded.
  dc.documentEvent = nullptr;
  if (dc.configModule != nullptr) {
    FreeLibrary(dc.configModule);
    dc.configModule = nullptr;
  }
}

// Raises one document event; DOCUMENTEVENT_SUCCESS without a library.
INT RaiseEvent(DcObject& dc,
               HDC hdc,
               INT escape,
               ULONG inSize = 0,
               PVOID in = nullptr,
               ULONG outSize = 0,
               PVOID out = nullptr) {
  if (dc.documentEvent == nullptr) {
    return DOCUMENTEVENT_SUCCESS;
  }
  return dc.documentEvent(dc.printer, hdc, escape, inSize, in, outSize, out);
}

// The event before a DEVMODE is used (DC creation or reset): the library may
// hand back the DEVMODE the DC is to use instead.
bool RaiseDevmodeEvent(DcObject& dc, HDC hdc, INT escape, const wstring& driverName) {
  PDEVMODEW chosen = nullptr;
  INT result;
  // DC creation passes a DOCEVENT_CREATEDCPRE with the driver name, device name and current
  // DEVMODE. A reset passes only a pointer to the current DEVMODE. In both cases the output is a
  // pointer the library may fill.
  if (escape == DOCUMENTEVENT_CREATEDCPRE) {
    DOCEVENT_CREATEDCPRE in{
        const_cast<PWSTR>(driverName.c_str()), const_cast<PWSTR>(dc.deviceName.c_str()),
        dc.devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(dc.devmode.data()), FALSE};
    result = RaiseEvent(dc, hdc, escape, sizeof in, &in, sizeof chosen, &chosen);
  } else {
    PDEVMODEW current =
        dc.devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(dc.devmode.data());
    result = RaiseEvent(dc, hdc, escape, sizeof current, &current, sizeof chosen, &chosen);
  }
  // Only DOCUMENTEVENT_FAILURE refuses; any other result lets the caller go on.
  if (result == DOCUMENTEVENT_FAILURE) {
    return false;
  }
  // A DEVMODE the library returns is copied into the DC's own storage, so the DC never keeps a
  // pointer into library memory. When the library returns the DC's own buffer, nothing changes.
  if (chosen != nullptr &&
      (dc.devmode.empty() || chosen != reinterpret_cast<PDEVMODEW>(dc.devmode.data()))) {
    dc.devmode = CopyDevmode(chosen);
  }
  return true;
}

}  // namespace

extern "C" HDC WINAPI CreateDCW(LPCWSTR pwszDriver,
                                LPCWSTR pwszDevice,
                                LPCWSTR pszPort,
                                const DEVMODEW* pdm) {
  // The device name is the printer that is opened; the DC cannot exist without it.
  if (pwszDevice == nullptr || *pwszDevice == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Held by shared_ptr because AddObject puts it in the handle table, and ObjectAs hands it out
  // from there.
  auto dc = std::make_shared<DcObject>();
  dc->deviceName = pwszDevice;
  if (!OpenPrinterW(const_cast<LPWSTR>(pwszDevice), &dc->printer, nullptr)) {
    return nullptr;
  }
  std::vector<BYTE> driverInfo;
  if (!Fetch([&](BYTE* b, DWORD n,
                 DWORD* need) { return GetPrinterDriverW(dc->printer, nullptr, 2, b, n, need); },
             &driverInfo)) {
    // Saved before ClosePrinter, which could overwrite the last error the caller should see.
    DWORD error = GetLastError();
    ClosePrinter(dc->printer);
    SetLastError(error);
    return nullptr;
  }
  // The DRIVER_INFO_2W strings live in driverInfo, so they are copied into the DC before that
  // buffer is released.
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(driverInfo.data());
  dc->driverPath = info->pDriverPath ? info->pDriverPath : u"";
  dc->dataFile = info->pDataFile ? info->pDataFile : u"";
  const wstring driverName = info->pName ? info->pName : u"";
  LoadDocumentEvents(*dc, info->pConfigFile ? info->pConfigFile : u"");
  // Without a DEVMODE of the caller's, the printer's own is used.
  dc->devmode = CopyDevmode(pdm);
  if (pdm == nullptr) {
    std::vector<BYTE> printerInfo;
    if (Fetch(
            [&](BYTE* b, DWORD n, DWORD* need) { return GetPrinterW(dc->printer, 2, b, n, need); },
            &printerInfo)) {
      // If GetPrinterW fails, devmode stays empty and the device is created with a null DEVMODE.
      dc->devmode =
          CopyDevmode(reinterpret_cast<const PRINTER_INFO_2W*>(printerInfo.data())->pDevMode);
    }
  }
  // No handle exists yet, so the library is given a null HDC.
  if (!RaiseDevmodeEvent(*dc, nullptr, DOCUMENTEVENT_CREATEDCPRE, driverName)) {
    UnloadDocumentEvents(*dc);
    ClosePrinter(dc->printer);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dc->pdev = NewDevice(*dc, nullptr);
  // A step that failed without setting an error is reported as ERROR_NOT_ENOUGH_MEMORY instead of
  // ERROR_SUCCESS.
  if (!dc->pdev || !dc->pdev->EnableSurface()) {
    DWORD error = GetLastError();
    dc->pdev.reset();
    UnloadDocumentEvents(*dc);
    ClosePrinter(dc->printer);
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Default selections: a white brush, a black pen and the device default font. StartPage records
  // them through WriteState.
  dc->state.brush = GetStockObject(WHITE_BRUSH);
  dc->state.pen = GetStockObject(BLACK_PEN);
  dc->state.font = GetStockObject(DEVICE_DEFAULT_FONT);
  // The handle is registered only after every step has succeeded, so the failure paths above have
  // nothing to remove.
  HDC hdc = reinterpret_cast<HDC>(AddObject(dc));
  PDEVMODEW used = dc->devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(dc->devmode.data());
  // The post event sees the final handle and the DEVMODE the DC uses, including one the PRE event
  // substituted. Its result is ignored.
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_CREATEDCPOST, sizeof used, &used);
  return hdc;
}

extern "C" BOOL WINAPI DeleteDC(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  // A memory DC has no printer, job or library, so it is torn down by EndMemoryDc alone.
  if (dc->memory) {
    EndMemoryDc(*dc);
    RemoveObject(hdc);
    return TRUE;
  }
  // An open document is aborted first, which ends the driver's document and the spooler job while
  // the device still exists.
  if (dc->inDocument) {
    AbortDoc(hdc);
  }
  // The library hears of the deletion before the device and the library itself are released.
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_DELETEDC);
  dc->pdev.reset();
  UnloadDocumentEvents(*dc);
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
  // The old DEVMODE is kept so that a refusal or a device failure restores it. Without lpdm, the
  // current DEVMODE is offered again and the library may still replace it.
  std::vector<BYTE> previous = dc->devmode;
  if (lpdm != nullptr) {
    dc->devmode = CopyDevmode(lpdm);
  }
  if (!RaiseDevmodeEvent(*dc, hdc, DOCUMENTEVENT_RESETDCPRE, wstring())) {
    dc->devmode = previous;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The new device is enabled and takes the job over before the old one goes.
  auto fresh = NewDevice(*dc, dc->pdev.get());
  if (!fresh) {
    DWORD error = GetLastError();
    dc->devmode = previous;
    SetLastError(error);
    return nullptr;
  }
  // The old device is released only after the new one exists and has taken over from it.
  dc->pdev.reset();
  dc->pdev = std::move(fresh);
  PDEVMODEW used = dc->devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(dc->devmode.data());
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_RESETDCPOST, sizeof used, &used);
  if (!dc->pdev->EnableSurface()) {
    // The device context cannot draw any more; it keeps answering and fails
    // every page until it is reset again or deleted.
    return nullptr;
  }
  return hdc;
}

extern "C" int WINAPI GetDeviceCaps(HDC hdc, int index) {
  auto dc = ObjectAs<DcObject>(hdc);
  // A DC without a surface, for example after a failed reset, answers no capability.
  if (!dc || !HasSurface(*dc)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // A memory DC answers for the device it is compatible with, but with its
  // bitmap's pixels.
  const GDIINFO& g = dc->memory ? dc->memoryCaps : dc->pdev->Caps();
  // A memory DC with no bitmap selected reports 1 bit per pixel.
  if (dc->memory && index == BITSPIXEL) {
    auto bitmap = ObjectAs<BitmapObject>(dc->bitmap);
    return bitmap ? int(bitmap->BitsPerPixel()) : 1;
  }
  // Sizes are millimetres, or micrometres when the driver gives them negative.
  auto millimetres = [](ULONG v) {
    LONG s = static_cast<LONG>(v);
    // A stored value of -215900 is 215900 micrometres, which rounds to (215900 + 500) / 1000 = 216
    // mm. A positive 216 is returned as it is.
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
      // Brushes and pens are reported as -1 rather than counted.
      return -1;
    case NUMFONTS:
      // The font count comes from the device information, not from GDIINFO. A DC without a device
      // reports 0.
      return dc->pdev ? int(dc->pdev->Info().cFonts) : 0;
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
      // An index this switch does not know yields 0.
      return 0;
  }
}

extern "C" int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  }
  // There is one document at a time, and it needs a drawable surface.
  if (lpdi == nullptr || dc->inDocument || SurfaceOf(*dc) == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  // The library sees the document first; its refusal fails the document.
  const DOCINFOW* doc = lpdi;
  // A refusal by the library comes before any spooler job is started, so there is nothing to undo.
  if (RaiseEvent(*dc, hdc, DOCUMENTEVENT_STARTDOC, sizeof doc, &doc) == DOCUMENTEVENT_FAILURE) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  DOC_INFO_1W job{};
  job.pDocName = const_cast<LPWSTR>(lpdi->lpszDocName);
  job.pOutputFile = const_cast<LPWSTR>(lpdi->lpszOutput);
  // Without a datatype from the caller, the job is spooled as RAW.
  job.pDatatype = const_cast<LPWSTR>(lpdi->lpszDatatype ? lpdi->lpszDatatype : u"RAW");
  DWORD jobId = StartDocPrinterW(dc->printer, 1, reinterpret_cast<BYTE*>(&job));
  // The spooler's own last error is left for the caller.
  if (jobId == 0) {
    return SP_ERROR;
  }
  using StartDocFn = BOOL(APIENTRY*)(SURFOBJ*, LPWSTR, DWORD);
  // DrvStartDoc is optional. The name is copied into a writable buffer because the driver takes an
  // LPWSTR; a null name becomes an empty string.
  if (auto startDoc = dc->pdev->EntryAs<StartDocFn>(INDEX_DrvStartDoc)) {
    std::u16string name = lpdi->lpszDocName ? lpdi->lpszDocName : u"";
    if (!startDoc(SurfaceOf(*dc), name.data(), jobId)) {
      DWORD error = GetLastError();
      // The spooler job has already started, so the driver's refusal aborts it. The driver's error
      // survives AbortPrinter.
      AbortPrinter(dc->printer);
      SetLastError(error);
      return SP_ERROR;
    }
  }
  // The document counts as open only once both the spooler and the driver have accepted it.
  dc->inDocument = true;
  dc->jobId = jobId;
  LONG id = LONG(jobId);
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_STARTDOCPOST, sizeof id, &id);
  return int(jobId);
}

extern "C" int WINAPI StartPage(HDC hdc) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc) {
    return Fail(ERROR_INVALID_HANDLE, SP_ERROR);
  }
  // Pages exist only inside a document, and they never nest.
  if (!dc->inDocument || dc->inPage || SurfaceOf(*dc) == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  if (RaiseEvent(*dc, hdc, DOCUMENTEVENT_STARTPAGE) == DOCUMENTEVENT_FAILURE) {
    return Fail(ERROR_INVALID_PARAMETER, SP_ERROR);
  }
  // DrvStartPage is optional. If the driver refuses, the page does not open.
  if (auto startPage = dc->pdev->EntryAs<PageFn>(INDEX_DrvStartPage)) {
    if (!startPage(SurfaceOf(*dc))) {
      return SP_ERROR;
    }
  }
  dc->inPage = true;
  // The page's metafile: the device's size, then the state the page starts from.
  const GDIINFO& g = dc->pdev->Caps();
  // The same rounding as GetDeviceCaps, kept as LONG for the metafile's SIZEL.
  auto millimetres = [](ULONG v) {
    LONG s = static_cast<LONG>(v);
    return s < 0 ? LONG((-int64_t(s) + 500) / 1000) : s;
  };
  // The recorder is told the page's pixel size and its size in millimetres.
  dc->page =
      std::make_unique<PageRecorder>(SIZEL{LONG(g.ulHorzRes), LONG(g.ulVertRes)},
                                     SIZEL{millimetres(g.ulHorzSize), millimetres(g.ulVertSize)});
  // The previous page's buffer is handed to the writer for reuse, and lastPage is left empty until
  // EndPage refills it.
  dc->page->writer.Recycle(std::move(dc->lastPage));
  dc->lastPage.clear();
  // A path left over from an earlier page does not carry into this one.
  dc->inPath = dc->pathReady = false;
  // The page starts with a record of the DC's current state, so replay begins with the objects and
  // modes selected before StartPage.
  WriteState(*dc);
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
  // The ENDPAGE event cannot stop the page; its result is ignored.
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_ENDPAGE);
  // The recorder is dropped and inPage cleared before playback, so a page that fails to play is
  // still closed.
  std::vector<BYTE> metafile = dc->page->writer.Finish();
  dc->page.reset();
  dc->inPage = false;
  bool played = PlayPage(*dc, metafile);
  // The metafile is kept for the next StartPage to recycle, whether or not playback succeeded.
  dc->lastPage = std::move(metafile);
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
    // EndPage's result is not checked; the document ends either way.
    EndPage(hdc);  // a page left open is finished first, as the platform does
  }
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_ENDDOC);
  bool ok = true;
  using EndDocFn = BOOL(APIENTRY*)(SURFOBJ*, FLONG);
  if (auto endDoc = dc->pdev->EntryAs<EndDocFn>(INDEX_DrvEndDoc)) {
    ok = endDoc(SurfaceOf(*dc), 0) != FALSE;
  }
  // The document is closed before the outcome is known, so a failure cannot leave it open. In that
  // case the spooler job is aborted and the library is told.
  dc->inDocument = false;
  if (!ok) {
    DWORD error = GetLastError();
    AbortPrinter(dc->printer);
    RaiseEvent(*dc, hdc, DOCUMENTEVENT_ABORTDOC);
    SetLastError(error);
    return SP_ERROR;
  }
  const bool ended = EndDocPrinter(dc->printer) != FALSE;
  // The error is captured right after EndDocPrinter so that the ENDDOCPOST event cannot overwrite
  // it.
  const DWORD error = GetLastError();
  // After the document: the library hands the job on (a manual-duplex job
  // to the duplex helper).
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_ENDDOCPOST);
  SetLastError(error);
  return ended ? 1 : SP_ERROR;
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
  // Without a surface, DrvEndDoc is skipped, but the document, page and spooler job are still
  // abandoned.
  if (auto endDoc = dc->pdev->EntryAs<EndDocFn>(INDEX_DrvEndDoc); endDoc && SurfaceOf(*dc)) {
    endDoc(SurfaceOf(*dc), ED_ABORTDOC);
  }
  dc->inDocument = false;
  dc->inPage = false;
  // An open page is discarded without being played.
  dc->page.reset();
  RaiseEvent(*dc, hdc, DOCUMENTEVENT_ABORTDOC);
  return AbortPrinter(dc->printer) ? 1 : SP_ERROR;
}

extern "C" int WINAPI
ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
  auto dc = ObjectAs<DcObject>(hdc);
  if (!dc || !dc->pdev) {
    return Fail(ERROR_INVALID_HANDLE, -1);
  }
  // Negative sizes are refused before the ULONG casts, where -1 would become 0xFFFFFFFF.
  if (cjInput < 0 || cjOutput < 0) {
    return Fail(ERROR_INVALID_PARAMETER, -1);
  }
  using EscapeFn = ULONG(APIENTRY*)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
  auto escape = dc->pdev->EntryAs<EscapeFn>(INDEX_DrvEscape);
  if (escape == nullptr || SurfaceOf(*dc) == nullptr) {
    // 0 means the escape is not supported, and -1 means the call itself was wrong.
    return 0;  // the escape is not supported
  }
  return int(escape(SurfaceOf(*dc), ULONG(iEscape), ULONG(cjInput), const_cast<char*>(lpInData),
                    ULONG(cjOutput), lpOutData));
}

extern "C" int WINAPI Escape(HDC hdc, int iEscape, int cjIn, LPCSTR pvIn, LPVOID pvOut) {
  // The old form gives no output size; the driver is told there is none.
  return ExtEscape(hdc, iEscape, cjIn, pvIn, 0, static_cast<LPSTR>(pvOut));
}
