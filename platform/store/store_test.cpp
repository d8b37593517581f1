// The store across processes: a second process started from this test program
// (fork and exec of the same binary with a filter on one of the DISABLED_
// helper tests below) works on the same machine root.
#include "store/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <winerror.h>
#include <winreg.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "base/paths_fixture.h"
#include "base/wstr.h"
#include "store/helper_process.h"

namespace {

// Prefixes the suite and the DISABLED_ name, so StartHelper("WriteValue", root) runs
// StoreHelper.DISABLED_WriteValue in a child process that works on the same machine root; it
// returns the child's pid for WaitExit.
pid_t StartHelper(const std::string& test, const std::filesystem::path& root) {
  return plat::StartTestHelper("StoreHelper.DISABLED_" + test, root);
}

// A helper whose assertions all held is expected to give 0 here; a killed helper gives minus its
// signal.
int WaitExit(pid_t pid) {
  return plat::WaitTestHelper(pid);
}

// True only in a process started by StartHelper. Each helper test asserts it, so running one by
// hand with disabled tests enabled fails at once instead of writing to some other store.
bool IsHelper() {
  return plat::IsTestHelper();
}

// Polls every 10 ms, at most 500 times (about five seconds), and returns quietly on time-out; a
// marker that never came then shows up as a failure in the caller's later checks.
void WaitForFile(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// *rc holds the result of the open, or of the query once the key is open; the return is 0 whenever
// the open fails.
DWORD ReadDword(HKEY root, const char16_t* path, const char16_t* name, LONG* rc) {
  HKEY key = nullptr;
  *rc = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
  if (*rc != ERROR_SUCCESS) {
    return 0;
  }
  DWORD value = 0, size = 4;
  *rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

// Creates any missing keys on the path and then sets a 4-byte REG_DWORD; the first failing step's
// code is returned.
LONG WriteDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  return rc;
}

// Helpers run only as the second process.
TEST(StoreHelper, DISABLED_WriteValue) {
  ASSERT_TRUE(IsHelper());
  ASSERT_EQ(WriteDword(HKEY_LOCAL_MACHINE, u"Shared\\Key", u"FromChild", 42), ERROR_SUCCESS);
}

// Creates keys without end; each key is made with its leaf in one transaction.
TEST(StoreHelper, DISABLED_WriteForever) {
  ASSERT_TRUE(IsHelper());
  for (int i = 0;; ++i) {
    // Each round asks for two new levels at once (Crash\kN and its leaf), so a crash between them
    // would show as a kN without a leaf.
    std::u16string path = plat::FromUtf8("Crash\\k" + std::to_string(i) + "\\leaf");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The marker comes after 21 keys exist, which is why the parent expects more than 20.
    if (i == 20) {
      std::ofstream(plat::MachineRoot() / "started").put('1');
    }
  }
}

// Holds the write lock of the store for a second.
TEST(StoreHelper, DISABLED_HoldWriteLock) {
  ASSERT_TRUE(IsHelper());
  ASSERT_EQ(plat::store::Write([](plat::store::Txn&) -> DWORD {
              // The marker is written inside the write transaction, so the parent sees it only
              // once the lock is held; the sleep keeps the lock for a second.
              std::ofstream(plat::MachineRoot() / "locked").put('1');
              std::this_thread::sleep_for(std::chrono::seconds(1));
              return ERROR_SUCCESS;
            }),
            static_cast<DWORD>(ERROR_SUCCESS));
}

using Store = plat::TempMachineRoot;

TEST_F(Store, TwoProcessesShareTheMachineRoot) {
  ASSERT_EQ(WriteDword(HKEY_LOCAL_MACHINE, u"Shared\\Key", u"FromParent", 7), ERROR_SUCCESS);
  ASSERT_EQ(WaitExit(StartHelper("WriteValue", root_)), 0);
  LONG rc = 0;
  // The look-up uses a lower-case path to check that the names match without regard to case across
  // processes.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"shared\\key", u"FromChild", &rc), 42u);
  EXPECT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"shared\\key", u"FromParent", &rc), 7u);
}

