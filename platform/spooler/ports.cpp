#include "spooler/ports.h"

#include <errhandlingapi.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/machine.h"
#include "base/paths.h"
#include "spooler/spooler_host.h"

namespace plat {
namespace spool {
namespace {

std::atomic<uint64_t> nullPortBytes{0};
std::atomic<int> connectTimeoutMs{0};
std::atomic<int> writeTimeoutMs{0};
// Connecting, and each wait for the printer to take more bytes.
constexpr int kDefaultTimeoutMs = 60000;

int TimeoutMs(const std::atomic<int>& chosen, const char* variable, int fallback) {
  if (int ms = chosen.load(); ms > 0) {
    return ms;
  }
  if (const char* env = std::getenv(variable); env && *env) {
    int ms = std::atoi(env);
    if (ms > 0) {
      return ms;
    }
  }
  return fallback;
}

std::atomic<bool> cancelWaits{false};

// Network waits are cut into slices this long, so that a cancelled job stops
// waiting within one.
constexpr int kWaitSliceMs = 200;

bool WriteAll(int fd, const BYTE* data, DWORD size, DWORD* written, DWORD* error) {
  *written = 0;
  while (*written < size) {
    ssize_t n = ::write(fd, data + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR && !cancelWaits.load()) {
        continue;
      }
      *error = errno == EINTR ? ERROR_OPERATION_ABORTED : ErrorFromErrno(errno);
      return false;
    }
    *written += static_cast<DWORD>(n);
  }
  return true;
}

// Waits for `events` on fd for up to timeoutMs: 1 ready, 0 timed out, -1
// failed (errno set; ECANCELED when the wait was cancelled).
int WaitFor(int fd, short events, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cancelWaits.load()) {
      errno = ECANCELED;
      return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      return 0;
    }
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
    if (ready > 0) {
      return 1;
    }
    if (ready < 0 && errno != EINTR) {
      return -1;
    }
  }
}

