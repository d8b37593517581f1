/*
 * Checks that closing a handle destroys its object and invalidates the handle, and that an
 * unregistered value is refused with ERROR_INVALID_HANDLE.
 */
#include "base/handles.h"

#include <gtest/gtest.h>
#include <handleapi.h>

namespace {

// Mirrors its lifetime into a caller-owned flag, so a test can see exactly when the table drops
// the last reference.
struct Probe : plat::KernelObject {
  explicit Probe(bool* alive) : alive(alive) { *alive = true; }
  ~Probe() override { *alive = false; }
  bool* alive;
};

TEST(Handles, CloseReleasesTheObjectAndRefusesASecondClose) {
  bool alive = false;
  HANDLE h = plat::NewHandle(std::make_shared<Probe>(&alive));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(alive);
  EXPECT_NE(plat::HandleAs<Probe>(h), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  // The table held the only reference, because the make_shared temporary was moved into it, so
  // closing destroys the Probe.
  EXPECT_FALSE(alive);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Handles, ForgedHandleIsRefused) {
  SetLastError(0);
  EXPECT_EQ(plat::HandleAs<Probe>(reinterpret_cast<HANDLE>(0x12345678)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
