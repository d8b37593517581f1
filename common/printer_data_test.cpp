/*
 * Tests the routines that keep a driver's settings in the spooler's printer data: the settings
 * block with its defaults, clamping and upgrade from a shorter layout, the tray-to-form table, the
 * job interval table, accessory remapping, form registration and writes that need administer
 * rights. Each fixture test installs a printer and acquires its binary model in SetUp, then
 * releases both in reverse order in TearDown. Most checks write through one call and read back
 * through its counterpart. Tests that need limited rights open a second handle with only use
 * access and close it themselves.
 */
#include "common/printer_data.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/model_machine_fixture.h"
#include "common/shared_model.h"

namespace model {
namespace {

class PrinterDataTest : public ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
    // The model is acquired for the printer InstallPrinter just created; the assertion stops the
    // test before any use of a null model.
    model_ = AcquireModel(printer_, false);
    ASSERT_NE(model_, nullptr);
  }
  void TearDown() override {
    // Released in the reverse order of SetUp: model, then shared model, then the base fixture's
    // printer.
    ReleaseModel(model_);
    DropSharedModel();
    ModelMachineTest::TearDown();
  }
  // One default selection byte per printer feature, the reference for blocks whose selections were
  // reset.
  std::vector<uint8_t> Defaults() {
    std::vector<uint8_t> sel(model_->PrinterFeatureCount());
    DefaultInstallableSelections(*model_, sel);
    return sel;
  }
  BinaryModel* model_ = nullptr;
};

TEST_F(PrinterDataTest, SettingsBlockDefaultsAndFreeMemory) {
  // With nothing stored yet, the block reports the metric and defaults flags, 40 MB free memory
  // and the current model's CRC.
  PrinterSettingsBlock c = ReadPrinterSettings(printer_, *model_, SettingsReader::kConfig, true);
  EXPECT_EQ(c.version, 0x010C);
  EXPECT_EQ(c.size, 108);
  EXPECT_EQ(c.flags, kSettingsMetric | kSettingsDefaults);
  EXPECT_EQ(c.freeMemory, 40u * 1048576);  // memory value of the first VMOption option
  EXPECT_EQ(c.waitTimeout, 300u);
  EXPECT_EQ(c.modelCrc, model_->Header().crc);
  ASSERT_EQ(c.installableCount, model_->PrinterFeatureCount());
  EXPECT_EQ(std::vector<uint8_t>(c.installable, c.installable + c.installableCount), Defaults());

  ASSERT_TRUE(WritePrinterDword(printer_, u"PrinterHT", 1));
  ASSERT_TRUE(WritePrinterDword(printer_, u"FreeMem", 50));  // KB: below the minimum
  PrinterSettingsBlock r = ReadPrinterSettings(printer_, *model_, SettingsReader::kRender, true);
  EXPECT_EQ(r.flags, kSettingsHalftone);
  // The 50 KB value is raised to a 100 KB floor and reported in bytes: 100 x 1024 = 102400.
  EXPECT_EQ(r.freeMemory, 102400u);
  ASSERT_TRUE(WritePrinterDword(printer_, u"FreeMem", 2048));
  // FreeMem is stored in kilobytes and reported in bytes, so 2048 KB gives 2 MB.
  EXPECT_EQ(ReadPrinterSettings(printer_, *model_, SettingsReader::kConfig, false).freeMemory,
            2048u * 1024);
  // A DWORD value stored with another type does not count.
  DWORD text[2] = {0x31, 0};
  // Same four-byte size as a valid entry, but with REG_SZ type, so only the type differs.
  ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"FreeMem"), REG_SZ,
                            reinterpret_cast<LPBYTE>(text), 4),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadPrinterSettings(printer_, *model_, SettingsReader::kConfig, false).freeMemory,
            40u * 1048576);
}

