/*
 * Tests for mapping Windows paths onto the host folder of a temporary machine root. They cover
 * case-insensitive resolution of each component, refusal with the matching last error of any path
 * that would leave the root, relative paths against the directory set by SetCurrentDirectoryW, the
 * output and file part of GetFullPathNameW, and the reverse mapping WindowsPathOf. Each test gets
 * a fresh root from TempMachineRoot, starting at C:\.
 */
#include "base/paths.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <gtest/gtest.h>
#include <winerror.h>

#include <fstream>

#include "base/machine.h"
#include "base/paths_fixture.h"

namespace plat {
namespace {

using PathMapping = TempMachineRoot;

// Existing entries: C:\WINDOWS\System32\spool and C:\Data\file.TXT.
void MakeTree(const std::filesystem::path& drive) {
  std::filesystem::create_directories(drive / "WINDOWS" / "System32" / "spool");
  std::filesystem::create_directories(drive / "Data");
  // The host spellings differ in case from most of the queries, so the tests show that the
  // existing spelling wins.
  std::ofstream(drive / "Data" / "file.TXT") << "x";
}

TEST_F(PathMapping, ResolvesEachComponentIgnoringCase) {
  MakeTree(Drive());
  struct Case {
    const WCHAR* windows;
    const char* host;  // relative to C:'s host folder
  } cases[] = {
      {u"C:\\", ""},
      {u"c:\\windows\\system32\\SPOOL", "WINDOWS/System32/spool"},
      {u"C:/Windows/SYSTEM32/spool/", "WINDOWS/System32/spool"},
      {u"C:\\WINDOWS/system32\\spool\\new\\Deeper", "WINDOWS/System32/spool/new/Deeper"},
      {u"C:\\data\\FILE.txt", "Data/file.TXT"},
      {u"C:\\Data\\.\\sub\\..\\file.txt", "Data/file.TXT"},
      {u"C:\\Data\\file.txt.  ", "Data/file.TXT"},  // trailing dots and blanks dropped
      {u"\\data", "Data"},                          // root of the current drive
      {u"data\\file.txt", "Data/file.TXT"},         // relative to C:\ (the default)
      {u"C:data", "Data"},
      {u"C:\\Missing\\MiXed", "Missing/MiXed"},  // kept as given when absent
  };
  for (const Case& c : cases) {
    std::filesystem::path host;
    ASSERT_TRUE(MapPath(c.windows, &host)) << ToUtf8(c.windows);
    // An empty host string stands for C:'s folder itself; appending "" would add a trailing
    // separator and fail the comparison.
    EXPECT_EQ(host, *c.host ? Drive() / c.host : Drive()) << ToUtf8(c.windows);
  }
}

TEST_F(PathMapping, TwoEntriesDifferingInCaseResolveToTheExactThenTheFirst) {
  std::filesystem::create_directories(Drive() / "b");
  std::filesystem::create_directories(Drive() / "B");
  std::filesystem::path host;
  // When both spellings exist, each exact spelling maps to itself.
  ASSERT_TRUE(MapPath(u"C:\\b", &host));
  EXPECT_EQ(host, Drive() / "b");
  ASSERT_TRUE(MapPath(u"C:\\B", &host));
  EXPECT_EQ(host, Drive() / "B");
  std::filesystem::create_directories(Drive() / "xY");
  std::filesystem::create_directories(Drive() / "Xy");
  // Neither entry is spelled "xy", so the first in byte order wins: 'X' (0x58) sorts before 'x'
  // (0x78).
  ASSERT_TRUE(MapPath(u"C:\\xy", &host));
  EXPECT_EQ(host, Drive() / "Xy");  // first in name order
}

TEST_F(PathMapping, RefusesEveryPathThatWouldLeaveTheRoot) {
  struct Case {
    const WCHAR* windows;
    DWORD error;
  } cases[] = {
      {u"C:\\..", ERROR_ACCESS_DENIED},
      {u"C:\\WINDOWS\\..\\..\\etc\\passwd", ERROR_ACCESS_DENIED},
      {u"..\\x", ERROR_ACCESS_DENIED},
      {u"C:..\\x", ERROR_ACCESS_DENIED},
      {u"/etc/passwd", ERROR_ACCESS_DENIED},
      {u"D:\\x", ERROR_ACCESS_DENIED},
      {u"z:", ERROR_ACCESS_DENIED},
      {u"\\\\?\\C:\\x", ERROR_ACCESS_DENIED},
      {u"\\\\.\\PhysicalDrive0", ERROR_ACCESS_DENIED},
      {u"\\\\server\\share\\x", ERROR_ACCESS_DENIED},
      {u"//server/share", ERROR_ACCESS_DENIED},
      {u"C:\\a:stream", ERROR_INVALID_NAME},
      {u"C:\\a*b", ERROR_INVALID_NAME},
      {u"1:\\x", ERROR_INVALID_NAME},
      {u"", ERROR_PATH_NOT_FOUND},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // A refused path must leave the output untouched and set exactly the listed error; D: and z:
    // fail only because no drive other than C maps.
    std::filesystem::path host = "unchanged";
    SetLastError(0);
    EXPECT_FALSE(MapPath(c.windows, &host)) << (c.windows ? ToUtf8(c.windows) : "null");
    EXPECT_EQ(GetLastError(), c.error) << (c.windows ? ToUtf8(c.windows) : "null");
    EXPECT_EQ(host, "unchanged");
  }
}

TEST_F(PathMapping, RelativePathsFollowTheCurrentDirectory) {
  MakeTree(Drive());
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\windows\\system32"));
  WCHAR buffer[MAX_PATH];
  // The directory keeps the caller's spelling with only the drive letter upper-cased, giving 19
  // characters; a 19-character buffer leaves no room for the NUL, so the call returns 20.
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 19u);
  EXPECT_EQ(wstring(buffer), u"C:\\windows\\system32");
  EXPECT_EQ(GetCurrentDirectoryW(19, buffer), 20u);  // too small: size with the NUL

