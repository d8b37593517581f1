// The registry on the machine store: keys are rows of reg_key (parent, name),
// values rows of reg_value; the two predefined roots are rows 1 and 2. An open
// key is a handle to the key's row id, checked on every use, so a key deleted
// by another handle or process answers ERROR_KEY_DELETED.
#include <winerror.h>
#include <winreg.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/wstr.h"
#include "registry/values.h"
#include "store/store.h"

namespace plat::reg {

// The three types whose data CopyValueOut may end with an extra UTF-16 NUL.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Follows the query protocol: with no size pointer only an existence check is allowed; with no
// buffer the size is reported; a short buffer gets ERROR_MORE_DATA and the needed size. Otherwise
// the bytes are copied, and a string value not ending in a zero UTF-16 unit gets two zero bytes
// after it if they fit. Example: REG_SZ "ab" stored as 4 bytes without terminator, buffer of 6: 4
// bytes are copied, bytes 4 and 5 become 0, and *cbData is 4.
DWORD CopyValueOut(DWORD type, std::span<const BYTE> value, BYTE* data, DWORD* cbData) {
  DWORD size = static_cast<DWORD>(value.size());
  // A null size pointer with a null buffer succeeds, so a caller can test whether the value
  // exists.
  if (!cbData) {
    return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  }
  if (!data) {
    *cbData = size;
    return ERROR_SUCCESS;
  }
  // Nothing is copied here; the caller can retry with the size now in *cbData.
  if (*cbData < size) {
    *cbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) {
    std::memcpy(data, value.data(), size);
  }
  // An odd size is never treated as terminated, and the condition below never pads it either.
  bool terminated = size >= 2 && size % 2 == 0 && value[size - 1] == 0 && value[size - 2] == 0;
  // The added NUL needs two spare bytes past the data and is not counted in the size reported
  // back.
  if (IsStringType(type) && !terminated && size % 2 == 0 && *cbData >= size + 2) {
    data[size] = 0;
    data[size + 1] = 0;
  }
  *cbData = size;
  return ERROR_SUCCESS;
}

namespace {

// Row ids of the two roots in reg_key; Resolve maps the predefined handles to them, and
// RegDeleteKeyW refuses to delete them.
constexpr int64_t kLocalMachine = 1;
constexpr int64_t kCurrentUser = 2;
// Per-component limit enforced by SplitPath, counted in UTF-16 units; the value name limit is
// enforced by CheckValueName.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

// The object behind a key handle: the key's row, the store generation when it was opened, and the
// access recorded then. Resolve refuses it once store::Generation() moves on.
struct OpenKey : KernelObject {
  int64_t id;
  uint64_t generation;
  REGSAM access;
  OpenKey(int64_t id, uint64_t generation, REGSAM access)
      : id(id), generation(generation), access(access) {}
};

// What Resolve yields; the predefined roots always get KEY_ALL_ACCESS.
struct KeyRef {
  int64_t id = 0;
  REGSAM access = 0;
  bool predefined = false;
};

// Store failures that mean a damaged store are reported as the registry's own.
LONG Result(DWORD error) {
  return static_cast<LONG>(error == ERROR_FILE_CORRUPT ? ERROR_REGISTRY_CORRUPT : error);
}

// The key behind a handle; ERROR_INVALID_HANDLE for anything not an open key or
// one of the two supported roots.
LONG Resolve(HKEY key, KeyRef* out) {
  // Only these two predefined keys are recognised; any other value goes through the handle table
  // below.
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    *out = {key == HKEY_LOCAL_MACHINE ? kLocalMachine : kCurrentUser, KEY_ALL_ACCESS, true};
    return ERROR_SUCCESS;
  }
  // A handle to any other kind of object fails the cast and is reported as invalid.
  auto open = std::dynamic_pointer_cast<OpenKey>(LookupHandle(reinterpret_cast<HANDLE>(key)));
  if (!open) {
    return ERROR_INVALID_HANDLE;
  }
  if (open->generation != store::Generation()) {
    return ERROR_KEY_DELETED;  // the machine root changed since the key was opened
  }
  *out = {open->id, open->access, false};
  return ERROR_SUCCESS;
}

// Splits "A\B\C" into its names. A leading separator, an empty name in the
// middle or an over-long name is refused; one trailing separator is allowed.
LONG SplitPath(const WCHAR* path, std::vector<wstring>* names) {
  names->clear();
  // A null path, like an empty one, yields no names, so OpenOrCreate opens the base key itself.
  if (!path) {
    return ERROR_SUCCESS;
  }
  wstring_view rest(path, WideLength(path));
  if (!rest.empty() && rest.front() == u'\\') {
    return ERROR_BAD_PATHNAME;
  }
  // Trace: "A\B\" gives "A", then "B", then an empty rest ends the loop, so one trailing separator
  // passes; "A\\B" gives "A", then an empty name and ERROR_BAD_PATHNAME.
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    wstring_view name = rest.substr(0, cut);
    if (name.empty()) {
      return ERROR_BAD_PATHNAME;
    }
    if (name.size() > kMaxKeyNameChars) {
      return ERROR_INVALID_PARAMETER;
    }
    names->emplace_back(name);
    rest = cut == wstring_view::npos ? wstring_view() : rest.substr(cut + 1);
  }
  return ERROR_SUCCESS;
}