TEST_F(PrinterDataTest, SettingsBlockRoundTripAndModelChange) {
  PrinterSettingsBlock b = ReadPrinterSettings(printer_, *model_, SettingsReader::kConfig, false);
  b.flags |= kSettingsHalftone;
  b.freeMemory = 8 * 1048576;
  b.installable[0] = 1;
  // Memory is written in kilobytes (8 MB / 1024 = 8192) and the halftone flag as its own PrinterHT
  // DWORD.
  ASSERT_TRUE(WritePrinterSettings(printer_, b));
  DWORD v = 0;
  ASSERT_TRUE(ReadPrinterDword(printer_, u"FreeMem", &v));
  EXPECT_EQ(v, 8192u);
  ASSERT_TRUE(ReadPrinterDword(printer_, u"PrinterHT", &v));
  EXPECT_EQ(v, 1u);
  PrinterSettingsBlock back =
      ReadPrinterSettings(printer_, *model_, SettingsReader::kRender, false);
  EXPECT_EQ(0, std::memcmp(&back, &b, sizeof b));

  // Written for another description: new selections, same flags and memory.
  b.modelCrc ^= 0x5555;
  ASSERT_TRUE(WritePrinterSettings(printer_, b));
  back = ReadPrinterSettings(printer_, *model_, SettingsReader::kConfig, false);
  // On a CRC mismatch the reader stamps the current model's CRC in place of the stored one.
  EXPECT_EQ(back.modelCrc, model_->Header().crc);
  EXPECT_EQ(back.flags, b.flags);
  EXPECT_EQ(back.freeMemory, b.freeMemory);
  EXPECT_EQ(std::vector<uint8_t>(back.installable, back.installable + back.installableCount),
            Defaults());

  // An older, shorter block is upgraded into a zeroed 108-byte one.
  uint8_t old[44] = {};
  old[0] = 0x0A;  // version 0x010A
  old[1] = 0x01;
  // Byte 2 is the block size; bytes 8..11 hold free memory low byte first, so 0x20 at byte 10
  // gives 0x00200000.
  old[2] = 44;
  old[8] = 0x00;
  old[9] = 0x00;
  old[10] = 0x20;  // 2 MB free
  // Bytes 40..41 carry the CRC low byte first, so the old block counts as written for this model.
  old[40] = static_cast<uint8_t>(model_->Header().crc);
  old[41] = static_cast<uint8_t>(model_->Header().crc >> 8);
  ASSERT_TRUE(WritePrinterBlock(printer_, PrinterBlockKind::kPrinterData, old, sizeof old));
  back = ReadPrinterSettings(printer_, *model_, SettingsReader::kConfig, false);
  EXPECT_EQ(back.version, 0x010C);
  EXPECT_EQ(back.size, 108);
  EXPECT_EQ(back.freeMemory, 0x200000u);
  EXPECT_EQ(back.installableCount, 0);  // same model: the old selections are kept (none)
}

TEST_F(PrinterDataTest, TrayFormTable) {
  std::vector<TrayFormEntry> entries = {
      {u"Tray1", u"A4", u"", 1}, {u"Tray2", u"Letter", u"", 0}, {u"MP Tray", u"", u"", 1}};
  std::vector<BYTE> table = BuildTrayFormTable(entries);
  ASSERT_EQ(table.size(), 56u);  // 2 x (1 + (5+2+4) + (5+6+4)) + 2; the tray without a form is out
  // The first byte holds the total table size, which the reader checks against the buffer length.
  EXPECT_EQ(table[0], 56);
  ASSERT_TRUE(WritePrinterBlock(printer_, PrinterBlockKind::kTrayFormTable, table.data(),
                                static_cast<DWORD>(table.size())));
  std::vector<BYTE> read;
  ASSERT_TRUE(ReadPrinterBlock(printer_, PrinterBlockKind::kTrayFormTable, &read));
  EXPECT_EQ(read, table);

  TrayFormCursor cursor;
  ASSERT_TRUE(BeginTrayFormTable(read, &cursor));
  TrayFormEntry e;
  ASSERT_TRUE(ReadTrayFormEntry(&cursor, &e));
  EXPECT_EQ(e.tray, u"Tray1");
  EXPECT_EQ(e.form, u"A4");
  EXPECT_EQ(e.flag, 1);
  ASSERT_TRUE(ReadTrayFormEntry(&cursor, &e));
  EXPECT_EQ(e.form, u"Letter");
  EXPECT_EQ(e.flag, 0);
  EXPECT_FALSE(ReadTrayFormEntry(&cursor, &e));

  // The older form (no size unit, no flags) converts to the same table with zero flags.
  std::vector<BYTE> old(table.begin() + 2, table.end());
  old.erase(old.begin() + 20, old.begin() + 22);  // flag of the first entry
  // These indices refer to the vector already shortened by the first erase.
  old.erase(old.begin() + 48, old.begin() + 50);  // flag of the second
  std::vector<BYTE> upgraded;
  // The upgrade adds the size header and zero flags, which is why the expected table zeroes the
  // first entry's flag.
  ASSERT_TRUE(UpgradeTrayFormTable(old, &upgraded));
  std::vector<TrayFormEntry> unflagged = entries;
  unflagged[0].flag = 0;
  EXPECT_EQ(upgraded, BuildTrayFormTable(unflagged));
  old.push_back(0);
  old.push_back(0);
  EXPECT_FALSE(UpgradeTrayFormTable(old, &upgraded));  // entries end before the table does

  // A table whose size unit disagrees, or that is cut short, is refused.
  std::vector<BYTE> cut(table.begin(), table.begin() + 30);
  EXPECT_FALSE(BeginTrayFormTable(cut, &cursor));
  // With the header matching the 30-byte length, only the first entry is complete.
  cut[0] = 30;
  ASSERT_TRUE(BeginTrayFormTable(cut, &cursor));
  ASSERT_TRUE(ReadTrayFormEntry(&cursor, &e));
  EXPECT_FALSE(ReadTrayFormEntry(&cursor, &e));

  // A size value that disagrees with the stored block makes the read fail.
  ASSERT_TRUE(WritePrinterDword(printer_, u"TrayFormSize", 60));
  EXPECT_FALSE(ReadPrinterBlock(printer_, PrinterBlockKind::kTrayFormTable, &read));
}

