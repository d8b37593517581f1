// File and folder operations by name: delete, copy, move, folders, attributes
// and temporary file names.

#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <winerror.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/files_internal.h"
#include "base/files_temp.h"
#include "base/paths.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL FailErrno() {
  return FailWith(plat::ErrorFromErrno(errno));
}

// Temporary files a process made are held by it until it deletes them or ends:
// a descriptor on each with a shared lock, which the system drops when the
// process ends however it ends. A temporary file nobody holds is the leftover
// of a process that died (the job spool file of a killed print, with what it
// held) and is removed by RemoveStaleTempFiles. The folder itself is locked
// shared while a name is claimed and exclusively while leftovers are swept, so
// that a file just created is never taken for a leftover.
struct TempHolders {
  std::mutex lock;
  std::map<std::string, int> held;  // host path -> descriptor with the lock
};

TempHolders& Holders() {
  static TempHolders* holders = new TempHolders;  // outlives static destructors
  return *holders;
}

void HoldTempFile(const std::filesystem::path& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return;
  }
  if (::flock(fd, LOCK_SH) != 0) {
    ::close(fd);
    return;
  }
  TempHolders& h = Holders();
  std::lock_guard<std::mutex> guard(h.lock);
  auto [at, added] = h.held.emplace(host.string(), fd);
  if (!added) {
    ::close(at->second);
    at->second = fd;
  }
}

void ReleaseTempFile(const std::filesystem::path& host) {
  TempHolders& h = Holders();
  std::lock_guard<std::mutex> guard(h.lock);
  if (auto at = h.held.find(host.string()); at != h.held.end()) {
    ::close(at->second);
    h.held.erase(at);
  }
}

// A name GetTempFileNameW makes: up to three prefix characters, one to four
// upper-case hex digits, ".tmp".
bool IsTempFileName(const std::string& name) {
  constexpr size_t kSuffix = 4;
  if (name.size() < 1 + kSuffix || name.compare(name.size() - kSuffix, kSuffix, ".tmp") != 0) {
    return false;
  }
  size_t end = name.size() - kSuffix, digits = 0;
  while (digits < end && digits < 4) {
    char c = name[end - 1 - digits];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      break;
    }
    ++digits;
  }
  return digits > 0 && end - digits <= 3;
}

// Copies the bytes of `from` into the new file `to`; on any failure the
// partial copy is removed.
bool CopyContents(int from, const std::string& to, const struct stat& source) {
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    SetLastError(plat::ErrorFromErrno(errno));
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put <= 0) {
        if (put == 0) {
          errno = ENOSPC;
        }
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) {
      break;
    }
  }
  if (ok) {
    // The copy keeps the source's last write time and read-only state, as on the platform.
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    ok = ::futimens(out, times) == 0 && ::fchmod(out, source.st_mode & 07777) == 0;
  }
  if (ok) {
    char stored[16];
    ssize_t n = ::fgetxattr(from, "user.xl.attributes", stored, sizeof stored);
    if (n > 0) {
      (void)::fsetxattr(out, "user.xl.attributes", stored, static_cast<size_t>(n), 0);
    }
  }
  int error = errno;
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(to.c_str());
    SetLastError(plat::ErrorFromErrno(error));
  }
  return ok;
}

// A fresh name beside `target` for a file that is then renamed over it.
std::string SiblingTempName(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".xl-%d-%u.partial", static_cast<int>(::getpid()),
                counter.fetch_add(1));
  return (target.parent_path() / ("." + target.filename().string() + suffix)).string();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::filesystem::path host;
  if (!plat::MapForApi(lpFileName, &host)) {
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(plat::SharingLock());
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    return FailWith(plat::MissingError(host));
  }
  if (S_ISDIR(st.st_mode) || plat::IsReadOnly(st)) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  if (!plat::SharingAllows(st, DELETE, kShareAll)) {
    return FailWith(ERROR_SHARING_VIOLATION);
  }
  if (::unlink(host.c_str()) != 0) {
    return FailErrno();
  }
  ReleaseTempFile(host);
  return TRUE;
}

