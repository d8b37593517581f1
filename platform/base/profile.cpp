// Private-profile (initialisation) files.
//
// A file is read whole and kept as its lines, so that a write changes only the
// lines it must and keeps comments, blank lines and everything it does not
// understand. Files are UTF-16 with a byte-order mark, UTF-8 with one, or
// text in the ANSI code page; a rewrite keeps the file's encoding. A write
// goes to a temporary file in the same folder that then replaces the old
// one, so a crash never leaves half a file, and the whole read-modify-write
// runs under a machine-wide lock on that file, so two processes writing
// different keys both keep theirs.

#include <errhandlingapi.h>
#include <fileapi.h>
#include <privateprofile.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/files_ansi.h"
#include "base/files_internal.h"
#include "base/machine.h"
#include "base/paths.h"
#include "base/profile_codec.h"

namespace plat {
namespace {

struct IniFile {
  std::vector<wstring> lines;
  ProfileEncoding encoding = ProfileEncoding::kAnsi;
  bool crlf = true;
  bool existed = false;
};

bool IsBlank(WCHAR c) {
  return c == u' ' || c == u'\t';
}

wstring_view Trim(wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

enum class LineKind { kBlank, kComment, kSection, kEntry };

LineKind Classify(wstring_view line) {
  wstring_view t = Trim(line);
  if (t.empty()) {
    return LineKind::kBlank;
  }
  if (t.front() == u';') {
    return LineKind::kComment;
  }
  return t.front() == u'[' ? LineKind::kSection : LineKind::kEntry;
}

// "[name]" gives name; a header without its closing bracket runs to the end.
wstring_view SectionName(wstring_view line) {
  wstring_view t = Trim(line).substr(1);
  size_t close = t.find(u']');
  return Trim(close == wstring_view::npos ? t : t.substr(0, close));
}

wstring_view EntryKey(wstring_view line) {
  size_t eq = line.find(u'=');
  return Trim(eq == wstring_view::npos ? line : line.substr(0, eq));
}

// The value as stored: blanks around it removed; null for a line without '='.
std::optional<wstring_view> EntryValue(wstring_view line) {
  size_t eq = line.find(u'=');
  if (eq == wstring_view::npos) {
    return std::nullopt;
  }
  return Trim(line.substr(eq + 1));
}

// A value in matching single or double quotes is read without them.
wstring_view Unquote(wstring_view value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

constexpr size_t kNone = static_cast<size_t>(-1);

size_t FindSection(const IniFile& ini, wstring_view name) {
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (Classify(ini.lines[i]) == LineKind::kSection &&
        EqualNoCase(SectionName(ini.lines[i]), name)) {
      return i;
    }
  }
  return kNone;
}

size_t SectionEnd(const IniFile& ini, size_t header) {
  size_t i = header + 1;
  while (i < ini.lines.size() && Classify(ini.lines[i]) != LineKind::kSection) {
    ++i;
  }
  return i;
}

size_t FindEntry(const IniFile& ini, size_t header, wstring_view key) {
  for (size_t i = header + 1, end = SectionEnd(ini, header); i < end; ++i) {
    if (Classify(ini.lines[i]) == LineKind::kEntry && EqualNoCase(EntryKey(ini.lines[i]), key)) {
      return i;
    }
  }
  return kNone;
}

// The host file of a profile file name: a bare name is in the Windows
// directory, anything with a folder is a path (relative ones from the current
// directory). No name means the platform's own WIN.INI.
bool ProfilePath(const WCHAR* fileName, std::filesystem::path* host) {
  wstring name = fileName && *fileName ? wstring(fileName, WideLength(fileName)) : u"win.ini";
  bool bare = name.find_first_of(u"\\/:") == wstring::npos;
  if (bare) {
    WCHAR windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      return false;
    }
    name = wstring(windows, length) + u"\\" + name;
  }
  return MapPath(name.c_str(), host);
}

bool LoadIni(const std::filesystem::path& host, IniFile* ini) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno));
    return false;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      if (got < 0) {
        SetLastError(ErrorFromErrno(errno));
        ::close(fd);
        return false;
      }
      break;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  wstring text = DecodeProfileText(bytes, &ini->encoding);
  ini->existed = true;
  ini->crlf = text.find(u"\r\n") != wstring::npos || text.find(u'\n') == wstring::npos;
  ini->lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == wstring::npos) {
      ini->lines.emplace_back(text.substr(start));
      break;
    }
    ini->lines.emplace_back(text.substr(start, end - start));
    start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
  }
  return true;
}

