/*
 * Exercises the colour setup path of the raster renderer. SetupColorParams reads the job's private
 * settings into a ColorState and splits a caller's work area into a colour table followed by
 * curves. LoadColorTables then fills those regions, using built-in tables when no colour library
 * is found. The fixture holds one settings block, one state and a work area pre-filled with 0xEE
 * so unwritten bytes stay visible. Each test calls Setup before Load because loading uses the
 * pointers and states that setup leaves. Later tests pass a previous state to check what a reset
 * keeps, and a machine-backed fixture stores printer defaults to check where calibration values
 * come from.
 */
#include "render/raster/color_setup.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/model_machine_fixture.h"

namespace xl::raster {
namespace {

// Title of the built-in Match Monitor record for the non-CAPT, improve-gray-off case, which is
// what a default-settings job loads in several tests below.
constexpr char kMatchMonitorTitle[] =
    "QX-70xxC 600dpi ImpGray=OFF Ver1.07 (2007/07/11) Match Monitor";

// A DEVMODE the driver accepts, colour Normal, no adjustments.
std::unique_ptr<DriverDevmode> MakeDevmode() {
  auto dm = std::make_unique<DriverDevmode>();
  // Zeroing the whole block first leaves every field not set below at 0, so colorMode and
  // colorTableIndex start at 0, which setup reads as Match Monitor with adjustment set 0.
  std::memset(dm.get(), 0, sizeof *dm);
  // The spec version, private version and signature are the fields the stored-defaults test
  // damages one at a time; a stored block with any of them changed is passed over.
  dm->dm.dmSpecVersion = kDevmodeSpecVersion;
  dm->dm.dmSize = kPublicDevmodeSize;
  dm->dm.dmDriverExtra = kPrivateDevmodeSize;
  dm->priv.privateVersion = kPrivateVersion;
  std::memcpy(dm->priv.signature, "PRIV", 4);
  // Setup writes colorModel back to 2 even when a test sets it to 1 beforehand, so this default
  // matches what setup leaves.
  dm->priv.colorModel = 2;
  return dm;
}

// Distinct fill values show which set and which source a result came from, e.g. job (1, 2), global
// default (30, 31), per-user default (40, 41).
void FillCalibration(PrivateDevmode& p, BYTE first, BYTE second) {
  std::memset(p.calibData, first, sizeof p.calibData);
  std::memset(p.calibData2, second, sizeof p.calibData2);
}

// The calibration values sit in the curves block from kCalibrationValues at every second byte; the
// byte after each one is written as 0, so only the even bytes are collected.
std::vector<BYTE> StoredCalibration(const ColorParams& cp) {
  std::vector<BYTE> out;
  for (size_t i = 0; i < kCalibrationCount; ++i) {
    out.push_back(cp.curves[kCalibrationValues + 2 * i]);
  }
  return out;
}

// Reference bytes that a loaded work area is compared against; the parse result is dereferenced
// unchecked, so every built-in record must parse.
std::span<const BYTE> BuiltinData(WORD kind, bool capt, bool improveGray) {
  return ParseColorTableRecord(BuiltinColorTable(kind, capt, improveGray))->data;
}

class ColorSetupTest : public ::testing::Test {
 protected:
  // A null previous state means a fresh job rather than a reset.
  void Setup(BYTE colorCode, const PreviousColor* previous = nullptr) {
    SetupColorParams(cs_, dm_->priv, colorCode, area_, previous);
  }
  // With no printer handle and no data file, no library can be located, so loading falls back to
  // the built-in tables.
  void Load(bool photo = false, ColorSources sources = {nullptr, nullptr}) {
    LoadColorTables(cs_, dm_->priv, photo, sources);
  }

