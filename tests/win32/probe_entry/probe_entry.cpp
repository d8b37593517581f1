// A module whose entry point has the name DllEntryPoint, as a driver library's
// may: the Windows build reaches it from the runtime's DllMain.
#include <windows.h>

namespace {
HINSTANCE self = nullptr;
}

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
  }
  return TRUE;
}

extern "C" HINSTANCE APIENTRY XlProbeInstance(void) {
  return self;
}
