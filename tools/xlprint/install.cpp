/*
 * Installs and maintains the driver and its printer through the spooler API, and provides helpers
 * that other commands share. InstallDriver stages the driver files, registers them and copies the
 * system files. InstallPrinter either adds the printer and lets the configuration library set it
 * up through a printer event, or refreshes a printer that already exists. EnsurePrinter does both,
 * but only for the default printer. Installable options come from the model's printer settings
 * block: InstalledOptions lists them, SetInstalledOptions changes them and rewrites the printer
 * data derived from them, and CheckInstalledOptions refuses jobs they exclude. ErrorText and
 * CheckMachine turn error codes and an unusable machine store into messages for the user.
 */
#include "install.h"

#include <base/machine.h>
#include <base/wstr.h>
#include <spooler/spooler_host.h>
#include <store/store.h>

#include <unistd.h>
#include <winddiui.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/devmode_defaults.h"
#include "common/model_keywords.h"
#include "common/printer_data.h"
#include "common/shared_model.h"
#include "print_config.h"

namespace xlprint {
namespace {

using plat::FromUtf8;

// The driver's files: driver, data file, configuration library first, then
// the libraries and data files it needs beside them.
constexpr const char* kDriverLibrary = "libxlrender.so";
constexpr const char* kConfigLibrary = "libxlconfig.so";
constexpr const char* kDataFile = "KQ5800.PPD";
// InstallDriver skips any of these that are missing from the binary directory.
constexpr const char* kDependents[] = {"libxlstring.so", "libxlcolors.so", "KQ5800.DAT",
                                       "odkq5800.dat",   "oekq5800.dat",   "owkq5800.ini",
                                       "oakq5800.dat"};
// Files an installer puts into the system directory: the administrator file
// (the factory record; the machine's own record lives in the registry and
// wins over it) always, the per-machine settings copy only when the machine
// has none yet, since it holds the site's settings.
constexpr const char* kSystemFiles[] = {"oakq5800.dat"};
// Copied only when the system directory does not already hold the file.
constexpr const char* kSystemFilesOnce[] = {"odkq5800.dat"};
// Checked for before anything is staged.
constexpr const char* kRequiredDependents[] = {"libxlstring.so"};

// How to get past a machine root that cannot be used.
constexpr char kRecovery[] = "use another one with --machine DIR";

std::string MachineText() {
  return plat::MachineRoot().string();
}

// Returns the path the staged file has for the spooler, or throws with the error text.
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
  // The folder is named after the process, so installs running at the same time do not collide. It
  // is removed on success and on failure.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("xlprint-stage-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // overwrite_existing replaces a leftover copy of the same name.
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
  // Only ERROR_INVALID_PRINTER_NAME counts as absent; any other error throws.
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

std::string Lower(std::string s) {
  // Converting through unsigned char keeps bytes above 127 out of the negative range that tolower
  // does not accept.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    out += (out.empty() ? "" : ", ") + v;
  }
  return out;
}

// The printer's model, released at the end.
using ModelHold = std::unique_ptr<model::BinaryModel, void (*)(model::BinaryModel*)>;
// The returned holder calls ReleaseModel when it goes out of scope.
ModelHold ModelOf(HANDLE printer) {
  model::BinaryModel* m = model::AcquireModel(printer, false);
  if (m == nullptr) {
    throw Failure("cannot read the printer's model");
  }
  return ModelHold(m, model::ReleaseModel);
}

// The installable options' selections of the printer's settings block, one
// byte per printer-sticky feature.
model::PrinterSettingsBlock SettingsBlock(HANDLE printer, const model::BinaryModel& m) {
  return model::ReadPrinterSettings(printer, m, model::SettingsReader::kConfig,
                                    xl::IsMetricLocale());
}

// What the installable features of the model mean for the printer data the
// document defaults are built from: the bit of the installed accessories
// ("ACC") each one stands for.
struct AccessoryFeature {
  const char* keyword;
  DWORD accessoryBit;
};
// Each bit is set in ACC when its feature is installed and cleared when it is not. Bits not listed
// here are left as they were.
constexpr AccessoryFeature kAccessoryFeatures[] = {
    {"LowerTray", 0x01},   // the second tray
    {"DuplexUnit", 0x04},  // the duplex unit
    {"HardDisk", 0x08},    // a storage device: the printer collates from it
};
constexpr char kLowerTray[] = "LowerTray";
constexpr char kDuplexUnit[] = "DuplexUnit";

// The leading number of an option's value (installed memory in bytes).
long long OptionNumber(const model::BinaryModel& m, const model::BinaryOption* o) {
  // Skips leading spaces and quotes. For example, ` "268435456"` gives 268435456 because strtoll
  // stops at the closing quote. Null text gives 0.
  const char* text = m.Text(o->invocation);
  while (text != nullptr && (*text == ' ' || *text == '"')) {
    ++text;
  }
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}

// Throws with the numeric error code.
void Store(HANDLE printer, const char16_t* name, DWORD value) {
  if (!model::WritePrinterDword(printer, name, value)) {
    throw Failure("cannot store printer data " + plat::ToUtf8(name) + " (error " +
                  std::to_string(GetLastError()) + ")");
  }
}

// Writes the printer data that follows from the installable selections, as
// the printer properties' accessories page does on OK.
void StoreInstalledOptions(HANDLE printer,
                           const model::BinaryModel& m,
                           model::PrinterSettingsBlock block) {
  // In the model's numbering, printer features follow document features, hence docs + i.
  const size_t docs = m.DocumentFeatureCount();
  DWORD accessories = 0;
  // ACC starts from its stored value, so bits outside the table survive. A missing value starts at
  // 0.
  if (!model::ReadPrinterDword(printer, model::pd::kACC, &accessories)) {
    accessories = 0;
  }
  DWORD tray2 = model::kTrayNotInstalled;
  (void)model::ReadPrinterDword(printer, model::pd::kTray2, &tray2);
  // Bounded by both the model's feature count and the block's count.
  for (size_t i = 0; i < m.PrinterFeatureCount() && i < block.installableCount; ++i) {
    const model::BinaryFeature* f = m.Feature(docs + i);
    const std::string keyword = m.Text(f->name);
    const int feature = static_cast<int>(docs + i);
    const bool installed = !model::OptionIsOff(m, feature, block.installable[i]);
    for (const AccessoryFeature& a : kAccessoryFeatures) {
      if (keyword == a.keyword) {
        accessories = installed ? (accessories | a.accessoryBit) : (accessories & ~a.accessoryBit);
      }
    }
    if (keyword == kDuplexUnit) {
      Store(printer, model::pd::kUnitDuplex, installed ? 1 : 0);
    }
    if (keyword == kLowerTray) {
      // An installed tray keeps the paper kind assigned to it.
      if (!installed) {
        tray2 = model::kTrayNotInstalled;
      } else if (tray2 == model::kTrayNotInstalled) {
        tray2 = model::kTrayAnyPaper;
      }
    }
    if (f == m.TypedFeature(model::kFeatureVMOption)) {
      const model::BinaryOption* o = m.Option(f, block.installable[i]);
      const model::BinaryVmOption* vm = m.VmOption(f, block.installable[i]);
      long long bytes = o ? OptionNumber(m, o) : 0;
      if (bytes > 0) {
        // Bytes are stored as MiB: 268435456 >> 20 gives 256. A value of zero or less stores
        // nothing.
        Store(printer, model::pd::kRAM, static_cast<DWORD>(bytes >> 20));
      }
      if (vm != nullptr && vm->memory != 0) {
        // freeMemory changes the local copy of the block, which WritePrinterSettings writes below.
        block.freeMemory = vm->memory;
      }
    }
  }
  // ACC and Tray2 are written after the loop, and the settings block last.
  Store(printer, model::pd::kACC, accessories);
  Store(printer, model::pd::kTray2, tray2);
  if (!model::WritePrinterSettings(printer, block)) {
    throw Failure("cannot store the printer's installed options (error " +
                  std::to_string(GetLastError()) + ")");
  }
}

void CopyToSystem(const std::filesystem::path& file, bool keepExisting) {
  WCHAR system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::filesystem::path folder;
  // GetSystemDirectoryW returns 0 on failure, or a size of MAX_PATH or more when the buffer is too
  // small; both cases are refused.
  if (n == 0 || n >= MAX_PATH || !plat::MapPath(system, &folder)) {
    throw Failure("cannot find the machine's system directory");
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path target = folder / file.filename();
  // With keepExisting, an existing target is left untouched.
  if (keepExisting && std::filesystem::exists(target, ec)) {
    return;
  }
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    throw Failure("cannot copy " + file.string() + " into the system directory (" + ec.message() +
                  ")");
  }
}

// Files missing from binDir are skipped.
void InstallSystemFiles(const std::filesystem::path& binDir) {
  for (const char* name : kSystemFiles) {
    if (std::filesystem::exists(binDir / name)) {
      CopyToSystem(binDir / name, false);
    }
  }
  for (const char* name : kSystemFilesOnce) {
    if (std::filesystem::exists(binDir / name)) {
      CopyToSystem(binDir / name, true);
    }
  }
}

using PrinterEventFn = BOOL WINAPI(LPWSTR, INT, DWORD, LPARAM);
using UpgradePrinterFn = BOOL WINAPI(DWORD, LPBYTE);

// Raises a printer event in the printer's configuration library, as the
// spooler does when a printer is added or its driver's files change.
void PrinterEvent(const std::string& name, INT event) {
  // The printer is opened with use access only. A FALSE result from the library's entry point
  // becomes a Failure.
  Printer printer(name);
  ConfigLibrary config(printer.get());
  std::u16string wide = FromUtf8(name);
  if (!config.Entry<PrinterEventFn>("DrvPrinterEvent")(wide.data(), event, 0, 0)) {
    throw Failure("the driver could not set printer \"" + name + "\" up");
  }
}

// A printer installed before: the driver's upgrade, then the refresh that
// installs what the new driver files bring.
void RefreshPrinter(const std::string& name) {
  {
    // The block closes the printer and library before PrinterEvent opens its own.
    Printer printer(name);
    ConfigLibrary config(printer.get());
    std::u16string wide = FromUtf8(name);
    DRIVER_UPGRADE_INFO_1 info{wide.data(), nullptr};
    config.Entry<UpgradePrinterFn>("DrvUpgradePrinter")(1, reinterpret_cast<BYTE*>(&info));
  }
  PrinterEvent(name, PRINTER_EVENT_CACHE_REFRESH);
}

}  // namespace

