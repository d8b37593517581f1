// xlconfig's process attach and detach: the string library beside xlconfig
// (its texts are preferred over xlconfig's own table) and the shared model.
#include <windows.h>

#include "common/shared_model.h"
#include "config/services/service_context.h"
#include "config/services/service_strings.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      // The string library beside xlconfig, by its full path: a bare name
      // would be searched in the program's folders first on Windows.
      WCHAR path[MAX_PATH + 16] = {};
      DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
      while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') {
        --n;
      }
      const WCHAR name[] = TEXT("xlstring.dll");
      for (size_t i = 0; i < sizeof(name) / sizeof(name[0]); ++i) {
        path[n + i] = name[i];
      }
      HMODULE strings = LoadLibraryW(path);
      if (strings == nullptr) {
        strings = LoadLibraryW(name);
      }
      xlconfig::SetOwnModule(instance);
      xlconfig::SetStringModules(instance, strings);
      break;
    }
    case DLL_PROCESS_DETACH: {
      model::DropSharedModel();
      HMODULE strings = xlconfig::StringLibrary();
      xlconfig::SetStringModules(nullptr, nullptr);
      xlconfig::SetOwnModule(nullptr);
      // On process exit the platform has already unloaded the other modules.
      if (strings != nullptr && reserved == nullptr) {
        FreeLibrary(strings);
      }
      break;
    }
    default:
      break;
  }
  return TRUE;
}
