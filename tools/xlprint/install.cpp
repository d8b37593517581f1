#include "install.h"

#include <base/wstr.h>
#include <spooler/spooler_host.h>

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

std::u16string Stage(const std::filesystem::path& file) {
  std::u16string windowsPath;
  if (!plat::StageDriverFile(file, &windowsPath)) {
    throw Failure("cannot stage driver file " + file.string() + " (error " +
                  std::to_string(GetLastError()) + ")");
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

bool PrinterExists(const std::string& name) {
  HANDLE h = nullptr;
  std::u16string wide = FromUtf8(name);
  if (!OpenPrinterW(wide.data(), &h, nullptr)) {
    return false;
  }
  ClosePrinter(h);
  return true;
}

}  // namespace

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
    throw Failure("cannot install the driver (error " + std::to_string(GetLastError()) + ")");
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
    throw Failure("cannot add printer \"" + name + "\" on port " + port + " (error " +
                  std::to_string(GetLastError()) + ")");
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
    throw Failure("unknown printer \"" + name + "\"");
  }
}

Printer::~Printer() {
  if (handle_ != nullptr) {
    ClosePrinter(handle_);
  }
}

}  // namespace xlprint
