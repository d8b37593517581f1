// Internals of the stand-in's file functions: the kernel object behind a file
// handle (also used by file mappings), sharing checks and the stored file
// attributes.
#pragma once

#include <windef.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <mutex>

#include "base/handles.h"

namespace plat {

class FileObject : public KernelObject {
 public:
  FileObject(int fd, std::filesystem::path host, DWORD access, DWORD share, bool deleteOnClose);
  ~FileObject() override;

  int fd() const { return fd_; }
  bool CanRead() const;
  bool CanWrite() const;
  const std::filesystem::path& host() const { return host_; }

  // Registers the open file for sharing checks (done by CreateFileW under the
  // sharing lock).
  void Register(dev_t dev, ino_t ino);

 private:
  int fd_;
  std::filesystem::path host_;
  DWORD access_;
  DWORD share_;
  bool deleteOnClose_;
  bool registered_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;

  friend bool SharingAllows(const struct stat& st, DWORD access, DWORD share);
};

// Whether a file may be opened with `access` (GENERIC_*, DELETE) and `share`
// (FILE_SHARE_*) given the handles already open on it in this process.
// Callers hold SharingLock() across the check and the registration.
bool SharingAllows(const struct stat& st, DWORD access, DWORD share);
std::mutex& SharingLock();

// Parses and maps a path for a file function (false: last error set).
bool MapForApi(const WCHAR* windowsPath, std::filesystem::path* host);

// ERROR_FILE_NOT_FOUND when the folder of `host` exists, else ERROR_PATH_NOT_FOUND.
DWORD MissingError(const std::filesystem::path& host);

// The read-only attribute is the host's owner-write bit; the other attributes
// (hidden, system, archive, temporary) are kept in an extended attribute where
// the host file system has them.
DWORD ReadAttributes(const std::filesystem::path& host, const struct stat& st);
bool WriteAttributes(const std::filesystem::path& host, DWORD attributes);
bool IsReadOnly(const struct stat& st);

// FILETIME (100-ns ticks since 1601) from and to host time.
ULONGLONG FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(ULONGLONG ticks);
FILETIME ToFileTime(ULONGLONG ticks);
ULONGLONG FromFileTime(const FILETIME& ft);

// Creation time: kept in an extended attribute when set, else the host's birth
// time, else the modification time.
ULONGLONG CreationTime(const std::filesystem::path& host, int fd, const struct stat& st);
void StoreCreationTime(int fd, ULONGLONG ticks);

}  // namespace plat
