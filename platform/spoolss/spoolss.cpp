// The spoolss module: the spooler's exports a driver loads by name to leave
// and re-enter its client's security context around work done as the
// spooler itself.
#include <windef.h>

#include "spooler/spooler_host.h"

extern "C" __attribute__((visibility("default"))) HANDLE WINAPI RevertToPrinterSelf(void) {
  return plat::RevertToPrinterSelfState();
}

extern "C" __attribute__((visibility("default"))) BOOL WINAPI
ImpersonatePrinterClient(HANDLE hToken) {
  return plat::ImpersonatePrinterClientState(hToken);
}
