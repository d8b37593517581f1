/*
 * Tests the PJL text helpers directly: conversion of names through a code page and the printer
 * mapping tables, the edges of those tables, the job name choice and the lines built from names,
 * PIN, sleep mode and print log time. Each table-driven case names its input so a failure shows
 * which rule broke.
 */
#include "render/core/pjl_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pjl {
namespace {

struct TextCase {
  const char* what;
  const WCHAR* text;
  UINT codePage;
  size_t maxBytes;
  std::string expected;
};

TEST(PjlText, ConvertsToThePrintersCharacterSet) {
  // 200 characters against a requested limit of 500, so only the 127-byte cap can cut it.
  const std::basic_string<WCHAR> longText(200, 'a');
  const TextCase cases[] = {
      {"plain ASCII", TEXT("Report 2.doc"), 1252, 80, "Report 2.doc"},
      {"PJL syntax characters", TEXT("a;b=c\"*+,/?\\|d"), 1252, 80, "a b c        d"},
      {"control characters", TEXT("a\tb\r\n\x1F"), 1252, 80, "a b   "},
      {"Windows-1252 to Roman-8", TEXT("Caf\u00E9 \u00FC\u00DF\u00A1"), 1252, 80,
       "Caf\xC5 \xCF\xDE\xB8"},
      {"1252: no-break space, soft hyphen, no counterpart", TEXT("a\u00A0b\u00ADc\u00D7d"), 1252,
       80, "a b-c d"},
      {"1252 below 0xA0 is kept", TEXT("\u20AC\u2122"), 1252, 80, "\x80\x99"},
      {"character outside the code page", TEXT("x\u0416y"), 1252, 80, "x y"},
      {"Windows-1250 to ISO 8859-2", TEXT("\u0160\u0161\u0142\u00A0\u20AC"), 1250, 80,
       "\xA9\xB9\xB3  "},
      {"Windows-1251 to ISO 8859-5", TEXT("\u041F\u0440\u0438\u0432\u0435\u0442\u2116"), 1251, 80,
       "\xBF\xE0\xD8\xD2\xD5\xE2\xF0"},
      {"1251: no counterpart", TEXT("\u201E\u0401"), 1251, 80, " \xA1"},
      {"other code pages keep their bytes", TEXT("\u00E9;"), 936, 80, "\xE9 "},
      {"double-byte characters keep their trail bytes", TEXT("\u30BD|"), 932, 80, "\x83\x5C "},
      {"cut to the limit", TEXT("abcdef"), 1252, 4, "abcd"},
      {"never past 127 bytes", longText.c_str(), 1252, 500, std::string(127, 'a')},
      {"a double-byte character is not cut", TEXT("a\u30C6\u30C6"), 932, 4, "a\x83\x65"},
      {"empty", TEXT(""), 1252, 80, ""},
      {"null", nullptr, 1252, 80, ""},
  };
  // SCOPED_TRACE labels any failing comparison with the case's description.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pjlText(c.text, c.codePage, c.maxBytes), c.expected);
  }
}

// Checks the first and last entry of each table, the byte just below its range (kept as is), and
// code pages without a table.
TEST(PjlText, MappingTablesAtTheirEdges) {
  struct Case {
    BYTE in;
    UINT codePage;
    BYTE out;
  };
  const Case cases[] = {
      {0x9F, 1252, 0x9F}, {0xA0, 1252, ' '},  {0xAD, 1252, '-'},  {0xFF, 1252, 0xEF},
      {0x7F, 1250, 0x7F}, {0x80, 1250, ' '},  {0x8A, 1250, 0xA9}, {0xFF, 1250, 0xFF},
      {0x80, 1251, 0xA2}, {0x98, 1251, ' '},  {0xC0, 1251, 0xB0}, {0xFF, 1251, 0xEF},
      {0xE9, 932, 0xE9},  {0xE9, 1253, 0xE9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pjlMapByte(c.in, c.codePage), c.out)
        << std::hex << int{c.in} << " in " << std::dec << c.codePage;
  }
}

