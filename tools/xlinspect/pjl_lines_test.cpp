/*
 * Table-driven tests of the PJL line checks. PjlLineFault judges one header or trailer line, given
 * whether it ended in CR LF. PjlOrderFault judges a line against the line before it for the HOLD,
 * HOLDTYPE and HOLDKEY sequence. Each case gives a line and either nullptr, meaning the line must
 * pass, or a fragment that must appear in the returned reason. Fragments are matched with find, so
 * a reason may carry more text than the case lists.
 */
#include "pjl_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace xlinspect {
namespace {

TEST(PjlLineRules, EveryLineOfTheHeaderAndTrailerIsChecked) {
  struct Case {
    const char* line;
    bool crlf;
    const char* fault;  // nullptr: the driver writes this line
  } cases[] = {
      {"@PJL ", false, nullptr},
      {"@PJL SET COPIES=12", false, nullptr},
      {"@PJL SET HOLD=PROOF", false, nullptr},
      {"@PJL SET HOLDKEY=0007", false, nullptr},
      {"@PJL JOB NAME=\"report 2026\"", true, nullptr},
      {"@PJL EOJ NAME=\"\"", true, nullptr},
      {"@PJL PRINTLOG ITEM = 2,Tue,15 Dec 2026 9:5:0", false, nullptr},
      {"@PJL SET STRINGCODESET=ISO88595", false, nullptr},
      {"@PJL DEFAULT TIMEOUTSLEEP=15", false, nullptr},
      {"@PJL SET PAGEPROTECT=LEGAL", false, nullptr},
      {"@PJL SET APTMODE=ON4", false, nullptr},
      {"@PJL ENTER LANGUAGE=XL2HB", false, nullptr},
      // Values the driver never writes, single-bit flips among them.
      {"@PJL SET HOLD=STORX", false, "HOLD has the value \"STORX\", not one of OFF, PROOF, STORE"},
      {"@PJL SET HOLDTYPE=PRIVATX", false, "HOLDTYPE has the value"},
      {"@PJL SET HOLDKEY=82A4", false, "HOLDKEY is not a PIN of four decimal digits"},
      {"@PJL SET HOLDKEY=", false, "HOLDKEY is not a PIN"},
      {"@PJL SET HOLDKEY=00421", false, "HOLDKEY is not a PIN"},
      {"@PJL SET COPIES=", false, "COPIES has the value \"\", not a decimal number"},
      {"@PJL SET ECONOMODE=ON", false, "ECONOMODE has the value \"ON\", not one of OFF"},
      {"@PJL SET RESOLUTION=1200", false, "RESOLUTION has the value"},
      {"@PJL SET RENDERMODE=COLOR ", false, "RENDERMODE has the value"},
      {"@PJL PRINTLOG ITEM = 5,PRINTER", false, "no item number 1 to 4"},
      {"@PJL SET DUPLEX=ON", false, "PJL line the driver does not write"},
      {"@PJL", false, "PJL line the driver does not write"},
      // Line ends and names.
      {"@PJL SET HOLD=OFF", true, "HOLD ends with CR LF"},
      {"@PJL JOB NAME=\"a\"", false, "JOB NAME does not end with CR LF"},
      {"@PJL JOB NAME=a", true, "not in double quotes"},
      {"@PJL JOB NAME=\"a;b\"", true, "a character the driver replaces"},
      {"@PJL EOJ NAME=\"tab\there\"", true, "a character the driver replaces"},
      {"@PJL JOB NAME=\""
       "0123456789012345678901234567890123456789"
       "01234567890123456789012345678901234567890\"",
       true, "longer than 80 bytes"},
  };
  for (const Case& c : cases) {
    const auto fault = PjlLineFault(c.line, c.crlf);
    if (c.fault == nullptr) {
      // The streamed message is built only when the expectation fails, that is when a fault is
      // present, so dereferencing it never touches an empty result.
      EXPECT_FALSE(fault) << c.line << ": " << *fault;
    } else {
      // ASSERT ends the whole test when a fault is missing, so the find below never runs on an
      // empty result; any later cases then go unchecked.
      ASSERT_TRUE(fault) << c.line;
      EXPECT_NE(fault->find(c.fault), std::string::npos) << c.line << ": " << *fault;
    }
  }
  // The reason never repeats a PIN, right or wrong.
  EXPECT_EQ(PjlLineFault("@PJL SET HOLDKEY=82A4", false)->find("82A4"), std::string::npos);
}

TEST(PjlLineRules, HoldLinesComeInTheirOrder) {
  struct Case {
    const char* previous;
    const char* line;
    const char* fault;
  } cases[] = {
      {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PUBLIC", nullptr},
      {"@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=1234", nullptr},
      {"@PJL SET HOLDTYPE=PUBLIC", "@PJL JOB NAME=\"x\"", nullptr},
      {"@PJL SET HOLD=STORE", "@PJL JOB NAME=\"x\"", "HOLD=STORE is not followed by HOLDTYPE"},
      {"@PJL SET HOLD=PROOF", "@PJL SET HOLDTYPE=PUBLIC", "HOLDTYPE without HOLD=STORE"},
      {"@PJL SET HOLDTYPE=PRIVATE", "@PJL JOB NAME=\"x\"", "not followed by HOLDKEY"},
      {"@PJL SET HOLDTYPE=PUBLIC", "@PJL SET HOLDKEY=1234", "HOLDKEY without HOLDTYPE=PRIVATE"},
      {"", "@PJL SET HOLDKEY=1234", "HOLDKEY without HOLDTYPE=PRIVATE"},
  };
  for (const Case& c : cases) {
    // The first argument is the previous line; the last case passes an empty previous line and
    // still expects the HOLDKEY fault.
    const auto fault = PjlOrderFault(c.previous, c.line);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault) << c.previous << " / " << c.line;
    } else {
      ASSERT_TRUE(fault) << c.previous << " / " << c.line;
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
}

}  // namespace
}  // namespace xlinspect
