// Installing the kq5800 driver and its printers into the machine root through
// the spooler's own calls, the way an installer does.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace xlprint {

inline constexpr char kDefaultPrinter[] = "Xeo kq5800";
inline constexpr char kDriverName[] = "Xeo kq5800";

// A failure reported to the user as one line.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a platform error code means to the person printing, in words.
std::string ErrorText(DWORD error);

// Checks that the machine root can be used: its folder is there and writable
// and its store opens. Throws Failure saying what is wrong and how to recover.
void CheckMachine();

// Installs (or upgrades) the driver from the files in `binDir`.
void InstallDriver(const std::filesystem::path& binDir);
// Adds a printer of the driver unless one of that name exists; true when added.
bool InstallPrinter(const std::string& name, const std::string& port);
// The printer is installed; the default printer is installed on first use.
void EnsurePrinter(const std::string& name, const std::filesystem::path& binDir);

// An open printer handle, closed at the end.
class Printer {
 public:
  explicit Printer(const std::string& name);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace xlprint
