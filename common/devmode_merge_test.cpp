/*
 * Tests MergeDevmode, FinishJobTicket and ConvertDevmode against the fixture's model and printer.
 * Before each merge, MergeTest copies a default made in SetUp into the output, so each case starts
 * from the same default. Job-ticket cases call FinishJobTicket directly with a hand-filled
 * ProcessorInfo to fix the capabilities and preferences. The companion-program case switches the
 * printer's print processor and printer data through the spooler API.
 */
#include "common/devmode_merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/devmode_core.h"
#include "common/devmode_test_fixture.h"
#include "common/settings_text.h"

namespace xl {
namespace {

class MergeTest : public DevmodeMachineTest {
 protected:
  void SetUp() override {
    DevmodeMachineTest::SetUp();
    base_ = Default(true);
  }
  // Merges `incoming` into a fresh default; returns the merge's result.
  BOOL Merge(const void* incoming,
             size_t bytes,
             DriverDevmode* out,
             ProcessorInfo* info = nullptr) {
    *out = *base_;
    // out is overwritten with the base default first, because MergeDevmode merges into whatever it
    // is given.
    return MergeDevmode(out, static_cast<const DEVMODEW*>(incoming), bytes, *model_, printer_,
                        info);
  }
  std::unique_ptr<DriverDevmode> base_;
};

TEST_F(MergeTest, WithoutIncomingTheDefaultIsFinished) {
  DriverDevmode out;
  // A null incoming DEVMODE returns TRUE and only finishes the default.
  EXPECT_TRUE(Merge(nullptr, 0, &out));
  EXPECT_TRUE(IsValidPrivate(&out.dm));
  EXPECT_EQ(out.priv.colorTableIndex, ColorTableIndex(out.priv));
  // A plain print processor does nothing, so no companion program is named.
  EXPECT_EQ(FieldText(out.priv.jobTicket.companionProgram), u"");
}

TEST_F(MergeTest, OldShortDevmodeMergesOnlyItsPublicFields) {
  // Only the first 188 bytes are zeroed; the 36 private bytes keep 0xEE, and their size is not
  // this driver's, so the private part is refused while the merge still returns TRUE.
  std::vector<BYTE> old(188 + 36, 0xEE);  // private bytes of another driver
  auto* dm = reinterpret_cast<DEVMODEW*>(old.data());
  std::memset(dm, 0, 188);
  dm->dmSpecVersion = 0x0320;
  dm->dmSize = 188;
  dm->dmDriverExtra = 36;
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
  dm->dmOrientation = 2;
  dm->dmPaperSize = 11;  // A5
  dm->dmCopies = 3;
  DriverDevmode out;
  EXPECT_TRUE(Merge(old.data(), old.size(), &out));
  EXPECT_EQ(out.dm.dmOrientation, 2);
  EXPECT_EQ(out.dm.dmPaperSize, 11);
  EXPECT_EQ(out.dm.dmCopies, 3);
  EXPECT_FALSE(out.dm.dmFields & DM_FORMNAME);
  // Header sizes and version come from the default, since the merge copies only chosen public
  // fields into it.
  EXPECT_EQ(out.dm.dmSize, 220);
  EXPECT_EQ(out.dm.dmDriverExtra, 3252);
  EXPECT_EQ(out.dm.dmSpecVersion, 0x0401);
  // Private settings stay the defaults.
  EXPECT_EQ(out.priv.multiPage, base_->priv.multiPage);
  EXPECT_EQ(out.priv.sleepTime, base_->priv.sleepTime);
  EXPECT_EQ(out.priv.optionFlags, base_->priv.optionFlags);
  EXPECT_EQ(0, std::memcmp(out.priv.featureSelection, base_->priv.featureSelection, 64));
  EXPECT_TRUE(IsValidPrivate(&out.dm));
}

TEST_F(MergeTest, ValidPrivatePartIsTakenWholeAndSelectionsFollowTheModel) {
  DriverDevmode in = *base_;
  in.priv.multiPage = 4;
  in.priv.wmarkFlags = 1;
  in.priv.featureSelection[0] = 7;
  // 99 is above 11, so the merge clears it and recomputes it from the private settings.
  in.priv.colorTableIndex = 99;
  DriverDevmode out;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.priv.multiPage, 4);
  EXPECT_EQ(out.priv.wmarkFlags, 1u);
  EXPECT_EQ(out.priv.featureSelection[0], 7);  // same model: kept
  EXPECT_EQ(out.priv.colorTableIndex, ColorTableIndex(out.priv));