  std::filesystem::path host;
  ASSERT_TRUE(MapPath(u"spool", &host));
  EXPECT_EQ(host, Drive() / "WINDOWS" / "System32" / "spool");
  // Two ".." steps from C:\windows\system32 reach C:\; a third would go above the root and is
  // refused.
  ASSERT_TRUE(MapPath(u"..\\..\\Data", &host));
  EXPECT_EQ(host, Drive() / "Data");
  EXPECT_FALSE(MapPath(u"..\\..\\..\\Data", &host));

  SetLastError(0);
  // A missing path, a file and a UNC path fail with three different errors.
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Data\\file.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(SetCurrentDirectoryW(u"\\\\server\\share"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PathMapping, FullPathNamesAndTheirFilePart) {
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  std::filesystem::create_directories(Drive() / "dir");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\dir"));
  WCHAR buffer[MAX_PATH];
  WCHAR* filePart = nullptr;
  // "a/b/../name.txt" from C:\dir becomes "C:\dir\a\name.txt", 17 characters, and the file part
  // points at its last component.
  EXPECT_EQ(GetFullPathNameW(u"a/b/../name.txt", MAX_PATH, buffer, &filePart), 17u);
  EXPECT_EQ(wstring(buffer), u"C:\\dir\\a\\name.txt");
  ASSERT_NE(filePart, nullptr);
  EXPECT_EQ(wstring(filePart), u"name.txt");

  // A trailing separator is kept, giving 11 characters, and there is no file part.
  EXPECT_EQ(GetFullPathNameW(u"sub\\", MAX_PATH, buffer, &filePart), 11u);
  EXPECT_EQ(wstring(buffer), u"C:\\dir\\sub\\");
  EXPECT_EQ(filePart, nullptr);

  // "C:\dir\name.txt" has 15 characters, so a 5-character buffer gets the size with the NUL, 16.
  EXPECT_EQ(GetFullPathNameW(u"name.txt", 5, buffer, &filePart), 16u);
  EXPECT_EQ(GetFullPathNameW(u"..\\..", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PathMapping, HostPathsInsideTheDriveMapBack) {
  MakeTree(Drive());
  wstring windows;
  ASSERT_TRUE(WindowsPathOf(Drive() / "Data" / "file.TXT", &windows));
  EXPECT_EQ(windows, u"C:\\Data\\file.TXT");
  ASSERT_TRUE(WindowsPathOf(Drive(), &windows));
  EXPECT_EQ(windows, u"C:\\");
  // weakly_canonical resolves "..", so a file that doesn't exist still maps back.
  ASSERT_TRUE(WindowsPathOf(Drive() / "Data" / ".." / "new.txt", &windows));
  EXPECT_EQ(windows, u"C:\\new.txt");
  EXPECT_FALSE(WindowsPathOf(Drive() / ".." / "other", &windows));
  EXPECT_FALSE(WindowsPathOf("/etc/passwd", &windows));
  // "cc" shares its spelling's prefix with "c" but not a whole path component, so it lies outside
  // the drive.
  EXPECT_FALSE(WindowsPathOf(root_ / "cc", &windows));
}

}  // namespace
}  // namespace plat
