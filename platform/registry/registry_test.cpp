/*
 * Exercises the registry functions under the machine root fixture. The tests cover key creation
 * and case-insensitive lookup, the size conventions of value queries, enumeration and key info,
 * deletion and stale handles, access rights and path checks, and the ANSI forms. Each test works
 * under its own top-level key, so the tests do not share values.
 */
#include <gtest/gtest.h>
#include <winerror.h>
#include <winreg.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/paths_fixture.h"

namespace {

using Registry = plat::TempMachineRoot;

// Reinterprets the bytes as size / 2 UTF-16 units and drops an odd trailing byte. Any stored NUL
// is kept, so comparisons include the terminator.
std::u16string Str(const BYTE* data, DWORD size) {
  return std::u16string(reinterpret_cast<const char16_t*>(data), size / 2);
}

// With withNul the byte size counts the terminator: "abc" gives 8 bytes, or 6 without. The copy is
// needed because a string_view may lack a terminator, while c_str() guarantees the NUL that is
// then read.
LONG SetSz(HKEY key, const char16_t* name, std::u16string_view text, bool withNul = true) {
  DWORD size = static_cast<DWORD>((text.size() + (withNul ? 1 : 0)) * 2);
  std::u16string copy(text);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(copy.c_str()), size);
}

TEST_F(Registry, CreateMakesIntermediateKeysAndNamesAreCaseInsensitive) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The three-level path is created in one call.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Xeo\\PrtDrv", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(SetSz(key, u"Path", u"C:\\Tools"), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HKEY again = nullptr;
  // A different case and a trailing backslash still reach the same key, and the disposition
  // reports it as existing.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\xeo\\prtdrv\\", 0, nullptr, 0, KEY_READ,
                            nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  BYTE data[64];
  DWORD size = sizeof data, type = 0;
  // Value names match regardless of case as well.
  ASSERT_EQ(RegQueryValueExW(again, u"PATH", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The 8 characters plus the stored NUL make 9 units, that is 18 bytes.
  EXPECT_EQ(Str(data, size), std::u16string(u"C:\\Tools\0", 9));
  RegCloseKey(again);

  // Intermediate keys exist; the other hive does not see them.
  HKEY mid = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\XEO", 0, KEY_READ, &mid), ERROR_SUCCESS);
  RegCloseKey(mid);
  // A failed open writes null into the out handle. mid was non-null from the open above.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Xeo", 0, KEY_READ, &mid),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(mid, nullptr);
}

TEST_F(Registry, QueryFollowsTheSizeConventions) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD dword = 0x12345678;
  ASSERT_EQ(RegSetValueExW(key, u"D", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key, u"NoNul", u"abc", false), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key, u"", u"default"), ERROR_SUCCESS);

  // Size query with null data.
  DWORD size = 0, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"D", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  // A null name means the default value: 7 characters plus the NUL, times 2, is 16 bytes.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 16u);  // "default" and its NUL

  // Too small: ERROR_MORE_DATA with the needed size.
  BYTE data[32];
  // The filler byte makes any byte the query did not write detectable.
  std::memset(data, 0xEE, sizeof data);
  size = 3;
  // A 3-byte buffer for a 4-byte DWORD gets ERROR_MORE_DATA and the needed size, and the type is
  // still reported.
  EXPECT_EQ(RegQueryValueExW(key, u"D", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  // A string stored without its NUL gets one when there is room, not counted.
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(key, u"nonul", nullptr, &type, data, &size), ERROR_SUCCESS);
  // "abc" without its NUL is 6 bytes. The appended wide NUL fills bytes 6 and 7 but is not
  // counted.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(data[6], 0);
  EXPECT_EQ(data[7], 0);
  // Exactly the stored size: no room, nothing written past it.
  std::memset(data, 0xEE, sizeof data);
  size = 6;
  ASSERT_EQ(RegQueryValueExW(key, u"nonul", nullptr, &type, data, &size), ERROR_SUCCESS);
  // The buffer was exactly 6 bytes, so byte 6 keeps its filler.
  EXPECT_EQ(data[6], 0xEE);

  // Missing value, data without a size, bad handle.
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, u"D", nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
  // A handle value that no create or open returned.
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(0x4444), u"D", nullptr, &type, data, &size),
            ERROR_INVALID_HANDLE);
  // Null data with a nonzero size is refused with ERROR_NOACCESS.
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);

  // Replacing a value changes its type and keeps one value.
  ASSERT_EQ(SetSz(key, u"d", u"now text"), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // "d" replaced "D" regardless of case, leaving D, NoNul and the default value.
  EXPECT_EQ(values, 3u);
  RegCloseKey(key);
}

