// Engine services for drivers: printer queries and output routed to the
// spooler, local time, code page conversions, memory, the last error, solid
// brushes; and the objects of text and path drawing, which this engine does
// not carry out yet (they fail with ERROR_CALL_NOT_IMPLEMENTED).
#include <errhandlingapi.h>
#include <stringapiset.h>
#include <sysinfoapi.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine_internal.h"

using namespace plat::engine;

namespace {

// Memory from EngAllocMem carries its size in front, so that EngFreeMem can
// check what it is given.
struct MemHeader {
  ULONG magic;
  ULONG tag;
  uint64_t size;
};
constexpr ULONG kMemMagic = 0x4D454E47;  // "GNEM"

}  // namespace

extern "C" LPWSTR APIENTRY EngGetPrinterDataFileName(HDEV hdev) {
  Device* device = FindDevice(hdev);
  if (device == nullptr || device->dataFile.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return device->dataFile.data();
}

extern "C" LPWSTR APIENTRY EngGetDriverName(HDEV hdev) {
  Device* device = FindDevice(hdev);
  if (device == nullptr || device->driverPath.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return device->driverPath.data();
}

extern "C" BOOL APIENTRY
EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetPrinterW(hPrinter, dwLevel, pPrinter, cbBuf, pcbNeeded);
}

extern "C" BOOL APIENTRY EngGetPrinterDriver(HANDLE hPrinter,
                                             LPWSTR pEnvironment,
                                             DWORD dwLevel,
                                             BYTE* lpbDrvInfo,
                                             DWORD cbBuf,
                                             DWORD* pcbNeeded) {
  return GetPrinterDriverW(hPrinter, pEnvironment, dwLevel, lpbDrvInfo, cbBuf, pcbNeeded);
}

extern "C" DWORD APIENTRY EngGetPrinterData(HANDLE hPrinter,
                                            LPWSTR pValueName,
                                            LPDWORD pType,
                                            LPBYTE pData,
                                            DWORD nSize,
                                            LPDWORD pcbNeeded) {
  return GetPrinterDataW(hPrinter, pValueName, pType, pData, nSize, pcbNeeded);
}

extern "C" DWORD APIENTRY EngSetPrinterData(HANDLE hPrinter,
                                            LPWSTR pType,
                                            DWORD dwType,
                                            LPBYTE lpbPrinterData,
                                            DWORD cjPrinterData) {
  return SetPrinterDataW(hPrinter, pType, dwType, lpbPrinterData, cjPrinterData);
}

extern "C" BOOL APIENTRY EngWritePrinter(HANDLE hPrinter,
                                         LPVOID pBuf,
                                         DWORD cbBuf,
                                         LPDWORD pcWritten) {
  return WritePrinter(hPrinter, pBuf, cbBuf, pcWritten);
}

extern "C" BOOL APIENTRY EngCheckAbort(SURFOBJ* pso) {
  // No job of this engine is cancelled from outside while it is drawn.
  return FALSE;
}

extern "C" VOID APIENTRY EngQueryLocalTime(PENG_TIME_FIELDS ptf) {
  if (ptf == nullptr) {
    return;
  }
  SYSTEMTIME t;
  GetLocalTime(&t);
  ptf->usYear = t.wYear;
  ptf->usMonth = t.wMonth;
  ptf->usDay = t.wDay;
  ptf->usHour = t.wHour;
  ptf->usMinute = t.wMinute;
  ptf->usSecond = t.wSecond;
  ptf->usMilliseconds = t.wMilliseconds;
  ptf->usWeekday = t.wDayOfWeek;
}

// Both conversions cut the result at the caller's room, as the engine's do,
// instead of failing when it is too small.
extern "C" VOID APIENTRY EngMultiByteToUnicodeN(LPWSTR UnicodeString,
                                                ULONG MaxBytesInUnicodeString,
                                                ULONG* BytesInUnicodeString,
                                                PCHAR MultiByteString,
                                                ULONG BytesInMultiByteString) {
  ULONG produced = 0;
  if (UnicodeString != nullptr && MultiByteString != nullptr && BytesInMultiByteString > 0) {
    std::vector<WCHAR> all(BytesInMultiByteString);
    int n = MultiByteToWideChar(CP_ACP, 0, MultiByteString, int(BytesInMultiByteString), all.data(),
                                int(all.size()));
    produced = std::min<ULONG>(ULONG(std::max(n, 0)), MaxBytesInUnicodeString / sizeof(WCHAR));
    std::copy_n(all.data(), produced, UnicodeString);
  }
  if (BytesInUnicodeString != nullptr) {
    *BytesInUnicodeString = produced * sizeof(WCHAR);
  }
}

extern "C" VOID APIENTRY EngUnicodeToMultiByteN(PCHAR MultiByteString,
                                                ULONG MaxBytesInMultiByteString,
                                                ULONG* BytesInMultiByteString,
                                                PWSTR UnicodeString,
                                                ULONG BytesInUnicodeString) {
  ULONG produced = 0;
  ULONG chars = BytesInUnicodeString / sizeof(WCHAR);
  if (MultiByteString != nullptr && UnicodeString != nullptr && chars > 0) {
    std::vector<char> all(size_t(chars) * 4);
    int n = WideCharToMultiByte(CP_ACP, 0, UnicodeString, int(chars), all.data(), int(all.size()),
                                nullptr, nullptr);
    produced = std::min<ULONG>(ULONG(std::max(n, 0)), MaxBytesInMultiByteString);
    std::copy_n(all.data(), produced, MultiByteString);
  }
  if (BytesInMultiByteString != nullptr) {
    *BytesInMultiByteString = produced;
  }
}

extern "C" PVOID APIENTRY EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag) {
  void* block = std::malloc(sizeof(MemHeader) + MemSize);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* header = static_cast<MemHeader*>(block);
  *header = {kMemMagic, Tag, MemSize};
  if (Flags & FL_ZERO_MEMORY) {
    std::memset(header + 1, 0, MemSize);
  }
  return header + 1;
}

