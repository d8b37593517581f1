// Printer installation and cache refresh (DrvPrinterEvent), driver removal
// (DrvDriverEvent) and driver upgrade (DrvUpgradePrinter): the per-printer
// state the driver keeps outside documents. Every step is best effort: a
// failed read, write or copy leaves the rest to run.
#include <shlobj.h>

#include <string>
#include <vector>

#include "common/printer_data.h"
#include "common/settings_file.h"
#include "common/shared_model.h"
#include "config/services/admin_record.h"
#include "config/services/events.h"
#include "config/services/service_context.h"
#include "config/services/service_strings.h"

namespace xlconfig {
namespace {

using xl::WString;

constexpr WCHAR kDeviceSection[] = TEXT("Device");
constexpr WCHAR kFileSection[] = TEXT("File");
// String resource numbers passed to LoadServiceString: the first gives the language suffix for
// print rates, the second the manual-duplex language code.
constexpr UINT kStringLanguage = 10650;
constexpr UINT kStringDuplexLanguage = 391;

// The texts of the device file's "Device" section copied as they are.
constexpr LPCWSTR kDeviceTexts[] = {model::pd::kDeviceName,    model::pd::kModelName,
                                    model::pd::kSection,       model::pd::kSDCP,
                                    model::pd::kWebUpdateName, model::pd::kDeviceList32};
// The companion file names of the "File" section.
constexpr LPCWSTR kFileNames[] = {
    model::pd::kWatermark, model::pd::kReadback, model::pd::kReadback2, model::pd::kInit,
    model::pd::kExInit,    model::pd::kAdmin,    model::pd::kBmpDLL,    model::pd::kSpooler32,
    model::pd::kSpooler64, model::pd::kBmpDLL64};

// The byte count includes the terminator, so "ab" is stored as 6 bytes.
bool WriteText(HANDLE printer, LPCWSTR name, const WString& value) {
  return SetPrinterDataW(printer, const_cast<LPWSTR>(name), REG_SZ,
                         reinterpret_cast<BYTE*>(const_cast<WCHAR*>(value.c_str())),
                         DWORD((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

// An integer of the device file: the key's decimal value, else `fallback`.
DWORD DeviceInteger(LPCWSTR key, DWORD fallback, LPCWSTR file) {
  WString value;
  // A missing key or a failed read yields the fallback.
  if (!xl::ReadSetting(kDeviceSection, key, &value, 199, file)) {
    return fallback;
  }
  return static_cast<DWORD>(xl::DecimalValue(value));
}

// A rate: the key for the installed language wins over the plain key.
DWORD DeviceRate(LPCWSTR key, DWORD fallback, const WString& language, LPCWSTR file) {
  WString value;
  // The localised key is the plain key, a dot and the language text. It is tried only when the
  // language string is not empty; otherwise the plain key and its fallback apply.
  const WString localised = WString(key) + TEXT(".") + language;
  if (!language.empty() && xl::ReadSetting(kDeviceSection, localised.c_str(), &value, 199, file)) {
    return static_cast<DWORD>(xl::DecimalValue(value));
  }
  return DeviceInteger(key, fallback, file);
}

WString DeviceFilePath(LPCWSTR dataFile) {
  WString path(dataFile);
  const size_t dot = path.rfind(WCHAR('.'));
  const size_t slash = path.find_last_of(TEXT("\\/"));
  // Replaces the extension with DAT: C:\drv\model.bin becomes C:\drv\model.DAT. In C:\a.b\model
  // the dot lies before the last slash, so the result is C:\a.b\model.DAT.
  if (dot == WString::npos || (slash != WString::npos && dot < slash)) {
    path += TEXT(".");
  } else {
    path.resize(dot + 1);
  }
  return path + TEXT("DAT");
}

std::vector<BYTE> DriverInfo2(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  // The first call only reports the size; a size under the structure or above 16 MiB gives an
  // empty result.
  if (needed < sizeof(DRIVER_INFO_2W) || needed > (1u << 24)) {
    return {};
  }
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
    return {};
  }
  // The strings that DRIVER_INFO_2W points to live inside this buffer, so its pointers are valid
  // only while the vector lives.
  return buffer;
}

WString DataFileOf(HANDLE printer) {
  std::vector<BYTE> info = DriverInfo2(printer);
  if (info.empty()) {
    return {};
  }
  const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
  // Copies the data file path before the buffer is freed; an empty result means no path.
  return d->pDataFile != nullptr ? WString(d->pDataFile) : WString();
}

WString WindowsFile(LPCWSTR name) {
  WCHAR folder[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is the size the folder would need, so both failure and truncation
  // give an empty path, which callers treat as no file.
  if (n == 0 || n >= MAX_PATH) {
    return {};
  }
  return WString(folder) + TEXT("\\") + name;
}

// Step 4: the machine's watermark list gets the shipped definitions and
// this printer's selection from the settings file.
void InstallWatermarks(HANDLE printer, const WString& printerName) {
  DWORD needed = 0;
  WCHAR driverDir[MAX_PATH] = {};
  // The shipped list is the watermark companion named in printer data, falling back to
  // owkq5800.ini, in the subfolder 3 of the driver folder.
  if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(driverDir),
                                 sizeof driverDir, &needed)) {
    const WString shipped =
        WString(driverDir) + TEXT("\\3\\") +
        xl::PrinterFileName(printer, model::pd::kWatermark, TEXT("owkq5800.ini"));
    xl::ImportWatermarkList(printerName.c_str(), shipped.c_str());
  }
  const WString settings = xl::InitPath(printer);
  const WString machine = xl::WatermarkFilePath();
  bool imported = false;
  if (!printerName.empty()) {
    WString current;
    // The settings file's list is imported for this printer only when that file names a current
    // watermark; an empty printer name skips this step.
    imported =
        xl::ReadSetting(TEXT("Default WMark"), TEXT("Current"), &current, 199, settings.c_str());
    if (imported) {
      xl::ImportWatermarkList(printerName.c_str(), settings.c_str());
    }
  }
  WString first;
  // When nothing was imported and the machine list has no key 0 in its :vlwatermark: section, a
  // null value deletes the Current key of the section named after the printer, so \\srv\P1 gives
  // P1.
  if (!imported &&
      !xl::ReadSetting(TEXT(":vlwatermark:"), TEXT("0"), &first, 199, machine.c_str())) {
    const size_t slash = printerName.rfind(WCHAR('\\'));
    const WString section = slash == WString::npos ? printerName : printerName.substr(slash + 1);
    WritePrivateProfileStringW(section.c_str(), TEXT("Current"), nullptr, machine.c_str());
  }
}

// Step 6: the language the manual-duplex companion speaks.
void WriteDuplexLanguage(HANDLE printer) {
  const WString number = LoadServiceString(kStringDuplexLanguage);
  // An empty or unknown code falls to the default 1033.
  const int code = number.empty() ? 0 : xl::DecimalValue(number);
  LPCWSTR language = TEXT("1033");
  switch (code) {
    case 1:
      language = TEXT("1043");
      break;
    case 2:
      language = TEXT("1036");
      break;
    case 3:
      language = TEXT("1031");
      break;
    case 5:
      language = TEXT("1034");
      break;
    case 7:
      language = TEXT("1040");
      break;
    default:
      break;
  }
  // The section is the kSpooler32 file name from printer data (default duplexui) without its
  // extension, so duplexui.dll gives duplexui.
  WString section = xl::PrinterFileName(printer, model::pd::kSpooler32, TEXT("duplexui"));
  const size_t dot = section.rfind(WCHAR('.'));
  if (dot != WString::npos) {
    section.resize(dot);
  }
  const WString file = WindowsFile(TEXT("VLPP2KA.INI"));
  // Skipped when the Windows folder could not be read.
  if (!file.empty()) {
    WritePrivateProfileStringW(section.c_str(), TEXT("SplLang"), language, file.c_str());
  }
}

// Step 5: the maker's folder in the common application data.
void CreateMakerFolder() {
  WCHAR folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) !=
      S_OK) {
    return;
  }
  const WString path = WString(folder) + TEXT("\\Xeo");
  // CreateDirectoryW makes only the last level, and its failure is ignored; an existing path is
  // left alone.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    CreateDirectoryW(path.c_str(), nullptr);
  }
}

using RevertFn = HANDLE(WINAPI*)();
using ImpersonateFn = BOOL(WINAPI*)(HANDLE);

// Upgrades the settings block and fills printer data from the settings file.
bool InitPrinterSettings(HANDLE printer, const model::BinaryModel& m) {
  // Reads the settings block before InitPrinterDataFromSettings rewrites printer data, then writes
  // the block back; only the result of the write is returned.
  model::PrinterSettingsBlock block =
      model::ReadPrinterSettings(printer, m, model::SettingsReader::kConfig, xl::IsMetricLocale());
  InitPrinterDataFromSettings(printer);
  return model::WritePrinterSettings(printer, block);
}

}  // namespace

