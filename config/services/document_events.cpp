// DrvDocumentEvent: what the printer interface library does at each step of
// a document in the application's process. It hands the renderer the
// application's device context (an environment variable) and the output
// file (the "PORT" block), keeps the job interval table that adapts the
// printer's sleep time, keeps the readback file's macro list, and, after a
// manual-duplex document, starts the duplex helper program with the spool
// file the renderer published in the "FILE_NAME" block.
#include <processthreadsapi.h>
#include <shlobj.h>
#include <winreg.h>
#include <winver.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/devmode_core.h"
#include "common/printer_data.h"
#include "common/settings_file.h"
#include "config/services/events.h"
#include "config/services/service_context.h"
#include "config/services/service_strings.h"

namespace xlconfig {
namespace {

using xl::WString;

// AdviseSleep treats an interval above this as a long gap. A history entry at or above it adds
// exactly this value to the sum.
constexpr uint64_t kLongGap = 14400;  // four hours
// An interval below this makes AdviseSleep return the longest sleep time, 240, at once.
constexpr uint64_t kShortGap = 300;
// This bit is set in the DEVMODE's sleep time when the port or server name starts with two
// slashes, and cleared otherwise. The advised minutes sit in the low bits.
constexpr DWORD kNetworkPrinterBit = 0x8000;
constexpr UINT kStringLanguage = 10650;
constexpr WCHAR kHelperProgram[] = TEXT("VLHELP05.EXE");
// If any of these bits is set in the DEVMODE's sleep flags, the document keeps its sleep time and
// no advice is computed.
constexpr DWORD kSleepFlagsFixed = 0x0F;
constexpr DWORD kUserNameMax = 256;  // the platform's longest user name

// The printer's port and server names.
struct PortNames {
  // The table's port names are compared against this, ignoring case. It is cut to 31 characters.
  std::string port;  // 8-bit, at most 31 characters
  WString portWide;
  WString server;
};

// The names stay empty when the printer's information cannot be read. The job recorders only write
// the table when the server name is empty.
PortNames PortsOf(HANDLE printer) {
  PortNames names;
  std::vector<BYTE> info = PrinterInfo2(printer);
  if (info.empty()) {
    return names;
  }
  const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
  if (p->pPortName != nullptr) {
    names.portWide = p->pPortName;
    names.port = xl::Narrow(names.portWide).substr(0, 31);
  }
  if (p->pServerName != nullptr) {
    names.server = p->pServerName;
  }
  return names;
}

// Case folding covers ASCII only: just a to z are raised, so every other byte must match exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
           return up(x) == up(y);
         });
}

// A missing value, a size above 1 MB, a failed read or a type other than REG_BINARY all give an
// empty table with present false.
std::vector<model::JobIntervalEntry> ReadTable(HANDLE printer, bool* present) {
  DWORD type = 0, needed = 0;
  *present = false;
  // This first call only measures the size the value needs.
  GetPrinterDataW(printer, const_cast<LPWSTR>(model::pd::kJobIntervalTable), &type, nullptr, 0,
                  &needed);
  if (needed == 0 || needed > (1u << 20)) {
    return {};
  }
  std::vector<BYTE> block(needed);
  if (GetPrinterDataW(printer, const_cast<LPWSTR>(model::pd::kJobIntervalTable), &type,
                      block.data(), needed, &needed) != ERROR_SUCCESS ||
      type != REG_BINARY) {
    return {};
  }
  *present = true;
  return model::ParseJobIntervalTable(std::span<const BYTE>(block.data(), needed));
}

// The whole table is rebuilt from entries and written back as one binary value, replacing the
// stored one.
void WriteTable(HANDLE printer, const std::vector<model::JobIntervalEntry>& entries) {
  std::vector<BYTE> block = model::BuildJobIntervalTable(entries);
  model::SetPrinterDataAsAdmin(printer, model::pd::kJobIntervalTable, REG_BINARY, block.data(),
                               DWORD(block.size()));
}

