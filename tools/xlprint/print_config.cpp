/*
 * Finds the running program's folder, loads xlconfig.dll from the folder of the printer driver's
 * configuration file, looks up its exports by name, and asks its DrvDocumentProperties for the
 * printer's default DEVMODE. ConfigLibrary owns the loaded module for its whole lifetime, and
 * DefaultDevmode reaches the entry point through it.
 */
#include "print_config.h"

#include <base/wstr.h>

#include "install.h"

namespace xlprint {

std::filesystem::path BinDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the current directory is returned instead.
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

ConfigLibrary::ConfigLibrary(HANDLE printer) {
  DWORD needed = 0;
  // This first call only sizes the buffer; its result is judged by `needed`, not by its return
  // value.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
    throw Failure("cannot read the printer's driver (error " + std::to_string(GetLastError()) +
                  ")");
  }
  std::u16string config = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data())->pConfigFile;
  // With no backslash, find_last_of gives npos and substr keeps the whole path.
  std::u16string dir = config.substr(0, config.find_last_of(u'\\'));
  module_ = LoadLibraryW((dir + u"\\xlconfig.dll").c_str());
  if (module_ == nullptr) {
    throw Failure("cannot load xlconfig.dll from the driver directory (error " +
                  std::to_string(GetLastError()) + ")");
  }
}

ConfigLibrary::~ConfigLibrary() {
  FreeLibrary(module_);
}

FARPROC ConfigLibrary::Export(const char* name) const {
  FARPROC p = GetProcAddress(module_, name);
  if (p == nullptr) {
    throw Failure(std::string("xlconfig.dll does not export ") + name);
  }
  return p;
}

std::vector<BYTE> DefaultDevmode(const ConfigLibrary& config,
                                 HANDLE printer,
                                 const std::string& name) {
  auto* props = config.Entry<DocumentPropertiesFn>("DrvDocumentProperties");
  std::u16string wide = plat::FromUtf8(name);
  // A null output buffer with no mode flags asks only for the size.
  LONG size = props(nullptr, printer, wide.data(), nullptr, nullptr, 0);
  // Sizes above 1 MiB are refused, as are zero and negative ones.
  if (size <= 0 || size > (1 << 20)) {
    throw Failure("the driver reports no DEVMODE size");
  }
  std::vector<BYTE> dm(size);
  if (props(nullptr, printer, wide.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
            DM_OUT_BUFFER) != 1) {  // IDOK
    throw Failure("the driver gives no default DEVMODE (error " + std::to_string(GetLastError()) +
                  ")");
  }
  return dm;
}

}  // namespace xlprint
