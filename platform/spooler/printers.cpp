// Printers: adding, opening, reading and changing them, the default printer,
// and the buffer packing all spooler queries share.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "spooler/spooler_internal.h"

namespace plat::spool {

// Sets the thread's last error and returns FALSE, for the BOOL entry points that report errors
// that way.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The cast yields null for handles of other kinds; server handles count as invalid unless
// allowServer, and both failures set ERROR_INVALID_HANDLE.
std::shared_ptr<PrinterHandle> PrinterOf(HANDLE handle, bool allowServer) {
  auto h = std::dynamic_pointer_cast<PrinterHandle>(LookupHandle(handle));
  if (!h || (h->server && !allowServer)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

namespace {

// The order is fixed: ReadPrinter reads id at 0, ten texts at 1 to 10, six numbers at 11 to 16 and
// the two DEVMODE blobs at 17 and 18.
constexpr const char* kPrinterColumns =
    "id, name, share, port, driver, comment, location, sepfile, printproc, datatype, "
    "parameters, attributes, priority, default_priority, start_time, until_time, status, "
    "devmode, user_devmode";

// The text and number arrays follow kPrinterColumns; adding a column means changing both, and
// SavePrinter's bindings too.
void ReadPrinter(const store::Stmt& s, PrinterRecord* r) {
  r->id = s.Int(0);
  wstring* texts[] = {&r->name,     &r->share,   &r->port,           &r->driver,   &r->comment,
                      &r->location, &r->sepFile, &r->printProcessor, &r->datatype, &r->parameters};
  for (size_t i = 0; i < std::size(texts); ++i) {
    *texts[i] = FromUtf8(s.Text(static_cast<int>(1 + i)));
  }
  DWORD* numbers[] = {&r->attributes, &r->priority,  &r->defaultPriority,
                      &r->startTime,  &r->untilTime, &r->status};
  for (size_t i = 0; i < std::size(numbers); ++i) {
    *numbers[i] = static_cast<DWORD>(s.Int(static_cast<int>(11 + i)));
  }
  r->devmode = s.Blob(17);
  r->userDevmode = s.Blob(18);
}

wstring Text(LPCWSTR text) {
  return text ? wstring(text, WideLength(text)) : wstring();
}

// A printer name may not be empty nor hold the separators of printer and
// server names.
bool IsValidPrinterName(const wstring& name) {
  // Names of 1 to 220 characters pass; "Office" does, "Office,2" does not.
  return !name.empty() && name.size() < 221 && name.find_first_of(u",\\!") == wstring::npos;
}

// Matches through the folded name, so lookups ignore case; 0 means no printer, and callers test
// the result as a boolean.
int64_t FindPrinter(store::Txn& txn, const wstring& name) {
  auto s = txn.Prepare("SELECT id FROM printer WHERE fold = ?");
  s.Bind(1, ToUtf8(FoldCase(name)));
  return s.Step() ? s.Int(0) : 0;
}

bool DriverExists(store::Txn& txn, const wstring& name) {
  return txn.Prepare("SELECT 1 FROM driver WHERE fold = ?").Bind(1, ToUtf8(FoldCase(name))).Step();
}

// The id is stored as decimal text in the setting table; a missing row gives 0, meaning no
// default.
int64_t DefaultPrinterId(store::Txn& txn) {
  auto s = txn.Prepare("SELECT value FROM setting WHERE name = 'default_printer'");
  return s.Step() ? std::strtoll(s.Text(0).c_str(), nullptr, 10) : 0;
}

void SetDefaultPrinterId(store::Txn& txn, int64_t id) {
  // Zero removes the row instead of storing "0", so DefaultPrinterId reads no default either way.
  if (id == 0) {
    txn.Prepare("DELETE FROM setting WHERE name = 'default_printer'").Run();
    return;
  }
  txn.Prepare(
         "INSERT INTO setting(name, value) VALUES('default_printer', ?) "
         "ON CONFLICT(name) DO UPDATE SET value = excluded.value")
      .Bind(1, std::to_string(id))
      .Run();
}

DWORD JobCount(store::Txn& txn, int64_t printer) {
  auto s = txn.Prepare("SELECT count(*) FROM job WHERE printer = ?");
  s.Bind(1, printer).Step();
  return static_cast<DWORD>(s.Int(0));
}

// Datatypes the machine's print processor takes; the bytes of every job pass
// to the port unchanged.
bool IsKnownDatatype(wstring_view datatype) {
  for (wstring_view known :
       {u"RAW", u"RAW [FF appended]", u"RAW [FF auto]", u"NT EMF 1.008", u"TEXT"}) {
    if (EqualNoCase(datatype, known)) {
      return true;
    }
  }
  return false;
}

// Fills a record from PRINTER_INFO_2W; checks what AddPrinterW and
// SetPrinterW require of it.
DWORD FromInfo2(store::Txn& txn, const PRINTER_INFO_2W& info, PrinterRecord* r) {
  r->name = Text(info.pPrinterName);
  r->share = Text(info.pShareName);
  r->port = Text(info.pPortName);
  r->driver = Text(info.pDriverName);
  r->comment = Text(info.pComment);
  r->location = Text(info.pLocation);
  r->sepFile = Text(info.pSepFile);
  // Only a null print processor gets WinPrint, so an empty one fails below with
  // ERROR_UNKNOWN_PRINTPROCESSOR, whereas a null or empty datatype becomes RAW.
  r->printProcessor = info.pPrintProcessor ? Text(info.pPrintProcessor) : u"WinPrint";
  r->datatype = info.pDatatype && *info.pDatatype ? Text(info.pDatatype) : u"RAW";
  r->parameters = Text(info.pParameters);
  // LOCAL is always added, whatever the caller passed.
  r->attributes = info.Attributes | PRINTER_ATTRIBUTE_LOCAL;
  // Priority is forced into 1..99: 0 becomes 1 and 150 becomes 99.
  r->priority = std::clamp<DWORD>(info.Priority, 1, 99);
  r->defaultPriority = info.DefaultPriority;
  r->startTime = info.StartTime;
  r->untilTime = info.UntilTime;
  // The checks run in this order and the first failure is returned; the record is already
  // overwritten by then, so SetPrinterW passes a copy.
  if (!IsValidPrinterName(r->name)) {
    return ERROR_INVALID_PRINTER_NAME;
  }
  if (!IsKnownPort(r->port)) {
    return ERROR_UNKNOWN_PORT;
  }
  if (!DriverExists(txn, r->driver)) {
    return ERROR_UNKNOWN_PRINTER_DRIVER;
  }
  if (r->printProcessor.empty()) {
    return ERROR_UNKNOWN_PRINTPROCESSOR;
  }
  if (!IsKnownDatatype(r->datatype)) {
    return ERROR_INVALID_DATATYPE;
  }
  // Status and the per-user DEVMODE are never touched here, and the DEVMODE only when one is
  // given.
  if (info.pDevMode && !CopyDevmode(info.pDevMode, &r->devmode)) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

bool IsSocketPort(wstring_view port) {
  constexpr wstring_view prefix = u"socket://";
  if (port.size() <= prefix.size() || !EqualNoCase(port.substr(0, prefix.size()), prefix)) {
    return false;
  }
  wstring_view rest = port.substr(prefix.size());
  // The last colon splits host from port, so the host itself may hold colons; an empty host or an
  // empty port fails.
  size_t colon = rest.rfind(u':');
  if (colon == wstring_view::npos || colon == 0 || colon + 1 == rest.size()) {
    return false;
  }
  uint32_t number = 0;
  for (WCHAR c : rest.substr(colon + 1)) {
    if (c < u'0' || c > u'9' || (number = number * 10 + (c - u'0')) > 65535) {
      return false;
    }
  }
  return number > 0;
}

// Each level adds one fixed-size record, then its strings and DEVMODE as extras that Emit lays out
// after all records and links by field offset. A level outside 1, 2, 4, 8 and 9 adds nothing, so
// callers check it with InfoSize first.
void AddInfo(InfoBuilder& b, DWORD level, const PrinterRecord& r, DWORD jobs) {
  switch (level) {
    case 1: {
      PRINTER_INFO_1W info{};
      info.Flags = PRINTER_ENUM_ICON8;
      b.Add(info);
      // The description is name, driver and location joined by commas.
      b.String(offsetof(PRINTER_INFO_1W, pDescription),
               r.name + u"," + r.driver + u"," + r.location);
      b.String(offsetof(PRINTER_INFO_1W, pName), r.name);
      b.String(offsetof(PRINTER_INFO_1W, pComment), r.comment);
      break;
    }
    case 2: {
      PRINTER_INFO_2W info{};
      info.Attributes = r.attributes;
      info.Priority = r.priority;
      info.DefaultPriority = r.defaultPriority;
      info.StartTime = r.startTime;
      info.UntilTime = r.untilTime;
      info.Status = r.status;
      info.cJobs = jobs;
      b.Add(info);
      const std::pair<size_t, const wstring*> texts[] = {
          {offsetof(PRINTER_INFO_2W, pPrinterName), &r.name},
          {offsetof(PRINTER_INFO_2W, pShareName), &r.share},
          {offsetof(PRINTER_INFO_2W, pPortName), &r.port},
          {offsetof(PRINTER_INFO_2W, pDriverName), &r.driver},
          {offsetof(PRINTER_INFO_2W, pComment), &r.comment},
          {offsetof(PRINTER_INFO_2W, pLocation), &r.location},
          {offsetof(PRINTER_INFO_2W, pSepFile), &r.sepFile},
          {offsetof(PRINTER_INFO_2W, pPrintProcessor), &r.printProcessor},
          {offsetof(PRINTER_INFO_2W, pDatatype), &r.datatype},
          {offsetof(PRINTER_INFO_2W, pParameters), &r.parameters},
      };
      for (auto [field, text] : texts) {
        b.String(field, *text);
      }
      b.Blob(offsetof(PRINTER_INFO_2W, pDevMode), r.devmode);
      break;
    }
    case 4: {
      PRINTER_INFO_4W info{};
      info.Attributes = r.attributes;
      b.Add(info);
      b.String(offsetof(PRINTER_INFO_4W, pPrinterName), r.name);
      break;
    }
    case 8:
    case 9: {
      PRINTER_INFO_8W info{};
      b.Add(info);
      // Levels 8 and 9 share the one-pointer layout; 8 gives the printer's DEVMODE, 9 the per-user
      // one.
      b.Blob(offsetof(PRINTER_INFO_8W, pDevMode), level == 8 ? r.devmode : r.userDevmode);
      break;
    }
  }
}

// Zero marks an unsupported level, and callers use it as their level check.
size_t InfoSize(DWORD level) {
  switch (level) {
    case 1:
      return sizeof(PRINTER_INFO_1W);
    case 2:
      return sizeof(PRINTER_INFO_2W);
    case 4:
      return sizeof(PRINTER_INFO_4W);
    case 8:
      return sizeof(PRINTER_INFO_8W);
    case 9:
      return sizeof(PRINTER_INFO_9W);
    default:
      return 0;
  }
}

// Applies a PRINTER_CONTROL_* command.
DWORD ApplyCommand(store::Txn& txn, PrinterRecord* r, DWORD command) {
  switch (command) {
    // Zero is no command, so SetPrinterW with only a level change still saves.
    case 0:
      return ERROR_SUCCESS;
    case PRINTER_CONTROL_PAUSE:
      // The status change is only in the record; SetPrinterW saves it after this returns.
      r->status |= PRINTER_STATUS_PAUSED;
      return ERROR_SUCCESS;
    case PRINTER_CONTROL_RESUME:
      r->status &= ~static_cast<DWORD>(PRINTER_STATUS_PAUSED);
      return ERROR_SUCCESS;
    case PRINTER_CONTROL_PURGE:
      // Jobs still being written by an open handle go on to their port; their
      // records are dropped from the queue.
      txn.Prepare("DELETE FROM job WHERE printer = ?").Bind(1, r->id).Run();
      return ERROR_SUCCESS;
    // An unknown command fails the whole SetPrinterW call, level changes included, since its
    // callback returns this code before SavePrinter.
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

// False when no printer row has that id.
bool LoadPrinter(store::Txn& txn, int64_t id, PrinterRecord* out) {
  auto s = txn.Prepare(std::string("SELECT ") + kPrinterColumns + " FROM printer WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) {
    return false;
  }
  ReadPrinter(s, out);
  return true;
}

DWORD LoadHandlePrinter(store::Txn& txn, const PrinterHandle& h, PrinterRecord* out) {
  // A handle taken under another store generation counts as deleted, as does one whose printer row
  // is gone.
  if (h.generation != store::Generation() || !LoadPrinter(txn, h.printerId, out)) {
    return ERROR_PRINTER_DELETED;
  }
  return ERROR_SUCCESS;
}

// Writes every column by id; the row must already exist, which AddPrinterW ensures by inserting a
// placeholder first.
void SavePrinter(store::Txn& txn, const PrinterRecord& r) {
  auto s = txn.Prepare(
      "UPDATE printer SET name = ?, fold = ?, share = ?, port = ?, driver = ?, comment = ?, "
      "location = ?, sepfile = ?, printproc = ?, datatype = ?, parameters = ?, attributes = ?, "
      "priority = ?, default_priority = ?, start_time = ?, until_time = ?, status = ?, "
      "devmode = ?, user_devmode = ? WHERE id = ?");
  // Name and fold are written together so FindPrinter finds the new name after a rename.
  s.Bind(1, ToUtf8(r.name)).Bind(2, ToUtf8(FoldCase(r.name)));
  const wstring* texts[] = {&r.share,   &r.port,           &r.driver,   &r.comment,   &r.location,
                            &r.sepFile, &r.printProcessor, &r.datatype, &r.parameters};
  // Bindings run 3 to 11 for texts, 12 to 17 for numbers, 18 and 19 for the blobs, and 20 for the
  // id.
  int index = 3;
  for (const wstring* text : texts) {
    s.Bind(index++, ToUtf8(*text));
  }
  for (DWORD number :
       {r.attributes, r.priority, r.defaultPriority, r.startTime, r.untilTime, r.status}) {
    s.Bind(index++, number);
  }
  for (const Bytes* blob : {&r.devmode, &r.userDevmode}) {
    // An empty DEVMODE is stored as NULL.
    if (blob->empty()) {
      s.BindNull(index++);
    } else {
      s.BindBlob(index++, *blob);
    }
  }
  s.Bind(index, r.id);
  s.Run();
}

bool CopyDevmode(const DEVMODEW* devmode, Bytes* out) {
  // The public part must reach at least dmFields and be no larger than this
  // platform's DEVMODEW; the driver's private part follows it.
  if (!devmode || devmode->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD) ||
      devmode->dmSize > sizeof(DEVMODEW)) {
    return false;
  }
  const BYTE* p = reinterpret_cast<const BYTE*>(devmode);
  // The copy spans the public part and the driver's private bytes: dmSize 200 with dmDriverExtra
  // 56 copies 256 bytes.
  out->assign(p, p + devmode->dmSize + devmode->dmDriverExtra);
  return true;
}

bool IsKnownPort(wstring_view port) {
  // Named ports match without regard to case; otherwise "C:\out.prn" or "d:/x" pass while "C:"
  // alone, "C:x" and a relative path fail, OR with 0x20 lower-casing ASCII letters for the range
  // test.
  if (EqualNoCase(port, u"FILE:") || EqualNoCase(port, u"null:") || IsSocketPort(port)) {
    return true;
  }
  // A file as port: an absolute Windows path on a drive.
  return port.size() > 3 && ((port[0] | 0x20) >= u'a' && (port[0] | 0x20) <= u'z') &&
         port[1] == u':' && (port[2] == u'\\' || port[2] == u'/');
}

void InfoBuilder::String(size_t field, wstring_view text, bool nullIfEmpty) {
  // The extra belongs to the record added last, so Add must come before String; an empty string
  // becomes a null pointer only when nullIfEmpty.
  Extra e{records_.size() - 1, field, {}, nullIfEmpty && text.empty()};
  if (!e.isNull) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    // Stored as UTF-16 bytes plus a two-byte NUL: "Office" takes 14 bytes.
    e.bytes.assign(p, p + text.size() * sizeof(WCHAR));
    e.bytes.append(sizeof(WCHAR), 0);
  }
  extras_.push_back(std::move(e));
}

void InfoBuilder::Blob(size_t field, std::span<const BYTE> bytes) {
  // An empty span becomes a null pointer field in the emitted record.
  extras_.push_back(
      Extra{records_.size() - 1, field, Bytes(bytes.begin(), bytes.end()), bytes.empty()});
}

namespace {
// Every string and DEVMODE starts on a pointer boundary, so that the
// structures a caller reads through them are aligned.
constexpr size_t kAlign = alignof(void*);
size_t AlignUp(size_t n) {
  // Rounds up to the pointer size; with 8-byte pointers 13 becomes 16 and 16 stays 16.
  return (n + kAlign - 1) & ~(kAlign - 1);
}
}  // namespace

DWORD InfoBuilder::Needed() const {
  // Records come first as one block, then each extra, each rounded up, so a null extra adds
  // nothing.
  size_t total = AlignUp(recordSize_ * records_.size());
  for (const Extra& e : extras_) {
    total += AlignUp(e.bytes.size());
  }
  return static_cast<DWORD>(total);
}

BOOL InfoBuilder::Emit(BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded, DWORD* pcReturned) const {
  // Zeroed first so any failure reports no records.
  if (pcReturned) {
    *pcReturned = 0;
  }
  if (!pcbNeeded) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The size is reported even when the buffer is short, so a caller can size a buffer from a first
  // call with none.
  DWORD needed = Needed();
  *pcbNeeded = needed;
  if (!buffer || cbBuf < needed) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  for (size_t i = 0; i < records_.size(); ++i) {
    // Records are copied first, then each extra's bytes after them, and its address, or null, is
    // written into its record's pointer field, so the pointers point into the caller's own buffer.
    std::memcpy(buffer + i * recordSize_, records_[i].data(), recordSize_);
  }
  size_t at = AlignUp(recordSize_ * records_.size());
  for (const Extra& e : extras_) {
    void* pointer = nullptr;
    if (!e.isNull) {
      std::memcpy(buffer + at, e.bytes.data(), e.bytes.size());
      pointer = buffer + at;
      at += AlignUp(e.bytes.size());
    }
    std::memcpy(buffer + e.record * recordSize_ + e.field, &pointer, sizeof pointer);
  }
  if (pcReturned) {
    *pcReturned = static_cast<DWORD>(records_.size());
  }
  return TRUE;
}

}  // namespace plat::spool

using namespace plat;
using namespace plat::spool;

extern "C" BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName,
                                    LPHANDLE phPrinter,
                                    LPPRINTER_DEFAULTSW pDefault) {
  if (!phPrinter) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *phPrinter = nullptr;
  auto h = std::make_shared<PrinterHandle>();
  // Without defaults no access was asked for; the fallbacks below then apply.
  ACCESS_MASK wanted = pDefault ? pDefault->DesiredAccess : 0;
  // The datatype and DEVMODE are checked before the name, so a bad one fails even for the server.
  if (pDefault && pDefault->pDatatype) {
    h->datatype = Text(pDefault->pDatatype);
    if (!IsKnownDatatype(h->datatype)) {
      return Fail(ERROR_INVALID_DATATYPE);
    }
  }
  if (pDefault && pDefault->pDevMode && !CopyDevmode(pDefault->pDevMode, &h->devmode)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A null or empty name opens the server; with no access asked it gets SERVER_ACCESS_ENUMERATE.
  if (!pPrinterName || !*pPrinterName) {
    // The local print server: forms and printer enumeration.
    h->server = true;
    h->access = wanted ? wanted : SERVER_ACCESS_ENUMERATE;
    *phPrinter = NewHandle(h);
    return TRUE;
  }
  // The machine's user is an administrator: every right asked for is granted,
  // and only those, so a handle opened for use cannot administer.
  constexpr ACCESS_MASK kGenericAll = 0x10000000, kGenericRead = 0x80000000,
                        kGenericWrite = 0x40000000, kGenericExecute = 0x20000000;
  // GENERIC_ALL adds every printer right; the other generic rights add only use, so GENERIC_WRITE
  // alone cannot administer.
  if (wanted & kGenericAll) {
    wanted |= PRINTER_ALL_ACCESS;
  }
  if (wanted & (kGenericRead | kGenericWrite | kGenericExecute)) {
    wanted |= PRINTER_ACCESS_USE;
  }
  // Asking for no rights still yields a use handle.
  h->access = wanted ? wanted : PRINTER_ACCESS_USE;
  wstring name = Text(pPrinterName);
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    h->printerId = FindPrinter(txn, name);
    return h->printerId ? ERROR_SUCCESS : ERROR_INVALID_PRINTER_NAME;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  // The store's generation is taken when the handle opens; LoadHandlePrinter later rejects the
  // handle if it has changed.
  h->generation = store::Generation();
  *phPrinter = NewHandle(h);
  return TRUE;
}

extern "C" BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  // Server handles are closed too; other or unknown handles fail with ERROR_INVALID_HANDLE.
  if (!PrinterOf(hPrinter, true)) {
    return FALSE;
  }
  // A job still open on the handle is aborted with it (see ~PrinterHandle).
  ReleaseHandle(hPrinter);
  return TRUE;
}

extern "C" HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
  // Any server name fails, even one naming this machine.
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);  // only the local machine
    return nullptr;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  if (!pPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto& info = *reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
  PrinterRecord record;
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    // Validation runs inside the write transaction because it reads the driver table.
    if (DWORD check = FromInfo2(txn, info, &record); check != ERROR_SUCCESS) {
      return check;
    }
    // The duplicate check folds case, so "OFFICE" collides with "Office".
    if (FindPrinter(txn, record.name)) {
      return ERROR_PRINTER_ALREADY_EXISTS;
    }
    // A placeholder row with only the name is inserted so that SavePrinter's UPDATE fills every
    // column, the same path SetPrinterW uses.
    txn.Prepare(
           "INSERT INTO printer(name, fold, share, port, driver, comment, location, sepfile, "
           "printproc, datatype, parameters, attributes, priority, default_priority, "
           "start_time, until_time, status) VALUES(?, ?, '', '', '', '', '', '', '', '', '', "
           "0, 0, 0, 0, 0, 0)")
        .Bind(1, ToUtf8(record.name))
        .Bind(2, ToUtf8(FoldCase(record.name)))
        .Run();
    record.id = txn.LastInsertId();
    SavePrinter(txn, record);
    // The first printer of the machine becomes its default.
    if (!DefaultPrinterId(txn)) {
      SetDefaultPrinterId(txn, record.id);
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return nullptr;
  }
  // The event goes out only after the write transaction returned success.
  NotifyDriverEvent(DriverEventMoment::kPrinterAdded, record.name);
  auto h = std::make_shared<PrinterHandle>();
  h->printerId = record.id;
  h->generation = store::Generation();
  // The new handle has full access and the current generation.
  h->access = PRINTER_ALL_ACCESS;
  return NewHandle(h);
}

extern "C" BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
  auto h = PrinterOf(hPrinter);
  if (!h) {
    return FALSE;
  }
  if (!Has(*h, PRINTER_ACCESS_ADMINISTER)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  PrinterRecord record;
  // The name is read first for the event, which goes out before the row is deleted.
  DWORD rc =
      store::Read([&](store::Txn& txn) -> DWORD { return LoadHandlePrinter(txn, *h, &record); });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  NotifyDriverEvent(DriverEventMoment::kPrinterDeleting, record.name);
  rc = store::Write([&](store::Txn& txn) -> DWORD {
    // The default setting is cleared if it names this printer; no other printer becomes default.
    if (DefaultPrinterId(txn) == h->printerId) {
      SetDefaultPrinterId(txn, 0);
    }
    // Printer data and queued jobs go with the printer.
    txn.Prepare("DELETE FROM printer WHERE id = ?").Bind(1, h->printerId).Run();
    // No row removed means another caller deleted the printer between the two transactions.
    return txn.Changes() ? ERROR_SUCCESS : ERROR_PRINTER_DELETED;
  });
  return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
}

extern "C" BOOL WINAPI
GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  auto h = PrinterOf(hPrinter);
  if (!h) {
    return FALSE;
  }
  // InfoSize doubles as the level check: 1, 2, 4, 8 and 9 are supported.
  if (!InfoSize(Level)) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  InfoBuilder builder(InfoSize(Level));
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    PrinterRecord record;
    if (DWORD loaded = LoadHandlePrinter(txn, *h, &record); loaded != ERROR_SUCCESS) {
      return loaded;
    }
    AddInfo(builder, Level, record, JobCount(txn, record.id));
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  // Emit fails with ERROR_INSUFFICIENT_BUFFER and pcbNeeded set when pPrinter is null or too
  // small.
  return builder.Emit(pPrinter, cbBuf, pcbNeeded);
}

extern "C" BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  auto h = PrinterOf(hPrinter);
  if (!h) {
    return FALSE;
  }
  // Level 0 carries only Command; 2 replaces the settings, 8 the printer's DEVMODE and 9 the
  // per-user one.
  if (Level != 0 && Level != 2 && Level != 8 && Level != 9) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (Level != 0 && !pPrinter) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The per-user default DEVMODE is the user's own; everything else needs the
  // right to administer the printer.
  if (Level != 9 && !Has(*h, PRINTER_ACCESS_ADMINISTER)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    PrinterRecord record;
    if (DWORD loaded = LoadHandlePrinter(txn, *h, &record); loaded != ERROR_SUCCESS) {
      return loaded;
    }
    if (Level == 2) {
      // Checks run on a copy, so a failed check returns before anything is saved.
      PrinterRecord changed = record;
      const auto& info = *reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
      if (DWORD check = FromInfo2(txn, info, &changed); check != ERROR_SUCCESS) {
        return check;
      }
      if (!info.pDevMode) {
        changed.devmode = record.devmode;  // no DEVMODE given: the old one stays
      }
      // The duplicate check skips the printer itself, so a change of case only, "Office" to
      // "OFFICE", is allowed.
      int64_t other = FindPrinter(txn, changed.name);
      if (other && other != record.id) {
        return ERROR_PRINTER_ALREADY_EXISTS;
      }
      // Status and the per-user DEVMODE are not taken from level 2, so the stored ones stay.
      changed.status = record.status;
      changed.userDevmode = record.userDevmode;
      record = changed;
    } else if (Level == 8 || Level == 9) {
      const DEVMODEW* devmode = reinterpret_cast<const PRINTER_INFO_8W*>(pPrinter)->pDevMode;
      Bytes* target = Level == 8 ? &record.devmode : &record.userDevmode;
      // Level 9 with no DEVMODE clears it; level 8 with none fails through CopyDevmode as
      // ERROR_INVALID_PARAMETER.
      if (!devmode && Level == 9) {
        target->clear();  // back to the global default
      } else if (!CopyDevmode(devmode, target)) {
        return ERROR_INVALID_PARAMETER;
      }
    }
    // The command applies after the level's change and both are saved together, e.g. level 2 with
    // PRINTER_CONTROL_PAUSE.
    if (DWORD applied = ApplyCommand(txn, &record, Command); applied != ERROR_SUCCESS) {
      return applied;
    }
    SavePrinter(txn, record);
    return ERROR_SUCCESS;
  });
  return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
}

