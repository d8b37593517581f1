// The DEVMODE an application receives from a freshly installed printer with
// the shipped data files (model description, device file, settings master),
// held field by field against a table of expected values written from the
// document settings' defaults, in both locales. Every byte the table does not
// name must be zero, so that a stray value in a settings file is caught too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/locale.h"
#include "common/binary_model.h"
#include "common/model_machine_fixture.h"
#include "common/shared_model.h"
#include "config/services/driver_services.h"

namespace {

// Equals the expected dmSize of 220, so a private offset written P+n in the table and in failure
// messages is byte 220 + n of the buffer.
constexpr size_t kPriv = 220;  // the private part follows the public DEVMODEW

// One expected field: where it is, how wide, and its value in a metric and a
// non-metric locale.
struct Field {
  const char* name;
  size_t offset;  // from the DEVMODE start
  size_t width;   // 1, 2 or 4 bytes, little-endian
  long long metric;
  long long inches;
};
// A sentinel above any 4-byte value, so it can never be a real expectation; the check falls back
// to `metric` whenever `inches` holds it, so dmScale, for example, expects 100 in both locales.
constexpr long long kSame = 0x7FFFFFFFFFFF;  // `inches` equals `metric`

// Takes the offset from the real DEVMODEW layout and stringises the field name, which then labels
// the failure message.
#define PUB(field, w, m, i) \
  { #field, offsetof(DEVMODEW, field), w, m, i }
// Private fields are given relative to the private part, so P+548 becomes byte 768.
#define PRIV(name, off, w, m, i) \
  { name, kPriv + (off), w, m, i }

// Each entry is both compared and marked as named, so a field left out of this table must read as
// zero in the final sweep.
const Field kExpected[] = {
    PUB(dmSpecVersion, 2, 0x0401, kSame),
    PUB(dmDriverVersion, 2, 0x010C, kSame),
    PUB(dmSize, 2, 220, kSame),
    PUB(dmDriverExtra, 2, 3252, kSame),
    // orientation, paper, scale, copies, source, colour, form name, duplex
    PUB(dmFields, 4, 0x00011B13, kSame),
    PUB(dmOrientation, 2, 1, kSame),
    PUB(dmPaperSize, 2, 9, 1),
    PUB(dmScale, 2, 100, kSame),
    PUB(dmCopies, 2, 1, kSame),
    PUB(dmDefaultSource, 2, 7, kSame),
    PUB(dmPrintQuality, 2, 600, kSame),
    PUB(dmColor, 2, 2, kSame),
    PUB(dmDuplex, 2, 1, kSame),
    PUB(dmCollate, 2, 0, kSame),
    PUB(dmICMMethod, 4, 1, kSame),
    PUB(dmICMIntent, 4, 3, kSame),
    PUB(dmDitherType, 4, 1, kSame),
    PRIV("jobTicketOffset", 0, 2, 2304, kSame),
    PRIV("privateVersion", 2, 2, 0x0100, kSame),
    PRIV("optionFlags", 8, 4, 0x2080, kSame),  // device fonts; caps bit 2: no TrueType bits
    PRIV("sleepTime", 104, 2, 15, kSame),
    PRIV("economy", 108, 2, 0, kSame),
    PRIV("mediaType", 110, 2, 0, kSame),
    PRIV("ret", 112, 2, 2, kSame),
    PRIV("pageProtect", 114, 2, 1, kSame),
    PRIV("graphicsFlags", 116, 2, 0x81, kSame),
    PRIV("errorPrint", 118, 2, 0, kSame),
    PRIV("printerCaps", 120, 2, 34916, kSame),
    PRIV("rasterResolution", 122, 2, 0, kSame),
    PRIV("fineRaster", 124, 2, 0, kSame),
    PRIV("macroFlags", 132, 1, 0, kSame),
    PRIV("macroMode", 140, 1, 1, kSame),
    // Recomputed by the merge every DEVMODE leaves through: colour, Normal
    // mode, with UseApt (the CAPT sets follow the six plain ones).
    PRIV("colorTableIndex", 348, 4, 6, kSame),
    PRIV("useCalibData", 352, 4, 0, kSame),
    PRIV("colorMode", 532, 1, 0, kSame),
    PRIV("collateMode", 540, 4, 1, kSame),
    PRIV("P+548", 548, 2, 1, kSame),
    PRIV("P+550", 550, 2, 1, kSame),
    PRIV("customUnit", 552, 2, 0, 1),
    PRIV("customWidth", 554, 2, 699, kSame),
    PRIV("customHeight", 556, 2, 1160, kSame),
    PRIV("compressionMode", 558, 2, 3, kSame),
    PRIV("bandFlags", 562, 2, 2, kSame),
    PRIV("bandFlagsLandscape", 566, 2, 2, kSame),
    PRIV("P+568", 568, 1, 2, kSame),
    PRIV("gMode", 596, 2, 0, kSame),
    PRIV("printerMemory", 598, 2, 384, kSame),
    PRIV("ttMode", 600, 1, 0, kSame),
    PRIV("useDeviceFonts", 601, 1, 1, kSame),
    PRIV("colorSubMode", 666, 2, 0x4000, kSame),
    PRIV("autoSleepTime", 668, 2, 15, kSame),
    PRIV("sleepFlags", 672, 4, 1, kSame),
    PRIV("duplexFlags", 680, 2, 0x0200, kSame),  // the device file installs a duplex unit
    PRIV("bindFlags", 682, 1, 0, 1),
    PRIV("bindMargin", 684, 2, 0, kSame),
    PRIV("booklet", 686, 1, 0, kSame),
    PRIV("bookletType", 688, 2, 0, kSame),
    PRIV("bookletPages", 692, 4, 1, kSame),
    PRIV("qps", 696, 1, 0, kSame),
    PRIV("P+698", 698, 1, '0', kSame),
    PRIV("P+699", 699, 1, 7, kSame),
    PRIV("multiPage", 700, 4, 1, kSame),
    PRIV("accessories", 704, 4, 0, kSame),
    PRIV("ramDiskSize", 708, 2, 0xFFFF, kSame),
    PRIV("optionalAccessories", 710, 2, 0, kSame),
    PRIV("paperNT", 712, 2, 9, 1),
    PRIV("fitPaperSize", 714, 2, 9, 1),
    PRIV("tray", 716, 2, 7, kSame),
    PRIV("anotherTray", 718, 2, 7, kSame),
    PRIV("traySeparate", 720, 1, 0, kSame),
    PRIV("miscFlags", 724, 4, 4, kSame),  // automatic poster resolution
    PRIV("scaling", 728, 1, 0, kSame),
    PRIV("imageProcess", 729, 1, 0, kSame),
    PRIV("statusMonitor", 730, 1, 0, kSame),
    PRIV("traysPaper[0]", 734, 2, 0xFFFF, kSame),
    PRIV("traysPaper[1]", 736, 2, 0xFFFE, kSame),
    PRIV("traysPaper[2]", 738, 2, 0xFFFF, kSame),
    PRIV("dtWmarkFlag", 744, 4, 6, kSame),
    PRIV("dtWmarkFont.lfHeight", 748, 4, 0xFFFFFFF5, kSame),
    PRIV("dtWmarkFont.lfCharSet", 748 + 23, 1, 1, kSame),
    PRIV("dtWmarkBack", 844, 4, 0x00FFFFFF, kSame),
    PRIV("mopyFlags", 852, 2, 0x0100, kSame),
    PRIV("mopyValue", 854, 2, 0xFFFF, kSame),
    PRIV("codePage", 1880, 4, 1252, kSame),
    PRIV("storageFlags", 1950, 1, 0, kSame),
    PRIV("wmarkFlags", 1956, 4, 0, kSame),
    PRIV("wmarkIndex", 1960, 2, 0, kSame),
    PRIV("printerCalibration", 1962, 2, 1, kSame),
    PRIV("mediaTypePost", 1968, 2, 10, kSame),
    PRIV("mediaTypeEnv", 1970, 2, 6, kSame),
    PRIV("colorModel", 1972, 2, 2, kSame),
    PRIV("colorSubModeCopy", 1974, 2, 0x4000, kSame),
    PRIV("copy of P+548", 1976, 4, 1, kSame),
    PRIV("copy of the watermark bit", 1980, 4, 0, kSame),
    PRIV("copy of multiPage", 1984, 4, 1, kSame),
    PRIV("copy of dmColor", 1988, 2, 2, kSame),
    PRIV("copy of dmCopies", 1990, 2, 1, kSame),
    PRIV("adminLock", 1994, 1, 0, kSame),
    PRIV("deviceFlags", 1996, 2, 1, kSame),
    PRIV("posterNoBanding", 1999, 1, 0, kSame),
    PRIV("thinLineValue", 2032, 2, 22, kSame),
    PRIV("scalingSize", 2034, 2, 100, kSame),
    // The job ticket, finished for a printer whose processor does nothing.
    PRIV("ticket version", 2148, 2, 9, kSame),
    PRIV("ticket size", 2150, 2, 1168, kSame),
    PRIV("ticket manual duplex", 2152, 2, 0, kSame),
    PRIV("ticket pages per sheet", 2156, 4, 1, kSame),
    PRIV("ticket page order", 2161, 1, 0, kSame),
    PRIV("ticket collate", 2162, 1, 0, kSame),
    PRIV("ticket P+2164", 2164, 2, 1, kSame),
    PRIV("ticket P+2166", 2166, 2, 0xFFFF, kSame),
    PRIV("ticket P+2172", 2172, 2, 270, kSame),
    PRIV("ticket watermark flags", 2176, 4, 0, kSame),
    PRIV("ticket watermark rop", 2328, 4, 0x008800C6, kSame),
    PRIV("ticket watermark first page", 2333, 1, 0, kSame),
    PRIV("ticket watermark scale", 2334, 2, 100, kSame),
    PRIV("ticket watermark placement", 2336, 4, 0, kSame),
    PRIV("ticket frame lines", 2340, 1, 1, kSame),
    PRIV("ticket source flags", 2341, 1, 0xC0, kSame),  // automatic source
    PRIV("ticket stamp flags", 2408, 4, 0, kSame),
    PRIV("ticket stamp font height", 2412, 4, 0xFFFFFFF5, kSame),
    PRIV("ticket stamp font charset", 2412 + 23, 1, 1, kSame),
    PRIV("ticket stamp back", 2508, 4, 0x00FFFFFF, kSame),
    PRIV("ticket P+2668", 2668, 2, 0xFFFF, kSame),
    PRIV("ticket P+2670", 2670, 2, 0xFFFF, kSame),
    PRIV("ticket P+2672", 2672, 4, 100, kSame),
    PRIV("ticket processor source", 3068, 2, 4, kSame),
    PRIV("ticket booklet arrangement", 3076, 4, 0, kSame),
    PRIV("ticket duplex unit usable", 3084, 4, 1, kSame),
    PRIV("ticket P+3108", 3108, 1, 1, kSame),
};
#undef PUB
#undef PRIV

// Texts, written as ASCII and compared as such (wide texts as UTF-16).
struct Text {
  const char* name;
  size_t offset;
  size_t capacity;  // characters
  // Wide texts take two bytes per character, so a capacity of 32 covers 64 bytes.
  bool wide;
  const char* metric;
  const char* inches;
};
// Each text is compared only up to its first zero character or its capacity, whichever comes
// first.
const Text kTexts[] = {
    {"dmDeviceName", offsetof(DEVMODEW, dmDeviceName), 32, true, "Xeo kq5800", "Xeo kq5800"},
    {"dmFormName", offsetof(DEVMODEW, dmFormName), 32, true, "A4", "Letter"},
    {"signature", kPriv + 4, 4, false, "PRIV", "PRIV"},
    {"dtWmarkFont face", kPriv + 748 + 28, 32, true, "Arial", "Arial"},
    {"modelName", kPriv + 2000, 32, false, "Xeo kq5800", "Xeo kq5800"},
    {"ticket stamp font face", kPriv + 2412 + 28, 32, true, "Arial", "Arial"},
    {"ticket resource library", kPriv + 3088, 20, false, "xlstring.dll", "xlstring.dll"},
    {"end marker", kPriv + 3248, 4, false, "EOSC", "EOSC"},
};

// The calibration curves SC, SM, SY, SK, C, M, Y, K at P+356.
constexpr BYTE kCalibration[8][11] = {
    {255, 17, 29, 44, 56, 66, 79, 98, 116, 128, 144},
    {255, 20, 34, 50, 63, 75, 88, 107, 120, 128, 137},
    {255, 10, 17, 25, 32, 40, 45, 52, 61, 68, 74},
    {255, 17, 29, 40, 51, 65, 77, 92, 109, 124, 142},
    {255, 13, 22, 35, 49, 60, 72, 86, 104, 122, 145},
    {255, 15, 26, 41, 57, 72, 80, 97, 115, 124, 138},
    {255, 8, 17, 28, 36, 43, 51, 59, 69, 73, 74},
    {255, 14, 27, 40, 52, 65, 76, 96, 115, 132, 144},
};

// Assembles `width` bytes least significant first, without sign extension. The bytes F5 FF FF FF
// give 0xFFFFFFF5, not -11, which is why negative fields such as lfHeight are written unsigned in
// the table. offset + width must lie inside dm.
long long Value(const std::vector<BYTE>& dm, size_t offset, size_t width) {
  long long v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<long long>(dm[offset + i]) << (8 * i);
  }
  return v;
}

// Each test gets a freshly installed printer whose driver folder holds the shipped data files.
class FactoryDefaultsTest : public model::ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    // The printer must exist before ConfigFolder() can ask the spooler for its driver's
    // configuration file.
    InstallPrinter();
    // The shipped files beside the driver, as installing the driver puts them.
    std::filesystem::path folder = Host(ConfigFolder());
    // Overwriting replaces whatever the installation left, so the defaults come from the copies
    // under resources_.
    for (const char* name : {"KQ5800.DAT", "oekq5800.dat", "odkq5800.dat", "owkq5800.ini"}) {
      std::filesystem::copy_file(resources_ / name, folder / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  void TearDown() override {
    // The first test switches the machine locale; this call runs before the base teardown of every
    // test in the fixture.
    plat::SetMachineLocale(0);
    ModelMachineTest::TearDown();
  }

  std::u16string ConfigFolder() {
    DWORD needed = 0;
    // The first call only reports the size that the second call needs.
    GetPrinterDriverW(printer_, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, buffer.data(), needed, &needed));
    std::u16string config = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data())->pConfigFile;
    // Keeps the trailing backslash; a path without one gives npos + 1 == 0, and so an empty
    // folder.
    return config.substr(0, config.find_last_of(u'\\') + 1);
  }

