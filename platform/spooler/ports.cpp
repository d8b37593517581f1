#include "spooler/ports.h"

#include <errhandlingapi.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winerror.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

bool IsDrivePath(wstring_view path) {
  return path.size() >= 3 && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') &&
         path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// A file written under a temporary name beside its target and renamed at the
// end, so that the named file is either absent or complete.
class FilePort : public Port {
 public:
  FilePort(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  ~FilePort() override { Abort(); }

  bool Write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) override {
    *written = 0;
    while (*written < size) {
      ssize_t n = ::write(fd_, data + *written, size - *written);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        *error = ErrorFromErrno(errno);
        return false;
      }
      *written += static_cast<DWORD>(n);
    }
    return true;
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
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (!done_) {
      ::unlink(temp_.c_str());
      done_ = true;
    }
  }

 private:
  std::filesystem::path target_, temp_;
  int fd_;
  bool done_ = false;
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
    int timeout = TimeoutMs(writeTimeoutMs, "XL_SPOOL_WRITE_TIMEOUT_MS", 90000);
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
      pollfd p{fd_, POLLOUT, 0};
      int ready = ::poll(&p, 1, timeout);
      if (ready == 0) {
        *error = ERROR_TIMEOUT;
        return false;
      }
      if (ready < 0 && errno != EINTR) {
        *error = NetError(errno);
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
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0 || ::recv(fd_, sink, sizeof sink, 0) <= 0) {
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
    int timeout = TimeoutMs(connectTimeoutMs, "XL_SPOOL_CONNECT_TIMEOUT_MS", 10000);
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
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, timeout);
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

std::unique_ptr<Port> OpenFile(const std::filesystem::path& target, DWORD* error) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                              "." + std::to_string(++counter) + ".part");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  return std::make_unique<FilePort>(target, temp, fd);
}

}  // namespace

Port::~Port() = default;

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
