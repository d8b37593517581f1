// Printer data: typed values stored per printer under a key name, durable in
// the machine store. Reading needs a printer handle; changing needs the right
// to administer the printer. The functions return the error code.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winspool.h>

#include <cstring>

#include "registry/values.h"
#include "spooler/spooler_internal.h"

namespace plat::spool {
namespace {

// The key of the printer data functions without a key name.
constexpr wstring_view kDriverDataKey = u"PrinterDriverData";

// A null pointer becomes an empty string, which GetData, SetData and DeleteData reject with
// ERROR_INVALID_PARAMETER, so the Ex forms need a key name.
wstring Text(LPCWSTR text) {
  return text ? wstring(text, WideLength(text)) : wstring();
}

// Resolves the handle and checks the right; runs body on the printer's id.
DWORD WithPrinter(HANDLE hPrinter,
                  bool write,
                  const std::function<DWORD(store::Txn&, int64_t)>& body) {
  // Server handles are let through PrinterOf here so that they get ERROR_NOT_SUPPORTED below
  // rather than ERROR_INVALID_HANDLE.
  auto h = PrinterOf(hPrinter, true);
  if (!h) {
    return ERROR_INVALID_HANDLE;
  }
  if (h->server) {
    return ERROR_NOT_SUPPORTED;  // the print server keeps no data of its own
  }
  // Reading works with any printer handle, even one opened only for use; setting and deleting need
  // the administer right on this handle.
  if (write && !Has(*h, PRINTER_ACCESS_ADMINISTER)) {
    return ERROR_ACCESS_DENIED;
  }
  // Changes run in a write transaction and lookups in a read one; the body runs inside whichever
  // is chosen.
  auto run = write ? store::Write : store::Read;
  return run([&](store::Txn& txn) -> DWORD {
    PrinterRecord record;
    // A handle from another store generation, or whose printer row is gone, yields
    // ERROR_PRINTER_DELETED before the body runs.
    if (DWORD loaded = LoadHandlePrinter(txn, *h, &record); loaded != ERROR_SUCCESS) {
      return loaded;
    }
    // Data rows are keyed by the printer's row id, not its name, so renaming a printer keeps its
    // data.
    return body(txn, record.id);
  });
}

DWORD GetData(HANDLE hPrinter,
              wstring_view key,
              LPCWSTR name,
              LPDWORD pType,
              LPBYTE pData,
              DWORD nSize,
              LPDWORD pcbNeeded) {
  // pcbNeeded is required even when a buffer is given; the empty-key check also catches a null
  // pKeyName from GetPrinterDataExW.
  if (!pcbNeeded || key.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithPrinter(hPrinter, false, [&](store::Txn& txn, int64_t printer) -> DWORD {
    auto s = txn.Prepare(
        "SELECT type, data FROM printer_data WHERE printer = ? AND keyfold = ? AND fold = ?");
    // Key and value name both match case-insensitively through folded columns, so "forms?" finds a
    // value set as "Forms?".
    s.Bind(1, printer).Bind(2, ToUtf8(FoldCase(key))).Bind(3, store::Folded(name));
    if (!s.Step()) {
      return ERROR_FILE_NOT_FOUND;
    }
    DWORD type = static_cast<DWORD>(s.Int(0));
    // The type is reported before any copy, so a caller learns it even when the call then returns
    // ERROR_MORE_DATA.
    if (pType) {
      *pType = type;
    }
    Bytes data = s.Blob(1);
    // With no buffer the size is zero, and a zero size passes no buffer, so CopyValueOut never
    // sees a buffer without room or room without a buffer.
    DWORD size = pData ? nSize : 0;
    // pcbNeeded, set just after, is the stored byte count whatever this returns: 300 for a
    // 300-byte binary value, on success or not.
    DWORD rc = reg::CopyValueOut(type, data, size ? pData : nullptr, &size);
    *pcbNeeded = static_cast<DWORD>(data.size());
    // An empty value queried without a buffer still returns ERROR_SUCCESS, with pcbNeeded 0.
    if (rc == ERROR_SUCCESS && !pData && !data.empty()) {
      return ERROR_MORE_DATA;  // a size query: no buffer is too small a buffer
    }
    return rc;
  });
}

DWORD SetData(HANDLE hPrinter,
              wstring_view key,
              LPCWSTR name,
              DWORD type,
              const BYTE* pData,
              DWORD cbData) {
  // A null pData with cbData 0 is allowed and stores an empty value; a null pData with a byte
  // count is not.
  if (key.empty() || (!pData && cbData)) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithPrinter(hPrinter, true, [&](store::Txn& txn, int64_t printer) -> DWORD {
    // An existing value with the same folded key and name is overwritten in place, taking the new
    // spelling of its name, its type and its data; keyname keeps the spelling first written.
    txn.Prepare(
           "INSERT INTO printer_data(printer, keyfold, keyname, name, fold, type, data) "
           "VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(printer, keyfold, fold) DO UPDATE SET "
           "name = excluded.name, type = excluded.type, data = excluded.data")
        .Bind(1, printer)
        .Bind(2, ToUtf8(FoldCase(key)))
        .Bind(3, ToUtf8(key))
        .Bind(4, store::Utf8(name))
        .Bind(5, store::Folded(name))
        .Bind(6, type)
        .BindBlob(7, std::span<const BYTE>(pData, cbData))
        .Run();
    return ERROR_SUCCESS;
  });
}

DWORD DeleteData(HANDLE hPrinter, wstring_view key, LPCWSTR name) {
  if (key.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithPrinter(hPrinter, true, [&](store::Txn& txn, int64_t printer) -> DWORD {
    txn.Prepare("DELETE FROM printer_data WHERE printer = ? AND keyfold = ? AND fold = ?")
        .Bind(1, printer)
        .Bind(2, ToUtf8(FoldCase(key)))
        .Bind(3, store::Folded(name))
        .Run();
    // Changes counts the rows the delete removed, so deleting a missing value, or one already
    // deleted, gives ERROR_FILE_NOT_FOUND.
    return txn.Changes() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

}  // namespace
}  // namespace plat::spool

using namespace plat;
using namespace plat::spool;

extern "C" DWORD WINAPI GetPrinterDataW(HANDLE hPrinter,
                                        LPWSTR pValueName,
                                        LPDWORD pType,
                                        LPBYTE pData,
                                        DWORD nSize,
                                        LPDWORD pcbNeeded) {
  return GetData(hPrinter, kDriverDataKey, pValueName, pType, pData, nSize, pcbNeeded);
}

extern "C" DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter,
                                          LPCWSTR pKeyName,
                                          LPCWSTR pValueName,
                                          LPDWORD pType,
                                          LPBYTE pData,
                                          DWORD nSize,
                                          LPDWORD pcbNeeded) {
  return GetData(hPrinter, Text(pKeyName), pValueName, pType, pData, nSize, pcbNeeded);
}

extern "C" DWORD WINAPI
SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  return SetData(hPrinter, kDriverDataKey, pValueName, Type, pData, cbData);
}

extern "C" DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter,
                                          LPCWSTR pKeyName,
                                          LPCWSTR pValueName,
                                          DWORD Type,
                                          LPBYTE pData,
                                          DWORD cbData) {
  return SetData(hPrinter, Text(pKeyName), pValueName, Type, pData, cbData);
}

extern "C" DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
  return DeleteData(hPrinter, kDriverDataKey, pValueName);
}

extern "C" DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter,
                                             LPCWSTR pKeyName,
                                             LPCWSTR pValueName) {
  return DeleteData(hPrinter, Text(pKeyName), pValueName);
}