  std::vector<BYTE> ApplicationDefault() {
    // 3472 bytes = dmSize 220 + dmDriverExtra 3252, the whole DEVMODE. The vector starts zeroed,
    // so bytes the call leaves alone also read as zero.
    std::vector<BYTE> dm(3472);
    // DM_COPY with no input DEVMODE asks for the printer's default in the buffer; 1 is the success
    // result expected here.
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, nullptr,
                                    reinterpret_cast<DEVMODEW*>(dm.data()), nullptr, DM_COPY),
              1);
    return dm;
  }
};

TEST_F(FactoryDefaultsTest, DefaultDevmodeEqualsTheDocumentDefaultsFieldByField) {
  // The model is read once, before any locale switch. Its header CRC and default feature
  // selections are what the private part must carry in both locales, and the model is released
  // before the driver is called.
  model::BinaryModel* m = model::AcquireModel(printer_, false);
  ASSERT_NE(m, nullptr);
  const uint16_t crc = m->Header().crc;
  std::vector<uint8_t> selections(m->DocumentFeatureCount());
  model::DefaultFeatureSelections(*m, selections);
  model::ReleaseModel(m);

  for (bool metric : {true, false}) {
    SCOPED_TRACE(metric ? "metric locale" : "non-metric locale");
    // 0x0407 counts as metric and 0x0409 as non-metric here; the metric pass runs first.
    ASSERT_TRUE(plat::SetMachineLocale(metric ? 0x0407 : 0x0409));
    std::vector<BYTE> dm = ApplicationDefault();
    // One flag per byte of dm, set for every byte that some check below has looked at.
    std::vector<bool> named(dm.size(), false);
    auto name = [&](size_t offset, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        named[offset + i] = true;
      }
    };
    for (const Field& f : kExpected) {
      // For dmPaperSize (metric 9, inches 1) the non-metric pass wants 1; bindFlags likewise
      // switches from 0 to 1.
      long long want = (!metric && f.inches != kSame) ? f.inches : f.metric;
      EXPECT_EQ(Value(dm, f.offset, f.width), want) << f.name;
      name(f.offset, f.width);
    }
    for (const Text& t : kTexts) {
      const char* want = metric ? t.metric : t.inches;
      std::string got;
      for (size_t i = 0; i < t.capacity; ++i) {
        // Wide texts are read as 2-byte units: "A4" in dmFormName is 41 00 34 00 00 00, which
        // gives "A4". Each unit is narrowed to one char.
        long long c = Value(dm, t.offset + i * (t.wide ? 2 : 1), t.wide ? 2 : 1);
        if (c == 0) {
          break;
        }
        got.push_back(static_cast<char>(c));
      }
      EXPECT_EQ(got, want) << t.name;
      // The whole capacity is marked, so bytes after the terminator are not swept for zero.
      name(t.offset, t.capacity * (t.wide ? 2 : 1));
    }
    // The model's header CRC at P+36 and the feature count at P+38 come before the selection
    // bytes, one per document feature, from P+40.
    EXPECT_EQ(Value(dm, kPriv + 36, 2), crc) << "modelCrc";
    EXPECT_EQ(Value(dm, kPriv + 38, 2), static_cast<long long>(selections.size()))
        << "featureCount";
    for (size_t i = 0; i < selections.size(); ++i) {
      EXPECT_EQ(dm[kPriv + 40 + i], selections[i]) << "featureSelection " << i;
    }
    // Marks the two 2-byte header words and 64 selection bytes, whatever the feature count.
    name(kPriv + 36, 4 + 64);
    // Eight curves of 11 bytes, 88 bytes in all, compared byte for byte.
    EXPECT_EQ(0, std::memcmp(&dm[kPriv + 356], kCalibration, sizeof kCalibration)) << "calibData";
    name(kPriv + 356, sizeof kCalibration);

    // The final sweep: for i == 230 the message reads "P+10", and for i == 12 it reads "public
    // byte 12".
    for (size_t i = 0; i < dm.size(); ++i) {
      if (!named[i]) {
        EXPECT_EQ(dm[i], 0) << "unexpected value at "
                            << (i < kPriv ? "public byte " + std::to_string(i)
                                          : "P+" + std::to_string(i - kPriv));
      }
    }
  }
}

