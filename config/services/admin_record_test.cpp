/*
 * Tests the administrator record in two layers. The free tests build records in memory and check
 * the checksum, the lock flags, password checks and the migration of scrambled records. The
 * machine tests use a model machine with an installed printer whose printer data "Admin" names an
 * administrator file. Through it they check how the file, the registry and the printer data are
 * brought into agreement, what lock a DEVMODE gets, and that no file the machine keeps holds the
 * password as 8-bit or UTF-16 text.
 */
#include "config/services/admin_record.h"

#include <gtest/gtest.h>
#include <winreg.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/model_machine_fixture.h"
#include "common/printer_data.h"
#include "config/services/admin_record_internal.h"

namespace {

using xlconfig::AdminRecord;

// Plain 8-bit text, because the record covers the password as 8-bit text; the last test looks for
// both this form and its UTF-16 form in every file.
constexpr char kPassword[] = "Tr0ub4dor&3";

TEST(AdminRecordTest, HashedRecordsProveThePasswordWithoutHoldingIt) {
  const AdminRecord factory = xlconfig::FactoryAdminRecord();
  ASSERT_TRUE(xlconfig::IsValidAdminRecord(factory));
  auto content = xlconfig::ReadAdminContent(factory);
  ASSERT_TRUE(content);
  EXPECT_FALSE(content->hasPassword);
  EXPECT_EQ(content->lockFlags, 0);
  // A record without a password fails every check, even with the empty password.
  EXPECT_FALSE(xlconfig::VerifyAdminPassword(factory, ""));

  auto a = xlconfig::MakeAdminRecord(kPassword, 0x85);
  auto b = xlconfig::MakeAdminRecord(kPassword, 0x85);
  ASSERT_TRUE(a && b);
  // Two records made from the same password and flags must still differ, because each one gets
  // fresh random salt.
  EXPECT_NE(*a, *b) << "each record has its own salt";
  EXPECT_TRUE(xlconfig::VerifyAdminPassword(*a, kPassword));
  // Each wrong candidate differs by case, by a missing last character or by an extra one, so a
  // check that ignores case or compares only a prefix would fail here.
  for (const char* wrong : {"", "tr0ub4dor&3", "Tr0ub4dor&", "Tr0ub4dor&33"}) {
    EXPECT_FALSE(xlconfig::VerifyAdminPassword(*a, wrong)) << wrong;
  }
  const std::string bytes(a->begin(), a->end());
  // A five-character prefix of the password must not appear in the bytes, so the record cannot be
  // carrying it in plain form.
  EXPECT_EQ(bytes.find("Tr0ub"), std::string::npos);
  EXPECT_EQ(xlconfig::AdminLockFlags(*a), 0x85);
  // New lock flags keep the password.
  AdminRecord relocked = xlconfig::WithAdminLockFlags(*a, 0x81);
  EXPECT_TRUE(xlconfig::IsValidAdminRecord(relocked));
  EXPECT_EQ(xlconfig::AdminLockFlags(relocked), 0x81);
  EXPECT_TRUE(xlconfig::VerifyAdminPassword(relocked, kPassword));
  // 43 characters is one more than kAdminPasswordMax, so no record is made.
  EXPECT_FALSE(xlconfig::MakeAdminRecord(std::string(43, 'x'), 0x80));
}

TEST(AdminRecordTest, DamagedRecordsLockEverything) {
  auto good = xlconfig::MakeAdminRecord(kPassword, 0x81);
  ASSERT_TRUE(good);
  AdminRecord flipped = *good;
  // Byte 20 lies in the derived key; flipping one bit changes the byte sum by one, so the stored
  // checksum no longer matches.
  flipped[20] ^= 0x01;
  // All 50 bytes are zero, so the stored checksum is zero, and a zero checksum never counts as
  // valid.
  AdminRecord zeroSum{};
  // A hashed record whose iteration count is out of range, with a matching
  // checksum: refused rather than taken as hours of work or a trivial check.
  AdminRecord heavy = *good;
  // Byte 2 is the log2 of the iteration count, so this asks for 2^40 iterations.
  heavy[2] = 40;
  // The checksum is rebuilt (sum of bytes 0..47, stored low byte first) so that only the iteration
  // check can reject this record.
  uint16_t sum = 0;
  for (size_t i = 0; i < 48; ++i) {
    sum = uint16_t(sum + heavy[i]);
  }
  heavy[48] = BYTE(sum);
  heavy[49] = BYTE(sum >> 8);
  for (const AdminRecord& r : {flipped, zeroSum, heavy}) {
    EXPECT_EQ(xlconfig::AdminLockFlags(r), xlconfig::kAdminLockAll);
    EXPECT_FALSE(xlconfig::VerifyAdminPassword(r, kPassword));
  }
  // A missing record counts like a damaged one: kAdminLockAll, here written out as its value.
  EXPECT_EQ(xlconfig::AdminLockFlags(std::nullopt), 0x8F);
}

TEST(AdminRecordTest, ScrambledRecordsOfOlderDriversMigrate) {
  // Builds a record the way older drivers stored it, with a reversible key stream rather than a
  // hash.
  const AdminRecord old = xlconfig::ScrambleLegacyRecord(0x85, "secret1");
  ASSERT_TRUE(xlconfig::IsScrambledAdminRecord(old));
  EXPECT_EQ(xlconfig::AdminLockFlags(old), 0x85);
  EXPECT_TRUE(xlconfig::VerifyAdminPassword(old, "secret1"));
  // A prefix of the password is refused for scrambled records as well.
  EXPECT_FALSE(xlconfig::VerifyAdminPassword(old, "secret"));
  auto hashed = xlconfig::MigrateScrambledRecord(old);
  ASSERT_TRUE(hashed);
  EXPECT_FALSE(xlconfig::IsScrambledAdminRecord(*hashed));
  EXPECT_EQ(xlconfig::AdminLockFlags(*hashed), 0x85);
  EXPECT_TRUE(xlconfig::VerifyAdminPassword(*hashed, "secret1"));

  // The no-password marker applies no lock, even with lock flags set.
  const AdminRecord unused = xlconfig::ScrambleLegacyRecord(0x8F, "AdminLockNotInUse");
  EXPECT_EQ(xlconfig::AdminLockFlags(unused), 0);
  auto migrated = xlconfig::MigrateScrambledRecord(unused);
  ASSERT_TRUE(migrated);
  EXPECT_EQ(xlconfig::AdminLockFlags(*migrated), 0);
}

// Each test starts with an installed printer and an empty administrator record everywhere.
class AdminMachineTest : public model::ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
    const std::u16string name = u"oakq5800.dat";
    // The byte count covers the UTF-16 terminator: (12 + 1) * 2 = 26 bytes for this name.
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(model::pd::kAdmin), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(name.c_str())),
                              DWORD((name.size() + 1) * 2)),
              ERROR_SUCCESS);
    // AdminFilePath gives an empty path while "Admin" is not set, so the printer data above must
    // be written first.
    file_ = xlconfig::AdminFilePath(printer_);
    ASSERT_FALSE(file_.empty());
  }

  void WriteRegistry(const AdminRecord& r) {
    HKEY key = nullptr;
    // Writes straight into the machine's copy under HKEY_LOCAL_MACHINE, so a test can plant a
    // record without going through the store functions.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, xlconfig::AdminRegistryKey(printer_).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Administrator", 0, REG_BINARY, r.data(), 50), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The DEVMODE starts with 7 copies and colour model 2, so the test can see which of these values
  // the lock forces.
  xl::DriverDevmode Applied(int* locked) {
    xl::DriverDevmode dm{};
    dm.dm.dmCopies = 7;
    dm.priv.colorModel = 2;
    *locked = xlconfig::ApplyAdminSettings(printer_, &dm, xlconfig::AdminSource::kAutomatic);
    return dm;
  }

  xlconfig::WString file_;
};

