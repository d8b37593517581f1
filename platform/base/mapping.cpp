// Named file mappings shared between processes of one machine root.
//
// A named mapping is a record in <root>/mappings: "<id>.object" says what backs
// it (a page-file block "<id>.data" beside it, or a host file) and lists one
// process id per reference (handle or view) held on it; "<id>.data" holds the
// page-file block's bytes, mapped shared by every process. All changes to the
// records are made under an exclusive flock on <root>/mappings/lock, and the
// mapping is removed with its last reference. A process that died while
// holding references is noticed by its pid no longer existing: its
// references are dropped the next time any process looks at the mapping.
//
// Names are case-sensitive; the "Global\" and "Local\" prefixes name the one
// namespace of the machine.

#include <errhandlingapi.h>
#include <memoryapi.h>
#include <winerror.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/files_ansi.h"
#include "base/files_internal.h"
#include "base/handles.h"
#include "base/machine.h"
#include "base/paths.h"

namespace plat {
namespace {

constexpr ULONGLONG kGranularity = 65536;  // the platform's allocation granularity
constexpr size_t kMaxNameBytes = 120;      // keeps the record's file name short

// What a named mapping's record says.
struct Record {
  bool pageFile = true;
  ULONGLONG size = 0;
  DWORD protect = PAGE_READWRITE;
  std::string hostFile;        // the backing file of a file mapping
  std::vector<pid_t> holders;  // one entry per reference
};

std::filesystem::path MappingFolder() {
  return MachineRoot() / "mappings";
}

// Holds the machine-wide lock on the mapping records.
class RecordLock {
 public:
  RecordLock() {
    std::error_code ec;
    std::filesystem::create_directories(MappingFolder(), ec);
    fd_ = ::open((MappingFolder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~RecordLock() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string RecordId(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char c : name) {
    id += kHex[c >> 4];
    id += kHex[c & 15];
  }
  return id;
}

std::filesystem::path RecordPath(const std::string& id) {
  return MappingFolder() / (id + ".object");
}

std::filesystem::path DataPath(const std::string& id) {
  return MappingFolder() / (id + ".data");
}

bool ProcessAlive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool ReadRecord(const std::string& id, Record* record) {
  std::ifstream in(RecordPath(id));
  std::string kind;
  if (!(in >> kind >> record->size >> record->protect)) {
    return false;
  }
  record->pageFile = kind == "page";
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  std::getline(in, record->hostFile);  // empty for a page-file block
  record->holders.clear();
  for (long pid; in >> pid;) {
    record->holders.push_back(static_cast<pid_t>(pid));
  }
  return true;
}

// Writes the record under a temporary name and renames it into place, so a
// crash leaves the old record or the new one, never a torn one.
bool WriteRecord(const std::string& id, const Record& record) {
  std::filesystem::path temp = RecordPath(id).string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << (record.pageFile ? "page" : "file") << ' ' << record.size << ' ' << record.protect
        << '\n'
        << record.hostFile << '\n';
    for (pid_t pid : record.holders) {
      out << pid << '\n';
    }
    if (!out.flush()) {
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, RecordPath(id), ec);
  return !ec;
}

void RemoveRecord(const std::string& id, const Record& record) {
  std::error_code ec;
  if (record.pageFile) {
    std::filesystem::remove(DataPath(id), ec);
  }
  std::filesystem::remove(RecordPath(id), ec);
}

// Reads a record and drops the references of processes that no longer exist;
// a record left with none is removed. Caller holds the RecordLock.
bool LiveRecord(const std::string& id, Record* record) {
  if (!ReadRecord(id, record)) {
    return false;
  }
  size_t before = record->holders.size();
  std::erase_if(record->holders, [](pid_t pid) { return !ProcessAlive(pid); });
  if (record->holders.empty()) {
    RemoveRecord(id, *record);
    return false;
  }
  if (record->holders.size() != before) {
    (void)WriteRecord(id, *record);
  }
  return true;
}

// This process's share of one mapping: the open backing file and, for a named
// mapping, one reference in the record, dropped when the last handle or view
// using it goes.
class Section {
 public:
  Section(int fd, ULONGLONG size, DWORD protect, std::string id)
      : fd_(fd), size_(size), protect_(protect), id_(std::move(id)) {}
  ~Section() {
    if (!id_.empty()) {
      RecordLock lock;
      Record record;
      if (lock.held() && ReadRecord(id_, &record)) {
        auto it = std::find(record.holders.begin(), record.holders.end(), ::getpid());
        if (it != record.holders.end()) {
          record.holders.erase(it);
        }
        std::erase_if(record.holders, [](pid_t pid) { return !ProcessAlive(pid); });
        if (record.holders.empty()) {
          RemoveRecord(id_, record);
        } else {
          (void)WriteRecord(id_, record);
        }
      }
    }
    ::close(fd_);
  }
  int fd() const { return fd_; }
  ULONGLONG size() const { return size_; }
  DWORD protect() const { return protect_; }

 private:
  int fd_;
  ULONGLONG size_;
  DWORD protect_;
  std::string id_;
};

class MappingObject : public KernelObject {
 public:
  MappingObject(std::shared_ptr<Section> section, DWORD access)
      : section(std::move(section)), access(access) {}
  std::shared_ptr<Section> section;
  DWORD access;  // the FILE_MAP_* rights views may have
};

struct View {
  size_t length;
  std::shared_ptr<Section> section;
};

std::mutex viewLock;
std::map<uintptr_t, View>& Views() {
  static auto* views = new std::map<uintptr_t, View>;  // outlives static destructors
  return *views;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The record id of a mapping name, without its namespace prefix; false for a
// name that cannot be a mapping name.
bool NameId(const WCHAR* name, std::string* id) {
  wstring_view text(name, WideLength(name));
  for (wstring_view prefix : {wstring_view(u"Global\\"), wstring_view(u"Local\\")}) {
    if (text.substr(0, prefix.size()) == prefix) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.find(u'\\') != wstring_view::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // no other object folders exist
    return false;
  }
  std::string utf8 = ToUtf8(text);
  if (utf8.size() > kMaxNameBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *id = RecordId(utf8);
  return true;
}

DWORD AccessForProtect(DWORD protect) {
  return protect == PAGE_READONLY    ? FILE_MAP_READ
         : protect == PAGE_WRITECOPY ? FILE_MAP_READ | FILE_MAP_COPY
                                     : FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY;
}

// Opens an existing named mapping: a new reference by this process.
HANDLE OpenExisting(const std::string& id, const Record& live, DWORD access) {
  Record record = live;
  int fd = record.pageFile
               ? ::open(DataPath(id).c_str(), O_RDWR | O_CLOEXEC)
               : ::open(record.hostFile.c_str(),
                        (record.protect == PAGE_READWRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    return Fail(ErrorFromErrno(errno));
  }
  record.holders.push_back(::getpid());
  if (!WriteRecord(id, record)) {
    ::close(fd);
    return Fail(ERROR_GEN_FAILURE);
  }
  auto section = std::make_shared<Section>(fd, record.size, record.protect, id);
  return NewHandle(std::make_shared<MappingObject>(std::move(section), access));
}

}  // namespace
}  // namespace plat

using namespace plat;

extern "C" HANDLE WINAPI CreateFileMappingW(HANDLE hFile,
                                            LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                            DWORD flProtect,
                                            DWORD dwMaximumSizeHigh,
                                            DWORD dwMaximumSizeLow,
                                            LPCWSTR lpName) {
  DWORD protect = flProtect & 0xFF;  // SEC_* flags change nothing here
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE && protect != PAGE_WRITECOPY) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ULONGLONG size = (static_cast<ULONGLONG>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  bool pageFile = hFile == INVALID_HANDLE_VALUE;
  std::shared_ptr<FileObject> file;
  if (pageFile) {
    if (size == 0) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
  } else {
    file = HandleAs<FileObject>(hFile);
    if (!file) {
      return nullptr;
    }
    if (!file->CanRead() || (protect == PAGE_READWRITE && !file->CanWrite())) {
      return Fail(ERROR_ACCESS_DENIED);
    }
  }

  std::string id;
  if (lpName && !NameId(lpName, &id)) {
    return nullptr;
  }
  std::unique_ptr<RecordLock> lock;
  if (lpName) {
    lock = std::make_unique<RecordLock>();
    if (!lock->held()) {
      return Fail(ERROR_GEN_FAILURE);
    }
    Record existing;
    if (LiveRecord(id, &existing)) {
      // The existing mapping is opened as it is, whatever size was asked for.
      HANDLE handle = OpenExisting(id, existing, AccessForProtect(existing.protect));
      if (handle) {
        SetLastError(ERROR_ALREADY_EXISTS);
      }
      return handle;
    }
  }

  int fd = -1;
  if (pageFile) {
    // A page-file block: a named one in the mapping folder, where other
    // processes find it; an unnamed one is a file no one else can open.
    fd = lpName ? ::open(DataPath(id).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                : ::memfd_create("xl-mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      DWORD error =
          errno == ENOSPC || errno == EFBIG ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno);
      if (fd >= 0) {
        ::close(fd);
      }
      if (lpName) {
        std::error_code ec;
        std::filesystem::remove(DataPath(id), ec);
      }
      return Fail(error);
    }
  } else {
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) {
      return Fail(ErrorFromErrno(errno));
    }
    if (size == 0) {
      if (st.st_size == 0) {
        return Fail(ERROR_FILE_INVALID);  // an empty file cannot be mapped
      }
      size = static_cast<ULONGLONG>(st.st_size);
    } else if (size > static_cast<ULONGLONG>(st.st_size)) {
      // A mapping larger than its file grows the file, as on the platform.
      if (protect != PAGE_READWRITE) {
        return Fail(ERROR_ACCESS_DENIED);
      }
      if (::ftruncate(file->fd(), static_cast<off_t>(size)) != 0) {
        return Fail(errno == ENOSPC || errno == EFBIG ? ERROR_DISK_FULL : ErrorFromErrno(errno));
      }
    }
    fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      return Fail(ErrorFromErrno(errno));
    }
  }

  if (lpName) {
    Record record;
    record.pageFile = pageFile;
    record.size = size;
    record.protect = protect;
    record.hostFile = pageFile ? std::string() : file->host().string();
    record.holders.push_back(::getpid());
    if (!WriteRecord(id, record)) {
      ::close(fd);
      RemoveRecord(id, record);
      return Fail(ERROR_GEN_FAILURE);
    }
  }
  auto section = std::make_shared<Section>(fd, size, protect, id);
  HANDLE handle =
      NewHandle(std::make_shared<MappingObject>(std::move(section), AccessForProtect(protect)));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess,
                                          BOOL bInheritHandle,
                                          LPCWSTR lpName) {
  if (!lpName) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string id;
  if (!NameId(lpName, &id)) {
    return nullptr;
  }
  RecordLock lock;
  if (!lock.held()) {
    return Fail(ERROR_GEN_FAILURE);
  }
  Record record;
  if (!LiveRecord(id, &record)) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  DWORD allowed = AccessForProtect(record.protect);
  DWORD wanted = dwDesiredAccess == FILE_MAP_ALL_ACCESS ? allowed : dwDesiredAccess;
  if (wanted & ~allowed & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  return OpenExisting(id, record, wanted);
}

extern "C" LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject,
                                       DWORD dwDesiredAccess,
                                       DWORD dwFileOffsetHigh,
                                       DWORD dwFileOffsetLow,
                                       SIZE_T dwNumberOfBytesToMap) {
  auto mapping = HandleAs<MappingObject>(hFileMappingObject);
  if (!mapping) {
    return nullptr;
  }
  const Section& section = *mapping->section;
  DWORD access =
      dwDesiredAccess == FILE_MAP_ALL_ACCESS ? FILE_MAP_READ | FILE_MAP_WRITE : dwDesiredAccess;
  bool copy = access & FILE_MAP_COPY;
  bool write = access & FILE_MAP_WRITE;
  if (!(access & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((write && !(mapping->access & FILE_MAP_WRITE)) ||
      (copy && !(mapping->access & FILE_MAP_COPY))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  ULONGLONG offset = (static_cast<ULONGLONG>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kGranularity != 0) {
    return Fail(ERROR_MAPPED_ALIGNMENT);
  }
  if (offset >= section.size()) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  ULONGLONG length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : section.size() - offset;
  if (length > section.size() - offset) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* base = ::mmap(nullptr, static_cast<size_t>(length), prot, copy ? MAP_PRIVATE : MAP_SHARED,
                      section.fd(), static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    return Fail(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno));
  }
  std::lock_guard<std::mutex> guard(viewLock);
  Views()[reinterpret_cast<uintptr_t>(base)] = View{static_cast<size_t>(length), mapping->section};
  return base;
}

extern "C" BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  View view;
  {
    std::lock_guard<std::mutex> guard(viewLock);
    auto it = Views().find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    Views().erase(it);
  }
  ::munmap(const_cast<void*>(lpBaseAddress), view.length);
  return TRUE;  // the section goes with `view` when this was its last user
}

extern "C" BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  size_t length = 0;
  uintptr_t address = reinterpret_cast<uintptr_t>(lpBaseAddress);
  {
    std::lock_guard<std::mutex> guard(viewLock);
    auto it = Views().upper_bound(address);
    if (it == Views().begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    --it;
    if (address >= it->first + it->second.length) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    size_t rest = it->first + it->second.length - address;
    length =
        dwNumberOfBytesToFlush && dwNumberOfBytesToFlush < rest ? dwNumberOfBytesToFlush : rest;
  }
  // msync wants a page-aligned start.
  uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t start = address & ~(page - 1);
  if (::msync(reinterpret_cast<void*>(start), length + (address - start), MS_SYNC) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

extern "C" HANDLE WINAPI CreateFileMappingA(HANDLE hFile,
                                            LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                            DWORD flProtect,
                                            DWORD dwMaximumSizeHigh,
                                            DWORD dwMaximumSizeLow,
                                            LPCSTR lpName) {
  return CreateFileMappingW(hFile, lpFileMappingAttributes, flProtect, dwMaximumSizeHigh,
                            dwMaximumSizeLow, AnsiArg(lpName));
}

extern "C" HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess,
                                          BOOL bInheritHandle,
                                          LPCSTR lpName) {
  return OpenFileMappingW(dwDesiredAccess, bInheritHandle, AnsiArg(lpName));
}