// UnitDuplex is written before each call, 0 first, and the next default DEVMODE must follow it.
TEST_F(FactoryDefaultsTest, TheDuplexUnitDecidesWhetherDuplexIsAutomatic) {
  for (DWORD unit : {0u, 1u}) {
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"UnitDuplex"), REG_DWORD,
                              reinterpret_cast<BYTE*>(&unit), 4),
              ERROR_SUCCESS);
    std::vector<BYTE> dm = ApplicationDefault();
    // With a unit the private flags carry 0x0200, as in the table; without one they are 0.
    // deviceFlags repeats the unit value itself.
    EXPECT_EQ(Value(dm, kPriv + 680, 2), unit ? 0x0200 : 0) << "duplexFlags, unit " << unit;
    EXPECT_EQ(Value(dm, kPriv + 1996, 2), unit) << "deviceFlags, unit " << unit;
  }
}

// The "Default Setting" keys of a settings file, in order.
std::map<std::string, std::string> DefaultSettings(const std::filesystem::path& file) {
  // The file is opened in binary mode, so a CRLF line keeps its '\r', which the next step removes.
  std::ifstream in(file, std::ios::binary);
  std::map<std::string, std::string> keys;
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Blank lines and lines starting with ';' are comments and never change the section.
    if (line.empty() || line[0] == ';') {
      continue;
    }
    if (line[0] == '[') {
      // The whole line, brackets included, names the section, so trailing spaces would make it
      // differ from "[Default Setting]". Lines before any section are ignored.
      section = line;
    } else if (section == "[Default Setting]") {
      size_t eq = line.find('=');
      // Keys and values are not trimmed. A line without '=' becomes a key with an empty value, and
      // a repeated key keeps its last value. The map orders keys by name.
      keys[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
  }
  return keys;
}

// Compares the shipped master and copy in the source tree named by XL_SOURCE_ROOT, not the
// installed files.
TEST(FactorySettingsFiles, TheCopyHoldsTheMastersDocumentDefaults) {
  const char* src = std::getenv("XL_SOURCE_ROOT");
  ASSERT_NE(src, nullptr);
  std::filesystem::path dir = std::filesystem::path(src) / "resources" / "kq5800";
  auto master = DefaultSettings(dir / "oekq5800.dat");
  auto copy = DefaultSettings(dir / "odkq5800.dat");
  // An empty master would let the loop below pass without checking anything.
  ASSERT_FALSE(master.empty());
  for (const auto& [key, value] : master) {
    // A key missing from the copy is reported as "(absent)"; count() runs first, so operator[]
    // never inserts.
    EXPECT_EQ(copy.count(key) ? copy[key] : "(absent)", value) << key;
  }
  // Printer facts and printer-initialisation switches live only in the copy:
  // in the master they would override the printer's installed options.
  for (const char* key : {"Accessories", "OptionalAccessories", "RAMDISKSIZE", "PrinterMemory",
                          "QPS", "VxDPrinterStatus", "SupportDesk", "WebUpdate", "VlPrint"}) {
    // Each of these keys must be absent from the master and present in the copy.
    EXPECT_EQ(master.count(key), 0u) << key;
    EXPECT_EQ(copy.count(key), 1u) << key;
  }
}

}  // namespace
