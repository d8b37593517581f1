/*
 * Tests locale selection from host variables and the override, and checks GetLocaleInfoW and
 * GetLocaleInfoA results, size queries and errors. The fixture clears XL_LOCALE, LC_ALL,
 * LC_MESSAGES and LANG before each test and restores them afterwards, so each case sees only the
 * variables it sets.
 */
#include "base/locale.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the host's locale variables for one test and puts them back after.
class HostLocale : public ::testing::Test {
 protected:
  // The same variables, in the same order, that MachineLocale reads.
  static constexpr const char* kNames[] = {"XL_LOCALE", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Records both the value and whether the variable existed, so a variable set to an empty
      // string comes back empty rather than unset.
      saved_.emplace_back(value ? value : "", value != nullptr);
      unsetenv(name);
    }
    // Clears any override left by another test, so the host variables decide.
    ASSERT_TRUE(plat::SetMachineLocale(0));
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i].second) {
        setenv(kNames[i], saved_[i].first.c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
    plat::SetMachineLocale(0);
  }

  std::vector<std::pair<std::string, bool>> saved_;
};

// GetLocaleInfoW's count includes the NUL, hence n - 1. "<error>" cannot equal any real answer, so
// a failure shows up as a mismatch.
std::u16string Info(LCTYPE type, LCID lcid = LOCALE_USER_DEFAULT) {
  WCHAR buf[64] = {};
  int n = GetLocaleInfoW(lcid, type, buf, 64);
  return n ? std::u16string(buf, n - 1) : u"<error>";
}

TEST_F(HostLocale, FollowsTheHostSettings) {
  struct Case {
    const char* variable;
    const char* value;
    LANGID language;
    const char16_t* country;
    const char16_t* measure;
    UINT ansi;
  };
  const Case cases[] = {
      {"LANG", "en_US.UTF-8", 0x0409, u"1", u"1", 1252},
      {"LANG", "de_DE.UTF-8", 0x0407, u"49", u"0", 1252},
      {"LANG", "ja_JP.eucJP", 0x0411, u"81", u"0", 932},
      {"LANG", "C", 0x0409, u"1", u"1", 1252},
      {"LANG", "POSIX", 0x0409, u"1", u"1", 1252},
      {"LANG", "xx_YY", 0x0409, u"1", u"1", 1252},
      {"LANG", "pl_PL", 0x0415, u"48", u"0", 1250},
      {"LANG", "ru_RU.UTF-8", 0x0419, u"7", u"0", 1251},
      {"LANG", "fr", 0x040C, u"33", u"0", 1252},  // language alone: its first locale
      {"LANG", "en_GB.UTF-8@euro", 0x0809, u"44", u"0", 1252},
      {"LC_MESSAGES", "cs_CZ.UTF-8", 0x0405, u"420", u"0", 1250},
      {"LC_ALL", "pt_BR.UTF-8", 0x0416, u"55", u"0", 1252},
      {"XL_LOCALE", "de-CH", 0x0807, u"41", u"0", 1252},
  };
  // Each case unsets its variable afterwards. Otherwise a case setting LC_MESSAGES or LC_ALL would
  // shadow LANG in the cases that follow.
  for (const auto& c : cases) {
    setenv(c.variable, c.value, 1);
    EXPECT_EQ(GetUserDefaultLangID(), c.language) << c.value;
    // SORT_DEFAULT is 0, so the expected LCID is numerically the same as the LANGID.
    EXPECT_EQ(GetSystemDefaultLCID(), LCID(c.language)) << c.value;
    EXPECT_EQ(Info(LOCALE_ICOUNTRY), c.country) << c.value;
    // LOCALE_SYSTEM_DEFAULT resolves to the same machine locale as the user default.
    EXPECT_EQ(Info(LOCALE_IMEASURE, LOCALE_SYSTEM_DEFAULT), c.measure) << c.value;
    EXPECT_EQ(GetACP(), c.ansi) << c.value;
    unsetenv(c.variable);
  }
  // Order: XL_LOCALE, then LC_ALL, LC_MESSAGES, LANG.
  setenv("LANG", "de_DE", 1);
  setenv("LC_MESSAGES", "ja_JP", 1);
  // LC_MESSAGES (ja_JP) wins over LANG (de_DE).
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  setenv("LC_ALL", "ru_RU", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0419);
  // An empty LC_ALL is skipped, so LC_MESSAGES decides again and Japanese comes back.
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  setenv("XL_LOCALE", "en-US", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
}

TEST_F(HostLocale, MachineSettingOverridesTheHost) {
  setenv("XL_LOCALE", "en-US", 1);
  ASSERT_TRUE(plat::SetMachineLocale(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)));
  EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  EXPECT_EQ(Info(LOCALE_ICOUNTRY), u"49");
  // 0x0C3F matches no row, exact or neutral, so it is refused and German stays.
  EXPECT_FALSE(plat::SetMachineLocale(0x0C3F));  // unknown: nothing changes
  EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
  // A neutral Japanese LANGID resolves to ja-JP, 0x0411.
  ASSERT_TRUE(plat::SetMachineLocale(MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL)));
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);
  ASSERT_TRUE(plat::SetMachineLocale(0));
  // With the override cleared, XL_LOCALE=en-US decides again.
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
}