void ImportDeviceFile(HANDLE printer, LPCWSTR dataFile) {
  // A null or empty data file path skips the whole import.
  if (dataFile == nullptr || *dataFile == 0) {
    return;
  }
  const WString file = DeviceFilePath(dataFile);
  for (LPCWSTR name : kDeviceTexts) {
    WString value;
    // Only keys present in the device file overwrite printer data; absent keys leave earlier
    // values in place.
    if (xl::ReadSetting(kDeviceSection, name, &value, 199, file.c_str())) {
      WriteText(printer, name, value);
    }
  }
  // Loaded once and shared by both rate lookups.
  const WString language = LoadServiceString(kStringLanguage);
  (void)model::WritePrinterDword(printer, model::pd::kUnitDuplex,
                                 DeviceInteger(model::pd::kUnitDuplex, 1, file.c_str()));
  (void)model::WritePrinterDword(printer, model::pd::kDeviceType,
                                 DeviceInteger(model::pd::kDeviceType, 0, file.c_str()));
  (void)model::WritePrinterDword(printer, model::pd::kOptionTray,
                                 DeviceInteger(model::pd::kOptionTray, 1, file.c_str()));
  (void)model::WritePrinterDword(printer, model::pd::kPrintRateA4,
                                 DeviceRate(model::pd::kPrintRateA4, 20, language, file.c_str()));
  (void)model::WritePrinterDword(
      printer, model::pd::kPrintRateLetter,
      DeviceRate(model::pd::kPrintRateLetter, 21, language, file.c_str()));
  // The admin companion is remembered while the File section is written, so its printer data is in
  // place before the admin steps run.
  bool admin = false;
  WString adminName;
  for (LPCWSTR name : kFileNames) {
    WString value;
    if (xl::ReadSetting(kFileSection, name, &value, 199, file.c_str()) && !value.empty()) {
      WriteText(printer, name, value);
      // Pointer comparison is enough, because name iterates the same kFileNames entries, one of
      // which is kAdmin.
      if (name == model::pd::kAdmin) {
        admin = true;
        adminName = value;
      }
    }
  }
  // Remote printers get the file names but no admin install or record sync.
  if (admin && !IsRemotePrinter(printer)) {
    InstallAdminFile(printer, adminName.c_str());
    SyncAdminRecord(printer);
  }
}

