// The machine's well-known folders. They belong to the installed machine, so
// they are created whenever they are asked for and missing: a fresh machine
// root behaves like a freshly installed system.

#include "base/folders.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <shlobj.h>
#include <winerror.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "base/files_ansi.h"
#include "base/machine.h"
#include "base/paths.h"

namespace plat {
namespace {

constexpr const char16_t* kWindows = u"C:\\WINDOWS";
constexpr const char16_t* kSystem = u"C:\\WINDOWS\\system32";
constexpr const char16_t* kTemp = u"C:\\WINDOWS\\TEMP\\";
constexpr const char16_t* kProfiles = u"C:\\Documents and Settings\\";

// Creates a folder and its parents; false (last error set) if that fails.
bool EnsureFolder(const wstring& windowsPath) {
  std::filesystem::path host;
  if (!MapPath(windowsPath.c_str(), &host)) {
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  if (ec || !std::filesystem::is_directory(host, ec)) {
    SetLastError(ec ? ErrorFromErrno(ec.value()) : ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

UINT FolderInto(const wstring& path, LPWSTR buffer, UINT size) {
  if (!EnsureFolder(path)) {
    return 0;
  }
  return CopyOutString(path, size, buffer);
}

// The folder of a CSIDL value, or empty for one the machine does not have.
wstring FolderOf(int csidl) {
  wstring user = wstring(kProfiles) + MachineUserName();
  switch (csidl) {
    case CSIDL_PERSONAL:
      return user + u"\\My Documents";
    case CSIDL_APPDATA:
      return user + u"\\Application Data";
    case CSIDL_LOCAL_APPDATA:
      return user + u"\\Local Settings\\Application Data";
    case CSIDL_COMMON_APPDATA:
      return wstring(kProfiles) + u"All Users\\Application Data";
    case CSIDL_WINDOWS:
      return kWindows;
    case CSIDL_SYSTEM:
      return kSystem;
    default:
      return {};
  }
}

}  // namespace

wstring MachineUserName() {
  const struct passwd* entry = ::getpwuid(::geteuid());
  wstring name = entry && entry->pw_name && *entry->pw_name ? FromUtf8(entry->pw_name) : u"User";
  // The name becomes a folder name: characters no file name may hold are replaced.
  for (auto& c : name) {
    if (c < 0x20 || wstring_view(u"<>:\"/\\|?*").find(c) != wstring_view::npos) {
      c = u'_';
    }
  }
  return name;
}

wstring PrinterDriverDirectory() {
  wstring path = wstring(kSystem) + u"\\spool\\DRIVERS\\W32X86";
  return EnsureFolder(path) ? path : wstring();
}

}  // namespace plat

extern "C" UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return plat::FolderInto(plat::kWindows, lpBuffer, uSize);
}

extern "C" UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return plat::FolderInto(plat::kWindows, lpBuffer, uSize);
}

extern "C" UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return plat::FolderInto(plat::kSystem, lpBuffer, uSize);
}

extern "C" DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return plat::FolderInto(plat::kTemp, lpBuffer, nBufferLength);
}

extern "C" HRESULT WINAPI
SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  if (!pszPath) {
    return E_INVALIDARG;
  }
  pszPath[0] = 0;
  plat::wstring path = plat::FolderOf(csidl & ~CSIDL_FLAG_MASK);
  if (path.empty() || dwFlags > SHGFP_TYPE_DEFAULT || (hToken && hToken != INVALID_HANDLE_VALUE)) {
    // Other users' folders (a token) are not kept by the stand-in.
    return E_INVALIDARG;
  }
  if (!(csidl & CSIDL_FLAG_DONT_VERIFY) && !plat::EnsureFolder(path)) {
    return E_FAIL;
  }
  if (path.size() >= MAX_PATH) {
    return E_FAIL;
  }
  std::copy(path.begin(), path.end(), pszPath);
  pszPath[path.size()] = 0;
  return S_OK;
}

extern "C" HRESULT WINAPI
SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath) {
  if (!pszPath) {
    return E_INVALIDARG;
  }
  WCHAR wide[MAX_PATH];
  HRESULT result = SHGetFolderPathW(hwnd, csidl, hToken, dwFlags, wide);
  pszPath[0] = 0;
  if (result == S_OK) {
    std::string path = plat::AnsiFromWide(wide);
    if (path.size() >= MAX_PATH) {
      return E_FAIL;
    }
    std::copy(path.begin(), path.end(), pszPath);
    pszPath[path.size()] = 0;
  }
  return result;
}
