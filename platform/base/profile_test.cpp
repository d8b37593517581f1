/*
 * Exercises the private-profile read and write calls against a temporary machine root. The
 * Profiles fixture writes raw file bytes into the emulated Windows directory, reads them back byte
 * for byte, and wraps single-value reads. The tests cover how values are parsed and truncated,
 * NUL-separated lists and their cut forms, and integer parsing. They also check in-place edits,
 * path resolution and refusals, which encoding a file keeps or gets, the ANSI entry points, and
 * two processes writing one file at once.
 */
#include <errhandlingapi.h>
#include <fileapi.h>
#include <gtest/gtest.h>
#include <privateprofile.h>
#include <winerror.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/locale.h"
#include "base/paths_fixture.h"
#include "base/wstr.h"

namespace plat {
namespace {

// Each line here feeds at least one case below: trailing blanks, quotes and a mismatched quote, an
// empty value, a line with no '=', a number followed by text, a negative number, and comment lines
// that readers must skip.
constexpr char kSample[] =
    "; settings of the site\r\n"
    "[Settings]\r\n"
    "Name = Value with spaces   \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Mismatch=\"abc'\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "; a comment inside\r\n"
    "Number= 42xyz\r\n"
    "Negative=-7\r\n"
    "\r\n"
    "[Other]\r\n"
    "key=other\r\n";

class Profiles : public TempMachineRoot {
 protected:
  // Creates the folder on every call, so a test that only writes can call this first to make sure
  // the directory exists.
  std::filesystem::path Windows() {
    std::filesystem::create_directories(Drive() / "WINDOWS");
    return Drive() / "WINDOWS";
  }
  // Binary mode keeps the CRLF endings and encoding marks exactly as given.
  void PutIni(const std::string& bytes, const char* name = "test.ini") {
    std::ofstream(Windows() / name, std::ios::binary) << bytes;
  }
  std::string IniBytes(const char* name = "test.ini") {
    std::ifstream in(Windows() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  wstring Read(const WCHAR* section, const WCHAR* key, const WCHAR* fallback = u"?") {
    WCHAR buffer[256];
    // The bare name "test.ini" is looked up in the Windows directory that PutIni writes to.
    DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer, 256, u"test.ini");
    // Checks that the returned count matches where the NUL actually sits in the buffer.
    EXPECT_EQ(length, WideLength(buffer));
    return wstring(buffer, length);
  }
};

// A double-NUL list as a vector (up to the returned length).
std::vector<std::string> List(const WCHAR* buffer, DWORD length) {
  // Each step skips an item and its NUL; for "Settings\0Other\0" with length 15, i goes 0, 9, 15
  // and stops with two items.
  std::vector<std::string> items;
  for (DWORD i = 0; i < length;) {
    std::string item = ToUtf8(buffer + i);
    i += static_cast<DWORD>(WideLength(buffer + i)) + 1;
    items.push_back(item);
  }
  return items;
}

TEST_F(Profiles, ReadsValuesByTheRules) {
  PutIni(kSample);
  struct Case {
    const WCHAR* section;
    const WCHAR* key;
    const WCHAR* fallback;
    const WCHAR* expected;
  } cases[] = {
      {u"settings", u"NAME", u"?", u"Value with spaces"},  // names ignore case, blanks trimmed
      {u"Settings", u"Quoted", u"?", u"  padded  "},       // quotes stripped, inside kept
      {u"Settings", u"Single", u"?", u"x"},
      {u"Settings", u"Mismatch", u"?", u"\"abc'"},
      {u"Settings", u"Empty", u"?", u""},
      {u"Settings", u"NoEquals", u"?", u""},
      {u"Settings", u"Missing", u"dflt   ", u"dflt"},  // default without trailing blanks
      {u"Settings", u"Missing", nullptr, u""},
      {u"Settings", u"key", u"?", u"?"},  // keys belong to their section
      {u"Nowhere", u"Name", u"fallback", u"fallback"},
      {u"OTHER", u"Key", u"?", u"other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.section, c.key, c.fallback), c.expected)
        << ToUtf8(c.section) << "/" << ToUtf8(c.key);
  }
  WCHAR buffer[8];
  // Clearing the error first shows that the failed lookup itself sets ERROR_FILE_NOT_FOUND.
  SetLastError(0);
  // A missing file still copies the default and returns its length, 1.
  EXPECT_EQ(GetPrivateProfileStringW(u"Settings", u"Missing", u"d", buffer, 8, u"absent.ini"), 1u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Profiles, SmallBuffersAndLists) {
  PutIni(kSample);
  WCHAR buffer[64];
  // One value: cut to nSize - 1 characters.
  EXPECT_EQ(GetPrivateProfileStringW(u"Settings", u"Name", u"", buffer, 5, u"test.ini"), 4u);
  EXPECT_EQ(wstring(buffer), u"Valu");
  // With a size of 0 nothing fits, not even a NUL, so the call returns 0.
  EXPECT_EQ(GetPrivateProfileStringW(u"Settings", u"Name", u"", buffer, 0, u"test.ini"), 0u);

  // The full list "Settings\0Other\0" needs 15 characters plus a final NUL, 16 in all. At 15 the
  // last name is cut to "Othe" and the result is 15 - 2 = 13. At 7 only "Setti" and two NULs fit,
  // and at 2 only the two NULs fit, giving 0.
  struct Case {
    DWORD size;
    DWORD result;
    std::vector<std::string> items;
  } names[] = {
      {64, 15, {"Settings", "Other"}},
      {16, 15, {"Settings", "Other"}},  // exactly enough
      {15, 13, {"Settings", "Othe"}},   // the last one cut, two NULs, nSize - 2
      {10, 8, {"Settings"}},
      {7, 5, {"Setti"}},
      {2, 0, {}},
  };
  for (const Case& c : names) {
    // Prefilling with '#' makes a missing terminator show up as a non-NUL character.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    DWORD result = GetPrivateProfileSectionNamesW(buffer, c.size, u"test.ini");
    EXPECT_EQ(result, c.result) << c.size;
    EXPECT_EQ(List(buffer, result), c.items) << c.size;
    EXPECT_EQ(buffer[result], 0) << c.size;
    if (c.result == c.size - 2) {
      EXPECT_EQ(buffer[c.size - 1], 0) << c.size;  // cut: two NULs end the buffer
    }
  }
  // A null section lists sections, a null key lists the keys (no comments).
  DWORD result = GetPrivateProfileStringW(nullptr, nullptr, u"", buffer, 64, u"test.ini");
  EXPECT_EQ(List(buffer, result), (std::vector<std::string>{"Settings", "Other"}));
  // The section name matches regardless of case; comment lines are left out, and "NoEquals" counts
  // as a key.
  result = GetPrivateProfileStringW(u"settings", nullptr, u"", buffer, 64, u"test.ini");
  EXPECT_EQ(List(buffer, result),
            (std::vector<std::string>{"Name", "Quoted", "Single", "Mismatch", "Empty", "NoEquals",
                                      "Number", "Negative"}));
  // An unknown section gives an empty list that is still double-NUL terminated.
  result = GetPrivateProfileStringW(u"none", nullptr, u"", buffer, 64, u"test.ini");
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);

  // Whole lines come back with the blanks around '=' and at the end removed, but the quotes are
  // kept.
  result = GetPrivateProfileSectionW(u"Settings", buffer, 64, u"test.ini");
  EXPECT_EQ(List(buffer, result),
            (std::vector<std::string>{"Name=Value with spaces", "Quoted=\"  padded  \"",
                                      "Single='x'", "Mismatch"}));
  // 23 + 20 + 11 characters, each count including the item's NUL, leave 8 for "Mismatch" before
  // the two closing NULs, so the result is 64 - 2.
  EXPECT_EQ(result, 62u);  // cut: the section has more lines than fit
}

TEST_F(Profiles, ReadsNumbers) {
  PutIni(kSample);
  struct Case {
    const WCHAR* key;
    INT fallback;
    UINT expected;
  } cases[] = {
      {u"Number", 5, 42}, {u"Negative", 5, static_cast<UINT>(-7)},
      {u"Name", 5, 0},  // text that is no number
      {u"Empty", 5, 5},   {u"Missing", 99, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetPrivateProfileIntW(u"Settings", c.key, c.fallback, u"test.ini"), c.expected)
        << ToUtf8(c.key);
  }
}

TEST_F(Profiles, WritesChangeOnlyTheirLines) {
  PutIni(kSample);
  // The existing key is matched regardless of case and keeps its own spelling, so the file gets
  // "Number=43".
  ASSERT_TRUE(WritePrivateProfileStringW(u"settings", u"number", u"43", u"test.ini"));
  // A new key goes at the end of its section, before the blank line that separates sections.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Settings", u"Added", u"new", u"test.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Settings", u"Single", nullptr, u"test.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Third", u"k", u"v", u"test.ini"));
  // A null key deletes the whole section; deleting a missing key or section still succeeds and
  // leaves the file unchanged.
  ASSERT_TRUE(WritePrivateProfileStringW(u"other", nullptr, nullptr, u"test.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Settings", u"Gone", nullptr, u"test.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Nowhere", nullptr, nullptr, u"test.ini"));
  EXPECT_EQ(IniBytes(),
            "; settings of the site\r\n"
            "[Settings]\r\n"
            "Name = Value with spaces   \r\n"
            "Quoted=\"  padded  \"\r\n"
            "Mismatch=\"abc'\r\n"
            "Empty=\r\n"
            "NoEquals\r\n"
            "; a comment inside\r\n"
            "Number=43\r\n"
            "Negative=-7\r\n"
            "Added=new\r\n"
            "\r\n"
            "[Third]\r\n"
            "k=v\r\n");

  const WCHAR kSection[] = u"a=1\0b = two\0\0";
  // Replaces every line of the existing section, including its comment, while the header keeps its
  // original case; a new section is appended after a blank line.
  ASSERT_TRUE(WritePrivateProfileSectionW(u"SETTINGS", kSection, u"test.ini"));
  ASSERT_TRUE(WritePrivateProfileSectionW(u"Fourth", kSection, u"test.ini"));
  EXPECT_EQ(IniBytes(),
            "; settings of the site\r\n"
            "[Settings]\r\n"
            "a=1\r\n"
            "b = two\r\n"
            "\r\n"
            "[Third]\r\n"
            "k=v\r\n"
            "\r\n"
            "[Fourth]\r\n"
            "a=1\r\n"
            "b = two\r\n");
  EXPECT_EQ(Read(u"Fourth", u"B"), u"two");
  // A null list removes the section, so the read falls back to "?".
  ASSERT_TRUE(WritePrivateProfileSectionW(u"Third", nullptr, u"test.ini"));
  EXPECT_EQ(Read(u"Third", u"k"), u"?");

  // Text with a line break would plant lines of its own; it is refused and
  // the file stays as it was.
  std::string before = IniBytes();
  EXPECT_FALSE(WritePrivateProfileStringW(u"Fourth", u"a", u"1\r\n[Admin]\r\nlock=0", u"test.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(WritePrivateProfileStringW(u"Fourth", u"a\nb", u"1", u"test.ini"));
  EXPECT_FALSE(WritePrivateProfileSectionW(u"Fifth", u"a=1\nb=2\0\0", u"test.ini"));
  // None of the three refused writes touched the file.
  EXPECT_EQ(IniBytes(), before);
}

TEST_F(Profiles, CreatesFilesInTheWindowsDirectoryAndRefusesWhatItMayNotWrite) {
  Windows();
  // A bare file name is created in the Windows directory, as ANSI text with no mark.
  ASSERT_TRUE(WritePrivateProfileStringW(u"SAVE", u"SAVE", u"1", u"VLNEW.INI"));
  EXPECT_EQ(IniBytes("VLNEW.INI"), "[SAVE]\r\nSAVE=1\r\n");
  // A key that is deleted from a missing file creates nothing.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", nullptr, u"none.ini"));
  EXPECT_FALSE(std::filesystem::exists(Windows() / "none.ini"));

  // Full paths, and relative ones from the current directory.
  std::filesystem::create_directories(Drive() / "Data");
  // The lowercase "data" resolves to the existing "Data" folder, since path matching ignores case.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\data\\site.ini"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Data"));
  WCHAR buffer[16];
  // ".\\SITE.ini" resolves against the current directory, ignoring case, and finds the
  // one-character value.
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", buffer, 16, u".\\SITE.ini"), 1u);

  // A path that climbs above the drive root is refused with access denied.
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\..\\..\\escape.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\missing\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // A read-only file refuses writes and keeps its old contents.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\WINDOWS\\VLNEW.INI", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringW(u"SAVE", u"SAVE", u"2", u"VLNEW.INI"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(IniBytes("VLNEW.INI"), "[SAVE]\r\nSAVE=1\r\n");
  // Nothing but the files themselves is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Windows()), {}), 1);
}

TEST_F(Profiles, UnicodeFilesStayUnicode) {
  // UTF-16 with its mark: "[S]\r\nk=\x65e5\x672c\r\n".
  std::string utf16 = "\xFF\xFE";
  // Builds the same little-endian bytes that EncodeProfileText produces for UTF-16.
  for (char16_t c : std::u16string(u"[S]\r\nk=\u65e5\u672c\r\n")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  PutIni(utf16);
  EXPECT_EQ(Read(u"s", u"K"), u"\u65e5\u672c");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"added", u"\u00e9t\u00e9", u"test.ini"));
  std::string bytes = IniBytes();
  ASSERT_GE(bytes.size(), 2u);
  // Writing to a UTF-16 file keeps its mark, rather than converting the file to another encoding.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Read(u"S", u"added"), u"\u00e9t\u00e9");
  EXPECT_EQ(Read(u"S", u"k"), u"\u65e5\u672c");

  // ANSI files: bytes of the ANSI code page (1252 on an en-US machine),
  // written back the same way.
  ASSERT_TRUE(SetMachineLocale(0x0409));
  PutIni("[S]\r\nk=caf\xE9\r\n", "ansi.ini");
  WCHAR buffer[16];
  GetPrivateProfileStringW(u"S", u"k", u"", buffer, 16, u"ansi.ini");
  EXPECT_EQ(wstring(buffer), u"caf\u00e9");
  // The ü fits the code page, so it is written as the single byte 0xFC and the file stays
  // unmarked.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k2", u"\u00fc", u"ansi.ini"));
  EXPECT_EQ(IniBytes("ansi.ini"), "[S]\r\nk=caf\xE9\r\nk2=\xFC\r\n");

  // A new file whose text the ANSI code page cannot hold is written as UTF-16.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"\u65e5", u"wide.ini"));
  // A file created with text the code page cannot hold gets the UTF-16 mark.
  EXPECT_EQ(IniBytes("wide.ini").substr(0, 2), "\xFF\xFE");
  GetPrivateProfileStringW(u"S", u"k", u"", buffer, 16, u"wide.ini");
  EXPECT_EQ(wstring(buffer), u"\u65e5");
  SetMachineLocale(0);
}

TEST_F(Profiles, AnsiForms) {
  ASSERT_TRUE(SetMachineLocale(0x0409));
  PutIni(kSample);
  char buffer[64];
  // The ANSI form cuts the value the same way as the wide form: size 6 gives 5 characters.
  EXPECT_EQ(GetPrivateProfileStringA("Settings", "Name", "", buffer, 6, "test.ini"), 5u);
  EXPECT_STREQ(buffer, "Value");
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, 12, "test.ini"), 10u);
  // The cut list keeps two closing NULs, so the result is 12 - 2 = 10.
  EXPECT_EQ(std::string(buffer, 12), std::string("Settings\0O\0\0", 12));
  EXPECT_EQ(GetPrivateProfileIntA("Settings", "Number", 0, "test.ini"), 42u);
  ASSERT_TRUE(WritePrivateProfileStringA("Settings", "Caf\xE9", "\xFC", "test.ini"));
  EXPECT_EQ(Read(u"settings", u"caf\u00e9"), u"\u00fc");
  ASSERT_TRUE(WritePrivateProfileSectionA("New", "a=1\0b=2\0", "test.ini"));
  DWORD length = GetPrivateProfileSectionA("new", buffer, 64, "test.ini");
  // The returned length counts both items and their NULs, 8 in all, but not the final list NUL.
  EXPECT_EQ(std::string(buffer, length), std::string("a=1\0b=2\0", 8));
  SetMachineLocale(0);
}

TEST_F(Profiles, TwoProcessesWritingAtOnceKeepEachOthersKeys) {
  Windows();
  constexpr int kKeys = 40;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = fork();
    // Each child writes its own 40 keys; _exit ends it without running the parent's test teardown.
    if (children[w] == 0) {
      for (int i = 0; i < kKeys; ++i) {
        wstring key = FromUtf8((w ? "B" : "A") + std::to_string(i));
        if (!WritePrivateProfileStringW(u"Shared", key.c_str(), u"1", u"shared.ini")) {
          _exit(1);
        }
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  WCHAR buffer[4096];
  DWORD result = GetPrivateProfileStringW(u"Shared", nullptr, u"", buffer, 4096, u"shared.ini");
  // 80 keys means neither process's read-modify-write dropped a key written by the other.
  EXPECT_EQ(List(buffer, result).size(), 2u * kKeys);
}

}  // namespace
}  // namespace plat