// The first entry whose port name matches is returned, so a later entry with the same name is
// never found.
model::JobIntervalEntry* FindPort(std::vector<model::JobIntervalEntry>& entries,
                                  std::string_view port) {
  for (auto& e : entries) {
    if (SameNoCase(xl::FieldText(e.portName), port)) {
      return &e;
    }
  }
  return nullptr;
}

// Either a backslash pair or a forward-slash pair counts, as in a network name of the form
// \\server\printer.
bool StartsWithTwoSlashes(const WString& s) {
  return s.size() >= 2 && ((s[0] == '\\' && s[1] == '\\') || (s[0] == '/' && s[1] == '/'));
}

// The named block for the printer handle, opened for reading: its stored
// handle word and the wide text after it.
struct NamedBlock {
  // mapping is this process's handle from OpenBlock. stored is the handle value the creator wrote
  // into the block's first four bytes.
  HANDLE mapping = nullptr;
  DWORD stored = 0;
  WString text;
};

// This returns true whenever the mapping opens, even if the view fails. In that case stored stays
// 0 and text stays empty, and EndBlock still closes the mapping.
bool OpenBlock(HANDLE printer, LPCWSTR suffix, NamedBlock* block) {
  const WString name = DocumentBlockName(printer, suffix);
  block->mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (block->mapping == nullptr) {
    return false;
  }
  const BYTE* view =
      static_cast<const BYTE*>(MapViewOfFile(block->mapping, FILE_MAP_READ, 0, 0, 0));
  if (view != nullptr) {
    // The four bytes are read little-endian, the same order CreatePortBlock writes them in.
    block->stored =
        DWORD(view[0]) | DWORD(view[1]) << 8 | DWORD(view[2]) << 16 | DWORD(view[3]) << 24;
    // A view covers at least one page: a path of MAX_PATH characters after
    // the handle word is always inside it.
    const auto* text = reinterpret_cast<const WCHAR*>(view + 4);
    // Characters are read up to the terminator or up to MAX_PATH, whichever comes first.
    for (size_t i = 0; i < MAX_PATH && text[i] != 0; ++i) {
      block->text.push_back(text[i]);
    }
    UnmapViewOfFile(view);
  }
  return true;
}

// Ends a block's life: our handle and the creator's handle stored in it.
void EndBlock(NamedBlock& block) {
  // When every handle to a named mapping is closed, the mapping and its name go away, so a later
  // block of the same name starts fresh.
  CloseHandle(block.mapping);
  if (block.stored != 0) {
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(block.stored)));
  }
  block.mapping = nullptr;
}

// "PORT": the 32-bit handle of the mapping itself, then the output file name
// with its terminator.
void CreatePortBlock(HANDLE printer, const WCHAR* output) {
  // A block a document before left behind names another job's file.
  NamedBlock old;
  // Ending an old block first makes CreateFileMappingW below create a new mapping instead of
  // opening the old one of the same name.
  if (OpenBlock(printer, TEXT("PORT"), &old)) {
    EndBlock(old);
  }
  size_t length = 0;
  while (output[length] != 0) {
    ++length;
  }
  // The size is 4 bytes for the handle word plus two bytes for each of length+1 characters. For
  // example, an 8-character name gives 2*8+6 = 22 bytes.
  const DWORD size = DWORD(2 * length + 6);
  const WString name = DocumentBlockName(printer, TEXT("PORT"));
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
  if (mapping == nullptr) {
    return;
  }
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size));
  if (view == nullptr) {
    CloseHandle(mapping);
    return;
  }
  // The low 32 bits of the mapping's own handle go into the block, so EndBlock can close it later
  // from any NamedBlock read.
  const DWORD own = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(mapping));
  view[0] = BYTE(own);
  view[1] = BYTE(own >> 8);
  view[2] = BYTE(own >> 16);
  view[3] = BYTE(own >> 24);
  std::memcpy(view + 4, output, (length + 1) * sizeof(WCHAR));
  UnmapViewOfFile(view);
  // Left open: the renderer reads it at the document's end, and the block
  // ends with the document (ClosePortBlock).
}

