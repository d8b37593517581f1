/*
 * Exercises the entry points declared in driver_services.h against the fixture's installed model
 * printer, plus the message formatter that supplies DevQueryPrintEx's error text. ServicesTest
 * installs the printer in SetUp, so each test begins with the model's printer data. Its helpers
 * fetch the default DEVMODE, query capabilities under one fixed device name, and write DWORD
 * printer data that later capability queries read back. The tests cover fixed capability values,
 * list counts and buffer strides, print-ability refusals with their needed lengths, and
 * DrvConvertDevMode's size negotiation.
 */
#include "config/services/driver_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/devmode_core.h"
#include "common/model_machine_fixture.h"
#include "common/printer_data.h"
#include "common/private_devmode.h"
#include "config/services/message_format.h"

namespace {

using xlconfig::MessageArg;
using xlconfig::WString;

class ServicesTest : public model::ModelMachineTest {
 protected:
  void SetUp() override {
    ModelMachineTest::SetUp();
    InstallPrinter();
  }

  // The printer's default DEVMODE as an application receives it.
  std::vector<BYTE> DefaultDevmode() {
    // A call with no output buffer returns the size: 3472 is DC_SIZE 220 plus DC_EXTRA 3252, both
    // asserted below.
    LONG size = DrvDocumentProperties(nullptr, printer_, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(size, 3472);
    std::vector<BYTE> dm(size);
    // DM_COPY with an output buffer fills it and returns 1.
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, nullptr, Dm(dm), nullptr, DM_COPY), 1);
    return dm;
  }
  // Dm and Priv view the vector's bytes in place, so the vector must not be resized while a
  // returned pointer or reference is in use.
  static DEVMODEW* Dm(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }
  static xl::PrivateDevmode& Priv(std::vector<BYTE>& b) { return *xl::PrivateOf(Dm(b)); }

  // out and dm default to null; with no output buffer the call returns only the count or value.
  DWORD Caps(WORD index, void* out = nullptr, DEVMODEW* dm = nullptr) {
    return DrvDeviceCapabilities(printer_, const_cast<PWSTR>(u"Xeo kq5800"), index, out, dm);
  }

  void SetDword(const char16_t* name, DWORD value) {
    // REG_DWORD data is exactly 4 bytes. A fatal failure here ends only this helper, not the
    // calling test.
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), REG_DWORD,
                              reinterpret_cast<BYTE*>(&value), 4),
              ERROR_SUCCESS);
  }
};

TEST_F(ServicesTest, FixedAndUnsupportedCapabilities) {
  EXPECT_EQ(Caps(DC_SIZE), 220u);
  EXPECT_EQ(Caps(DC_EXTRA), 3252u);
  EXPECT_EQ(Caps(DC_VERSION), 0x0401u);
  EXPECT_EQ(Caps(DC_DRIVER), 0x010Cu);
  EXPECT_EQ(Caps(DC_BINADJUST), 0x0101u);
  EXPECT_EQ(Caps(DC_PRINTRATEUNIT), 1u);
  EXPECT_EQ(Caps(DC_DUPLEX), 1u);
  // Indices the code does not serve, including the out-of-range 99, all return DWORD(-1).
  for (WORD index : {13, 20, 21, 23, 24, 25, 28, 33, 99}) {
    EXPECT_EQ(Caps(index), DWORD(-1)) << index;
  }
  // Without a printer there is no model.
  EXPECT_EQ(DrvDeviceCapabilities(nullptr, nullptr, DC_SIZE, nullptr, nullptr), DWORD(-1));
}

