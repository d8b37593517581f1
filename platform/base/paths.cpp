// Windows paths inside the machine root. C:\ is <root>/c; every component is
// resolved case-insensitively against what exists, so the system's mixed
// spellings (C:\WINDOWS\System32, c:\windows\system32) reach one host file.
// Nothing that is parsed here can name a host file outside the root: UNC and
// device names, host absolute paths, other drives and ".." above the drive
// root are refused.

#include "base/paths.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <winerror.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/machine.h"

namespace plat {
namespace {

std::mutex cwdLock;
WindowsPath currentDirectory;  // drive C, no parts: C:\ until changed

bool IsSeparator(WCHAR c) {
  return c == u'\\' || c == u'/';
}

bool IsLetter(WCHAR c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

WCHAR UpperLetter(WCHAR c) {
  return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c;
}

// Characters no file name may hold on the platform (':' would name an
// alternate stream; wildcards are only meaningful to the find functions).
bool IsValidNameChar(WCHAR c) {
  if (c < 0x20) {
    return false;
  }
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
      return false;
    default:
      return true;
  }
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The existing entry of folder `dir` whose name equals `name` ignoring case:
// the exact spelling if it exists, else the first match in name order (the
// order makes the choice stable when two entries differ only in case).
std::string ResolveComponent(const std::filesystem::path& dir, const wstring& name) {
  std::string exact = ToUtf8(name);
  std::error_code ec;
  if (std::filesystem::symlink_status(dir / exact, ec).type() !=
      std::filesystem::file_type::not_found) {
    if (!ec) {
      return exact;
    }
  }
  std::string best;
  bool found = false;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (EqualNoCase(FromUtf8(entry), name) && (!found || entry < best)) {
      best = entry;
      found = true;
    }
  }
  return found ? best : exact;
}

}  // namespace

wstring WindowsPath::ToString() const {
  wstring out;
  out += drive;
  out += u":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) {
      out += u'\\';
    }
    out += parts[i];
  }
  return out;
}

WindowsPath CurrentDirectory() {
  std::lock_guard<std::mutex> guard(cwdLock);
  return currentDirectory;
}

bool ParseWindowsPath(const WCHAR* path, WindowsPath* out) {
  if (!path) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  wstring_view text(path, WideLength(path));
  if (text.empty()) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  // \\server\share, \\?\..., \\.\device: nothing of the kind exists in the root.
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  // A leading '/' is a host absolute path handed through by mistake; it is
  // not taken as the root of the current drive.
  if (text[0] == u'/') {
    return Fail(ERROR_ACCESS_DENIED);
  }

  WindowsPath result = CurrentDirectory();
  if (text.size() >= 2 && text[1] == u':') {
    if (!IsLetter(text[0])) {
      return Fail(ERROR_INVALID_NAME);
    }
    WCHAR drive = UpperLetter(text[0]);
    text.remove_prefix(2);
    if (!text.empty() && IsSeparator(text[0])) {
      result.parts.clear();
    } else if (drive != result.drive) {
      result.parts.clear();  // "D:x": relative to D:'s root, the only D: folder we know
    }
    result.drive = drive;
  } else if (IsSeparator(text[0])) {
    result.parts.clear();
  }

  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = pos;
    while (end < text.size() && !IsSeparator(text[end])) {
      ++end;
    }
    wstring part(text.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty() || part == u".") {
      continue;
    }
    if (part == u"..") {
      if (result.parts.empty()) {
        return Fail(ERROR_ACCESS_DENIED);
      }
      result.parts.pop_back();
      continue;
    }
    if (!std::all_of(part.begin(), part.end(), IsValidNameChar)) {
      return Fail(ERROR_INVALID_NAME);
    }
    // The platform drops trailing dots and blanks of a name ("a.txt." is "a.txt").
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) {
      part.pop_back();
    }
    if (!part.empty()) {
      result.parts.push_back(std::move(part));
    }
  }
  *out = std::move(result);
  return true;
}

bool MapParsedPath(const WindowsPath& path, std::filesystem::path* hostPath) {
  if (path.drive != u'C') {
    return Fail(ERROR_ACCESS_DENIED);
  }
  std::filesystem::path host = MachineRoot() / "c";
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  bool exists = true;
  for (const wstring& part : path.parts) {
    if (exists) {
      std::string name = ResolveComponent(host, part);
      host /= name;
      exists = std::filesystem::exists(std::filesystem::symlink_status(host, ec));
    } else {
      host /= ToUtf8(part);
    }
  }
  *hostPath = std::move(host);
  return true;
}

bool MapPath(const WCHAR* windowsPath, std::filesystem::path* hostPath) {
  WindowsPath parsed;
  if (!hostPath) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return ParseWindowsPath(windowsPath, &parsed) && MapParsedPath(parsed, hostPath);
}

bool WindowsPathOf(const std::filesystem::path& hostPath, wstring* windowsPath) {
  std::error_code ec;
  std::filesystem::path drive = std::filesystem::weakly_canonical(MachineRoot() / "c", ec);
  if (ec) {
    return false;
  }
  std::filesystem::path host = std::filesystem::weakly_canonical(hostPath, ec);
  if (ec) {
    return false;
  }
  auto [driveEnd, hostIt] = std::mismatch(drive.begin(), drive.end(), host.begin(), host.end());
  if (driveEnd != drive.end()) {
    return false;
  }
  WindowsPath result;
  for (; hostIt != host.end(); ++hostIt) {
    if (!hostIt->empty()) {
      result.parts.push_back(FromUtf8(hostIt->string()));
    }
  }
  *windowsPath = result.ToString();
  return true;
}

DWORD CopyOutString(wstring_view text, DWORD size, WCHAR* buffer) {
  if (buffer && text.size() < size) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  return static_cast<DWORD>(text.size() + 1);
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EBUSY:
      return ERROR_BUSY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EIO:
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace plat

using plat::wstring;

extern "C" DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return plat::CopyOutString(plat::CurrentDirectory().ToString(), nBufferLength, lpBuffer);
}

extern "C" BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
  plat::WindowsPath parsed;
  std::filesystem::path host;
  if (!plat::ParseWindowsPath(lpPathName, &parsed) || !plat::MapParsedPath(parsed, &host)) {
    return FALSE;
  }
  std::error_code ec;
  auto status = std::filesystem::status(host, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (status.type() != std::filesystem::file_type::directory) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(plat::cwdLock);
  plat::currentDirectory = std::move(parsed);
  return TRUE;
}

extern "C" DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName,
                                         DWORD nBufferLength,
                                         LPWSTR lpBuffer,
                                         LPWSTR* lpFilePart) {
  plat::WindowsPath parsed;
  if (!plat::ParseWindowsPath(lpFileName, &parsed)) {
    return 0;
  }
  wstring full = parsed.ToString();
  // A name ending in a separator keeps it, as on the platform ("C:\a\" stays a folder name).
  size_t length = plat::WideLength(lpFileName);
  bool trailing = length > 0 && (lpFileName[length - 1] == u'\\' || lpFileName[length - 1] == u'/');
  if (trailing && !parsed.parts.empty()) {
    full += u'\\';
  }
  DWORD result = plat::CopyOutString(full, nBufferLength, lpBuffer);
  if (lpFilePart) {
    *lpFilePart = nullptr;
    if (result == full.size() && !trailing && !parsed.parts.empty()) {
      *lpFilePart = lpBuffer + (full.size() - parsed.parts.back().size());
    }
  }
  return result;
}