// This is called at abort, at deletion of the device context and at the document's end. It does
// nothing when no block exists.
void ClosePortBlock(HANDLE printer) {
  NamedBlock block;
  if (OpenBlock(printer, TEXT("PORT"), &block)) {
    EndBlock(block);
  }
}

// The folder of this library: its module's, else (a program that links the
// services) that of the printer driver's configuration library.
WString OwnFolder(HANDLE printer) {
  WCHAR path[MAX_PATH + 1] = {};
  // When no own module is set, n stays 0 and the path comes from the driver information instead.
  DWORD n = OwnModule() != nullptr ? GetModuleFileNameW(OwnModule(), path, MAX_PATH) : 0;
  WString file(path, n);
  if (file.empty()) {
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    // These are the same bounds as in the driver default query: a size below DRIVER_INFO_2W, or of
    // 16 MB or more, is rejected.
    if (needed >= sizeof(DRIVER_INFO_2W) && needed < (1u << 24)) {
      std::vector<BYTE> info(needed);
      if (GetPrinterDriverW(printer, nullptr, 2, info.data(), needed, &needed)) {
        const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
        file = d->pConfigFile != nullptr ? WString(d->pConfigFile) : WString();
      }
    }
  }
  // The result is empty when neither source gives a path, and then StartHelper returns without
  // starting anything.
  return xl::FolderOf(file);
}

using RevertFn = HANDLE(WINAPI*)();
using ImpersonateFn = BOOL(WINAPI*)(HANDLE);
using SessionOfFn = BOOL(WINAPI*)(DWORD, DWORD*);
using ConsoleSessionFn = DWORD(WINAPI*)();
using UserTokenFn = BOOL(WINAPI*)(ULONG, HANDLE*);

// This looks up a named export and casts it to Fn. It gives null for a null module or an export
// not found, so callers check before calling.
template <class Fn>
Fn Lookup(HMODULE module, const char* name) {
  return module != nullptr
             ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
             : nullptr;
}

