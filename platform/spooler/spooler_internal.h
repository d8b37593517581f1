// Internals shared by the spooler's files: printer handles, the records the
// store keeps, and the packing of information structures into the caller's
// buffer.
#pragma once

#include <winspool.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/wstr.h"
#include "spooler/spooler_host.h"
#include "store/store.h"

namespace plat::spool {

using Bytes = std::basic_string<BYTE>;

// The one environment the machine has.
inline constexpr wstring_view kEnvironment = u"Windows NT x86";
// The folder inside the printer driver directory (plat::PrinterDriverDirectory)
// that holds the files of version 3 drivers.
inline constexpr wstring_view kDriverVersionFolder = u"3";

class ActiveJob;

// An open printer (or, opened without a name, the local print server).
struct PrinterHandle : KernelObject {
  bool server = false;
  int64_t printerId = 0;
  uint64_t generation = 0;
  ACCESS_MASK access = 0;
  wstring datatype;  // from PRINTER_DEFAULTSW, else empty
  Bytes devmode;     // from PRINTER_DEFAULTSW, else empty
  std::mutex lock;   // guards job
  std::unique_ptr<ActiveJob> job;
  PrinterHandle();
  ~PrinterHandle() override;
};

// The handle's printer. Sets the last error (ERROR_INVALID_HANDLE for anything
// else; ERROR_INVALID_HANDLE too for a server handle unless allowServer).
std::shared_ptr<PrinterHandle> PrinterOf(HANDLE handle, bool allowServer = false);

// Sets the last error and returns FALSE, for the BOOL entry points.
BOOL Fail(DWORD error);

// A printer as the store keeps it.
struct PrinterRecord {
  int64_t id = 0;
  wstring name, share, port, driver, comment, location, sepFile, printProcessor, datatype,
      parameters;
  DWORD attributes = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
  Bytes devmode;      // global default DEVMODE, empty when none
  Bytes userDevmode;  // per-user default DEVMODE, empty when none
};

// Loads the printer with the given id; false when it is gone.
bool LoadPrinter(store::Txn& txn, int64_t id, PrinterRecord* out);
// Checks that a handle's printer still exists (ERROR_PRINTER_DELETED if not)
// and loads it.
DWORD LoadHandlePrinter(store::Txn& txn, const PrinterHandle& h, PrinterRecord* out);

// Checks a DEVMODE given by a caller and returns its bytes (public part and
// driver extra); false for a null pointer or an impossible size.
bool CopyDevmode(const DEVMODEW* devmode, Bytes* out);

// Checks a port name: FILE:, null:, socket://HOST:PORT or a Windows file path.
bool IsKnownPort(wstring_view port);

// Whether the handle carries the access right.
inline bool Has(const PrinterHandle& h, ACCESS_MASK right) {
  return (h.access & right) == right;
}

// Builds an array of information structures followed by their strings and
// DEVMODEs in one caller buffer, the way the spooler returns them: first the
// needed size, then, when the buffer is big enough, the structures with their
// pointers aimed into the same buffer.
class InfoBuilder {
 public:
  explicit InfoBuilder(size_t recordSize) : recordSize_(recordSize) {}

  template <class T>
  void Add(const T& record) {
    static_assert(std::is_trivially_copyable_v<T>);
    const BYTE* p = reinterpret_cast<const BYTE*>(&record);
    records_.emplace_back(p, p + sizeof(T));
  }
  // The pointer field at byte offset `field` of the last record points to a
  // copy of the text with its NUL (null when nullIfEmpty and text is empty).
  void String(size_t field, wstring_view text, bool nullIfEmpty = false);
  // ... to a copy of the bytes (null when empty).
  void Blob(size_t field, std::span<const BYTE> bytes);

  DWORD Needed() const;
  size_t Count() const { return records_.size(); }

  // Fills the buffer; FALSE with ERROR_INSUFFICIENT_BUFFER when it is too
  // small. *pcbNeeded always receives the needed size; *pcReturned (when
  // given) the number of records, 0 on failure.
  BOOL Emit(BYTE* buffer, DWORD cbBuf, DWORD* pcbNeeded, DWORD* pcReturned = nullptr) const;

 private:
  struct Extra {
    size_t record;
    size_t field;
    Bytes bytes;  // empty with isNull: a null pointer
    bool isNull;
  };
  size_t recordSize_;
  std::vector<std::vector<BYTE>> records_;
  std::vector<Extra> extras_;
};

// Stores a printer's fields (not its id) into its row.
void SavePrinter(store::Txn& txn, const PrinterRecord& record);

// Delivers a driver event moment to the hook, if one is set.
void NotifyDriverEvent(DriverEventMoment moment, const wstring& name);

// The full Windows path of a file installed in the version 3 driver folder.
wstring InstalledDriverFile(wstring_view fileName);

}  // namespace plat::spool
