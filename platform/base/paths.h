// Windows paths of the stand-in: parsing, normalising and the process's current
// directory. plat::MapPath (machine.h) turns the result into a host path inside
// the machine root; WindowsPathOf goes the other way for tools.
#pragma once

#include <windef.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/wstr.h"

namespace plat {

// A normalised absolute Windows path: drive letter (upper case) and its
// components, with "." and ".." resolved and separators removed.
struct WindowsPath {
  WCHAR drive = u'C';
  std::vector<wstring> parts;

  // "C:\", "C:\WINDOWS\system32".
  wstring ToString() const;
};

// Parses a Windows path, relative ones against the current directory. Refuses
// (false, last error set) UNC, device and host absolute paths and ".." above
// the drive root (ERROR_ACCESS_DENIED), characters that no file name may hold
// (ERROR_INVALID_NAME) and empty paths (ERROR_PATH_NOT_FOUND).
bool ParseWindowsPath(const WCHAR* path, WindowsPath* out);

// The host path of an already parsed path (same rules as MapPath).
bool MapParsedPath(const WindowsPath& path, std::filesystem::path* hostPath);

// The process's current directory ("C:\" until changed).
WindowsPath CurrentDirectory();

// The Windows path ("C:\...") of a host path inside the machine's C: drive, for
// tools that take host file names. False if the host path lies outside it.
bool WindowsPathOf(const std::filesystem::path& hostPath, wstring* windowsPath);

// Copies text into a caller's buffer with the platform's length convention:
// the length without the NUL when it fits, else the size needed with the NUL.
DWORD CopyOutString(wstring_view text, DWORD size, WCHAR* buffer);

// The platform's error code for a host errno value.
DWORD ErrorFromErrno(int error);

}  // namespace plat