TEST_F(ServicesTest, PapersSizesAndNames) {
  // Lists are fetched twice: first with no buffer for the count, then into a buffer sized from it,
  // and the second call repeats the count.
  DWORD count = Caps(DC_PAPERS);
  ASSERT_EQ(count, 25u);
  std::vector<WORD> codes(count);
  ASSERT_EQ(Caps(DC_PAPERS, codes.data()), count);
  EXPECT_EQ(codes[0], DMPAPER_LETTER);
  EXPECT_EQ(codes[11], DMPAPER_USER);

  std::vector<BYTE> dm = DefaultDevmode();
  // The custom size lives in the private part; DC_PAPERSIZE reads it from the passed DEVMODE for
  // the DMPAPER_USER entry, while other entries are fixed sizes in tenths of a millimetre.
  Priv(dm).customWidth = 1234;
  Priv(dm).customHeight = 2345;
  std::vector<POINT> sizes(count);
  ASSERT_EQ(Caps(DC_PAPERSIZE, sizes.data(), Dm(dm)), count);
  EXPECT_EQ(sizes[1].x, 2100);  // A4
  EXPECT_EQ(sizes[1].y, 2970);
  EXPECT_EQ(sizes[11].x, 1234);  // the caller's custom size for the user paper
  EXPECT_EQ(sizes[11].y, 2345);

  // Paper names use a 64-character stride, so entry 11 starts at element 704.
  std::vector<WCHAR> names(count * 64);
  ASSERT_EQ(Caps(DC_PAPERNAMES, names.data()), count);
  EXPECT_EQ(WString(names.data()), u"Letter");
  EXPECT_EQ(WString(names.data() + 11 * 64), u"User Defined");
}

TEST_F(ServicesTest, BinsLeaveOutTheSecondTrayUnlessInstalled) {
  std::vector<WORD> bins(8);
  // The buffer holds 8 codes but only 4 are written while the second tray is not installed.
  ASSERT_EQ(Caps(DC_BINS, bins.data()), 4u);
  EXPECT_EQ(std::vector<WORD>(bins.begin(), bins.begin() + 4), (std::vector<WORD>{7, 1, 258, 4}));

  // With both values set, bin 2 appears in third place and its name starts at element 48, at a
  // 24-character stride.
  SetDword(u"ACC", 1);
  SetDword(u"OptionTray", 1);
  ASSERT_EQ(Caps(DC_BINS, bins.data()), 5u);
  EXPECT_EQ(std::vector<WORD>(bins.begin(), bins.begin() + 5),
            (std::vector<WORD>{7, 1, 2, 258, 4}));
  std::vector<WCHAR> names(5 * 24);
  ASSERT_EQ(Caps(DC_BINNAMES, names.data()), 5u);
  EXPECT_EQ(WString(names.data() + 2 * 24), u"Tray2");

  // Clearing OptionTray alone drops the count back to 4 even though ACC is still 1.
  SetDword(u"OptionTray", 0);  // the tray is not offered on this model variant
  EXPECT_EQ(Caps(DC_BINS), 4u);
}

TEST_F(ServicesTest, CopiesFollowPrinterCaps) {
  std::vector<BYTE> dm = DefaultDevmode();
  const struct {
    WORD caps;
    DWORD copies;
  } cases[] = {{0x8002, 99}, {0x8000, 999}, {0, 0}};
  for (const auto& c : cases) {
    Priv(dm).printerCaps = c.caps;
    EXPECT_EQ(Caps(DC_COPIES, nullptr, Dm(dm)), c.copies) << std::hex << c.caps;
  }
}

TEST_F(ServicesTest, PrintRateFromPrinterData) {
  // With no rate data the fallback is 20 or 21; the test takes 20 to mean the A4 rate is used and
  // 21 the Letter rate.
  DWORD fallback = Caps(DC_PRINTRATE);
  EXPECT_TRUE(fallback == 20 || fallback == 21);
  SetDword(u"PrintRateA4", 31);
  SetDword(u"PrintRateLetter", 33);
  DWORD rate = Caps(DC_PRINTRATEPPM);
  EXPECT_EQ(rate, fallback == 20 ? 31u : 33u);
}

TEST(MessageFormat, Specifiers) {
  const struct {
    const char16_t* format;
    std::vector<MessageArg> args;
    const char16_t* text;
  } cases[] = {
      {u"%s not loaded in tray %s",
       {WString(u"A4"), WString(u"Tray2")},
       u"A4 not loaded in tray Tray2"},
      {u"%d %u %x %X %c%%", {-5, 7, 255, 255, 'Q'}, u"-5 7 ff FF Q%"},
      {u"%!", {22303}, u"Couldn't load printer description file"},
      {u"%s %d", {}, u" "},  // missing arguments insert nothing
  };
  for (const auto& c : cases) {
    // The first two characters of the format label a failing case.
    EXPECT_EQ(xlconfig::FormatMessageText(c.format, c.args), WString(c.text))
        << std::string(c.format, c.format + 2);
  }
}

