// The machine's and the user's names, from the host: the host name's first
// label in capitals (at most MAX_COMPUTERNAME_LENGTH characters, as the
// platform's NetBIOS name), and the login name of the process's user.
#include <errhandlingapi.h>
#include <pwd.h>
#include <unistd.h>
#include <windows.h>
#include <winerror.h>

#include <string>

#include "base/wstr.h"

namespace {

BOOL Give(const plat::wstring& text, LPWSTR buffer, LPDWORD size, bool countsNul, DWORD overflow) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (buffer == nullptr || *size < text.size() + 1) {
    *size = DWORD(text.size() + 1);
    SetLastError(overflow);
    return FALSE;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *size = DWORD(text.size() + (countsNul ? 1 : 0));
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string name(host);
  name = name.substr(0, name.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = char(c - 32);
    }
  }
  return Give(plat::FromUtf8(name), lpBuffer, nSize, false, ERROR_BUFFER_OVERFLOW);
}

extern "C" BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char storage[4096];
  if (getpwuid_r(::getuid(), &entry, storage, sizeof storage, &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return Give(plat::FromUtf8(found->pw_name), lpBuffer, pcbBuffer, true, ERROR_INSUFFICIENT_BUFFER);
}