// Catches a key whose row was deleted through another handle after this one was opened.
bool KeyExists(store::Txn& txn, int64_t id) {
  return txn.Prepare("SELECT 1 FROM reg_key WHERE id = ?").Bind(1, id).Step();
}

// The child of parent named name (folded), or 0.
int64_t FindChild(store::Txn& txn, int64_t parent, const std::string& fold) {
  // Matching on the folded name makes lookups case-insensitive; the name column keeps the spelling
  // given at creation.
  auto s = txn.Prepare("SELECT id FROM reg_key WHERE parent = ? AND fold = ?");
  s.Bind(1, parent).Bind(2, fold);
  return s.Step() ? s.Int(0) : 0;
}

// The written time set here is what RegEnumKeyExW and RegQueryInfoKeyW report.
void Touch(store::Txn& txn, int64_t id) {
  txn.Prepare("UPDATE reg_key SET written = ? WHERE id = ?")
      .Bind(1, store::NowMs())
      .Bind(2, id)
      .Run();
}

// The current generation is captured so Resolve can tell later whether the store changed under
// this handle.
HKEY NewKeyHandle(int64_t id, REGSAM access) {
  return reinterpret_cast<HKEY>(
      NewHandle(std::make_shared<OpenKey>(id, store::Generation(), access)));
}