void InitPrinterDataFromSettings(HANDLE printer) {
  const WString master = xl::ExInitPath(printer);
  const WString copy = xl::InitPath(printer);
  // CopySettingsFile runs on master and copy before any read, and every key below is read from the
  // copy.
  xl::CopySettingsFile(master.c_str(), copy.c_str(), true);
  auto read = [&](LPCWSTR key, WString* value) {
    return xl::ReadSetting(xl::kDefaultSettingSection, key, value, 199, copy.c_str());
  };
  WString value;
  if (read(TEXT("Accessories"), &value)) {
    DWORD optionTray = 1;
    // OptionTray, written by ImportDeviceFile, steers the remap; 1 stays when it cannot be read.
    model::ReadPrinterDword(printer, model::pd::kOptionTray, &optionTray);
    const DWORD acc = model::RemapAccessories(xl::Narrow(value), optionTray);
    // The working values and the tray states are written only after DEFACC is stored. Bit 0 of
    // ListHex(value, 0) decides whether tray 2 is installed.
    if (model::WritePrinterDword(printer, model::pd::kDEFACC, acc)) {
      const bool secondTray = (xl::ListHex(value, 0) & 1) != 0;
      (void)model::WritePrinterDword(printer, model::pd::kACC, acc);
      (void)model::WritePrinterDword(printer, model::pd::kTray1, model::kTrayAnyPaper);
      (void)model::WritePrinterDword(printer, model::pd::kTray2,
                                     secondTray ? model::kTrayAnyPaper : model::kTrayNotInstalled);
      (void)model::WritePrinterDword(printer, model::pd::kMPTray, model::kTrayAnyPaper);
    }
  }
  if (read(TEXT("PrinterMemory"), &value)) {
    const int memory = xl::DecimalValue(value);
    // A value of 0 is ignored, and DEFRAM is written only after RAM was stored.
    if (memory != 0 && model::WritePrinterDword(printer, model::pd::kRAM, DWORD(memory))) {
      (void)model::WritePrinterDword(printer, model::pd::kDEFRAM, DWORD(memory));
    }
  }
  // A QPS of 2 and a VxDPrinterStatus of 1 are not written, which leaves the stored values as they
  // are.
  if (read(TEXT("QPS"), &value) && xl::DecimalValue(value) != 2) {
    (void)model::WritePrinterDword(printer, model::pd::kDEFQPS, DWORD(xl::DecimalValue(value)));
  }
  if (read(TEXT("VxDPrinterStatus"), &value) && xl::DecimalValue(value) != 1) {
    (void)model::WritePrinterDword(printer, model::pd::kDEFSTSMON, DWORD(xl::DecimalValue(value)));
  }
  if (read(TEXT("SupportDesk"), &value)) {
    const int v = xl::DecimalValue(value);
    // Values outside each switch's accepted set are ignored: 0, 1 or 3 here, 0 to 2 and 0 or 1
    // below.
    if (v == 0 || v == 1 || v == 3) {
      (void)model::WritePrinterDword(printer, model::pd::kSDC, DWORD(v));
    }
  }
  if (read(TEXT("WebUpdate"), &value)) {
    const int v = xl::DecimalValue(value);
    if (v >= 0 && v <= 2) {
      (void)model::WritePrinterDword(printer, model::pd::kWU, DWORD(v));
    }
  }
  if (read(TEXT("VlPrint"), &value)) {
    const int v = xl::DecimalValue(value);
    if (v == 0 || v == 1) {
      (void)model::WritePrinterDword(printer, model::pd::kVLPP, DWORD(v));
    }
  }
}

}  // namespace xlconfig