TEST_F(HostLocale, LocaleInformation) {
  ASSERT_TRUE(plat::SetMachineLocale(0x0407));
  EXPECT_EQ(Info(LOCALE_SENGLANGUAGE), u"German");
  EXPECT_EQ(Info(LOCALE_SISO639LANGNAME), u"de");
  EXPECT_EQ(Info(LOCALE_SISO3166CTRYNAME), u"DE");
  EXPECT_EQ(Info(LOCALE_ILANGUAGE), u"0407");
  EXPECT_EQ(Info(LOCALE_IDEFAULTANSICODEPAGE), u"1252");
  EXPECT_EQ(Info(LOCALE_IDEFAULTCODEPAGE), u"850");
  EXPECT_EQ(Info(LOCALE_ICOUNTRY | LOCALE_NOUSEROVERRIDE), u"49");
  // An explicit locale, whatever the machine's.
  EXPECT_EQ(Info(LOCALE_ICOUNTRY, 0x0411), u"81");
  EXPECT_EQ(Info(LOCALE_SNATIVELANGNAME, 0x0411), u"\u65E5\u672C\u8A9E");
  EXPECT_EQ(Info(LOCALE_IMEASURE, 0x0409), u"1");
  // The same language can use another OEM page: fr-CA has 863 where fr-FR has 850.
  EXPECT_EQ(Info(LOCALE_IDEFAULTCODEPAGE, 0x0C0C), u"863");  // French Canadian OEM page
  EXPECT_EQ(Info(LOCALE_SENGLANGUAGE, MAKELCID(MAKELANGID(LANG_FRENCH, SUBLANG_NEUTRAL), 0)),
            u"French");

  // Sizes: a query answers the size with the NUL; a short buffer fails.
  WCHAR buf[8];
  // "420" is 3 WCHARs plus the NUL, so 4; a buffer of 3 fails below.
  EXPECT_EQ(GetLocaleInfoW(0x0405, LOCALE_ICOUNTRY, nullptr, 0), 4);
  EXPECT_EQ(GetLocaleInfoW(0x0405, LOCALE_ICOUNTRY, buf, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetLocaleInfoW(0x0405, LOCALE_ICOUNTRY, buf, 4), 4);
  EXPECT_EQ(std::u16string(buf), u"420");
  // LOCALE_RETURN_NUMBER: the value as a DWORD, two WCHARs.
  DWORD number = 0;
  EXPECT_EQ(GetLocaleInfoW(0x0405, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&number), 2),
            2);
  EXPECT_EQ(number, 420u);
  // English language names have no number, so RETURN_NUMBER is refused with ERROR_INVALID_FLAGS.
  EXPECT_EQ(GetLocaleInfoW(0x0405, LOCALE_SENGLANGUAGE | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&number), 2),
            0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));

  // 0x7777 matches no supported type after the modifiers are masked off.
  EXPECT_EQ(GetLocaleInfoW(0x0407, 0x7777, buf, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  // 0x0C3F is an unknown language; 0x10407 has a nonzero sort order.
  for (LCID bad : {LCID(0x0C3F), LCID(0x10407)}) {
    EXPECT_EQ(GetLocaleInfoW(bad, LOCALE_ICOUNTRY, buf, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // A null buffer is allowed only with a size of 0.
  EXPECT_EQ(GetLocaleInfoW(0x0407, LOCALE_ICOUNTRY, nullptr, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(HostLocale, NarrowLocaleInformation) {
  ASSERT_TRUE(plat::SetMachineLocale(0x0409));
  char buf[16];
  // Text in the locale's own ANSI code page, or the machine's with LOCALE_USE_CP_ACP.
  EXPECT_EQ(GetLocaleInfoA(0x0411, LOCALE_SNATIVELANGNAME, buf, 16), 7);
  EXPECT_STREQ(buf, "\x93\xFA\x96\x7B\x8C\xEA");
  // Under the en-US machine's 1252, each of the 3 characters becomes '?', plus the NUL: 4.
  EXPECT_EQ(GetLocaleInfoA(0x0411, LOCALE_SNATIVELANGNAME | LOCALE_USE_CP_ACP, buf, 16), 4);
  EXPECT_STREQ(buf, "???");
  EXPECT_EQ(GetLocaleInfoA(0x0405, LOCALE_ICOUNTRY, nullptr, 0), 4);
  EXPECT_EQ(GetLocaleInfoA(0x0405, LOCALE_ICOUNTRY, buf, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  DWORD number = 0;
  // The narrow form reports a DWORD as 4 bytes. The value 1 is en-US's country code.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPSTR>(&number), 4),
            4);
  EXPECT_EQ(number, 1u);
}

}  // namespace