bool IsDrivePath(wstring_view path) {
  return path.size() >= 3 && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') &&
         path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// A file written under a temporary name beside its target and renamed at the
// end, so that the named file is either absent or complete. The temporary
// file is the owner's alone and locked while it is written: one nobody locks
// is the leftover of a run that died.
class FilePort : public Port {
 public:
  FilePort(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  ~FilePort() override { Abort(); }

  bool Write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) override {
    return WriteAll(fd_, data, size, written, error);
  }

  bool Finish(DWORD* error) override {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      *error = ErrorFromErrno(errno);
      ::unlink(temp_.c_str());
      return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
      *error = ErrorFromErrno(ec.value());
      ::unlink(temp_.c_str());
      return false;
    }
    done_ = true;
    return true;
  }

  void Abort() override {
    if (!done_) {
      ::unlink(temp_.c_str());  // before the lock goes with the descriptor
      done_ = true;
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::string PartFile() const override { return done_ ? std::string() : temp_.string(); }

 private:
  std::filesystem::path target_, temp_;
  int fd_;
  bool done_ = false;
};

// Anything that is not a regular file (a device, a FIFO, standard output) is
// written straight into: it cannot be replaced by a rename, and what it has
// taken cannot be taken back, so an aborted job only stops writing.
class StreamPort : public Port {
 public:
  explicit StreamPort(int fd) : fd_(fd) {}
  ~StreamPort() override { Abort(); }

  bool Write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) override {
    return WriteAll(fd_, data, size, written, error);
  }

  bool Finish(DWORD* error) override {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      *error = ErrorFromErrno(errno);
      return false;
    }
    return true;
  }

  void Abort() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

class NullPort : public Port {
 public:
  bool Write(const BYTE*, DWORD size, DWORD* written, DWORD*) override {
    nullPortBytes += size;
    *written = size;
    return true;
  }
  bool Finish(DWORD*) override { return true; }
  void Abort() override {}
};

// Raw TCP: connects at the first write, so that a refused or unreachable
// printer is reported by WritePrinter; every wait is bounded by the time-outs.
class SocketPort : public Port {
 public:
  SocketPort(std::string host, std::string service)
      : host_(std::move(host)), service_(std::move(service)) {}
  ~SocketPort() override { Abort(); }

  bool Write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) override {
    *written = 0;
    if (fd_ < 0 && !Connect(error)) {
      return false;
    }
    int timeout = TimeoutMs(writeTimeoutMs, "XL_SPOOL_WRITE_TIMEOUT_MS", kDefaultTimeoutMs);
    while (*written < size) {
      ssize_t n = ::send(fd_, data + *written, size - *written, MSG_NOSIGNAL);
      if (n >= 0) {
        *written += static_cast<DWORD>(n);
        continue;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        *error = NetError(errno);
        return false;
      }
      // The printer takes nothing for the whole time-out: the job fails.
      int ready = WaitFor(fd_, POLLOUT, timeout);
      if (ready == 0) {
        *error = ERROR_TIMEOUT;
        return false;
      }
      if (ready < 0) {
        *error = errno == ECANCELED ? ERROR_OPERATION_ABORTED : NetError(errno);
        return false;
      }
    }
    return true;
  }

  bool Finish(DWORD*) override {
    if (fd_ < 0) {
      return true;  // nothing was sent
    }
    // Half-close, then let the printer take everything: reading until it
    // closes (or briefly falls silent) keeps unread input from turning the
    // close into a reset that could discard the job's tail.
    ::shutdown(fd_, SHUT_WR);
    BYTE sink[512];
    for (int i = 0; i < 64; ++i) {
      if (WaitFor(fd_, POLLIN, 500) <= 0 || ::recv(fd_, sink, sizeof sink, 0) <= 0) {
        break;
      }
    }
    Abort();
    return true;
  }

  void Abort() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  static DWORD NetError(int e) {
    switch (e) {
      case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
      case EPIPE:
      case ECONNRESET:
      case ECONNABORTED:
        return ERROR_NETNAME_DELETED;
      case ETIMEDOUT:
        return ERROR_TIMEOUT;
      case ECANCELED:
        return ERROR_OPERATION_ABORTED;
      case ENETUNREACH:
      case EHOSTUNREACH:
        return ERROR_BAD_NETPATH;
      default:
        return ERROR_UNEXP_NET_ERR;
    }
  }

  bool Connect(DWORD* error) {
    if (failed_) {
      *error = failedWith_;
      return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host_.c_str(), service_.c_str(), &hints, &list) != 0) {
      return Failed(ERROR_BAD_NET_NAME, error);
    }
    int timeout = TimeoutMs(connectTimeoutMs, "XL_SPOOL_CONNECT_TIMEOUT_MS", kDefaultTimeoutMs);
    DWORD last = ERROR_BAD_NET_NAME;
    for (addrinfo* a = list; a && fd_ < 0; a = a->ai_next) {
      int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        last = NetError(errno);
        continue;
      }
      int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
      int err = rc == 0 ? 0 : errno;
      if (err == EINPROGRESS) {
        int ready = WaitFor(fd, POLLOUT, timeout);
        if (ready == 0) {
          err = ETIMEDOUT;
        } else if (ready < 0) {
          err = errno;
        } else {
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
      }
      if (err == 0) {
        fd_ = fd;
      } else {
        last = NetError(err);
        ::close(fd);
      }
    }
    ::freeaddrinfo(list);
    return fd_ >= 0 || Failed(last, error);
  }

  bool Failed(DWORD code, DWORD* error) {
    failed_ = true;
    failedWith_ = code;
    *error = code;
    return false;
  }

  std::string host_, service_;
  int fd_ = -1;
  bool failed_ = false;
  DWORD failedWith_ = 0;
};