extern "C" BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName,
                                 LPCWSTR lpNewFileName,
                                 BOOL bFailIfExists) {
  std::filesystem::path source;
  std::filesystem::path target;
  if (!plat::MapForApi(lpExistingFileName, &source) || !plat::MapForApi(lpNewFileName, &target)) {
    return FALSE;
  }
  int from = -1;
  struct stat sourceStat;
  {
    std::lock_guard<std::mutex> guard(plat::SharingLock());
    if (::stat(source.c_str(), &sourceStat) != 0) {
      return FailWith(plat::MissingError(source));
    }
    if (S_ISDIR(sourceStat.st_mode)) {
      return FailWith(ERROR_ACCESS_DENIED);
    }
    if (!plat::SharingAllows(sourceStat, GENERIC_READ, kShareAll)) {
      return FailWith(ERROR_SHARING_VIOLATION);
    }
    struct stat targetStat;
    if (::stat(target.c_str(), &targetStat) == 0) {
      if (bFailIfExists) {
        return FailWith(ERROR_FILE_EXISTS);
      }
      if (SameFile(sourceStat, targetStat)) {
        return FailWith(ERROR_SHARING_VIOLATION);
      }
      if (S_ISDIR(targetStat.st_mode) || plat::IsReadOnly(targetStat)) {
        return FailWith(ERROR_ACCESS_DENIED);
      }
      if (!plat::SharingAllows(targetStat, GENERIC_WRITE, 0)) {
        return FailWith(ERROR_SHARING_VIOLATION);
      }
    } else if (plat::MissingError(target) == ERROR_PATH_NOT_FOUND) {
      return FailWith(ERROR_PATH_NOT_FOUND);
    }
    from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
      return FailErrno();
    }
  }
  // The copy is written under a temporary name and then put in place in one
  // step, so the target is never seen half written. Without replacing, the
  // final link fails if a file of that name appeared meanwhile.
  std::string temp = SiblingTempName(target);
  bool copied = CopyContents(from, temp, sourceStat);
  ::close(from);
  if (!copied) {
    return FALSE;
  }
  if (bFailIfExists) {
    int linked = ::link(temp.c_str(), target.c_str());
    int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
      return FailWith(error == EEXIST ? ERROR_FILE_EXISTS : plat::ErrorFromErrno(error));
    }
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return FailWith(plat::ErrorFromErrno(error));
  }
  return TRUE;
}

extern "C" BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName,
                                   LPCWSTR lpNewFileName,
                                   DWORD dwFlags) {
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    return FailWith(ERROR_CALL_NOT_IMPLEMENTED);  // the stand-in never reboots
  }
  if (!lpNewFileName) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  plat::WindowsPath targetName;
  std::filesystem::path source;
  std::filesystem::path target;
  if (!plat::MapForApi(lpExistingFileName, &source) ||
      !plat::ParseWindowsPath(lpNewFileName, &targetName) ||
      !plat::MapParsedPath(targetName, &target)) {
    return FALSE;
  }
  if (targetName.parts.empty()) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  std::lock_guard<std::mutex> guard(plat::SharingLock());
  struct stat sourceStat;
  if (::lstat(source.c_str(), &sourceStat) != 0) {
    return FailWith(plat::MissingError(source));
  }
  if (!plat::SharingAllows(sourceStat, DELETE, kShareAll)) {
    return FailWith(ERROR_SHARING_VIOLATION);
  }
  struct stat targetStat;
  if (::lstat(target.c_str(), &targetStat) == 0) {
    if (SameFile(sourceStat, targetStat)) {
      // The same file under another spelling: a rename that changes only the
      // case of the name takes the spelling given.
      std::filesystem::path renamed = target.parent_path() / plat::ToUtf8(targetName.parts.back());
      if (::rename(source.c_str(), renamed.c_str()) != 0) {
        return FailErrno();
      }
      return TRUE;
    }
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
      return FailWith(ERROR_ALREADY_EXISTS);
    }
    if (S_ISDIR(targetStat.st_mode) || S_ISDIR(sourceStat.st_mode) ||
        plat::IsReadOnly(targetStat)) {
      return FailWith(ERROR_ACCESS_DENIED);
    }
    if (!plat::SharingAllows(targetStat, DELETE, kShareAll)) {
      return FailWith(ERROR_SHARING_VIOLATION);
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
      return FailErrno();
    }
    return TRUE;
  }
  if (plat::MissingError(target) == ERROR_PATH_NOT_FOUND) {
    return FailWith(ERROR_PATH_NOT_FOUND);
  }
  // No replacing: the kernel refuses atomically if the target appears meanwhile.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      return FailWith(ERROR_ALREADY_EXISTS);
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return FailErrno();
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {  // file system without the flag
      return FailErrno();
    }
  }
  return TRUE;
}

extern "C" BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName,
                                        LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::filesystem::path host;
  if (!plat::MapForApi(lpPathName, &host)) {
    return FALSE;
  }
  if (::mkdir(host.c_str(), 0777) != 0) {
    return FailWith(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                    : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                      : plat::ErrorFromErrno(errno));
  }
  return TRUE;
}