using namespace xlconfig;

extern "C" BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName,
                                       INT DriverEvent,
                                       DWORD Flags,
                                       LPARAM lParam) {
  HANDLE printer = nullptr;
  HANDLE clientToken = nullptr;
  ImpersonateFn impersonate = nullptr;
  HMODULE spooler = nullptr;
  // Initialisation opens the printer with full access. A cache refresh opens it with default
  // access while running as the spooler itself. Any other event does nothing and succeeds.
  if (DriverEvent == PRINTER_EVENT_INITIALIZE) {
    PRINTER_DEFAULTSW full{nullptr, nullptr, PRINTER_ALL_ACCESS};
    OpenPrinterW(pPrinterName, &printer, &full);
  } else if (DriverEvent == PRINTER_EVENT_CACHE_REFRESH) {
    spooler = LoadLibraryW(TEXT("spoolss.dll"));
    auto revert = spooler ? reinterpret_cast<RevertFn>(reinterpret_cast<void*>(
                                GetProcAddress(spooler, "RevertToPrinterSelf")))
                          : nullptr;
    impersonate = spooler ? reinterpret_cast<ImpersonateFn>(reinterpret_cast<void*>(
                                GetProcAddress(spooler, "ImpersonatePrinterClient")))
                          : nullptr;
    // Without both exports the refresh cannot drop and then restore the client impersonation, so
    // it fails before opening the printer.
    if (revert == nullptr || impersonate == nullptr) {
      if (spooler != nullptr) {
        FreeLibrary(spooler);
      }
      return FALSE;
    }
    // The client token is kept so that the client can be impersonated again once the work is done.
    clientToken = revert();
    OpenPrinterW(pPrinterName, &printer, nullptr);
  } else {
    return TRUE;
  }
  // A failed open skips the work but still restores impersonation and frees the library, and the
  // event still reports success.
  if (printer != nullptr) {
    const WString dataFile = DataFileOf(printer);
    // Runs first because settings init reads OptionTray, and the watermark and duplex-language
    // steps read companion file names, all of which are written here.
    ImportDeviceFile(printer, dataFile.c_str());
    if (model::BinaryModel* m = model::AcquireModel(printer, false)) {
      // Settings are rebuilt only on initialisation; forms are registered on both events.
      if (DriverEvent == PRINTER_EVENT_INITIALIZE) {
        (void)InitPrinterSettings(printer, *m);
      }
      (void)model::RegisterForms(printer, *m);
      model::ReleaseModel(m);
    }
    InstallWatermarks(printer, pPrinterName != nullptr ? WString(pPrinterName) : WString());
    CreateMakerFolder();
    WriteDuplexLanguage(printer);
    ClosePrinter(printer);
  }
  // A null token from the revert means there is nothing to restore.
  if (clientToken != nullptr) {
    impersonate(clientToken);
  }
  if (spooler != nullptr) {
    FreeLibrary(spooler);
  }
  return TRUE;
}

