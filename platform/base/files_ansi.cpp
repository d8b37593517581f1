/*
 * Implements the ANSI forms of the file and folder functions by converting text through the active
 * ANSI code page (CP_ACP) and calling the wide forms. Arguments go in as AnsiArg temporaries,
 * which live until the end of the full call expression, so each wide pointer stays valid while the
 * wide function runs. Results come back through AnsiFromWide: folder queries go through FolderAnsi
 * and CopyOutAnsi, which apply the byte-length convention, and find results go through
 * FindDataToAnsi.
 */
#include "base/files_ansi.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <stringapiset.h>
#include <winerror.h>

#include <algorithm>
#include <climits>

namespace plat {

wstring WideFromAnsi(std::string_view text) {
  // Empty or oversized input returns an empty string without calling the converter, whose count
  // parameter is an int.
  if (text.empty() || text.size() > INT_MAX) {
    return {};
  }
  int size = static_cast<int>(text.size());
  // The first pass, with no output buffer, only measures the wide length; a failure returns 0,
  // which gives an empty result.
  int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  wstring out(static_cast<size_t>(std::max(length, 0)), u'\0');
  if (length > 0) {
    // The count is passed explicitly rather than as -1, so no NUL is counted or written by the
    // converter.
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), length);
  }
  return out;
}

std::string AnsiFromWide(wstring_view text) {
  if (text.empty() || text.size() > INT_MAX / 2) {
    return {};
  }
  int size = static_cast<int>(text.size());
  // This is the same measuring pass in the other direction, with no default-character substitution
  // arguments.
  int length = WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  }
  return out;
}

// Example: text that converts to 5 bytes with size 6 writes 5 bytes plus NUL and returns 5; with
// size 5 nothing is written and 6 is returned. A null buffer always gets the needed size.
DWORD CopyOutAnsi(wstring_view text, DWORD size, CHAR* buffer) {
  std::string ansi = AnsiFromWide(text);
  if (buffer && ansi.size() < size) {
    std::copy(ansi.begin(), ansi.end(), buffer);
    buffer[ansi.size()] = 0;
    return static_cast<DWORD>(ansi.size());
  }
  return static_cast<DWORD>(ansi.size() + 1);
}

}  // namespace plat

// ANSI forms of the file and folder functions.

using plat::AnsiArg;

namespace {

// Runs a wide folder query and gives its answer back as ANSI text.
template <class Query>
UINT FolderAnsi(Query query, LPSTR buffer, UINT size) {
  // MAX_PATH + 1 wide characters hold the longest accepted answer plus its NUL.
  WCHAR wide[MAX_PATH + 1];
  UINT length = query(wide, MAX_PATH + 1);
  // Zero is the query's failure; a length above MAX_PATH cannot have been read into this buffer,
  // so it is also treated as failure.
  if (length == 0 || length > MAX_PATH) {
    return 0;
  }
  // Only `length` characters are converted, which leaves out the NUL the query wrote.
  return plat::CopyOutAnsi(plat::wstring_view(wide, length), size, buffer);
}

// The reset zeroes every field not copied below, and the name is cut to MAX_PATH - 1 bytes so that
// the zeroed last byte of cFileName stays its NUL.
void FindDataToAnsi(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* ansi) {
  *ansi = WIN32_FIND_DATAA{};
  ansi->dwFileAttributes = wide.dwFileAttributes;
  ansi->ftCreationTime = wide.ftCreationTime;
  ansi->ftLastAccessTime = wide.ftLastAccessTime;
  ansi->ftLastWriteTime = wide.ftLastWriteTime;
  ansi->nFileSizeHigh = wide.nFileSizeHigh;
  ansi->nFileSizeLow = wide.nFileSizeLow;
  std::string name = plat::AnsiFromWide(wide.cFileName);
  name.resize(std::min<size_t>(name.size(), MAX_PATH - 1));
  std::copy(name.begin(), name.end(), ansi->cFileName);
}

}  // namespace

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName,
                                     DWORD dwDesiredAccess,
                                     DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile) {
  // A null name stays null through AnsiArg and reaches the wide form as null.
  return CreateFileW(AnsiArg(lpFileName), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                     dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  return DeleteFileW(AnsiArg(lpFileName));
}

extern "C" BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName,
                                 LPCSTR lpNewFileName,
                                 BOOL bFailIfExists) {
  return CopyFileW(AnsiArg(lpExistingFileName), AnsiArg(lpNewFileName), bFailIfExists);
}

extern "C" BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  return MoveFileExW(AnsiArg(lpExistingFileName), AnsiArg(lpNewFileName), dwFlags);
}

extern "C" BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName,
                                        LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  return CreateDirectoryW(AnsiArg(lpPathName), lpSecurityAttributes);
}

extern "C" BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  return RemoveDirectoryW(AnsiArg(lpPathName));
}

extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  return GetFileAttributesW(AnsiArg(lpFileName));
}

extern "C" BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  return SetFileAttributesW(AnsiArg(lpFileName), dwFileAttributes);
}

extern "C" DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  // GetTempPathW takes its size first, so the lambda reorders the arguments into the (buffer,
  // size) shape that FolderAnsi calls with.
  return FolderAnsi([](WCHAR* b, UINT n) { return GetTempPathW(n, b); }, lpBuffer, nBufferLength);
}

extern "C" UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return FolderAnsi(GetWindowsDirectoryW, lpBuffer, uSize);
}

extern "C" UINT WINAPI GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return FolderAnsi(GetSystemWindowsDirectoryW, lpBuffer, uSize);
}

extern "C" UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return FolderAnsi(GetSystemDirectoryW, lpBuffer, uSize);
}

extern "C" UINT WINAPI GetTempFileNameA(LPCSTR lpPathName,
                                        LPCSTR lpPrefixString,
                                        UINT uUnique,
                                        LPSTR lpTempFileName) {
  // The output has no size argument, so it is checked for null here and written with at most
  // MAX_PATH bytes including the NUL.
  if (!lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The wide form keeps folder, separator, prefix, four digits and ".tmp" within MAX_PATH with the
  // NUL, so this buffer is large enough.
  WCHAR wide[MAX_PATH];
  UINT number = GetTempFileNameW(AnsiArg(lpPathName), AnsiArg(lpPrefixString), uUnique, wide);
  // A zero number leaves the caller's buffer untouched and keeps the wide form's last error.
  if (number != 0) {
    std::string name = plat::AnsiFromWide(wide);
    name.resize(std::min<size_t>(name.size(), MAX_PATH - 1));
    std::copy(name.begin(), name.end(), lpTempFileName);
    lpTempFileName[name.size()] = 0;
  }
  return number;
}

extern "C" HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  // The check runs before the search, so no find handle is opened that the caller could not use.
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAW wide;
  HANDLE find = FindFirstFileW(AnsiArg(lpFileName), &wide);
  if (find != INVALID_HANDLE_VALUE) {
    FindDataToAnsi(wide, lpFindFileData);
  }
  return find;
}

extern "C" BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WIN32_FIND_DATAW wide;
  // The wide form's last error, such as ERROR_NO_MORE_FILES at the end, is left as it is.
  if (!FindNextFileW(hFindFile, &wide)) {
    return FALSE;
  }
  FindDataToAnsi(wide, lpFindFileData);
  return TRUE;
}
