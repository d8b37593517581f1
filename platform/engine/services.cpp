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

namespace plat::engine {

// Eight row bytes for each hatch style below HS_DDI_MAX, one byte per scan line of the 8-row
// pattern, indexed by the hatch number.
const BYTE kHatchRows[HS_DDI_MAX][8] = {
    {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // horizontal
    {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},  // vertical
    {0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x81},  // forward diagonal
    {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x81},  // backward diagonal
    {0xFF, 0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},  // cross
    {0xC3, 0x66, 0x3C, 0x18, 0x3C, 0x66, 0xC3, 0x81},  // diagonal cross
};

// The pattern surface belongs to the brush, so it goes back to the surface table here; the
// realisation buffer in `realized` is released by that member itself.
Brush::~Brush() {
  if (patternSurface != nullptr) {
    EngDeleteSurface(patternSurface);
  }
}

// The pattern is tiled from `org`: the point's offset from the origin, taken modulo the pattern
// size, picks the cell. A brush with no pattern size answers its solid colour and is never
// background.
ULONG Brush::PatternAt(LONG x, LONG y, const POINTL& org, bool* isBackground) const {
  if (width <= 0 || height <= 0) {
    *isBackground = false;
    return bo.iSolidColor;
  }
  // The difference is taken in 64 bits so that x − org.x cannot overflow, and C++ % keeps the
  // dividend's sign, so points left of or above the origin give a negative remainder that is
  // corrected below. Example: width 8, x 3, org.x 5 gives −2 % 8 = −2, then 6.
  LONG px = LONG((int64_t(x) - org.x) % width), py = LONG((int64_t(y) - org.y) % height);
  if (px < 0) {
    px += width;
  }
  if (py < 0) {
    py += height;
  }
  // Both `pattern` and `background` are row-major with `width` cells per row; px and py now lie in
  // [0, width) and [0, height), so `at` stays below width × height.
  size_t at = size_t(py) * width + px;
  *isBackground = background[at] != 0;
  return pattern[at];
}

}  // namespace plat::engine

using namespace plat::engine;

namespace {

// Memory from EngAllocMem carries its size in front, so that EngFreeMem can
// check what it is given.
struct MemHeader {
  ULONG magic;
  // Stored with the block but never checked; only `magic` is tested when the block is freed.
  ULONG tag;
  // With two ULONGs and a 64-bit size the header is 16 bytes, so the caller's block (header + 1)
  // keeps the alignment that malloc gave.
  uint64_t size;
};
constexpr ULONG kMemMagic = 0x4D454E47;  // "GNEM"

}  // namespace

// The pointer is into the Device's own string, not a copy, so it stays usable only while that
// device stays registered. An unknown handle or an empty name fails with ERROR_INVALID_PARAMETER.
extern "C" LPWSTR APIENTRY EngGetPrinterDataFileName(HDEV hdev) {
  Device* device = FindDevice(hdev);
  if (device == nullptr || device->dataFile.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return device->dataFile.data();
}

// The same rules as the data file name: the result points into the registered Device and is not
// copied.
extern "C" LPWSTR APIENTRY EngGetDriverName(HDEV hdev) {
  Device* device = FindDevice(hdev);
  if (device == nullptr || device->driverPath.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return device->driverPath.data();
}

// The printer queries and writes pass straight to the spooler with the driver's printer handle;
// the return value and the last error are the spooler's.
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

// A null pointer is ignored. Each field is copied one to one from SYSTEMTIME, so usWeekday counts
// from Sunday as 0.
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
  // Counts WCHARs; the byte count reported back is twice this number.
  ULONG produced = 0;
  if (UnicodeString != nullptr && MultiByteString != nullptr && BytesInMultiByteString > 0) {
    std::vector<WCHAR> all(BytesInMultiByteString);
    int n = MultiByteToWideChar(CP_ACP, 0, MultiByteString, int(BytesInMultiByteString), all.data(),
                                int(all.size()));
    // A failed conversion (n = 0) copies nothing. Otherwise the count is cut to the WCHARs that
    // fit: 10 characters into a 12-byte buffer copies 6, and an odd byte of room is dropped.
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
  // An odd trailing byte of the Unicode input is ignored.
  ULONG chars = BytesInUnicodeString / sizeof(WCHAR);
  if (MultiByteString != nullptr && UnicodeString != nullptr && chars > 0) {
    // Room for four bytes per input character.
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
  // Flags other than FL_ZERO_MEMORY are ignored.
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
  // The driver gets the address just past the header; EngFreeMem steps back by one header to find
  // it.
  return header + 1;
}

extern "C" VOID APIENTRY EngFreeMem(PVOID Mem) {
  if (Mem == nullptr) {
    return;
  }
  auto* header = static_cast<MemHeader*>(Mem) - 1;
  // The magic is the only check that the block came from EngAllocMem.
  if (header->magic != kMemMagic) {
    std::abort();  // not from EngAllocMem, or freed twice: a driver fault that must not pass
  }
  // The magic is cleared before the block is released, so it does not carry over into a later
  // check of the same address.
  header->magic = 0;
  std::free(header);
}

extern "C" VOID APIENTRY EngSetLastError(ULONG iError) {
  // Engine and driver share the thread's last error, so a code set by a driver is what the
  // engine's callers read.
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
  // The cast relies on every BRUSHOBJ passed in being the start of an engine Brush.
  Brush* brush = reinterpret_cast<Brush*>(pbo);
  // A second allocation replaces and frees the first. The new block is zeroed, and pvRbrush points
  // at it from here on.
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
  // An iSolidColor of 0xFFFFFFFF marks a pattern brush; any other value needs no realisation.
  if (pbo->pvRbrush != nullptr || pbo->iSolidColor != 0xFFFFFFFF) {
    return pbo->pvRbrush;  // realised already, or a solid brush, which has no realisation
  }
  // The driver realises the pattern once, into memory it asks the engine for.
  Brush* brush = reinterpret_cast<Brush*>(pbo);
  using RealizeFn = BOOL(APIENTRY*)(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG);
  // The brush's stored `realize` entry is called with the six-argument signature above.
  auto realize = reinterpret_cast<RealizeFn>(reinterpret_cast<void (*)()>(brush->realize));
  if (realize == nullptr || brush->patternSurface == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The pattern surface is locked only for the driver's call and is unlocked whatever the result.
  SURFOBJ* pattern = EngLockSurface(brush->patternSurface);
  if (pattern == nullptr) {
    return nullptr;
  }
  // No mask surface is passed. The driver is expected to call BRUSHOBJ_pvAllocRbrush, which sets
  // the pvRbrush returned below; a driver that reports success without allocating gets null back.
  BOOL ok = realize(pbo, brush->target, pattern, nullptr,
                    brush->patternXlate ? &brush->patternXlate->xo : nullptr, brush->hatch);
  EngUnlockSurface(pattern);
  return ok ? pbo->pvRbrush : nullptr;
}

extern "C" ULONG APIENTRY BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  if (pbo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0xFFFFFFFF;
  }
  if (pbo->iSolidColor == 0xFFFFFFFF) {
    return 0xFFFFFFFF;  // a pattern has no one colour
  }
  // For a solid brush the stored RGB is returned, not iSolidColor, which holds the device's colour
  // value.
  return reinterpret_cast<Brush*>(pbo)->rgb;
}