// Starts the duplex helper with "language file"; from session 0 (a service)
// as the user at the console, whose desktop the helper's dialog must reach.
void StartHelper(HANDLE printer, const WString& file) {
  const WString folder = OwnFolder(printer);
  if (folder.empty()) {
    return;
  }
  const WString program = folder + kHelperProgram;
  // The helper's first argument is a language string from the service strings, with a fixed
  // fallback when that string is empty.
  WString commandLine = LoadServiceString(kStringLanguage);
  if (commandLine.empty()) {
    commandLine = TEXT("1033");
  }
  commandLine += TEXT(" ");
  commandLine += file;
  // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(0);

  HMODULE spooler = LoadLibraryW(TEXT("spoolss.dll"));
  auto revert = Lookup<RevertFn>(spooler, "RevertToPrinterSelf");
  auto impersonate = Lookup<ImpersonateFn>(spooler, "ImpersonatePrinterClient");
  // RevertToPrinterSelf runs only when both exports were found. So whenever client is non-null,
  // ImpersonatePrinterClient is available to take the client's identity back below.
  HANDLE client = revert != nullptr && impersonate != nullptr ? revert() : nullptr;

  HMODULE kernel = LoadLibraryW(TEXT("Kernel32.dll"));
  HMODULE wts = nullptr;
  HANDLE userToken = nullptr;
  auto sessionOf = Lookup<SessionOfFn>(kernel, "ProcessIdToSessionId");
  auto console = Lookup<ConsoleSessionFn>(kernel, "WTSGetActiveConsoleSessionId");
  // session starts at 1, so if the exports are not found or the session query fails, the process
  // is not treated as session 0 and no user token is sought.
  DWORD session = 1;
  if (sessionOf != nullptr && console != nullptr && sessionOf(GetCurrentProcessId(), &session) &&
      session == 0) {
    wts = LoadLibraryW(TEXT("Wtsapi32.dll"));
    auto userTokenOf = Lookup<UserTokenFn>(wts, "WTSQueryUserToken");
    // Any failure here leaves userToken null, and the helper is then started with CreateProcessW
    // in the current context.
    if (userTokenOf == nullptr || !userTokenOf(console(), &userToken)) {
      userToken = nullptr;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  const BOOL started =
      userToken != nullptr
          ? CreateProcessAsUserW(userToken, program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                 NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)
          : CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                           NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process);
  if (started) {
    // The call waits at most two seconds for the helper to become idle. Its handles are then
    // closed without waiting for it to end.
    WaitForInputIdle(process.hProcess, 2000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (userToken != nullptr) {
    CloseHandle(userToken);
  }
  if (wts != nullptr) {
    FreeLibrary(wts);
  }
  if (kernel != nullptr) {
    FreeLibrary(kernel);
  }
  // The client's impersonation is taken back only after the helper has started, and before
  // spoolss.dll is freed.
  if (client != nullptr) {
    impersonate(client);
  }
  if (spooler != nullptr) {
    FreeLibrary(spooler);
  }
}

void HandOverToHelper(HANDLE printer) {
  NamedBlock block;
  // Without a "FILE_NAME" block no helper is started.
  if (!OpenBlock(printer, TEXT("FILE_NAME"), &block)) {
    return;
  }
  if (!block.text.empty()) {
    StartHelper(printer, block.text);
  }
  // The block is ended even when its text was empty, which closes both its handles.
  EndBlock(block);
}

// The registered product version of a companion tool ("1.10"), compared by
// major, then minor number.
bool VersionAtLeast(const WString& have, int major, int minor) {
  // Only the leading digits count. For example, "1.10" gives m 1 and n 10, which passes for 1 and
  // 10. "1.9" fails, and "2.0" passes because its major is larger.
  int m = 0, n = 0;
  size_t i = 0;
  bool digits = false;
  while (i < have.size() && have[i] >= '0' && have[i] <= '9') {
    m = m * 10 + (have[i++] - '0');
    digits = true;
  }
  // A string that does not start with a digit, the empty string included, counts as below any
  // version.
  if (!digits) {
    return false;
  }
  if (i < have.size() && have[i] == '.') {
    ++i;
    while (i < have.size() && have[i] >= '0' && have[i] <= '9') {
      n = n * 10 + (have[i++] - '0');
    }
  }
  // The majors are compared first; the minor numbers decide only when the majors are equal.
  return m != major ? m > major : n >= minor;
}

// The "ProductVersion" of a file's version resource, first translation.
WString ProductVersion(const WString& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) {
    return {};
  }
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
    return {};
  }
  WORD* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), TEXT("\\VarFileInfo\\Translation"),
                      reinterpret_cast<void**>(&translation), &length) ||
      length < 4) {
    return {};
  }
  static const char* hex = "0123456789ABCDEF";
  WString query = TEXT("\\StringFileInfo\\");
  // Each WORD becomes four uppercase hex digits, the first WORD then the second, forming the
  // eight-digit block name of the StringFileInfo query.
  for (WORD w : {translation[0], translation[1]}) {
    for (int shift = 12; shift >= 0; shift -= 4) {
      query.push_back(WCHAR(hex[(w >> shift) & 0xF]));
    }
  }
  query += TEXT("\\ProductVersion");
  WCHAR* text = nullptr;
  if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) ||
      text == nullptr) {
    return {};
  }
  return WString(text);
}

