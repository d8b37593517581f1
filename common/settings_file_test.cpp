/*
 * Tests the settings-file readers and writers against a fixture machine: number and list parsing,
 * each reader group applied to a metric default devmode, the save gate keyed on "SaveSetting",
 * byte-exact saved files, read-only failure, watermark import, file copying and path resolution.
 * Each fixture test starts from Default(true) and writes its settings text to the one path behind
 * File, so calling File again replaces the file's contents and reassigning d_ starts over from a
 * fresh default. Value reads whatever file path_ names at the time, and some tests repoint path_
 * at other files before reading.
 */
#include "common/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/devmode_core.h"
#include "common/devmode_defaults.h"
#include "common/devmode_test_fixture.h"

namespace xl {
namespace {

TEST(SettingsValues, NumbersAndLists) {
  struct Hex {
    const char16_t* text;
    DWORD value;
  } hex[] = {{u"x0002", 2}, {u"2", 2}, {u"x00ff", 255}, {u"x0A0b", 0x0A0B}, {u"", 0}, {u"x", 0}};
  for (const Hex& c : hex) {
    EXPECT_EQ(HexValue(c.text), c.value)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  EXPECT_EQ(DecimalValue(u"-12"), -12);
  // Decimal parsing stops at the first non-digit, so "7x" reads as 7 rather than failing.
  EXPECT_EQ(DecimalValue(u"7x"), 7);
  EXPECT_EQ(DecimalValue(u""), 0);
  // Items are counted by commas from zero: item 2 sits between two adjacent commas and is empty,
  // and item 4 lies past the last comma, so it is also empty rather than an error.
  const char16_t* list = u"x0100,-1,,Name";
  EXPECT_EQ(ListHex(list, 0), 0x100u);
  EXPECT_EQ(ListDecimal(list, 1), -1);
  EXPECT_EQ(ListText(list, 2), u"");
  EXPECT_EQ(ListText(list, 3), u"Name");
  EXPECT_EQ(ListText(list, 4), u"");
}

class SettingsFileTest : public DevmodeMachineTest {
 protected:
  void SetUp() override {
    DevmodeMachineTest::SetUp();
    // True asks for the metric default, and every test below assumes it unless it reloads d_ with
    // false.
    d_ = Default(true);
  }
  // A settings file at C:\settings\test.dat holding `text`.
  LPCWSTR File(const std::string& text) {
    WriteFile(path_, text);
    // WCHAR and char16_t are both 16-bit on Windows, which is what lets the u16string's buffer
    // pass as an LPCWSTR. The pointer stays valid only until path_ is next changed.
    return reinterpret_cast<LPCWSTR>(path_.c_str());
  }
  std::string Value(const char16_t* section, const char16_t* key) {
    WString value;
    // 199 is the character limit handed to ReadSetting. "<absent>" keeps a missing key
    // distinguishable from a present key with an empty value, which Narrow would turn into "".
    if (!ReadSetting(section, key, &value, 199, reinterpret_cast<LPCWSTR>(path_.c_str()))) {
      return "<absent>";
    }
    return Narrow(value);
  }
  std::u16string path_ = u"C:\\settings\\test.dat";
  std::unique_ptr<DriverDevmode> d_;
};

TEST_F(SettingsFileTest, AbsentAndEmptyKeys) {
  LPCWSTR file = File("[Default Setting]\r\ncopies=\r\n");
  WString v;
  EXPECT_TRUE(ReadSetting(kDefaultSettingSection, u"copies", &v, 199, file));
  EXPECT_EQ(v, u"");
  EXPECT_FALSE(ReadSetting(kDefaultSettingSection, u"orient", &v, 199, file));
  // Non-default values are set first so the assertions can tell a written field from one that was
  // left alone.
  d_->dm.dmCopies = 4;
  d_->dm.dmOrientation = 2;
  ReadPaperAndTrays(d_.get(), true, file);
  // A present but empty key still counts: it parses as number 0 and overwrites the 4.
  EXPECT_EQ(d_->dm.dmCopies, 0);       // present, empty: number 0
  EXPECT_EQ(d_->dm.dmOrientation, 2);  // absent: untouched
}

TEST_F(SettingsFileTest, PaperAndTrayRules) {
  // Orientation digits are hexadecimal either way.
  ReadPaperAndTrays(d_.get(), true, File("[Default Setting]\r\norient=x0002\r\n"));
  EXPECT_EQ(d_->dm.dmOrientation, 2);
  d_ = Default(true);
  ReadPaperAndTrays(d_.get(), true, File("[Default Setting]\r\norient=2\r\n"));
  EXPECT_EQ(d_->dm.dmOrientation, 2);

  // A3 without a Scaling key: fit to A4 on a metric machine, one page a sheet.
  d_ = Default(true);
  d_->priv.multiPage = 4;
  // MultiPage=4 in the file is overridden: the A3 rule forces one page a sheet after the key is
  // read.
  ReadPaperAndTrays(d_.get(), true, File("[Default Setting]\r\npaper_NT=8\r\nMultiPage=4\r\n"));
  EXPECT_EQ(d_->dm.dmPaperSize, 8);
  EXPECT_EQ(d_->priv.scaling, 1);
  EXPECT_EQ(d_->priv.fitPaperSize, 9);
  EXPECT_EQ(d_->priv.multiPage, 1);
  d_ = Default(false);
  // The same paper on a non-metric default fits to size 1 instead of 9.
  ReadPaperAndTrays(d_.get(), false, File("[Default Setting]\r\npaper_NT=8\r\n"));
  EXPECT_EQ(d_->priv.fitPaperSize, 1);

  // A user-defined paper takes its size from "Default Paper".
  d_ = Default(true);
  ReadPaperAndTrays(d_.get(), true,
                    File("[Default Setting]\r\npaper_NT=256\r\nUserName=Card\r\nColorMono=4\r\n"
                         "[Default Paper]\r\nCard=1000,1500,1\r\n"));
  EXPECT_EQ(d_->dm.dmPaperSize, 256);
  EXPECT_EQ(FieldText(d_->priv.customPaperName), u"Card");
  EXPECT_EQ(d_->priv.customWidth, 1000);
  EXPECT_EQ(d_->priv.customHeight, 1500);
  EXPECT_EQ(d_->priv.customUnit, 1);
  EXPECT_EQ(d_->priv.colorModel, 2);
  EXPECT_EQ(d_->priv.colorSubMode, 0x8004);
}

TEST_F(SettingsFileTest, AdministratorLockSkipsLockedKeys) {
  const std::string text =
      "[Default Setting]\r\ncopies=5\r\nColorMono=1\r\nMultiPage=2\r\nWMark=x0001\r\n";
  // With bit 7 set, the low bits choose which groups are locked. Here copies, colour, layout and
  // watermark all keep their defaults despite the file.
  d_->priv.adminLock = 0x8F;
  ReadAllSettings(d_.get(), true, nullptr, File(text));
  EXPECT_EQ(d_->dm.dmCopies, 1);
  EXPECT_EQ(d_->priv.colorModel, 2);
  EXPECT_EQ(d_->priv.multiPage, 1);
  EXPECT_EQ(d_->priv.wmarkFlags, 0u);
  d_ = Default(true);
  d_->priv.adminLock = 0x0F;  // bits without bit 7 lock nothing
  ReadAllSettings(d_.get(), true, nullptr, File(text));
  EXPECT_EQ(d_->dm.dmCopies, 5);
  EXPECT_EQ(d_->priv.colorModel, 1);
  EXPECT_EQ(d_->priv.multiPage, 2);
  EXPECT_EQ(d_->priv.wmarkFlags, 1u);
}

TEST_F(SettingsFileTest, DuplexAndBookletRules) {
  struct Case {
    const char* what;
    const char* mduplex;
    WORD deviceFlags;
    short orientation;
    LONG multiPage;
    WORD flags;
    short dmDuplex;
  } cases[] = {
      {"long edge with unit", "x0301", 1, 1, 1, 0x0301, 3},
      {"binding kind 2 portrait", "x0302", 1, 1, 1, 0x0302, 2},
      {"binding kind 2 landscape", "x0302", 1, 2, 1, 0x0302, 3},
      {"binding kind 0", "x0300", 1, 1, 1, 0x0300, 2},
      {"no unit: bit 9 dropped, simplex", "x0301", 0, 1, 1, 0x0101, 1},
      {"off", "x0000", 1, 1, 1, 0x0000, 1},
  };
  for (const Case& c : cases) {
    d_ = Default(true);
    d_->priv.deviceFlags = c.deviceFlags;
    d_->dm.dmOrientation = c.orientation;
    d_->priv.multiPage = c.multiPage;
    ReadDuplexAndBooklet(d_.get(),
                         File(std::string("[Default Setting]\r\nMDuplex=") + c.mduplex + "\r\n"));
    EXPECT_EQ(d_->priv.duplexFlags, c.flags) << c.what;
    EXPECT_EQ(d_->dm.dmDuplex, c.dmDuplex) << c.what;
  }
  // Booklet with a duplex unit: two pages a sheet, and a paper the unit can
  // fold (A5 is not one of them, so the document becomes Letter).
  d_ = Default(true);
  d_->priv.deviceFlags = 1;
  d_->dm.dmPaperSize = 11;
  d_->priv.paperNT = 11;
  ReadDuplexAndBooklet(d_.get(), File("[Default Setting]\r\nMDuplex=x0300\r\nBooklet=1\r\n"));
  EXPECT_EQ(d_->priv.booklet, 1);
  EXPECT_EQ(d_->priv.multiPage, 2);
  EXPECT_EQ(d_->priv.paperNT, 1);
  // With the layout locked and one page a sheet, the booklet is cancelled.
  d_ = Default(true);
  d_->priv.deviceFlags = 1;
  // 0x82 sets bit 7, which makes the low bits effective, and the test comment names the layout as
  // the locked group. With multiPage held at 1, a booklet cannot be kept.
  d_->priv.adminLock = 0x82;
  ReadDuplexAndBooklet(d_.get(), File("[Default Setting]\r\nMDuplex=x0300\r\nBooklet=1\r\n"));
  EXPECT_EQ(d_->priv.booklet, 0);
  EXPECT_EQ(d_->priv.multiPage, 1);
}

TEST_F(SettingsFileTest, WatermarkFlagsAndAccessories) {
  // The single value x00c5 sets four fields: the enable flag, the raster operation,
  // first-page-only and the placement. The expected numbers below pin that mapping.
  ReadWatermark(d_.get(), nullptr, File("[Default Setting]\r\nWMark=x00c5\r\n"));
  const JobTicketBlock& t = d_->priv.jobTicket;
  EXPECT_EQ(d_->priv.wmarkFlags, 1u);
  EXPECT_EQ(t.wmarkRop, 0x00CC0020u);
  EXPECT_EQ(t.wmarkFirstPageOnly, 1);
  EXPECT_EQ(t.wmarkPlacement, 20u);

  d_ = Default(true);
  d_->dm.dmDefaultSource = 2;
  d_->priv.tray = 2;
  d_->priv.duplexFlags = 0x0200;
  ReadAccessories(d_.get(),
                  File("[Default Setting]\r\nAccessories=x0008,x0000\r\nPrinterMemory=128\r\n"));
  EXPECT_EQ(d_->priv.accessories, 0x08u);
  EXPECT_EQ(d_->priv.storageFlags & 0x41, 0x01);
  EXPECT_EQ(d_->priv.printerMemory, 128);
  // Accessories x0008 leaves no second tray, so a default source or tray of 2 is moved to 7. The
  // duplex flags are cleared because no usable unit remains.
  EXPECT_EQ(d_->dm.dmDefaultSource, 7);  // no second tray
  EXPECT_EQ(d_->priv.tray, 7);
  EXPECT_EQ(d_->priv.duplexFlags, 0);  // no duplex unit usable
}

TEST_F(SettingsFileTest, SaveWritesOnlyWhenAskedAndReadsBack) {
  d_->dm.dmOrientation = 2;
  d_->dm.dmCopies = 7;
  SetColorMono(d_->priv, 4);
  d_->priv.sleepTime = 30;
  d_->priv.sleepFlags = 3;
  d_->priv.macroFlags = 0x01;
  d_->priv.macroOverlay = 1;
  d_->priv.macroId = 12;
  SetField(d_->priv.macroName, u"FORM");
  d_->priv.colorTable[3][2] = -5;
  d_->priv.calibData[7][10] = 99;
  d_->priv.mopyFlags = 0x0107;
  d_->priv.dtWmarkFont.lfHeight = -20;
  SetField(d_->priv.dtWmarkFont.lfFaceName, u"Courier");
  d_->priv.dtWmarkBack = 0x00123456;

  const std::string untouched = "[Default Setting]\r\nSaveSetting=0\r\n";
  // Both saves return false without writing: SaveSetting=0 leaves the file byte-identical, and a
  // file with no SaveSetting key gets no values either.
  EXPECT_FALSE(SaveAllSettings(*d_, nullptr, File(untouched)));
  EXPECT_EQ(ReadFile(path_), untouched);
  EXPECT_FALSE(SaveAllSettings(*d_, nullptr, File("[Default Setting]\r\n")));
  EXPECT_EQ(Value(u"Default Setting", u"copies"), "<absent>");

  LPCWSTR file = File("[Default Setting]\r\nSaveSetting=1\r\n");
  EXPECT_TRUE(SaveAllSettings(*d_, nullptr, file));
  EXPECT_EQ(Value(u"Default Setting", u"SaveSetting"), "0");
  EXPECT_EQ(Value(u"Default Setting", u"orient"), "x0002");
  EXPECT_EQ(Value(u"Default Setting", u"ColorMono"), "4");
  EXPECT_EQ(Value(u"Default Setting", u"Sleep"), "30,x0003");
  EXPECT_EQ(Value(u"Default Setting", u"Macro"), "x0005,12,1,FORM");
  // mopyFlags 0x0107 is saved as only x0100 plus -1, so the read-back assertions below do not
  // check Mopy.
  EXPECT_EQ(Value(u"Default Setting", u"Mopy"), "x0100,-1");
  // These are the default document's tray papers. Nothing in this test changed them, yet all
  // writers ran.
  EXPECT_EQ(Value(u"Default Setting", u"TraysPaper_NT"), "-2,-2,-1,-1,-2,-2,-1,-1,-2,-2");
  EXPECT_EQ(Value(u"Default Color", u"3"), "0,0,-5,0,0,0");
  // Saved once: a second save writes nothing.
  const std::string saved = ReadFile(path_);
  // The first save reset SaveSetting to 0, so even a completely different devmode leaves the file
  // unchanged.
  EXPECT_FALSE(SaveAllSettings(*Default(true), nullptr, file));
  EXPECT_EQ(ReadFile(path_), saved);

  // Everything written reads back into a fresh default.
  d_->priv.dtWmarkFlag = 0x86;
  // Individual writers do not consult SaveSetting. This writes the stamp group even though
  // SaveSetting is now 0, so dtWmarkFlag can be checked on read-back.
  EXPECT_TRUE(WriteDeviceOptions(*d_, kOptStamp, file));
  auto back = Default(true);
  ReadAllSettings(back.get(), true, nullptr, file);
  EXPECT_EQ(back->dm.dmOrientation, 2);
  EXPECT_EQ(back->dm.dmCopies, 7);
  EXPECT_EQ(ColorMonoValue(back->priv), 4);
  EXPECT_EQ(back->priv.sleepTime, 30);
  EXPECT_EQ(back->priv.sleepFlags, 3u);
  EXPECT_EQ(back->priv.macroFlags, 0x01);
  EXPECT_EQ(back->priv.macroOverlay, 1);
  EXPECT_EQ(back->priv.macroId, 12u);
  EXPECT_EQ(FieldText(back->priv.macroName), u"FORM");
  EXPECT_EQ(back->priv.colorTable[3][2], -5);
  EXPECT_EQ(back->priv.calibData[7][10], 99);
  EXPECT_EQ(back->priv.dtWmarkFlag, 0x86u);
  EXPECT_EQ(back->priv.dtWmarkFont.lfHeight, -20);
  EXPECT_EQ(FieldText(back->priv.dtWmarkFont.lfFaceName), u"Courier");
  EXPECT_EQ(back->priv.dtWmarkBack, 0x00123456u);
  // Reading every group into a valid default must still produce a devmode that passes the
  // private-part check.
  EXPECT_TRUE(IsValidPrivate(&back->dm));
}

// Saving writes the bytes the settings files have always had: the factory
// files read and saved again, and a document with every group changed saved
// into an empty file, against files kept in tests/data/settings (written anew
// from the current output when XL_UPDATE_GOLDEN is set).
TEST_F(SettingsFileTest, SavedFilesKeepTheirBytes) {
  const char* src = std::getenv("XL_SOURCE_ROOT");
  // The golden files and the factory resources are located through XL_SOURCE_ROOT, so the test
  // cannot run without it.
  ASSERT_NE(src, nullptr);
  const std::filesystem::path root(src);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto check = [&](const char* golden, const DriverDevmode& d, std::string text) {
    LPCWSTR file = File(text);
    EXPECT_TRUE(SaveAllSettings(d, nullptr, file)) << golden;
    const std::filesystem::path expected = root / "tests" / "data" / "settings" / golden;
    // In update mode the current output is written as the expected file before the comparison, so
    // the comparison cannot fail in that run.
    if (std::getenv("XL_UPDATE_GOLDEN") != nullptr) {
      std::filesystem::create_directories(expected.parent_path());
      std::ofstream(expected, std::ios::binary) << ReadFile(path_);
    }
    EXPECT_EQ(ReadFile(path_), slurp(expected)) << golden;
  };
  for (const char* name : {"odkq5800.dat", "oekq5800.dat"}) {
    std::string text = slurp(root / "resources" / "kq5800" / name);
    const size_t at = text.find("SaveSetting=0");
    ASSERT_NE(at, std::string::npos) << name;
    // "SaveSetting=0" has 13 characters, so offset 12 is the '0'. Turning it into '1' makes the
    // factory file ask to be saved.
    text[at + 12] = '1';
    auto d = Default(true);
    // The factory text is read into a default and then saved over that same text. The golden file
    // therefore captures a round trip of the shipped settings.
    ReadAllSettings(d.get(), true, nullptr, File(text));
    check((std::string(name) + ".saved").c_str(), *d, text);
  }

  DriverDevmode& d = *d_;
  d.priv.paperNT = 256;
  d.dm.dmPaperSize = 256;
  SetField(d.priv.customPaperName, u"Card");
  d.priv.customWidth = 1000;
  d.priv.customHeight = 1500;
  // A negative multiPage and the other non-default values make sure every group writes something
  // that differs from the factory files.
  d.priv.multiPage = -4;
  d.dm.dmCopies = 12;
  d.priv.duplexFlags = 0x0302;
  d.priv.booklet = 1;
  d.priv.bindFlags = 0x02;
  d.priv.bindMargin = 40;
  d.priv.jobTicket.wmarkPlacement = 4;
  d.priv.jobTicket.wmarkFirstPageOnly = 1;
  d.priv.wmarkFlags = 1;
  d.priv.scaling = 2;
  d.priv.scalingSize = 250;
  d.priv.imageProcess = 2;
  d.priv.macroFlags = 0x02;
  d.priv.macroOverlay = 1;
  SetField(d.priv.macroName, u"LOGO");
  d.priv.optionFlags |= PrivateDevmode::kOptionEnhanceLine;
  d.priv.miscFlags &= ~PrivateDevmode::kMiscPosterAutoRes;
  d.priv.dtWmarkFlag = 0x86;
  SetField(d.priv.jobTicket.idStampName, u"Desk 4");
  d.priv.calibData[2][5] = 200;
  d.priv.colorTable[11][5] = -30;
  d.priv.accessories = 0x00010005;
  d.priv.printerMemory = 512;
  check("document.saved", d, "[Default Setting]\r\nSaveSetting=1\r\n");
}

// A settings file that cannot be written: every writer says so, and the file
// keeps its bytes, its request to save among them.
TEST_F(SettingsFileTest, WritesToAReadOnlyFileFail) {
  const std::string text = "[Default Setting]\r\nSaveSetting=1\r\n";
  LPCWSTR file = File(text);
  // The attribute is restored at the end because later tests rewrite the same path through File.
  ASSERT_TRUE(SetFileAttributesW(file, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(SaveAllSettings(*d_, nullptr, file));
  EXPECT_FALSE(WritePaperAndTrays(*d_, file));
  EXPECT_FALSE(WriteColorTable(*d_, 3, file));
  EXPECT_FALSE(WriteDeviceOptions(*d_, kOptSleep, file));
  // None of the failed writers may leave partial output, so SaveSetting=1 survives the failed
  // save.
  EXPECT_EQ(ReadFile(path_), text);
  ASSERT_TRUE(SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL));
}

TEST_F(SettingsFileTest, WatermarksImportIntoTheMachineList) {
  const std::u16string machine = WatermarkFilePath();
  // The machine list already defines DRAFT with its own string. The settings file's DRAFT must not
  // replace it, while SECRET, which the list lacks, is added.
  WriteFile(machine, "[:vlwatermark:]\r\n0=DRAFT\r\n[DRAFT]\r\nStrings=MINE\r\n");
  LPCWSTR file = File(
      "[Default Setting]\r\nWMark=x0001\r\n"
      "[Default WMark]\r\nCurrent=1\r\nOther=-1\r\n"
      "[:vlwatermark:]\r\n0=DRAFT\r\n1=SECRET\r\n"
      "[DRAFT]\r\nStrings=SHIPPED\r\n[SECRET]\r\nStrings=SECRET\r\nSize=72\r\n");
  // A non-null target turns on the import. The "Default WMark" keys are copied into that section
  // of the machine list.
  ReadWatermark(d_.get(), u"Xeo kq5800", file);
  // Value now reads the machine list instead of the settings file.
  path_ = machine;
  EXPECT_EQ(Value(u":vlwatermark:", u"0"), "DRAFT");
  EXPECT_EQ(Value(u":vlwatermark:", u"1"), "SECRET");
  EXPECT_EQ(Value(u"DRAFT", u"Strings"), "MINE");  // an existing definition stays
  EXPECT_EQ(Value(u"SECRET", u"Size"), "72");
  EXPECT_EQ(Value(u"Xeo kq5800", u"Current"), "1");
  EXPECT_EQ(Value(u"Xeo kq5800", u"Other"), "-1");
}

TEST_F(SettingsFileTest, CopyAndLocations) {
  // The 150-character UserName tests the 100-character limit of key-by-key copying.
  LPCWSTR from = File("[Default Setting]\r\ncopies=2\r\nUserName=" + std::string(150, 'n') +
                      "\r\n[Other]\r\nA=1\r\n");
  std::u16string to = u"C:\\settings\\copy.dat";
  WriteFile(to, "[Other]\r\nB=2\r\n");
  // The target already holds [Other] B=2, so the copy must merge into it and must not replace the
  // file.
  ASSERT_TRUE(CopySettingsFile(from, reinterpret_cast<LPCWSTR>(to.c_str()), true));
  path_ = to;
  EXPECT_EQ(Value(u"Default Setting", u"copies"), "2");
  EXPECT_EQ(Value(u"Default Setting", u"UserName").size(), 100u);
  EXPECT_EQ(Value(u"Other", u"A"), "1");
  EXPECT_EQ(Value(u"Other", u"B"), "2");  // key by key keeps the target's others

  // File names from printer data name files in fixed folders only.
  WCHAR system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(InitPath(printer_), std::u16string(system, n) + u"\\odkq5800.dat");
  SetText(u"Init", u"site.dat");
  EXPECT_EQ(InitPath(printer_), std::u16string(system, n) + u"\\site.dat");
  // Names that climb out with "..", carry a drive, contain either slash or are empty are rejected,
  // and the default name in the system directory is used instead.
  for (const char16_t* bad : {u"..\\win.ini", u"C:\\boot.ini", u"sub/x.dat", u"a\\b.dat", u""}) {
    SetText(u"Init", bad);
    EXPECT_EQ(InitPath(printer_), std::u16string(system, n) + u"\\odkq5800.dat");
  }
  EXPECT_EQ(ExInitPath(printer_), DriverFolder() + u"oekq5800.dat");
  std::filesystem::copy_file(resources_ / "oekq5800.dat", Host(DriverFolder() + u"oekq5800.dat"));
  // The shipped master's low four bits of ModelFeatures come to 1. The per-machine file does not
  // exist here, so its value falls back to 0.
  EXPECT_EQ(ReadModelFeatures(ExInitPath(printer_).c_str()), 1u);
  EXPECT_EQ(ReadModelFeatures(InitPath(printer_).c_str()), 0u);  // no such file
  // ExInit is held to the driver folder in the same way: a parent-relative name falls back to the
  // default master name.
  SetText(u"ExInit", u"..\\..\\x.dat");
  EXPECT_EQ(ExInitPath(printer_), DriverFolder() + u"oekq5800.dat");
}

}  // namespace
}  // namespace xl