  // A different CRC keeps the private settings but resets featureSelection to the model's
  // defaults.
  in.priv.modelCrc ^= 0x5555;  // made for another model description
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.priv.multiPage, 4);
  EXPECT_EQ(out.priv.wmarkFlags, 1u);
  EXPECT_EQ(out.priv.modelCrc, model_->Header().crc);
  EXPECT_EQ(0, std::memcmp(out.priv.featureSelection, base_->priv.featureSelection, 64));

  // A broken private part is refused whole; public fields still count.
  in = *base_;
  in.priv.multiPage = 4;
  // macroName gets no terminating zero. The test expects the whole private part refused, so
  // multiPage falls back to 1 while orientation 2 still arrives.
  std::fill(std::begin(in.priv.macroName), std::end(in.priv.macroName), u'M');
  in.dm.dmFields |= DM_ORIENTATION;
  in.dm.dmOrientation = 2;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.priv.multiPage, 1);
  EXPECT_EQ(out.dm.dmOrientation, 2);
  EXPECT_TRUE(IsValidPrivate(&out.dm));
}

TEST_F(MergeTest, PublicFieldsAreCheckedAgainstTheModel) {
  struct Case {
    const char* what;
    DWORD fields;
    short orientation, source, quality, duplex;
    short wantOrientation, wantSource, wantQuality, wantDuplex;
  } cases[] = {
      {"valid values", DM_ORIENTATION | DM_DEFAULTSOURCE | DM_DUPLEX, 2, 258, 1200, 3, 2, 258, 1200,
       3},
      {"out of range", DM_ORIENTATION | DM_DEFAULTSOURCE | DM_DUPLEX, 5, 9, 333, 4, 1, 7, 600, 1},
      {"bits absent", 0, 2, 258, 1200, 3, 1, 7, 1200, 1},
  };
  // Traces: 9 is not a model slot, so the default source 7 stays; orientation 5 becomes 1; quality
  // 333 becomes the default 600, while 1200 is taken even with no field bits; duplex 4, or any
  // duplex without DM_DUPLEX, becomes 1.
  for (const Case& c : cases) {
    DriverDevmode in = *base_;
    // With a usable unit, the duplex 3 request does not become a manual duplex, so FinishJobTicket
    // leaves dmDuplex at 3.
    in.priv.duplexFlags = 0x0200;  // a usable duplex unit: the printer duplexes itself
    in.dm.dmFields = c.fields;
    in.dm.dmOrientation = c.orientation;
    in.dm.dmDefaultSource = c.source;
    in.dm.dmPrintQuality = c.quality;
    in.dm.dmDuplex = c.duplex;
    DriverDevmode out;
    EXPECT_TRUE(Merge(&in, sizeof in, &out));
    EXPECT_EQ(out.dm.dmOrientation, c.wantOrientation) << c.what;
    EXPECT_EQ(out.dm.dmDefaultSource, c.wantSource) << c.what;
    EXPECT_EQ(out.dm.dmPrintQuality, c.wantQuality) << c.what;
    EXPECT_EQ(out.dm.dmDuplex, c.wantDuplex) << c.what;
  }
}

TEST_F(MergeTest, CopiesAgainstThePrinterCaps) {
  struct Case {
    WORD caps;
    short copies;
    short expected;
  } cases[] = {{0x8000, 0, 1},   {0x8000, 1000, 1}, {0x8000, 150, 150}, {0x8000, 999, 999},
               {0x8002, 150, 1}, {0x8002, 99, 99},  {0x0000, 5, 1}};
  // With 0x8000 clear the limit is 0 and every count gives 1; 0x8000 alone allows 1 to 999, and
  // with 0x0002 as well 1 to 99. Zero copies and 1000 fall outside and give 1.
  for (const Case& c : cases) {
    DriverDevmode in = *base_;
    in.priv.printerCaps = c.caps;
    in.dm.dmFields = DM_COPIES;
    in.dm.dmCopies = c.copies;
    DriverDevmode out;
    EXPECT_TRUE(Merge(&in, sizeof in, &out));
    EXPECT_EQ(out.dm.dmCopies, c.expected) << std::hex << c.caps << " " << std::dec << c.copies;
  }
}

