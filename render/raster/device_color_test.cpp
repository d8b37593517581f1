// The colour state of device contexts made by DrvEnablePDEV: the parameters
// and CAPT switch from the settings, the carry-over when a reset replaces the
// device context in a job, and Auto mode's table per page.
#include "render/raster/device_color.h"

#include <gtest/gtest.h>
#include <winddi.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/model_machine_fixture.h"
#include "render/core/device_context.h"
#include "render/raster/color_setup.h"

namespace xl::raster {
namespace {

using xl::render::CheckDeviceContext;
using xl::render::DeviceContext;
using xl::render::kColorWorkAreaSize;
using xl::render::kDocStarted;
using xl::render::kPhotoContent;

constexpr ULONG kPatternCount = 6;  // the engine's standard hatch patterns

class DeviceColorTest : public model::ModelMachineTest {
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

  // The default settings with the given colour switch, mode and CAPT bit.
  DriverDevmode Settings(WORD colorModel, BYTE colorMode, bool capt) {
    DeviceContext* dc = Enable();
    DriverDevmode d = dc->devmode;
    d.priv.colorModel = colorModel;
    d.priv.colorMode = colorMode;
    d.priv.graphicsFlags =
        static_cast<WORD>(capt ? d.priv.graphicsFlags | 0x80 : d.priv.graphicsFlags & ~0x80);
    return d;
  }

  static std::string Title(const DeviceContext* dc) { return dc->colorState.title; }

  std::vector<DHPDEV> contexts_;
};

TEST_F(DeviceColorTest, EnableTakesColourAndCaptFromTheSettings) {
  struct Case {
    WORD colorModel;
    bool capt;
    WORD colorOn;
  };
  for (const Case& c : {Case{2, false, 1}, Case{2, true, 1}, Case{1, false, 0}, Case{1, true, 0}}) {
    SCOPED_TRACE(testing::Message() << "model " << c.colorModel << " capt " << c.capt);
    DriverDevmode s = Settings(c.colorModel, 0, c.capt);
    DeviceContext* dc = Enable(&s);
    ASSERT_NE(dc, nullptr);
    const ColorParams& cp = dc->colorState.params;
    EXPECT_EQ(dc->captMode, c.capt ? 1 : 0);
    EXPECT_EQ(cp.captMode, c.capt ? 1 : 0);
    EXPECT_EQ(cp.colorOn, c.colorOn);
    EXPECT_EQ(cp.conversionMode, c.colorOn ? kModeMatchMonitor : kModeNone);
    // The buffers are the device context's own work area; nothing loaded yet.
    ASSERT_NE(dc->colorWorkArea, nullptr);
    EXPECT_EQ(cp.colorLut, dc->colorWorkArea);
    EXPECT_EQ(cp.curves, dc->colorWorkArea + kColorLutBytes);
    EXPECT_EQ(dc->colorState.tableState, kColorToLoad);
    EXPECT_EQ((dc->devmode.priv.optionFlags & PrivateDevmode::kOptionGreyscale) != 0,
              c.colorOn == 0);

    ASSERT_TRUE(LoadDeviceColorTables(dc));
    EXPECT_EQ(dc->colorState.tableState, kColorLoaded);
    EXPECT_EQ(dc->colorState.curveState, kColorLoaded);
    const std::string title = Title(dc);
    EXPECT_NE(title.find(c.capt ? "CAPT" : "600dpi"), std::string::npos) << title;
    EXPECT_NE(title.find(c.colorOn ? "Match Monitor" : "None (Mono)"), std::string::npos) << title;
  }
}

TEST_F(DeviceColorTest, ResetCarriesTheStateIntoTheNewWorkArea) {
  // The old device context's settings adjust its table; the new one's
  // settings hold other adjustments at the same index.
  DriverDevmode oldSettings = Settings(2, 0, false);
  const DWORD index = 0;  // Match Monitor, 600 dpi
  const SHORT oldAdj[6] = {10, 5, 20, 0, 0, 4};
  std::memcpy(oldSettings.priv.colorTable[index], oldAdj, sizeof oldAdj);
  DriverDevmode newSettings = oldSettings;
  const SHORT newAdj[6] = {-10, 0, 0, 0, 0, 0};
  std::memcpy(newSettings.priv.colorTable[index], newAdj, sizeof newAdj);

  DeviceContext* old = Enable(&oldSettings);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->colorState.tableIndex, index);
  ASSERT_TRUE(LoadDeviceColorTables(old));
  old->docFlags |= kDocStarted;
  const ColorParams& was = old->colorState.params;
  ASSERT_EQ(was.saturation, 4);
  const std::vector<BYTE> oldArea(old->colorWorkArea, old->colorWorkArea + kColorWorkAreaSize);