// The descriptor a path names for itself: standard output and error, and
// the per-process descriptor folders; -1 for any other path.
int DescriptorNamed(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text == "/dev/stdout") {
    return STDOUT_FILENO;
  }
  if (text == "/dev/stderr") {
    return STDERR_FILENO;
  }
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(folder);
    if (text.size() > n && text.compare(0, n, folder) == 0 &&
        text.find_first_not_of("0123456789", n) == std::string::npos && text.size() - n < 9) {
      return std::atoi(text.c_str() + n);
    }
  }
  return -1;
}

// The file a path ends at: symbolic links followed, so that a link is
// written through to its target rather than replaced.
bool FollowLinks(std::filesystem::path* path, DWORD* error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return true;
    }
    std::error_code ec;
    std::filesystem::path to = std::filesystem::read_symlink(*path, ec);
    if (ec) {
      *error = ErrorFromErrno(ec.value());
      return false;
    }
    *path = to.is_absolute() ? to : path->parent_path() / to;
  }
  *error = ErrorFromErrno(ELOOP);
  return false;
}

std::unique_ptr<Port> OpenFile(const std::filesystem::path& requested, DWORD* error) {
  if (int named = DescriptorNamed(requested); named >= 0) {
    int fd = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      *error = ERROR_INVALID_HANDLE;  // the descriptor is not open
      return nullptr;
    }
    return std::make_unique<StreamPort>(fd);
  }
  std::filesystem::path target = requested;
  if (!FollowLinks(&target, error)) {
    return nullptr;
  }
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      *error = ErrorFromErrno(errno);
      return nullptr;
    }
    return std::make_unique<StreamPort>(fd);
  }
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                              "." + std::to_string(++counter) + ".part");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  (void)::flock(fd, LOCK_EX);
  return std::make_unique<FilePort>(target, temp, fd);
}

}  // namespace

Port::~Port() = default;

std::string Port::PartFile() const {
  return {};
}

std::unique_ptr<Port> OpenPort(const wstring& portName, const wstring& outputFile, DWORD* error) {
  std::filesystem::path host;
  if (!outputFile.empty()) {
    if (IsDrivePath(outputFile)) {
      if (!MapPath(outputFile.c_str(), &host)) {
        *error = GetLastError();
        return nullptr;
      }
    } else {
      host = std::filesystem::absolute(ToUtf8(outputFile));
    }
    return OpenFile(host, error);
  }
  if (EqualNoCase(portName, u"FILE:")) {
    *error = ERROR_INVALID_PARAMETER;  // a FILE: port needs the output file
    return nullptr;
  }
  if (EqualNoCase(portName, u"null:")) {
    return std::make_unique<NullPort>();
  }
  constexpr wstring_view socket = u"socket://";
  if (portName.size() > socket.size() && EqualNoCase(portName.substr(0, socket.size()), socket)) {
    wstring rest = portName.substr(socket.size());
    size_t colon = rest.rfind(u':');
    std::string hostName = ToUtf8(rest.substr(0, colon));
    // A bracketed IPv6 address: [::1]:9100.
    if (hostName.size() > 2 && hostName.front() == '[' && hostName.back() == ']') {
      hostName = hostName.substr(1, hostName.size() - 2);
    }
    return std::make_unique<SocketPort>(hostName, ToUtf8(rest.substr(colon + 1)));
  }
  if (IsDrivePath(portName)) {
    if (!MapPath(portName.c_str(), &host)) {
      *error = GetLastError();
      return nullptr;
    }
    return OpenFile(host, error);
  }
  *error = ERROR_UNKNOWN_PORT;
  return nullptr;
}

}  // namespace spool

void CancelPortWaits(bool cancelled) {
  spool::cancelWaits.store(cancelled);
}

void SetPortTimeouts(int connectMs, int writeMs) {
  spool::connectTimeoutMs.store(connectMs);
  spool::writeTimeoutMs.store(writeMs);
}

uint64_t NullPortBytes() {
  return spool::nullPortBytes.load();
}

void ResetNullPortBytes() {
  spool::nullPortBytes.store(0);
}

}  // namespace plat
