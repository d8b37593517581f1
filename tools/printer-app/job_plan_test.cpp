/*
 * Tests PlanJob and PjlJobName against the capabilities of TestPrinter(). One table lists jobs
 * with the xlprint settings and page range each must plan to. A second lists single changes that
 * must each throw a Failure naming the attribute. Two more tests cover the printer without duplex
 * and the print-scaling switch, and a last table gives job names with the PJL name each must
 * become.
 */
#include "job_plan.h"

#include <gtest/gtest.h>

#include "install.h"
#include "test_printer.h"

namespace printer_app {
namespace {

using Settings = std::map<std::string, std::string>;

TEST(PlanJob, MapsEachAttributeOntoItsSetting) {
  struct Case {
    const char* what;
    IppJob job;
    Settings settings;
    // Empty by default, so a case that leaves firstPage and lastPage alone expects all pages.
    std::string pages = {};
  };
  // Builds a job from IppJob's defaults with one change applied, so each case spells out only what
  // it sets. Every attribute a case leaves alone must add no setting to the expected map.
  auto job = [](auto change) {
    IppJob j;
    change(j);
    return j;
  };
  const Case cases[] = {
      {"nothing asked: the printer's defaults", IppJob{}, {}},
      {"media by name, tray and type",
       job([](IppJob& j) {
         j.media = "iso_a4_210x297mm";
         j.mediaSource = "by-pass-tray";
         j.mediaType = "stationery-heavyweight";
       }),
       {{"paper", "A4"}, {"source", "mp"}, {"media", "Thick"}}},
      {"media by size alone, turned",
       job([](IppJob& j) {
         // 29700 by 21000 hundredths of a millimetre is 297 × 210 mm, A4 lying on its side; the
         // plan still finds the paper and names it A4.
         j.mediaWidth = 29700;
         j.mediaLength = 21000;
       }),
       {{"paper", "A4"}}},
      {"two-sided long edge, two up",
       job([](IppJob& j) {
         j.sides = "two-sided-long-edge";
         j.numberUp = 2;
       }),
       {{"duplex", "long"}, {"nup", "2"}}},
      {"one-sided, monochrome",
       job([](IppJob& j) {
         j.sides = "one-sided";
         j.colorMode = "monochrome";
       }),
       {{"duplex", "off"}, {"color", "mono"}}},
      {"high quality is the four-level dot",
       job([](IppJob& j) { j.quality = kQualityHigh; }),
       {{"quality", "fine"}}},
      {"a resolution asked for is printed at",
       job([](IppJob& j) {
         // With both given, the resolution decides the quality setting: "1200" rather than the
         // "fine" that high quality gives alone.
         j.quality = kQualityHigh;
         j.resolution = 1200;
       }),
       {{"quality", "1200"}}},
      {"copies collate unless asked not to",
       job([](IppJob& j) { j.copies = 3; }),
       {{"copies", "3"}, {"collate", ""}}},
      {"uncollated copies",
       job([](IppJob& j) {
         // This handling value drops the collate setting that the case above shows added, with an
         // empty value, when copies are asked for with no handling.
         j.copies = 2;
         j.documentHandling = "separate-documents-uncollated-copies";
       }),
       {{"copies", "2"}}},
      {"booklet, landscape",
       job([](IppJob& j) {
         j.booklet = true;
         // Reverse landscape plans as plain "landscape", as the expected settings show.
         j.orientation = kOrientationReverseLandscape;
       }),
       {{"booklet", ""}, {"orientation", "landscape"}}},
      {"private hold with its PIN",
       job([](IppJob& j) {
         j.hold = "private";
         j.pinGiven = true;
       }),
       {{"hold", "private"}}},
      {"page range",
       job([](IppJob& j) {
         j.firstPage = 2;
         // Pages 2 to 3 become the xlprint range "2-3". With lastPage left at INT_MAX, as in the
         // next case, the range stays open: "4-".
         j.lastPage = 3;
       }),
       {},
       "2-3"},
      {"page range to the end", job([](IppJob& j) { j.firstPage = 4; }), {}, "4-"},
  };
  for (const Case& c : cases) {
    JobPlan plan = PlanJob(TestPrinter(), c.job);
    EXPECT_EQ(plan.settings.values, c.settings) << c.what;
    EXPECT_EQ(plan.pages, c.pages) << c.what;
    // privateHold follows the hold alone, true just for the case whose hold is "private".
    EXPECT_EQ(plan.privateHold, c.job.hold == "private") << c.what;
  }
}

TEST(PlanJob, PrintScalingNonePrintsPicturesAtTheirSize) {
  IppJob j;
  j.scaling = "none";
  // "none" sets actualSize; "fit" is accepted but leaves it false.
  EXPECT_TRUE(PlanJob(TestPrinter(), j).actualSize);
  j.scaling = "fit";
  EXPECT_FALSE(PlanJob(TestPrinter(), j).actualSize);
}

TEST(PlanJob, RefusesWhatThePrinterDoesNotOfferNamingTheAttribute) {
  struct Case {
    const char* attribute;
    // A plain function pointer is enough because no lambda in the table captures anything.
    void (*change)(IppJob&);
  };
  // Each case changes one thing on a default job. The three PIN cases are a private hold with no
  // PIN, a PIN with a public hold, and a PIN with no hold. A booklet asked for two up is refused
  // under number-up, and page-ranges 5 to 2 has its first page after its last.
  const Case cases[] = {
      {"media", [](IppJob& j) { j.media = "na_ledger_11x17in"; }},
      {"media", [](IppJob& j) { j.mediaWidth = 10000, j.mediaLength = 10000; }},
      {"media-source", [](IppJob& j) { j.mediaSource = "tray-9"; }},
      {"media-type", [](IppJob& j) { j.mediaType = "photographic"; }},
      {"sides", [](IppJob& j) { j.sides = "two-sided-diagonal"; }},
      {"print-color-mode", [](IppJob& j) { j.colorMode = "highlight"; }},
      {"printer-resolution", [](IppJob& j) { j.resolution = 300; }},
      {"number-up", [](IppJob& j) { j.numberUp = 3; }},
      {"print-scaling", [](IppJob& j) { j.scaling = "fill"; }},
      {"page-ranges", [](IppJob& j) { j.firstPage = 5, j.lastPage = 2; }},
      {"number-up", [](IppJob& j) { j.booklet = true, j.numberUp = 2; }},
      {"xeo-secure-print", [](IppJob& j) { j.hold = "forever"; }},
      {"PIN", [](IppJob& j) { j.hold = "private"; }},
      {"PIN", [](IppJob& j) { j.hold = "public", j.pinGiven = true; }},
      {"PIN", [](IppJob& j) { j.pinGiven = true; }},
  };
  for (const Case& c : cases) {
    IppJob j;
    c.change(j);
    // Returning a plan at all fails the case. A refusal passes only if its one-line message
    // contains the attribute's name.
    try {
      PlanJob(TestPrinter(), j);
      ADD_FAILURE() << c.attribute << ": accepted";
    } catch (const xlprint::Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.attribute), std::string::npos) << f.what();
    }
  }
}

