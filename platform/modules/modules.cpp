// Modules of the stand-in: Windows module names over host shared objects.
//
// NAME.dll is the shared object libNAME.so in the same folder, found without
// regard to case. A module handle is a token (never a host address) looked up
// in the module table, so a stale or forged handle is refused. The table
// counts loads; the first load of a module calls its entry point with
// DLL_PROCESS_ATTACH and the last FreeLibrary with DLL_PROCESS_DETACH, under
// one recursive loader lock as on the platform, so that an entry point may
// itself load modules.
#include "modules/modules.h"

#include <dlfcn.h>
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <link.h>
#include <winddi.h>
#include <winerror.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/machine.h"
#include "base/paths.h"
#include "base/wstr.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

struct Module {
  void* dl = nullptr;
  const link_map* map = nullptr;
  fs::path hostPath;
  wstring windowsPath;  // empty when the module lies outside the machine's drive
  wstring baseName;     // "xlstring.dll"
  int loads = 0;
  bool attached = false;  // entry point called with DLL_PROCESS_ATTACH
  bool threadCallsDisabled = false;
};

// The executable's handle is the platform's usual image base; loaded modules
// get tokens 64 KB apart above it, never reused within a process.
constexpr uintptr_t kExecutableHandle = 0x00400000;
constexpr uintptr_t kFirstModuleHandle = 0x10000000;
constexpr uintptr_t kModuleHandleStep = 0x10000;

struct Loader {
  std::recursive_mutex lock;
  std::map<uintptr_t, Module> modules;
  uintptr_t next = kFirstModuleHandle;
  std::optional<Module> executable;
};

Loader& TheLoader() {
  static Loader* loader = new Loader;  // outlives every module's static destructors
  return *loader;
}

// Resource tables by the image that holds them; registered while the image's
// static initialisers run, which is inside dlopen.
struct ResourceRegistry {
  std::mutex lock;
  std::map<const link_map*, const ResourceTable*> tables;
};

ResourceRegistry& TheRegistry() {
  static ResourceRegistry* registry = new ResourceRegistry;
  return *registry;
}