// With no record in the file, the registry or the printer data, ApplyAdminSettings locks
// everything.
TEST_F(AdminMachineTest, NoRecordAnywhereLocksEverything) {
  int locked = 0;
  xl::DriverDevmode dm = Applied(&locked);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(dm.priv.adminLock, 0x8F);
  EXPECT_EQ(dm.priv.adminLocked, 1);
  EXPECT_EQ(dm.dm.dmCopies, 1);
  EXPECT_EQ(dm.priv.colorModel, 1);
}

TEST_F(AdminMachineTest, SyncPlansWhichCopyWins) {
  // A factory file and no registry record: the registry and printer data get it.
  ASSERT_TRUE(xlconfig::WriteAdminFile(file_.c_str(), xlconfig::FactoryAdminRecord()));
  xlconfig::SyncAdminRecord(printer_);
  EXPECT_EQ(xlconfig::ReadAdminRegistry(printer_), xlconfig::FactoryAdminRecord());
  EXPECT_EQ(xlconfig::ReadAdminPrinterData(printer_), xlconfig::FactoryAdminRecord());
  // Starts at 1 so that the expected 0 proves ApplyAdminSettings wrote the result.
  int locked = 1;
  Applied(&locked);
  EXPECT_EQ(locked, 0);

  // A freshly installed factory file gives way to the machine's record.
  auto machine = xlconfig::MakeAdminRecord(kPassword, 0x84);
  ASSERT_TRUE(machine);
  WriteRegistry(*machine);
  xlconfig::SyncAdminRecord(printer_);
  EXPECT_EQ(xlconfig::ReadAdminFile(file_.c_str()), machine);
  EXPECT_EQ(xlconfig::ReadAdminPrinterData(printer_), machine);

  // A file that differs: its password, the lock bits ORed into the registry's.
  auto other = xlconfig::MakeAdminRecord("another", 0x82);
  ASSERT_TRUE(other);
  ASSERT_TRUE(xlconfig::WriteAdminFile(file_.c_str(), *other));
  xlconfig::SyncAdminRecord(printer_);
  auto merged = xlconfig::ReadAdminRegistry(printer_);
  ASSERT_TRUE(merged);
  // 0x84 from the registry ORed with 0x82 from the file gives 0x86.
  EXPECT_EQ(xlconfig::AdminLockFlags(*merged), 0x86);
  EXPECT_TRUE(xlconfig::VerifyAdminPassword(*merged, "another"));
  EXPECT_EQ(xlconfig::ReadAdminFile(file_.c_str()), merged);
  EXPECT_EQ(xlconfig::ReadAdminPrinterData(printer_), merged);

  // The file's fixed time stamps.
  std::filesystem::path host = Host(file_);
  // The time is read from the host file that Host maps the administrator file's path to.
  const auto written = std::filesystem::last_write_time(host);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), 940953600);  // 1999-10-26 16:00 UTC
}