  std::unique_ptr<DriverDevmode> dm_ = MakeDevmode();
  // 0xEE marks bytes that loading never wrote, e.g. the byte just past a table shorter than
  // kColorLutBytes.
  std::vector<BYTE> area_ = std::vector<BYTE>(kColorBlockBytes, 0xEE);
  ColorState cs_{};
};

TEST_F(ColorSetupTest, ParametersFollowTheSettings) {
  struct Case {
    BYTE colorCode;
    BYTE colorMode;
    WORD colorSubMode;
    BYTE enhanceBlack;
    WORD conversionMode;
    SHORT twoColorMode;
    WORD pureBlack;
    WORD improveGray;
  };
  // Rows show colorMode 0 and 7 giving Match Monitor, 1, 2 and 5 Vivid, 6 Auto and 255 None.
  // twoColorMode comes from colorSubMode only with its 0x8000 bit set (0x8004 gives 4, 0x0004
  // gives 0). enhanceBlack 1 clears pureBlack, and colour code 1 turns everything off.
  const Case cases[] = {
      {2, 0, 0, 0, kModeMatchMonitor, 0, 1, 1},
      {2, 1, 0, 1, kModeVivid, 0, 0, 1},
      {2, 2, 0x8004, 0, kModeVivid, 4, 1, 1},
      {2, 5, 0x0004, 0, kModeVivid, 0, 1, 1},
      {2, 6, 0x8005, 0, kModeAuto, 5, 1, 1},
      {2, 255, 0, 0, kModeNone, 0, 1, 1},
      {2, 7, 0, 0, kModeMatchMonitor, 0, 1, 1},
      {1, 1, 0x8003, 0, kModeNone, 0, 0, 0},  // colour off
  };
  for (const Case& c : cases) {
    dm_->priv.colorMode = c.colorMode;
    dm_->priv.colorSubMode = c.colorSubMode;
    dm_->priv.enhanceBlack = c.enhanceBlack;
    dm_->priv.improveGray = 1;
    // Every row sets a nonzero graphicsFlags, which is why captMode is expected to be 1 in every
    // case.
    dm_->priv.graphicsFlags = 0x80;
    dm_->priv.colorModel = 1;
    // The greyscale option bit is set opposite to the colour code, so the final checks show that
    // setup rewrites it to match the code.
    dm_->priv.optionFlags = c.colorCode == 2 ? PrivateDevmode::kOptionGreyscale | 1 : 1;
    Setup(c.colorCode);
    const ColorParams& cp = cs_.params;
    SCOPED_TRACE(testing::Message()
                 << "colorMode " << int{c.colorMode} << " code " << int{c.colorCode});
    EXPECT_EQ(cp.colorOn, c.colorCode == 2 ? 1 : 0);
    EXPECT_EQ(cp.captMode, 1);
    EXPECT_EQ(cp.conversionMode, c.conversionMode);
    EXPECT_EQ(cp.twoColorMode, c.twoColorMode);
    EXPECT_EQ(cp.pureBlack, c.pureBlack);
    EXPECT_EQ(cp.improveGray, c.improveGray);
    EXPECT_EQ(cp.enhanceBlack, c.enhanceBlack);
    // The colour table starts at the work area and the curves follow right after kColorLutBytes.
    EXPECT_EQ(cp.colorLut, area_.data());
    EXPECT_EQ(cp.curves, area_.data() + kColorLutBytes);
    EXPECT_EQ(cs_.tableState, kColorToLoad);
    EXPECT_EQ(cs_.curveState, kColorToLoad);
    // The settings carry the colour state for the other parts of the renderer.
    EXPECT_EQ(dm_->priv.colorModel, 2);
    EXPECT_EQ(dm_->priv.optionFlags, c.colorCode == 2 ? 1u : PrivateDevmode::kOptionGreyscale | 1);
  }
}

TEST_F(ColorSetupTest, AdjustmentsComeFromTheIndexedSet) {
  // Entries are brightness, contrast, red, green, blue, saturation; setup scales brightness as 10
  // * 255 >> 7 = 19 and offsets as 20 * 255 / 128 = 39, leaving contrast and saturation as given.
  const SHORT set[6] = {10, 5, 20, -20, 7, 4};
  std::memcpy(dm_->priv.colorTable[3], set, sizeof set);
  struct Case {
    DWORD index;
    BYTE colorCode;
    SHORT brightness, contrast, red, green, blue, saturation;
    BYTE adjustFlag;
  };
  // Set 4 is all zeros in the zeroed settings, so it yields no adjustment and adjustFlag 0;
  // indexes 12 and 0xFFFFFFFF also yield zeros, yet tableIndex still echoes the raw index.
  const Case cases[] = {
      {3, 2, 19, 5, 39, -39, 13, 4, 1},
      {3, 1, 19, 5, 0, 0, 0, 0, 1},  // greyscale: no offsets, no saturation
      {4, 2, 0, 0, 0, 0, 0, 0, 0},
      {12, 2, 0, 0, 0, 0, 0, 0, 0},  // outside the twelve sets
      {0xFFFFFFFF, 2, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    dm_->priv.colorTableIndex = c.index;
    Setup(c.colorCode);
    const ColorParams& cp = cs_.params;
    SCOPED_TRACE(c.index);
    EXPECT_EQ(cs_.tableIndex, c.index);
    EXPECT_EQ(cp.brightness, c.brightness);
    EXPECT_EQ(cp.contrast, c.contrast);
    EXPECT_EQ(cp.redOffset, c.red);
    EXPECT_EQ(cp.greenOffset, c.green);
    EXPECT_EQ(cp.blueOffset, c.blue);
    EXPECT_EQ(cp.saturation, c.saturation);
    EXPECT_EQ(cp.adjustFlag, c.adjustFlag);
  }
}

TEST_F(ColorSetupTest, WithoutAWorkAreaNothingIsLoaded) {
  // The span is one byte short of a full block, so setup leaves both pointers null and a later
  // Load must leave both states at kColorToLoad instead of writing anywhere.
  SetupColorParams(cs_, dm_->priv, 2, std::span<BYTE>(area_.data(), kColorBlockBytes - 1), nullptr);
  EXPECT_EQ(cs_.params.colorLut, nullptr);
  EXPECT_EQ(cs_.params.curves, nullptr);
  Load();
  EXPECT_EQ(cs_.tableState, kColorToLoad);
  EXPECT_EQ(cs_.curveState, kColorToLoad);
}

TEST_F(ColorSetupTest, BuiltInTablesByModeWithoutTheLibrary) {
  struct Case {
    BYTE colorCode;
    BYTE colorMode;
    WORD graphicsFlags;
    BYTE improveGray;
    WORD kind;
    size_t bytes;
    const char* title;
  };
  // The colour code and mode pick the kind: colour off gives the mono record and mode 255 the None
  // record, both shorter than a full colour table. A nonzero graphicsFlags selects the CAPT
  // record.
  const Case cases[] = {
      {2, 0, 0, 0, kKindMatchMonitor, kColorLutBytes, kMatchMonitorTitle},
      {2, 1, 0x80, 1, kKindVivid, kColorLutBytes,
       "QX-70xxC CAPT ImpGray=ON Ver1.07 (2007/07/11) Vivid"},
      {2, 255, 0, 1, kKindNone, kNoneTableBytes,
       "QX-70xxC 600dpi ImpGray=ON Ver1.00 (2006/12/11) None"},
      {1, 0, 0x80, 1, kKindMono, kMonoTableBytes,
       "QX-70xxC CAPT ImpGray=OFF Ver0.30 (2006/10/26) None (Mono)"},
  };
  // A data file without a library beside it, and none at all.
  for (LPCWSTR dataFile : {TEXT("C:\\nowhere\\KQ5800.PPD"), static_cast<LPCWSTR>(nullptr)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.title);
      dm_->priv.colorMode = c.colorMode;
      dm_->priv.graphicsFlags = c.graphicsFlags;
      dm_->priv.improveGray = c.improveGray;
      // Refilling per case stops a table loaded by an earlier case from matching this case's
      // expected bytes.
      std::fill(area_.begin(), area_.end(), 0xEE);
      Setup(c.colorCode);
      Load(false, {nullptr, dataFile});
      EXPECT_EQ(cs_.curveState, kColorLoaded);
      EXPECT_EQ(cs_.tableState, kColorLoaded);
      EXPECT_STREQ(cs_.title, c.title);
      std::span<const BYTE> data =
          BuiltinData(c.kind, c.graphicsFlags != 0, c.improveGray != 0).first(c.bytes);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), area_.begin()));
      if (c.bytes < kColorLutBytes) {
        EXPECT_EQ(area_[c.bytes], 0xEE) << "copied more than the table";
      }
    }
  }
}

