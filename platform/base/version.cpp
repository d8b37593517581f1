// The platform version the machine answers: Windows XP Professional, 5.1
// build 2600, Service Pack 3.
#include <errhandlingapi.h>
#include <sysinfoapi.h>
#include <winerror.h>

#include <cstring>

namespace {

constexpr DWORD kMajor = 5, kMinor = 1, kBuild = 2600;
constexpr char kServicePack[] = "Service Pack 3";

// Fill serves both the wide and the narrow struct through Char, the element type of szCSDVersion.
// dwOSVersionInfoSize must equal the size of the base struct or of the extended one; zero or any
// other size is refused. The extended fields are written only when the extended size is given.
template <class Info, class Ex, class Char>
BOOL Fill(Info* info) {
  if (!info ||
      (info->dwOSVersionInfoSize != sizeof(Info) && info->dwOSVersionInfoSize != sizeof(Ex))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = kMajor;
  info->dwMinorVersion = kMinor;
  info->dwBuildNumber = kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // Zeroing the whole buffer first leaves the copied text NUL-terminated, because the loop stops
  // before the terminator.
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  for (size_t i = 0; kServicePack[i]; ++i) {
    info->szCSDVersion[i] = static_cast<Char>(kServicePack[i]);
  }
  if (info->dwOSVersionInfoSize == sizeof(Ex)) {
    auto* ex = reinterpret_cast<Ex*>(info);
    ex->wServicePackMajor = 3;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

}  // namespace

// Low byte the major version, next the minor version, high word the build.
extern "C" DWORD WINAPI GetVersion(void) {
  return kMajor | (kMinor << 8) | (kBuild << 16);
}

extern "C" BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  return Fill<OSVERSIONINFOW, OSVERSIONINFOEXW, WCHAR>(lpVersionInformation);
}

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  return Fill<OSVERSIONINFOA, OSVERSIONINFOEXA, CHAR>(lpVersionInformation);
}
