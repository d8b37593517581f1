// Printer drivers: installing one copies its files into the version 3 folder
// of the printer driver directory and records it; a printer names its driver.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winspool.h>

#include <unistd.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/folders.h"
#include "base/machine.h"
#include "base/paths.h"
#include "spooler/spooler_internal.h"

namespace plat {
namespace spool {
namespace {

// Written by SetDriverEventHook and read by NotifyDriverEvent without a lock. Null means no hook
// is set.
std::atomic<DriverEventHook> eventHook{nullptr};

// A null pointer reads as an empty string.
wstring Text(LPCWSTR text) {
  return text ? wstring(text, WideLength(text)) : wstring();
}

bool IsOurEnvironment(LPCWSTR environment) {
  // A null or empty environment counts as this platform's. Any other value must equal
  // kEnvironment, ignoring case.
  return !environment || !*environment || EqualNoCase(Text(environment), kEnvironment);
}

wstring VersionFolder() {
  wstring base = PrinterDriverDirectory();
  // An empty base stays empty, so HostFolder reports it as a missing path instead of mapping a
  // bare version-folder name.
  return base.empty() ? base : base + u"\\" + wstring(kDriverVersionFolder);
}

// The host folder of a Windows folder, created if missing.
DWORD HostFolder(const wstring& windowsFolder, std::filesystem::path* out) {
  if (windowsFolder.empty()) {
    return ERROR_PATH_NOT_FOUND;  // the driver directory could not be made
  }
  // The failure's error is taken from the thread's last error.
  if (!MapPath(windowsFolder.c_str(), out)) {
    return GetLastError();
  }
  std::error_code ec;
  // Succeeds, leaving ec clear, when the folders already exist.
  std::filesystem::create_directories(*out, ec);
  return ec ? ErrorFromErrno(ec.value()) : ERROR_SUCCESS;
}

wstring FileNameOf(const wstring& path) {
  // Either separator ends a folder: "C:\\x/a.dll" gives "a.dll", and a bare name comes back whole.
  size_t cut = path.find_last_of(u"\\/");
  return cut == wstring::npos ? path : path.substr(cut + 1);
}

// Copies a file so that the target is either the old file or the whole new
// one: through a temporary file beside it and a rename.
DWORD CopyWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // Catches a source already in the target folder, such as a bare name found in the version
  // folder, which would otherwise be copied onto itself. If the check errors, for example because
  // the target does not exist yet, the copy goes ahead and copy_file resets ec.
  if (std::filesystem::equivalent(from, to, ec)) {
    return ERROR_SUCCESS;
  }
  std::filesystem::path temp = to;
  // The process id in the suffix keeps two processes from sharing a temporary file. Being beside
  // the target keeps the rename within one folder.
  temp += ".part" + std::to_string(getpid());
  std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) {
    std::filesystem::rename(temp, to, ec);
  }
  if (ec) {
    std::error_code ignored;
    // The temporary file's own removal error is ignored, so the copy or rename error is the one
    // reported.
    std::filesystem::remove(temp, ignored);
    return ErrorFromErrno(ec.value());
  }
  return ERROR_SUCCESS;
}

// Finds the source of a driver file: a Windows path as given, or a bare name
// in the printer driver directory (where installers stage files) or in its
// version folder (already installed).
DWORD SourceOf(const wstring& given, std::filesystem::path* host) {
  // Any separator or a colon makes the text a Windows path, which must name an existing regular
  // file.
  if (given.find_first_of(u"\\/:") != wstring::npos) {
    if (!MapPath(given.c_str(), host)) {
      return GetLastError();
    }
    std::error_code ec;
    return std::filesystem::is_regular_file(*host, ec) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  // The staging folder is searched before the version folder, and the first regular file found
  // wins.
  for (const wstring& folder : {PrinterDriverDirectory(), VersionFolder()}) {
    if (folder.empty()) {
      continue;
    }
    wstring candidate = folder + u"\\" + given;
    std::error_code ec;
    if (MapPath(candidate.c_str(), host) && std::filesystem::is_regular_file(*host, ec)) {
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// Splits a multi-sz into its strings.
std::vector<wstring> SplitMultiSz(LPCWSTR list) {
  std::vector<wstring> out;
  // Stops at the first empty string or a null list: "a.dll\0b.dll\0\0" gives two names.
  for (const WCHAR* p = list; p && *p; p += WideLength(p) + 1) {
    out.emplace_back(p, WideLength(p));
  }
  return out;
}

struct DriverRecord {
  wstring name, environment, driverPath, dataFile, configFile, helpFile, monitor, defaultDatatype;
  std::vector<wstring> dependentFiles;  // file names
  // Every installed record gets version 3, matching the version folder.
  DWORD version = 3;
};

// Looks the driver up by its case-folded name and fills r with the stored spelling. Returns false
// when no row matches.
bool LoadDriver(store::Txn& txn, const wstring& name, DriverRecord* r) {
  auto s = txn.Prepare(
      "SELECT name, environment, version, driver_path, data_file, config_file, help_file, "
      "dependent_files, monitor, default_datatype FROM driver WHERE fold = ?");
  s.Bind(1, ToUtf8(FoldCase(name)));
  if (!s.Step()) {
    return false;
  }
  r->name = FromUtf8(s.Text(0));
  r->environment = FromUtf8(s.Text(1));
  r->version = static_cast<DWORD>(s.Int(2));
  r->driverPath = FromUtf8(s.Text(3));
  r->dataFile = FromUtf8(s.Text(4));
  r->configFile = FromUtf8(s.Text(5));
  r->helpFile = FromUtf8(s.Text(6));
  // Dependent file names are kept one a line (no file name holds a line break).
  wstring deps = FromUtf8(s.Text(7));
  // "a.dll\nb.dll" gives two names. An empty column gives none, and a trailing line break adds no
  // empty entry.
  for (size_t at = 0; at < deps.size();) {
    size_t end = deps.find(u'\n', at);
    end = end == wstring::npos ? deps.size() : end;
    r->dependentFiles.push_back(deps.substr(at, end - at));
    at = end + 1;
  }
  r->monitor = FromUtf8(s.Text(8));
  r->defaultDatatype = FromUtf8(s.Text(9));
  return true;
}

// Whether a printer names the driver.
bool DriverInUse(store::Txn& txn, const wstring& name) {
  // Reads every printer and compares names ignoring case, in the same terms as the driver lookup.
  auto s = txn.Prepare("SELECT driver FROM printer");
  while (s.Step()) {
    if (EqualNoCase(FromUtf8(s.Text(0)), name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

wstring InstalledDriverFile(wstring_view fileName) {
  // An empty file name gives an empty path, so optional files such as the help file come out empty
  // rather than as the bare folder.
  return fileName.empty() ? wstring() : VersionFolder() + u"\\" + wstring(fileName);
}

void NotifyDriverEvent(DriverEventMoment moment, const wstring& name) {
  // Loaded once, so a hook cleared concurrently cannot turn null between the test and the call.
  if (DriverEventHook hook = eventHook.load()) {
    hook(moment, name);
  }
}

}  // namespace spool

void SetDriverEventHook(DriverEventHook hook) {
  spool::eventHook.store(hook);
}

// Copies a host file into the printer driver directory under its own file name and hands back its
// Windows path, where SourceOf will find it by bare name. Errors are reported through the last
// error.
bool StageDriverFile(const std::filesystem::path& hostFile, wstring* windowsPath) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(hostFile, ec)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  wstring target = PrinterDriverDirectory() + u"\\" + FromUtf8(hostFile.filename().string());
  std::filesystem::path folder, host;
  // Makes sure the driver directory exists on the host before the copy.
  if (DWORD rc = spool::HostFolder(PrinterDriverDirectory(), &folder); rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  if (!MapPath(target.c_str(), &host)) {
    return false;
  }
  if (DWORD rc = spool::CopyWhole(hostFile, host); rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  if (windowsPath) {
    *windowsPath = target;
  }
  return true;
}

}  // namespace plat

using namespace plat;
using namespace plat::spool;

extern "C" BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  // Only the local machine is served, so any server name is refused.
  if (pName && *pName) {
    return Fail(ERROR_INVALID_NAME);
  }
  if (Level != 2 && Level != 3) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (!pDriverInfo) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // DRIVER_INFO_3W begins with the fields of DRIVER_INFO_2W.
  DRIVER_INFO_3W info{};
  // The zero-initialised info leaves the level-3-only fields null when level 2 is given, which
  // makes the help file, dependents, monitor and data type empty.
  std::memcpy(&info, pDriverInfo, Level == 3 ? sizeof(DRIVER_INFO_3W) : sizeof(DRIVER_INFO_2W));
  // The name and the three main files are required and must be non-empty.
  if (!info.pName || !*info.pName || !info.pDriverPath || !*info.pDriverPath || !info.pDataFile ||
      !*info.pDataFile || !info.pConfigFile || !*info.pConfigFile) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!IsOurEnvironment(info.pEnvironment)) {
    return Fail(ERROR_INVALID_ENVIRONMENT);
  }
  DriverRecord record;
  record.name = Text(info.pName);
  record.environment = wstring(kEnvironment);
  record.monitor = Text(info.pMonitorName);
  record.defaultDatatype = Text(info.pDefaultDataType);

  // Every file is found before any is copied, so that a missing one leaves the
  // driver directory as it was.
  std::vector<wstring> given = {Text(info.pDriverPath), Text(info.pDataFile),
                                Text(info.pConfigFile)};
  // When present, the help file takes index 3 of given, which the record relies on below.
  if (info.pHelpFile && *info.pHelpFile) {
    given.push_back(Text(info.pHelpFile));
  }
  std::vector<wstring> dependents = SplitMultiSz(info.pDependentFiles);
  // The order is driver, data and config file, then the optional help file, then the dependents.
  given.insert(given.end(), dependents.begin(), dependents.end());
  std::vector<std::filesystem::path> sources(given.size());
  for (size_t i = 0; i < given.size(); ++i) {
    if (DWORD rc = SourceOf(given[i], &sources[i]); rc != ERROR_SUCCESS) {
      return Fail(rc);
    }
  }
  std::filesystem::path folder;
  // Creates the version folder only once every source has been found.
  if (DWORD rc = HostFolder(VersionFolder(), &folder); rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  for (size_t i = 0; i < given.size(); ++i) {
    std::filesystem::path target;
    // Each file is installed under its file name alone, so two sources with the same name land on
    // one target, the later copy last.
    wstring installed = InstalledDriverFile(FileNameOf(given[i]));
    if (!MapPath(installed.c_str(), &target)) {
      return FALSE;
    }
    if (DWORD rc = CopyWhole(sources[i], target); rc != ERROR_SUCCESS) {
      return Fail(rc);
    }
  }
  // Only file names are recorded. Full paths are rebuilt with InstalledDriverFile when read.
  record.driverPath = FileNameOf(given[0]);
  record.dataFile = FileNameOf(given[1]);
  record.configFile = FileNameOf(given[2]);
  record.helpFile = info.pHelpFile && *info.pHelpFile ? FileNameOf(given[3]) : wstring();
  wstring deps;
  for (const wstring& d : dependents) {
    // Joined by line breaks, the form LoadDriver splits.
    deps += (deps.empty() ? u"" : u"\n") + FileNameOf(d);
  }
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    // Installing a driver of the same name again replaces it (an upgrade).
    txn.Prepare(
           "INSERT INTO driver(fold, name, environment, version, driver_path, data_file, "
           "config_file, help_file, dependent_files, monitor, default_datatype) "
           "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(fold) DO UPDATE SET "
           "name = excluded.name, environment = excluded.environment, version = "
           "excluded.version, driver_path = excluded.driver_path, data_file = "
           "excluded.data_file, config_file = excluded.config_file, help_file = "
           "excluded.help_file, dependent_files = excluded.dependent_files, monitor = "
           "excluded.monitor, default_datatype = excluded.default_datatype")
        .Bind(1, ToUtf8(FoldCase(record.name)))
        .Bind(2, ToUtf8(record.name))
        .Bind(3, ToUtf8(record.environment))
        .Bind(4, record.version)
        .Bind(5, ToUtf8(record.driverPath))
        .Bind(6, ToUtf8(record.dataFile))
        .Bind(7, ToUtf8(record.configFile))
        .Bind(8, ToUtf8(record.helpFile))
        .Bind(9, ToUtf8(deps))
        .Bind(10, ToUtf8(record.monitor))
        .Bind(11, ToUtf8(record.defaultDatatype))
        .Run();
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  // Called only after the record is committed.
  NotifyDriverEvent(DriverEventMoment::kDriverInstalled, record.name);
  return TRUE;
}

extern "C" BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName) {
  if (pName && *pName) {
    return Fail(ERROR_INVALID_NAME);
  }
  if (!IsOurEnvironment(pEnvironment)) {
    return Fail(ERROR_INVALID_ENVIRONMENT);
  }
  if (!pDriverName || !*pDriverName) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  wstring name = Text(pDriverName);
  // A read transaction first confirms the driver exists and is unused, and takes its stored
  // spelling.
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    DriverRecord record;
    if (!LoadDriver(txn, name, &record)) {
      return ERROR_UNKNOWN_PRINTER_DRIVER;
    }
    // The stored spelling replaces the caller's, so the hook and the delete use it.
    name = record.name;
    return DriverInUse(txn, name) ? ERROR_PRINTER_DRIVER_IN_USE : ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  // The hook runs between the two transactions. If the write then fails, the driver stays
  // recorded.
  NotifyDriverEvent(DriverEventMoment::kDriverDeleting, name);
  rc = store::Write([&](store::Txn& txn) -> DWORD {
    // Checked again: a printer may have been added since.
    if (DriverInUse(txn, name)) {
      return ERROR_PRINTER_DRIVER_IN_USE;
    }
    txn.Prepare("DELETE FROM driver WHERE fold = ?").Bind(1, ToUtf8(FoldCase(name))).Run();
    // No row changed means the driver was removed in between.
    return txn.Changes() ? ERROR_SUCCESS : ERROR_UNKNOWN_PRINTER_DRIVER;
  });
  // The driver's files stay in the driver directory, as on the platform.
  return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
}

extern "C" BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter,
                                         LPWSTR pEnvironment,
                                         DWORD Level,
                                         LPBYTE pDriverInfo,
                                         DWORD cbBuf,
                                         LPDWORD pcbNeeded) {
  auto h = PrinterOf(hPrinter);
  if (!h) {
    return FALSE;
  }
  if (!IsOurEnvironment(pEnvironment)) {
    return Fail(ERROR_INVALID_ENVIRONMENT);
  }
  if (Level < 1 || Level > 3) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  DriverRecord record;
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    PrinterRecord printer;
    if (DWORD loaded = LoadHandlePrinter(txn, *h, &printer); loaded != ERROR_SUCCESS) {
      return loaded;
    }
    return LoadDriver(txn, printer.driver, &record) ? ERROR_SUCCESS : ERROR_UNKNOWN_PRINTER_DRIVER;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  // Indexed by level, and the check above rules out the 0 slot.
  const size_t sizes[] = {0, sizeof(DRIVER_INFO_1W), sizeof(DRIVER_INFO_2W),
                          sizeof(DRIVER_INFO_3W)};
  InfoBuilder b(sizes[Level]);
  DRIVER_INFO_3W info{};
  // Only the level-3 structure carries this version. Level 2 sets its own below.
  info.cVersion = record.version;
  if (Level == 1) {
    b.Add(DRIVER_INFO_1W{});
    b.String(offsetof(DRIVER_INFO_1W, pName), record.name);
    return b.Emit(pDriverInfo, cbBuf, pcbNeeded);
  }
  if (Level == 2) {
    DRIVER_INFO_2W two{};
    two.cVersion = record.version;
    b.Add(two);
  } else {
    b.Add(info);
  }
  // The first six fields sit at the same offsets in both levels.
  b.String(offsetof(DRIVER_INFO_3W, pName), record.name);
  b.String(offsetof(DRIVER_INFO_3W, pEnvironment), record.environment);
  b.String(offsetof(DRIVER_INFO_3W, pDriverPath), InstalledDriverFile(record.driverPath));
  b.String(offsetof(DRIVER_INFO_3W, pDataFile), InstalledDriverFile(record.dataFile));
  b.String(offsetof(DRIVER_INFO_3W, pConfigFile), InstalledDriverFile(record.configFile));
  if (Level == 3) {
    b.String(offsetof(DRIVER_INFO_3W, pHelpFile), InstalledDriverFile(record.helpFile), true);
    // The dependent files as a list of full paths, each with its NUL, and one
    // NUL more at the end.
    wstring list;
    for (const wstring& d : record.dependentFiles) {
      list += InstalledDriverFile(d);
      list.push_back(0);
    }
    b.String(offsetof(DRIVER_INFO_3W, pDependentFiles), list);
    b.String(offsetof(DRIVER_INFO_3W, pMonitorName), record.monitor, true);
    b.String(offsetof(DRIVER_INFO_3W, pDefaultDataType), record.defaultDatatype, true);
  }
  return b.Emit(pDriverInfo, cbBuf, pcbNeeded);
}

extern "C" BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName,
                                                  LPWSTR pEnvironment,
                                                  DWORD Level,
                                                  LPBYTE pDriverDirectory,
                                                  DWORD cbBuf,
                                                  LPDWORD pcbNeeded) {
  if (pName && *pName) {
    return Fail(ERROR_INVALID_NAME);
  }
  if (!IsOurEnvironment(pEnvironment)) {
    return Fail(ERROR_INVALID_ENVIRONMENT);
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (!pcbNeeded) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::filesystem::path folder;
  if (DWORD rc = HostFolder(VersionFolder(), &folder); rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  wstring dir = PrinterDriverDirectory();
  // The size counts the terminator: a 4-character directory needs 10 bytes.
  DWORD needed = static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR));
  *pcbNeeded = needed;
  // *pcbNeeded is set before this failure, so the caller can size a second call.
  if (!pDriverDirectory || cbBuf < needed) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(pDriverDirectory, dir.data(), dir.size() * sizeof(WCHAR));
  // The terminator is written separately, as the copy above covers only the characters.
  std::memset(pDriverDirectory + dir.size() * sizeof(WCHAR), 0, sizeof(WCHAR));
  return TRUE;
}