extern "C" BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent,
                                      DWORD dwLevel,
                                      LPBYTE pDriverInfo,
                                      LPARAM lParam) {
  if (dwDriverEvent != DRIVER_EVENT_DELETE) {
    return TRUE;
  }
  // Levels 2 and 3 both start with the DRIVER_INFO_2W fields, so the data file path is read the
  // same way.
  if ((dwLevel == 2 || dwLevel == 3) && pDriverInfo != nullptr) {
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(pDriverInfo);
    if (info->pDataFile != nullptr) {
      WString cache(info->pDataFile);
      const size_t dot = cache.rfind(WCHAR('.'));
      if (dot != WString::npos) {
        cache.resize(dot);
      }
      // The cache file is the data file with its extension replaced, so kq5800.xyz becomes
      // kq5800.BDD; a name without a dot gets .BDD appended.
      cache += TEXT(".BDD");
      if (GetFileAttributesW(cache.c_str()) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(cache.c_str());
      }
    }
  }
  // The parameter set manager beside this library drops its stored bitmaps.
  WCHAR path[MAX_PATH + 16] = {};
  DWORD n = OwnModule() != nullptr ? GetModuleFileNameW(OwnModule(), path, MAX_PATH) : 0;
  // Trims back to the last separator, so n keeps the folder with its trailing separator:
  // C:\drv\x.dll gives C:\drv\.
  while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') {
    --n;
  }
  // No module, or a name without a separator, skips the parameter set manager.
  if (n > 0) {
    const WString library = WString(path, n) + TEXT("PMSETMGR.DLL");
    if (HMODULE pms = LoadLibraryW(library.c_str())) {
      using InitFn = int(WINAPI*)(LPCSTR, LPCSTR, LPCSTR, HANDLE*);
      using DeleteFn = int(WINAPI*)(HANDLE, int);
      using ExitFn = int(WINAPI*)(HANDLE);
      auto init =
          reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(pms, "pmsInitPMSMan")));
      auto drop =
          reinterpret_cast<DeleteFn>(reinterpret_cast<void*>(GetProcAddress(pms, "pmsDeleteBmp")));
      auto exit =
          reinterpret_cast<ExitFn>(reinterpret_cast<void*>(GetProcAddress(pms, "pmsExitPMSMan")));
      HANDLE manager = nullptr;
      // The bitmaps are dropped only when all three exports exist and initialisation returns zero
      // or more; exit runs only after a successful init.
      if (init && drop && exit && init("Xeo", "kq5800", "QR06", &manager) >= 0) {
        drop(manager, 4);
        exit(manager);
      }
      FreeLibrary(pms);
    }
  }
  return TRUE;
}

extern "C" BOOL WINAPI DrvUpgradePrinter(DWORD Level, LPBYTE pDriverUpgradeInfo) {
  if (Level != 1 || pDriverUpgradeInfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(pDriverUpgradeInfo);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW full{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(info->pPrinterName, &printer, &full)) {
    return FALSE;
  }
  BOOL ok = FALSE;
  if (model::BinaryModel* m = model::AcquireModel(printer, false)) {
    // The shared models stay locked for the whole upgrade, until the end of this block.
    model::LockSharedModels lock;
    (void)model::ReregisterForms(printer, *m);
    const bool settings = InitPrinterSettings(printer, *m);
    bool trays = true;
    std::vector<BYTE> old;
    if (model::ReadPrinterBlock(printer, model::PrinterBlockKind::kTrayFormTable, &old)) {
      model::TrayFormCursor cursor;
      std::vector<BYTE> table;
      // The table is rewritten only when BeginTrayFormTable returns false for the stored one and
      // UpgradeTrayFormTable produces a new one. A missing table or a failed upgrade leaves trays
      // true.
      if (!model::BeginTrayFormTable(old, &cursor) && model::UpgradeTrayFormTable(old, &table)) {
        trays = model::WritePrinterBlock(printer, model::PrinterBlockKind::kTrayFormTable,
                                         table.data(), DWORD(table.size()));
      }
    }
    // The upgrade succeeds only when the settings and the tray table both succeed; a model that
    // cannot be acquired leaves the result FALSE.
    ok = settings && trays;
    model::ReleaseModel(m);
  }
  ClosePrinter(printer);
  return ok;
}
