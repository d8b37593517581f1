// The library-level entry points: module attach, the driver-interface query,
// enabling and disabling the driver with its table of drawing entry points.
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstring>

#include "render/core/device_context.h"
#include "render/core/driver_lock.h"

namespace xl::render {
namespace {

HMODULE gModuleHandle = nullptr;
DWORD gEngineVersion = 0;

constexpr ULONG kEngineVersionMin = 0x20000;
constexpr ULONG kDriverVersion = 0x20000;

// Through a generic function type: the table holds entry points of every signature.
using AnyFunction = void (*)();
#define XL_DRVFN(name) \
  { INDEX_##name, reinterpret_cast<PFN>(reinterpret_cast<AnyFunction>(&name)) }
// The drawing entry points in the order the engine is given them.
const DRVFN kDrawingEntries[] = {
    XL_DRVFN(DrvEnablePDEV),  XL_DRVFN(DrvResetPDEV),         XL_DRVFN(DrvCompletePDEV),
    XL_DRVFN(DrvDisablePDEV), XL_DRVFN(DrvEnableSurface),     XL_DRVFN(DrvDisableSurface),
    XL_DRVFN(DrvBitBlt),      XL_DRVFN(DrvStretchBlt),        XL_DRVFN(DrvCopyBits),
    XL_DRVFN(DrvTextOut),     XL_DRVFN(DrvSendPage),          XL_DRVFN(DrvStrokePath),
    XL_DRVFN(DrvFillPath),    XL_DRVFN(DrvStrokeAndFillPath), XL_DRVFN(DrvRealizeBrush),
    XL_DRVFN(DrvStartPage),   XL_DRVFN(DrvStartDoc),          XL_DRVFN(DrvEscape),
    XL_DRVFN(DrvEndDoc),      XL_DRVFN(DrvGetGlyphMode),      XL_DRVFN(DrvStartBanding),
    XL_DRVFN(DrvNextBand),    XL_DRVFN(DrvDitherColor),       XL_DRVFN(DrvQueryAdvanceWidths),
};
#undef XL_DRVFN
static_assert(sizeof kDrawingEntries / sizeof kDrawingEntries[0] == 24);

}  // namespace

HMODULE ModuleHandle() {
  return gModuleHandle;
}

DWORD EngineVersion() {
  return gEngineVersion;
}

}  // namespace xl::render

using namespace xl::render;

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModuleHandle = instance;
  }
  return TRUE;
}

BOOL APIENTRY DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  if (dwMode != DRVQUERY_USERMODE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pcbNeeded != nullptr) {
    *pcbNeeded = sizeof(DWORD);
  }
  if (pBuffer == nullptr || cbBuf < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *static_cast<DWORD*>(pBuffer) = 1;  // a user-mode driver
  return TRUE;
}

BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  if (iEngineVersion < kEngineVersionMin || cj < sizeof(DRVENABLEDATA) || pded == nullptr) {
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return FALSE;
  }
  pded->iDriverVersion = kDriverVersion;
  pded->c = sizeof kDrawingEntries / sizeof kDrawingEntries[0];
  pded->pdrvfn = const_cast<DRVFN*>(kDrawingEntries);
  gEngineVersion = iEngineVersion;
  InitDriverLock();
  return TRUE;
}

VOID APIENTRY DrvDisableDriver(VOID) {
  DeleteDriverLock();
}