TEST(PjlLines, JobNameChoiceAndLines) {
  std::string out;
  appendJobNameLine(out, jobName(nullptr, false, nullptr, 1252));
  appendJobNameLine(out, jobName(TEXT("Stored"), true, TEXT("a;b=c"), 1252));
  appendJobNameLine(out, jobName(TEXT("Stored"), false, TEXT("a;b=c"), 1252));
  // Empty strings count as absent, so both choices fall through to "No Document Name".
  appendJobNameLine(out, jobName(TEXT(""), true, TEXT(""), 1252));
  appendEojLine(out, jobName(nullptr, true, TEXT("Doc"), 1252));
  EXPECT_EQ(out,
            "@PJL JOB NAME=\"No Document Name\"\r\n"
            "@PJL JOB NAME=\"Stored\"\r\n"
            "@PJL JOB NAME=\"a b c\"\r\n"
            "@PJL JOB NAME=\"No Document Name\"\r\n"
            "@PJL EOJ NAME=\"Doc\"\r\n");
  // A 100-character name is cut to kMaxJobName, 80 bytes.
  EXPECT_EQ(jobName(nullptr, false, std::basic_string<WCHAR>(100, 'x').c_str(), 1252).size(), 80u);
}

TEST(PjlLines, HoldKeyIsFourDigits) {
  struct Case {
    int pin;
    const char* line;
  };
  // 0 and out-of-range values both give 0000. Only zero-padding tells 7 apart.
  const Case cases[] = {
      {7, "@PJL SET HOLDKEY=0007\n"},     {1234, "@PJL SET HOLDKEY=1234\n"},
      {0, "@PJL SET HOLDKEY=0000\n"},     {-1, "@PJL SET HOLDKEY=0000\n"},
      {10000, "@PJL SET HOLDKEY=0000\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendHoldKeyLine(out, c.pin);
    EXPECT_EQ(out, c.line);
  }
}

TEST(PjlLines, SetLinesAndCodeSets) {
  std::string out;
  appendSet(out, "COLLATE", "OFF");
  // The long overload formats the number with %ld.
  appendSet(out, "COPIES", 1L);
  EXPECT_EQ(out, "@PJL SET COLLATE=OFF\n@PJL SET COPIES=1\n");
  EXPECT_STREQ(stringCodeSet(932), "JISX02011976");
  EXPECT_STREQ(stringCodeSet(1250), "ISO88592");
  EXPECT_STREQ(stringCodeSet(1251), "ISO88595");
  EXPECT_STREQ(stringCodeSet(1252), "HPROMAN8");
  EXPECT_STREQ(stringCodeSet(936), "HPROMAN8");
}

TEST(PjlLines, SleepTimer) {
  struct Case {
    const char* what;
    DWORD flags;
    WORD autoTime;
    WORD manualTime;
    const char* lines;
  };
  const Case cases[] = {
      {"off", 0x12, 30, 15, "@PJL DEFAULT AUTOSLEEP=OFF\n@PJL SET AUTOSLEEP=OFF\n"},
      {"automatic", 0, 30, 15,
       "@PJL DEFAULT AUTOSLEEP=ON\n@PJL DEFAULT TIMEOUTSLEEP=30\n"
       "@PJL SET AUTOSLEEP=ON\n@PJL SET TIMEOUTSLEEP=30\n"},
      {"automatic on a network printer", 0, 0x801E, 15,
       "@PJL DEFAULT AUTOSLEEP=ON\n@PJL DEFAULT TIMEOUTSLEEP=0\n"
       "@PJL SET AUTOSLEEP=ON\n@PJL SET TIMEOUTSLEEP=0\n"},
      {"manual", 3, 30, 15,
       "@PJL DEFAULT AUTOSLEEP=ON\n@PJL DEFAULT TIMEOUTSLEEP=15\n"
       "@PJL SET AUTOSLEEP=ON\n@PJL SET TIMEOUTSLEEP=15\n"},
      {"printer default", 1, 30, 15, ""},
      {"unknown mode", 9, 30, 15, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    appendSleepLines(out, c.flags, c.autoTime, c.manualTime);
    EXPECT_EQ(out, c.lines);
  }
}

TEST(PjlLines, PrintLog) {
  const WORD time[8] = {2026, 12, 5, 4, 3, 27, 999, 6};
  std::string out;
  // The '=' in the user name becomes a space. The '-' of the computer name stays, since it is not
  // a PJL syntax character.
  appendPrintLogLines(out, time, pjlText(TEXT("Ann=Lee"), 1252, kMaxUserName),
                      pjlText(TEXT("PC-1"), 1252, 32));
  EXPECT_EQ(out,
            "@PJL PRINTLOG ITEM = 1,PRINTER\n"
            "@PJL PRINTLOG ITEM = 2,Sat,5 Dec 2026 4:3:27\n"
            "@PJL PRINTLOG ITEM = 3,Ann Lee\n"
            "@PJL PRINTLOG ITEM = 4,PC-1\n");
}

}  // namespace
}  // namespace pjl
