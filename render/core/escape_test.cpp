#include <gtest/gtest.h>
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstring>
#include <string>

#include "render/core/job_test_support.h"

ULONG APIENTRY
DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);

namespace xl::render {
namespace {

constexpr ULONG kFailed = static_cast<ULONG>(-1);

class EscapeTest : public testing::JobContextTest {
 protected:
  void SetUp() override {
    JobContextTest::SetUp();
    surface_.dhpdev = reinterpret_cast<DHPDEV>(dc_);
    dc_->resolutionClass = 1;
    dc_->devmode.dm.dmPrintQuality = 600;
    // A 1 inch x 2 inch page with a printable area from (0.25, 0.5) inch.
    dc_->paper.paperWidth = 18432;
    dc_->paper.paperLength = 36864;
    dc_->paper.imageableArea[0] = 4608;
    dc_->paper.imageableArea[1] = 9216;
    dc_->paper.imageableArea[2] = 13824;
    dc_->paper.imageableArea[3] = 32256;
  }
  ULONG Escape(ULONG escape, ULONG cjIn, const void* in, ULONG cjOut = 0, void* out = nullptr) {
    return DrvEscape(&surface_, escape, cjIn, const_cast<void*>(in), cjOut, out);
  }
  ULONG Query(DWORD escape) { return Escape(8, sizeof escape, &escape); }
  SURFOBJ surface_{};
};

TEST_F(EscapeTest, SupportQuery) {
  for (DWORD escape : {8u, 19u, 20u, 42u, 0x7FFFFFFDu, 0x7FFFFFFEu, 0x7FFFFFFFu}) {
    EXPECT_EQ(Query(escape), 1u) << escape;
  }
  for (DWORD escape : {0u, 1u, 9u, 18u, 21u, 0x7FFFFFFCu, 0x80000000u}) {
    EXPECT_EQ(Query(escape), 0u) << escape;
  }
  // The copy count's answer is the printer's limit.
  EXPECT_EQ(Query(17), 999u);
  dc_->devmode.priv.printerCaps = 0x2;
  EXPECT_EQ(Query(17), 99u);
  EXPECT_EQ(Escape(1234, 0, nullptr), 0u);
  EXPECT_EQ(Escape(8, 0, nullptr), kFailed);
  EXPECT_EQ(DrvEscape(nullptr, 8, 0, nullptr, 0, nullptr), 0u);
}

TEST_F(EscapeTest, CopyCountLimitedAndArrangementChange) {
  struct Case {
    WORD caps;
    LONG requested;
    DWORD actual;
  };
  for (const Case& c : {Case{0, 5, 5}, Case{0, 0, 1}, Case{0, -3, 1}, Case{0, 1000, 999},
                        Case{0x2, 100, 99}, Case{0x2, 99, 99}}) {
    dc_->devmode.priv.printerCaps = c.caps;
    DWORD out = 0;
    EXPECT_EQ(Escape(17, sizeof c.requested, &c.requested, sizeof out, &out), c.actual);
    EXPECT_EQ(dc_->copies, c.actual);
    EXPECT_EQ(out, c.actual);
  }
  EXPECT_EQ(Escape(17, 0, nullptr), kFailed);

  // With the layout carried over resets, a new count changes the arrangement.
  dc_->previousSettings = PreviousSettings();
  dc_->copies = 2;
  dc_->docFlags = kDocCarryLayout;
  LONG same = 2, other = 3;
  EXPECT_EQ(Escape(17, sizeof same, &same), 2u);
  EXPECT_EQ(dc_->previousSettings.copies, 2u);  // saved before the change
  EXPECT_EQ(dc_->docFlags & kDocArrangementChanged, 0u);
  EXPECT_EQ(Escape(17, sizeof other, &other), 3u);
  EXPECT_NE(dc_->docFlags & kDocArrangementChanged, 0u);
}

TEST_F(EscapeTest, PassThrough) {
  const BYTE data[] = {5, 0, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(Escape(19, sizeof data, data), 5u);
  EXPECT_EQ(spooler_.bytes, "hello");
  EXPECT_EQ(dc_->outputEnabled, 1);

  SetLastError(0);
  EXPECT_EQ(Escape(19, 6, data), kFailed);  // shorter than the length says
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(Escape(19, 1, data), kFailed);

  // Inside a band of a banded page the data would be sent once a band.
  dc_->docFlags = kDocPageOpen;
  dc_->bandCount = 3;
  EXPECT_EQ(Escape(19, sizeof data, data), 1u);
  EXPECT_EQ(spooler_.bytes, "hello");

  // After an abort the length is answered and nothing is written.
  dc_->docFlags = kDocOutputAborted;
  EXPECT_EQ(Escape(19, sizeof data, data), 5u);
  EXPECT_EQ(spooler_.bytes, "hello");

  spooler_.refuse = true;
  dc_->docFlags = 0;
  EXPECT_EQ(Escape(19, sizeof data, data), kFailed);
}

TEST_F(EscapeTest, TechnologyNeedsFourBytes) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(Escape(20, 0, nullptr, 4, out), 1u);
  EXPECT_EQ(std::memcmp(out, "PCL", 4), 0);
  SetLastError(0);
  EXPECT_EQ(Escape(20, 0, nullptr, 3, out), kFailed);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(Escape(20, 0, nullptr, 4, nullptr), kFailed);
}

TEST_F(EscapeTest, DeviceUnits) {
  FLOAT units[4] = {};
  EXPECT_EQ(Escape(42, 0, nullptr, sizeof units, units), 1u);
  // Printable 0.5 x 1.25 inch at 600 dpi; margins only while the first page is open.
  EXPECT_FLOAT_EQ(units[0], 300);
  EXPECT_FLOAT_EQ(units[1], 750);
  EXPECT_FLOAT_EQ(units[2], 0);
  EXPECT_FLOAT_EQ(units[3], 0);

  dc_->docFlags = kDocFirstPageOpen;
  dc_->resolutionClass = 2;
  EXPECT_EQ(Escape(42, 0, nullptr, sizeof units, units), 1u);
  EXPECT_FLOAT_EQ(units[0], 600);
  EXPECT_FLOAT_EQ(units[1], 750);
  EXPECT_FLOAT_EQ(units[2], 300);  // 0.25 inch left margin, doubled
  EXPECT_FLOAT_EQ(units[3], 150);  // 0.25 inch below the printable area

  // Several pages a sheet: rescaled to the page's own resolution.
  dc_->pagesPerSheet = 4;
  dc_->deviceResolution = 300;
  EXPECT_EQ(Escape(42, 0, nullptr, sizeof units, units), 1u);
  EXPECT_FLOAT_EQ(units[0], 300);
  EXPECT_FLOAT_EQ(units[3], 75);

  EXPECT_EQ(Escape(42, 0, nullptr, 15, units), kFailed);
}

TEST_F(EscapeTest, PrivateEscapes) {
  EXPECT_EQ(Escape(0x7FFFFFFD, 0, nullptr), 1u);
  EXPECT_EQ(Escape(0x7FFFFFFE, 0, nullptr), 1u);
  EXPECT_EQ(dc_->docFlags & kDocSuppressPageStarts, 0u);
  EXPECT_EQ(Escape(0x7FFFFFFF, 0, nullptr), 1u);
  EXPECT_NE(dc_->docFlags & kDocSuppressPageStarts, 0u);
}

}  // namespace
}  // namespace xl::render
