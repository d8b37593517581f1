// The registry of the platform: keys under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER with typed values. The functions return the error code
// (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ...) rather than
// setting the last error.
#pragma once

#include "windef.h"

typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef LONG LSTATUS;

// The LONG cast makes each root a negative value where LONG is 32 bits, so a 64-bit ULONG_PTR
// sign-extends it (0x80000002 becomes 0xFFFFFFFF80000002); compare handles against these macros,
// not against the bare hex.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Value types for dwType and lpType are plain numbers, not bit flags, so test them with == rather
// than &.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
// Same value as REG_DWORD, so a switch over value types can hold only one of the two as a case
// label.
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// RESERVED and NON_VOLATILE are both 0, so passing 0 as dwOptions to RegCreateKeyExW asks for a
// non-volatile key; only REG_OPTION_VOLATILE sets a bit.
#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L

// Written through lpdwDisposition of RegCreateKeyExW to tell whether the call made the key or
// found it already there.
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#ifndef STANDARD_RIGHTS_READ
// Each standard right is defined only if no earlier header did, so the first definition wins; READ
// and WRITE share the single bit 0x00020000.
#define STANDARD_RIGHTS_READ 0x00020000L
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE 0x00020000L
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000L
#endif

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// These select a registry view rather than grant a right; they go into samDesired next to the
// access bits.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// Worked out: 0x00020000 | 0x1 | 0x8 | 0x10 = 0x00020019; clearing SYNCHRONIZE changes nothing,
// since no term contains 0x00100000.
#define KEY_READ \
  ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
// 0x00020000 | 0x2 | 0x4 = 0x00020006.
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
// Identical to KEY_READ, 0x00020019.
#define KEY_EXECUTE (KEY_READ & ~SYNCHRONIZE)
// 0x001F0000 | 0x3F = 0x001F003F, and clearing SYNCHRONIZE drops 0x00100000, leaving 0x000F003F;
// neither KEY_WOW64 flag is included, so a caller wanting a specific view ORs one in.
#define KEY_ALL_ACCESS                                                           \
  ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | \
    KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &                     \
   ~SYNCHRONIZE)

// Every declaration up to XL_EXTERN_C_END shares the linkage this macro opens, so new functions
// belong before that line.
XL_EXTERN_C_BEGIN
LONG WINAPI RegCreateKeyExW(HKEY hKey,
                            LPCWSTR lpSubKey,
                            DWORD Reserved,
                            LPWSTR lpClass,
                            DWORD dwOptions,
                            REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                            PHKEY phkResult,
                            LPDWORD lpdwDisposition);
// Unlike RegCreateKeyExW, this opens only a key that already exists.
LONG WINAPI
RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Pairs with each successful RegCreateKeyExW or RegOpenKeyExW.
LONG WINAPI RegCloseKey(HKEY hKey);
// lpcbData goes in as the buffer size in bytes and comes out as the value's size; with lpData NULL
// the call only reports that size, which gives the usual size-then-fetch pair of calls.
LONG WINAPI RegQueryValueExW(HKEY hKey,
                             LPCWSTR lpValueName,
                             LPDWORD lpReserved,
                             LPDWORD lpType,
                             LPBYTE lpData,
                             LPDWORD lpcbData);
// cbData counts bytes, so a wide string's size is its character count, terminator included, times
// sizeof(WCHAR).
LONG WINAPI RegSetValueExW(HKEY hKey,
                           LPCWSTR lpValueName,
                           DWORD Reserved,
                           DWORD dwType,
                           const BYTE* lpData,
                           DWORD cbData);
LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Removes the named subkey of hKey; a key that still has subkeys of its own is not removed.
LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Enumerate with dwIndex 0, 1, 2, ... until the return code is ERROR_NO_MORE_ITEMS; lpcchName
// counts characters, unlike the byte counts of the value functions.
LONG WINAPI RegEnumKeyExW(HKEY hKey,
                          DWORD dwIndex,
                          LPWSTR lpName,
                          LPDWORD lpcchName,
                          LPDWORD lpReserved,
                          LPWSTR lpClass,
                          LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime);
LONG WINAPI RegEnumValueW(HKEY hKey,
                          DWORD dwIndex,
                          LPWSTR lpValueName,
                          LPDWORD lpcchValueName,
                          LPDWORD lpReserved,
                          LPDWORD lpType,
                          LPBYTE lpData,
                          LPDWORD lpcbData);
// Any output pointer may be NULL when that figure is not needed; the maximum lengths let a caller
// size buffers once before an enumeration loop.
LONG WINAPI RegQueryInfoKeyW(HKEY hKey,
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
                             PFILETIME lpftLastWriteTime);

// ANSI forms: names and string data in the machine's ANSI code page.
LONG WINAPI RegCreateKeyExA(HKEY hKey,
                            LPCSTR lpSubKey,
                            DWORD Reserved,
                            LPSTR lpClass,
                            DWORD dwOptions,
                            REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                            PHKEY phkResult,
                            LPDWORD lpdwDisposition);
LONG WINAPI
RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG WINAPI RegQueryValueExA(HKEY hKey,
                             LPCSTR lpValueName,
                             LPDWORD lpReserved,
                             LPDWORD lpType,
                             LPBYTE lpData,
                             LPDWORD lpcbData);
LONG WINAPI RegSetValueExA(HKEY hKey,
                           LPCSTR lpValueName,
                           DWORD Reserved,
                           DWORD dwType,
                           const BYTE* lpData,
                           DWORD cbData);
LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Only the key and value functions have ANSI forms here; enumeration and RegQueryInfoKey exist in
// W form alone, and the UNICODE block below maps generic names only to W forms.
LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
XL_EXTERN_C_END

#ifdef UNICODE
#define RegCreateKeyEx RegCreateKeyExW
#define RegOpenKeyEx RegOpenKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
#define RegQueryInfoKey RegQueryInfoKeyW
#endif
