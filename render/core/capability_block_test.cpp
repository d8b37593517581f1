// The colour and halftone part of the capability block DrvEnablePDEV fills:
// the printer's own halftone description when its printer data holds one,
// else the built-in colour information.
#include <gtest/gtest.h>
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>
#include <winspool.h>

#include <cstring>

#include "common/model_machine_fixture.h"
#include "common/printer_data.h"

namespace {

constexpr ULONG kPatternCount = 6;

class CapabilityBlockTest : public model::ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
  }

  // The capability block of a device context with the printer's defaults.
  GDIINFO Caps() {
    GDIINFO caps{};
    DEVINFO info{};
    HSURF patterns[kPatternCount] = {};
    DHPDEV h = DrvEnablePDEV(nullptr, nullptr, kPatternCount, patterns, sizeof caps,
                             reinterpret_cast<ULONG*>(&caps), sizeof info, &info, nullptr,
                             const_cast<LPWSTR>(u"Xeo kq5800"), printer_);
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h != nullptr) {
      DrvDisablePDEV(h);
    }
    return caps;
  }
};

TEST_F(CapabilityBlockTest, BuiltInColourInformationWithoutPrinterData) {
  GDIINFO caps = Caps();
  const COLORINFO& c = caps.ciDevice;
  EXPECT_EQ(c.Red.x, 6380);
  EXPECT_EQ(c.Red.y, 3350);
  EXPECT_EQ(c.Cyan.x, 2000);
  EXPECT_EQ(c.Yellow.y, 5100);
  EXPECT_EQ(c.AlignmentWhite.x, 3127);
  EXPECT_EQ(c.AlignmentWhite.y, 3290);
  EXPECT_EQ(c.RedGamma, 12500);
  EXPECT_EQ(c.BlueGamma, 12500);
  EXPECT_EQ(c.MagentaInCyanDye, 585);
  EXPECT_EQ(c.YellowInCyanDye, 120);
  EXPECT_EQ(c.CyanInMagentaDye, 0);
  EXPECT_EQ(c.CyanInYellowDye, 0);
  EXPECT_EQ(c.MagentaInYellowDye, 10000);  // the last value
  EXPECT_EQ(caps.ulDevicePelsDPI, 600u);
  EXPECT_EQ(caps.ulHTPatternSize, 5u);
}

TEST_F(CapabilityBlockTest, PrinterHalftoneDescriptionWins) {
  struct Case {
    DWORD pattern;
    DWORD pels;
    ULONG wantPattern;
  } cases[] = {{8, 300, 8}, {15, 1200, 15}, {16, 300, 5}};  // above 15 falls back to 5
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pattern);
    DEVHTINFO ht{};
    ht.HTFlags = 0x2;
    ht.HTPatternSize = k.pattern;
    ht.DevPelsDPI = k.pels;
    ht.ColorInfo.Red = {6400, 3300, 2126};
    ht.ColorInfo.AlignmentWhite = {3127, 3290, 10000};
    ht.ColorInfo.RedGamma = 20000;
    ht.ColorInfo.MagentaInYellowDye = 77;
    ASSERT_TRUE(model::WriteHalftoneInfo(printer_, &ht));
    GDIINFO caps = Caps();
    EXPECT_EQ(0, std::memcmp(&caps.ciDevice, &ht.ColorInfo, sizeof ht.ColorInfo));
    EXPECT_EQ(caps.ulDevicePelsDPI, k.pels);
    EXPECT_EQ(caps.ulHTPatternSize, k.wantPattern);
  }

  // A value of another size is not a halftone description.
  BYTE shortBlock[20] = {};
  ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"CurDevHTInfo"), REG_BINARY, shortBlock,
                            sizeof shortBlock),
            ERROR_SUCCESS);
  GDIINFO caps = Caps();
  EXPECT_EQ(caps.ciDevice.MagentaInYellowDye, 10000);
  EXPECT_EQ(caps.ulHTPatternSize, 5u);
}

}  // namespace