extern "C" DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter,
                                         DWORD dwIndex,
                                         LPWSTR pValueName,
                                         DWORD cbValueName,
                                         LPDWORD pcbValueName,
                                         LPDWORD pType,
                                         LPBYTE pData,
                                         DWORD cbData,
                                         LPDWORD pcbData) {
  // Both size outputs are required in either mode, since the size query and a short buffer both
  // report through them.
  if (!pcbValueName || !pcbData) {
    return ERROR_INVALID_PARAMETER;
  }
  // Folded once, outside the transaction, to the same form SetData stores in keyfold.
  std::string key = ToUtf8(FoldCase(kDriverDataKey));
  return WithPrinter(hPrinter, false, [&](store::Txn& txn, int64_t printer) -> DWORD {
    if (cbValueName == 0 && cbData == 0) {
      // Both sizes zero: the sizes of the longest name (bytes, with its NUL)
      // and of the largest value, for the caller's buffers.
      DWORD maxName = 0, maxData = 0, count = 0;
      auto s = txn.Prepare(
          "SELECT name, length(data) FROM printer_data WHERE printer = ? AND keyfold = ?");
      s.Bind(1, printer).Bind(2, key);
      while (s.Step()) {
        ++count;
        // Counted in UTF-16 bytes after converting the stored UTF-8, plus two for the NUL:
        // "Longer" gives (6 + 1) * 2 = 14.
        maxName = std::max<DWORD>(maxName, (FromUtf8(s.Text(0)).size() + 1) * sizeof(WCHAR));
        maxData = std::max<DWORD>(maxData, static_cast<DWORD>(s.Int(1)));
      }
      *pcbValueName = maxName;
      *pcbData = maxData;
      // With no values under the key both sizes are 0 and the result is ERROR_NO_MORE_ITEMS.
      return count ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    }
    // dwIndex is an offset in rowid order, so index 1 is the second value written; deleting a
    // value moves each later one down an index.
    auto s = txn.Prepare(
        "SELECT name, type, data FROM printer_data WHERE printer = ? AND keyfold = ? "
        "ORDER BY rowid LIMIT 1 OFFSET ?");
    s.Bind(1, printer).Bind(2, key).Bind(3, dwIndex);
    if (!s.Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    wstring name = FromUtf8(s.Text(0));
    DWORD type = static_cast<DWORD>(s.Int(1));
    Bytes data = s.Blob(2);
    DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
    *pcbValueName = nameBytes;
    *pcbData = static_cast<DWORD>(data.size());
    if (pType) {
      *pType = type;
    }
    // Sizes and type are already reported; if either buffer is missing or short, nothing is
    // copied, so a 4-byte name buffer for "Longer" fails and the caller learns it needs 14.
    if (!pValueName || cbValueName < nameBytes || cbData < data.size() ||
        (!pData && !data.empty())) {
      return ERROR_MORE_DATA;
    }
    // The copy includes the NUL, which c_str guarantees.
    std::memcpy(pValueName, name.c_str(), nameBytes);
    // An empty value may come with a null pData, so no copy is attempted.
    if (!data.empty()) {
      std::memcpy(pData, data.data(), data.size());
    }
    return ERROR_SUCCESS;
  });
}