extern "C" VOID APIENTRY EngFreeMem(PVOID Mem) {
  if (Mem == nullptr) {
    return;
  }
  auto* header = static_cast<MemHeader*>(Mem) - 1;
  if (header->magic != kMemMagic) {
    std::abort();  // not from EngAllocMem, or freed twice: a driver fault that must not pass
  }
  header->magic = 0;
  std::free(header);
}

extern "C" VOID APIENTRY EngSetLastError(ULONG iError) {
  SetLastError(iError);
}

extern "C" ULONG APIENTRY EngGetLastError(VOID) {
  return GetLastError();
}

// --- Brushes -------------------------------------------------------------------

extern "C" PVOID APIENTRY BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  if (pbo == nullptr || cj == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Brush* brush = reinterpret_cast<Brush*>(pbo);
  brush->realized.reset(new (std::nothrow) BYTE[cj]());
  if (!brush->realized) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pbo->pvRbrush = brush->realized.get();
  return pbo->pvRbrush;
}

extern "C" PVOID APIENTRY BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
  if (pbo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (pbo->pvRbrush != nullptr || pbo->iSolidColor != 0xFFFFFFFF) {
    return pbo->pvRbrush;  // a solid brush has no realisation
  }
  NotImplemented();  // realising pattern brushes through the driver
  return nullptr;
}

extern "C" ULONG APIENTRY BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  if (pbo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0xFFFFFFFF;
  }
  return reinterpret_cast<Brush*>(pbo)->rgb;
}

// --- Text and paths: not carried out by this engine yet ---------------------------

