// Starting programs: the program's Windows path is mapped into the machine
// root and the host file started directly with its arguments (posix_spawn,
// never a shell). A process handle keeps the child until it is closed; a
// child still running then is waited for by a thread of its own, so that no
// finished child stays behind.
#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winerror.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "base/handles.h"
#include "base/machine.h"
#include "base/process_host.h"

// The child receives this process's environment as it stands at the moment of the spawn.
extern char** environ;

namespace plat {
namespace {

// This is the kernel object behind both handles that a start returns. Its destructor runs only
// when the object itself is released.
struct ProcessObject : KernelObject {
  pid_t pid = -1;  // -1: a start taken over by the host's starter
  ~ProcessObject() override {
    if (pid > 0) {
      const pid_t child = pid;
      // A detached thread blocks in waitpid, so a child that is still running is reaped whenever
      // it exits, and the thread that closed the handle is not stalled. EINTR restarts the wait.
      std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
};

// Guards the installed starter: Start copies it under this lock, and SetProgramStarter swaps it.
std::mutex starterLock;
// A function-local static, so the starter is constructed on first use whatever the order of static
// initialisation.
ProgramStarter& Starter() {
  static ProgramStarter starter;
  return starter;
}

BOOL Start(LPCWSTR application, LPWSTR commandLine, LPPROCESS_INFORMATION info) {
  std::vector<wstring> arguments =
      commandLine != nullptr ? SplitCommandLine(commandLine) : std::vector<wstring>{};
  wstring program = application != nullptr ? wstring(application) : wstring();
  // With no application name, the first argument names the program; for example, a null
  // application with the line echo.exe "a b" gives echo.exe. If both are empty, the call fails.
  if (program.empty()) {
    if (arguments.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    program = arguments.front();
  }
  // An application name given with an empty or null command line still passes that name to the
  // child as argv[0].
  if (arguments.empty()) {
    arguments.push_back(program);
  }
  auto process = std::make_shared<ProcessObject>();
  // The starter is copied and the lock released before it is called. A starter can therefore call
  // SetProgramStarter without deadlocking on the non-recursive mutex, and replacing the starter
  // during the call does not destroy the function that is running.
  ProgramStarter starter;
  {
    std::lock_guard<std::mutex> hold(starterLock);
    starter = Starter();
  }
  const ProgramStart answer =
      starter ? starter(program, commandLine != nullptr ? wstring(commandLine) : wstring())
              : ProgramStart::kNotTaken;
  // No error is set here, so the caller sees the last error that the starter set.
  if (answer == ProgramStart::kRefused) {
    return FALSE;
  }
  // kTaken skips this block: pid stays -1, no host child exists, and the handles below are still
  // handed out.
  if (answer == ProgramStart::kNotTaken) {
    std::filesystem::path host;
    if (!MapPath(program.c_str(), &host)) {
      return FALSE;
    }
    struct stat st {};
    // stat follows links; anything missing, or anything that is not a regular file (a folder, for
    // example), is reported as not found.
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // Only the owner's execute bit is checked.
    if ((st.st_mode & S_IXUSR) == 0) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return FALSE;
    }
    // texts is filled completely before argv takes pointers into its strings, and both outlive the
    // spawn. Growing texts afterwards could move those strings and leave argv pointing at the old
    // ones.
    std::vector<std::string> texts;
    for (const wstring& a : arguments) {
      texts.push_back(ToUtf8(a));
    }
    std::vector<char*> argv;
    for (std::string& t : texts) {
      argv.push_back(t.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Arguments go straight into the program's argv with no shell in between, so text such as
    // $(...) or ; reaches the program literally. Every spawn error is reported as
    // ERROR_BAD_EXE_FORMAT.
    if (posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return FALSE;
    }
    process->pid = pid;
  }
  info->hProcess = NewHandle(process);
  // The stand-in has no threads of other processes to hand out: the thread
  // handle names the same process object.
  info->hThread = NewHandle(process);
  // A start taken by a starter has no host pid and reports id 0.
  info->dwProcessId = process->pid > 0 ? DWORD(process->pid) : 0;
  info->dwThreadId = info->dwProcessId;
  return TRUE;
}

}  // namespace

// The swap happens under starterLock. Passing an empty function sends starts back to the host, and
// the previous starter that comes back lets a caller restore it.
ProgramStarter SetProgramStarter(ProgramStarter starter) {
  std::lock_guard<std::mutex> hold(starterLock);
  ProgramStarter previous = std::move(Starter());
  Starter() = std::move(starter);
  return previous;
}

std::vector<wstring> SplitCommandLine(wstring_view line) {
  std::vector<wstring> out;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    if (i >= n) {
      break;
    }
    wstring arg;
    bool quoted = false;
    // While quoted is set, blanks and tabs become part of the argument; otherwise the argument
    // ends at the first unquoted blank, or at the end of the line.
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      // For the input a\\"b c" d, two backslashes give one; because the count is even, the quote
      // opens a group, the blank is kept, the next quote closes it, and the result is {a\b c, d}.
      if (i < n && line[i] == '"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) {
          arg.push_back(u'"');
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back(u'"');  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // The character after the backslashes is taken only if it still belongs to the argument,
        // because the run of backslashes may have stopped at a blank or at the end of the line.
        arg.append(slashes, u'\\');
        if (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
          arg.push_back(line[i]);
          ++i;
        }
      }
    }
    // The argument is pushed even when it is empty, so "" yields one empty argument.
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace plat

// Returns the host's own process id.
extern "C" DWORD WINAPI GetCurrentProcessId(void) {
  return static_cast<DWORD>(::getpid());
}

// Security attributes, inheritance and creation flags are ignored; lpStartupInfo must not be null,
// but its contents are never read.
extern "C" BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName,
                                      LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES,
                                      LPSECURITY_ATTRIBUTES,
                                      BOOL,
                                      DWORD,
                                      LPVOID lpEnvironment,
                                      LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation) {
  // A separate environment or working folder is not something the stand-in's
  // starts can honour: refused rather than ignored.
  if (lpStartupInfo == nullptr || lpProcessInformation == nullptr || lpEnvironment != nullptr ||
      lpCurrentDirectory != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return plat::Start(lpApplicationName, lpCommandLine, lpProcessInformation);
}

extern "C" BOOL WINAPI CreateProcessAsUserW(HANDLE hToken,
                                            LPCWSTR lpApplicationName,
                                            LPWSTR lpCommandLine,
                                            LPSECURITY_ATTRIBUTES a,
                                            LPSECURITY_ATTRIBUTES t,
                                            BOOL inherit,
                                            DWORD flags,
                                            LPVOID lpEnvironment,
                                            LPCWSTR lpCurrentDirectory,
                                            LPSTARTUPINFOW lpStartupInfo,
                                            LPPROCESS_INFORMATION lpProcessInformation) {
  // The stand-in has one user: every token is that user's.
  if (hToken == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Any non-null token is accepted without being examined, and the call is forwarded unchanged.
  return CreateProcessW(lpApplicationName, lpCommandLine, a, t, inherit, flags, lpEnvironment,
                        lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}

// A handle that is not a process fails without setting an error here. A process handle always
// fails with ERROR_NOT_GUI_PROCESS, and the timeout is never waited out.
extern "C" DWORD WINAPI WaitForInputIdle(HANDLE hProcess, DWORD) {
  if (!plat::HandleAs<plat::ProcessObject>(hProcess)) {
    return WAIT_FAILED;
  }
  SetLastError(ERROR_NOT_GUI_PROCESS);
  return WAIT_FAILED;
}
