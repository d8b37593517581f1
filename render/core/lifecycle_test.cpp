/*
 * Tests the lifecycle's sheet planes and page entry points against a device context built by
 * JobContextTest, with a memory pool attached and a surface whose dhpdev leads back to that
 * context. Each test starts from a recorded count of live surfaces. TearDown deletes any sheet
 * planes and lifts any bitmap limit before checking that count again, so a plane or band bitmap
 * left behind fails the test that made it.
 */
#include "render/core/lifecycle.h"

#include <gtest/gtest.h>

#include "engine/engine_host.h"
#include "render/core/job_test_support.h"

BOOL APIENTRY DrvStartPage(SURFOBJ* pso);
BOOL APIENTRY DrvSendPage(SURFOBJ* pso);
BOOL APIENTRY DrvNextBand(SURFOBJ* pso, POINTL* pptl);

namespace xl::render {
namespace {

class LifecycleTest : public testing::JobContextTest {
 protected:
  void SetUp() override {
    JobContextTest::SetUp();
    pool_ = PoolCreate();
    dc_->pool = pool_;
    // The entry points get their device context through dhpdev, so every call on surface_ works on
    // dc_.
    surface_.dhpdev = reinterpret_cast<DHPDEV>(dc_);
    baseline_ = plat::LiveSurfaceCount();
  }
  void TearDown() override {
    // Planes are deleted before the surface count is checked, so a test may end with planes still
    // made. Clearing the limit lets later tests allocate freely.
    deleteSheetPlanes(dc_);
    plat::ClearBitmapLimit();
    EXPECT_EQ(plat::LiveSurfaceCount(), baseline_);
    PoolDestroy(pool_);
    JobContextTest::TearDown();
  }
  MemoryPool pool_ = nullptr;
  SURFOBJ surface_{};
  int baseline_ = 0;
};

TEST_F(LifecycleTest, SheetPlaneSizes) {
  struct Case {
    LONG width, height;
    short resolution;
    BYTE capt;
    BYTE pagesPerSheet;
    LONG planeWidth, planeHeight;
    ULONG format;
  };
  // Worked widths: 1001 goes up to 1024 on the 32-pixel step, but to 1008 on the CAPT 8-pixel
  // step. At 300 dpi the sizes double to 2002 by 3000, and the width lands on 2016, a multiple of
  // 32.
  for (const Case& c : {
           Case{1001, 1500, 600, 0, 4, 1024, 1500, BMF_1BPP},  // rounded to 32 pixels
           Case{1024, 1500, 600, 0, 4, 1024, 1500, BMF_1BPP},
           Case{1001, 1500, 600, 1, 4, 1008, 1500, BMF_4BPP},  // CAPT: rounded to 8
           Case{1001, 1500, 300, 0, 4, 2016, 3000, BMF_1BPP},  // doubled at 300 dpi
           Case{1500, 1001, 600, 0, 2, 1024, 1500, BMF_1BPP},  // two a sheet: across the paper
       }) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.resolution);
    dc_->sheetAreaWidth = c.width;
    dc_->sheetAreaHeight = c.height;
    dc_->devmode.dm.dmPrintQuality = c.resolution;
    dc_->captMode = c.capt;
    dc_->pagesPerSheet = c.pagesPerSheet;
    ASSERT_TRUE(createSheetPlanes(dc_));
    EXPECT_EQ(dc_->sheetPlanesFailed, 0);
    EXPECT_EQ(dc_->sheetPlanes.width, c.planeWidth);
    EXPECT_EQ(dc_->sheetPlanes.height, c.planeHeight);
    ASSERT_NE(dc_->sheetPlanes.rowFlags, nullptr);
    for (HSURF plane : dc_->sheetPlanes.planes) {
      SURFOBJ* so = EngLockSurface(plane);
      ASSERT_NE(so, nullptr);
      EXPECT_EQ(so->iBitmapFormat, c.format);
      EXPECT_EQ(so->sizlBitmap.cx, c.planeWidth);
      EXPECT_EQ(so->sizlBitmap.cy, c.planeHeight);
      // Each plane must be top-down and start blank. Only its first and last bytes are sampled.
      EXPECT_NE(so->fjBitmap & BMF_TOPDOWN, 0u);
      const BYTE* bits = static_cast<const BYTE*>(so->pvBits);
      EXPECT_EQ(bits[0], 0);
      EXPECT_EQ(bits[so->cjBits - 1], 0);
      EngUnlockSurface(so);
    }
    deleteSheetPlanes(dc_);
    // Deleting resets the handles and row flags to null, which lets the next case, and TearDown,
    // delete again.
    EXPECT_EQ(dc_->sheetPlanes.planes[0], nullptr);
    EXPECT_EQ(dc_->sheetPlanes.rowFlags, nullptr);
  }
}