// Whether the option readback tool is at least version 1.10: its registered
// version, else the version of its program in the system directory.
bool ReadbackToolAtLeast110() {
  WString version;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Xeo\\PrtDrv"), 0, KEY_QUERY_VALUE, &key) ==
      ERROR_SUCCESS) {
    WCHAR buffer[64] = {};
    // The size leaves out one character, so the zeroed last character always ends the string, even
    // when the stored value has no terminator.
    DWORD type = 0, size = sizeof buffer - sizeof(WCHAR);
    if (RegQueryValueExW(key, TEXT("RdbkUt"), nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                         &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      version = buffer;
    }
    RegCloseKey(key);
  }
  if (version.empty()) {
    WCHAR system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // A result of MAX_PATH or more means the path did not fit. Then there is no version, and the
    // check fails.
    if (n > 0 && n < MAX_PATH) {
      version = ProductVersion(WString(system) + TEXT("\\VLRDBKUT.EXE"));
    }
  }
  return VersionAtLeast(version, 1, 10);
}

// Digits are built least significant first by inserting at the front. Zero gives "0".
WString Decimal(uint64_t v) {
  WString s;
  do {
    s.insert(s.begin(), WCHAR('0' + v % 10));
    v /= 10;
  } while (v != 0);
  return s;
}

}  // namespace

// This records the computer name and user name in the private part. Each is left unchanged when
// its query fails.
void RecordClient(xl::DriverDevmode* dm) {
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(computer, &size)) {
    xl::SetField(dm->priv.computerName, WString(computer, size));
  }
  WCHAR user[kUserNameMax + 1] = {};
  size = kUserNameMax + 1;
  // On success size counts the terminator, hence size - 1.
  if (GetUserNameW(user, &size) && size > 0) {
    xl::SetField(dm->priv.jobTicket.userName, WString(user, size - 1));
  }
}

// ---- Names ----------------------------------------------------------------------

WString DcVariableName(HANDLE printer) {
  // The decimal value of the printer handle names the environment variable. CREATEDCPOST sets it
  // and DELETEDC removes it.
  return Decimal(static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(printer)));
}