TEST_F(Registry, EnumerationAndInfo) {
  HKEY root = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"E", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                            nullptr),
            ERROR_SUCCESS);
  // Created out of alphabetical order, to show that enumeration sorts.
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma-long-name"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  ASSERT_EQ(SetSz(root, u"zeta", u"1"), ERROR_SUCCESS);
  // Wide "a", NUL, "b", NUL and the closing NUL make 10 bytes.
  BYTE multi[] = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(root, u"multi", 0, REG_MULTI_SZ, multi, sizeof multi), ERROR_SUCCESS);

  std::vector<std::u16string> keys;
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    DWORD count = 64;
    // count is in characters on the way in and out, so it is reset on every pass.
    LONG rc = RegEnumKeyExW(root, i, name, &count, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) {
      break;
    }
    ASSERT_EQ(rc, ERROR_SUCCESS);
    keys.emplace_back(name, count);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma-long-name"}));
  WCHAR small[4];
  DWORD count = 4;
  // Index 2 is "gamma-long-name", whose 15 characters do not fit 4.
  EXPECT_EQ(RegEnumKeyExW(root, 2, small, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);

  // Values in the order they were set; a short data buffer gives the size.
  WCHAR name[16];
  DWORD nameCount = 16, type = 0, size = 2;
  BYTE data[16];
  // Index 1 is "multi", since "zeta" was set first. The 2-byte data buffer is short of its 10
  // bytes.
  EXPECT_EQ(RegEnumValueW(root, 1, name, &nameCount, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof multi);
  // nameCount was overwritten by the call above.
  nameCount = 16;
  size = sizeof data;
  ASSERT_EQ(RegEnumValueW(root, 1, name, &nameCount, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, nameCount), u"multi");
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  nameCount = 16;
  // Only two values exist, so index 2 is past the end.
  EXPECT_EQ(RegEnumValueW(root, 2, name, &nameCount, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxValue = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                             &values, &maxName, &maxValue, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // The longest subkey name is "gamma-long-name", 15 characters. Its maximum is counted in
  // characters, while maxValue is counted in bytes.
  EXPECT_EQ(maxSubKey, 15u);
  EXPECT_EQ(values, 2u);
  // "multi" has 5 characters against 4 for "zeta". The 10 bytes of multi exceed the 4 bytes of
  // zeta's "1" plus NUL.
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxValue, sizeof multi);
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(root);
}

TEST_F(Registry, DeletingKeysAndValues) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"D\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key, u"v", u"x"), ERROR_SUCCESS);
  // Deleting a value ignores case. The second delete finds nothing.
  EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetSz(key, u"v", u"x"), ERROR_SUCCESS);

  // A key with subkeys stays; a leaf goes with its values, and handles to it
  // report the deletion.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"D"), ERROR_ACCESS_DENIED);
  // The path matches regardless of case.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"d\\child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"D\\Child"), ERROR_FILE_NOT_FOUND);
  DWORD size = 0;
  // A handle still open on the deleted key fails reads and writes with ERROR_KEY_DELETED, yet it
  // closes once.
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetSz(key, u"v", u"y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // With Child gone, D is now a leaf and can be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"D"), ERROR_SUCCESS);
}

TEST_F(Registry, AccessRightsAndBadInput) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"R", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Reopened with read rights only, so writes and subkey creation are denied.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"R", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SetSz(key, u"v", u"x"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"S", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  struct Case {
    HKEY root;
    const char16_t* path;
    LONG expected;
  } cases[] = {
      {HKEY_CURRENT_USER, u"\\Leading", ERROR_BAD_PATHNAME},
      {HKEY_CURRENT_USER, u"A\\\\B", ERROR_BAD_PATHNAME},
      {HKEY_CLASSES_ROOT, u"A", ERROR_INVALID_HANDLE},
      {HKEY_USERS, u"A", ERROR_INVALID_HANDLE},
  };
  // A leading backslash or an empty segment is a bad path. HKEY_CLASSES_ROOT and HKEY_USERS are
  // refused as handles, whereas a trailing backslash was accepted in the first test.
  for (const Case& c : cases) {
    EXPECT_EQ(
        RegCreateKeyExW(c.root, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        c.expected);
  }
  // A single 256-character segment is refused.
  std::u16string tooLong(256, u'k');
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, AnsiFormsConvertNamesAndStrings) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Maker\\Tool", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char text[] = "C:\\Temp";
  // sizeof text is 8, NUL included, so 8 wide units are stored.
  ASSERT_EQ(
      RegSetValueExA(key, "Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
      ERROR_SUCCESS);
  DWORD dword = 3;
  ASSERT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4),
            ERROR_SUCCESS);

  // Stored wide: the wide form reads the string with its NUL.
  BYTE wide[64];
  DWORD size = sizeof wide, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"folder", nullptr, &type, wide, &size), ERROR_SUCCESS);
  // The wide form sees 16 bytes, ending in the converted NUL.
  EXPECT_EQ(Str(wide, size), std::u16string(u"C:\\Temp\0", 8));

  // The narrow form counts narrow bytes, with the usual size conventions.
  char narrow[16];
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "FOLDER", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // The narrow size is 8 bytes again, not the 16 stored.
  EXPECT_EQ(size, sizeof text);
  size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "Folder", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "Folder", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(narrow, text);
  dword = 0;
  size = 4;
  // A DWORD passes through the narrow form unchanged.
  ASSERT_EQ(RegQueryValueExA(key, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&dword), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(dword, 3u);
  EXPECT_EQ(RegDeleteValueA(key, "Count"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // Only the Tool leaf is deleted. Software\Maker stays.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Maker\\Tool"), ERROR_SUCCESS);
}

}  // namespace
