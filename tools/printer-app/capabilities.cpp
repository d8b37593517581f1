/*
 * Builds a Capabilities record by crossing each value xlprint allows for an option with the
 * model's own features, converting model lengths to hundredths of millimetres and model or xlprint
 * words to IPP names. Defaults come from the model and fall back to the first offered value when
 * the model's default is not offered. The lookup methods scan the filled lists in order and return
 * pointers into them, valid only while the owning Capabilities and its vectors stay unchanged.
 */
#include "capabilities.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "settings_options.h"

namespace printer_app {
namespace {

// Model lengths are 1/256 point.
int ModelToHundredthsMm(int32_t units) {
  // Divides by 256 for points, by 72 for inches, then multiplies by 2540. For example, a 612-point
  // width stored as 156672 gives 21590, which is 215.9 mm.
  return static_cast<int>(std::lround(units / 256.0 / 72.0 * 2540.0));
}

// The values xlprint allows for one of its options on this model.
std::vector<std::string> Allowed(const model::BinaryModel& m, const char* option) {
  // The first entry with this name that has an allowed function decides the result; an option that
  // is missing or has no such function yields an empty list.
  for (const xlprint::SettingOption& o : xlprint::SettingOptions()) {
    if (std::strcmp(o.name, option) == 0 && o.allowed != nullptr) {
      return o.allowed(m);
    }
  }
  return {};
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The model's media types by their PWG 5101.1 names; the others keep their
// own keyword under the maker's prefix.
constexpr std::pair<const char*, const char*> kMediaTypes[] = {
    {"plain", "stationery"},
    {"thin", "stationery-lightweight"},
    {"thick", "stationery-heavyweight"},
    {"thicker", "cardstock"},
    {"transparency", "transparency"},
    {"recycled", "stationery-recycled"},
    {"bond", "stationery-bond"},
    {"envelopes", "envelope"},
    {"env-thick", "envelope-heavyweight"},
    {"env-thin", "envelope-lightweight"},
    {"label", "labels"},
};

// xlprint's source words by their PWG 5100.7 names.
constexpr std::pair<const char*, const char*> kSources[] = {
    {"auto", "auto"},       {"tray1", "tray-1"},  {"tray2", "tray-2"},
    {"mp", "by-pass-tray"}, {"manual", "manual"},
};

std::vector<Paper> Papers(const model::BinaryModel& m) {
  std::vector<Paper> out;
  const model::BinaryFeature* sizes = m.TypedFeature(model::kFeaturePageSize);
  for (const std::string& keyword : Allowed(m, "paper")) {
    size_t index = 0;
    // When the model has no page-size feature, every keyword is skipped and no papers are offered.
    if (sizes == nullptr || !model::FindOption(m, sizes, keyword, &index)) {
      continue;
    }
    const model::BinaryPageSizeOption* o = m.PageSizeOption(sizes, index);
    if (o == nullptr || o->width <= 0 || o->height <= 0) {
      continue;  // the size the user gives
    }
    Paper p;
    p.keyword = keyword;
    p.width = ModelToHundredthsMm(o->width);
    p.length = ModelToHundredthsMm(o->height);
    // The printable area: left, bottom, right, top from the paper's corner.
    p.left = ModelToHundredthsMm(o->area[0]);
    p.bottom = ModelToHundredthsMm(o->area[1]);
    // area[2] and area[3] are the far edges of the printable area, so the right and top margins
    // are what remains between those edges and the paper's width and height.
    p.right = ModelToHundredthsMm(o->width - o->area[2]);
    p.top = ModelToHundredthsMm(o->height - o->area[3]);
    pwg_media_t* media = pwgMediaForSize(p.width, p.length);
    // (For a size it does not know, the lookup makes up a name without the
    // paper's.)
    if (media != nullptr && media->pwg != nullptr && media->width == p.width &&
        media->length == p.length && std::strncmp(media->pwg, "custom_", 7) != 0) {
      // Only an exact match in both dimensions takes the registry name, so a size that is close
      // but different is not given another paper's name.
      p.pwg = media->pwg;
    } else {
      // A size PWG does not name: a custom self-describing name.
      char name[128];
      // The model keyword goes into the name in lower case, so each unnamed size still gets its
      // own name.
      pwgFormatSizeName(name, sizeof name, "custom", Lower(keyword).c_str(), p.width, p.length,
                        nullptr);
      p.pwg = name;
    }
    // Two model papers of one size (a paper and its envelope twin) keep the
    // first name.
    bool taken =
        std::any_of(out.begin(), out.end(), [&](const Paper& q) { return q.pwg == p.pwg; });
    if (!taken) {
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Pages per sheet: the model's MultiplePage choices (each choice's value is
// its number of pages), as far as the print road takes them; one page a
// sheet is always offered.
std::vector<int> NumberUp(const model::BinaryModel& m) {
  // Starting with 1 and sorting at the end keeps 1 first, as the header promises for numberUp.
  std::vector<int> out{1};
  const std::vector<std::string> printable = Allowed(m, "nup");
  const model::BinaryFeature* f = m.TypedFeature(model::kFeatureMultiplePage);
  for (size_t i = 0, n = f != nullptr ? m.OptionCount(f) : 0; i < n; ++i) {
    const model::BinaryOption* o = m.Option(f, i);
    // atoi returns 0 for an invocation that is not a number, and 0 fails the pages > 1 test below.
    const int pages = o != nullptr ? std::atoi(m.Text(o->invocation)) : 0;
    const bool taken =
        std::find(printable.begin(), printable.end(), std::to_string(pages)) != printable.end();
    // For example, choices 2, 4 and 4 with xlprint allowing "2" and "4" give {1, 2, 4}. A choice
    // of 6 that xlprint does not allow is dropped.
    if (pages > 1 && taken && std::find(out.begin(), out.end(), pages) == out.end()) {
      out.push_back(pages);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string MediaTypeName(const std::string& keyword) {
  std::string lower = Lower(keyword);
  for (const auto& [model, ipp] : kMediaTypes) {
    if (lower == model) {
      return ipp;
    }
  }
  // A keyword with no table entry keeps its lower-cased form under the prefix, so "Glossy" becomes
  // "com.xeo-glossy".
  return "com.xeo-" + lower;
}

std::string MediaSourceName(const std::string& word) {
  for (const auto& [xl, ipp] : kSources) {
    if (word == xl) {
      return ipp;
    }
  }
  // An empty result means the word has no IPP name; ReadCapabilities leaves such sources out.
  return {};
}

const Paper* Capabilities::PaperByName(const std::string& pwg) const {
  for (const Paper& p : papers) {
    if (p.pwg == pwg) {
      return &p;
    }
  }
  return nullptr;
}

const Paper* Capabilities::PaperBySize(int width, int length) const {
  for (const Paper& p : papers) {
    // 100 hundredths is 1 mm. The first paper in list order wins, so a request for 21000 by 29700
    // matches a 29650 by 21010 paper turned sideways.
    if ((std::abs(p.width - width) <= 100 && std::abs(p.length - length) <= 100) ||
        (std::abs(p.width - length) <= 100 && std::abs(p.length - width) <= 100)) {
      return &p;
    }
  }
  return nullptr;
}

const Naming* Capabilities::SourceByIpp(const std::string& ipp) const {
  for (const Naming& n : sources) {
    if (n.ipp == ipp) {
      return &n;
    }
  }
  return nullptr;
}

const Naming* Capabilities::TypeByIpp(const std::string& ipp) const {
  for (const Naming& n : types) {
    if (n.ipp == ipp) {
      return &n;
    }
  }
  return nullptr;
}

Capabilities ReadCapabilities(const model::BinaryModel& m) {
  Capabilities c;
  c.papers = Papers(m);
  const model::BinaryFeature* paper = m.TypedFeature(model::kFeaturePaper);
  // The bounds check keeps a stored default index past the end of the option list from being read.
  if (paper != nullptr && paper->defaultValue < m.OptionCount(paper)) {
    c.defaultPaper = m.Text(m.Option(paper, paper->defaultValue)->keyword);
  }
  if (std::none_of(c.papers.begin(), c.papers.end(),
                   [&](const Paper& p) { return p.keyword == c.defaultPaper; })) {
    // This fallback also covers a default that Papers left out, such as a size without fixed
    // dimensions.
    c.defaultPaper = c.papers.empty() ? std::string() : c.papers.front().keyword;
  }

  for (const std::string& word : Allowed(m, "source")) {
    std::string ipp = MediaSourceName(word);
    if (!ipp.empty()) {
      c.sources.push_back({word, ipp});
    }
  }
  // "auto" is preferred whenever xlprint offers it.
  c.defaultSource = c.SourceByIpp("auto") ? "auto"
                    : c.sources.empty()   ? std::string()
                                          : c.sources.front().ipp;

  const model::BinaryFeature* type = m.TypedFeature(model::kFeatureMediaType);
  for (const std::string& keyword : Allowed(m, "media")) {
    c.types.push_back({keyword, MediaTypeName(keyword)});
  }
  if (type != nullptr && type->defaultValue < m.OptionCount(type)) {
    c.defaultType = MediaTypeName(m.Text(m.Option(type, type->defaultValue)->keyword));
  } else if (!c.types.empty()) {
    c.defaultType = c.types.front().ipp;
  }

  for (const std::string& q : Allowed(m, "quality")) {
    // "fine" only sets the four-level flag and is never added as a resolution; every other value
    // is read as dots per inch, so "600" gives 600.
    if (q == "fine") {
      c.fourLevelDots = true;
    } else {
      c.resolutions.push_back(std::atoi(q.c_str()));
    }
  }
  c.defaultResolution = model::DefaultResolution(m);
  if (std::find(c.resolutions.begin(), c.resolutions.end(), c.defaultResolution) ==
      c.resolutions.end()) {
    // A default that is not offered becomes the first offered resolution, or 0 when none is
    // offered.
    c.defaultResolution = c.resolutions.empty() ? 0 : c.resolutions.front();
  }
  c.duplex = model::HasDuplex(m);
  c.numberUp = NumberUp(m);
  c.holds = Allowed(m, "hold");
  return c;
}

}  // namespace printer_app