extern "C" BOOL WINAPI EnumPrintersW(DWORD Flags,
                                     LPWSTR Name,
                                     DWORD Level,
                                     LPBYTE pPrinterEnum,
                                     DWORD cbBuf,
                                     LPDWORD pcbNeeded,
                                     LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *pcReturned = 0;
  // Levels 8 and 9 are read through GetPrinterW only.
  if (Level != 1 && Level != 2 && Level != 4) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (Name && *Name) {
    return Fail(ERROR_INVALID_NAME);  // no other print servers
  }
  InfoBuilder builder(InfoSize(Level));
  // LOCAL or NAME lists every printer; DEFAULT alone lists only the default printer, and neither
  // flag gives success with no records.
  bool local = Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME);
  bool onlyDefault = Flags & PRINTER_ENUM_DEFAULT;
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    if (!local && !onlyDefault) {
      return ERROR_SUCCESS;  // connections and remote printers: none
    }
    int64_t defaultId = DefaultPrinterId(txn);
    auto s = txn.Prepare(std::string("SELECT ") + kPrinterColumns + " FROM printer ORDER BY id");
    while (s.Step()) {
      PrinterRecord record;
      ReadPrinter(s, &record);
      if (onlyDefault && !local && record.id != defaultId) {
        continue;
      }
      AddInfo(builder, Level, record, JobCount(txn, record.id));
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  return builder.Emit(pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

extern "C" BOOL WINAPI GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) {
  if (!pcchBuffer) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  wstring name;
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    PrinterRecord record;
    int64_t id = DefaultPrinterId(txn);
    // An unset default, or one whose printer is gone, gives ERROR_FILE_NOT_FOUND.
    if (!id || !LoadPrinter(txn, id, &record)) {
      return ERROR_FILE_NOT_FOUND;
    }
    name = record.name;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  // Counted in characters with the NUL: "Office" needs 7.
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  // A null or short buffer gets the needed count and ERROR_INSUFFICIENT_BUFFER.
  if (!pszBuffer || *pcchBuffer < needed) {
    *pcchBuffer = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(pszBuffer, name.c_str(), needed * sizeof(WCHAR));
  *pcchBuffer = needed;
  return TRUE;
}

extern "C" BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter) {
  wstring name = Text(pszPrinter);
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    int64_t id = 0;
    if (name.empty()) {
      // No name: the first printer, as the platform chooses one.
      auto s = txn.Prepare("SELECT id FROM printer ORDER BY id LIMIT 1");
      id = s.Step() ? s.Int(0) : 0;
      if (!id) {
        return ERROR_INVALID_PRINTER_NAME;
      }
    } else if (!(id = FindPrinter(txn, name))) {
      return ERROR_INVALID_PRINTER_NAME;
    }
    SetDefaultPrinterId(txn, id);
    return ERROR_SUCCESS;
  });
  return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
}
