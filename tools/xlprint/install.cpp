#include "install.h"

#include <base/machine.h>
#include <base/wstr.h>
#include <spooler/spooler_host.h>
#include <store/store.h>

#include <unistd.h>

#include <vector>

namespace xlprint {
namespace {

using plat::FromUtf8;

// The driver's files: driver, data file, configuration library first, then
// the libraries and data files it needs beside them.
constexpr const char* kDriverLibrary = "libxlrender.so";
constexpr const char* kConfigLibrary = "libxlconfig.so";
constexpr const char* kDataFile = "KQ5800.PPD";
constexpr const char* kDependents[] = {"libxlstring.so", "libxlcolors.so", "KQ5800.DAT",
                                       "odkq5800.dat",   "oekq5800.dat",   "owkq5800.ini"};
constexpr const char* kRequiredDependents[] = {"libxlstring.so"};

// How to get past a machine root that cannot be used.
constexpr char kRecovery[] = "use another one with --machine DIR";

std::string MachineText() {
  return plat::MachineRoot().string();
}

std::u16string Stage(const std::filesystem::path& file) {
  std::u16string windowsPath;
  if (!plat::StageDriverFile(file, &windowsPath)) {
    throw Failure("cannot stage driver file " + file.string() + " (" + ErrorText(GetLastError()) +
                  ")");
  }
  return windowsPath;
}

// The driver and configuration libraries are named by their platform names
// (NAME.dll, which the module loader finds as libNAME.so beside it): the file
// is staged a second time under that name.
std::u16string StageAs(const std::filesystem::path& file, const std::string& name) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("xlprint-stage-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::copy_file(file, dir / name, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) {
    std::filesystem::remove_all(dir, ec);
    throw Failure("cannot stage driver file " + file.string() + " as " + name);
  }
  try {
    std::u16string path = Stage(dir / name);
    std::filesystem::remove_all(dir, ec);
    return path;
  } catch (...) {
    std::filesystem::remove_all(dir, ec);
    throw;
  }
}

// Whether the printer is installed; a store that cannot answer is an error,
// not a missing printer.
bool PrinterExists(const std::string& name) {
  HANDLE h = nullptr;
  std::u16string wide = FromUtf8(name);
  if (!OpenPrinterW(wide.data(), &h, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME) {
      return false;
    }
    throw Failure("cannot look up printer \"" + name + "\" (" + ErrorText(error) + ")");
  }
  ClosePrinter(h);
  return true;
}

}  // namespace

std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_CONNECTION_REFUSED:
      return "the printer refused the connection";
    case ERROR_TIMEOUT:
      return "the printer did not answer in time; --timeout SECONDS waits longer";
    case ERROR_NETNAME_DELETED:
      return "the printer closed the connection";
    case ERROR_BAD_NETPATH:
      return "the printer cannot be reached";
    case ERROR_BAD_NET_NAME:
      return "the printer's host name is unknown";
    case ERROR_UNEXP_NET_ERR:
      return "network error talking to the printer";
    case ERROR_OPERATION_ABORTED:
      return "interrupted";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "the folder does not exist";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "the disk is full";
    case ERROR_WRITE_FAULT:
      return "the output refused the job's bytes";
    case ERROR_INVALID_HANDLE:
      return "the output's file descriptor is not open";
    case ERROR_UNKNOWN_PORT:
      return "the printer's port is unknown";
    case ERROR_PRINT_CANCELLED:
      return "the job was cancelled";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_BUSY:
      return "the machine store " + MachineText() +
             " is busy: another program kept it locked; try again, or wait longer with "
             "--timeout SECONDS";
    case ERROR_FILE_CORRUPT:
      return "the machine store " + MachineText() + " is damaged; " + kRecovery;
    case ERROR_OPEN_FAILED:
      return "the machine store " + MachineText() + " cannot be opened; " + kRecovery;
    default:
      return "error " + std::to_string(error);
  }
}