// Machine store errors name the root path in their message. Any unlisted code becomes "error N".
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

// Checks in order: the root is a folder, the root can be written and searched, and the store opens
// and passes an integrity check.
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
    // quick_check returns one row, "ok", when the database is sound. Anything else counts as
    // damaged.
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

// Returns one entry per printer feature. The selection comes from the block within
// installableCount, and from the feature's default beyond it.
std::vector<InstalledOption> InstalledOptions(HANDLE printer, const model::BinaryModel& m) {
  const model::PrinterSettingsBlock block = SettingsBlock(printer, m);
  const size_t docs = m.DocumentFeatureCount();
  std::vector<InstalledOption> out;
  for (size_t i = 0; i < m.PrinterFeatureCount(); ++i) {
    const model::BinaryFeature* f = m.Feature(docs + i);
    InstalledOption option;
    option.keyword = m.Text(f->name);
    option.text = m.Text(f->translation);
    for (size_t o = 0; o < m.OptionCount(f); ++o) {
      option.options.push_back(m.Text(m.Option(f, o)->keyword));
    }
    option.selected = i < block.installableCount ? block.installable[i] : f->defaultValue;
    out.push_back(option);
  }
  return out;
}

// Matches names and values without regard to case. Every choice is checked before anything is
// written, so a bad choice throws and leaves the printer unchanged. All changes are then stored
// together.
void SetInstalledOptions(const std::string& printerName, const std::vector<std::string>& choices) {
  std::u16string wide = FromUtf8(printerName);
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE handle = nullptr;
  if (!OpenPrinterW(wide.data(), &handle, &access)) {
    throw Failure("unknown printer \"" + printerName + "\"");
  }
  std::unique_ptr<void, BOOL (*)(HANDLE)> closer(handle, ClosePrinter);
  ModelHold m = ModelOf(handle);
  model::PrinterSettingsBlock block = SettingsBlock(handle, *m);
  std::vector<InstalledOption> known = InstalledOptions(handle, *m);
  for (const std::string& choice : choices) {
    size_t eq = choice.find('=');
    std::string name = Lower(choice.substr(0, eq));
    std::vector<std::string> names;
    const InstalledOption* feature = nullptr;
    for (const InstalledOption& k : known) {
      names.push_back(k.keyword);
      // If two keywords differ only in case, the last match wins.
      if (Lower(k.keyword) == name) {
        feature = &k;
      }
    }
    // Without an '=', eq is npos, so the whole choice is taken as the name and the call throws.
    if (eq == std::string::npos || feature == nullptr) {
      throw Failure("--option: \"" + choice +
                    "\" names no installable option (use NAME=VALUE, NAME one of: " + Join(names) +
                    ")");
    }
    std::string value = Lower(choice.substr(eq + 1));
    auto it = std::find_if(feature->options.begin(), feature->options.end(),
                           [&](const std::string& o) { return Lower(o) == value; });
    if (it == feature->options.end()) {
      throw Failure("--option " + feature->keyword + ": \"" + choice.substr(eq + 1) +
                    "\" is not allowed (allowed: " + Join(feature->options) + ")");
    }
    // InstalledOptions adds one entry per printer feature in order, so the entry's index is the
    // feature's slot in the block.
    size_t slot = static_cast<size_t>(feature - known.data());
    block.installable[slot] = static_cast<uint8_t>(it - feature->options.begin());
    // The count grows to cover the slot written. For example, count 2 with slot 4 becomes 5, and
    // slots 2 and 3 keep what the block held.
    block.installableCount =
        std::max<uint16_t>(block.installableCount, static_cast<uint16_t>(slot + 1));
  }
  StoreInstalledOptions(handle, *m, block);
}

