/*
 * Tests the PJL frame that writePjlHeader and writePjlTrailer send to the spooler, reading back
 * the bytes collected in spooler_. Each test starts from the plain job built in SetUp. It then
 * changes device-context or private-devmode fields and compares the PJL text before the XL2HB
 * stream header with expected lines. The flags the header sets or clears are checked as well, and
 * the trailer is checked to appear once per header however often it is called.
 */
#include "render/core/pjl_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "render/core/job_test_support.h"

namespace xl::render {
namespace {

using testing::JobContextTest;

// Opens the header and brackets the EOJ line in the trailer.
const std::string kUel = "\x1B%-12345X";
// HeaderLines cuts the spooled bytes at the first occurrence of this text, so everything before it
// is the PJL header.
const std::string kStreamHeader = ") VORLANE XL2HB;1;0\n";

class PjlHeaderTest : public JobContextTest {
 protected:
  // The values here give exactly kPlainHeader: colour model 2 gives RENDERMODE=COLOR, an automatic
  // sleep time of 15 gives TIMEOUTSLEEP=15, quality 600 gives RESOLUTION=600, and the name gives
  // JOB NAME="Report".
  void SetUp() override {
    JobContextTest::SetUp();
    PrivateDevmode& priv = dc_->devmode.priv;
    priv.colorModel = 2;
    priv.autoSleepTime = 15;
    priv.printerCaps = 0x4;  // automatic page protection
    priv.improveGray = 1;
    dc_->devmode.dm.dmPrintQuality = 600;
    dc_->pagesPerSheet = 1;
    SetDocumentName(TEXT("Report"));
  }