// The name is the lowercase hex of the handle followed by the suffix. For example, handle 0x1A2B
// with "PORT" gives "1a2bPORT". The creator and every reader must use the same handle.
WString DocumentBlockName(HANDLE printer, LPCWSTR suffix) {
  WString name;
  auto value = static_cast<ULONG_PTR>(reinterpret_cast<UINT_PTR>(printer));
  do {
    const unsigned digit = static_cast<unsigned>(value & 0xF);
    name.insert(name.begin(), static_cast<WCHAR>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    value >>= 4;
  } while (value != 0);
  return name + suffix;
}

// ---- The job interval table ---------------------------------------------------

uint64_t SecondsBetween(const SYSTEMTIME& then, const SYSTEMTIME& now) {
  // If either time cannot be converted, the result is 0.
  FILETIME a{}, b{};
  if (!SystemTimeToFileTime(&then, &a) || !SystemTimeToFileTime(&now, &b)) {
    return 0;
  }
  const uint64_t x = uint64_t(a.dwHighDateTime) << 32 | a.dwLowDateTime;
  const uint64_t y = uint64_t(b.dwHighDateTime) << 32 | b.dwLowDateTime;
  // FILETIME counts 100-nanosecond units, so dividing the difference by 10,000,000 gives seconds.
  // A now earlier than then gives 0.
  return y > x ? (y - x) / 10000000u : 0;
}

// With no entry, meaning a port not in the table, the default advice is returned. idleSeconds is
// the interval clamped to 32 bits.
SleepAdvice AdviseSleep(const model::JobIntervalEntry* entry, uint64_t interval) {
  SleepAdvice advice;
  if (entry == nullptr) {
    return advice;
  }
  advice.idleSeconds = static_cast<DWORD>(std::min<uint64_t>(interval, 0xFFFFFFFFu));
  const size_t count = std::min<size_t>(entry->historyCount, model::kJobIntervalHistory);
  // A long gap with no history advises 5. A long gap right after a long gap in the history advises
  // 0.
  if (interval > kLongGap) {
    if (count == 0) {
      advice.autoSleepTime = 5;
      return advice;
    }
    if (entry->history[count - 1] > kLongGap) {
      advice.autoSleepTime = 0;
      return advice;
    }
  } else if (interval < kShortGap) {
    advice.autoSleepTime = 240;
    return advice;
  }
  // c counts long gaps minus intervals of 600 seconds or less, starting with the current interval.
  // d sums the intervals, each capped at kLongGap.
  long c = interval >= kLongGap ? 1 : 0;
  uint64_t d = std::min<uint64_t>(interval, kLongGap);
  // The loop walks the history from newest to oldest. A long gap met while c is between 4 and
  // 32766 ends the loop with advice 0.
  for (size_t i = count; i-- > 0;) {
    const uint32_t v = entry->history[i];
    if (v < kLongGap) {
      d += v;
      if (v <= 600) {
        --c;
      }
    } else {
      if (c >= 4 && c <= 32766) {
        advice.autoSleepTime = 0;
        return advice;
      }
      d += kLongGap;
      ++c;
    }
  }
  // This is the average interval in minutes over the history plus the current interval, and the
  // advice is 240 minus it, not below 0. For example, history 600, 1200 and current 1800 give d
  // 3600, 3600/180 = 20 minutes, and advice 220.
  const uint64_t minutes = d / (60 * (count + 1));
  advice.autoSleepTime = minutes >= 240 ? 0 : DWORD(240 - minutes);
  return advice;
}

// A printer with a server name is not recorded.
void RecordJobEnd(HANDLE printer, const SYSTEMTIME& now) {
  const PortNames names = PortsOf(printer);
  if (!names.server.empty()) {
    return;
  }
  bool present = false;
  std::vector<model::JobIntervalEntry> entries = ReadTable(printer, &present);
  if (model::JobIntervalEntry* e = FindPort(entries, names.port)) {
    e->lastJobEnd = now;
    // RecordJobStart sets lastInterval. At the job's end it moves into the history and is cleared,
    // so each start and end pair adds one interval.
    if (e->lastInterval != 0) {
      // When the history is full, everything shifts left by one, dropping the oldest entry to make
      // room.
      if (e->historyCount >= model::kJobIntervalHistory) {
        std::memmove(e->history, e->history + 1,
                     sizeof(e->history[0]) * (model::kJobIntervalHistory - 1));
        e->historyCount = model::kJobIntervalHistory - 1;
      }
      e->history[e->historyCount++] = e->lastInterval;
      e->lastInterval = 0;
    }
  } else {
    // The first job end on a port creates its entry with no history. From then on, job starts can
    // measure from lastJobEnd.
    model::JobIntervalEntry fresh{};
    xl::SetField(fresh.portName, names.port);
    fresh.lastJobEnd = now;
    entries.push_back(fresh);
  }
  WriteTable(printer, entries);
}

void RecordJobStart(HANDLE printer, const SYSTEMTIME& now) {
  const PortNames names = PortsOf(printer);
  if (!names.server.empty()) {
    return;
  }
  bool present = false;
  std::vector<model::JobIntervalEntry> entries = ReadTable(printer, &present);
  // Only ports already in the table get an interval: the time since the last job end, clamped to
  // 32 bits.
  if (model::JobIntervalEntry* e = FindPort(entries, names.port)) {
    e->lastInterval =
        static_cast<uint32_t>(std::min<uint64_t>(SecondsBetween(e->lastJobEnd, now), 0xFFFFFFFFu));
    WriteTable(printer, entries);
  }
}

void AdviseSleepForDevmode(HANDLE printer, const SYSTEMTIME& now, xl::DriverDevmode* dm) {
  const PortNames names = PortsOf(printer);
  bool present = false;
  std::vector<model::JobIntervalEntry> entries = ReadTable(printer, &present);
  const model::JobIntervalEntry* e = FindPort(entries, names.port);
  // The interval is measured up to now rather than taken from the stored lastInterval.
  const SleepAdvice advice = AdviseSleep(e, e ? SecondsBetween(e->lastJobEnd, now) : 0);
  dm->priv.idleSeconds = advice.idleSeconds;
  // The advice is at most 240, so it stays below the network bit.
  WORD sleep = static_cast<WORD>(advice.autoSleepTime);
  if (StartsWithTwoSlashes(names.portWide) || StartsWithTwoSlashes(names.server)) {
    sleep |= kNetworkPrinterBit;
  } else {
    sleep &= ~kNetworkPrinterBit;
  }
  dm->priv.autoSleepTime = sleep;
}

// ---- The macro list -------------------------------------------------------------

WString ReadbackFilePath(HANDLE printer) {
  // The file name comes from the printer's data, with a default. The application data folder is
  // prefixed only when the readback tool is at least 1.10; otherwise the bare name is returned.
  const WString name = xl::PrinterFileName(printer, model::pd::kReadback, TEXT("ookq5800.ini"));
  WCHAR folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK &&
      folder[0] != 0 && ReadbackToolAtLeast110()) {
    return WString(folder) + TEXT("\\Xeo\\PrtDrv\\") + name;
  }
  return name;
}

