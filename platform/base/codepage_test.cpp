/*
 * Tests the platform's code page conversions, MultiByteToWideChar and WideCharToMultiByte, against
 * fixed tables of bytes and characters, the buffer-size and error conventions, and random input.
 * Two helpers wrap each conversion in a size query followed by a conversion into a buffer of
 * exactly that size. They return the text, the count and the last error together, so each test can
 * check all three. The last test switches the machine locale through plat::SetMachineLocale and
 * ends by passing 0, so its checks of CP_ACP and CP_OEMCP depend on the order of its calls.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/locale.h"

namespace {

// Result of a narrow-to-wide conversion: text is empty and result 0 when the size query fails.
struct Wide {
  std::u16string text;
  // The count the second call returned; the random test requires it to equal text.size(), which
  // proves the size query and the conversion agree.
  int result;
  // GetLastError after the last call; it is 0 unless a call set it, because the helper clears it
  // first.
  DWORD error;
};

// Result of a wide-to-narrow conversion, with the same meaning for text, result and error as Wide.
struct Narrow {
  std::string text;
  int result;
  DWORD error;
  // Stays -1 for CP_UTF8, where no pointer is passed; otherwise it holds what the function
  // reported.
  BOOL usedDefault;
};

// Converts with a size query first, then into a buffer of exactly that size.
Wide ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  // Cleared so that a test can tell an error set by this conversion from one left by an earlier
  // call.
  SetLastError(0);
  // A null buffer with size 0 only asks for the number of UTF-16 units. The explicit length means
  // a trailing NUL is neither converted nor counted.
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // Covers invalid input under MB_ERR_INVALID_CHARS and, as BufferSizeConventions checks, an empty
  // input, since a zero length is refused.
  if (n == 0) {
    return {u"", 0, GetLastError()};
  }
  std::u16string out(n, u'\0');
  int written =
      MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return {out, written, GetLastError()};
}

Narrow ToNarrow(UINT cp, const std::u16string& text, DWORD flags = 0, const char* def = nullptr) {
  SetLastError(0);
  // -1 is neither TRUE nor FALSE, so a test can see whether the function wrote the flag at all.
  BOOL used = -1;
  // For CP_UTF8 the used-default pointer must be null; BufferSizeConventions expects a non-null
  // one to fail with ERROR_INVALID_PARAMETER.
  BOOL* usedPtr = cp == CP_UTF8 ? nullptr : &used;
  int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              def, usedPtr);
  if (n == 0) {
    return {"", 0, GetLastError(), used};
  }
  std::string out(n, '\0');
  int written = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()),
                                    out.data(), n, def, usedPtr);
  return {out, written, GetLastError(), used};
}

// Each listed single-byte page must accept all 256 bytes strictly and give them back unchanged.
// WC_NO_BEST_FIT_CHARS means a character with no exact mapping shows up as a changed byte instead
// of a near match.
TEST(CodePage, EveryByteOfSingleBytePagesRoundTrips) {
  for (UINT cp : {1252u, 1250u, 1251u, 437u, 850u, 852u, 860u, 863u, 866u}) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
      all += static_cast<char>(b);
    }
    Wide wide = ToWide(cp, all, MB_ERR_INVALID_CHARS);
    // The explicit length makes byte 0 one of the 256 characters; ASSERT ends the loop at the
    // first page that fails.
    ASSERT_EQ(wide.result, 256) << cp;
    Narrow back = ToNarrow(cp, wide.text, WC_NO_BEST_FIT_CHARS);
    EXPECT_EQ(back.text, all) << cp;
    EXPECT_FALSE(back.usedDefault) << cp;
  }
}

TEST(CodePage, KnownBytesAndUndefinedPositions) {
  struct Case {
    UINT cp;
    unsigned char byte;
    char16_t expected;
  };
  const Case cases[] = {
      {1252, 0x80, 0x20AC}, {1252, 0x81, 0x0081}, {1252, 0x8D, 0x008D}, {1252, 0x8F, 0x008F},
      {1252, 0x90, 0x0090}, {1252, 0x9D, 0x009D}, {1252, 0x9F, 0x0178}, {1252, 0xE9, 0x00E9},
      {1250, 0x81, 0x0081}, {1250, 0x83, 0x0083}, {1250, 0x88, 0x0088}, {1250, 0x98, 0x0098},
      {1250, 0x8A, 0x0160}, {1250, 0xE8, 0x010D}, {1251, 0x98, 0x0098}, {1251, 0x88, 0x20AC},
      {1251, 0xC0, 0x0410}, {437, 0xB0, 0x2591},  {866, 0x80, 0x0410},  {932, 0xB1, 0xFF71},
      {932, 0x80, 0x0080},  {932, 0xA0, 0xF8F0},  {932, 0x5C, 0x005C},
  };
  for (const auto& c : cases) {
    // Each byte is converted alone without flags; the 932 rows use bytes outside the lead-byte
    // ranges tested below, so each one forms a whole character.
    Wide w = ToWide(c.cp, std::string(1, static_cast<char>(c.byte)));
    EXPECT_EQ(w.text, std::u16string(1, c.expected)) << c.cp << " byte " << int(c.byte);
  }
}

// Without WC_NO_BEST_FIT_CHARS a page may write a near character and report no default. With that
// flag, or when no near character exists, the default character is written ('?' unless one is
// given) and usedDefault is TRUE.
TEST(CodePage, UnmappedCharactersBestFitOrDefault) {
  struct Case {
    UINT cp;
    std::u16string text;
    DWORD flags;
    const char* defaultChar;
    std::string expected;
    BOOL usedDefault;
  };
  const Case cases[] = {
      {1252, u"\u0100", 0, nullptr, "A", FALSE},  // best fit: A with macron
      {1252, u"\uFF21", 0, nullptr, "A", FALSE},  // full-width A
      {1252, u"\u0100", WC_NO_BEST_FIT_CHARS, nullptr, "?", TRUE},
      {1252, u"x\u4E00y", 0, nullptr, "x?y", TRUE},
      {1252, u"\u4E00", 0, "*", "*", TRUE},
      {1252, u"\U0001F600", 0, nullptr, "?", TRUE},  // one default for a surrogate pair
      {1252, u"\x81\u20AC", WC_NO_BEST_FIT_CHARS, nullptr, "\x81\x80", FALSE},
      {1250, u"\u010D\u0160", 0, nullptr, "\xE8\x8A", FALSE},
      {1251, u"\u0416", 0, nullptr, "\xC6", FALSE},
      {1251, u"\u00E9", WC_NO_BEST_FIT_CHARS, nullptr, "?", TRUE},
      {1252, u"e\u0301", WC_COMPOSITECHECK, nullptr, "\xE9", FALSE},
      {1252, u"q\u0301", WC_COMPOSITECHECK | WC_DISCARDNS, nullptr, "q", FALSE},
      {932, u"\u4E00", 0, nullptr, "\x88\xEA", FALSE},
      {932, u"\u00E9", WC_NO_BEST_FIT_CHARS, "\x81\x45", "\x81\x45", TRUE},  // DBCS default
  };
  for (const auto& c : cases) {
    Narrow n = ToNarrow(c.cp, c.text, c.flags, c.defaultChar);
    EXPECT_EQ(n.text, c.expected) << c.cp << " flags " << c.flags;
    // Both the bytes and the used-default flag must match, so a best fit cannot pass as an exact
    // mapping, nor a default pass as a best fit.
    EXPECT_EQ(n.usedDefault, c.usedDefault) << c.cp << " flags " << c.flags;
  }
}

TEST(CodePage, DoubleByteCodePage932) {
  for (int b = 0; b < 256; ++b) {
    // Lead bytes of 932 lie in two ranges; IsDBCSLeadByteEx must agree for every byte value, and
    // 1252 has no lead bytes at all.
    bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(IsDBCSLeadByteEx(932, static_cast<BYTE>(b)), lead ? TRUE : FALSE) << b;
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, static_cast<BYTE>(b)));
  }
  // Hiragana, kanji, NEC row 13, NEC-selected and IBM extensions.
  EXPECT_EQ(ToWide(932, "\x82\xA0\x88\xEA").text, u"\u3042\u4E00");
  EXPECT_EQ(ToWide(932, "\x87\x54").text, u"\u2160");
  EXPECT_EQ(ToWide(932, "\xED\x40").text, u"\u7E8A");
  EXPECT_EQ(ToWide(932, "\xFA\x40").text, u"\u2170");
  // A character with several codes is written with the preferred one.
  struct Preferred {
    char16_t c;
    const char* bytes;
  };
  // A character with more than one code must come back as the listed code. WC_NO_BEST_FIT_CHARS
  // keeps a near match from passing for it.
  for (auto p :
       {Preferred{0x2252, "\x81\xE0"}, Preferred{0x2160, "\x87\x54"}, Preferred{0x2170, "\xFA\x40"},
        Preferred{0xFFE2, "\x81\xCA"}, Preferred{0x7E8A, "\xFA\x5C"}}) {
    EXPECT_EQ(ToNarrow(932, std::u16string(1, p.c), WC_NO_BEST_FIT_CHARS).text, p.bytes)
        << int(p.c);
  }
  // A lead byte without a valid trail byte: the default character, the
  // following byte kept; an error with MB_ERR_INVALID_CHARS.
  EXPECT_EQ(ToWide(932, "a\x82").text, u"a\u30FB");
  // A space is not a valid trail byte, so the lone lead byte becomes the default character and the
  // space is kept.
  EXPECT_EQ(ToWide(932, "\x82 b").text, u"\u30FB b");
  EXPECT_EQ(ToWide(932, "\x82", MB_ERR_INVALID_CHARS).error, DWORD(ERROR_NO_UNICODE_TRANSLATION));
  // The pair is well formed by the lead-byte rule but maps to nothing, and strict mode refuses it.
  EXPECT_EQ(ToWide(932, "\x85\x40", MB_ERR_INVALID_CHARS).error,
            DWORD(ERROR_NO_UNICODE_TRANSLATION));  // unassigned pair
  // No half characters: a buffer with room for one byte of a pair is too small.
  char out[2];
  // 'a' takes one byte and the second character two, so three are needed. With room for two, the
  // call fails instead of writing half a pair.
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"a\u3042", 2, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// Each row gives the lenient result; strict mode must fail exactly on the rows whose lenient
// result holds U+FFFD.
TEST(CodePage, Utf8InvalidSequences) {
  struct Case {
    const char* bytes;
    std::u16string lenient;  // without MB_ERR_INVALID_CHARS
  };
  const Case cases[] = {
      {"a\xC3\xA9z", u"a\u00E9z"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xE2\x82", u"\uFFFD"},                            // truncated: one replacement
      {"\xE2\x82x", u"\uFFFDx"},                          //
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\xFF", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    Wide w = ToWide(CP_UTF8, c.bytes);
    EXPECT_EQ(w.text, c.lenient) << c.bytes;
    Wide strict = ToWide(CP_UTF8, c.bytes, MB_ERR_INVALID_CHARS);
    // The expected strict outcome comes from the lenient text: "\xE2\x82" gives one U+FFFD, so
    // strict mode must fail with ERROR_NO_UNICODE_TRANSLATION, while "a\xC3\xA9z" has none and
    // must succeed with error 0.
    bool valid = c.lenient.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(strict.error, valid ? DWORD(0) : DWORD(ERROR_NO_UNICODE_TRANSLATION)) << c.bytes;
  }
  // A lone high surrogate is replaced in lenient mode and the characters around it are kept.
  EXPECT_EQ(ToNarrow(CP_UTF8, u"a\xD800z").text, "a\xEF\xBF\xBDz");
  EXPECT_EQ(ToNarrow(CP_UTF8, u"a\xD800z", WC_ERR_INVALID_CHARS).error,
            DWORD(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(ToNarrow(CP_UTF8, u"\U0001F600").text, "\xF0\x9F\x98\x80");
}

TEST(CodePage, BufferSizeConventions) {
  WCHAR wide[8];
  // -1: the NUL is converted and counted; an explicit length converts no NUL.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  SetLastError(0);
  // "abc" with -1 needs four units, so a buffer of three fails and nothing partial counts as
  // success.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  // é takes two bytes in UTF-8 and the NUL one more, so 3 bytes succeed and 2 fail.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 3, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  // One invalid argument per row, with the error the call must leave.
  struct Bad {
    UINT cp;
    DWORD flags;
    const char* src;
    int srcLen;
    WCHAR* dst;
    int dstLen;
    DWORD error;
  };
  // In order: zero length, length below -1, null source, null target with a nonzero size, negative
  // size, unknown page, a flag UTF-8 refuses, and two flags that exclude each other.
  const Bad bad[] = {
      {1252, 0, "abc", 0, wide, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", -2, wide, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, nullptr, 3, wide, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", 3, nullptr, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", 3, wide, -1, ERROR_INVALID_PARAMETER},
      {12345, 0, "abc", 3, wide, 8, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 8, ERROR_INVALID_FLAGS},
      {1252, MB_PRECOMPOSED | MB_COMPOSITE, "abc", 3, wide, 8, ERROR_INVALID_FLAGS},
  };
  for (const auto& b : bad) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.cp, b.flags, b.src, b.srcLen, b.dst, b.dstLen), 0);
    EXPECT_EQ(GetLastError(), b.error) << b.cp << " " << b.srcLen;
  }
  BOOL used;
  // With CP_UTF8 a used-default pointer is refused even when no character needs a default.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The test requires 1252 to reject WC_ERR_INVALID_CHARS as a flag rather than ignore it.
  EXPECT_EQ(WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, narrow, 8, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
}

// Random input: the size query always matches the conversion, strict mode
// either fails or agrees with lenient mode, and valid UTF-16 survives UTF-8.
TEST(CodePage, RandomInputKeepsTheConventions) {
  // A fixed seed makes every run draw the same input, so a failure can be reproduced.
  std::mt19937 rng(5800);
  for (UINT cp : {1252u, 1250u, 932u, UINT(CP_UTF8)}) {
    for (int round = 0; round < 300; ++round) {
      // Between 1 and 12 bytes, never empty, since a zero length is refused.
      std::string bytes(1 + rng() % 12, '\0');
      for (auto& b : bytes) {
        // rng() % 4 is nonzero three times in four, so most bytes are 0x80 or above, where lead
        // bytes and invalid UTF-8 appear.
        b = static_cast<char>(rng() % 4 ? 0x80 + rng() % 0x80 : rng() % 0x80);
      }
      Wide lenient = ToWide(cp, bytes);
      ASSERT_EQ(lenient.result, static_cast<int>(lenient.text.size())) << cp;
      Wide strict = ToWide(cp, bytes, MB_ERR_INVALID_CHARS);
      // Strict mode either fails with ERROR_NO_UNICODE_TRANSLATION or gives the same text as
      // lenient mode.
      if (strict.result) {
        EXPECT_EQ(strict.text, lenient.text) << cp;
      } else {
        EXPECT_EQ(strict.error, DWORD(ERROR_NO_UNICODE_TRANSLATION)) << cp;
      }
      // Only the size agreement is checked on the way back: lenient text may hold replacement or
      // default characters that cannot return to the first bytes.
      Narrow back = ToNarrow(cp, lenient.text);
      ASSERT_EQ(back.result, static_cast<int>(back.text.size())) << cp;
    }
  }
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    for (int i = 0; i < 8; ++i) {
      // Up to eight code points per round; draws in the surrogate range are skipped, so a round
      // may hold fewer.
      char32_t c = rng() % 0x110000;
      if (c >= 0xD800 && c <= 0xDFFF) {
        continue;
      }
      // Example: c = 0x1F600 gives c - 0x10000 = 0xF600, high unit 0xD800 + 0x3D = 0xD83D and low
      // unit 0xDC00 + 0x200 = 0xDE00.
      if (c >= 0x10000) {
        text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        text += static_cast<char16_t>(c);
      }
    }
    // An empty string would be refused as a zero length, so such a round is skipped.
    if (text.empty()) {
      continue;
    }
    // Both directions are strict, so valid UTF-16 must survive exactly, with no replacement
    // characters.
    Narrow utf8 = ToNarrow(CP_UTF8, text, WC_ERR_INVALID_CHARS);
    ASSERT_GT(utf8.result, 0);
    EXPECT_EQ(ToWide(CP_UTF8, utf8.text, MB_ERR_INVALID_CHARS).text, text);
  }
}

TEST(CodePage, ComposedAndGlyphForms) {
  // MB_COMPOSITE splits a precomposed character into a base letter and a combining mark.
  EXPECT_EQ(ToWide(1252, "\xE9", MB_COMPOSITE).text, u"e\u0301");
  // MB_USEGLYPHCHARS maps control bytes to visible symbols; without it the next check expects the
  // control character unchanged.
  EXPECT_EQ(ToWide(437, "\x01\x7F", MB_USEGLYPHCHARS).text, u"\u263A\u2302");
  EXPECT_EQ(ToWide(437, "\x01").text, u"\x01");
}

TEST(CodePage, AnsiCodePageFollowsMachineLocale) {
  // The code pages expected after each locale value are what this test requires of
  // plat::SetMachineLocale.
  ASSERT_TRUE(plat::SetMachineLocale(0x0411));
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(ToWide(CP_ACP, "\x82\xA0").text, u"\u3042");
  // IsDBCSLeadByte uses the ANSI code page, so 0x82 counts as a lead byte only while that page is
  // 932.
  EXPECT_TRUE(IsDBCSLeadByte(0x82));
  ASSERT_TRUE(plat::SetMachineLocale(0x0419));
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(GetOEMCP(), 866u);
  EXPECT_EQ(ToNarrow(CP_ACP, u"\u0416").text, "\xC6");
  EXPECT_EQ(ToWide(CP_OEMCP, "\x80").text, u"\u0410");
  // Passing 0 sets the locale back before the remaining checks, which do not depend on the locale.
  ASSERT_TRUE(plat::SetMachineLocale(0));
  for (UINT cp : {1252u, 1250u, 1251u, 932u, 437u, UINT(CP_UTF8)}) {
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  }
  // CP_ACP names whatever the ANSI page is rather than a page of its own, and the test expects
  // IsValidCodePage to refuse it, as it refuses an unknown number.
  EXPECT_FALSE(IsValidCodePage(CP_ACP));
  EXPECT_FALSE(IsValidCodePage(12345));
}

}  // namespace