extern "C" BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  plat::WindowsPath parsed;
  std::filesystem::path host;
  if (!plat::ParseWindowsPath(lpPathName, &parsed) || !plat::MapParsedPath(parsed, &host)) {
    return FALSE;
  }
  if (parsed.parts.empty()) {
    return FailWith(ERROR_ACCESS_DENIED);  // a drive's root
  }
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    return FailWith(plat::MissingError(host));
  }
  if (!S_ISDIR(st.st_mode)) {
    return FailWith(ERROR_DIRECTORY);
  }
  // The process's current directory is in use, as on the platform.
  plat::WindowsPath current = plat::CurrentDirectory();
  std::filesystem::path currentHost;
  struct stat currentStat;
  if (plat::MapParsedPath(current, &currentHost) &&
      ::stat(currentHost.c_str(), &currentStat) == 0 && SameFile(st, currentStat)) {
    return FailWith(ERROR_SHARING_VIOLATION);
  }
  if (::rmdir(host.c_str()) != 0) {
    return FailWith(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                          : plat::ErrorFromErrno(errno));
  }
  return TRUE;
}

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  std::filesystem::path host;
  if (!plat::MapForApi(lpFileName, &host)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(plat::MissingError(host));
    return INVALID_FILE_ATTRIBUTES;
  }
  return plat::ReadAttributes(host, st);
}

extern "C" BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  std::filesystem::path host;
  if (!plat::MapForApi(lpFileName, &host)) {
    return FALSE;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    return FailWith(plat::MissingError(host));
  }
  return plat::WriteAttributes(host, dwFileAttributes) ? TRUE : FALSE;
}

extern "C" UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName,
                                        LPCWSTR lpPrefixString,
                                        UINT uUnique,
                                        LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  plat::wstring folder(lpPathName, plat::WideLength(lpPathName));
  // The name must fit MAX_PATH with the separator, prefix, four digits and ".tmp".
  if (folder.size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') {
    folder += u'\\';
  }
  plat::wstring prefix;
  for (size_t i = 0; lpPrefixString && i < 3 && lpPrefixString[i]; ++i) {
    prefix += lpPrefixString[i];
  }
  auto nameFor = [&](unsigned number) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number);
    return folder + prefix + plat::FromUtf8(hex) + u".tmp";
  };
  auto copyOut = [&](const plat::wstring& name) {
    std::copy(name.begin(), name.end(), lpTempFileName);
    lpTempFileName[name.size()] = 0;
  };
  if (uUnique != 0) {
    // A caller-chosen number: the name is formed, nothing is created or checked.
    copyOut(nameFor(uUnique & 0xFFFF));
    return uUnique;
  }
  std::filesystem::path host;
  if (!plat::MapForApi(folder.c_str(), &host)) {
    return 0;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Numbers start from the clock and count up, skipping 0, until a name is
  // free; CREATE_NEW makes the claim atomic against other processes. The
  // folder's shared lock keeps a sweep of leftovers out until the new file is
  // held.
  int folderFd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    (void)::flock(folderFd, LOCK_SH);
  }
  struct FolderLock {
    int fd;
    ~FolderLock() {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  } folderLock{folderFd};
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  unsigned start = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count() ^ ::getpid());
  for (unsigned i = 0; i < 0xFFFF; ++i) {
    unsigned number = (start + i) % 0xFFFF + 1;
    plat::wstring name = nameFor(number);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::filesystem::path created;
      if (plat::MapForApi(name.c_str(), &created)) {
        HoldTempFile(created);
      }
      CloseHandle(file);
      copyOut(name);
      SetLastError(ERROR_SUCCESS);
      return number;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) {
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

namespace plat {

int RemoveStaleTempFiles(const std::filesystem::path& folder) {
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    return 0;
  }
  int removed = 0;
  if (::flock(folderFd, LOCK_EX) == 0) {
    int listFd = ::dup(folderFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr && listFd >= 0) {
      ::close(listFd);
    }
    if (dir != nullptr) {
      while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!IsTempFileName(name)) {
          continue;
        }
        int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
          continue;
        }
        struct stat st;
        // Held by a live process (or a file of another kind): left alone.
        bool stale =
            ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlinkat(folderFd, name.c_str(), 0) == 0) {
          ++removed;
        }
        ::close(fd);
      }
      ::closedir(dir);
    }
  }
  ::close(folderFd);
  return removed;
}

}  // namespace plat