TEST_F(Store, AWriterKilledMidWayLeavesAConsistentStore) {
  pid_t pid = StartHelper("WriteForever", root_);
  WaitForFile(root_ / "started");
  // A short pause after the marker lets the child keep writing, so the kill lands in the middle of
  // the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitExit(pid), -SIGKILL);

  // Every key the writer made is there with its leaf; none is half made.
  HKEY crash = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Crash", 0, KEY_READ, &crash), ERROR_SUCCESS);
  DWORD made = 0;
  ASSERT_EQ(RegQueryInfoKeyW(crash, nullptr, nullptr, nullptr, &made, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The child had made at least 21 keys before the marker appeared.
  EXPECT_GT(made, 20u);
  for (DWORD i = 0; i < made; ++i) {
    WCHAR name[32];
    DWORD count = 32;
    ASSERT_EQ(RegEnumKeyExW(crash, i, name, &count, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    std::u16string leaf = std::u16string(name, count) + u"\\leaf";
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(crash, leaf.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << plat::ToUtf8(leaf);
    RegCloseKey(key);
  }
  RegCloseKey(crash);
  // A write after the kill shows that no lock was left behind by the dead writer.
  EXPECT_EQ(WriteDword(HKEY_CURRENT_USER, u"After", u"v", 1), ERROR_SUCCESS);
}

TEST_F(Store, ALockedStoreGivesBusyAndNothingHalfDone) {
  pid_t pid = StartHelper("HoldWriteLock", root_);
  WaitForFile(root_ / "locked");
  // 100 ms is far shorter than the helper's one-second hold, so the write gives up with
  // ERROR_BUSY.
  plat::store::SetBusyTimeout(100);
  EXPECT_EQ(WriteDword(HKEY_CURRENT_USER, u"Busy\\Deep", u"v", 1), ERROR_BUSY);
  // SQLite's text for a busy database contains "locked", and it reaches LastStoreMessage.
  EXPECT_NE(plat::store::LastStoreMessage().find("locked"), std::string::npos)
      << plat::store::LastStoreMessage();
  // A long wait again, so that later calls outlast the helper's hold.
  plat::store::SetBusyTimeout(10000);
  EXPECT_EQ(WaitExit(pid), 0);
  LONG rc = 0;
  ReadDword(HKEY_CURRENT_USER, u"Busy", u"v", &rc);
  // Neither Busy nor Busy\Deep exists: the refused write left no half-made key.
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WriteDword(HKEY_CURRENT_USER, u"Busy\\Deep", u"v", 1), ERROR_SUCCESS);
}

TEST_F(Store, ADamagedStoreFileGivesAClearError) {
  std::filesystem::path other = root_ / "damaged";
  std::filesystem::create_directories(other);
  // 8192 bytes of text are not an SQLite database, so opening the store there fails.
  std::ofstream(other / plat::store::kDatabaseName) << std::string(8192, 'x');
  plat::SetMachineRoot(other);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_REGISTRY_CORRUPT);
  // On failure the out handle stays null.
  EXPECT_EQ(key, nullptr);
  EXPECT_NE(plat::store::LastStoreMessage().find("machine.db"), std::string::npos)
      << plat::store::LastStoreMessage();
  // Puts the fixture's root back for the rest of the test.
  plat::SetMachineRoot(root_);
}

TEST_F(Store, HandlesDoNotFollowTheMachineRootToAnotherStore) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Old", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  std::filesystem::path other = root_ / "other";
  std::filesystem::create_directories(other);
  plat::SetMachineRoot(other);
  DWORD value = 1;
  // The store was reopened for the new root, so the old handle's generation no longer matches and
  // its key reads as deleted.
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
            ERROR_KEY_DELETED);
  HKEY none = nullptr;
  // The new root has its own store, which has no Old key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Old", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  plat::SetMachineRoot(root_);
}

}  // namespace