bool SaveIni(const std::filesystem::path& host, const IniFile& ini) {
  wstring text;
  for (const wstring& line : ini.lines) {
    text += line;
    text += ini.crlf ? u"\r\n" : u"\n";
  }
  ProfileEncoding encoding = ini.encoding;
  // A new file holds ANSI text unless that would lose characters.
  if (!ini.existed && !FitsAnsi(text)) {
    encoding = ProfileEncoding::kUtf16;
  }
  std::string bytes = EncodeProfileText(text, encoding);

  struct stat old;
  bool replaces = ::stat(host.c_str(), &old) == 0;
  static std::atomic<unsigned> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".xl-%d-%u.partial", static_cast<int>(::getpid()),
                counter.fetch_add(1));
  std::filesystem::path temp = host.parent_path() / ("." + host.filename().string() + suffix);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return false;
  }
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      error = put == 0 ? ENOSPC : errno;
      break;
    }
    done += static_cast<size_t>(put);
  }
  // The new file keeps the old one's permissions.
  if (!error && ((replaces && ::fchmod(fd, old.st_mode & 07777) != 0) || ::fsync(fd) != 0)) {
    error = errno;
  }
  if (::close(fd) != 0 && !error) {
    error = errno;
  }
  if (!error && ::rename(temp.c_str(), host.c_str()) != 0) {
    error = errno;
  }
  if (error) {
    ::unlink(temp.c_str());
    SetLastError(ErrorFromErrno(error));
    return false;
  }
  return true;
}

// A machine-wide lock on one profile file, kept in the machine root (not
// beside the file, where it would show up in the folder).
class ProfileLock {
 public:
  explicit ProfileLock(const std::filesystem::path& host) {
    std::filesystem::path folder = MachineRoot() / "locks";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // FNV-1a of the host path names the lock.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : host.string()) {
      hash = (hash ^ c) * 0x100000001b3ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "profile-%016llx.lock", static_cast<unsigned long long>(hash));
    fd_ = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~ProfileLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Runs `change` on the file's lines under the lock and saves the result when
// `change` reports a change. A missing file starts empty.
template <class Change>
BOOL ModifyIni(const WCHAR* fileName, Change change) {
  std::filesystem::path host;
  if (!ProfilePath(fileName, &host)) {
    return FALSE;
  }
  ProfileLock lock(host);
  if (!lock.held()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  IniFile ini;
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || IsReadOnly(st)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!LoadIni(host, &ini)) {
      return FALSE;
    }
  }
  if (!change(ini)) {
    return TRUE;
  }
  if (!SaveIni(host, ini)) {
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Copies a list of strings, each ending in NUL, with a second NUL after the
// last. When the buffer is too small the last string that fits is cut and
// still followed by two NULs, and the result is nSize - 2.
template <class Char, class String>
DWORD CopyList(const std::vector<String>& items, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    return 0;
  }
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  DWORD used = 0;
  for (const String& item : items) {
    if (used + item.size() + 1 > size - 1) {
      DWORD room = used < size - 2 ? size - 2 - used : 0;
      std::copy_n(item.begin(), room, buffer + used);
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      return size - 2;
    }
    std::copy(item.begin(), item.end(), buffer + used);
    used += static_cast<DWORD>(item.size());
    buffer[used++] = 0;
  }
  buffer[used] = 0;
  if (used == 0) {
    buffer[1] = 0;  // an empty list still ends in two NULs for callers that walk it
  }
  return used;
}

// Copies one string, cut to nSize - 1 characters when the buffer is too small.
template <class Char, class String>
DWORD CopyValue(const String& value, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    return 0;
  }
  DWORD length = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
  std::copy_n(value.begin(), length, buffer);
  buffer[length] = 0;
  return length;
}