TEST_F(ColorSetupTest, BlackAmountsPassThroughTheCurves) {
  for (BYTE enhanceBlack : {0, 1}) {
    dm_->priv.enhanceBlack = enhanceBlack;
    Setup(2);
    Load();
    const ColorParams& cp = cs_.params;
    // Each black amount must equal its ink curve read at a base ink. The bases are the composite
    // (80, 77, 56, 255) when enhanceBlack is set and black ink alone (0, 0, 0, 255) when it is
    // not.
    const Inks base = enhanceBlack ? Inks{80, 77, 56, 255} : Inks{0, 0, 0, 255};
    EXPECT_EQ((Inks{cp.blackC, cp.blackM, cp.blackY, cp.blackK}),
              (Inks{cp.curves[kCurveCyan + base.c], cp.curves[kCurveMagenta + base.m],
                    cp.curves[kCurveYellow + base.y], cp.curves[kCurveBlack + base.k]}))
        << int{enhanceBlack};
  }
}

TEST_F(ColorSetupTest, NewCurvesReloadTheTable) {
  Setup(2);
  Load();
  // Overwriting a loaded byte shows whether the next Load writes the table again.
  area_[0] = 0x55;
  Load();
  EXPECT_EQ(area_[0], 0x55) << "a loaded table is not loaded again";
  // Marking only the curves for loading must also reload the table, as the following check on
  // area_[0] and tableState shows.
  cs_.curveState = kColorToLoad;
  Load();
  EXPECT_EQ(area_[0], BuiltinData(kKindMatchMonitor, false, false)[0]);
  EXPECT_EQ(cs_.tableState, kColorLoaded);
}