TEST_F(MergeTest, WidthAndLengthGiveAUserDefinedPaper) {
  DriverDevmode in = *base_;
  in.dm.dmFields = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
  // Paper size 256 keeps the width and length bits, which the merge then moves into customWidth
  // and customHeight.
  in.dm.dmPaperSize = 256;
  in.dm.dmPaperWidth = 1200;
  in.dm.dmPaperLength = 2350;
  DriverDevmode out;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.dm.dmPaperSize, 256);
  EXPECT_EQ(out.priv.customWidth, 1200);
  EXPECT_EQ(out.priv.customHeight, 2350);
  EXPECT_TRUE(out.dm.dmFields & DM_PAPERSIZE);
  EXPECT_FALSE(out.dm.dmFields & (DM_PAPERLENGTH | DM_PAPERWIDTH));

  // Only one of the pair, or a zero: ignored.
  in.dm.dmFields = DM_PAPERWIDTH;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  // A lone width, or a zero dimension, is ignored, and the default paper size 9 stays.
  EXPECT_EQ(out.dm.dmPaperSize, 9);
  in.dm.dmFields = DM_PAPERLENGTH | DM_PAPERWIDTH;
  in.dm.dmPaperWidth = 0;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.dm.dmPaperSize, 9);
}

TEST_F(MergeTest, AdministratorLockForcesOneMonochromeCopy) {
  DriverDevmode in = *base_;
  in.priv.adminLock = 0x85;
  // With caps 0x8000, five copies would otherwise be allowed, so the single copy comes from the
  // lock.
  in.priv.printerCaps = 0x8000;
  in.dm.dmFields = DM_COPIES | DM_COLOR;
  in.dm.dmCopies = 5;
  in.priv.colorModel = 2;
  DriverDevmode out;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.dm.dmCopies, 1);
  EXPECT_EQ(out.priv.colorModel, 1);
  // Without bit 7 the bits do nothing.
  in.priv.adminLock = 0x05;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.dm.dmCopies, 5);
  EXPECT_EQ(out.priv.colorModel, 2);
}

TEST_F(MergeTest, MacroJobsPrintPlainPages) {
  DriverDevmode in = *base_;
  // The private part is valid, so the macro-record changes to multiPage and scaling reach the
  // result through the whole-part copy.
  in.priv.macroFlags = 0x02;
  in.priv.multiPage = 4;
  in.priv.scaling = 2;
  in.dm.dmFields = DM_SCALE | DM_DUPLEX;
  in.dm.dmScale = 50;
  in.dm.dmDuplex = 2;
  DriverDevmode out;
  EXPECT_TRUE(Merge(&in, sizeof in, &out));
  EXPECT_EQ(out.priv.multiPage, 1);
  EXPECT_EQ(out.priv.scaling, 0);
  EXPECT_EQ(out.dm.dmScale, 100);
  EXPECT_EQ(out.dm.dmDuplex, 1);
}

TEST_F(MergeTest, BadInputNeverReadsPastItsBytesAndLeavesAValidDefault) {
  DriverDevmode in = *base_;
  in.dm.dmFields = DM_ORIENTATION;
  in.dm.dmOrientation = 2;
  in.priv.multiPage = 4;
  // 60 bytes stop before dmFields, and 200 bytes are less than the 220-byte dmSize.
  DriverDevmode out;
  // Shorter than its header, or than its own public size: refused.
  EXPECT_FALSE(Merge(&in, 60, &out));
  EXPECT_EQ(out.dm.dmOrientation, 1);
  EXPECT_TRUE(IsValidPrivate(&out.dm));
  EXPECT_FALSE(Merge(&in, 200, &out));
  // The public part fits, the private part does not: public only.
  EXPECT_TRUE(Merge(&in, 220 + 100, &out));
  // 320 bytes cover the 220-byte public part but not the 3252-byte private part, so only public
  // fields merge.
  EXPECT_EQ(out.dm.dmOrientation, 2);
  EXPECT_EQ(out.priv.multiPage, 1);
  // A size below the fields word, or no version at all.
  DEVMODEW tiny{};
  tiny.dmSize = 40;
  // A dmSize of 40 is below the fields offset; a dmSize of 100 with no spec version passes the
  // size checks and is refused by CopyDevmode.
  EXPECT_FALSE(Merge(&tiny, sizeof tiny, &out));
  DEVMODEW unknown{};
  unknown.dmSize = 100;
  EXPECT_FALSE(Merge(&unknown, sizeof unknown, &out));
  EXPECT_TRUE(IsValidPrivate(&out.dm));
}