  // The header's PJL lines as the spooler received them.
  std::string HeaderLines() {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. The header is read only after flush, so bytes still held by the output channel are
    // counted.
    EXPECT_TRUE(writePjlHeader(dc_));
    EXPECT_TRUE(flush(dc_));
    const std::string& all = spooler_.bytes;
    // If the stream header is missing, end is npos and substr(0, npos) returns all bytes, so the
    // comparison still fails readably.
    const size_t end = all.find(kStreamHeader);
    EXPECT_NE(end, std::string::npos);
    return all.substr(0, end);
  }
};

// The full header for SetUp's job, in its fixed order. There are no COLLATE, COPIES or HOLD kinds
// because no storage or hold flags are set. Sleep mode 0 writes both DEFAULT and SET pairs, and
// one page per sheet leaves PAGEPROTECT=AUTO.
const std::string kPlainHeader = kUel +
                                 "@PJL \n"
                                 "@PJL SET REPRINT=OFF\n"
                                 "@PJL SET HOLD=OFF\n"
                                 "@PJL JOB NAME=\"Report\"\r\n"
                                 "@PJL SET STRINGCODESET=HPROMAN8\n"
                                 "@PJL DEFAULT AUTOSLEEP=ON\n"
                                 "@PJL DEFAULT TIMEOUTSLEEP=15\n"
                                 "@PJL SET AUTOSLEEP=ON\n"
                                 "@PJL SET TIMEOUTSLEEP=15\n"
                                 "@PJL SET ECONOMODE=OFF\n"
                                 "@PJL COMMENT ECONOMODE=OFF\n"
                                 "@PJL SET RENDERMODE=COLOR\n"
                                 "@PJL SET COLORADAPT=OFF\n"
                                 "@PJL SET PAGEPROTECT=AUTO\n"
                                 "@PJL SET APTMODE=OFF\n"
                                 "@PJL SET IMPROVEGRAY=ON\n"
                                 "@PJL SET RESOLUTION=600\n"
                                 "@PJL ENTER LANGUAGE=XL2HB\n";

TEST_F(PjlHeaderTest, PlainJobThenStreamHeaderAndSession) {
  dc_->docFlags |= 0x04000000;  // resolution changed at a reset
  EXPECT_EQ(HeaderLines(), kPlainHeader);
  // Everything after the PJL text: the stream header, then the binary session start.
  const std::string rest = spooler_.bytes.substr(kPlainHeader.size());
  EXPECT_EQ(rest.substr(0, kStreamHeader.size()), kStreamHeader);
  EXPECT_NE(rest.find('\x41'), std::string::npos);  // BeginSession
  EXPECT_EQ(static_cast<BYTE>(rest.back()), 0x48);  // OpenDataSource ends it
  // A written header must leave the trailer owed, and the resolution-changed bit set above must be
  // cleared.
  EXPECT_NE(dc_->docFlags & kDocPjlTrailerOwed, 0u);
  EXPECT_EQ(dc_->docFlags & 0x04000000, 0u);
}

TEST_F(PjlHeaderTest, SecurePrintPrivateStoreWithEverySetting) {
  PrivateDevmode& priv = dc_->devmode.priv;
  // The low bits pick hold kind 3, which gives STORE, PRIVATE and a HOLDKEY line. 0x200 makes the
  // stored job name replace the document name.
  priv.mopyFlags = 0x100 | 0x200 | 3;
  priv.mopyValue = 7;
  // The ';' becomes a space in the JOB NAME line, and the '=' of the computer name does the same
  // in print log item 4.
  SetWide(priv.mopyJob, TEXT("Pay;roll"));
  SetWide(priv.mopyUser, TEXT("alice"));
  SetWide(priv.computerName, TEXT("PC=1"));
  priv.printerCaps = 0x800 | 0x40 | 0x20 | 0x4;
  // Element 6 (milliseconds) does not appear in print log item 2. Element 7 is the weekday index.
  const WORD time[8] = {2026, 12, 15, 4, 3, 27, 0, 2};
  std::copy_n(time, 8, dc_->jobTime);
  // Sleep mode 2 writes only the two AUTOSLEEP=OFF lines, with no TIMEOUTSLEEP.
  priv.sleepFlags = 2;
  // Economy shows in the COMMENT line, while SET ECONOMODE stays OFF.
  priv.economy = 1;
  priv.colorSubMode = 0x4000;
  priv.pageProtect = 3;
  dc_->pagesPerSheet = 2;  // no automatic page protection
  priv.ret = 2;
  // With printer capability 0x40 set above, a default source present in dmFields gives a
  // SOURCETRAY line. Value 2 is written as TRAY2.
  dc_->devmode.dm.dmFields = DM_DEFAULTSOURCE;
  dc_->devmode.dm.dmDefaultSource = 2;
  priv.graphicsFlags = 0x80;
  priv.improveGray = 0;
  priv.enhanceBlack = 1;
  // ERRORPRINT lines appear because capability 0x20 is set. This value chooses ON rather than OFF.
  priv.errorPrint = 1;
  priv.rasterResolution = 1;

  const std::string expected = kUel +
                               "@PJL \n"
                               "@PJL SET COLLATE=OFF\n"
                               "@PJL SET COPIES=1\n"
                               "@PJL SET REPRINT=OFF\n"
                               "@PJL SET HOLD=STORE\n"
                               "@PJL SET HOLDTYPE=PRIVATE\n"
                               "@PJL SET HOLDKEY=0007\n"
                               "@PJL JOB NAME=\"Pay roll\"\r\n"
                               "@PJL PRINTLOG ITEM = 1,PRINTER\n"
                               "@PJL PRINTLOG ITEM = 2,Tue,15 Dec 2026 4:3:27\n"
                               "@PJL PRINTLOG ITEM = 3,alice\n"
                               "@PJL PRINTLOG ITEM = 4,PC 1\n"
                               "@PJL SET STRINGCODESET=HPROMAN8\n"
                               "@PJL DEFAULT AUTOSLEEP=OFF\n"
                               "@PJL SET AUTOSLEEP=OFF\n"
                               "@PJL SET ECONOMODE=OFF\n"
                               "@PJL COMMENT ECONOMODE=ON\n"
                               "@PJL SET RENDERMODE=COLOR\n"
                               "@PJL SET COLORADAPT=ON\n"
                               "@PJL SET PAGEPROTECT=A4\n"
                               "@PJL SET RET=MEDIUM\n"
                               "@PJL SET SOURCETRAY=TRAY2\n"
                               "@PJL SET APTMODE=ON4\n"
                               "@PJL SET UCRGCRFORIMAGE=ON\n"
                               "@PJL DEFAULT ERRORPRINT=ON\n"
                               "@PJL SET ERRORPRINT=ON\n"
                               "@PJL SET RESOLUTION=600\n"
                               "@PJL SET RAS1200MODE=ON\n"
                               "@PJL ENTER LANGUAGE=XL2HB\n";
  EXPECT_EQ(HeaderLines(), expected);
  // The header text chose a page-protect value, so the job flag records it.
  EXPECT_TRUE(jobFlag(dc_, kPageProtectChosen));
  // The PIN appears in the HOLDKEY line and nowhere else in the job.
  writePjlTrailer(dc_);
  // find and rfind meet at one offset only if "0007" occurs exactly once. The trailer written just
  // before adds no copy.
  EXPECT_EQ(spooler_.bytes.find("0007"), spooler_.bytes.rfind("0007"));
}

// Each case changes the plain job and names the lines that must then appear
// together (`present`) and a text that must not appear (`absent`).
struct LineCase {
  const char* what;
  std::function<void(DeviceContext*)> setup;
  // Searched as one run, so the order of adjacent lines is checked too. An empty string is always
  // found.
  std::string present;
  // Empty means no absence check.
  std::string absent;
};

TEST_F(PjlHeaderTest, LinesFollowTheirConditions) {
  const LineCase cases[] = {
      {"monochrome colour model", [](DeviceContext* dc) { dc->devmode.priv.colorModel = 1; },
       "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET COLORADAPT=OFF\n", "RENDERMODE=COLOR"},
      {"mono option drops the improve-gray line",
       [](DeviceContext* dc) {
         // Bit 18 forces grayscale even with colour model 2, and also removes the IMPROVEGRAY
         // line.
         dc->devmode.priv.optionFlags = 1u << 18;
         dc->devmode.priv.colorSubMode = 0x4000;
       },
       "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET COLORADAPT=OFF\n", "IMPROVEGRAY"},
      {"hold kind 0", [](DeviceContext* dc) { dc->devmode.priv.mopyFlags = 0x100; },
       "@PJL SET REPRINT=JOB\n@PJL SET HOLD=OFF\n", "COLLATE"},
      {"hold kind 0, duplex without unit",
       [](DeviceContext* dc) {
         dc->devmode.priv.mopyFlags = 0x100;
         // With this duplex flag, hold kinds 0 and 1 fall back to REPRINT=OFF and HOLD=OFF.
         dc->devmode.priv.duplexFlags = 0x100;
       },
       "@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n", "REPRINT=JOB"},
      {"hold kind 1", [](DeviceContext* dc) { dc->devmode.priv.mopyFlags = 0x101; },
       "@PJL SET REPRINT=OFF\n@PJL SET HOLD=PROOF\n", "COLLATE"},
      {"hold kind 1, duplex without unit",
       [](DeviceContext* dc) {
         dc->devmode.priv.mopyFlags = 0x101;
         dc->devmode.priv.duplexFlags = 0x100;
       },
       "@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n", "PROOF"},
      {"hold kind 2", [](DeviceContext* dc) { dc->devmode.priv.mopyFlags = 0x102; },
       "@PJL SET COLLATE=OFF\n@PJL SET COPIES=1\n@PJL SET REPRINT=OFF\n@PJL SET HOLD=STORE\n"
       "@PJL SET HOLDTYPE=PUBLIC\n@PJL JOB",
       "HOLDKEY"},
      {"hold kind 3 without a PIN",
       [](DeviceContext* dc) {
         dc->devmode.priv.mopyFlags = 0x103;
         // A PIN outside 0..9999 is written as 0000 rather than dropped.
         dc->devmode.priv.mopyValue = -1;
       },
       "@PJL SET HOLDKEY=0000\n", ""},
      {"other hold kinds", [](DeviceContext* dc) { dc->devmode.priv.mopyFlags = 0x105; },
       "@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n", "STORE"},
      {"storage collation",
       [](DeviceContext* dc) {
         // The COLLATE and COPIES lines come before REPRINT, directly after the empty "@PJL" line.
         // Here the count comes from dc->copies. In the next case, storageCopies (5) wins over
         // dc->copies (3).
         dc->devmode.priv.storageFlags = 0x81;
         dc->copies = 3;
       },
       "@PJL \n@PJL SET COLLATE=ON\n@PJL SET COPIES=3\n@PJL SET REPRINT", ""},
      {"storage collation with its own count",
       [](DeviceContext* dc) {
         dc->devmode.priv.storageFlags = 0x80;
         dc->devmode.priv.storageCopies = 5;
         dc->copies = 3;
       },
       "@PJL SET COLLATE=ON\n@PJL SET COPIES=5\n", ""},
      {"storage collation, but the driver collates",
       [](DeviceContext* dc) {
         dc->devmode.priv.storageFlags = 0x80;
         // When the driver collates, neither COLLATE nor COPIES is written.
         setJobFlag(dc, kCollateByDriver, true);
       },
       "", "COLLATE"},
      {"sleep: printer default", [](DeviceContext* dc) { dc->devmode.priv.sleepFlags = 1; }, "",
       "SLEEP"},
      {"sleep: unknown mode acts as the default",
       [](DeviceContext* dc) { dc->devmode.priv.sleepFlags = 7; }, "", "SLEEP"},
      {"sleep: automatic on a network printer",
       [](DeviceContext* dc) { dc->devmode.priv.autoSleepTime = 0x8000 | 15; },
       "@PJL DEFAULT TIMEOUTSLEEP=0\n@PJL SET AUTOSLEEP=ON\n@PJL SET TIMEOUTSLEEP=0\n", ""},
      {"sleep: user time",
       [](DeviceContext* dc) {
         dc->devmode.priv.sleepFlags = 3;
         // The absence of "=15" shows that the automatic time from SetUp is not used.
         dc->devmode.priv.sleepTime = 60;
       },
       "@PJL SET TIMEOUTSLEEP=60\n", "=15"},
      {"code page 1251", [](DeviceContext* dc) { dc->devmode.priv.codePage = 1251; },
       "@PJL SET STRINGCODESET=ISO88595\n", ""},
      {"code page 932", [](DeviceContext* dc) { dc->devmode.priv.codePage = 932; },
       "@PJL SET STRINGCODESET=JISX02011976\n", ""},
      {"code page 936", [](DeviceContext* dc) { dc->devmode.priv.codePage = 936; },
       "@PJL SET STRINGCODESET=HPROMAN8\n", ""},
      {"page protection not set", [](DeviceContext* dc) { dc->devmode.priv.pageProtect = 255; }, "",
       "PAGEPROTECT"},
      {"printer without page protection",
       [](DeviceContext* dc) { dc->devmode.priv.printerCaps |= 0x2; }, "", "PAGEPROTECT"},
      {"device fonts stop the automatic rule", [](DeviceContext* dc) { dc->deviceFontCount = 1; },
       "@PJL SET PAGEPROTECT=OFF\n", ""},
      {"mirror print stops the automatic rule",
       [](DeviceContext* dc) {
         dc->devmode.priv.imageProcess = 1;
         dc->devmode.priv.pageProtect = 4;
       },
       "@PJL SET PAGEPROTECT=LEGAL\n", ""},
      {"low quality stops the automatic rule",
       [](DeviceContext* dc) {
         // With the automatic rule stopped, the explicit value 1 is what yields AUTO here.
         dc->devmode.dm.dmPrintQuality = 150;
         dc->devmode.priv.pageProtect = 1;
       },
       "@PJL SET PAGEPROTECT=AUTO\n", ""},
      {"unknown page protection value",
       [](DeviceContext* dc) {
         dc->deviceFontCount = 1;
         // Device fonts stop the automatic rule, and value 9 has no name, so no line is written at
         // all.
         dc->devmode.priv.pageProtect = 9;
       },
       "", "PAGEPROTECT"},
      {"ret value out of range", [](DeviceContext* dc) { dc->devmode.priv.ret = 9; }, "", "RET"},
      {"source tray automatic",
       [](DeviceContext* dc) {
         dc->devmode.priv.printerCaps |= 0x40;
         dc->devmode.dm.dmFields = DM_DEFAULTSOURCE;
         dc->devmode.dm.dmDefaultSource = 7;
       },
       "@PJL SET SOURCETRAY=AUTO\n", ""},
      {"source tray without the DEVMODE field",
       [](DeviceContext* dc) { dc->devmode.priv.printerCaps |= 0x40; }, "", "SOURCETRAY"},
      {"error print off", [](DeviceContext* dc) { dc->devmode.priv.printerCaps |= 0x20; },
       "@PJL DEFAULT ERRORPRINT=OFF\n@PJL SET ERRORPRINT=OFF\n@PJL SET RESOLUTION=600\n", ""},
      {"manual duplex by the processor",
       [](DeviceContext* dc) { dc->devmode.priv.jobTicket.manualDuplexFlags = 0x8100; },
       "@PJL SET RESOLUTION=600\n@PJL SET MANUALDPX=ON\n@PJL ENTER", ""},
      {"processor duplex without the line bit",
       [](DeviceContext* dc) { dc->devmode.priv.jobTicket.manualDuplexFlags = 0x0100; }, "",
       "MANUALDPX"},
      {"driver manual duplex, second prologue",
       [](DeviceContext* dc) {
         setJobFlag(dc, kManualDuplex, true);
         dc->devmode.priv.jobTicket.manualDuplexFlags = 0x8100;
         // Bit 31 marks the second prologue. Without it (next case), driver manual duplex writes
         // no line.
         dc->devmode.priv.jobTicket.manualDuplexWord = 0x80000000;
       },
       "@PJL SET MANUALDPX=ON\n", ""},
      {"driver manual duplex, first prologue",
       [](DeviceContext* dc) {
         setJobFlag(dc, kManualDuplex, true);
         dc->devmode.priv.jobTicket.manualDuplexFlags = 0x8100;
       },
       "", "MANUALDPX"},
      {"no document name", [](DeviceContext* dc) { dc->documentName = nullptr; },
       "@PJL JOB NAME=\"No Document Name\"\r\n", ""},
      {"stored job name needs its flag",
       [](DeviceContext* dc) { SetWide(dc->devmode.priv.mopyJob, TEXT("Stored")); },
       "@PJL JOB NAME=\"Report\"\r\n", "Stored"},
      {"stored job name with its flag",
       [](DeviceContext* dc) {
         // Syntax characters of the stored name become spaces, just as in document names.
         SetWide(dc->devmode.priv.mopyJob, TEXT("a;b=c"));
         dc->devmode.priv.mopyFlags = 0x200;
       },
       "@PJL JOB NAME=\"a b c\"\r\n", "Report"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // TEST_F runs SetUp once per test, so each case rebuilds the fixture to start from the plain
    // job. Clearing the bytes keeps earlier output out of the search.
    TearDown();
    SetUp();
    spooler_.bytes.clear();
    c.setup(dc_);
    const std::string header = HeaderLines();
    // Prints the whole header on failure, next to the case name from SCOPED_TRACE.
    EXPECT_NE(header.find(c.present), std::string::npos) << header;
    if (!c.absent.empty()) {
      EXPECT_EQ(header.find(c.absent), std::string::npos) << header;
    }
  }
}

TEST_F(PjlHeaderTest, ProcessorManualDuplexBitIsTakenOverByTheLine) {
  dc_->devmode.priv.jobTicket.manualDuplexFlags = 0x8100;
  HeaderLines();
  // Writing the line clears only the 0x8000 request bit and keeps 0x0100.
  EXPECT_EQ(dc_->devmode.priv.jobTicket.manualDuplexFlags, 0x0100);
}

TEST_F(PjlHeaderTest, TrailerOncePerHeader) {
  writePjlTrailer(dc_);  // no header yet: only a flush
  EXPECT_TRUE(spooler_.bytes.empty());

  ASSERT_TRUE(writePjlHeader(dc_));
  ASSERT_TRUE(flush(dc_));
  // Bytes after this offset are what the trailer calls add.
  const size_t headerEnd = spooler_.bytes.size();
  writePjlTrailer(dc_);  // a job restart
  writePjlTrailer(dc_);  // the document end that follows
  const std::string trailer = spooler_.bytes.substr(headerEnd);
  // Two calls after one header produce a single trailer, because the first call clears the owed
  // flag.
  EXPECT_EQ(trailer, std::string("\x49\x42", 2) + kUel + "@PJL EOJ NAME=\"Report\"\r\n" + kUel);
  EXPECT_EQ(dc_->docFlags & kDocPjlTrailerOwed, 0u);
}

}  // namespace
}  // namespace xl::render
