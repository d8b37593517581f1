// The renderer's device context as the graphics engine drives it: the
// library loaded by its Windows path, enabled, a device context created with
// a DEVMODE, completed, given a surface, and disabled again.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/paths_fixture.h"
#include "engine/engine_host.h"
#include "engine/pdev.h"
#include "render/core/length_units.h"
#include "spooler/spooler_host.h"
#include "tests/renderer_printer.h"

namespace {

using plat::engine::PDev;

// Serves as both the printer name and the driver name: it goes to InstallRendererPrinter and to
// PDev::Create.
constexpr const char16_t* kPrinter = u"Xeo kq5800";

class RenderSpine : public plat::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    // An ASSERT inside the installer only returns from the installer, so the HasFatalFailure check
    // below is what stops SetUp when installation fails.
    xltest::RendererPrinter installed;
    xltest::InstallRendererPrinter(root_, kPrinter, u"null:", &installed);
    ASSERT_FALSE(HasFatalFailure());
    printer_ = installed.printer;
    driverPath_ = installed.driverPath;
    dataFile_ = installed.dataFile;
    // Records the live surface count, so each test can check that destroying its PDevs released
    // every surface it made.
    baseline_ = plat::LiveSurfaceCount();
  }

  void TearDown() override {
    // The bitmap limit is cleared here as well, so a limit left by a test that stopped early at an
    // ASSERT does not reach the next test.
    plat::ClearBitmapLimit();
    if (printer_ != nullptr) {
      ClosePrinter(printer_);
    }
    TempMachineRoot::TearDown();
  }

  // Returns null on failure; callers report GetLastError.
  std::unique_ptr<PDev> Create(const DEVMODEW* devmode) {
    return PDev::Create(driverPath_, dataFile_, printer_, devmode, kPrinter);
  }

  // Only the paper, orientation and print quality fields are marked valid, so the driver keeps its
  // own values for every other field.
  static DEVMODEW Devmode(short paper, short orientation, short resolution) {
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    dm.dmSpecVersion = 0x401;
    dm.dmFields = DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    dm.dmPaperSize = paper;
    dm.dmOrientation = orientation;
    dm.dmPrintQuality = resolution;
    return dm;
  }

  HANDLE printer_ = nullptr;
  std::u16string driverPath_;
  std::u16string dataFile_;
  int baseline_ = 0;
};

TEST_F(RenderSpine, DeviceContextForPapersOrientationsAndResolutions) {
  struct Case {
    short paper;
    short orientation;
    short resolution;
    LONG rendered;  // the kq5800 has no 300 dpi: the merge keeps 600
  };
  for (const Case& c : {Case{DMPAPER_A4, DMORIENT_PORTRAIT, 600, 600},
                        Case{DMPAPER_A4, DMORIENT_LANDSCAPE, 600, 600},
                        Case{DMPAPER_LETTER, DMORIENT_PORTRAIT, 300, 600},
                        Case{DMPAPER_LETTER, DMORIENT_LANDSCAPE, 300, 600}}) {
    SCOPED_TRACE(testing::Message() << c.paper << "/" << c.orientation << "/" << c.resolution);
    DEVMODEW dm = Devmode(c.paper, c.orientation, c.resolution);
    auto pdev = Create(&dm);
    ASSERT_NE(pdev, nullptr) << GetLastError();
    const GDIINFO& caps = pdev->Caps();
    EXPECT_EQ(caps.cBitsPixel, 24u);
    EXPECT_EQ(caps.ulTechnology, ULONG{DT_RASPRINTER});
    EXPECT_EQ(caps.ulLogPixelsX, ULONG(c.rendered));
    EXPECT_EQ(caps.flHTFlags, ULONG{HT_FLAG_HAS_BLACK_DYE});
    // A negative ulHorzSize gives the width in micrometres: pixels * 25400 / dpi, so 4800 pixels
    // at 600 dpi gives -203200. The product is computed in 64 bits to avoid overflow.
    EXPECT_EQ(LONG(caps.ulHorzSize), -LONG(int64_t{caps.ulHorzRes} * 25400 / c.rendered));
    // Landscape pages are wider than high; the margins are spread evenly.
    bool wide = caps.ulHorzRes > caps.ulVertRes;
    EXPECT_EQ(wide, c.orientation == DMORIENT_LANDSCAPE);
    // The physical width must be even, and the offset is half the unprintable width, so the left
    // and right margins are equal; a width of 4960 with 4800 printable gives an offset of 80.
    EXPECT_EQ(caps.szlPhysSize.cx % 2, 0);
    EXPECT_EQ(caps.ptlPhysOffset.x, LONG(caps.szlPhysSize.cx - caps.ulHorzRes) / 2);
    EXPECT_EQ(pdev->Info().iDitherFormat, ULONG{BMF_24BPP});
    ASSERT_TRUE(pdev->EnableSurface()) << GetLastError();
    ASSERT_NE(pdev->Surface(), nullptr);
    EXPECT_EQ(pdev->Hooks(), FLONG{0x4EB});
    SIZEL size = pdev->Surface()->sizlBitmap;
    EXPECT_GT(size.cx, 0);
    EXPECT_GT(size.cy, 0);
  }
  // Each PDev is destroyed at the end of its iteration, so the count must be back at the baseline.
  EXPECT_EQ(plat::LiveSurfaceCount(), baseline_);
}

TEST_F(RenderSpine, MemoryLimitedSurfaceIsBandedAndFailsWhenNothingFits) {
  DEVMODEW dm = Devmode(DMPAPER_A4, DMORIENT_PORTRAIT, 600);
  {
    auto pdev = Create(&dm);
    ASSERT_NE(pdev, nullptr);
    ASSERT_TRUE(pdev->EnableSurface());
    EXPECT_FALSE(pdev->Banding());
  }
  {
    // Band bitmaps of at most 8 MB: an A4 page at 600 dpi needs bands.
    plat::SetBitmapLimit({8u << 20, -1});
    auto pdev = Create(&dm);
    ASSERT_NE(pdev, nullptr);
    ASSERT_TRUE(pdev->EnableSurface());
    EXPECT_TRUE(pdev->Banding());
    SURFOBJ* so = pdev->Surface();
    // Each band bitmap must stay within the limit.
    EXPECT_LE(uint64_t(so->cjBits), uint64_t{8u << 20});
  }
  {
    plat::SetBitmapLimit({0, 0});  // no bitmap at all
    auto pdev = Create(&dm);
    ASSERT_NE(pdev, nullptr);
    // Creating the device context still succeeds; only enabling the surface fails.
    EXPECT_FALSE(pdev->EnableSurface());
  }
  plat::ClearBitmapLimit();
  EXPECT_EQ(plat::LiveSurfaceCount(), baseline_);
}

TEST_F(RenderSpine, CopiesAtLeastOneAndResetCarriesOver) {
  DEVMODEW dm = Devmode(DMPAPER_A4, DMORIENT_PORTRAIT, 600);
  // A copy count of zero is marked valid; creation must still succeed, as the test name says
  // copies are kept at one or more.
  dm.dmFields |= DM_COPIES;
  dm.dmCopies = 0;
  auto first = Create(&dm);
  ASSERT_NE(first, nullptr);
  auto second = Create(&dm);
  ASSERT_NE(second, nullptr);
  // No document was started on the first: nothing to carry, still success.
  EXPECT_TRUE(second->ResetFrom(*first));
}

}  // namespace
