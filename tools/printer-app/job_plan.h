// An IPP job's template attributes turned into the document settings xlprint
// prints with: each attribute checked against the printer's capabilities and
// mapped onto an xlprint setting, so that both print through one road.
#pragma once

#include <climits>
#include <optional>
#include <string>

#include "capabilities.h"
#include "print.h"

namespace printer_app {

// What the job asks for, in IPP's words. Empty strings and zeros are
// attributes the job did not give (the printer's defaults apply).
struct IppJob {
  std::string media;   // PWG size name
  int mediaWidth = 0;  // hundredths of mm, when no name matches
  int mediaLength = 0;
  std::string mediaSource;
  std::string mediaType;
  std::string sides;      // one-sided, two-sided-long-edge, two-sided-short-edge
  std::string colorMode;  // auto, color, monochrome
  int quality = 0;        // print-quality: 3 draft, 4 normal, 5 high
  int resolution = 0;     // printer-resolution given with the job, dpi
  int copies = 1;
  std::string documentHandling;  // multiple-document-handling
  int numberUp = 1;
  int firstPage = 1;  // page-ranges
  int lastPage = INT_MAX;
  int orientation = 0;    // orientation-requested: 3..6, 7 none
  std::string scaling;    // print-scaling
  bool booklet = false;   // finishings booklet-maker
  std::string hold;       // secure print: none, proof, public, private
  bool pinGiven = false;  // a PIN came with the job
  bool raster = false;    // the pages come as raster already laid out
};

// IPP's enum values used here.
inline constexpr int kFinishingsBookletMaker = 13;
inline constexpr int kOrientationPortrait = 3;
inline constexpr int kOrientationLandscape = 4;
inline constexpr int kOrientationReverseLandscape = 5;
inline constexpr int kOrientationReversePortrait = 6;
inline constexpr int kQualityHigh = 5;

struct JobPlan {
  xlprint::SettingChoices settings;
  std::string pages;         // xlprint --pages, "" for all
  bool actualSize = false;   // pictures at their own size (print-scaling none)
  bool privateHold = false;  // the PIN goes to the driver with the job
};

// The longest job name the printer's PJL job line carries.
inline constexpr size_t kMaxPjlJobName = 80;

// An IPP job-name as the job's PJL name: printable ASCII without the double
// quote that would end the PJL value (every other character, a UTF-8
// sequence counted as one, becomes '_'), blanks around it trimmed, at most
// kMaxPjlJobName characters; "Untitled" when nothing is left.
std::string PjlJobName(const std::string& ippJobName);

// The plan, or a Failure (one line naming the attribute and its value) for a
// value the printer does not offer.
JobPlan PlanJob(const Capabilities& caps, const IppJob& job);

}  // namespace printer_app
