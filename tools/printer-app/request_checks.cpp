/*
 * Holds a job request's attributes against the printer's Capabilities before the job is made.
 * kChecks pairs each attribute name with a predicate and a flag saying whether the framework also
 * checks that attribute. UnsupportedJobAttributes looks up each name in the request and collects
 * those whose predicate refuses the value. Most predicates demand a single value of the expected
 * syntax, so a wrong syntax is reported just like a wrong value.
 */
#include "request_checks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver.h"
#include "job_plan.h"

namespace printer_app {
namespace {

constexpr int kFinishingsNone = 3;

// The one string value of a keyword (or name) attribute; nullptr when the
// attribute has another syntax or several values.
const char* OneKeyword(ipp_attribute_t* attr) {
  const ipp_tag_t tag = ippGetValueTag(attr);
  if (ippGetCount(attr) != 1 ||
      (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME && tag != IPP_TAG_NAMELANG)) {
    return nullptr;
  }
  return ippGetString(attr, 0, nullptr);
}

bool MediaSupported(const Capabilities& caps, ipp_attribute_t* attr) {
  const char* name = OneKeyword(attr);
  return name != nullptr && caps.PaperByName(name) != nullptr;
}

// A media-size-name is used in preference to a media-size when both are given. With neither, only
// media-source and media-type are checked, and an empty collection passes. For example, a size of
// 21000 by 29650 goes to PaperBySize, which the tests show accepts as A4.
bool MediaColSupported(const Capabilities& caps, ipp_attribute_t* attr) {
  if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION) {
    return false;
  }
  ipp_t* col = ippGetCollection(attr, 0);
  if (ipp_attribute_t* name = ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO)) {
    if (!MediaSupported(caps, name)) {
      return false;
    }
  } else if (ipp_attribute_t* size = ippFindAttribute(col, "media-size", IPP_TAG_ZERO)) {
    if (ippGetCount(size) != 1 || ippGetValueTag(size) != IPP_TAG_BEGIN_COLLECTION) {
      return false;
    }
    ipp_t* dims = ippGetCollection(size, 0);
    // The lookups ask for integer syntax, so a dimension of any other syntax is not found and the
    // size is refused.
    ipp_attribute_t* x = ippFindAttribute(dims, "x-dimension", IPP_TAG_INTEGER);
    ipp_attribute_t* y = ippFindAttribute(dims, "y-dimension", IPP_TAG_INTEGER);
    if (x == nullptr || y == nullptr || ippGetCount(x) != 1 || ippGetCount(y) != 1 ||
        caps.PaperBySize(ippGetInteger(x, 0), ippGetInteger(y, 0)) == nullptr) {
      return false;
    }
  }
  if (ipp_attribute_t* source = ippFindAttribute(col, "media-source", IPP_TAG_ZERO)) {
    const char* value = OneKeyword(source);
    if (value == nullptr || caps.SourceByIpp(value) == nullptr) {
      return false;
    }
  }
  if (ipp_attribute_t* type = ippFindAttribute(col, "media-type", IPP_TAG_ZERO)) {
    const char* value = OneKeyword(type);
    if (value == nullptr || caps.TypeByIpp(value) == nullptr) {
      return false;
    }
  }
  return true;
}

bool SidesSupported(const Capabilities& caps, ipp_attribute_t* attr) {
  const char* sides = OneKeyword(attr);
  if (sides == nullptr) {
    return false;
  }
  // one-sided passes on every printer; the two-sided values pass only with duplex.
  return std::strcmp(sides, "one-sided") == 0 ||
         (caps.duplex && (std::strcmp(sides, "two-sided-long-edge") == 0 ||
                          std::strcmp(sides, "two-sided-short-edge") == 0));
}

// Ignores the capabilities: these three modes pass on any printer.
bool ColorModeSupported(const Capabilities&, ipp_attribute_t* attr) {
  const char* mode = OneKeyword(attr);
  return mode != nullptr && (std::strcmp(mode, "auto") == 0 || std::strcmp(mode, "color") == 0 ||
                             std::strcmp(mode, "monochrome") == 0);
}