extern "C" BOOL APIENTRY EngTextOut(SURFOBJ*,
                                    STROBJ*,
                                    FONTOBJ*,
                                    CLIPOBJ*,
                                    RECTL*,
                                    RECTL*,
                                    BRUSHOBJ*,
                                    BRUSHOBJ*,
                                    POINTL*,
                                    MIX) {
  NotImplemented();
  return FALSE;
}
extern "C" BOOL APIENTRY
EngStrokePath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX) {
  NotImplemented();
  return FALSE;
}
extern "C" BOOL APIENTRY EngFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) {
  NotImplemented();
  return FALSE;
}
extern "C" BOOL APIENTRY EngStrokeAndFillPath(SURFOBJ*,
                                              PATHOBJ*,
                                              CLIPOBJ*,
                                              XFORMOBJ*,
                                              BRUSHOBJ*,
                                              LINEATTRS*,
                                              BRUSHOBJ*,
                                              POINTL*,
                                              MIX,
                                              FLONG) {
  NotImplemented();
  return FALSE;
}
extern "C" VOID APIENTRY PATHOBJ_vEnumStart(PATHOBJ*) {
  NotImplemented();
}
extern "C" BOOL APIENTRY PATHOBJ_bEnum(PATHOBJ*, PATHDATA* ppd) {
  if (ppd != nullptr) {
    *ppd = {};
  }
  NotImplemented();
  return FALSE;
}
extern "C" VOID APIENTRY PATHOBJ_vGetBounds(PATHOBJ*, PRECTFX prectfx) {
  if (prectfx != nullptr) {
    *prectfx = {};
  }
  NotImplemented();
}
extern "C" ULONG APIENTRY FONTOBJ_cGetAllGlyphHandles(FONTOBJ*, HGLYPH*) {
  NotImplemented();
  return 0;
}
extern "C" ULONG APIENTRY FONTOBJ_cGetGlyphs(FONTOBJ*, ULONG, ULONG, HGLYPH*, PVOID*) {
  NotImplemented();
  return 0;
}
extern "C" VOID APIENTRY FONTOBJ_vGetInfo(FONTOBJ*, ULONG cjSize, FONTINFO* pfi) {
  if (pfi != nullptr && cjSize > 0) {
    std::memset(pfi, 0, std::min<size_t>(cjSize, sizeof(FONTINFO)));
  }
  NotImplemented();
}
extern "C" XFORMOBJ* APIENTRY FONTOBJ_pxoGetXform(FONTOBJ*) {
  NotImplemented();
  return nullptr;
}
extern "C" IFIMETRICS* APIENTRY FONTOBJ_pifi(FONTOBJ*) {
  NotImplemented();
  return nullptr;
}
extern "C" PFD_GLYPHSET APIENTRY FONTOBJ_pfdg(FONTOBJ*) {
  NotImplemented();
  return nullptr;
}
extern "C" PVOID APIENTRY FONTOBJ_pvTrueTypeFontFile(FONTOBJ*, ULONG* pcjFile) {
  if (pcjFile != nullptr) {
    *pcjFile = 0;
  }
  NotImplemented();
  return nullptr;
}
extern "C" VOID APIENTRY STROBJ_vEnumStart(STROBJ*) {
  NotImplemented();
}
extern "C" BOOL APIENTRY STROBJ_bEnum(STROBJ*, ULONG* pc, PGLYPHPOS* ppgpos) {
  if (pc != nullptr) {
    *pc = 0;
  }
  if (ppgpos != nullptr) {
    *ppgpos = nullptr;
  }
  NotImplemented();
  return FALSE;
}
extern "C" BOOL APIENTRY STROBJ_bEnumPositionsOnly(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  return STROBJ_bEnum(pstro, pc, ppgpos);
}
extern "C" DWORD APIENTRY STROBJ_dwGetCodePage(STROBJ*) {
  NotImplemented();
  return 0;
}
extern "C" ULONG APIENTRY XFORMOBJ_iGetXform(XFORMOBJ*, XFORML*) {
  NotImplemented();
  return DDI_ERROR;
}
extern "C" BOOL APIENTRY XFORMOBJ_bApplyXform(XFORMOBJ*, ULONG, ULONG, PVOID, PVOID) {
  NotImplemented();
  return FALSE;
}
