// A module the size of one entry point, written as the system's libraries are:
// platform headers only, a __stdcall export, wide literals through TEXT(), and
// a DllMain that counts its process attach.
#include <windows.h>

#include <string>

namespace {
LONG attachCount = 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++attachCount;
  }
  return TRUE;
}

extern "C" LONG APIENTRY XlProbeAdd(LONG a, LONG b) {
  const std::basic_string<WCHAR> name(TEXT("probe"));
  return a + b + static_cast<LONG>(name.size()) * attachCount;
}