// The job ticket's division of the page features between the print processor
// and the renderer, for the feature combinations that steer it.
TEST_F(MergeTest, JobTicketAssignsFeaturesToTheProcessor) {
  struct Case {
    const char* what;
    DWORD capabilities, preferred;
    DWORD wmark;  // wmarkFlags
    DWORD stamp;  // dtWmarkFlag
    WORD duplex;  // duplexFlags
    BYTE booklet;
    LONG multiPage;
    DWORD does, left;
  } cases[] = {
      {"watermark and N-up, all preferred", 0x7F, 0x7F, 1, 0, 0x0200, 0, 2, 0x11, 0},
      {"plain processor does nothing", 0, 0x7F, 1, 0, 0x0200, 0, 2, 0, 0x11},
      {"N-up preferred takes the marks along", 0x7F, 0x10, 1, 0x80, 0x0200, 0, 2, 0x13, 0},
      {"booklet leaves N-up out", 0x7F, 0x7F, 0, 0, 0x0300, 1, 2, 0x08, 0},
      {"manual duplex not preferred", 0x7F, 0x00, 0, 0, 0x0100, 0, 1, 0, 0x04},
      {"poster pulls the manual duplex in", 0x7F, 0x20, 0, 0, 0x0100, 0, -4, 0x24, 0},
  };
  // Traces: with watermark, stamp and N-up requested, preferring N-up alone first gives 0x10, and
  // the N-up rule adds both marks. A booklet drops N-up from both results. Duplex 0x0100 has no
  // usable unit, so it asks for manual duplex, which is left over when nothing is preferred and
  // pulled in when a poster is preferred.
  for (const Case& c : cases) {
    DriverDevmode d = *base_;
    d.priv.wmarkFlags = c.wmark;
    d.priv.dtWmarkFlag = c.stamp;
    d.priv.duplexFlags = c.duplex;
    d.priv.booklet = c.booklet;
    d.priv.multiPage = c.multiPage;
    // dmDuplex 2 shows the reset to 1 when there is no usable unit or no duplex request.
    d.dm.dmDuplex = 2;
    ProcessorInfo info;
    info.filled = true;
    info.capabilities = c.capabilities;
    info.preferred = c.preferred;
    FinishJobTicket(&d, printer_, &info);
    EXPECT_EQ(info.processorDoes, c.does) << c.what;
    EXPECT_EQ(info.leftOver, c.left) << c.what;
    const JobTicketBlock& t = d.priv.jobTicket;
    EXPECT_EQ(FieldText(t.companionProgram), c.does ? u"duplexui.exe" : u"") << c.what;
    EXPECT_EQ(t.wmarkFlags & 1, (c.does & 1) ? 1u : 0u) << c.what;
    EXPECT_EQ(t.processorPagesPerSheet, (c.does & 0x30) ? static_cast<DWORD>(c.multiPage) : 1u)
        << c.what;
    EXPECT_EQ(t.bookletArrangement, (c.does & 0x08) ? 1u : 0u) << c.what;
    if (c.duplex == 0x0100) {
      EXPECT_EQ(d.dm.dmDuplex, 1) << c.what << ": manual duplex prints simplex pages";
    }
    EXPECT_TRUE(IsValidPrivate(&d.dm)) << c.what;
  }
}

TEST_F(MergeTest, CollationGoesToTheProcessorOrThePrinterStorage) {
  DriverDevmode d = *base_;
  // Three copies with DM_COLLATE request collation. A processor with every capability collates and
  // clears the storage bit. With a plain ProcessorInfo, collation is left over, the ticket still
  // collates, and the printer storage collates the three copies.
  d.dm.dmFields |= DM_COLLATE;
  d.dm.dmCollate = 1;
  d.dm.dmCopies = 3;
  d.priv.storageFlags = 1;
  ProcessorInfo own;
  own.filled = true;
  own.capabilities = 0x7F;
  FinishJobTicket(&d, printer_, &own);
  EXPECT_EQ(own.processorDoes, 0x40u);
  EXPECT_EQ(d.priv.jobTicket.processorCollates, 1);
  EXPECT_EQ(d.priv.storageFlags & 0x80, 0);

  ProcessorInfo plain;
  plain.filled = true;
  FinishJobTicket(&d, printer_, &plain);
  EXPECT_EQ(plain.leftOver, 0x40u);
  EXPECT_EQ(d.priv.jobTicket.collate, 1);
  EXPECT_EQ(d.priv.jobTicket.processorCollates, 0);
  EXPECT_EQ(d.priv.storageFlags & 0x80, 0x80);
  EXPECT_EQ(d.priv.storageCopies, 3);
}