const link_map* ImageOf(const void* address) {
  Dl_info info;
  void* extra = nullptr;
  if (address == nullptr || dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  return static_cast<const link_map*>(extra);
}

HMODULE ToHandle(uintptr_t value) {
  return reinterpret_cast<HMODULE>(value);
}

Module& Executable(Loader& loader) {
  if (!loader.executable) {
    Module exe;
    exe.dl = dlopen(nullptr, RTLD_NOW);
    link_map* map = nullptr;
    if (exe.dl != nullptr && dlinfo(exe.dl, RTLD_DI_LINKMAP, &map) == 0) {
      exe.map = map;
    }
    std::error_code ec;
    exe.hostPath = fs::read_symlink("/proc/self/exe", ec);
    wstring windows;
    if (!ec && WindowsPathOf(exe.hostPath, &windows)) {
      exe.windowsPath = windows;
    }
    exe.baseName = FromUtf8(exe.hostPath.filename().string());
    exe.loads = 1;
    loader.executable = std::move(exe);
  }
  return *loader.executable;
}

bool IsExecutable(const Loader& loader, const Module* module) {
  return loader.executable && module == &*loader.executable;
}

// The module behind a handle (null: the executable), or null with ERROR_INVALID_HANDLE.
Module* Find(Loader& loader, HMODULE handle) {
  if (handle == nullptr || reinterpret_cast<uintptr_t>(handle) == kExecutableHandle) {
    return &Executable(loader);
  }
  auto it = loader.modules.find(reinterpret_cast<uintptr_t>(handle));
  if (it == loader.modules.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

bool HasExtension(wstring_view name) {
  size_t dot = name.rfind(u'.');
  return dot != wstring_view::npos;
}

bool EndsWithNoCase(wstring_view text, wstring_view suffix) {
  return text.size() >= suffix.size() &&
         EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The module's file name as the platform spells it: ".dll" appended when the
// name has no extension, a trailing '.' meaning "no extension".
wstring ModuleFileName(wstring_view name) {
  if (!name.empty() && name.back() == u'.') {
    return wstring(name.substr(0, name.size() - 1));
  }
  if (!HasExtension(name)) {
    return wstring(name) + u".dll";
  }
  return wstring(name);
}

// libNAME.so for NAME.dll (any other extension stays part of the name).
std::string SharedObjectName(wstring_view fileName) {
  wstring stem(fileName);
  if (EndsWithNoCase(stem, u".dll")) {
    stem.resize(stem.size() - 4);
  }
  return "lib" + ToUtf8(stem) + ".so";
}

// The entry of folder whose name equals fileName without regard to case.
std::optional<fs::path> FindInFolder(const fs::path& folder, const std::string& fileName) {
  std::error_code ec;
  fs::path exact = folder / fileName;
  if (fs::is_regular_file(exact, ec)) {
    return exact;
  }
  wstring wanted = FromUtf8(fileName);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (EqualNoCase(FromUtf8(entry.path().filename().string()), wanted) &&
        entry.is_regular_file(ec)) {
      return entry.path();
    }
  }
  return std::nullopt;
}

std::optional<fs::path> MapFolder(const wstring& windowsFolder) {
  fs::path host;
  if (!MapPath(windowsFolder.c_str(), &host)) {
    return std::nullopt;
  }
  return host;
}

// The folders a bare name is searched in, in the platform's order: the calling
// module's folder, the executable's, then system32 and the Windows folder.
std::vector<fs::path> SearchFolders(Loader& loader, const void* callerAddress) {
  std::vector<fs::path> folders;
  Dl_info info;
  if (callerAddress != nullptr && dladdr(callerAddress, &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    folders.push_back(fs::path(info.dli_fname).parent_path());
  }
  fs::path exe = Executable(loader).hostPath;
  if (!exe.empty()) {
    folders.push_back(exe.parent_path());
  }
  for (const char16_t* system : {u"C:\\WINDOWS\\system32", u"C:\\WINDOWS"}) {
    if (auto host = MapFolder(system)) {
      folders.push_back(*host);
    }
  }
  return folders;
}

bool IsPath(wstring_view name) {
  return name.find_first_of(u"\\/:") != wstring_view::npos;
}

EntryPoint EntryOf(const Module& module) {
  for (const char* name : {"DllMain", "DllEntryPoint"}) {
    void* symbol = dlsym(module.dl, name);
    if (symbol != nullptr && ImageOf(symbol) == module.map) {
      return reinterpret_cast<EntryPoint>(symbol);
    }
  }
  return nullptr;
}

// Calls the entry point for process attach; false when it refuses (it then
// gets its process detach, as on the platform).
bool Attach(uintptr_t handle, Module& module) {
  EntryPoint entry = EntryOf(module);
  module.attached = true;
  if (entry != nullptr &&
      !entry(reinterpret_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, nullptr)) {
    entry(reinterpret_cast<HINSTANCE>(handle), DLL_PROCESS_DETACH, nullptr);
    module.attached = false;
    return false;
  }
  return true;
}

void Unload(Loader& loader, uintptr_t handle) {
  auto it = loader.modules.find(handle);
  Module module = std::move(it->second);
  if (module.attached) {
    if (EntryPoint entry = EntryOf(module)) {
      entry(reinterpret_cast<HINSTANCE>(handle), DLL_PROCESS_DETACH, nullptr);
    }
  }
  loader.modules.erase(it);
  dlclose(module.dl);
}

}  // namespace

HMODULE LoadModule(const WCHAR* name, LoadMode mode, const void* callerAddress) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);

  wstring given(name);
  std::optional<fs::path> host;
  wstring windowsFolder;
  wstring fileName;
  if (IsPath(given)) {
    WindowsPath parsed;
    if (!ParseWindowsPath(given.c_str(), &parsed) || parsed.parts.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    fileName = ModuleFileName(parsed.parts.back());
    parsed.parts.pop_back();
    windowsFolder = parsed.ToString();
    fs::path folder;
    if (MapParsedPath(parsed, &folder)) {
      host = FindInFolder(folder, SharedObjectName(fileName));
    }
  } else {
    fileName = ModuleFileName(given);
    // A module of that name already loaded is the one a bare name means.
    for (auto& [handle, module] : loader.modules) {
      if (EqualNoCase(module.baseName, fileName)) {
        host = module.hostPath;
        break;
      }
    }
    for (const fs::path& folder : SearchFolders(loader, callerAddress)) {
      if (host) {
        break;
      }
      host = FindInFolder(folder, SharedObjectName(fileName));
    }
  }
  if (!host) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(*host, ec);
  for (auto& [handle, module] : loader.modules) {
    if (module.hostPath == canonical) {
      if (mode == LoadMode::kCode && !module.attached && !Attach(handle, module)) {
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
      }
      ++module.loads;
      return ToHandle(handle);
    }
  }

  Module module;
  module.dl = dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.dl == nullptr) {
    // The file exists but is no loadable image (or misses what it links against).
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  link_map* map = nullptr;
  dlinfo(module.dl, RTLD_DI_LINKMAP, &map);
  module.map = map;
  module.hostPath = canonical;
  module.baseName = fileName;
  if (!windowsFolder.empty()) {
    module.windowsPath = windowsFolder + (windowsFolder.back() == u'\\' ? u"" : u"\\") + fileName;
  } else {
    wstring folder;
    if (WindowsPathOf(canonical.parent_path(), &folder)) {
      module.windowsPath = folder + (folder.back() == u'\\' ? u"" : u"\\") + fileName;
    }
  }
  module.loads = 1;

  uintptr_t handle = loader.next;
  loader.next += kModuleHandleStep;
  auto [it, inserted] = loader.modules.emplace(handle, std::move(module));
  if (mode == LoadMode::kCode && !Attach(handle, it->second)) {
    void* dl = it->second.dl;
    loader.modules.erase(it);
    dlclose(dl);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return ToHandle(handle);
}

bool ModuleResources(HMODULE handle, const ResourceTable** table) {
  const link_map* map = nullptr;
  {
    Loader& loader = TheLoader();
    std::lock_guard guard(loader.lock);
    Module* module = Find(loader, handle);
    if (module == nullptr) {
      return false;
    }
    map = module->map;
  }
  ResourceRegistry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  auto it = registry.tables.find(map);
  if (map == nullptr || it == registry.tables.end()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  *table = it->second;
  return true;
}

}  // namespace plat

using namespace plat;

extern "C" void XlRegisterResources(const ResourceTable* table) {
  const link_map* map = ImageOf(table);
  if (map != nullptr) {
    ResourceRegistry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    registry.tables[map] = table;
  }
}

extern "C" void XlUnregisterResources(const ResourceTable* table) {
  ResourceRegistry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  for (auto it = registry.tables.begin(); it != registry.tables.end(); ++it) {
    if (it->second == table) {
      registry.tables.erase(it);
      return;
    }
  }
}

extern "C" __attribute__((noinline)) HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  return LoadModule(lpLibFileName, LoadMode::kCode, __builtin_return_address(0));
}

extern "C" __attribute__((noinline)) HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName,
                                                                   HANDLE hFile,
                                                                   DWORD dwFlags) {
  constexpr DWORD kKnown =
      DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH;
  if (hFile != nullptr || (dwFlags & ~kKnown) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A path names its folder, which is what LOAD_WITH_ALTERED_SEARCH_PATH asks for;
  // a module whose references are not resolved gets no entry point call either.
  LoadMode mode = (dwFlags & (LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES)) != 0
                      ? LoadMode::kData
                      : LoadMode::kCode;
  return LoadModule(lpLibFileName, mode, __builtin_return_address(0));
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);
  Module* module = Find(loader, hLibModule);
  if (module == nullptr) {
    return FALSE;
  }
  if (IsExecutable(loader, module)) {
    return TRUE;  // the executable stays
  }
  if (--module->loads == 0) {
    Unload(loader, reinterpret_cast<uintptr_t>(hLibModule));
  }
  return TRUE;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);
  Module* module = Find(loader, hModule);
  if (module == nullptr) {
    return nullptr;
  }
  // Exports are looked up by name only: the stand-in's modules have no
  // ordinals. A module mapped as data has no code to call.
  bool dataOnly = !IsExecutable(loader, module) && !module->attached;
  if (lpProcName == nullptr || IS_INTRESOURCE(lpProcName) || module->dl == nullptr || dataOnly) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(module->dl, lpProcName);
  // dlsym also searches what the object links against; an export is the module's own.
  if (symbol == nullptr || ImageOf(symbol) != module->map) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);
  if (lpModuleName == nullptr) {
    Executable(loader);
    return ToHandle(kExecutableHandle);
  }
  wstring name(lpModuleName);
  bool path = IsPath(name);
  wstring wanted = path ? name : ModuleFileName(name);
  if (path) {
    WindowsPath parsed;
    if (ParseWindowsPath(name.c_str(), &parsed) && !parsed.parts.empty()) {
      parsed.parts.back() = ModuleFileName(parsed.parts.back());
      wanted = parsed.ToString();
    }
  }
  for (auto& [handle, module] : loader.modules) {
    if (EqualNoCase(path ? module.windowsPath : module.baseName, wanted)) {
      return ToHandle(handle);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);
  Module* module = Find(loader, hModule);
  if (module == nullptr) {
    return 0;
  }
  if (module->windowsPath.empty()) {
    // A module loaded from a host folder outside the machine's drive (a build
    // folder) has no Windows path to give.
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const wstring& path = module->windowsPath;
  if (path.size() >= nSize) {
    // Truncated and terminated, as the platform does from Windows XP on.
    std::copy_n(path.begin(), nSize - 1, lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::copy(path.begin(), path.end(), lpFilename);
  lpFilename[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
  Loader& loader = TheLoader();
  std::lock_guard guard(loader.lock);
  Module* module = Find(loader, hLibModule);
  if (module == nullptr || IsExecutable(loader, module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The stand-in never sends thread attach/detach; the request is recorded.
  module->threadCallsDisabled = true;
  return TRUE;
}

extern "C" __attribute__((noinline)) HANDLE WINAPI EngLoadModule(LPWSTR pwsz) {
  return LoadModule(pwsz, LoadMode::kData, __builtin_return_address(0));
}

extern "C" VOID WINAPI EngFreeModule(HANDLE h) {
  FreeLibrary(static_cast<HMODULE>(h));
}
