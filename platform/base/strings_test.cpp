#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

int Sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(Strings, CopyConcatenateAndLength) {
  WCHAR buf[8];
  EXPECT_EQ(lstrcpyW(buf, u"abc"), buf);
  EXPECT_EQ(lstrcatW(buf, u"de"), buf);
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_EQ(lstrlenW(buf), 5);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);

  // lstrcpyn copies at most n - 1 characters and always ends with a NUL.
  WCHAR small[4] = {u'x', u'x', u'x', u'x'};
  lstrcpynW(small, u"abcdef", 4);
  EXPECT_EQ(std::u16string(small), u"abc");
  small[0] = u'x';
  lstrcpynW(small, u"abc", 0);
  EXPECT_EQ(small[0], u'x');
  lstrcpynW(small, u"abc", 1);
  EXPECT_EQ(small[0], u'\0');
  char narrow[4];
  lstrcpynA(narrow, "abcdef", 3);
  EXPECT_STREQ(narrow, "ab");
  EXPECT_EQ(lstrcpyA(narrow, "xyz"), narrow);
  EXPECT_EQ(lstrlenA(narrow), 3);
  EXPECT_EQ(lstrcpyW(nullptr, u"a"), nullptr);
}

TEST(Strings, ComparisonOrder) {
  struct Case {
    std::u16string a, b;
    int cmp;   // lstrcmpW
    int cmpi;  // lstrcmpiW
  };
  const Case cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABC", -1, 0},  // lower case first, equal without case
      {u"a", u"B", -1, -1},     // letters by alphabet, not by code
      {u"Z", u"a", 1, 1},
      {u"ab", u"abc", -1, -1},
      {u"_x", u"ax", -1, -1},  // punctuation before letters
      {u"9", u"a", -1, -1},    // digits before letters
      {u"!", u"0", -1, -1},    // punctuation before digits
      {u"e", u"\u00E9", -1, -1},
      {u"\u00E9", u"f", -1, -1},  // accented letters with their base letter
      {u"\u00C9", u"\u00E9", 1, 0},
      {u"coop", u"co-op", -1, -1},  // hyphen ignored until the end
      {u"co-op", u"cop", -1, -1},
      {u"it's", u"its", 1, 1},
      {u"a-b", u"a-B", -1, 0},
      {u"\u0416", u"\u0436", 1, 0},  // Cyrillic case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(lstrcmpW(c.a.c_str(), c.b.c_str())), c.cmp) << "cmp #" << (&c - cases);
    EXPECT_EQ(Sign(lstrcmpW(c.b.c_str(), c.a.c_str())), -c.cmp) << "cmp #" << (&c - cases);
    EXPECT_EQ(Sign(lstrcmpiW(c.a.c_str(), c.b.c_str())), c.cmpi) << "cmpi #" << (&c - cases);
  }
  EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
  EXPECT_LT(lstrcmpiW(nullptr, u""), 0);
  EXPECT_EQ(lstrcmpiA("Arial", "ARIAL"), 0);
  EXPECT_LT(lstrcmpiA("abc", "abd"), 0);
  EXPECT_EQ(lstrcmpiA("\xC9t\xE9", "\xE9T\xC9"), 0);  // 1252 letters
}

TEST(Strings, CaseMapping) {
  WCHAR text[] = u"abc \u00E9\u00FF\u00DF\u0436\u03C3 xyz";
  EXPECT_EQ(CharUpperW(text), text);
  EXPECT_EQ(std::u16string(text), u"ABC \u00C9\u0178\u00DF\u0416\u03A3 XYZ");  // sharp s stays
  CharLowerW(text);
  EXPECT_EQ(std::u16string(text), u"abc \u00E9\u00FF\u00DF\u0436\u03C3 xyz");
  // A "pointer" below 0x10000 is one character, answered in the result.
  auto single = [](WCHAR c) { return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)); };
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(single(u'q'))), uintptr_t(u'Q'));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharLowerW(single(u'\u00C4'))), uintptr_t(u'\u00E4'));
  WCHAR buf[] = u"abcd";
  EXPECT_EQ(CharUpperBuffW(buf, 2), 2u);
  EXPECT_EQ(std::u16string(buf), u"ABcd");
}

}  // namespace
