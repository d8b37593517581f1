// A module for the module tests, built like the driver's libraries: an entry
// point, exports by name, a version script that hides everything else, and
// the resources of the resource compiler's fixture script. Its entry point
// reports each call in the environment variable XL_FIXTURE_EVENTS, since the
// module is gone by the time a test looks at its detach.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
HINSTANCE self = nullptr;

void Report(const char* event, HINSTANCE instance) {
  const char* old = std::getenv("XL_FIXTURE_EVENTS");
  char entry[64];
  std::snprintf(entry, sizeof(entry), "%s:%p;", event, static_cast<void*>(instance));
  setenv("XL_FIXTURE_EVENTS", (std::string(old != nullptr ? old : "") + entry).c_str(), 1);
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    Report("attach", instance);
    self = instance;
    return std::getenv("XL_FIXTURE_REFUSE") == nullptr;
  }
  if (reason == DLL_PROCESS_DETACH) {
    Report("detach", instance);
  }
  return TRUE;
}

extern "C" int WINAPI FixtureAdd(int a, int b) {
  return a + b;
}

// A string of the module's own table, through the instance its entry point got.
extern "C" int WINAPI FixtureOwnString(UINT id, LPWSTR buffer, int size) {
  return LoadStringW(self, id, buffer, size);
}