void UpdateMacroList(HANDLE printer, const xl::DriverDevmode& dm) {
  const WString file = ReadbackFilePath(printer);
  constexpr WCHAR kList[] = TEXT("XLMACROS");
  std::vector<DWORD> ids;
  // Keys IDLIST0, IDLIST1 and so on are read until the first key that cannot be read. Each value
  // is a comma list of decimal ids.
  for (int key = 0;; ++key) {
    WString value;
    const WString name = TEXT("IDLIST") + Decimal(DWORD(key));
    if (!xl::ReadSetting(kList, name.c_str(), &value, 199, file.c_str())) {
      break;
    }
    for (int item = 0;; ++item) {
      const WString text = xl::ListText(value, item);
      if (text.empty()) {
        break;
      }
      ids.push_back(DWORD(xl::DecimalValue(text)));
    }
  }
  // The document's macro id joins the list. Sorting and then removing duplicates leaves each id
  // once, in ascending order.
  const DWORD id = dm.priv.macroId;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  size_t key = 0;
  // Ten ids go into each key. For example, 23 ids give IDLIST0 and IDLIST1 with ten each and
  // IDLIST2 with three.
  for (size_t i = 0; i < ids.size(); i += 10, ++key) {
    WString value;
    for (size_t j = i; j < ids.size() && j < i + 10; ++j) {
      if (j != i) {
        value += TEXT(",");
      }
      value += Decimal(ids[j]);
    }
    const WString name = TEXT("IDLIST") + Decimal(key);
    WritePrivateProfileStringW(kList, name.c_str(), value.c_str(), file.c_str());
  }
  // Deleting the key after the last one written ends the list there, because reading stops at the
  // first key it cannot read.
  const WString after = TEXT("IDLIST") + Decimal(key);
  WritePrivateProfileStringW(kList, after.c_str(), nullptr, file.c_str());

  constexpr WCHAR kConfig[] = TEXT("MACROCONFIG");
  // With the record flag set, the macro's name is stored under its id.
  if (dm.priv.macroFlags & xl::PrivateDevmode::kMacroRecordJob) {
    const WString name = xl::FieldText(dm.priv.macroName);
    WritePrivateProfileStringW(kConfig, Decimal(id).c_str(), name.c_str(), file.c_str());
  }
  // With bit 14 set, the entry "B" followed by the id is deleted.
  if (dm.priv.miscFlags & (1u << 14)) {
    const WString banner = TEXT("B") + Decimal(id);
    WritePrivateProfileStringW(kConfig, banner.c_str(), nullptr, file.c_str());
  }
}

}  // namespace xlconfig

using namespace xlconfig;

