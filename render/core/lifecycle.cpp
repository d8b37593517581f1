// The job and page lifecycle: document start and end, page start, the band
// loop and the escapes an application may send.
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

}  // namespace

// ---- Job and page lifecycle: refused ---------------------------------------

BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  return refuseSurfaceCall(pso);
}

BOOL APIENTRY DrvStartPage(SURFOBJ* pso) {
  return refuseSurfaceCall(pso);
}

BOOL APIENTRY DrvSendPage(SURFOBJ* pso) {
  return refuseSurfaceCall(pso);
}

BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  return refuseSurfaceCall(pso);
}

BOOL APIENTRY DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  return refuseSurfaceCall(pso);
}

BOOL APIENTRY DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  return refuseSurfaceCall(pso);
}

ULONG APIENTRY
DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  refuseSurfaceCall(pso);
  return 0;  // escape not supported
}