TEST(PlanJob, PrinterWithoutDuplexRefusesTwoSidesAndBooklets) {
  Capabilities simplex = TestPrinter();
  // Only duplex differs from TestPrinter(), so both refusals below come from that flag alone.
  simplex.duplex = false;
  IppJob twoSided;
  twoSided.sides = "two-sided-short-edge";
  EXPECT_THROW(PlanJob(simplex, twoSided), xlprint::Failure);
  IppJob booklet;
  booklet.booklet = true;
  EXPECT_THROW(PlanJob(simplex, booklet), xlprint::Failure);
  IppJob oneSided;
  oneSided.sides = "one-sided";
  // One-sided still plans on the simplex printer, and the plan sets duplex off explicitly.
  EXPECT_EQ(PlanJob(simplex, oneSided).settings.values.at("duplex"), "off");
}

TEST(PjlJobName, KeepsPrintableAsciiOnlyWithinTheLimit) {
  // The café literal is split because a hex escape runs on through every hex digit, so "\xAC5"
  // would be one escape. The two-byte é and the three-byte € each become a single '_'. In the
  // padded case the tab turns into '_' rather than being trimmed, while the spaces around it are
  // trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"Quarterly report.pdf", "Quarterly report.pdf"},
      {"say \"hi\"", "say _hi_"},                      // a quote would end the PJL value
      {"line\r\n@PJL SET X=1", "line__@PJL SET X=1"},  // no line of its own
      {"Caf\xC3\xA9 \xE2\x82\xAC"
       "5",
       "Caf_ _5"},  // one '_' a character, not a byte
      {"  padded\t ", "padded_"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {std::string(200, 'x'), std::string(kMaxPjlJobName, 'x')},
  };
  for (const auto& [ipp, pjl] : cases) {
    EXPECT_EQ(PjlJobName(ipp), pjl) << ipp;
  }
}

}  // namespace
}  // namespace printer_app
