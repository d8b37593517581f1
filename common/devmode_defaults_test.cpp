/*
 * Checks the document-setting rules and the default builder. Plain tests trace the locale codes,
 * the media-type and booklet rules, the colour round trip, the colour table index and the unit
 * conversion. Tests on DevmodeMachineTest write printer data and files, then call Default. Those
 * tests show the metric flag, printer data, the settings master and the settings copy each shaping
 * the default. Within one test, each Default call sees the data written before it.
 */
#include "common/devmode_defaults.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/devmode_core.h"
#include "common/devmode_test_fixture.h"
#include "common/settings_text.h"

namespace xl {
namespace {

TEST(DevmodeRules, LocaleCountryCodes) {
  struct Case {
    int code;
    bool metric;
  } cases[] = {{1, false},   {2, false},   {7, true},    {44, true},  {49, true},
               {50, false},  {55, true},   {59, false},  {60, true},  {499, true},
               {500, false}, {555, false}, {599, false}, {600, true}, {0, true}};
  // 50, 59 and 500..599 fall in the non-metric ranges, and 55 is the one exception. 49, 60, 499,
  // 600 and 0 lie outside every rule, so they count as metric.
  for (const Case& c : cases) {
    EXPECT_EQ(IsMetricCountry(c.code), c.metric) << c.code;
  }
  // en-US has country code 1, which is non-metric; de-DE has 49, which is metric.
  ASSERT_TRUE(plat::SetMachineLocale(0x0409));  // en-US
  EXPECT_FALSE(IsMetricLocale());
  ASSERT_TRUE(plat::SetMachineLocale(0x0407));  // de-DE
  EXPECT_TRUE(IsMetricLocale());
  plat::SetMachineLocale(0);
}

TEST(DevmodeRules, MediaTypeAndBookletFollowThePaper) {
  PrivateDevmode p{};
  p.mediaType = 1;
  p.mediaTypePost = 10;
  p.mediaTypeEnv = 6;
  for (int envelope : {20, 27, 28, 37, 73, 91, 263}) {
    EXPECT_EQ(MediaTypeForPaper(p, envelope), 6) << envelope;
  }
  EXPECT_EQ(MediaTypeForPaper(p, 43), 10);
  EXPECT_EQ(MediaTypeForPaper(p, 9), 1);

  // 0x0200 is the usable-duplex bit the booklet rule tests. With it, paper 11 is outside the
  // allowed list.
  p.duplexFlags = 0x0200;  // duplex unit usable: only the listed papers
  for (int paper : {9, 1, 5, 14, 262}) {
    EXPECT_TRUE(BookletAllowed(p, paper)) << paper;
  }
  EXPECT_FALSE(BookletAllowed(p, 11));
  p.duplexFlags = 0;  // manual duplex: anything but A3, B4 and 11x17
  EXPECT_TRUE(BookletAllowed(p, 11));
  for (int paper : {3, 8, 12}) {
    EXPECT_FALSE(BookletAllowed(p, paper)) << paper;
  }
}

TEST(DevmodeRules, ColorMonoReadsAndWritesBack) {
  struct Case {
    int value;
    WORD model;
    WORD subMode;  // after reading into a sub mode of 0x0012
    int written;
  } cases[] = {{1, 1, 0x0012, 2},  // monochrome keeps the sub mode; written as colour model 1
               {2, 2, 0x0012, 2}, {3, 2, 0x8003, 3},     {4, 2, 0x8004, 4},
               {5, 2, 0x8005, 5}, {255, 2, 0x4000, 255}, {7, 1, 0x0012, 1}};
  // Each value is written over a sub mode of 0x0012. Variants replace it with 0x8000 plus the
  // value and automatic with 0x4000, while monochrome and plain colour keep it.
  for (const Case& c : cases) {
    PrivateDevmode p{};
    p.colorSubMode = 0x0012;
    SetColorMono(p, c.value);
    EXPECT_EQ(p.colorModel, c.model) << c.value;
    EXPECT_EQ(p.colorSubMode, c.subMode) << c.value;
    // The monochrome read is checked on its own record below.
    if (c.value != 1) {
      EXPECT_EQ(ColorMonoValue(p), c.written) << c.value;
    }
  }
  PrivateDevmode mono{};
  mono.colorModel = 1;
  EXPECT_EQ(ColorMonoValue(mono), 1);
}

TEST(DevmodeRules, ColorTableIndex) {
  struct Case {
    WORD model;
    BYTE mode;
    WORD graphics;
    DWORD index;
  } cases[] = {{1, 2, 0, 5}, {1, 2, 0x80, 11}, {2, 1, 0, 2},   {2, 6, 0, 2},
               {2, 2, 0, 1}, {2, 5, 0, 3},     {2, 255, 0, 4}, {2, 0, 0x80, 6}};
  // For example, colour model 2 with mode 0 falls to index 0, and the 0x80 graphics flag adds 6,
  // giving 6.
  for (const Case& c : cases) {
    PrivateDevmode p{};
    p.colorModel = c.model;
    p.colorMode = c.mode;
    p.graphicsFlags = c.graphics;
    EXPECT_EQ(ColorTableIndex(p), c.index) << c.model << "/" << int(c.mode);
  }
}

TEST(DevmodeRules, PaperSizesConvertBetweenTenthsAndModelUnits) {
  // 210 mm is 595.28 points.
  EXPECT_NEAR(TenthsMmToModelUnits(2100), 595.28 * 256, 2);
  EXPECT_NEAR(ModelUnitsToTenthsMm(TenthsMmToModelUnits(2970)), 2970, 1);
}

using DefaultDevmodeTest = DevmodeMachineTest;

TEST_F(DefaultDevmodeTest, MetricAndNonMetricDefaults) {
  auto metric = Default(true);
  auto inches = Default(false);
  for (const DriverDevmode* d : {metric.get(), inches.get()}) {
    const PrivateDevmode& p = d->priv;
    EXPECT_TRUE(IsValidPrivate(&d->dm)) << FirstPrivateFault(&d->dm);
    EXPECT_EQ(d->dm.dmSize, 220);
    EXPECT_EQ(d->dm.dmDriverExtra, 3252);
    EXPECT_EQ(d->dm.dmSpecVersion, 0x0401);
    EXPECT_EQ(d->dm.dmDriverVersion, 0x010C);
    EXPECT_EQ(FieldText(d->dm.dmDeviceName), u"Xeo kq5800");
    // The model has a Duplex feature.
    EXPECT_EQ(d->dm.dmFields, 0x00010B13u | DM_DUPLEX);
    EXPECT_EQ(d->dm.dmDefaultSource, 7);  // AutoSelect
    EXPECT_EQ(d->dm.dmPrintQuality, 600);
    // 220 + 3252 minus the job ticket's size.
    EXPECT_EQ(p.jobTicketOffset, 2304);
    EXPECT_EQ(p.modelCrc, model_->Header().crc);
    EXPECT_EQ(p.featureCount, model_->DocumentFeatureCount());
    // PrinterCaps 34916 (bit 2 set): no TrueType bits; DefaultFontSetting True.
    EXPECT_EQ(p.printerCaps, 34916);
    EXPECT_EQ(p.optionFlags, 0x2080u);
    EXPECT_EQ(p.sleepTime, 15);  // SleepMode "1,240,15"
    EXPECT_EQ(p.graphicsFlags, 129);
    EXPECT_EQ(p.compressionMode, 3);
    EXPECT_EQ(p.useDeviceFonts, 1);
    EXPECT_EQ(p.multiPage, 1);
    EXPECT_EQ(p.colorModel, 2);
    EXPECT_EQ(0, std::memcmp(p.calibData, kDefaultCalibData, sizeof p.calibData));
    EXPECT_EQ(std::string(p.modelName), "Xeo kq5800");
    EXPECT_EQ(p.paperNT, static_cast<WORD>(d->dm.dmPaperSize));
    EXPECT_EQ(p.tray, 7);
    // The default source is 7 (AutoSelect), which the ticket rule maps to 4.
    EXPECT_EQ(p.jobTicket.processorSource, 4);  // automatic source goes to the processor as 4
    EXPECT_EQ(std::string(p.jobTicket.stringLibrary), "xlstring.dll");
    EXPECT_EQ(p.jobTicket.wmarkRop, 0x008800C6u);
    // xlrender leaves the stamp defaults zero.
    EXPECT_EQ(p.dtWmarkFlag, 0u);
    EXPECT_EQ(p.dtWmarkBack, 0u);
  }
  EXPECT_EQ(metric->dm.dmPaperSize, 9);
  EXPECT_EQ(FieldText(metric->dm.dmFormName), u"A4");
  EXPECT_EQ(metric->priv.customUnit, 0);
  EXPECT_EQ(metric->priv.bindFlags, 0);
  EXPECT_EQ(inches->dm.dmPaperSize, 1);
  EXPECT_EQ(FieldText(inches->dm.dmFormName), u"Letter");
  EXPECT_EQ(inches->priv.customUnit, 1);
  EXPECT_EQ(inches->priv.bindFlags, 1);
}

TEST_F(DefaultDevmodeTest, PrinterDataShapesTheDefault) {
  // No printer data and no device file: no duplex unit.
  EXPECT_EQ(Default(true)->priv.deviceFlags & 1, 0);
  // The device file beside the model says a duplex unit is installed.
  std::filesystem::copy_file(resources_ / "KQ5800.DAT", Host(DriverFolder() + u"KQ5800.DAT"));
  auto plain = Default(true);
  EXPECT_EQ(plain->priv.deviceFlags & 1, 1);
  EXPECT_EQ(plain->priv.duplexFlags, 0x0200);
  EXPECT_EQ(plain->priv.storageFlags, 0);
  EXPECT_EQ(plain->priv.mopyFlags, 0);

  // UnitDuplex 0 in printer data overrides the device file that still says a unit is installed.
  SetDword(u"UnitDuplex", 0);
  SetDword(u"ACC", 0x08);  // a storage device
  SetDword(u"RAM", 256);
  SetDword(u"DeviceType", 2);
  auto d = Default(true);
  EXPECT_EQ(d->priv.deviceFlags & 1, 0);
  EXPECT_EQ(d->priv.duplexFlags, 0);
  EXPECT_EQ(d->priv.accessories, 0x08u);
  // The ACC storage bit gives storageFlags 1, which offers collation in the default collateMode 1.
  EXPECT_EQ(d->priv.storageFlags, 1);
  EXPECT_EQ(d->priv.printerMemory, 256);
  // DeviceType 2 is not 1, so secure print is set.
  EXPECT_EQ(d->priv.mopyFlags, 0x0100);
  // Collation is offered with a storage device.
  EXPECT_TRUE(d->dm.dmFields & DM_COLLATE);

  SetDword(u"ACC", 0);
  SetDword(u"RAMDISK", 0x00010020);  // RAM disk present, 32
  d = Default(true);
  EXPECT_EQ(d->priv.ramDiskSize, 0x20);
  EXPECT_EQ(d->priv.optionalAccessories, 1);
  // With ACC cleared, a present RAM disk with a nonzero size gives kStorageRamDiskPresent, here
  // 0x41.
  EXPECT_EQ(d->priv.storageFlags, 0x41);
}

TEST_F(DefaultDevmodeTest, ConfigAppliesTheSettingsMasterAndItsOwnDefaults) {
  // The master beside the configuration library changes the factory
  // defaults for xlconfig only.
  WriteFile(DriverFolder() + u"oekq5800.dat",
            "[Default Setting]\r\norient=x0002\r\ncopies=3\r\nColorMono=1\r\nMultiPage=2\r\n");
  // DEFQPS 5 is kept as 5. DEFSTSMON 7 is nonzero, so the monitor is on.
  SetDword(u"DEFQPS", 5);
  SetDword(u"DEFSTSMON", 7);
  auto config = Default(true, DriverLibrary::kConfig);
  auto render = Default(true, DriverLibrary::kRender);
  EXPECT_EQ(config->dm.dmOrientation, 2);
  EXPECT_EQ(config->dm.dmCopies, 3);
  EXPECT_EQ(config->priv.colorModel, 1);
  EXPECT_EQ(config->priv.multiPage, 2);
  EXPECT_EQ(config->priv.qps, 5);
  EXPECT_EQ(config->priv.statusMonitor, 1);
  EXPECT_EQ(config->priv.dtWmarkFlag, 6u);
  EXPECT_EQ(config->priv.dtWmarkFont.lfHeight, -11);
  EXPECT_EQ(FieldText(config->priv.dtWmarkFont.lfFaceName), u"Arial");
  EXPECT_EQ(config->priv.dtWmarkBack, 0x00FFFFFFu);
  EXPECT_TRUE(IsValidPrivate(&config->dm));

  // xlrender reads neither the master nor the QPS and monitor values, so those stay at the zeros
  // of the cleared record.
  EXPECT_EQ(render->dm.dmOrientation, 1);
  EXPECT_EQ(render->dm.dmCopies, 1);
  EXPECT_EQ(render->priv.colorModel, 2);
  EXPECT_EQ(render->priv.qps, 0);
  EXPECT_EQ(render->priv.statusMonitor, 0);
}

TEST_F(DefaultDevmodeTest, ConfigDefaultsFromTheSettingsCopyWithoutPrinterData) {
  WCHAR system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  WriteFile(std::u16string(system, n) + u"\\odkq5800.dat",
            "[Default Setting]\r\nQPS=2\r\nVxDPrinterStatus=1\r\n");
  auto d = Default(true, DriverLibrary::kConfig);
  EXPECT_EQ(d->priv.qps, 0);  // 2 means the default
  // VxDPrinterStatus 1 turns the monitor off, while 4 below turns it on.
  EXPECT_EQ(d->priv.statusMonitor, 0);
  WriteFile(std::u16string(system, n) + u"\\odkq5800.dat",
            "[Default Setting]\r\nQPS=3\r\nVxDPrinterStatus=4\r\n");
  d = Default(true, DriverLibrary::kConfig);
  EXPECT_EQ(d->priv.qps, 3);
  EXPECT_EQ(d->priv.statusMonitor, 1);
}

TEST_F(DefaultDevmodeTest, PaperFormsOfTheModel) {
  auto d = Default(true);
  PaperForm form;
  ASSERT_TRUE(ResolvePaperForm(*model_, *d, &form));
  EXPECT_EQ(form.formName, u"A4");
  EXPECT_NEAR(form.width, 595.28 * 256, 2);
  EXPECT_NEAR(form.height, 841.89 * 256, 2);
  EXPECT_FALSE(form.custom);

  d->dm.dmPaperSize = 256;
  d->priv.customUnit = 1;  // shown in inches, still stored in tenths of a millimetre
  d->priv.customWidth = 1000;
  d->priv.customHeight = 1480;
  ASSERT_TRUE(ResolvePaperForm(*model_, *d, &form));
  // The model's Paper option for 256 is named User. The width comes from tenths of a millimetre
  // whatever customUnit says.
  EXPECT_EQ(form.formName, u"User");
  EXPECT_TRUE(form.custom);
  EXPECT_EQ(form.width, TenthsMmToModelUnits(1000));

  d->dm.dmPaperSize = 4242;
  // No Paper option has the number 4242, so there is no form.
  EXPECT_FALSE(ResolvePaperForm(*model_, *d, &form));
}

}  // namespace
}  // namespace xl
