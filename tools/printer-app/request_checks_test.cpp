/*
 * Tests DocumentFormatSupported and UnsupportedJobAttributes. Requests are built through small
 * helpers over the CUPS IPP calls and checked against TestPrinter() and a copy of it without
 * duplex. Each refusing case names the one attribute it expects reported and whether the framework
 * checks it itself.
 */
#include "request_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "test_printer.h"

namespace printer_app {
namespace {

using Request = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;

// The request is deleted with ippDelete when it goes out of scope, including when an ASSERT
// returns early.
Request NewRequest() {
  return Request(ippNewRequest(IPP_OP_PRINT_JOB), ippDelete);
}

// fill supplies the members, and the collection goes into the request's job group as media-col.
void AddMediaCol(ipp_t* request, const std::function<void(ipp_t*)>& fill) {
  ipp_t* col = ippNew();
  fill(col);
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
}

// Members of a collection belong to no group, hence IPP_TAG_ZERO. The dimensions are in hundredths
// of a millimetre.
void AddSize(ipp_t* col, int x, int y) {
  ipp_t* size = ippNew();
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", x);
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", y);
  ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
  ippDelete(size);
}

void Keyword(ipp_t* r, const char* name, const char* value) {
  ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}

// Parameters and upper case are rejected, because the comparison is exact.
TEST(DocumentFormatSupported, PrintsTheRoadsFormatsRasterAndTheJobStream) {
  for (const char* format :
       {"application/pdf", "image/jpeg", "image/png", "image/pwg-raster", "image/urf",
        "application/vnd.xeo-kq5800", "application/octet-stream"}) {
    EXPECT_TRUE(DocumentFormatSupported(format)) << format;
  }
  for (const char* format : {"application/msword", "application/postscript", "text/plain", "",
                             "application/pdf; charset=x", "APPLICATION/PDF"}) {
    EXPECT_FALSE(DocumentFormatSupported(format)) << format;
  }
}

// Each case adds attributes to a request; the names of those found
// unsupported, and whether the framework checks them itself.
TEST(UnsupportedJobAttributes, NamesEachValueThePrinterDoesNotOffer) {
  struct Case {
    const char* what;
    std::function<void(ipp_t*)> add;
    std::string unsupported;  // "" when all is offered
    // False by default, for the attributes only this program's checks cover.
    bool frameworkChecks = false;
  };
  const Case cases[] = {
      {"everything the printer offers",
       [](ipp_t* r) {
         Keyword(r, "media", "iso_a4_210x297mm");
         Keyword(r, "sides", "two-sided-short-edge");
         Keyword(r, "print-color-mode", "monochrome");
         ippAddResolution(r, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 1200, 1200);
         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "number-up", 4);
         // 3 is none and 13 is the booklet maker. Both pass here only because TestPrinter() prints
         // both sides.
         const int finishings[] = {3, 13};
         ippAddIntegers(r, IPP_TAG_JOB, IPP_TAG_ENUM, "finishings", 2, finishings);
         Keyword(r, "xeo-secure-print", "private");
       },
       ""},
      {"media-col by size within a millimetre, with tray and type",
       [](ipp_t* r) {
         AddMediaCol(r, [](ipp_t* c) {
           // 210 × 296.5 mm, half a millimetre short of A4's 297, still counts as A4.
           AddSize(c, 21000, 29650);
           Keyword(c, "media-source", "by-pass-tray");
           Keyword(c, "media-type", "stationery-heavyweight");
         });
       },
       ""},
      {"media not in the model", [](ipp_t* r) { Keyword(r, "media", "na_ledger_11x17in"); },
       "media", true},
      {"media-col size not in the model",
       [](ipp_t* r) { AddMediaCol(r, [](ipp_t* c) { AddSize(c, 10000, 15000); }); }, "media-col"},
      {"media-col name not in the model",
       [](ipp_t* r) {
         // A name with no size: the name alone decides, and it matches no paper.
         AddMediaCol(r, [](ipp_t* c) { Keyword(c, "media-size-name", "na_ledger_11x17in"); });
       },
       "media-col"},
      {"media-col tray not in the model",
       [](ipp_t* r) { AddMediaCol(r, [](ipp_t* c) { Keyword(c, "media-source", "tray-9"); }); },
       "media-col"},
      {"media-col type not in the model",
       [](ipp_t* r) {
         AddMediaCol(r, [](ipp_t* c) { Keyword(c, "media-type", "photographic-glossy"); });
       },
       "media-col"},
      {"sides", [](ipp_t* r) { Keyword(r, "sides", "two-sided-diagonal"); }, "sides", true},
      {"colour mode", [](ipp_t* r) { Keyword(r, "print-color-mode", "highlight"); },
       "print-color-mode", true},
      {"resolution",
       [](ipp_t* r) {
         ippAddResolution(r, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 300, 300);
       },
       "printer-resolution", true},
      {"resolution in dots per centimetre",
       [](ipp_t* r) {
         // Refused on its units alone; ResolutionSupported never reaches the resolution list.
         ippAddResolution(r, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_CM, 600, 600);
       },
       "printer-resolution", true},
      {"nine pages a sheet (the driver draws them, the model does not offer them)",
       [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "number-up", 9); },
       "number-up"},
      {"number-up as text",
       [](ipp_t* r) { ippAddString(r, IPP_TAG_JOB, IPP_TAG_TEXT, "number-up", nullptr, "2"); },
       "number-up"},
      {"stapling", [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, "finishings", 4); },
       "finishings"},
      {"an unknown hold", [](ipp_t* r) { Keyword(r, "xeo-secure-print", "forever"); },
       "xeo-secure-print"},
  };
  for (const Case& c : cases) {
    Request request = NewRequest();
    c.add(request.get());
    std::vector<UnsupportedAttribute> found =
        UnsupportedJobAttributes(TestPrinter(), request.get());
    if (c.unsupported.empty()) {
      // front() is read only when the message is built, which happens only on failure, when found
      // is non-empty.
      EXPECT_TRUE(found.empty()) << c.what << ": " << ippGetName(found.front().attr);
      continue;
    }
    // ASSERT ends the test on a wrong count, so found[0] below is never read out of range.
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(ippGetName(found[0].attr), c.unsupported) << c.what;
    EXPECT_EQ(found[0].frameworkChecks, c.frameworkChecks) << c.what;
  }
}

TEST(UnsupportedJobAttributes, PrinterWithoutDuplexOffersNeitherTwoSidesNorBooklets) {
  Capabilities simplex = TestPrinter();
  simplex.duplex = false;
  Request request = NewRequest();
  Keyword(request.get(), "sides", "two-sided-long-edge");
  ippAddInteger(request.get(), IPP_TAG_JOB, IPP_TAG_ENUM, "finishings", 13);
  // sides and finishings are each reported once. The very same request has nothing unsupported on
  // the duplex TestPrinter().
  EXPECT_EQ(UnsupportedJobAttributes(simplex, request.get()).size(), 2u);
  EXPECT_TRUE(UnsupportedJobAttributes(TestPrinter(), request.get()).empty());
}

}  // namespace
}  // namespace printer_app