TEST_F(ColorSetupTest, AutoModeChoosesTheFamilyPerPage) {
  const SHORT mm[6] = {0, 10, 0, 0, 0, 0};
  const SHORT vivid[6] = {0, 20, 0, 0, 0, 0};
  for (WORD graphicsFlags : {0, 0x80}) {
    // CAPT adjustment sets sit six places above the non-CAPT ones, so Match Monitor uses set 0 or
    // 6 and Vivid set 3 or 9.
    const DWORD capt = graphicsFlags ? 6 : 0;
    std::memcpy(dm_->priv.colorTable[0 + capt], mm, sizeof mm);
    std::memcpy(dm_->priv.colorTable[3 + capt], vivid, sizeof vivid);
    dm_->priv.colorMode = 6;
    dm_->priv.graphicsFlags = graphicsFlags | 0x01;
    // Index 2 belongs to neither family, so each load must replace it with the index of the family
    // it picks.
    dm_->priv.colorTableIndex = 2 + capt;
    Setup(2);
    const char* const titles[2][2] = {
        {kMatchMonitorTitle, "QX-70xxC 600dpi ImpGray=OFF Ver1.07 (2007/07/11) Vivid"},
        {"QX-70xxC CAPT ImpGray=OFF Ver1.07 (2007/07/11) Match Monitor",
         "QX-70xxC CAPT ImpGray=OFF Ver1.07 (2007/07/11) Vivid"}};
    // The order photo, text, text, photo checks switching in both directions and loading the same
    // family twice in a row.
    for (bool photo : {true, false, false, true}) {
      SCOPED_TRACE(testing::Message() << "capt " << capt << " photo " << photo);
      Load(photo);
      EXPECT_EQ(cs_.params.conversionMode, kModeAuto);
      EXPECT_EQ(cs_.tableIndex, (photo ? 3 : 0) + capt);
      // Contrast 20 or 10 shows that the adjustments are reread from the chosen family's set on
      // every page.
      EXPECT_EQ(cs_.params.contrast, photo ? 20 : 10);
      EXPECT_STREQ(cs_.title, titles[capt ? 1 : 0][photo ? 1 : 0]);
      std::span<const BYTE> data =
          BuiltinData(photo ? kKindVivid : kKindMatchMonitor, capt != 0, false);
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + kColorLutBytes, area_.begin()));
      // The settings are as they were.
      EXPECT_EQ(dm_->priv.colorMode, 6);
      EXPECT_EQ(dm_->priv.graphicsFlags, graphicsFlags | 0x01);
      EXPECT_EQ(dm_->priv.colorModel, 2);
    }
  }
}

