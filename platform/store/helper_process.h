// A second process for tests: this test program started again (fork and exec)
// on one test, with the machine root and extra environment given. Helper tests
// are named DISABLED_... so that they run only when asked for.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plat {

inline pid_t StartTestHelper(const std::string& test,
                             const std::filesystem::path& root,
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("XL_MACHINE_ROOT", root.c_str(), 1);
    setenv("XL_TEST_HELPER", "1", 1);
    for (const auto& [name, value] : env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::string filter = "--gtest_filter=" + test;
    execl("/proc/self/exe", "helper", filter.c_str(), "--gtest_also_run_disabled_tests",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The helper's exit status, or minus the signal that ended it.
inline int WaitTestHelper(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

inline bool IsTestHelper() {
  return std::getenv("XL_TEST_HELPER") != nullptr;
}

}  // namespace plat