TEST(MessageFormat, BufferRulesAndNeededLength) {
  std::vector<MessageArg> args{WString(u"Letter"), WString(u"Tray1")};
  DWORD needed = 0;
  // A null buffer of length 0 only reports the needed length: 6 + 20 + 5 characters plus the
  // terminator is 32.
  xlconfig::FormatMessageInto(nullptr, 0, &needed, u"%s not loaded in tray %s", args);
  EXPECT_EQ(needed, 32u);
  WCHAR small[7];
  // Filling with '#' shows the truncated result is still terminated: "Letter" takes 6 slots, the
  // terminator the seventh, and needed stays 32.
  std::fill(std::begin(small), std::end(small), u'#');
  xlconfig::FormatMessageInto(small, 7, &needed, u"%s not loaded in tray %s", args);
  EXPECT_EQ(WString(small), u"Letter");
  EXPECT_EQ(needed, 32u);
}

TEST_F(ServicesTest, DevQueryPrint) {
  XL_DEVQUERYPRINT_INFO query{};
  query.cbSize = sizeof(query);
  query.Level = 1;
  query.hPrinter = printer_;
  // Without a DEVMODE there is nothing to check, so the call succeeds with no error buffer at all.
  EXPECT_TRUE(DevQueryPrintEx(&query));  // no DEVMODE: nothing to check

  std::vector<BYTE> dm = DefaultDevmode();
  query.pDevMode = Dm(dm);
  WCHAR text[128] = {};
  query.pszErrorStr = text;
  query.cchErrorStr = 128;
  EXPECT_TRUE(DevQueryPrintEx(&query)) << std::string(text, text + 40);

  // A user paper size on the default DEVMODE is refused: the message has 25 characters, so
  // cchNeeded is 26 with the terminator.
  Dm(dm)->dmFields |= DM_PAPERSIZE;
  Dm(dm)->dmPaperSize = DMPAPER_USER;
  EXPECT_FALSE(DevQueryPrintEx(&query));
  EXPECT_EQ(WString(text), u"Invalid custom paper size");
  EXPECT_EQ(query.cchNeeded, 26u);

  // An empty buffer still learns the length it needs.
  query.pszErrorStr = nullptr;
  query.cchErrorStr = 0;
  // Resetting cchNeeded to 0 proves the call itself writes it even with no buffer.
  query.cchNeeded = 0;
  EXPECT_FALSE(DevQueryPrintEx(&query));
  EXPECT_EQ(query.cchNeeded, 26u);
}

TEST_F(ServicesTest, DevQueryPrintTrayFormTable) {
  std::vector<BYTE> dm = DefaultDevmode();
  // The source field is cleared, so the A5 request is checked against the table written below,
  // where neither tray holds A5; A4 matches Tray2 and passes.
  Dm(dm)->dmFields = (Dm(dm)->dmFields | DM_PAPERSIZE) & ~DWORD(DM_DEFAULTSOURCE);
  Dm(dm)->dmPaperSize = DMPAPER_A5;
  std::vector<model::TrayFormEntry> entries{{u"Tray1", u"Letter", u"", 0},
                                            {u"Tray2", u"A4", u"", 0}};
  std::vector<BYTE> table = model::BuildTrayFormTable(entries);
  ASSERT_TRUE(model::WritePrinterBlock(printer_, model::PrinterBlockKind::kTrayFormTable,
                                       table.data(), static_cast<DWORD>(table.size())));
  WCHAR text[128] = {};
  // Aggregate order follows the struct: size, level, printer, DEVMODE, buffer, capacity, needed.
  XL_DEVQUERYPRINT_INFO query{sizeof(query), 1, printer_, Dm(dm), text, 128, 0};
  EXPECT_FALSE(DevQueryPrintEx(&query));
  EXPECT_EQ(WString(text).find(u"A5 not loaded in tray"), 0u) << std::string(text, text + 40);

  Dm(dm)->dmPaperSize = DMPAPER_A4;
  EXPECT_TRUE(DevQueryPrintEx(&query));
}

