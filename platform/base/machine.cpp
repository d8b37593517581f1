/*
 * Keeps the process's machine root in one mutex-guarded path. SetMachineRoot stores an absolute
 * path. MachineRoot fills the path from the environment on first use if it is still empty, then
 * tries to create the folder on every call and ignores any failure.
 */
#include "base/machine.h"

#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

std::mutex rootLock;
std::filesystem::path chosenRoot;

std::filesystem::path DefaultRoot() {
  if (const char* env = std::getenv("XL_MACHINE_ROOT"); env && *env) {
    return env;
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "kq5800" / "machine";
  }
  const char* home = std::getenv("HOME");
  // If HOME is unset or empty, the root goes under /tmp instead.
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "kq5800" /
         "machine";
}

}  // namespace

std::filesystem::path MachineRoot() {
  std::lock_guard<std::mutex> guard(rootLock);
  if (chosenRoot.empty()) {
    chosenRoot = std::filesystem::absolute(DefaultRoot());
  }
  std::error_code ec;
  std::filesystem::create_directories(chosenRoot, ec);
  return chosenRoot;
}

void SetMachineRoot(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> guard(rootLock);
  chosenRoot = std::filesystem::absolute(root);
}

}  // namespace plat