// A line break inside a section name, key or value would end its line early
// and turn the rest into lines of its own (a key or a section the caller never
// wrote), so such text is refused instead of written.
bool HasLineBreak(const WCHAR* text) {
  return text && wstring_view(text, WideLength(text)).find_first_of(u"\r\n") != wstring_view::npos;
}

// What a read gives back: a list (section names, keys, a section's lines) or
// one value, and the last error to report.
struct Answer {
  bool isList = false;
  std::vector<wstring> items;
  wstring value;
  DWORD error = ERROR_SUCCESS;
};

Answer QueryString(const WCHAR* app, const WCHAR* key, const WCHAR* fallback, const WCHAR* file) {
  Answer answer;
  std::filesystem::path host;
  IniFile ini;
  bool loaded = ProfilePath(file, &host) && LoadIni(host, &ini);
  answer.error = loaded ? ERROR_SUCCESS : GetLastError();
  if (!app) {
    answer.isList = true;
    for (const wstring& line : ini.lines) {
      if (Classify(line) == LineKind::kSection) {
        answer.items.emplace_back(SectionName(line));
      }
    }
    return answer;
  }
  size_t header = FindSection(ini, wstring_view(app, WideLength(app)));
  if (!key) {
    answer.isList = true;
    if (header != kNone) {
      for (size_t i = header + 1, end = SectionEnd(ini, header); i < end; ++i) {
        if (Classify(ini.lines[i]) == LineKind::kEntry) {
          answer.items.emplace_back(EntryKey(ini.lines[i]));
        }
      }
    }
    return answer;
  }
  size_t entry =
      header == kNone ? kNone : FindEntry(ini, header, wstring_view(key, WideLength(key)));
  if (entry != kNone) {
    answer.value = Unquote(EntryValue(ini.lines[entry]).value_or(wstring_view()));
    return answer;
  }
  // The default is given back without its trailing blanks.
  wstring_view value = fallback ? wstring_view(fallback, WideLength(fallback)) : wstring_view();
  while (!value.empty() && value.back() == u' ') {
    value.remove_suffix(1);
  }
  answer.value = value;
  if (loaded) {
    answer.error = ERROR_FILE_NOT_FOUND;  // as the platform reports a missing key
  }
  return answer;
}

Answer QuerySection(const WCHAR* app, const WCHAR* file) {
  Answer answer;
  answer.isList = true;
  std::filesystem::path host;
  IniFile ini;
  bool loaded = ProfilePath(file, &host) && LoadIni(host, &ini);
  answer.error = loaded ? ERROR_SUCCESS : GetLastError();
  size_t header = FindSection(ini, wstring_view(app, WideLength(app)));
  if (header != kNone) {
    for (size_t i = header + 1, end = SectionEnd(ini, header); i < end; ++i) {
      const wstring& line = ini.lines[i];
      if (Classify(line) != LineKind::kEntry) {
        continue;
      }
      std::optional<wstring_view> value = EntryValue(line);
      answer.items.push_back(value ? wstring(EntryKey(line)) + u"=" + wstring(*value)
                                   : wstring(Trim(line)));
    }
  }
  return answer;
}

DWORD Deliver(const Answer& answer, WCHAR* buffer, DWORD size) {
  DWORD result =
      answer.isList ? CopyList(answer.items, buffer, size) : CopyValue(answer.value, buffer, size);
  SetLastError(answer.error);
  return result;
}

// The ANSI forms give back text in the ANSI code page, with the same length
// rules counted in bytes.
DWORD DeliverAnsi(const Answer& answer, CHAR* buffer, DWORD size) {
  DWORD result;
  if (answer.isList) {
    std::vector<std::string> items;
    for (const wstring& item : answer.items) {
      items.push_back(AnsiFromWide(item));
    }
    result = CopyList(items, buffer, size);
  } else {
    result = CopyValue(AnsiFromWide(answer.value), buffer, size);
  }
  SetLastError(answer.error);
  return result;
}

}  // namespace
}  // namespace plat

