/*
 * Tests the driver's exported entry points. DrvQueryDriverInfo is checked for its buffer size and
 * for the query number it accepts. DrvEnableDriver is checked for the version and size it requires
 * and for the order of the function table it hands out. The surface and device-context calls used
 * here are checked to refuse both a null handle and a block that carries only the first word of
 * the signature.
 */
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <gtest/gtest.h>

#include <memory>

#include "render/core/device_context.h"

namespace {

TEST(DriverEntry, QueryDriverInfoReportsAUserModeDriver) {
  DWORD value = 0, needed = 0;
  SetLastError(0);
  // A 3-byte buffer is one byte short of the DWORD answer, so the call fails and still reports the
  // 4 bytes it needs.
  EXPECT_FALSE(DrvQueryDriverInfo(DRVQUERY_USERMODE, &value, 3, &needed));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  EXPECT_EQ(needed, 4u);
  // A null buffer fails with the same error even when the stated size is large enough.
  EXPECT_FALSE(DrvQueryDriverInfo(DRVQUERY_USERMODE, nullptr, 4, &needed));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  EXPECT_TRUE(DrvQueryDriverInfo(DRVQUERY_USERMODE, &value, 4, &needed));
  EXPECT_EQ(value, 1u);
  // Query 2 is not one the driver answers, so it is an invalid parameter rather than a size
  // problem.
  EXPECT_FALSE(DrvQueryDriverInfo(2, &value, 4, &needed));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST(DriverEntry, EnableDriverHandsOutTheTableInOrder) {
  DRVENABLEDATA data{};
  SetLastError(0);
  // 0x1FFFF is one below the lowest accepted version, 0x20000. A DRVENABLEDATA one byte short
  // fails with the same error.
  EXPECT_FALSE(DrvEnableDriver(0x1FFFF, sizeof data, &data));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_BAD_DRIVER_LEVEL});
  EXPECT_FALSE(DrvEnableDriver(0x20000, sizeof data - 1, &data));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_BAD_DRIVER_LEVEL});
  // The driver reports 0x20000 as its own version, while EngineVersion keeps the version the
  // engine asked for.
  ASSERT_TRUE(DrvEnableDriver(DDI_DRIVER_VERSION_NT5_01, sizeof data, &data));
  EXPECT_EQ(data.iDriverVersion, 0x20000u);
  ASSERT_EQ(data.c, 24u);
  // Expected iFunc indices in table order. Each entry must also carry a function pointer.
  const ULONG order[24] = {0,  7,  1,  2,  3,  4,  18, 20, 19, 23, 32, 14,
                           15, 16, 12, 33, 35, 24, 34, 37, 57, 58, 13, 53};
  for (ULONG i = 0; i < 24; ++i) {
    EXPECT_EQ(data.pdrvfn[i].iFunc, order[i]) << i;
    EXPECT_NE(data.pdrvfn[i].pfn, nullptr);
  }
  EXPECT_EQ(xl::render::EngineVersion(), DWORD{DDI_DRIVER_VERSION_NT5_01});
  DrvDisableDriver();
}

TEST(DriverEntry, EveryEntryPointRefusesAnInvalidDeviceContext) {
  // A block with only its first signature word is not a device context.
  auto block = std::make_unique<uint64_t[]>(xl::render::kDeviceContextBytes / 8);
  *reinterpret_cast<DWORD*>(block.get()) = xl::render::kDeviceContextSignature;
  DHPDEV halfSigned = reinterpret_cast<DHPDEV>(block.get());
  // Both the null handle and the half-signed block must be refused the same way by each call.
  for (DHPDEV bad : {DHPDEV{}, halfSigned}) {
    SURFOBJ so{};
    so.dhpdev = bad;
    SetLastError(0);
    EXPECT_EQ(DrvEnableSurface(bad), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    SetLastError(0);
    EXPECT_FALSE(DrvResetPDEV(bad, bad));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    SetLastError(0);
    EXPECT_FALSE(DrvStartDoc(&so, nullptr, 1));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    SetLastError(0);
    EXPECT_FALSE(DrvBitBlt(&so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0xCCCC));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    // These calls return nothing to check; the test needs only that they come back.
    DrvCompletePDEV(bad, nullptr);
    DrvDisableSurface(bad);
    DrvDisablePDEV(bad);  // ignored, nothing freed
  }
}

}  // namespace