void CheckInstalledOptions(HANDLE printer,
                           const model::BinaryModel& m,
                           const xl::DriverDevmode& dm) {
  const model::PrinterSettingsBlock block = SettingsBlock(printer, m);
  const size_t docs = m.DocumentFeatureCount();
  // The first installed option that excludes option `option` of document
  // feature `feature`, as "Feature=Option".
  auto excludedBy = [&](int feature, int option) -> std::string {
    // Returns the first installed selection that constrains the option, scanning in feature order.
    for (size_t g = 0; g < block.installableCount && g < m.PrinterFeatureCount(); ++g) {
      int installed = block.installable[g];
      int gi = static_cast<int>(docs + g);
      if (model::IsConstrained(m, feature, option, gi, installed)) {
        const model::BinaryFeature* f = m.Feature(docs + g);
        const model::BinaryOption* o = m.Option(f, static_cast<size_t>(installed));
        return std::string(m.Text(f->name)) + "=" + (o ? m.Text(o->keyword) : "?");
      }
    }
    return {};
  };
  // Always throws. The hint names the part of "Feature=Option" before '='.
  auto refuse = [](const std::string& what, const std::string& installed) {
    std::string feature = installed.substr(0, installed.find('='));
    throw Failure(what + " is not installed on this printer (" + installed +
                  "); if the printer has it, declare it with: xlprint install --option " + feature +
                  "=...");
  };
  // The paper sources of the job: the first page's, and the other pages' when
  // they are fed from another one.
  const model::BinaryFeature* slots = m.TypedFeature(model::kFeatureInputSlot);
  // The second bin is checked only when other pages come from another tray.
  std::vector<int> bins{dm.dm.dmDefaultSource};
  if (dm.priv.traySeparate) {
    bins.push_back(dm.priv.anotherTray);
  }
  for (size_t o = 0, n = slots ? m.OptionCount(slots) : 0; o < n; ++o) {
    const model::BinaryOption* option = m.Option(slots, o);
    // Only slots whose bin the job actually uses are checked.
    if (std::find(bins.begin(), bins.end(), model::InputSlotBin(m.Text(option->keyword))) ==
        bins.end()) {
      continue;
    }
    std::string by = excludedBy(m.FeatureNumber(slots), static_cast<int>(o));
    if (!by.empty()) {
      refuse(std::string("--source: the paper source \"") + m.Text(option->translation) + "\"", by);
    }
  }
  // The document features the job selects; two-sided printing without a
  // duplex unit is manual, not refused.
  const model::BinaryFeature* duplex = m.TypedFeature(model::kFeatureDuplex);
  // Bounded by the DEVMODE's own count, the model's document features and the array's size.
  const size_t count =
      std::min<size_t>({dm.priv.featureCount, docs, sizeof dm.priv.featureSelection});
  for (size_t i = 0; i < count; ++i) {
    const model::BinaryFeature* f = m.Feature(i);
    const uint8_t selected = dm.priv.featureSelection[i];
    // Paper sources were handled above, and duplex without a unit is printed manually.
    if (selected == model::kNoOption || f == duplex || f == slots) {
      continue;
    }
    std::string by = excludedBy(static_cast<int>(i), selected);
    if (!by.empty()) {
      const model::BinaryOption* o = m.Option(f, selected);
      refuse(
          std::string(m.Text(f->translation)) + " \"" + (o ? m.Text(o->translation) : "?") + "\"",
          by);
    }
  }
}

