/*
 * Unit tests for the description parser and its helpers: the CRC, keyword lookup, fixed-point and
 * integer numbers, hex strings, comma lists, and whole texts parsed through
 * ParseModelDescriptionText. Each parser test feeds a text, reads the dropped-statement list and
 * the parsed header, features, fonts, dependencies and constraints, and for feature blocks also
 * calls FinishModel to check how features are reordered and indices resolved.
 */
#include "common/model_description.h"

#include <gtest/gtest.h>

#include <string>

#include "common/model_crc16.h"

namespace model {
namespace {

// Parses an in-memory text under a fixed path; EXPECT_NE is non-fatal, so the test goes on after a
// null result.
std::unique_ptr<ModelDescription> Parse(std::string_view text) {
  auto m = ParseModelDescriptionText(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), u"C:\\x\\T.PPD");
  EXPECT_NE(m, nullptr);
  return m;
}

// Renders the dropped statements as "line:keyword;" pairs in list order, so a test can compare
// them all at once; an empty string means nothing was dropped.
std::string Dropped(const ModelDescription& m) {
  std::string s;
  for (const DroppedStatement& d : m.dropped) {
    s += std::to_string(d.line) + ":" + d.keyword + ";";
  }
  return s;
}

TEST(ModelCrcTest, IsXmodem) {
  const std::string check = "123456789";
  // 0x31C3 is the published check value of CRC-16/XMODEM over "123456789", and an empty span gives
  // 0.
  EXPECT_EQ(ModelCrc(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())),
            0x31C3);
  EXPECT_EQ(ModelCrc({}), 0);
}

// Every keyword in the table must come back at its own index, which checks the hash table's
// probing as well as its contents.
TEST(ModelKeywordsTest, EveryKeywordIsFoundThroughTheHashTable) {
  for (int i = 0; i < kModelKeywordCount; ++i) {
    EXPECT_EQ(FindModelKeyword(kModelKeywords[i].name), i) << kModelKeywords[i].name;
  }
  EXPECT_EQ(FindModelKeyword("Foo"), -1);
  EXPECT_EQ(FindModelKeyword(""), -1);
  // Resident font numbers are 1-based positions in the font list, and 0 means the name is not
  // resident.
  EXPECT_EQ(ResidentFontNumber("PC-Brussels"), 1);
  EXPECT_EQ(ResidentFontNumber("Letter-Goth16.6-BoldItalic"), 72);
  EXPECT_EQ(ResidentFontNumber("Courier"), 0);
}

