/*
 * Tests the process's own environment: the buffer-size results of GetEnvironmentVariableW and
 * names that ignore case, changes that never reach the host's getenv, the narrow forms through the
 * ANSI code page, expansion with ExpandEnvironmentStringsW, and the whole-block and child views.
 * Each test deletes the names it sets, so later tests in the same process start without them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/environment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(Environment, SetGetDeleteWithTheDocumentedSizes) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"XlKernelTest", u"value"));
  WCHAR buf[16];
  // Fits: the length without the NUL. Too small: the size needed with it.
  EXPECT_EQ(GetEnvironmentVariableW(u"XLKERNELTEST", buf, 16), 5u);  // names ignore case
  EXPECT_EQ(std::u16string(buf), u"value");
  // A buffer of 5 cannot hold "value" and its NUL, so the size needed, 6, comes back; at 6 it fits
  // and the length 5 is returned.
  EXPECT_EQ(GetEnvironmentVariableW(u"xlkerneltest", buf, 5), 6u);
  EXPECT_EQ(GetEnvironmentVariableW(u"xlkerneltest", nullptr, 0), 6u);
  EXPECT_EQ(GetEnvironmentVariableW(u"xlkerneltest", buf, 6), 5u);

  ASSERT_TRUE(SetEnvironmentVariableW(u"XLKERNELTEST", u""));
  // The error is set to something else first, so the check proves the call itself set
  // ERROR_SUCCESS for an empty value.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_EQ(GetEnvironmentVariableW(u"XlKernelTest", buf, 16), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));  // empty, not missing

  ASSERT_TRUE(SetEnvironmentVariableW(u"XlKernelTest", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"XlKernelTest", buf, 16), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
  // Deleting a name that is not set still succeeds.
  EXPECT_TRUE(SetEnvironmentVariableW(u"XlKernelTest", nullptr));  // already gone

  // An empty name, and a name with '=' after its first character, are refused.
  for (const WCHAR* bad : {u"", u"A=B"}) {
    EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));
}

// Requires HOME and PATH in the host environment when the process starts.
TEST(Environment, StartsFromTheHostAndNeverWritesBack) {
  // The copy holds what the host had when the process started.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  WCHAR buf[512];
  ASSERT_LT(std::strlen(home), 500u);
  EXPECT_EQ(GetEnvironmentVariableW(u"HOME", buf, 512), std::strlen(home));
  char narrow[512];
  // Converted back to UTF-8 to compare with the host's bytes, since the copy was built by
  // converting host entries from UTF-8.
  WideCharToMultiByte(CP_UTF8, 0, buf, -1, narrow, sizeof narrow, nullptr, nullptr);
  EXPECT_STREQ(narrow, home);
  EXPECT_GT(GetEnvironmentVariableW(u"PATH", nullptr, 0), 1u);

  ASSERT_TRUE(SetEnvironmentVariableW(u"XL_KERNEL_PRIVATE", u"1"));
  // getenv reads the host environment, which SetEnvironmentVariableW never changes.
  EXPECT_EQ(std::getenv("XL_KERNEL_PRIVATE"), nullptr);
  ASSERT_TRUE(SetEnvironmentVariableW(u"PATH", nullptr));
  EXPECT_NE(std::getenv("PATH"), nullptr);
  SetEnvironmentVariableW(u"XL_KERNEL_PRIVATE", nullptr);
}

TEST(Environment, NarrowFormsUseTheAnsiCodePage) {
  // The expected wide text assumes the ANSI code page in effect maps byte 0xE9 to U+00E9.
  ASSERT_TRUE(SetEnvironmentVariableA("XlKernelNarrow", "caf\xE9"));
  WCHAR wide[8];
  EXPECT_EQ(GetEnvironmentVariableW(u"XlKernelNarrow", wide, 8), 4u);
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9");
  char narrow[8];
  // Four bytes and the NUL need 5, so a buffer of 4 gets the size back and nothing else.
  EXPECT_EQ(GetEnvironmentVariableA("xlkernelnarrow", narrow, 4), 5u);
  EXPECT_EQ(GetEnvironmentVariableA("xlkernelnarrow", narrow, 8), 4u);
  EXPECT_STREQ(narrow, "caf\xE9");
  SetEnvironmentVariableA("XlKernelNarrow", nullptr);
}

TEST(Environment, ExpandsSetVariablesOnly) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"XlRoot", u"C:\\WINDOWS"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"XlEmpty", u""));
  SetEnvironmentVariableW(u"XlUnset", nullptr);
  struct Case {
    std::u16string in, out;
  };
  const Case cases[] = {
      {u"%XLROOT%\\system32", u"C:\\WINDOWS\\system32"},
      {u"a%XlEmpty%b", u"ab"},
      {u"%XlUnset%", u"%XlUnset%"},
      {u"%XlUnset%XlRoot%", u"%XlUnsetC:\\WINDOWS"},  // the closing % opens the next name
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    // A null buffer with size 0 returns the size of the expansion including its NUL.
    DWORD needed = ExpandEnvironmentStringsW(c.in.c_str(), nullptr, 0);
    EXPECT_EQ(needed, c.out.size() + 1);
    std::u16string out(needed, u'?');
    EXPECT_EQ(ExpandEnvironmentStringsW(c.in.c_str(), out.data(), needed), needed);
    EXPECT_EQ(out.c_str(), c.out);
  }
  WCHAR small[4] = {u'x'};
  // "C:\WINDOWS" is 10 units plus the NUL, 11 in all; a buffer of 4 gets only the size and stays
  // untouched.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%XlRoot%", small, 4), 11u);  // the size, nothing written
  EXPECT_EQ(small[0], u'x');
  SetEnvironmentVariableW(u"XlRoot", nullptr);
  SetEnvironmentVariableW(u"XlEmpty", nullptr);
}

TEST(Environment, WholeBlockAndChildView) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"XlBlockTest", u"\u00E9"));
  LPWSTR block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  bool found = false;
  // The block is NUL-terminated entries ended by an empty one; each step moves past one entry and
  // its NUL.
  for (const WCHAR* p = block; *p; p += std::char_traits<char16_t>::length(p) + 1) {
    found = found || std::u16string(p) == u"XlBlockTest=\u00E9";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
  // The first call released the block, so the second is refused.
  EXPECT_FALSE(FreeEnvironmentStringsW(block));

  auto child = plat::EnvironmentForChild();
  // The child view is UTF-8, where é takes two bytes.
  EXPECT_NE(std::find(child.begin(), child.end(), "XlBlockTest=\xC3\xA9"), child.end());
  SetEnvironmentVariableW(u"XlBlockTest", nullptr);
  child = plat::EnvironmentForChild();
  EXPECT_EQ(std::find(child.begin(), child.end(), "XlBlockTest=\xC3\xA9"), child.end());
}

}  // namespace
