/*
 * Keeps secret attribute values out of the process's standard error. Start points descriptor 2 at
 * a pipe and starts a thread running Run, which reads the pipe and cuts the bytes into lines. Each
 * line goes through RedactLogLine and is written to the log file or to a duplicate of the old
 * standard error. Stop puts the saved standard error back, which ends the pipe, so the thread
 * flushes any last partial line and is joined.
 */
#include "log_redact.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace printer_app {
namespace {

// Attributes whose values are secrets.
constexpr std::string_view kSecretAttributes[] = {"xeo-secure-print-pin", "job-password"};

// Retries interrupted writes and continues after short ones. Returns false on any other error, or
// when a write reports zero bytes.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

// The first secret name found anywhere in the line cuts the line just after that name, dropping
// the syntax and value that follow. A trailing newline is put back so the output stays one line
// per line.
std::string RedactLogLine(std::string_view line) {
  for (std::string_view name : kSecretAttributes) {
    size_t at = line.find(name);
    if (at != std::string_view::npos) {
      std::string out(line.substr(0, at + name.size()));
      out += " (hidden)";
      if (!line.empty() && line.back() == '\n') {
        out += '\n';
      }
      return out;
    }
  }
  return std::string(line);
}

bool LogRedactor::Start(const std::string& logFile, std::string* error) {
  int out = -1;
  if (logFile.empty() || logFile == "-") {
    out = ::dup(STDERR_FILENO);
  } else {
    out = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (out < 0) {
    *error = logFile + ": " + std::strerror(errno);
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot open the log pipe: ") + std::strerror(errno);
    ::close(out);
    return false;
  }
  // The old standard error is kept at descriptor 3 or above, closed on exec, so Stop can restore
  // it.
  savedStderr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  // The thread takes over both the read end and the output descriptor, and closes them when the
  // pipe ends.
  thread_ = std::thread(&LogRedactor::Run, this, fds[0], out);
  return true;
}

void LogRedactor::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  // The pipe ends when no descriptor writes to it any more.
  ::dup2(savedStderr_, STDERR_FILENO);
  ::close(savedStderr_);
  savedStderr_ = -1;
  thread_.join();
}

void LogRedactor::Run(int in, int out) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.append(buffer, size_t(n));
    size_t end;
    // Only whole lines are written. A line split across two reads waits in pending, so a secret
    // name cut between reads is still found.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = RedactLogLine(std::string_view(pending).substr(0, end + 1));
      WriteAll(out, line.data(), line.size());
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) {
    std::string line = RedactLogLine(pending);
    WriteAll(out, line.data(), line.size());
  }
  ::close(in);
  ::close(out);
}

}  // namespace printer_app
