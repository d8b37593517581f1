// xlconfig's process attach and detach: the string library beside xlconfig
// (its texts are preferred over xlconfig's own table) and the shared model.
#include <windows.h>

#include "common/shared_model.h"
#include "config/services/service_context.h"
#include "config/services/service_strings.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      HMODULE strings = LoadLibraryW(TEXT("xlstring.dll"));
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
