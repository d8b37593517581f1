// Device contexts made by DrvEnablePDEV for an installed printer: the job
// modes a new device context starts with and the page arrangement it derives
// from the settings.
#include <gtest/gtest.h>
#include <winddi.h>
#include <windows.h>

#include <vector>

#include "common/model_machine_fixture.h"
#include "render/core/device_context.h"
#include "render/core/job_mode.h"

namespace xl::render {
namespace {

constexpr ULONG kPatternCount = 6;  // the engine's standard hatch patterns

class DeviceContextTest : public model::ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
  }
  void TearDown() override {
    for (DHPDEV h : contexts_) {
      DrvDisablePDEV(h);
    }
    ModelMachineTest::TearDown();
  }

  // A device context for the printer with `settings` (the defaults when null).
  DeviceContext* Enable(const DriverDevmode* settings = nullptr) {
    GDIINFO caps{};
    DEVINFO info{};
    HSURF patterns[kPatternCount] = {};
    DriverDevmode copy{};
    if (settings != nullptr) {
      copy = *settings;
    }
    DHPDEV h = DrvEnablePDEV(settings != nullptr ? &copy.dm : nullptr, nullptr, kPatternCount,
                             patterns, sizeof caps, reinterpret_cast<ULONG*>(&caps), sizeof info,
                             &info, nullptr, const_cast<LPWSTR>(u"Xeo kq5800"), printer_);
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h == nullptr) {
      return nullptr;
    }
    contexts_.push_back(h);
    return CheckDeviceContext(h);
  }

  std::vector<DHPDEV> contexts_;
};

// Before any document, output goes to the spooler (not discarded) and the
// segment numbers of the job spool file start at 1.
TEST_F(DeviceContextTest, NewDeviceContextStartsWithTheJobModesReset) {
  DeviceContext* dc = Enable();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->outputMode, kOutputSpooler);
  EXPECT_EQ(dc->jobInfo[0], 0u) << "no spool file, no driver-side job feature";
  EXPECT_EQ(pageSegmentCount(dc), 1u);
  EXPECT_EQ(bookletFirst(dc), 1u);
  EXPECT_EQ(bookletNext(dc), 1u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dc->filePositions[i], 0u) << "file position " << i;
  }
}

// A booklet the driver imposes has two pages a sheet whatever the booklet
// type says; only a booklet arrangement in the job ticket (the print
// processor's booklet) gives one page a sheet.
TEST_F(DeviceContextTest, BookletPagesPerSheetFollowTheJobTicketArrangement) {
  DeviceContext* base = Enable();
  ASSERT_NE(base, nullptr);
  for (const WORD type : {WORD{0}, WORD{1}, WORD{2}}) {
    SCOPED_TRACE(::testing::Message() << "booklet type " << type);
    DriverDevmode settings = base->devmode;
    settings.priv.booklet = 1;
    settings.priv.bookletType = type;
    DeviceContext* dc = Enable(&settings);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(dc->devmode.priv.jobTicket.bookletArrangement, 0u) << "the driver's booklet";
    EXPECT_EQ(dc->pagesPerSheet, 2);
  }
}

}  // namespace
}  // namespace xl::render