TEST_F(ColorSetupTest, ResetCarriesTheStateOver) {
  const SHORT set[6] = {0, 0, 20, 0, 0, 5};
  std::memcpy(dm_->priv.colorTable[0], set, sizeof set);
  dm_->priv.colorMode = 1;
  // Vivid with two-colour mode 3 and adjustment set 0 (red 20, saturation 5) form the job state a
  // reset must carry over.
  dm_->priv.colorSubMode = 0x8003;
  Setup(2);
  Load();
  const ColorState before = cs_;
  const std::vector<BYTE> beforeArea = area_;
  // Copies of the state, the work area and the settings outlive later changes; PreviousColor
  // refers to these copies.
  auto beforeSettings = std::make_unique<DriverDevmode>(*dm_);

  struct Case {
    const char* what;
    BYTE colorCode;
    WORD graphicsFlags;
    WORD mediaType;
    bool tableKept;
    bool curvesKept;
    SHORT redOffset;
  };
  // Same settings keep the table and curves; a CAPT change rebuilds both. Transparency media
  // (mediaType 3) keeps the table but rebuilds the curves, and switching to greyscale rebuilds
  // both.
  const Case cases[] = {
      {"same", 2, 0, 0, true, true, 0},
      {"CAPT", 2, 0x80, 0, false, false, 0},
      {"transparency", 2, 0, 3, true, false, 0},
      {"greyscale", 1, 0, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The new settings ask for something else; the job's choices stay.
    auto next = MakeDevmode();
    // Mode 255 and index 7 differ from the previous job. The expected results keep the previous
    // Vivid mode and two-colour mode but take the new index.
    next->priv.colorMode = 255;
    next->priv.colorTableIndex = 7;
    next->priv.graphicsFlags = c.graphicsFlags;
    next->priv.mediaType = c.mediaType;
    // A fresh 0xEE area means equality with the previous area can only come from setup copying
    // kept regions across.
    std::vector<BYTE> area(kColorBlockBytes, 0xEE);
    ColorState cs{};
    const PreviousColor previous{before, beforeSettings->priv, beforeArea};
    SetupColorParams(cs, next->priv, c.colorCode, area, &previous);
    const ColorParams& cp = cs.params;
    EXPECT_EQ(cp.conversionMode, kModeVivid);
    EXPECT_EQ(cp.twoColorMode, 3);
    EXPECT_EQ(cp.captMode, c.graphicsFlags ? 1 : 0);
    EXPECT_EQ(cs.tableIndex, 7u);
    if (c.colorCode == 2) {
      EXPECT_EQ(cp.redOffset, before.params.redOffset);
      EXPECT_EQ(cp.saturation, 5);
    } else {
      // Switched to greyscale: the adjustments are those of the new index
      // without offsets.
      EXPECT_EQ(cp.redOffset, 0);
      EXPECT_EQ(cp.saturation, 0);
      // Switching to greyscale on reset also sets the greyscale option bit in the new settings.
      EXPECT_EQ(next->priv.optionFlags & PrivateDevmode::kOptionGreyscale,
                PrivateDevmode::kOptionGreyscale);
    }
    EXPECT_EQ(cs.tableState, c.tableKept ? kColorLoaded : kColorToLoad);
    EXPECT_EQ(cs.curveState, c.curvesKept ? kColorLoaded : kColorToLoad);
    EXPECT_EQ(std::equal(area.begin(), area.begin() + kColorLutBytes, beforeArea.begin()),
              c.tableKept);
    EXPECT_EQ(
        std::equal(area.begin() + kColorLutBytes, area.end(), beforeArea.begin() + kColorLutBytes),
        c.curvesKept);
    // A kept table brings its title and black amounts with it rather than recomputing them.
    if (c.tableKept) {
      EXPECT_STREQ(cs.title, before.title);
      EXPECT_EQ(cp.blackK, before.params.blackK);
    }
  }
}

TEST(ColorLibraryPath, BesideTheDataFile) {
  using Str = std::basic_string<WCHAR>;
  // The library path is the data file's folder plus a fixed library name. A bare name with no
  // backslash, or a null pointer, gives an empty string and therefore no library.
  EXPECT_EQ(ColorLibraryPath(TEXT("C:\\drivers\\3\\KQ5800.PPD")),
            Str(TEXT("C:\\drivers\\3\\xlcolors.dll")));
  EXPECT_EQ(ColorLibraryPath(TEXT("\\KQ5800.PPD")), Str(TEXT("\\xlcolors.dll")));
  EXPECT_EQ(ColorLibraryPath(TEXT("KQ5800.PPD")), Str());
  EXPECT_EQ(ColorLibraryPath(nullptr), Str());
}

// The printer's stored defaults on a fresh machine.
class StoredCalibrationTest : public model::ModelMachineTest {
 protected:
  // Each test gets a freshly installed printer, so nothing is stored until Store is called.
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
  }
  void Store(DWORD level, const DriverDevmode* dm) {
    // PRINTER_INFO_9W is used for both level 8 (global default) and level 9 (per-user default)
    // since each holds just a DEVMODE pointer; SetPrinterW takes a non-const buffer, hence the
    // cast.
    PRINTER_INFO_9W info{reinterpret_cast<DEVMODEW*>(const_cast<DriverDevmode*>(dm))};
    ASSERT_TRUE(SetPrinterW(printer_, level, reinterpret_cast<BYTE*>(&info), 0)) << GetLastError();
  }
  std::u16string DataFile() {
    // The first call only reports the buffer size needed; the second fills it, and pDataFile
    // points into that buffer, so it is copied into the returned string before the buffer goes.
    DWORD needed = 0;
    GetPrinterDriverW(printer_, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, buffer.data(), needed, &needed));
    return reinterpret_cast<DRIVER_INFO_2W*>(buffer.data())->pDataFile;
  }
};