namespace {

// A DEVMODE of this driver whole (public part and private part); null for
// any other.
xl::DriverDevmode* OwnDevmode(DEVMODEW* dm) {
  // Only a DEVMODE whose private part IsValidPrivate accepts is treated as a whole DriverDevmode.
  if (dm == nullptr || !xl::IsValidPrivate(dm)) {
    return nullptr;
  }
  return reinterpret_cast<xl::DriverDevmode*>(dm);
}

void SetOutput(ULONG cbOut, PVOID pvOut, DEVMODEW* dm) {
  // The pointer is written only when the output buffer can hold a pointer.
  if (pvOut != nullptr && cbOut >= sizeof(PDEVMODEW)) {
    *static_cast<PDEVMODEW*>(pvOut) = dm;
  }
}

}  // namespace

extern "C" INT WINAPI DrvDocumentEvent(HANDLE hPrinter,
                                       HDC hdc,
                                       INT iEsc,
                                       ULONG cbIn,
                                       PVOID pvIn,
                                       ULONG cbOut,
                                       PVOID pvOut) {
  switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE: {
      // The output is set to null first, so every early break reports no DEVMODE.
      SetOutput(cbOut, pvOut, nullptr);
      if (pvIn == nullptr || cbIn < sizeof(DOCEVENT_CREATEDCPRE)) {
        break;
      }
      DEVMODEW* input = static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
      xl::DriverDevmode* dm = OwnDevmode(input);
      if (dm == nullptr) {
        break;
      }
      // Only this driver's DEVMODEs are passed back and given client names, sleep advice and a
      // macro list update.
      SetOutput(cbOut, pvOut, input);
      RecordClient(dm);
      if ((dm->priv.sleepFlags & kSleepFlagsFixed) == 0) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        AdviseSleepForDevmode(hPrinter, now, dm);
      }
      UpdateMacroList(hPrinter, *dm);
      break;
    }
    case DOCUMENTEVENT_CREATEDCPOST: {
      // The device context is stored as decimal text in this process's environment, under the name
      // DcVariableName gives for this printer handle.
      const WString value = Decimal(static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(hdc)));
      SetEnvironmentVariableW(DcVariableName(hPrinter).c_str(), value.c_str());
      break;
    }
    case DOCUMENTEVENT_RESETDCPRE: {
      DEVMODEW* input =
          pvIn != nullptr && cbIn >= sizeof(PDEVMODEW) ? *static_cast<PDEVMODEW*>(pvIn) : nullptr;
      // A DEVMODE that is not this driver's gives a null output.
      SetOutput(cbOut, pvOut, OwnDevmode(input) != nullptr ? input : nullptr);
      break;
    }
    case DOCUMENTEVENT_STARTDOC: {
      const DOCINFOW* doc =
          pvIn != nullptr && cbIn >= sizeof(DOCINFOW*) ? *static_cast<DOCINFOW**>(pvIn) : nullptr;
      // A block is created only for a non-empty output file name. The job start is recorded either
      // way.
      if (doc != nullptr && doc->lpszOutput != nullptr && doc->lpszOutput[0] != 0) {
        CreatePortBlock(hPrinter, doc->lpszOutput);
      }
      SYSTEMTIME now;
      GetLocalTime(&now);
      RecordJobStart(hPrinter, now);
      break;
    }
    case DOCUMENTEVENT_ENDDOC: {
      SYSTEMTIME now;
      GetLocalTime(&now);
      RecordJobEnd(hPrinter, now);
      break;
    }
    case DOCUMENTEVENT_ABORTDOC:
      ClosePortBlock(hPrinter);
      break;
    case DOCUMENTEVENT_DELETEDC:
      SetEnvironmentVariableW(DcVariableName(hPrinter).c_str(), nullptr);
      ClosePortBlock(hPrinter);
      break;
    case DOCUMENTEVENT_ENDDOCPOST:
      ClosePortBlock(hPrinter);
      // The "PORT" block is closed before the helper starts. The helper's file comes from the
      // separate "FILE_NAME" block.
      HandOverToHelper(hPrinter);
      break;
    default:
      break;
  }
  // Every event, including unknown ones and steps that failed, reports success.
  return DOCUMENTEVENT_SUCCESS;
}