bool ResolutionSupported(const Capabilities& caps, ipp_attribute_t* attr) {
  if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_RESOLUTION) {
    return false;
  }
  int y = 0;
  ipp_res_t units = IPP_RES_PER_INCH;
  const int x = ippGetResolution(attr, 0, &y, &units);
  // Needs dots per inch with equal x and y, and a value listed in caps.resolutions. Per
  // centimetre, or 1200 by 600, fails before the list is even searched.
  return units == IPP_RES_PER_INCH && x == y &&
         std::find(caps.resolutions.begin(), caps.resolutions.end(), x) != caps.resolutions.end();
}

bool NumberUpSupported(const Capabilities& caps, ipp_attribute_t* attr) {
  return ippGetCount(attr) == 1 && ippGetValueTag(attr) == IPP_TAG_INTEGER &&
         std::find(caps.numberUp.begin(), caps.numberUp.end(), ippGetInteger(attr, 0)) !=
             caps.numberUp.end();
}

// None, and the booklet on a printer that prints both sides.
bool FinishingsSupported(const Capabilities& caps, ipp_attribute_t* attr) {
  // Unlike the other checks, several values are allowed here, and each must pass. For example, {3,
  // 13} passes on a duplex printer, while {13} fails without duplex. An attribute with no values
  // passes.
  if (ippGetValueTag(attr) != IPP_TAG_ENUM) {
    return false;
  }
  for (int i = 0; i < ippGetCount(attr); ++i) {
    const int value = ippGetInteger(attr, i);
    if (value != kFinishingsNone && !(value == kFinishingsBookletMaker && caps.duplex)) {
      return false;
    }
  }
  return true;
}

bool HoldSupported(const Capabilities& caps, ipp_attribute_t* attr) {
  const char* hold = OneKeyword(attr);
  // "none" passes even when caps.holds does not list it.
  return hold != nullptr &&
         (std::strcmp(hold, "none") == 0 ||
          std::find(caps.holds.begin(), caps.holds.end(), hold) != caps.holds.end());
}

struct AttributeCheck {
  const char* name;
  // Copied into UnsupportedAttribute so the caller can tell the framework's own attributes from
  // the rest.
  bool frameworkChecks;
  bool (*supported)(const Capabilities&, ipp_attribute_t*);
};

constexpr AttributeCheck kChecks[] = {
    {"media", true, MediaSupported},
    {"media-col", false, MediaColSupported},
    {"sides", true, SidesSupported},
    {"print-color-mode", true, ColorModeSupported},
    {"printer-resolution", true, ResolutionSupported},
    {"number-up", false, NumberUpSupported},
    {"finishings", false, FinishingsSupported},
    {kSecurePrintAttribute, false, HoldSupported},
};

}  // namespace

// Comparison is exact and case-sensitive, so "APPLICATION/PDF" or a type with "; charset=x"
// appended is unsupported.
bool DocumentFormatSupported(std::string_view format) {
  if (format == "image/pwg-raster" || format == "image/urf" || format == kJobStreamFormat ||
      format == "application/octet-stream") {
    return true;
  }
  return std::any_of(std::begin(kPrintRoadFormats), std::end(kPrintRoadFormats),
                     [&](const char* f) { return format == f; });
}

std::vector<UnsupportedAttribute> UnsupportedJobAttributes(const Capabilities& caps,
                                                           ipp_t* request) {
  std::vector<UnsupportedAttribute> out;
  for (const AttributeCheck& check : kChecks) {
    // Only the first attribute with the name is checked, and an absent attribute is never
    // reported. The output keeps kChecks' order.
    ipp_attribute_t* attr = ippFindAttribute(request, check.name, IPP_TAG_ZERO);
    if (attr != nullptr && !check.supported(caps, attr)) {
      out.push_back({attr, check.frameworkChecks});
    }
  }
  return out;
}

}  // namespace printer_app
