// The client impersonation state behind the spoolss module's
// RevertToPrinterSelf and ImpersonatePrinterClient. A driver called by the
// spooler runs as the printer's client; reverting hands back a token that
// restores that state.
#include <errhandlingapi.h>
#include <winerror.h>

#include "base/handles.h"
#include "spooler/spooler_host.h"

namespace plat {
namespace {

thread_local bool reverted = false;

struct ClientToken : KernelObject {
  bool wasImpersonating;
  explicit ClientToken(bool wasImpersonating) : wasImpersonating(wasImpersonating) {}
};

}  // namespace

bool IsImpersonatingPrinterClient() {
  return !reverted;
}

HANDLE RevertToPrinterSelfState() {
  HANDLE token = NewHandle(std::make_shared<ClientToken>(!reverted));
  reverted = true;
  return token;
}

BOOL ImpersonatePrinterClientState(HANDLE token) {
  auto client = HandleAs<ClientToken>(token);
  if (!client) {
    return FALSE;
  }
  reverted = !client->wasImpersonating;
  // The token is consumed, as on the platform.
  ReleaseHandle(token);
  return TRUE;
}

}  // namespace plat
