// Installing the kq5800 driver and its printers into the machine root through
// the spooler's own calls, the way an installer does.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/binary_model.h"
#include "common/private_devmode.h"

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

// The model's installable options (its printer-sticky features) as a printer
// has them: the feature, its options and the one installed.
struct InstalledOption {
  std::string keyword;  // the feature ("LowerTray")
  std::string text;     // its translation ("Tray 2")
  std::vector<std::string> options;
  size_t selected = 0;
};
std::vector<InstalledOption> InstalledOptions(HANDLE printer, const model::BinaryModel& m);

// Declares installable options from NAME=VALUE choices (feature and option
// keywords, any case) and stores them as the printer properties do: the
// selections in the printer settings block, and the accessories, duplex unit,
// tray and memory values the document defaults are built from. Throws
// Failure naming the allowed names or values; nothing is stored then.
void SetInstalledOptions(const std::string& printerName, const std::vector<std::string>& choices);

// Refuses job settings that the printer's installed options exclude by the
// model's constraints (a paper source in a tray that is not installed). Two-
// sided printing is not refused: without a duplex unit it is manual.
void CheckInstalledOptions(HANDLE printer,
                           const model::BinaryModel& m,
                           const xl::DriverDevmode& dm);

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
