// The printer's configuration library as an application reaches it: xlconfig
// loaded from the driver directory by name, its entry points looked up by
// name, and the printer's default DEVMODE asked for the way applications ask.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <filesystem>
#include <string>
#include <vector>

namespace xlprint {

// The folder of the running program (the driver files are built beside it).
std::filesystem::path BinDir();

// xlconfig of the printer's driver, loaded from the driver directory by name.
class ConfigLibrary {
 public:
  explicit ConfigLibrary(HANDLE printer);
  ~ConfigLibrary();
  ConfigLibrary(const ConfigLibrary&) = delete;
  ConfigLibrary& operator=(const ConfigLibrary&) = delete;

  // The export `name`; throws Failure when the library lacks it.
  FARPROC Export(const char* name) const;
  template <typename Fn>
  Fn* Entry(const char* name) const {
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(Export(name)));
  }

 private:
  HMODULE module_ = nullptr;
};

using DeviceCapabilitiesFn = DWORD WINAPI(HANDLE, PWSTR, WORD, VOID*, DEVMODEW*);
using DocumentPropertiesFn = LONG WINAPI(HWND, HANDLE, PWSTR, DEVMODEW*, DEVMODEW*, DWORD);

// The printer's default DEVMODE as an application receives it: the size
// query, then the DEVMODE into an output buffer of that size.
std::vector<BYTE> DefaultDevmode(const ConfigLibrary& config,
                                 HANDLE printer,
                                 const std::string& name);

}  // namespace xlprint