TEST_F(MergeTest, CompanionProgramOnlyWithThePrintersOwnProcessor) {
  // Both FILE: and file are refused as ports, and the processor name also matches in lower case.
  EXPECT_TRUE(IsOwnProcessor(u"LPT1:", u"VlPrint"));
  EXPECT_TRUE(IsOwnProcessor(u"IP_10.0.0.5", u"vlprint"));
  EXPECT_FALSE(IsOwnProcessor(u"FILE:", u"VlPrint"));
  EXPECT_FALSE(IsOwnProcessor(u"file", u"VlPrint"));
  EXPECT_FALSE(IsOwnProcessor(u"LPT1:", u"WinPrint"));

  DriverDevmode in = *base_;
  in.priv.wmarkFlags = 1;
  DriverDevmode out;
  ProcessorInfo plain;  // the fixture's printer uses WinPrint
  // With WinPrint the processor does nothing, so no companion is named even with a watermark on.
  EXPECT_TRUE(Merge(&in, sizeof in, &out, &plain));
  EXPECT_FALSE(plain.ownProcessor);
  EXPECT_EQ(FieldText(out.priv.jobTicket.companionProgram), u"");

  // The printer's own processor, with a companion named in printer data; a
  // name with a path is refused for the default.
  DWORD needed = 0;
  // Switching the printer to VlPrint through PRINTER_INFO_2 lets the processor take the watermark,
  // so the companion named in printer data is used; a name with a relative path falls back to
  // duplexui.exe.
  GetPrinterW(printer_, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(printer_, 2, buffer.data(), needed, &needed));
  auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  p2->pPrintProcessor = const_cast<LPWSTR>(u"VlPrint");
  ASSERT_TRUE(SetPrinterW(printer_, 2, buffer.data(), 0)) << GetLastError();
  SetText(u"Spooler32", u"vlcomp.exe");
  ProcessorInfo own;
  EXPECT_TRUE(Merge(&in, sizeof in, &out, &own));
  EXPECT_TRUE(own.ownProcessor);
  EXPECT_EQ(own.processorDoes, 0x01u);
  EXPECT_EQ(FieldText(out.priv.jobTicket.companionProgram), u"vlcomp.exe");
  SetText(u"Spooler32", u"..\\..\\evil.exe");
  EXPECT_TRUE(Merge(&in, sizeof in, &out, &own));
  EXPECT_EQ(FieldText(out.priv.jobTicket.companionProgram), u"duplexui.exe");
}

// 223 bytes is one short of 188 + 36, so mode 2 reports 224 with ERROR_INSUFFICIENT_BUFFER. The
// old form keeps the orientation and the first 36 private bytes. Mode 1 needs the target's own 220
// + 3252 and reports back 3472.
TEST(DevmodeConvert, OldFormAndVersionConversion) {
  DriverDevmode from{};
  from.dm.dmSize = 220;
  from.dm.dmDriverExtra = 3252;
  from.dm.dmSpecVersion = 0x0401;
  from.dm.dmOrientation = 2;
  std::memcpy(from.priv.signature, "PRIV", 4);

  std::vector<BYTE> old(224);
  DWORD bytes = 223;
  EXPECT_FALSE(ConvertDevmode(&from.dm, reinterpret_cast<DEVMODEW*>(old.data()), &bytes, 2));
  EXPECT_EQ(bytes, 224u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  bytes = 224;
  ASSERT_TRUE(ConvertDevmode(&from.dm, reinterpret_cast<DEVMODEW*>(old.data()), &bytes, 2));
  auto* o = reinterpret_cast<DEVMODEW*>(old.data());
  EXPECT_EQ(o->dmSize, 188);
  EXPECT_EQ(o->dmDriverExtra, 36);
  EXPECT_EQ(o->dmDriverVersion, 0x0350);
  EXPECT_EQ(o->dmSpecVersion, 0x0320);
  EXPECT_EQ(o->dmOrientation, 2);
  EXPECT_EQ(0, std::memcmp(old.data() + 188, &from.priv, 36));

  DriverDevmode to{};
  to.dm.dmSize = 220;
  to.dm.dmDriverExtra = 3252;
  bytes = 100;
  EXPECT_FALSE(ConvertDevmode(&from.dm, &to.dm, &bytes, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  bytes = sizeof to;
  ASSERT_TRUE(ConvertDevmode(&from.dm, &to.dm, &bytes, 1));
  EXPECT_EQ(to.dm.dmOrientation, 2);
  EXPECT_EQ(bytes, 3472u);
  EXPECT_FALSE(ConvertDevmode(&from.dm, &to.dm, nullptr, 1));
}

}  // namespace
}  // namespace xl