TEST_F(LifecycleTest, SheetPlanesThatCannotBeMadeLeaveNothing) {
  dc_->sheetAreaWidth = 4000;
  dc_->sheetAreaHeight = 6000;
  dc_->devmode.dm.dmPrintQuality = 600;
  dc_->pagesPerSheet = 4;
  // Room for two planes only.
  plat::SetBitmapLimit({uint64_t{1} << 40, 2});
  // The third plane cannot be made, so the two already made have to be deleted again. TearDown's
  // surface count checks this.
  EXPECT_FALSE(createSheetPlanes(dc_));
  EXPECT_EQ(dc_->sheetPlanesFailed, 1);
  for (HSURF plane : dc_->sheetPlanes.planes) {
    EXPECT_EQ(plane, nullptr);
  }
  EXPECT_EQ(dc_->sheetPlanes.rowFlags, nullptr);
}

TEST_F(LifecycleTest, PageStartAfterAbortOrSuppression) {
  dc_->docFlags = kDocStarted | kDocOutputAborted;
  SetLastError(0);
  // An aborted document refuses the page start and opens no page.
  EXPECT_FALSE(DrvStartPage(&surface_));
  EXPECT_EQ(dc_->docFlags & kDocPageOpen, 0u);
  // Suppressed page starts answer at once and write nothing.
  dc_->docFlags = kDocStarted | kDocSuppressPageStarts;
  EXPECT_TRUE(DrvStartPage(&surface_));
  EXPECT_EQ(dc_->pageCount, 0u);
  EXPECT_TRUE(spooler_.bytes.empty());
  // A null surface fails even while page starts are suppressed.
  EXPECT_FALSE(DrvStartPage(nullptr));
}

// A drawn band the band output refuses (a band bitmap that is not 24-bit)
// fails the call that hands it over, with the band output's reason, and
// ends the page so that the document can still be ended.
TEST_F(LifecycleTest, RefusedBandFailsTheCall) {
  for (const bool banded : {false, true}) {
    SCOPED_TRACE(banded ? "DrvNextBand" : "DrvSendPage");
    // A 1-bit band bitmap is one the band output refuses.
    HBITMAP bitmap = EngCreateBitmap(SIZEL{64, 32}, 8, BMF_1BPP, BMF_TOPDOWN, nullptr);
    ASSERT_NE(bitmap, nullptr);
    dc_->bandSurface = reinterpret_cast<HSURF>(bitmap);
    dc_->docFlags = kDocStarted | kDocPageOpen;
    dc_->pagesPerSheet = 1;
    // Two bands of 32 rows, the first current, with band content flagged so that the band counts
    // as drawn and is handed over.
    dc_->bandCount = 2;
    dc_->bandHeight = 32;
    dc_->lastBandHeight = 32;
    dc_->bandIndex = 0;
    dc_->bandOrigin[0] = dc_->bandOrigin[1] = 0;
    dc_->pageImageHeight = 32;
    dc_->contentFlags = kBandContent;
    SetLastError(0);
    POINTL next{0, 0};
    const BOOL result = banded ? DrvNextBand(&surface_, &next) : DrvSendPage(&surface_);
    EXPECT_FALSE(result);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(dc_->docFlags & kDocPageOpen, 0u);
    if (banded) {
      // After the failure the next band origin comes back as (-1, -1).
      EXPECT_EQ(next.x, -1);
      EXPECT_EQ(next.y, -1);
    }
    // Deleted every round so that no bitmap survives to TearDown's surface count.
    EngDeleteSurface(dc_->bandSurface);
    dc_->bandSurface = nullptr;
  }
}

}  // namespace
}  // namespace xl::render