  {
    SCOPED_TRACE("same colour settings");
    DeviceContext* dc = Enable(&newSettings);
    ASSERT_NE(dc, nullptr);
    ASSERT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(old), reinterpret_cast<DHPDEV>(dc)));
    const ColorParams& cp = dc->colorState.params;
    // The adjustments the job had continue; the table and curves are copies
    // in the new device context's own area, already loaded.
    EXPECT_EQ(cp.brightness, was.brightness);
    EXPECT_EQ(cp.redOffset, was.redOffset);
    EXPECT_EQ(cp.saturation, 4);
    EXPECT_EQ(cp.colorLut, dc->colorWorkArea);
    EXPECT_EQ(cp.curves, dc->colorWorkArea + kColorLutBytes);
    EXPECT_EQ(dc->colorState.tableState, kColorLoaded);
    EXPECT_EQ(dc->colorState.curveState, kColorLoaded);
    EXPECT_EQ(Title(dc), Title(old));
    EXPECT_EQ(std::memcmp(dc->colorWorkArea, oldArea.data(), kColorWorkAreaSize), 0);
    EXPECT_EQ(cp.blackK, was.blackK);
  }
  {
    SCOPED_TRACE("colour switched off");
    DriverDevmode mono = newSettings;
    mono.priv.colorModel = 1;
    DeviceContext* dc = Enable(&mono);
    ASSERT_NE(dc, nullptr);
    ASSERT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(old), reinterpret_cast<DHPDEV>(dc)));
    const ColorParams& cp = dc->colorState.params;
    EXPECT_EQ(cp.colorOn, 0);
    EXPECT_EQ(dc->captMode, 0);
    // Recomputed from the new settings at their index: greyscale keeps the
    // brightness but has no channel offsets or saturation.
    EXPECT_EQ(dc->colorState.tableIndex, dc->devmode.priv.colorTableIndex);
    EXPECT_EQ(cp.redOffset, 0);
    EXPECT_EQ(cp.saturation, 0);
    EXPECT_EQ(dc->colorState.tableState, kColorToLoad);
    EXPECT_EQ(dc->colorState.curveState, kColorToLoad);
    EXPECT_EQ(cp.colorLut, dc->colorWorkArea);
  }
  {
    SCOPED_TRACE("CAPT switched on");
    DriverDevmode capt = newSettings;
    capt.priv.graphicsFlags |= 0x80;
    DeviceContext* dc = Enable(&capt);
    ASSERT_NE(dc, nullptr);
    ASSERT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(old), reinterpret_cast<DHPDEV>(dc)));
    EXPECT_EQ(dc->captMode, 1);
    EXPECT_EQ(dc->colorState.tableState, kColorToLoad);
    EXPECT_EQ(dc->colorState.curveState, kColorToLoad);
    ASSERT_TRUE(LoadDeviceColorTables(dc));
    EXPECT_NE(Title(dc).find("CAPT"), std::string::npos) << Title(dc);
  }
}

TEST_F(DeviceColorTest, ResetKeepsWorkingAfterTheOldContextIsGone) {
  DriverDevmode s = Settings(2, 0, false);
  DeviceContext* old = Enable(&s);
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(LoadDeviceColorTables(old));
  old->docFlags |= kDocStarted;
  DeviceContext* dc = Enable(&s);
  ASSERT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(old), reinterpret_cast<DHPDEV>(dc)));
  const std::vector<BYTE> area(dc->colorWorkArea, dc->colorWorkArea + kColorWorkAreaSize);
  // The old device context and its pool go away.
  DrvDisablePDEV(reinterpret_cast<DHPDEV>(old));
  std::erase(contexts_, reinterpret_cast<DHPDEV>(old));
  ASSERT_TRUE(LoadDeviceColorTables(dc));
  EXPECT_EQ(std::memcmp(dc->colorWorkArea, area.data(), kColorWorkAreaSize), 0);
}

TEST_F(DeviceColorTest, AutoModeChoosesTheTableByThePagesPhotographs) {
  for (bool capt : {false, true}) {
    SCOPED_TRACE(capt ? "CAPT" : "600 dpi");
    DriverDevmode s = Settings(2, 6, capt);
    DeviceContext* dc = Enable(&s);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(dc->colorState.params.conversionMode, kModeAuto);
    const DWORD capOffset = capt ? 6 : 0;

    ASSERT_TRUE(LoadDeviceColorTables(dc));  // text page
    EXPECT_NE(Title(dc).find("Match Monitor"), std::string::npos) << Title(dc);
    EXPECT_EQ(dc->colorState.tableIndex, 0 + capOffset);
    EXPECT_EQ(dc->colorState.params.conversionMode, kModeAuto);

    dc->contentFlags |= kPhotoContent;  // a page with a photograph
    ASSERT_TRUE(LoadDeviceColorTables(dc));
    EXPECT_NE(Title(dc).find("Vivid"), std::string::npos) << Title(dc);
    EXPECT_EQ(dc->colorState.tableIndex, 3 + capOffset);
    EXPECT_EQ(dc->colorState.params.conversionMode, kModeAuto);

    dc->contentFlags = 0;  // the next page is text again
    ASSERT_TRUE(LoadDeviceColorTables(dc));
    EXPECT_NE(Title(dc).find("Match Monitor"), std::string::npos) << Title(dc);
  }
}

}  // namespace
}  // namespace xl::raster