TEST_F(ServicesTest, DevQueryPrintRefusesASlotThatIsNotInstalled) {
  std::vector<BYTE> dm = DefaultDevmode();
  Dm(dm)->dmFields |= DM_DEFAULTSOURCE;
  Dm(dm)->dmDefaultSource = 2;       // the second tray, not installed by default
  // The public source and the private InputSlot selection both name the uninstalled tray, and the
  // query reports a conflict rather than a missing tray.
  Priv(dm).featureSelection[2] = 2;  // InputSlot (third feature of the model): Lower
  WCHAR text[128] = {};
  XL_DEVQUERYPRINT_INFO query{sizeof(query), 1, printer_, Dm(dm), text, 128, 0};
  EXPECT_FALSE(DevQueryPrintEx(&query));
  EXPECT_EQ(WString(text), u"Conflicting printer feature selection");
}

TEST_F(ServicesTest, DocumentPropertiesForms) {
  std::vector<BYTE> dm = DefaultDevmode();
  // On failure the first fault found in the private part is printed.
  EXPECT_TRUE(xl::IsValidPrivate(Dm(dm))) << xl::FirstPrivateFault(Dm(dm));
  EXPECT_EQ(WString(Dm(dm)->dmDeviceName), u"Xeo kq5800");
  // The advanced form with null buffers also returns the full size.
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, nullptr, nullptr, nullptr), 3472);

  // The caller's settings come through; the sheets are not there yet.
  std::vector<BYTE> in = dm, out(3472);
  Dm(in)->dmOrientation = DMORIENT_LANDSCAPE;
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, nullptr, Dm(out), Dm(in), DM_COPY), 1);
  EXPECT_EQ(Dm(out)->dmOrientation, DMORIENT_LANDSCAPE);
  SetLastError(0);
  // DM_PROMPT needs a user interface, so the call returns -1; clearing the last error first proves
  // the code is set by this call.
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, nullptr, Dm(out), Dm(in), DM_COPY | DM_PROMPT),
            -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
  // With buffers the advanced form returns 0.
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, nullptr, Dm(out), Dm(in)), 0);
}

TEST_F(ServicesTest, ConvertDevMode) {
  std::vector<BYTE> dm = DefaultDevmode();
  std::vector<BYTE> out(3472);
  // CDM_CONVERT with no size pointer fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DrvConvertDevMode(nullptr, Dm(dm), Dm(out), nullptr, CDM_CONVERT));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // 223 is one byte short of 188 + 36 = 224; the call reports 224, and the same variable then lets
  // the retry succeed.
  LONG size = 223;
  EXPECT_FALSE(DrvConvertDevMode(nullptr, Dm(dm), Dm(out), &size, CDM_CONVERT351));
  EXPECT_EQ(size, 224);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(DrvConvertDevMode(nullptr, Dm(dm), Dm(out), &size, CDM_CONVERT351));
  EXPECT_EQ(Dm(out)->dmSize, 188);
  EXPECT_EQ(Dm(out)->dmDriverExtra, 36);

  size = 100;
  LPWSTR name = const_cast<LPWSTR>(u"Xeo kq5800");
  // Driver defaults need no input DEVMODE, only the name; 100 bytes is too small, so the call
  // reports 3472.
  EXPECT_FALSE(DrvConvertDevMode(name, nullptr, Dm(out), &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(size, 3472);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // Zeroing the buffer first shows the defaults are written in full rather than left over from
  // earlier calls.
  std::fill(out.begin(), out.end(), 0);
  EXPECT_TRUE(DrvConvertDevMode(name, nullptr, Dm(out), &size, CDM_DRIVER_DEFAULT));
  EXPECT_TRUE(xl::IsValidPrivate(Dm(out)));

  // Mode 8 is none of the three CDM values and fails.
  EXPECT_FALSE(DrvConvertDevMode(name, Dm(dm), Dm(out), &size, 8));
}

}  // namespace
