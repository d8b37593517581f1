// FindFirstFileW / FindNextFileW / FindClose: the entries of one folder whose
// names match a pattern with * and ?, compared ignoring case as the platform
// does. The folder is read once, when the search starts.

#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <winerror.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/files_internal.h"
#include "base/handles.h"
#include "base/paths.h"

namespace plat {
namespace {

// Holds the whole listing as a snapshot built by FindFirstFileW; `next` is the index FindNextFileW
// returns next, set to 1 after FindFirstFileW hands out entry 0 itself.
class FindObject : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// Matches the whole name: ? takes any one character, * takes any run, and other characters compare
// one at a time with EqualNoCase. Example, "a*c" against "abc": a matches; * records star=1,
// resume=1; c against b fails, so the star absorbs b and n=2, p=2; c matches c, and p ends at the
// pattern's end, giving true.
bool MatchFrom(wstring_view pattern, wstring_view name) {
  // Iterative wildcard match with backtracking to the last '*'.
  size_t p = 0;
  size_t n = 0;
  // While this is npos no * has been seen, so any mismatch fails at once.
  size_t star = wstring_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == u'?' || EqualNoCase(pattern.substr(p, 1), name.substr(n, 1)))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != wstring_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so "a*" matches "a".
  while (p < pattern.size() && pattern[p] == u'*') {
    ++p;
  }
  return p == pattern.size();
}

// The platform's pattern rules: "*.*" matches every name, "name.*" also
// matches "name", and a pattern ending in "." matches names without a dot.
bool MatchesPattern(wstring_view pattern, wstring_view name) {
  // Examples: "*.*" matches "README"; "name.*" also tries "name"; "name." matches "name" but not
  // "name.txt", and "*." matches any name without a dot.
  if (pattern == u"*.*" || MatchFrom(pattern, name)) {
    return true;
  }
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
      MatchFrom(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  if (!pattern.empty() && pattern.back() == u'.' && name.find(u'.') == wstring_view::npos) {
    return MatchFrom(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

bool FillEntry(const std::filesystem::path& host, wstring_view name, WIN32_FIND_DATAW* data) {
  struct stat st;
  // Entries whose name cannot fit cFileName with its NUL, or whose stat fails (stat follows links,
  // so a dangling link fails), are skipped.
  if (name.size() >= MAX_PATH || ::stat(host.c_str(), &st) != 0) {
    return false;
  }
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = ReadAttributes(host, st);
  data->ftCreationTime = ToFileTime(CreationTime(host, -1, st));
  data->ftLastAccessTime = ToFileTime(FileTimeFromTimespec(st.st_atim));
  data->ftLastWriteTime = ToFileTime(FileTimeFromTimespec(st.st_mtim));
  // Folders keep size 0 from the reset.
  if (!S_ISDIR(st.st_mode)) {
    // Example: 5 GiB (0x140000000) gives a high part of 1 and a low part of 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    data->nFileSizeLow = static_cast<DWORD>(st.st_size);
  }
  std::copy(name.begin(), name.end(), data->cFileName);
  data->cFileName[name.size()] = 0;
  return true;
}

bool HasWildcard(wstring_view text) {
  return text.find_first_of(u"*?") != wstring_view::npos;
}

}  // namespace
}  // namespace plat

extern "C" HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  using namespace plat;
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The pattern is the last component; the folder before it must be plain.
  wstring text(lpFileName, WideLength(lpFileName));
  // Example: "C:\dir\*.txt" splits into folder "C:\dir\" and pattern "*.txt".
  size_t cut = text.find_last_of(u"\\/");
  wstring folder = cut == wstring::npos ? wstring() : text.substr(0, cut + 1);
  wstring pattern = cut == wstring::npos ? text : text.substr(cut + 1);
  if (folder.empty() && pattern.size() >= 2 && pattern[1] == u':') {
    folder = pattern.substr(0, 2);  // "C:*.txt"
    pattern = pattern.substr(2);
  }
  if (HasWildcard(folder)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // "C:\dir\" names no entry
    return INVALID_HANDLE_VALUE;
  }
  WindowsPath parsed;
  std::filesystem::path host;
  // An empty folder means the current directory.
  if (!ParseWindowsPath(folder.empty() ? u"." : folder.c_str(), &parsed) ||
      !MapParsedPath(parsed, &host)) {
    return INVALID_HANDLE_VALUE;
  }
  // A plain last component goes through the usual name checks.
  if (!HasWildcard(pattern)) {
    WindowsPath check;
    wstring full = parsed.ToString() + u"\\" + pattern;
    if (!ParseWindowsPath(full.c_str(), &check)) {
      return INVALID_HANDLE_VALUE;
    }
  } else if (pattern.find_first_of(u"<>:\"|") != wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  auto find = std::make_shared<FindObject>();
  WIN32_FIND_DATAW data;
  // A folder other than a drive's root lists "." and ".." first, as on the platform.
  if (!parsed.parts.empty()) {
    for (const char16_t* dots : {u".", u".."}) {
      if (MatchesPattern(pattern, dots) &&
          FillEntry(dots[1] ? host.parent_path() : host, dots, &data)) {
        find->entries.push_back(data);
      }
    }
  }
  std::vector<std::pair<wstring, std::filesystem::path>> names;
  std::error_code ec;
  // directory_iterator never yields "." or "..", which is why they are added above; an error ends
  // the listing with what was read so far.
  for (std::filesystem::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
    wstring name = FromUtf8(it->path().filename().string());
    if (MatchesPattern(pattern, name)) {
      names.emplace_back(std::move(name), it->path());
    }
  }
  // Names that fold to the same text have no fixed order between them, because std::sort is not
  // stable.
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return FoldCase(a.first) < FoldCase(b.first); });
  for (const auto& [name, path] : names) {
    if (FillEntry(path, name, &data)) {
      find->entries.push_back(data);
    }
  }
  // This also covers folders where every entry was filtered out or skipped.
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = find->entries[0];
  find->next = 1;
  // Success is set explicitly, so no error from a skipped entry's stat is left behind.
  SetLastError(ERROR_SUCCESS);
  return NewHandle(std::move(find));
}

extern "C" BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  // A handle of another kind fails here without this function setting a last error.
  auto find = plat::HandleAs<plat::FindObject>(hFindFile);
  if (!find) {
    return FALSE;
  }
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE hFindFile) {
  // Only find handles are closed here; other handles get FALSE.
  if (!plat::HandleAs<plat::FindObject>(hFindFile)) {
    return FALSE;
  }
  return CloseHandle(hFindFile);
}