TEST(ModelNumbersTest, RealsAreFixedPointWithRoundedFraction) {
  // Reals are 8.8 fixed point with the fraction rounded: "1.10" is 256 + 0.10 × 256 = 281.6,
  // stored as 282, and "12.3456789" is 3072 + 88.49, stored as 3160. A negative value parses but
  // is stored as 0, and surrounding spaces are accepted.
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"1.10", true, 282},      {"612", true, 612 * 256},   {"0.5", true, 128}, {"-3.5", true, 0},
      {" 18 ", true, 18 * 256}, {"12.3456789", true, 3160}, {"1.", true, 256},  {".5", true, 128},
      {"", false, 0},           {"1.2.3", false, 0},        {"12pt", false, 0}, {"-", false, 0},
      {"99999999", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a parse reporting success without writing is caught.
    int32_t v = -1;
    EXPECT_EQ(ParseModelReal(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  uint32_t i = 7;
  // A negative integer is accepted but stored as 0, and the largest uint32_t parses while one more
  // fails.
  EXPECT_TRUE(ParseModelInteger("-12", &i));
  EXPECT_EQ(i, 0u);
  EXPECT_TRUE(ParseModelInteger("4294967295", &i));
  EXPECT_FALSE(ParseModelInteger("4294967296", &i));
  EXPECT_FALSE(ParseModelInteger("12a", &i));
}

TEST(ModelNumbersTest, HexStringsAndListItems) {
  std::string out;
  // Bytes between angle brackets are hex pairs: <1B25> gives ESC and '%', with the text outside
  // kept as it is.
  EXPECT_TRUE(DecodeModelHex("A<1B25>B", &out));
  EXPECT_EQ(out, "A\x1b%B");
  EXPECT_TRUE(DecodeModelHex("<>", &out));
  EXPECT_EQ(out, "");
  // Refused: a non-hex digit, an odd digit count, a missing '>' and a space inside the brackets.
  for (const char* bad : {"<1G>", "<123>", "<1B", "x<0 A>"}) {
    EXPECT_FALSE(DecodeModelHex(bad, &out)) << bad;
  }

  // ListItem takes a zero-based index into a comma list: "1,5,15,30" at 2 gives 15, and an index
  // past the end gives the last item. The cases without a comma, a null text and the 32-character
  // list all give 1.
  struct Case {
    const char* text;
    int n;
    int32_t value;
  } cases[] = {
      {"1,5,15,30", 2, 15},
      {"1 5 15", 0, 1},
      {"1,5", 4, 5},
      {"60", 0, 1},
      {nullptr, 0, 1},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14", 2, 1},  // 32 characters
      {"0,8388608,16777216", 2, 16777216},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListItem(c.text, c.n), c.value) << (c.text ? c.text : "(null)");
  }
}

TEST(ModelParserTest, StatementFormsAndHeaderValues) {
  // Comment lines, non-statement lines, query statements, unknown keywords and *End must all be
  // skipped without being recorded as dropped.
  auto m = Parse(R"(*DescriptionFormat: "4.3"
*% a comment line
not a statement
*FileVersion: "1.10"
*NickName: "Model <41>1"
*NickName: "Second"
*Protocols: PJL TBCP XYZ
*ColorDevice: False
*PrinterCaps: "34916"
*SuggestedJobTimeout: "-5"
*LanguageVersion: Japanese
*TTRasterizer: Type42
*LandscapeOrientation: Minus90
*HWMargins: 12 12.5 12 12
*MaxMediaWidth: "612"
*CustomPageSize True: "custom"
*ParamCustomPageSize Width: 1 points 72 612
*SleepMode Minutes: "1,5,15,30"
*MacroSetting: True
*DefaultOriginalPrintProcessor: True
*JCLBegin: "<1B>%-12345X"
*?Query: "ignored"
*Unknown: "ignored"
*End
)");
  const ModelHeader& h = m->header;
  EXPECT_EQ(Dropped(*m), "");
  // "1.10" in 8.8 fixed point, rounded up from 281.6.
  EXPECT_EQ(h.fileVersion, 282);
  // The first NickName wins, and its <41> decodes to 'A'.
  EXPECT_EQ(h.nickName, "Model A1");
  // XYZ is not a known protocol and adds no bit.
  EXPECT_EQ(h.protocols, 1 | 4);
  EXPECT_EQ(h.colorDevice, 1u);
  EXPECT_EQ(h.printerCaps, 34916u);
  // The negative job timeout is stored as 0, while the wait timeout, screen angle and language
  // level, absent from the text, keep the defaults checked below.
  EXPECT_EQ(h.jobTimeout, 0u);
  EXPECT_EQ(h.waitTimeout, 240u);
  EXPECT_EQ(h.languageEncoding, 2);
  EXPECT_EQ(h.ttRasterizer, 2);
  EXPECT_EQ(h.landscapeOrientation, 2);
  EXPECT_EQ(h.hwMarginsPresent, 1u);
  // 12.5 in 8.8 fixed point: 12 × 256 + 128.
  EXPECT_EQ(h.hwMargins[1], 12 * 256 + 128);
  EXPECT_EQ(h.customPageSize, 1u);
  // From "Width: 1 points 72 612": order 1, the "points" type code, and the maximum 612 in fixed
  // point.
  EXPECT_EQ(h.customParams[0].order, 1u);
  EXPECT_EQ(h.customParams[0].type, 3u);
  EXPECT_EQ(h.customParams[0].maximum, 612 * 256);
  EXPECT_EQ(h.sleepMode, "1,5,15,30");
  EXPECT_EQ(h.macroSetting, 1u);
  EXPECT_EQ(h.originalPrintProcessor, 1u);
  EXPECT_EQ(h.jclBegin, "\x1b%-12345X");
  EXPECT_EQ(h.screenAngle, 45 * 256);
  EXPECT_EQ(h.languageLevel, 1u);
}

TEST(ModelParserTest, MalformedStatementsAreDroppedWithTheirLines) {
  auto m = Parse(
      "*NickName \"x\"\n"                                  // 1: colon expected
      "*LanguageLevel: ^sym\n"                             // 2: symbol not allowed
      "*PageSize A4: unquoted\n"                           // 3: quoted required
      "*ColorDevice: \"True\"\n"                           // 4: unquoted required
      "*FreeVM: \"12x\"\n"                                 // 5: bad number
      "*PageSize: \"no option\"\n"                         // 6: option required
      "*ThisKeywordIsFarLongerThanFortyBytesInTotal: 1\n"  // 7: too long
      "*PageSize A4/<4G>: \"x\"\n"                         // 8: bad hex in translation
      "*UIConstraints: Duplex *MediaType\n"                // 9: feature without '*'
      "*OrderDependency: 10 Nowhere *PageSize\n"           // 10: unknown section
      "*CloseGroup: InstallableOptions\n"                  // 11: group not open
      "*PrinterCaps: \"1\"\r\n"                            // 12: fine (CR LF)
      "*FreeVM: \"9\r\n8\"\n");                            // 13: number across lines
  EXPECT_EQ(Dropped(*m),
            "1:NickName;2:LanguageLevel;3:PageSize;4:ColorDevice;5:FreeVM;6:PageSize;"
            "7:ThisKeywordIsFarLongerThanFortyBytesInTot;8:PageSize;9:UIConstraints;"
            "10:OrderDependency;11:CloseGroup;13:FreeVM;");
  // The CR LF line still sets the header.
  EXPECT_EQ(m->header.printerCaps, 1u);
  // The statements dropped for their values or translations left no options.
  EXPECT_EQ(m->FindFeature("PageSize"), nullptr);
}

TEST(ModelParserTest, FeatureBlocksOptionsAndDefaults) {
  // A default before its OpenUI, a duplicate option, a mismatched CloseUI, a JCL block, an
  // installable group, options outside any block, and duplicate or non-resident fonts.
  auto m = Parse(R"M(*DefaultMediaType: Thick
*OpenUI *MediaType/Media Type: PickOne
*MediaType Plain/Plain Paper: "0"
*MediaType Thick: "2"
*CloseUI: *MediaType
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "first"
*PageSize A4/Other: "second"
*PageSize Letter: "letter"
*CloseUI: *Wrong
*PageRegion A4: "region"
*CloseUI: *PageSize
*JCLOpenUI *JCLEco/Economy: Boolean
*DefaultJCLEco: True
*JCLEco True: "@PJL SET ECO=ON<0A>"
*JCLEco False: "@PJL SET ECO=OFF<0A>"
*JCLCloseUI: *JCLEco
*OpenGroup: InstallableOptions/Options Installed
*OpenUI *LowerTray/Lower Tray: Boolean
*LowerTray True: "1"
*LowerTray False: "0"
*CloseUI: *LowerTray
*OpenUI *InstalledMemory: PickOne
*DefaultInstalledMemory: 128MB
*InstalledMemory 64MB: "67108864"
*InstalledMemory 128MB/128 MB: "0,64,134217728"
*VMOption 64MB: "60000000"
*CloseUI: *InstalledMemory
*CloseGroup: InstallableOptions
*Duplex None: ""
*InputSlot Upper: "1"
*RequiresPageRegion All: True
*Invocation: "a
b
c"
*Font Arial: Standard "(1)" Standard ROM
*Font Arial: Standard "(2)" Standard ROM
*Font Courier: Standard "(3)" Standard ROM
*OrderDependency: 10 AnySetup *PageSize
*OrderDependency: 20 JCLSetup *JCLEco True
*UIConstraints: *MediaType Thick *Duplex
*UIConstraints: *LowerTray False *InputSlot Lower
)M");
  // Only the mismatched CloseUI is recorded; the duplicate A4 option and the second Arial font are
  // not listed as dropped.
  EXPECT_EQ(Dropped(*m), "11:CloseUI;");

  const ModelFeature* media = m->FindFeature("MediaType");
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->type, kFeatureMediaType);
  EXPECT_EQ(media->translation, "Media Type");
  EXPECT_EQ(media->defaultKeyword, "Thick");
  ASSERT_EQ(media->options.size(), 2u);
  EXPECT_EQ(media->options[0].translation, "Plain Paper");
  // The feature comes into being at the DefaultMediaType statement, before any other.
  EXPECT_EQ(m->FeatureIndex("MediaType"), 0);  // created by its early default

  // The wrong CloseUI left the PageSize block open; its PageRegion still attached.
  const ModelFeature* page = m->FindFeature("PageSize");
  ASSERT_EQ(page->options.size(), 2u);
  // Of the two A4 options the first is kept with its invocation and translation.
  EXPECT_EQ(page->options[0].invocation, "first");
  EXPECT_EQ(page->options[0].translation, "A4");
  EXPECT_EQ(page->options[0].pageRegion, "region");

  const ModelFeature* eco = m->FindFeature("JCLEco");
  // A JCL block keeps no feature type but gets the JCL flag and its UI kind from "Boolean".
  EXPECT_EQ(eco->type, kUntypedFeature);
  EXPECT_EQ(eco->flags & kFeatureJcl, kFeatureJcl);
  EXPECT_EQ(eco->uiKind, kUiBoolean);
  EXPECT_EQ(eco->defaultKeyword, "True");
  EXPECT_EQ(eco->options[0].invocation, "@PJL SET ECO=ON\n");
  EXPECT_FALSE(eco->printerSticky);

  // Features opened inside the InstallableOptions group are printer-sticky.
  EXPECT_TRUE(m->FindFeature("LowerTray")->printerSticky);
  const ModelFeature* vm = m->FindFeature("VMOption");
  ASSERT_NE(vm, nullptr);
  // InstalledMemory leaves no feature of its own; its options appear under VMOption with its
  // default.
  EXPECT_EQ(m->FindFeature("InstalledMemory"), nullptr);
  EXPECT_TRUE(vm->printerSticky);
  EXPECT_EQ(vm->defaultKeyword, "128MB");
  // For 64MB the VMOption value takes the place of InstalledMemory's own; 128MB has no VMOption
  // line, so its memory is the third item of its list.
  EXPECT_EQ(vm->options[0].memory, 60000000u);
  EXPECT_EQ(vm->options[1].memory, 134217728u);
  EXPECT_EQ(vm->options[1].translation, "128 MB");

  // Options met outside any OpenUI still create a feature, which is not printer-sticky.
  EXPECT_FALSE(m->FindFeature("Duplex")->printerSticky);
  // "RequiresPageRegion All: True" sets the flag on InputSlot, whose option appeared earlier.
  EXPECT_EQ(m->FindFeature("InputSlot")->flags, kFeatureRequiresRegionTrue);

  // Only one font is kept: the second Arial is ignored and Courier is not a resident font.
  ASSERT_EQ(m->fonts.size(), 1u);
  // Arial is the 53rd name in the resident font list.
  EXPECT_EQ(m->fonts[0].number, 53);
  EXPECT_EQ(m->fonts[0].value, "Standard \"(1)\" Standard ROM");
  ASSERT_EQ(m->orderDependencies.size(), 2u);
  EXPECT_EQ(m->orderDependencies[1].section, kSectionJCLSetup);
  EXPECT_EQ(m->orderDependencies[1].option, "True");
  ASSERT_EQ(m->constraints.size(), 2u);
  // A constraint naming only a feature keeps an empty second option.
  EXPECT_EQ(m->constraints[0].option2, "");

  // FinishModel reorders features, resolves default keywords to option indices, and resolves the
  // feature and option names in dependencies and constraints.
  FinishModel(*m);
  // Document features first in file order, then printer-sticky ones.
  std::vector<std::string> order;
  for (const ModelFeature& f : m->features) {
    // Each feature is numbered within its group: document features count from 0, and
    // printer-sticky ones count again from 0.
    order.push_back(f.name + (f.printerSticky ? "*" : "") + std::to_string(f.index));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"MediaType0", "PageSize1", "JCLEco2", "Duplex3",
                                             "InputSlot4", "LowerTray*0", "VMOption*1"}));
  // Thick is option 1 of MediaType, and 128MB is option 1 of VMOption.
  EXPECT_EQ(m->FindFeature("MediaType")->defaultValue, 1u);
  EXPECT_EQ(m->FindFeature("VMOption")->defaultValue, 1u);
  // JCLEco is document feature 2 and True is its option 0.
  EXPECT_EQ(m->orderDependencies[1].featureIndex, 2);
  EXPECT_EQ(m->orderDependencies[1].optionIndex, 0);
  EXPECT_EQ(m->constraints[0].f1, 0);
  // The missing second option resolves to kNoOption.
  EXPECT_EQ(m->constraints[0].o2, kNoOption);
  // Naming an option the feature lacks leaves the whole constraint unresolved with -1.
  EXPECT_EQ(m->constraints[1].f1, -1);  // InputSlot has no option Lower
}