// A scrambled record planted in the registry is read, applied, and then found rewritten in the
// hashed form.
TEST_F(AdminMachineTest, ScrambledRegistryRecordIsStoredHashedOnceRead) {
  WriteRegistry(xlconfig::ScrambleLegacyRecord(0x81, kPassword));
  int locked = 0;
  xl::DriverDevmode dm = Applied(&locked);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(dm.priv.adminLock, 0x81);
  EXPECT_EQ(dm.dm.dmCopies, 1);
  // With lock flags 0x81 the copies are forced to 1 but colour model 2 is kept, unlike with 0x8F.
  EXPECT_EQ(dm.priv.colorModel, 2);
  auto stored = xlconfig::ReadAdminRegistry(printer_);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(xlconfig::IsScrambledAdminRecord(*stored));
  EXPECT_TRUE(xlconfig::VerifyAdminPassword(*stored, kPassword));
}

// No copy of the record, and nothing else the machine keeps, holds the
// password in any form a reader could recover it from.
TEST_F(AdminMachineTest, PasswordNeverReachesAFile) {
  // Stores a record with everything locked and then syncs, so all three copies are written before
  // the scan.
  auto record = xlconfig::MakeAdminRecord(kPassword, 0x8F);
  ASSERT_TRUE(record);
  ASSERT_TRUE(xlconfig::StoreAdminRecord(printer_, *record));
  xlconfig::SyncAdminRecord(printer_);
  // The printer handle is closed before the machine's files are read.
  ClosePrinter(printer_);
  printer_ = nullptr;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Builds the UTF-16LE form of the ASCII password by following each byte with a zero byte.
    std::string wide;
    for (char c : std::string(kPassword)) {
      wide += c;
      wide += '\0';
    }
    EXPECT_EQ(bytes.find(kPassword), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(wide), std::string::npos) << entry.path();
  }
  // More than two regular files must have been scanned, so the search did cover the machine's
  // files.
  EXPECT_GT(files, 2u);
}

// The driver ships the factory record as its administrator file.
TEST_F(AdminMachineTest, ShippedAdministratorFileIsTheFactoryRecord) {
  // The shipped file must equal the factory record byte for byte, with no extra bytes.
  std::ifstream in(resources_ / "oakq5800.dat", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const AdminRecord factory = xlconfig::FactoryAdminRecord();
  EXPECT_EQ(bytes, std::string(factory.begin(), factory.end()));
}

}  // namespace