void CheckMachine() {
  const std::filesystem::path root = plat::MachineRoot();
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    throw Failure("the machine root " + root.string() + " is not a folder; " + kRecovery);
  }
  if (::access(root.c_str(), W_OK | X_OK) != 0) {
    throw Failure("the machine root " + root.string() + " is read-only; make it writable or " +
                  kRecovery);
  }
  // The first use opens the store and checks it is a store of ours.
  DWORD rc = plat::store::Read([](plat::store::Txn& txn) -> DWORD {
    auto s = txn.Prepare("PRAGMA quick_check");
    return s.Step() && s.Text(0) == "ok" ? ERROR_SUCCESS : ERROR_FILE_CORRUPT;
  });
  if (rc == ERROR_FILE_CORRUPT) {
    std::string detail = plat::store::LastStoreMessage();
    throw Failure(
        "the machine store " + (root / plat::store::kDatabaseName).string() + " is damaged" +
        (detail.empty() ? std::string() : " (" + detail.substr(detail.rfind(": ") + 2) + ")") +
        "; move it aside to start the machine afresh, or " + kRecovery);
  }
  if (rc == ERROR_ACCESS_DENIED) {
    throw Failure("the machine store " + (root / plat::store::kDatabaseName).string() +
                  " is read-only; make it writable or " + kRecovery);
  }
  if (rc != ERROR_SUCCESS) {
    throw Failure(ErrorText(rc));
  }
}

void InstallDriver(const std::filesystem::path& binDir) {
  for (const char* name : {kDriverLibrary, kConfigLibrary, kDataFile}) {
    if (!std::filesystem::exists(binDir / name)) {
      throw Failure(std::string("driver file ") + name + " not found in " + binDir.string());
    }
  }
  for (const char* name : kRequiredDependents) {
    if (!std::filesystem::exists(binDir / name)) {
      throw Failure(std::string("driver file ") + name + " not found in " + binDir.string());
    }
  }
  std::u16string driver = StageAs(binDir / kDriverLibrary, "xlrender.dll");
  std::u16string config = StageAs(binDir / kConfigLibrary, "xlconfig.dll");
  std::u16string data = Stage(binDir / kDataFile);
  std::u16string dependents;
  for (const char* name : {kDriverLibrary, kConfigLibrary}) {
    dependents += Stage(binDir / name);
    dependents.push_back(0);
  }
  for (const char* name : kDependents) {
    if (std::filesystem::exists(binDir / name)) {
      dependents += Stage(binDir / name);
      dependents.push_back(0);
    }
  }
  dependents.push_back(0);
  std::u16string driverName = FromUtf8(kDriverName);
  std::u16string environment = u"Windows NT x86";
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = driverName.data();
  info.pEnvironment = environment.data();
  info.pDriverPath = driver.data();
  info.pDataFile = data.data();
  info.pConfigFile = config.data();
  info.pDependentFiles = dependents.data();
  if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) {
    throw Failure("cannot install the driver (" + ErrorText(GetLastError()) + ")");
  }
}

bool InstallPrinter(const std::string& name, const std::string& port) {
  if (PrinterExists(name)) {
    return false;
  }
  std::u16string printerName = FromUtf8(name);
  std::u16string portName = FromUtf8(port);
  std::u16string driverName = FromUtf8(kDriverName);
  std::u16string processor = u"WinPrint";
  PRINTER_INFO_2W p{};
  p.pPrinterName = printerName.data();
  p.pPortName = portName.data();
  p.pDriverName = driverName.data();
  p.pPrintProcessor = processor.data();
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  if (h == nullptr) {
    throw Failure("cannot add printer \"" + name + "\" on port " + port + " (" +
                  ErrorText(GetLastError()) + ")");
  }
  ClosePrinter(h);
  return true;
}

void EnsurePrinter(const std::string& name, const std::filesystem::path& binDir) {
  if (PrinterExists(name)) {
    return;
  }
  if (name != kDefaultPrinter) {
    throw Failure("unknown printer \"" + name + "\"");
  }
  InstallDriver(binDir);
  InstallPrinter(name, "FILE:");
}

Printer::Printer(const std::string& name) {
  std::u16string wide = FromUtf8(name);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(wide.data(), &handle_, &defaults)) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME) {
      throw Failure("unknown printer \"" + name + "\"");
    }
    throw Failure("cannot open printer \"" + name + "\" (" + ErrorText(error) + ")");
  }
}

Printer::~Printer() {
  if (handle_ != nullptr) {
    ClosePrinter(handle_);
  }
}

}  // namespace xlprint
