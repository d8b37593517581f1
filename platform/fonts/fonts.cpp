// The font module: not built yet. Every entry fails with
// ERROR_CALL_NOT_IMPLEMENTED so that a caller sees the gap instead of a face.
#include "fonts/fonts.h"

#include <errhandlingapi.h>
#include <winerror.h>

namespace plat::fonts {

std::shared_ptr<const Face> MatchFont(const LOGFONTW&) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return nullptr;
}

std::vector<std::u16string> FamilyNames() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return {};
}

bool InstallSystemFonts() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return false;
}

HANDLE AddMemoryFont(std::span<const BYTE>, DWORD* faces) {
  if (faces != nullptr) {
    *faces = 0;
  }
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return nullptr;
}

bool RemoveMemoryFont(HANDLE) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return false;
}

int AddFontFile(const WCHAR*, bool) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

bool RemoveFontFile(const WCHAR*) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return false;
}

}  // namespace plat::fonts
