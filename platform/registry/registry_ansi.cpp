// The ANSI forms of the registry functions, for the system's narrow-string
// libraries: names and string data pass through the machine's ANSI code page;
// the values themselves are stored as the wide functions store them.
#include <stringapiset.h>
#include <winerror.h>
#include <winnls.h>
#include <winreg.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "registry/values.h"

namespace {

// A narrow name as wide text; nullopt for a null pointer or text the code page
// cannot convert.
std::optional<std::u16string> Widen(const char* text, int bytes = -1) {
  // A null pointer gives nullopt like a failed conversion, so callers tell the two apart by
  // checking the original pointer themselves.
  if (!text) {
    return std::nullopt;
  }
  // An explicit length of zero is answered directly, because the conversion call reports 0 for
  // empty input and the check below would take that as a failure.
  if (bytes == 0) {
    return std::u16string();
  }
  // First call only sizes the result. With bytes = -1 the count includes the terminator, so "Tool"
  // gives 5.
  int count = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
  if (count <= 0) {
    return std::nullopt;
  }
  std::u16string wide(count, u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, bytes, wide.data(), count);
  // Only a NUL-terminated input has the terminator counted. With an explicit byte count every byte
  // is converted, NULs included, so the 8 bytes of "C:\\Temp" plus its NUL become 8 units.
  if (bytes < 0) {
    wide.pop_back();  // the counted NUL
  }
  return wide;
}

// Converts exactly count units and adds no terminator of its own. A stored NUL comes through as a
// byte, and a failed conversion yields an empty string.
std::string Narrow(const char16_t* text, int count) {
  if (count == 0) {
    return std::string();
  }
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_ACP, 0, text, count, narrow.data(), bytes, nullptr, nullptr);
  }
  return narrow;
}

// A name parameter that may be null.
const char16_t* NameOrNull(const std::optional<std::u16string>& name) {
  // The pointer is into the optional's own string, so it stays valid only while that optional
  // lives, which is for the whole wrapper call.
  return name ? name->c_str() : nullptr;
}

}  // namespace

extern "C" LONG WINAPI RegCreateKeyExA(HKEY hKey,
                                       LPCSTR lpSubKey,
                                       DWORD Reserved,
                                       LPSTR lpClass,
                                       DWORD dwOptions,
                                       REGSAM samDesired,
                                       LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                       PHKEY phkResult,
                                       LPDWORD lpdwDisposition) {
  // A null sub key is passed on as null, while a name the code page cannot convert is refused
  // before the wide call.
  auto subKey = Widen(lpSubKey);
  if (lpSubKey && !subKey) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegCreateKeyExW(hKey, NameOrNull(subKey), Reserved, nullptr, dwOptions, samDesired,
                         lpSecurityAttributes, phkResult, lpdwDisposition);
}

extern "C" LONG WINAPI
RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  auto subKey = Widen(lpSubKey);
  if (lpSubKey && !subKey) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegOpenKeyExW(hKey, NameOrNull(subKey), ulOptions, samDesired, phkResult);
}

extern "C" LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // Unlike create and open, a null sub key is refused here as well.
  auto subKey = Widen(lpSubKey);
  if (!subKey) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegDeleteKeyW(hKey, subKey->c_str());
}

extern "C" LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  auto name = Widen(lpValueName);
  if (lpValueName && !name) {
    return ERROR_INVALID_PARAMETER;
  }
  return RegDeleteValueW(hKey, NameOrNull(name));
}

extern "C" LONG WINAPI RegSetValueExA(HKEY hKey,
                                      LPCSTR lpValueName,
                                      DWORD Reserved,
                                      DWORD dwType,
                                      const BYTE* lpData,
                                      DWORD cbData) {
  auto name = Widen(lpValueName);
  if (lpValueName && !name) {
    return ERROR_INVALID_PARAMETER;
  }
  // Non-string types and null data are passed through byte for byte, leaving their checks to the
  // wide form.
  if (!plat::reg::IsStringType(dwType) || !lpData) {
    return RegSetValueExW(hKey, NameOrNull(name), Reserved, dwType, lpData, cbData);
  }
  // String data is stored wide: every byte given, NULs included, converted.
  auto wide = Widen(reinterpret_cast<const char*>(lpData), static_cast<int>(cbData));
  // With cbData 0 the conversion yields an empty string, which is stored as a zero-byte value.
  if (!wide) {
    return ERROR_INVALID_PARAMETER;
  }
  // The size is given in bytes: 8 converted units become 16 bytes.
  return RegSetValueExW(hKey, NameOrNull(name), Reserved, dwType,
                        reinterpret_cast<const BYTE*>(wide->data()),
                        static_cast<DWORD>(wide->size() * sizeof(char16_t)));
}

extern "C" LONG WINAPI RegQueryValueExA(HKEY hKey,
                                        LPCSTR lpValueName,
                                        LPDWORD lpReserved,
                                        LPDWORD lpType,
                                        LPBYTE lpData,
                                        LPDWORD lpcbData) {
  // Checked before the name is converted, so these errors win over a bad name.
  if (lpReserved || (lpData && !lpcbData)) {
    return ERROR_INVALID_PARAMETER;
  }
  auto name = Widen(lpValueName);
  if (lpValueName && !name) {
    return ERROR_INVALID_PARAMETER;
  }
  DWORD type = 0, size = 0;
  // First call asks for the size only.
  LONG rc = RegQueryValueExW(hKey, NameOrNull(name), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  std::vector<BYTE> wide(size);
  // If the value grew between the two calls, the wide form's error, such as ERROR_MORE_DATA, is
  // passed back unchanged.
  rc = RegQueryValueExW(hKey, NameOrNull(name), nullptr, &type, wide.data(), &size);
  if (rc != ERROR_SUCCESS) {
    return rc;  // changed in between: the caller tries again
  }
  // The type is reported even if the caller's buffer then turns out too small.
  if (lpType) {
    *lpType = type;
  }
  // Non-string data goes out exactly as stored, so a 4-byte DWORD keeps its 4 bytes.
  if (!plat::reg::IsStringType(type)) {
    return plat::reg::CopyValueOut(type, std::span<const BYTE>(wide.data(), size), lpData,
                                   lpcbData);
  }
  // The byte count is halved into UTF-16 units, and an odd trailing byte is dropped.
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), wide.data(), text.size() * sizeof(char16_t));
  // The needed size is in narrow bytes, stored NUL included: 16 wide bytes for "C:\\Temp" become
  // 8.
  std::string narrow = Narrow(text.data(), static_cast<int>(text.size()));
  DWORD needed = static_cast<DWORD>(narrow.size());
  // Only reached with a null data pointer as well, given the check at the top, so this reports
  // just the existence and type.
  if (!lpcbData) {
    return ERROR_SUCCESS;
  }
  if (!lpData) {
    *lpcbData = needed;
    return ERROR_SUCCESS;
  }
  // For example, a 4-byte buffer for an 8-byte string gets ERROR_MORE_DATA and 8.
  if (*lpcbData < needed) {
    *lpcbData = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpData, narrow.data(), needed);
  // As the wide form does: a string stored without its NUL gets one when
  // there is room.
  if ((needed == 0 || narrow.back() != '\0') && *lpcbData > needed) {
    // This byte lies past the counted data and is not added to *lpcbData. For example, "abc"
    // stored without a NUL, read into 4 bytes, returns 3 with byte 3 zeroed.
    lpData[needed] = 0;
  }
  *lpcbData = needed;
  return ERROR_SUCCESS;
}
