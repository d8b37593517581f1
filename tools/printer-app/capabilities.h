// What a kq5800 offers over IPP, read from the printer's model description and
// the settings table xlprint checks its options against, so that the model
// stays the one source of what is supported: papers with their PWG names and
// margins, paper sources, media types, resolutions, pages per sheet, duplex.
#pragma once

#include <string>
#include <vector>

#include "common/binary_model.h"

namespace printer_app {

// Lengths are in hundredths of millimetres, as IPP gives them.
struct Paper {
  std::string keyword;  // the model's paper keyword (xlprint --paper)
  std::string pwg;      // PWG self-describing media name
  int width = 0;
  int length = 0;
  int left = 0, right = 0, bottom = 0, top = 0;  // margins from the printable area
};

// One value in the model's (or xlprint's) words and in IPP's.
struct Naming {
  std::string model;
  std::string ipp;
};

struct Capabilities {
  std::vector<Paper> papers;
  std::string defaultPaper;  // keyword
  std::vector<Naming> sources;
  std::string defaultSource;  // IPP keyword
  std::vector<Naming> types;
  std::string defaultType;       // IPP keyword
  std::vector<int> resolutions;  // dots per inch
  int defaultResolution = 0;
  bool fourLevelDots = false;  // "fine": four-level dots at 600 dpi
  bool duplex = false;
  std::vector<int> numberUp;       // pages per sheet the model offers, 1 first
  std::vector<std::string> holds;  // secure-print hold kinds

  const Paper* PaperByName(const std::string& pwg) const;
  // The paper within 1 mm of the size, either way round.
  const Paper* PaperBySize(int width, int length) const;
  const Naming* SourceByIpp(const std::string& ipp) const;
  const Naming* TypeByIpp(const std::string& ipp) const;
};

// The capabilities of a model. Papers without a fixed size (the custom size)
// are left out.
Capabilities ReadCapabilities(const model::BinaryModel& m);

// The IPP name of a model media type keyword and of an xlprint source word.
std::string MediaTypeName(const std::string& keyword);
std::string MediaSourceName(const std::string& word);

}  // namespace printer_app
