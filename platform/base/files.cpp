// File handles: CreateFileW and the functions that work on an open file.
// A file handle is a host file descriptor inside a FileObject; the sharing
// modes of the platform are enforced between the handles of this process.

#include <errhandlingapi.h>
#include <fileapi.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "base/files_internal.h"
#include "base/machine.h"
#include "base/paths.h"

namespace plat {

// GENERIC_ALL grants both rights, so every read or write check tests either bit.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL;

namespace {
// Only these attributes are kept in an extended attribute; read-only lives in the mode bits and
// directory in the file type.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
// The attributes are stored as 4 little-endian bytes and the creation time as 8 little-endian
// bytes of 100-nanosecond ticks.
constexpr const char* kAttributesXattr = "user.xl.attributes";
constexpr const char* kCreatedXattr = "user.xl.created";
// Seconds from 1601-01-01 to 1970-01-01.
constexpr ULONGLONG kEpochDelta = 11644473600ull;

// One open handle: the FileObject serves only as an identity for removal, and access and share are
// the values it was opened with.
struct OpenFile {
  const FileObject* file;
  DWORD access;
  DWORD share;
};

// Open handles keyed by device and inode, so two names for one file share a single sharing check.
// The mutex guards the map and is held from CreateFileW's check through Register.
struct OpenFileTable {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, std::vector<OpenFile>> files;
};

OpenFileTable& Opened() {
  static OpenFileTable* table = new OpenFileTable;  // outlives static destructors
  return *table;
}

// Read, write and delete rights of an access mask, as bits 0..2.
unsigned Rights(DWORD access) {
  // Example: GENERIC_READ | GENERIC_WRITE gives 3, DELETE alone gives 4, and GENERIC_ALL gives 7.
  unsigned rights = 0;
  if (access & kReadAccess) {
    rights |= 1;
  }
  if (access & kWriteAccess) {
    rights |= 2;
  }
  if (access & (DELETE | GENERIC_ALL)) {
    rights |= 4;
  }
  return rights;
}

// FILE_SHARE_READ, FILE_SHARE_WRITE and FILE_SHARE_DELETE are 1, 2 and 4, the same bits Rights
// uses, so rights & ~Shared(share) leaves the rights a handle does not share.
unsigned Shared(DWORD share) {
  return share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

}  // namespace

std::mutex& SharingLock() {
  return Opened().lock;
}

// The caller must hold SharingLock. A file with no entry has no open handle here, so any access
// and share are allowed.
bool SharingAllows(const struct stat& st, DWORD access, DWORD share) {
  auto& files = Opened().files;
  auto it = files.find({st.st_dev, st.st_ino});
  if (it == files.end()) {
    return true;
  }
  unsigned rights = Rights(access);
  for (const OpenFile& open : it->second) {
    // Both ways: the new handle's rights must be shared by every open handle,
    // and every open handle's rights must be shared by the new one.
    if ((rights & ~Shared(open.share)) || (Rights(open.access) & ~Shared(share))) {
      // Example: an open handle reading with FILE_SHARE_READ only, and a new request for
      // GENERIC_WRITE: 2 & ~1 is 2, so the open is refused.
      return false;
    }
  }
  return true;
}

// Takes ownership of fd, which the destructor closes.
FileObject::FileObject(int fd,
                       std::filesystem::path host,
                       DWORD access,
                       DWORD share,
                       bool deleteOnClose)
    : fd_(fd),
      host_(std::move(host)),
      access_(access),
      share_(share),
      deleteOnClose_(deleteOnClose) {}

// The caller holds SharingLock. registered_ tells the destructor to remove this entry again.
void FileObject::Register(dev_t dev, ino_t ino) {
  dev_ = dev;
  ino_ = ino;
  registered_ = true;
  Opened().files[{dev, ino}].push_back({this, access_, share_});
}

// Takes the sharing lock itself, so the last reference must not be dropped by a thread already
// holding it.
FileObject::~FileObject() {
  std::lock_guard<std::mutex> guard(SharingLock());
  if (registered_) {
    auto& files = Opened().files;
    auto it = files.find({dev_, ino_});
    if (it != files.end()) {
      // Removes only this handle's entry. An empty list is erased, so SharingAllows finds nothing
      // and allows any open.
      std::erase_if(it->second, [this](const OpenFile& open) { return open.file == this; });
      if (it->second.empty()) {
        files.erase(it);
      }
    }
  }
  if (deleteOnClose_) {
    // Only if the name still refers to this file (it may have been moved or replaced).
    struct stat st;
    if (::stat(host_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(host_.c_str());
    }
  }
  ::close(fd_);
}

// True for GENERIC_READ or GENERIC_ALL.
bool FileObject::CanRead() const {
  return access_ & kReadAccess;
}

bool FileObject::CanWrite() const {
  return access_ & kWriteAccess;
}

// On false CreateFileW returns INVALID_HANDLE_VALUE without setting an error of its own.
bool MapForApi(const WCHAR* windowsPath, std::filesystem::path* host) {
  return MapPath(windowsPath, host);
}

// Example: for /a/b/c, when /a/b is a directory the file alone is missing, giving
// ERROR_FILE_NOT_FOUND; otherwise the path is, giving ERROR_PATH_NOT_FOUND.
DWORD MissingError(const std::filesystem::path& host) {
  struct stat st;
  if (::stat(host.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_PATH_NOT_FOUND;
}

// Read-only means the owner write bit is clear; a directory never counts as read-only.
bool IsReadOnly(const struct stat& st) {
  return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

DWORD ReadAttributes(const std::filesystem::path& host, const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    uint8_t stored[4];
    // Exactly four bytes are needed; a missing or short attribute falls back to archive.
    if (::getxattr(host.c_str(), kAttributesXattr, stored, sizeof stored) == sizeof stored) {
      // Bytes are joined little-endian and masked, so only the stored attributes survive; the
      // fourth byte is widened before the shift by 24.
      attributes |= (stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t{stored[3]} << 24) &
                    kStoredAttributes;
    } else {
      attributes |= FILE_ATTRIBUTE_ARCHIVE;  // what the platform gives a new file
    }
    if (IsReadOnly(st)) {
      attributes |= FILE_ATTRIBUTE_READONLY;
    }
  }
  // A file whose stored value is 0 and that is writable reports FILE_ATTRIBUTE_NORMAL, as the
  // platform does when no other bit is set.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Directories are left unchanged and still report success.
bool WriteAttributes(const std::filesystem::path& host, DWORD attributes) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    // Read-only clears every write bit while clearing it restores only the owner's: 0644 becomes
    // 0444, and 0444 becomes 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (::chmod(host.c_str(), mode) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    DWORD stored = attributes & kStoredAttributes;
    uint8_t bytes[4] = {static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8),
                        static_cast<uint8_t>(stored >> 16), static_cast<uint8_t>(stored >> 24)};
    // A host file system without extended attributes keeps only read-only,
    // the one attribute that changes behaviour.
    (void)::setxattr(host.c_str(), kAttributesXattr, bytes, sizeof bytes, 0);
  }
  return true;
}

// Example: tv_sec 0 gives 11644473600 × 10,000,000 = 116444736000000000 ticks; nanoseconds below
// 100 are dropped.
ULONGLONG FileTimeFromTimespec(const struct timespec& ts) {
  return (static_cast<ULONGLONG>(ts.tv_sec) + kEpochDelta) * 10000000ull +
         static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

// The inverse of FileTimeFromTimespec; ticks before 1970 give negative seconds, while tv_nsec
// stays between 0 and 999999900.
struct timespec TimespecFromFileTime(ULONGLONG ticks) {
  struct timespec ts {};
  long long seconds =
      static_cast<long long>(ticks / 10000000ull) - static_cast<long long>(kEpochDelta);
  ts.tv_sec = seconds;
  ts.tv_nsec = static_cast<long>((ticks % 10000000ull) * 100);
  return ts;
}

// Splits the 64-bit count into the low and high DWORDs of a FILETIME.
FILETIME ToFileTime(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

ULONGLONG FromFileTime(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Tries in order the stored creation time, the host's birth time, then the modification time. A
// non-negative fd reads through the open file, otherwise by path.
ULONGLONG CreationTime(const std::filesystem::path& host, int fd, const struct stat& st) {
  uint8_t stored[8];
  ssize_t got = fd >= 0 ? ::fgetxattr(fd, kCreatedXattr, stored, sizeof stored)
                        : ::getxattr(host.c_str(), kCreatedXattr, stored, sizeof stored);
  if (got == sizeof stored) {
    ULONGLONG ticks = 0;
    // Little-endian: stored[7] is the most significant byte.
    for (int i = 7; i >= 0; --i) {
      ticks = ticks << 8 | stored[i];
    }
    return ticks;
  }
  struct statx sx;
  int dirfd = AT_FDCWD;
  const char* name = host.c_str();
  int flags = 0;
  // An empty name with AT_EMPTY_PATH makes statx describe fd itself.
  if (fd >= 0) {
    dirfd = fd;
    name = "";
    flags = AT_EMPTY_PATH;
  }
  // The host may not report a birth time, so the mask must confirm it was filled.
  if (::statx(dirfd, name, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts {
      sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec
    };
    return FileTimeFromTimespec(ts);
  }
  return FileTimeFromTimespec(st.st_mtim);
}

// Writes the same little-endian layout CreationTime reads; a failure is ignored, so SetFileTime
// still succeeds.
void StoreCreationTime(int fd, ULONGLONG ticks) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(ticks >> (8 * i));
  }
  (void)::fsetxattr(fd, kCreatedXattr, bytes, sizeof bytes, 0);
}

}  // namespace plat

using plat::FileObject;
using plat::kReadAccess;
using plat::kWriteAccess;

namespace {

// Null when the handle is not a FileObject; callers then return failure without setting an error
// themselves.
std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  return plat::HandleAs<FileObject>(handle);
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Moves the file pointer; a target beyond `limit` is refused without moving.
bool Seek(const FileObject& file,
          LONGLONG distance,
          DWORD method,
          LONGLONG limit,
          LONGLONG* position) {
  // Any other method value maps to -1 and is refused.
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // FILE_BEGIN counts from 0, FILE_CURRENT from the pointer, and FILE_END from the current size.
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = ::lseek(file.fd(), 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st;
    base = ::fstat(file.fd(), &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) {
    SetLastError(plat::ErrorFromErrno(errno));
    return false;
  }
  // Comparing base with -distance refuses a negative target before one is computed: base 10 and
  // distance -11 give ERROR_NEGATIVE_SEEK.
  if (distance < 0 && base < -distance) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  off_t target = base + distance;
  // Checked before lseek, so a refused move leaves the pointer where it was.
  if (target > limit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (::lseek(file.fd(), target, SEEK_SET) < 0) {
    SetLastError(plat::ErrorFromErrno(errno));
    return false;
  }
  *position = target;
  return true;
}

}  // namespace

// Maps the path, checks the disposition, and then, holding the sharing lock, looks at the file,
// opens it, truncates it, writes its attributes and registers the handle. Holding the lock from
// the sharing check to Register keeps another thread of this process from opening the file in
// between.
extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName,
                                     DWORD dwDesiredAccess,
                                     DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile) {
  std::filesystem::path host;
  if (!plat::MapForApi(lpFileName, &host)) {
    return INVALID_HANDLE_VALUE;
  }
  // The dispositions run from CREATE_NEW to TRUNCATE_EXISTING; truncating also requires write
  // access.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwCreationDisposition == TRUNCATE_EXISTING && !(dwDesiredAccess & kWriteAccess))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);  // no asynchronous I/O in the stand-in
    return INVALID_HANDLE_VALUE;
  }
  bool deleteOnClose = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  bool wantsRead = dwDesiredAccess & kReadAccess;
  bool wantsWrite = dwDesiredAccess & kWriteAccess;

  std::lock_guard<std::mutex> guard(plat::SharingLock());
  int attempts = 0;
// Each retry looks at the file again, up to 8 attempts in all.
retry:
  struct stat st;
  bool existed = ::stat(host.c_str(), &st) == 0;
  if (existed) {
    // A directory cannot be opened as a file.
    if (S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    bool truncates =
        dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
    // A read-only file refuses writing, truncation and delete on close alike.
    if (plat::IsReadOnly(st) && (wantsWrite || truncates || deleteOnClose)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Delete on close counts as the DELETE right, so a handle that does not share delete blocks
    // it, and it blocks such handles.
    DWORD access = dwDesiredAccess | (deleteOnClose ? DELETE : 0);
    if (!plat::SharingAllows(st, access, dwShareMode)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  } else if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
    SetLastError(plat::MissingError(host));
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_CLOEXEC | (wantsRead && wantsWrite ? O_RDWR : wantsWrite ? O_WRONLY : O_RDONLY);
  if (!existed) {
    // O_EXCL makes creation fail if the file appeared since the stat, which sends the open back to
    // retry.
    flags |= O_CREAT | O_EXCL;
  }
  if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) {
    flags |= O_DSYNC;
  }
  // The machine's files belong to its owner alone, as a spooler keeps its
  // spool and temporary files: a job's file may hold a secure-print PIN.
  mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
  int fd = ::open(host.c_str(), flags, mode);
  // Another process created or removed the file between the look and the
  // open: look again, so the disposition applies to what is there now.
  bool changed = (errno == EEXIST && dwCreationDisposition != CREATE_NEW) ||
                 (errno == ENOENT && existed && dwCreationDisposition != OPEN_EXISTING &&
                  dwCreationDisposition != TRUNCATE_EXISTING);
  // After 8 attempts the last errno decides the error.
  if (fd < 0 && changed && ++attempts < 8) {
    goto retry;
  }
  if (fd < 0) {
    DWORD error = errno == ENOENT   ? plat::MissingError(host)
                  : errno == EEXIST ? ERROR_FILE_EXISTS
                                    : plat::ErrorFromErrno(errno);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  bool replaces = existed && (dwCreationDisposition == CREATE_ALWAYS ||
                              dwCreationDisposition == TRUNCATE_EXISTING);
  // Truncating through fd affects the file actually opened, even if the name has changed since.
  if (replaces && ::ftruncate(fd, 0) != 0) {
    SetLastError(plat::ErrorFromErrno(errno));
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // TRUNCATE_EXISTING and OPEN_ALWAYS on an existing file keep its attributes.
  if (!existed || dwCreationDisposition == CREATE_ALWAYS) {
    // A new or replaced file takes the attributes asked for; the platform adds
    // "archive" to every file it writes.
    DWORD attributes = (dwFlagsAndAttributes & 0xFFFF) | FILE_ATTRIBUTE_ARCHIVE;
    if (!plat::WriteAttributes(host, attributes & ~FILE_ATTRIBUTE_NORMAL)) {
      DWORD error = GetLastError();
      ::close(fd);
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
  // The device and inode come from the open descriptor, so the file registered is the one opened
  // and not whatever the name now refers to.
  if (::fstat(fd, &st) != 0) {
    SetLastError(plat::ErrorFromErrno(errno));
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // The access stored includes DELETE for delete on close, so later sharing checks see it.
  auto file = std::make_shared<FileObject>(fd, host, dwDesiredAccess | (deleteOnClose ? DELETE : 0),
                                           dwShareMode, deleteOnClose);
  file->Register(st.st_dev, st.st_ino);
  HANDLE handle = plat::NewHandle(std::move(file));
  bool reportsExisting =
      existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  // An existing file opened with CREATE_ALWAYS or OPEN_ALWAYS reports ERROR_ALREADY_EXISTS along
  // with success; otherwise the error is cleared.
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL WINAPI ReadFile(HANDLE hFile,
                                LPVOID lpBuffer,
                                DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead,
                                LPOVERLAPPED lpOverlapped) {
  // Zeroed first, so the count is 0 on every failure before reading starts.
  if (lpNumberOfBytesRead) {
    *lpNumberOfBytesRead = 0;
  }
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (!file->CanRead()) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  auto* out = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  // Reads until the request is filled, the end of the file or an error; EINTR retries the same
  // read.
  while (done < nNumberOfBytesToRead) {
    ssize_t got = ::read(file->fd(), out + done, nNumberOfBytesToRead - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      if (lpNumberOfBytesRead) {
        *lpNumberOfBytesRead = done;
      }
      return FailWith(plat::ErrorFromErrno(errno));
    }
    if (got == 0) {
      break;  // end of file: success with fewer bytes
    }
    done += static_cast<DWORD>(got);
  }
  if (lpNumberOfBytesRead) {
    *lpNumberOfBytesRead = done;
  }
  return TRUE;
}

extern "C" BOOL WINAPI WriteFile(HANDLE hFile,
                                 LPCVOID lpBuffer,
                                 DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten,
                                 LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) {
    *lpNumberOfBytesWritten = 0;
  }
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (!file->CanWrite()) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  const auto* in = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    ssize_t put = ::write(file->fd(), in + done, nNumberOfBytesToWrite - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // write returning 0 is taken as a full disk.
    if (put <= 0) {
      // A full disk ends the write short: the caller learns how much reached
      // the file and why the rest did not.
      if (lpNumberOfBytesWritten) {
        *lpNumberOfBytesWritten = done;
      }
      return FailWith(put == 0 ? ERROR_DISK_FULL : plat::ErrorFromErrno(errno));
    }
    done += static_cast<DWORD>(put);
  }
  if (lpNumberOfBytesWritten) {
    *lpNumberOfBytesWritten = done;
  }
  return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(HANDLE hFile,
                                       LONG lDistanceToMove,
                                       PLONG lpDistanceToMoveHigh,
                                       DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  if (!file) {
    return INVALID_SET_FILE_POINTER;
  }
  LONGLONG distance = lDistanceToMove;
  // Example: high 1 and low 0 give 0x100000000. The low part is taken as a DWORD so that a
  // negative low does not fill the high bits; without a high part it is sign-extended, so -1 moves
  // back one byte.
  if (lpDistanceToMoveHigh) {
    distance = static_cast<LONGLONG>(
        (static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
        static_cast<DWORD>(lDistanceToMove));
  }
  LONGLONG position = 0;
  // Without a high part the position must fit the low part alone; the
  // platform refuses rather than return a truncated position.
  LONGLONG limit = lpDistanceToMoveHigh ? INT64_MAX : 0xFFFFFFFEll;
  if (!Seek(*file, distance, dwMoveMethod, limit, &position)) {
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) {
    *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  }
  DWORD low = static_cast<DWORD>(position);
  // With a high part, a position whose low half is 0xFFFFFFFF is valid; the caller can only tell
  // it from failure through GetLastError.
  if (low == INVALID_SET_FILE_POINTER) {
    SetLastError(NO_ERROR);  // tells a real position from the error value
  }
  return low;
}

extern "C" BOOL WINAPI SetFilePointerEx(HANDLE hFile,
                                        LARGE_INTEGER liDistanceToMove,
                                        PLARGE_INTEGER lpNewFilePointer,
                                        DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  LONGLONG position = 0;
  // No limit beyond the 64-bit range, since the position is returned whole.
  if (!Seek(*file, liDistanceToMove.QuadPart, dwMoveMethod, INT64_MAX, &position)) {
    return FALSE;
  }
  if (lpNewFilePointer) {
    lpNewFilePointer->QuadPart = position;
  }
  return TRUE;
}

extern "C" BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (!file->CanWrite()) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
  // Cuts the file at the current pointer, or extends it when the pointer lies past the end.
  if (position < 0 || ::ftruncate(file->fd(), position) != 0) {
    return FailWith(plat::ErrorFromErrno(errno));
  }
  return TRUE;
}

extern "C" BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (!lpFileSize) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    return FailWith(plat::ErrorFromErrno(errno));
  }
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

// Without a high pointer, sizes of 4 GiB or more lose their high bits.
extern "C" DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) {
    return INVALID_FILE_SIZE;
  }
  if (lpFileSizeHigh) {
    *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  }
  // The error is cleared when a real size has the low half 0xFFFFFFFF, so callers can tell it from
  // INVALID_FILE_SIZE.
  if (size.LowPart == INVALID_FILE_SIZE) {
    SetLastError(NO_ERROR);
  }
  return size.LowPart;
}

extern "C" BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  // A flush needs write access.
  if (!file->CanWrite()) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  if (::fsync(file->fd()) != 0) {
    return FailWith(plat::ErrorFromErrno(errno));
  }
  return TRUE;
}

extern "C" BOOL WINAPI GetFileTime(HANDLE hFile,
                                   LPFILETIME lpCreationTime,
                                   LPFILETIME lpLastAccessTime,
                                   LPFILETIME lpLastWriteTime) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    return FailWith(plat::ErrorFromErrno(errno));
  }
  if (lpCreationTime) {
    *lpCreationTime = plat::ToFileTime(plat::CreationTime(file->host(), file->fd(), st));
  }
  if (lpLastAccessTime) {
    *lpLastAccessTime = plat::ToFileTime(plat::FileTimeFromTimespec(st.st_atim));
  }
  if (lpLastWriteTime) {
    *lpLastWriteTime = plat::ToFileTime(plat::FileTimeFromTimespec(st.st_mtim));
  }
  return TRUE;
}

extern "C" BOOL WINAPI SetFileTime(HANDLE hFile,
                                   const FILETIME* lpCreationTime,
                                   const FILETIME* lpLastAccessTime,
                                   const FILETIME* lpLastWriteTime) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  // Changing any time requires write access, even if only the creation time is given.
  if (!file->CanWrite()) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  // A null time, or one of all zero or all one bits, leaves that time as it is.
  auto given = [](const FILETIME* ft) {
    return ft && plat::FromFileTime(*ft) != 0 && plat::FromFileTime(*ft) != ~0ull;
  };
  struct timespec times[2];
  // UTIME_OMIT keeps each time unless the caller gives one.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (given(lpLastAccessTime)) {
    times[0] = plat::TimespecFromFileTime(plat::FromFileTime(*lpLastAccessTime));
  }
  if (given(lpLastWriteTime)) {
    times[1] = plat::TimespecFromFileTime(plat::FromFileTime(*lpLastWriteTime));
  }
  // futimens takes the access time first and the modification time second.
  if (::futimens(file->fd(), times) != 0) {
    return FailWith(plat::ErrorFromErrno(errno));
  }
  // Stored after the other times change; a failure here is not reported.
  if (given(lpCreationTime)) {
    plat::StoreCreationTime(file->fd(), plat::FromFileTime(*lpCreationTime));
  }
  return TRUE;
}