void InstallDriver(const std::filesystem::path& binDir) {
  // Every required file must exist before anything is staged.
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
  // The dependents form a list of names, each followed by 0, with a final 0 after the last, for
  // example "a\0b\0\0". The .so names are included so the loader finds them beside the renamed
  // libraries.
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
  // The driver is registered at level 3, with the paths staged above.
  if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) {
    throw Failure("cannot install the driver (" + ErrorText(GetLastError()) + ")");
  }
  // System files are copied only after the driver has been added.
  InstallSystemFiles(binDir);
}

// Returns true when the printer was added, and false when an existing printer was refreshed.
bool InstallPrinter(const std::string& name, const std::string& port) {
  if (PrinterExists(name)) {
    RefreshPrinter(name);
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
  // The handle from AddPrinterW is closed first, because PrinterEvent opens the printer again by
  // name.
  ClosePrinter(h);
  // The spooler tells the driver about the new printer, which then installs
  // its state (printer data, forms, settings, watermarks, administrator).
  PrinterEvent(name, PRINTER_EVENT_INITIALIZE);
  return true;
}

// Only the default printer is installed on demand, on the FILE: port. Any other missing name
// throws.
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
  // Opened with use access only. An unknown name gets its own message.
  if (!OpenPrinterW(wide.data(), &handle_, &defaults)) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME) {
      throw Failure("unknown printer \"" + name + "\"");
    }
    throw Failure("cannot open printer \"" + name + "\" (" + ErrorText(error) + ")");
  }
}

Printer::~Printer() {
  // Closes the handle only if one was opened.
  if (handle_ != nullptr) {
    ClosePrinter(handle_);
  }
}

}  // namespace xlprint