TEST(AccessoriesTest, RemapToPrinterDataForm) {
  struct Case {
    const char* value;
    DWORD optionTray;
    DWORD acc;
  } cases[] = {
      {"x0003,x0000", 1, 1}, {"x0003,x0000", 0xFF, 3},
      {"4096,0", 0xFF, 4},   {"x1603,x0000", 0xFF, 0x37},
      {"0,1", 0xFF, 0},      {"-1,0", 0xFF, 0x37},
      {"", 0xFF, 0},         {"x0001", 0xFF, 1},
  };
  // The same string gives 1 with option tray 1 but 3 with 0xFF, so the tray argument changes the
  // result.
  for (const Case& c : cases) {
    EXPECT_EQ(RemapAccessories(c.value, c.optionTray), c.acc) << c.value;
  }
}

TEST(JobIntervalTableTest, RoundTripAndShortBlocks) {
  JobIntervalEntry e{};
  // Twelve bytes copy the eleven characters and the terminating NUL.
  std::memcpy(e.portName, "IP_10.0.0.7", 12);
  e.lastInterval = 90;
  e.historyCount = 2;
  e.history[0] = 30;
  e.history[1] = 60;
  std::vector<JobIntervalEntry> two = {e, e};
  two[1].portName[0] = 'L';
  std::vector<BYTE> block = BuildJobIntervalTable(two);
  // A four-byte header holding the entry count, then 136 bytes per entry.
  ASSERT_EQ(block.size(), 4u + 2 * 136);
  EXPECT_EQ(block[0], 2);
  EXPECT_EQ(block[4 + 32], 90);  // interval at offset 32 of the first entry
  auto back = ParseJobIntervalTable(block);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::string(back[1].portName), "LP_10.0.0.7");
  EXPECT_EQ(back[0].history[1], 60u);

  // A count beyond the block, a history count beyond 20.
  block[0] = 9;
  // Byte 52 of the first entry is its history count; 77 comes back clamped to 20.
  block[4 + 52] = 77;
  // Dropping the last byte leaves the second entry incomplete, so the claimed count of nine yields
  // one entry.
  back = ParseJobIntervalTable(std::span(block).first(block.size() - 1));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].historyCount, 20u);
  // Fewer than the four header bytes yield no entries.
  EXPECT_TRUE(ParseJobIntervalTable(std::span(block).first(3)).empty());
}

// The first call only reports the needed size; the returned structs point their names into buffer,
// which must outlive the vector.
std::vector<FORM_INFO_1W> Forms(HANDLE printer, std::vector<BYTE>& buffer) {
  DWORD needed = 0, count = 0;
  EnumFormsW(printer, 1, nullptr, 0, &needed, &count);
  buffer.assign(needed, 0);
  EXPECT_TRUE(EnumFormsW(printer, 1, buffer.data(), needed, &needed, &count));
  const auto* f = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
  return {f, f + count};
}

// Returns a pointer into forms, valid only while that vector stays unchanged.
const FORM_INFO_1W* FindForm(const std::vector<FORM_INFO_1W>& forms, std::u16string_view name) {
  for (const FORM_INFO_1W& f : forms) {
    if (name == f.pName) {
      return &f;
    }
  }
  return nullptr;
}