// Resolves the base, splits the path, then walks the names from the base row inside one
// transaction, a write transaction only when creating. Example: "A\B" under a key where A exists
// and B does not: open fails with ERROR_FILE_NOT_FOUND at B; create inserts B under A and reports
// REG_CREATED_NEW_KEY.
LONG OpenOrCreate(HKEY hKey,
                  LPCWSTR subKey,
                  REGSAM sam,
                  bool create,
                  PHKEY result,
                  LPDWORD disposition) {
  // *result is nulled first so every failure below leaves it null.
  if (!result) {
    return ERROR_INVALID_PARAMETER;
  }
  *result = nullptr;
  KeyRef base;
  if (LONG rc = Resolve(hKey, &base); rc != ERROR_SUCCESS) {
    return rc;
  }
  std::vector<wstring> names;
  if (LONG rc = SplitPath(subKey, &names); rc != ERROR_SUCCESS) {
    return rc;
  }
  // An empty path only reopens the base, so it needs no create right.
  if (create && !names.empty() && !(base.access & KEY_CREATE_SUB_KEY)) {
    return ERROR_ACCESS_DENIED;
  }
  int64_t id = 0;
  bool created = false;
  DWORD rc = (create ? store::Write : store::Read)([&](store::Txn& txn) -> DWORD {
    id = base.id;
    if (!KeyExists(txn, id)) {
      return ERROR_KEY_DELETED;
    }
    for (const wstring& name : names) {
      std::string fold = ToUtf8(FoldCase(name));
      int64_t child = FindChild(txn, id, fold);
      // A created key stores the caller's spelling and its folded form; created stays true for the
      // disposition if any level was inserted.
      if (!child) {
        if (!create) {
          return ERROR_FILE_NOT_FOUND;
        }
        txn.Prepare("INSERT INTO reg_key(parent, name, fold, written) VALUES(?, ?, ?, ?)")
            .Bind(1, id)
            .Bind(2, ToUtf8(name))
            .Bind(3, fold)
            .Bind(4, store::NowMs())
            .Run();
        // The new row's id becomes the parent for the next name.
        child = txn.LastInsertId();
        created = true;
      }
      id = child;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Result(rc);
  }
  if (disposition) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *result = NewKeyHandle(id, sam);
  return ERROR_SUCCESS;
}

// Checks the handle and its access, then runs body on the key's row in a
// read or write transaction.
LONG WithKey(HKEY hKey,
             REGSAM needed,
             bool write,
             const std::function<DWORD(store::Txn&, int64_t)>& body) {
  // Every value and enumeration call enters here, so handle, generation and access checks happen
  // once per call.
  KeyRef key;
  if (LONG rc = Resolve(hKey, &key); rc != ERROR_SUCCESS) {
    return rc;
  }
  // Every bit of needed must be present; a needed of 0, as RegDeleteKeyW passes, always passes.
  if ((key.access & needed) != needed) {
    return ERROR_ACCESS_DENIED;
  }
  return Result((write ? store::Write : store::Read)([&](store::Txn& txn) -> DWORD {
    if (!KeyExists(txn, key.id)) {
      return ERROR_KEY_DELETED;
    }
    return body(txn, key.id);
  }));
}

LONG CheckValueName(LPCWSTR name) {
  return WideLength(name) > kMaxValueNameChars ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Copies a name into a caller's buffer counted in characters with the NUL;
// *count becomes the length without the NUL, or ERROR_MORE_DATA.
DWORD CopyNameOut(const wstring& name, LPWSTR buffer, LPDWORD count) {
  // On ERROR_MORE_DATA *count is left as given. Example: "Run" with *count 3 fails since 3 < 4;
  // with *count 4 it copies and sets *count to 3.
  if (!buffer || !count) {
    return ERROR_INVALID_PARAMETER;
  }
  if (*count < name.size() + 1) {
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace plat::reg

using namespace plat;
using namespace plat::reg;

extern "C" LONG WINAPI RegCreateKeyExW(HKEY hKey,
                                       LPCWSTR lpSubKey,
                                       DWORD Reserved,
                                       LPWSTR lpClass,
                                       DWORD dwOptions,
                                       REGSAM samDesired,
                                       LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                       PHKEY phkResult,
                                       LPDWORD lpdwDisposition) {
  // Only Reserved and lpSubKey are checked; options, class and security attributes are not passed
  // on.
  if (!lpSubKey || Reserved != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

extern "C" LONG WINAPI
RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  // A null lpSubKey opens a new handle to hKey's own key; ulOptions is not passed on.
  return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

extern "C" LONG WINAPI RegCloseKey(HKEY hKey) {
  // The roots are not in the handle table, so closing them succeeds with nothing to release.
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
    return ERROR_SUCCESS;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(hKey);
  // A handle to another kind of object is refused before ReleaseHandle, so it stays open.
  if (!std::dynamic_pointer_cast<OpenKey>(LookupHandle(handle)) || !ReleaseHandle(handle)) {
    return ERROR_INVALID_HANDLE;
  }
  return ERROR_SUCCESS;
}

extern "C" LONG WINAPI RegQueryValueExW(HKEY hKey,
                                        LPCWSTR lpValueName,
                                        LPDWORD lpReserved,
                                        LPDWORD lpType,
                                        LPBYTE lpData,
                                        LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (LONG rc = CheckValueName(lpValueName); rc != ERROR_SUCCESS) {
    return rc;
  }
  // *lpType is written before the copy, so it is set even when the buffer turns out too small.
  return WithKey(hKey, KEY_QUERY_VALUE, false, [&](store::Txn& txn, int64_t id) -> DWORD {
    auto s = txn.Prepare("SELECT type, data FROM reg_value WHERE key = ? AND fold = ?");
    s.Bind(1, id).Bind(2, store::Folded(lpValueName));
    if (!s.Step()) {
      return ERROR_FILE_NOT_FOUND;
    }
    DWORD type = static_cast<DWORD>(s.Int(0));
    if (lpType) {
      *lpType = type;
    }
    auto data = s.Blob(1);
    return CopyValueOut(type, data, lpData, lpcbData);
  });
}

// The upsert on (key, fold) keeps an existing row, replacing its spelling, type and data; a null
// lpData with cbData 0 stores an empty value.
extern "C" LONG WINAPI RegSetValueExW(HKEY hKey,
                                      LPCWSTR lpValueName,
                                      DWORD Reserved,
                                      DWORD dwType,
                                      const BYTE* lpData,
                                      DWORD cbData) {
  if (Reserved != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  // Data that cannot be read is refused before any store access.
  if (!lpData && cbData != 0) {
    return ERROR_NOACCESS;
  }
  if (LONG rc = CheckValueName(lpValueName); rc != ERROR_SUCCESS) {
    return rc;
  }
  return WithKey(hKey, KEY_SET_VALUE, true, [&](store::Txn& txn, int64_t id) -> DWORD {
    txn.Prepare(
           "INSERT INTO reg_value(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
           "ON CONFLICT(key, fold) DO UPDATE SET name = excluded.name, type = excluded.type, "
           "data = excluded.data")
        .Bind(1, id)
        .Bind(2, store::Utf8(lpValueName))
        .Bind(3, store::Folded(lpValueName))
        .Bind(4, dwType)
        .BindBlob(5, std::span<const BYTE>(lpData, cbData))
        .Run();
    Touch(txn, id);
    return ERROR_SUCCESS;
  });
}

extern "C" LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  // Changes() counts the rows the DELETE removed; 0 means no value of that name, and the key's
  // time is left alone.
  return WithKey(hKey, KEY_SET_VALUE, true, [&](store::Txn& txn, int64_t id) -> DWORD {
    txn.Prepare("DELETE FROM reg_value WHERE key = ? AND fold = ?")
        .Bind(1, id)
        .Bind(2, store::Folded(lpValueName))
        .Run();
    if (txn.Changes() == 0) {
      return ERROR_FILE_NOT_FOUND;
    }
    Touch(txn, id);
    return ERROR_SUCCESS;
  });
}

extern "C" LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<wstring> names;
  if (LONG rc = SplitPath(lpSubKey, &names); rc != ERROR_SUCCESS) {
    return rc;
  }
  // The path is walked from hKey's row by folded names; the handle needs no particular access.
  return WithKey(hKey, 0, true, [&](store::Txn& txn, int64_t id) -> DWORD {
    for (const wstring& name : names) {
      id = FindChild(txn, id, ToUtf8(FoldCase(name)));
      if (!id) {
        return ERROR_FILE_NOT_FOUND;
      }
    }
    // With an empty path id is hKey's own row, so a root is refused here while an open key deletes
    // itself; its handles then get ERROR_KEY_DELETED from KeyExists.
    if (id == kLocalMachine || id == kCurrentUser) {
      return ERROR_ACCESS_DENIED;
    }
    // A key with subkeys is not deleted, as on the platform.
    if (txn.Prepare("SELECT 1 FROM reg_key WHERE parent = ?").Bind(1, id).Step()) {
      return ERROR_ACCESS_DENIED;
    }
    // Runs only once the key has no child rows, so no child is left pointing at a missing parent.
    txn.Prepare("DELETE FROM reg_key WHERE id = ?").Bind(1, id).Run();
    return ERROR_SUCCESS;
  });
}

extern "C" LONG WINAPI RegEnumKeyExW(HKEY hKey,
                                     DWORD dwIndex,
                                     LPWSTR lpName,
                                     LPDWORD lpcchName,
                                     LPDWORD lpReserved,
                                     LPWSTR lpClass,
                                     LPDWORD lpcchClass,
                                     PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithKey(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](store::Txn& txn, int64_t id) -> DWORD {
    // One row per call, ordered by folded name, so index 2 gives the third subkey in
    // case-insensitive order; an index past the end gives ERROR_NO_MORE_ITEMS.
    auto s = txn.Prepare(
        "SELECT name, written FROM reg_key WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    s.Bind(1, id).Bind(2, dwIndex);
    if (!s.Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    if (DWORD rc = CopyNameOut(FromUtf8(s.Text(0)), lpName, lpcchName); rc != ERROR_SUCCESS) {
      return rc;
    }
    // Keys carry no class, so an empty string is returned when a buffer with room for the NUL is
    // given.
    if (lpClass && lpcchClass) {
      if (*lpcchClass < 1) {
        return ERROR_MORE_DATA;
      }
      lpClass[0] = 0;
      *lpcchClass = 0;
    }
    if (lpftLastWriteTime) {
      *lpftLastWriteTime = store::ToFileTime(s.Int(1));
    }
    return ERROR_SUCCESS;
  });
}

extern "C" LONG WINAPI RegEnumValueW(HKEY hKey,
                                     DWORD dwIndex,
                                     LPWSTR lpValueName,
                                     LPDWORD lpcchValueName,
                                     LPDWORD lpReserved,
                                     LPDWORD lpType,
                                     LPBYTE lpData,
                                     LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithKey(hKey, KEY_QUERY_VALUE, false, [&](store::Txn& txn, int64_t id) -> DWORD {
    // Values enumerate in the order they were first set.
    auto s = txn.Prepare(
        "SELECT name, type, data FROM reg_value WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
    s.Bind(1, id).Bind(2, dwIndex);
    if (!s.Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    DWORD type = static_cast<DWORD>(s.Int(1));
    if (lpType) {
      *lpType = type;
    }
    auto data = s.Blob(2);
    // Both copies run; a name error is returned ahead of a data error, though the data may already
    // have been copied or *lpcbData set to the size needed.
    DWORD nameRc = CopyNameOut(FromUtf8(s.Text(0)), lpValueName, lpcchValueName);
    DWORD dataRc = CopyValueOut(type, data, lpData, lpcbData);
    return nameRc != ERROR_SUCCESS ? nameRc : dataRc;
  });
}

extern "C" LONG WINAPI RegQueryInfoKeyW(HKEY hKey,
                                        LPWSTR lpClass,
                                        LPDWORD lpcchClass,
                                        LPDWORD lpReserved,
                                        LPDWORD lpcSubKeys,
                                        LPDWORD lpcbMaxSubKeyLen,
                                        LPDWORD lpcbMaxClassLen,
                                        LPDWORD lpcValues,
                                        LPDWORD lpcbMaxValueNameLen,
                                        LPDWORD lpcbMaxValueLen,
                                        LPDWORD lpcbSecurityDescriptor,
                                        PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithKey(hKey, KEY_QUERY_VALUE, false, [&](store::Txn& txn, int64_t id) -> DWORD {
    // Lengths of names are in characters without the NUL, as the platform
    // reports them; the longest name is measured in UTF-16 units.
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    // Child names are converted back from UTF-8 so their length is counted in UTF-16 units.
    auto keys = txn.Prepare("SELECT name FROM reg_key WHERE parent = ?");
    keys.Bind(1, id);
    while (keys.Step()) {
      ++subKeys;
      maxSubKey = std::max<DWORD>(maxSubKey, static_cast<DWORD>(FromUtf8(keys.Text(0)).size()));
    }
    auto vals = txn.Prepare("SELECT name, length(data) FROM reg_value WHERE key = ?");
    vals.Bind(1, id);
    while (vals.Step()) {
      ++values;
      maxValueName =
          std::max<DWORD>(maxValueName, static_cast<DWORD>(FromUtf8(vals.Text(0)).size()));
      // The longest value is measured in bytes of stored data.
      maxValue = std::max<DWORD>(maxValue, static_cast<DWORD>(vals.Int(1)));
    }
    auto written = txn.Prepare("SELECT written FROM reg_key WHERE id = ?");
    // The row is there, since WithKey checked it in this same transaction.
    written.Bind(1, id).Step();
    if (lpClass) {
      if (*lpcchClass < 1) {
        return ERROR_MORE_DATA;
      }
      lpClass[0] = 0;
    }
    if (lpcchClass) {
      *lpcchClass = 0;
    }
    // Each output is optional; class lengths and the security descriptor size are always reported
    // as 0.
    for (auto [out, value] :
         {std::pair{lpcSubKeys, subKeys}, std::pair{lpcbMaxSubKeyLen, maxSubKey},
          std::pair{lpcbMaxClassLen, DWORD{0}}, std::pair{lpcValues, values},
          std::pair{lpcbMaxValueNameLen, maxValueName}, std::pair{lpcbMaxValueLen, maxValue},
          std::pair{lpcbSecurityDescriptor, DWORD{0}}}) {
      if (out) {
        *out = value;
      }
    }
    if (lpftLastWriteTime) {
      *lpftLastWriteTime = store::ToFileTime(written.Int(0));
    }
    return ERROR_SUCCESS;
  });
}