TEST(ModelParserTest, QuotedValueKeepsLineEnds) {
  // Line ends inside the quotes belong to the value, and text after the closing quote is skipped
  // without dropping the statement, so the next line still parses.
  auto m = Parse("*PageSize A4: \"line1\r\nline2\nline3\" trailing junk\n*FreeVM: \"5\"\n");
  EXPECT_EQ(m->FindFeature("PageSize")->options[0].invocation, "line1\r\nline2\nline3");
  EXPECT_EQ(m->header.freeVM, 5u);
  EXPECT_EQ(Dropped(*m), "");
}

TEST(ModelParserTest, HostileInputNeverReadsPastTheEnd) {
  // Truncated statements, an overlong translation, a 5000-byte keyword, unterminated hex, and
  // bytes outside ASCII including NUL.
  const std::string cases[] = {
      "*",
      "*NickName",
      "*NickName:",
      "*NickName: \"unterminated",
      "*PageSize A4/" + std::string(200, 'T'),
      "*" + std::string(5000, 'K') + ": 1",
      "*PageSize A4: \"x\"\n*OpenUI *J: PickOne\n*J X: \"<41",
      std::string("*\x00\xff\x01:\x80\"", 7),
      "*JCLOpenUI *J: PickOne\n*J X: \"<41\"\n*J Y: \"<4\"\n",
  };
  for (const std::string& c : cases) {
    // Copy into an exactly sized buffer so that the sanitizers see any overread.
    std::vector<uint8_t> bytes(c.begin(), c.end());
    // Each text must yield a model, whatever it drops.
    auto m = ParseModelDescriptionText(bytes, u"x");
    ASSERT_NE(m, nullptr);
  }
  auto m = Parse("*JCLOpenUI *J: PickOne\n*J X: \"<41\"\n*J Y: \"<4\"\n");
  // "<41" lacks its '>' and "<4" has an odd digit count, so both option statements are dropped.
  EXPECT_EQ(Dropped(*m), "2:J;3:J;");
}

}  // namespace
}  // namespace model