// Through a handle without the right to change the printer, nothing is
// reported as written.
TEST_F(PrinterDataTest, WritesWithoutAdministerAccessFail) {
  // A handle with only use access; printer_ keeps the rights the settings read needs.
  HANDLE user = OpenByName(PRINTER_ACCESS_USE);
  ASSERT_NE(user, nullptr);
  const PrinterSettingsBlock b =
      ReadPrinterSettings(printer_, *model_, SettingsReader::kConfig, false);
  EXPECT_FALSE(WritePrinterSettings(user, b));
  EXPECT_FALSE(RegisterForms(user, *model_));
  EXPECT_FALSE(ReregisterForms(user, *model_));
  ClosePrinter(user);
}

TEST_F(PrinterDataTest, FormsAreRegisteredOnceAndReplaceUserForms) {
  ASSERT_TRUE(RegisterForms(printer_, *model_));
  DWORD state = 0;
  ASSERT_TRUE(ReadPrinterDword(printer_, u"Forms?", &state));
  EXPECT_EQ(state, 2u);
  std::vector<BYTE> buf;
  auto forms = Forms(printer_, buf);
  const FORM_INFO_1W* a4long = FindForm(forms, u"A4 Long");
  ASSERT_NE(a4long, nullptr);
  EXPECT_EQ(a4long->Flags, static_cast<DWORD>(FORM_PRINTER));
  // Form sizes are thousandths of a millimetre: 210 mm by 405 mm, with the imageable area spanning
  // the full width.
  EXPECT_NEAR(a4long->Size.cx, 210000, 10);
  EXPECT_NEAR(a4long->Size.cy, 405000, 10);
  EXPECT_EQ(a4long->ImageableArea.right, a4long->Size.cx);
  EXPECT_EQ(FindForm(forms, u"User Defined Size"), nullptr);  // no size of its own

  // Added only once: a form deleted afterwards does not come back.
  ASSERT_TRUE(DeleteFormW(printer_, const_cast<LPWSTR>(u"A4 Long")));
  EXPECT_TRUE(RegisterForms(printer_, *model_));
  EXPECT_EQ(FindForm(Forms(printer_, buf), u"A4 Long"), nullptr);

  // A user form named like a model paper is replaced by the printer form on upgrade.
  FORM_INFO_1W user{};
  user.Flags = FORM_USER;
  user.pName = const_cast<LPWSTR>(u"Organizer K");
  user.Size = {1000, 1000};
  user.ImageableArea = {0, 0, 1000, 1000};
  // Result ignored: this only clears any form of that name so AddFormW can add it.
  DeleteFormW(printer_, user.pName);
  ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&user))) << GetLastError();
  // Replaces the 1 mm user form with the model's 95.25 mm printer form and brings back A4 Long
  // deleted above.
  EXPECT_TRUE(ReregisterForms(printer_, *model_));
  forms = Forms(printer_, buf);
  const FORM_INFO_1W* k = FindForm(forms, u"Organizer K");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->Flags, static_cast<DWORD>(FORM_PRINTER));
  EXPECT_NEAR(k->Size.cx, 95250, 10);
  EXPECT_NE(FindForm(forms, u"A4 Long"), nullptr);
  ASSERT_TRUE(ReadPrinterDword(printer_, u"Forms?", &state));
  EXPECT_EQ(state, 2u);
}

TEST_F(PrinterDataTest, AdminWriteAndHalftoneInfo) {
  HANDLE user = OpenByName(PRINTER_ACCESS_USE);
  ASSERT_NE(user, nullptr);
  uint32_t jit = 0;
  // The plain call fails through the use-only handle, while SetPrinterDataAsAdmin writes the same
  // value.
  EXPECT_NE(SetPrinterDataW(user, const_cast<LPWSTR>(u"JIT"), REG_BINARY,
                            reinterpret_cast<LPBYTE>(&jit), 4),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SetPrinterDataAsAdmin(user, u"JIT", REG_BINARY, &jit, 4),
            static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(user);

  uint8_t ht[kDevHtInfoSize];
  // Each byte holds its own index, so a shifted or truncated copy fails the comparison.
  for (size_t i = 0; i < sizeof ht; ++i) {
    ht[i] = static_cast<uint8_t>(i);
  }
  ASSERT_TRUE(WriteHalftoneInfo(printer_, ht));
  uint8_t back[200] = {};
  DWORD type = 0, needed = 0;
  ASSERT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"CurDevHTInfo"), &type, back, sizeof back,
                            &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The 200-byte buffer must hold kDevHtInfoSize bytes; needed reports exactly the stored size.
  EXPECT_EQ(needed, kDevHtInfoSize);
  EXPECT_EQ(0, std::memcmp(back, ht, sizeof ht));
}

}  // namespace
}  // namespace model