TEST_F(StoredCalibrationTest, PerUserThenGlobalDefaultsWhenAccepted) {
  auto job = MakeDevmode();
  FillCalibration(job->priv, 1, 2);
  enum Damage { kNone, kNoStore, kSignature, kPrivateVersion, kSpecVersion };
  struct Case {
    const char* what;
    Damage user;
    Damage global;
    DWORD useCalib;
    BYTE expected;
  };
  // The per-user default wins when accepted; a damaged or missing one falls back to the global
  // default, and with neither, the job's own first set (1) is used. useCalib 1 selects a stored
  // block's second set (31).
  const Case cases[] = {
      {"nothing stored", kNoStore, kNoStore, 0, 1},
      {"global only", kNoStore, kNone, 0, 30},
      {"global only, second set", kNoStore, kNone, 1, 31},
      {"per-user first", kNone, kNone, 0, 40},
      {"per-user signature", kSignature, kNone, 0, 30},
      {"per-user private version", kPrivateVersion, kNone, 0, 30},
      {"per-user dmSpecVersion", kSpecVersion, kNone, 0, 30},
      {"both damaged", kSignature, kPrivateVersion, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting the job's choice keeps the fallback value at the job's first set, 1, for every
    // case.
    job->priv.useCalibData = 0;
    auto stored = [&](Damage damage, BYTE value) {
      auto dm = MakeDevmode();
      FillCalibration(dm->priv, value, value + 1);
      dm->priv.useCalibData = c.useCalib;
      if (damage == kSignature) {
        dm->priv.signature[0] = 'X';
      } else if (damage == kPrivateVersion) {
        dm->priv.privateVersion = 0x0101;
      } else if (damage == kSpecVersion) {
        dm->dm.dmSpecVersion = 0x0400;
      }
      return dm;
    };
    auto user = stored(c.user, 40);
    auto global = stored(c.global, 30);
    // Storing null at level 9 removes any per-user default a previous case left behind.
    Store(9, c.user == kNoStore ? nullptr : user.get());
    if (c.global != kNoStore) {  // only the first case has no global default
      Store(8, global.get());
    }
    BYTE values[kCalibrationCount];
    // The result is true only when a stored default supplied the values, i.e. whenever the
    // expected value is not the job's own 1.
    EXPECT_EQ(ReadCalibrationValues(printer_, job->priv, values), c.expected != 1);
    EXPECT_EQ(std::vector<BYTE>(values, values + kCalibrationCount),
              std::vector<BYTE>(kCalibrationCount, c.expected));
  }
  // The job's second set when the job asks for it and nothing is stored.
  job->priv.useCalibData = 1;
  BYTE values[kCalibrationCount];
  // With no printer handle nothing stored can be read, so the result is false and the job's second
  // set, 2, is returned.
  EXPECT_FALSE(ReadCalibrationValues(nullptr, job->priv, values));
  EXPECT_EQ(values[87], 2);
}

TEST_F(StoredCalibrationTest, LoadingUsesThePrinterAndItsFolder) {
  auto job = MakeDevmode();
  FillCalibration(job->priv, 1, 2);
  auto global = MakeDevmode();
  FillCalibration(global->priv, 30, 31);
  Store(8, global.get());

  // The colour table library beside the data file, without the wanted table.
  const char* bin = std::getenv("XL_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::u16string dataFile = DataFile();
  std::filesystem::path library = std::filesystem::path(bin) / "libxlcolors.so";
  const bool haveLibrary = std::filesystem::exists(library);
  if (haveLibrary) {
    // The library, when built, is copied beside the printer's data file. It lacks the wanted
    // table, so the built-in Match Monitor title is still expected.
    std::filesystem::copy_file(library, Host(dataFile).parent_path() / "libxlcolors.so");
  }

  std::vector<BYTE> area(kColorBlockBytes);
  ColorState cs{};
  SetupColorParams(cs, job->priv, 2, area, nullptr);
  LoadColorTables(cs, job->priv, false, {printer_, dataFile.c_str()});
  // The calibration comes from the stored global default (30), not the job's own values (1).
  EXPECT_EQ(StoredCalibration(cs.params), std::vector<BYTE>(kCalibrationCount, 30));
  EXPECT_STREQ(cs.title, kMatchMonitorTitle);
  EXPECT_EQ(cs.tableState, kColorLoaded);
}

}  // namespace
}  // namespace xl::raster