using namespace plat;

extern "C" DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName,
                                                 LPCWSTR lpKeyName,
                                                 LPCWSTR lpDefault,
                                                 LPWSTR lpReturnedString,
                                                 DWORD nSize,
                                                 LPCWSTR lpFileName) {
  return Deliver(QueryString(lpAppName, lpKeyName, lpDefault, lpFileName), lpReturnedString, nSize);
}

extern "C" UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName,
                                             LPCWSTR lpKeyName,
                                             INT nDefault,
                                             LPCWSTR lpFileName) {
  WCHAR text[64];
  DWORD length = GetPrivateProfileStringW(lpAppName, lpKeyName, u"", text, 64, lpFileName);
  if (!lpAppName || !lpKeyName || length == 0) {
    return static_cast<UINT>(nDefault);
  }
  // Decimal digits after optional blanks and sign; the number ends at the
  // first other character ("12abc" is 12, "abc" is 0).
  const WCHAR* p = text;
  while (*p == u' ' || *p == u'\t') {
    ++p;
  }
  bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') {
    ++p;
  }
  uint32_t value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    value = value * 10 + static_cast<uint32_t>(*p - u'0');
  }
  return negative ? 0u - value : value;
}

extern "C" BOOL WINAPI WritePrivateProfileStringW(LPCWSTR lpAppName,
                                                  LPCWSTR lpKeyName,
                                                  LPCWSTR lpString,
                                                  LPCWSTR lpFileName) {
  if (!lpAppName) {
    if (!lpKeyName && !lpString) {
      return TRUE;  // the "flush" call: nothing is cached here
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (HasLineBreak(lpAppName) || HasLineBreak(lpKeyName) || HasLineBreak(lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  wstring section(lpAppName, WideLength(lpAppName));
  return ModifyIni(lpFileName, [&](IniFile& ini) {
    size_t header = FindSection(ini, section);
    if (!lpKeyName) {
      // Deletes the section: its header and every line up to the next one.
      if (header == kNone) {
        return false;
      }
      ini.lines.erase(ini.lines.begin() + static_cast<long>(header),
                      ini.lines.begin() + static_cast<long>(SectionEnd(ini, header)));
      return true;
    }
    wstring key(lpKeyName, WideLength(lpKeyName));
    size_t entry = header == kNone ? kNone : FindEntry(ini, header, key);
    if (!lpString) {
      if (entry == kNone) {
        return false;
      }
      ini.lines.erase(ini.lines.begin() + static_cast<long>(entry));
      return true;
    }
    wstring value(lpString, WideLength(lpString));
    if (entry != kNone) {
      wstring line = wstring(EntryKey(ini.lines[entry])) + u"=" + value;
      if (line == ini.lines[entry]) {
        return false;
      }
      ini.lines[entry] = std::move(line);
      return true;
    }
    if (header == kNone) {
      if (!ini.lines.empty() && Classify(ini.lines.back()) != LineKind::kBlank) {
        ini.lines.emplace_back();
      }
      ini.lines.push_back(u"[" + section + u"]");
      ini.lines.push_back(key + u"=" + value);
      return true;
    }
    // A new key goes after the section's last non-blank line, so the blank
    // lines that separate it from the next section stay where they are.
    size_t at = SectionEnd(ini, header);
    while (at > header + 1 && Classify(ini.lines[at - 1]) == LineKind::kBlank) {
      --at;
    }
    ini.lines.insert(ini.lines.begin() + static_cast<long>(at), key + u"=" + value);
    return true;
  });
}

extern "C" DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR lpAppName,
                                                  LPWSTR lpReturnedString,
                                                  DWORD nSize,
                                                  LPCWSTR lpFileName) {
  if (!lpAppName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return CopyList(std::vector<wstring>(), lpReturnedString, nSize);
  }
  return Deliver(QuerySection(lpAppName, lpFileName), lpReturnedString, nSize);
}

extern "C" BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR lpAppName,
                                                   LPCWSTR lpString,
                                                   LPCWSTR lpFileName) {
  if (!lpAppName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!lpString) {
    return WritePrivateProfileStringW(lpAppName, nullptr, nullptr, lpFileName);
  }
  wstring section(lpAppName, WideLength(lpAppName));
  std::vector<wstring> body;
  for (const WCHAR* p = lpString; *p; p += WideLength(p) + 1) {
    if (HasLineBreak(p)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    body.emplace_back(p, WideLength(p));
  }
  if (HasLineBreak(lpAppName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ModifyIni(lpFileName, [&](IniFile& ini) {
    size_t header = FindSection(ini, section);
    if (header == kNone) {
      if (!ini.lines.empty() && Classify(ini.lines.back()) != LineKind::kBlank) {
        ini.lines.emplace_back();
      }
      ini.lines.push_back(u"[" + section + u"]");
      ini.lines.insert(ini.lines.end(), body.begin(), body.end());
      return true;
    }
    // The section's lines are replaced; the blank lines that end it stay.
    size_t end = SectionEnd(ini, header);
    size_t keepFrom = end;
    while (keepFrom > header + 1 && Classify(ini.lines[keepFrom - 1]) == LineKind::kBlank) {
      --keepFrom;
    }
    ini.lines.erase(ini.lines.begin() + static_cast<long>(header + 1),
                    ini.lines.begin() + static_cast<long>(keepFrom));
    ini.lines.insert(ini.lines.begin() + static_cast<long>(header + 1), body.begin(), body.end());
    return true;
  });
}

extern "C" DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer,
                                                       DWORD nSize,
                                                       LPCWSTR lpFileName) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

// ANSI forms: names and values in the ANSI code page.

extern "C" DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName,
                                                 LPCSTR lpKeyName,
                                                 LPCSTR lpDefault,
                                                 LPSTR lpReturnedString,
                                                 DWORD nSize,
                                                 LPCSTR lpFileName) {
  AnsiArg app(lpAppName), key(lpKeyName), fallback(lpDefault), file(lpFileName);
  return DeliverAnsi(QueryString(app, key, fallback, file), lpReturnedString, nSize);
}

extern "C" UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName,
                                             LPCSTR lpKeyName,
                                             INT nDefault,
                                             LPCSTR lpFileName) {
  AnsiArg app(lpAppName), key(lpKeyName), file(lpFileName);
  return GetPrivateProfileIntW(app, key, nDefault, file);
}

extern "C" BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName,
                                                  LPCSTR lpKeyName,
                                                  LPCSTR lpString,
                                                  LPCSTR lpFileName) {
  AnsiArg app(lpAppName), key(lpKeyName), value(lpString), file(lpFileName);
  return WritePrivateProfileStringW(app, key, value, file);
}

extern "C" DWORD WINAPI GetPrivateProfileSectionA(LPCSTR lpAppName,
                                                  LPSTR lpReturnedString,
                                                  DWORD nSize,
                                                  LPCSTR lpFileName) {
  if (!lpAppName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return CopyList(std::vector<std::string>(), lpReturnedString, nSize);
  }
  AnsiArg app(lpAppName), file(lpFileName);
  return DeliverAnsi(QuerySection(app, file), lpReturnedString, nSize);
}

extern "C" BOOL WINAPI WritePrivateProfileSectionA(LPCSTR lpAppName,
                                                   LPCSTR lpString,
                                                   LPCSTR lpFileName) {
  AnsiArg app(lpAppName), file(lpFileName);
  if (!lpString) {
    return WritePrivateProfileSectionW(app, nullptr, file);
  }
  // A double-NUL list: converted as a whole, its NULs included.
  size_t length = 1;
  if (lpString[0]) {
    for (length = 0; lpString[length] || lpString[length + 1]; ++length) {
    }
    length += 2;
  }
  wstring lines = WideFromAnsi(std::string_view(lpString, length));
  return WritePrivateProfileSectionW(app, lines.c_str(), file);
}

extern "C" DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer,
                                                       DWORD nSize,
                                                       LPCSTR lpFileName) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}
