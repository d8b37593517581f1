/*
 * Turns an IPP job's attributes into a JobPlan. Each Plan step checks one group of attributes
 * against the model's Capabilities, then records option values in plan.settings.values or sets
 * plan fields such as pages, actualSize and privateHold. PlanJob runs media, sides, colour and
 * quality, layout and hold in that order. The first unsupported or inconsistent value throws
 * xlprint::Failure, so no plan is returned. PjlJobName separately turns a job name into one fit
 * for PJL.
 */
#include "job_plan.h"

#include <algorithm>

#include "install.h"

namespace printer_app {
namespace {

using xlprint::Failure;

// The message names both, for example: sides "two-sided-long-edge" is not supported by this
// printer.
[[noreturn]] void Refuse(const std::string& attribute, const std::string& value) {
  throw Failure(attribute + " \"" + value + "\" is not supported by this printer");
}

// Flag options such as collate and booklet are stored with an empty value; setting an option again
// replaces its earlier value.
void Set(JobPlan& plan, const char* option, const std::string& value = {}) {
  plan.settings.values[option] = value;
}

void PlanMedia(const Capabilities& caps, const IppJob& job, JobPlan& plan) {
  const Paper* paper = nullptr;
  if (!job.media.empty()) {
    paper = caps.PaperByName(job.media);
  }
  // A name that is not known still falls back to the size, so an unknown name with a known size
  // picks the paper found by size.
  if (paper == nullptr && job.mediaWidth > 0 && job.mediaLength > 0) {
    paper = caps.PaperBySize(job.mediaWidth, job.mediaLength);
  }
  // Refuses only when media was asked for and no paper matched; a job naming no media leaves
  // "paper" unset.
  if (paper == nullptr && (!job.media.empty() || job.mediaWidth > 0)) {
    Refuse("media", job.media.empty()
                        ? std::to_string(job.mediaWidth) + "x" + std::to_string(job.mediaLength)
                        : job.media);
  }
  if (paper != nullptr) {
    Set(plan, "paper", paper->keyword);
  }
  if (!job.mediaSource.empty()) {
    const Naming* source = caps.SourceByIpp(job.mediaSource);
    if (source == nullptr) {
      Refuse("media-source", job.mediaSource);
    }
    Set(plan, "source", source->model);
  }
  if (!job.mediaType.empty()) {
    const Naming* type = caps.TypeByIpp(job.mediaType);
    if (type == nullptr) {
      Refuse("media-type", job.mediaType);
    }
    Set(plan, "media", type->model);
  }
}

void PlanSides(const Capabilities& caps, const IppJob& job, JobPlan& plan) {
  if (job.sides.empty()) {
    return;
  }
  if (job.sides == "one-sided") {
    Set(plan, "duplex", "off");
  } else if (caps.duplex && job.sides == "two-sided-long-edge") {
    Set(plan, "duplex", "long");
  } else if (caps.duplex && job.sides == "two-sided-short-edge") {
    Set(plan, "duplex", "short");
  } else {
    Refuse("sides", job.sides);
  }
}

void PlanColorAndQuality(const Capabilities& caps, const IppJob& job, JobPlan& plan) {
  if (job.colorMode == "color") {
    Set(plan, "color", "color");
  } else if (job.colorMode == "monochrome" || job.colorMode == "auto-monochrome") {
    Set(plan, "color", "mono");
  } else if (job.colorMode == "auto") {
    Set(plan, "color", "auto");
  } else if (!job.colorMode.empty()) {
    Refuse("print-color-mode", job.colorMode);
  }
  // A resolution given with the job is printed at; high quality at 600 dpi
  // is the four-level dot.
  int dpi = job.resolution;
  // Zero means no resolution was asked for; any other value must be one of the model's
  // resolutions.
  if (dpi != 0 &&
      std::find(caps.resolutions.begin(), caps.resolutions.end(), dpi) == caps.resolutions.end()) {
    Refuse("printer-resolution", std::to_string(dpi) + "dpi");
  }
  // Example: high quality with no resolution on a four-level model gives "fine", while high
  // quality at 1200 dpi gives "1200".
  if (job.quality == kQualityHigh && (dpi == 0 || dpi == 600) && caps.fourLevelDots) {
    Set(plan, "quality", "fine");
  } else if (dpi != 0) {
    Set(plan, "quality", std::to_string(dpi));
  }
}

void PlanLayout(const Capabilities& caps, const IppJob& job, JobPlan& plan) {
  if (job.copies < 1) {
    Refuse("copies", std::to_string(job.copies));
  }
  if (job.copies > 1) {
    Set(plan, "copies", std::to_string(job.copies));
    // With one copy neither copies nor collate is set, whatever document-handling says.
    if (job.documentHandling != "separate-documents-uncollated-copies") {
      Set(plan, "collate");
    }
  }
  if (job.booklet) {
    if (!caps.duplex) {
      Refuse("finishings", "booklet-maker");
    }
    if (job.numberUp > 1) {
      throw Failure("finishings \"booklet-maker\" is not supported together with number-up");
    }
    Set(plan, "booklet");
  } else if (job.numberUp != 1) {
    if (std::find(caps.numberUp.begin(), caps.numberUp.end(), job.numberUp) ==
        caps.numberUp.end()) {
      Refuse("number-up", std::to_string(job.numberUp));
    }
    Set(plan, "nup", std::to_string(job.numberUp));
  }
  switch (job.orientation) {
    case kOrientationPortrait:
    case kOrientationReversePortrait:
      Set(plan, "orientation", "portrait");
      break;
    case kOrientationLandscape:
    case kOrientationReverseLandscape:
      Set(plan, "orientation", "landscape");
      break;
    default:
      break;  // the shape of the first page decides
  }
  // A lastPage of INT_MAX means the range is open at its end: pages 3 to INT_MAX give "3-", pages
  // 2 to 5 give "2-5".
  if (job.firstPage > 1 || job.lastPage != INT_MAX) {
    if (job.firstPage < 1 || job.lastPage < job.firstPage) {
      Refuse("page-ranges", std::to_string(job.firstPage) + "-" + std::to_string(job.lastPage));
    }
    plan.pages = std::to_string(job.firstPage) + "-" +
                 (job.lastPage == INT_MAX ? std::string() : std::to_string(job.lastPage));
  }
  // Pages are fitted to the printable area; "none" prints pictures at their
  // own size. "fill" is not offered: it would cut the page.
  if (job.scaling == "none") {
    plan.actualSize = true;
  } else if (!job.scaling.empty() && job.scaling != "auto" && job.scaling != "auto-fit" &&
             job.scaling != "fit") {
    Refuse("print-scaling", job.scaling);
  }
}

void PlanHold(const Capabilities& caps, const IppJob& job, JobPlan& plan) {
  // A PIN without a hold is refused rather than ignored.
  if (job.hold.empty() || job.hold == "none") {
    if (job.pinGiven) {
      throw Failure("a secure-print PIN needs xeo-secure-print \"private\"");
    }
    return;
  }
  if (std::find(caps.holds.begin(), caps.holds.end(), job.hold) == caps.holds.end()) {
    Refuse("xeo-secure-print", job.hold);
  }
  // Only the private hold takes a PIN, and it must have one; other listed holds refuse it.
  if (job.hold == "private" && !job.pinGiven) {
    throw Failure("xeo-secure-print \"private\" needs the PIN (xeo-secure-print-pin)");
  }
  if (job.hold != "private" && job.pinGiven) {
    throw Failure("a secure-print PIN is only used with xeo-secure-print \"private\"");
  }
  Set(plan, "hold", job.hold);
  plan.privateHold = job.hold == "private";
}

}  // namespace

// Keeps printable ASCII except the double quote, and writes one underscore for each other byte or
// whole UTF-8 sequence. Stops at kMaxPjlJobName characters, then trims spaces, so the result can
// be shorter than the limit; all-space or empty input gives "Untitled". Example: "Café\n" becomes
// "Caf__".
std::string PjlJobName(const std::string& ippJobName) {
  std::string name;
  for (size_t i = 0; i < ippJobName.size() && name.size() < kMaxPjlJobName;) {
    const auto c = static_cast<unsigned char>(ippJobName[i++]);
    if (c >= 0x80) {
      // The continuation bytes of a UTF-8 sequence go with its lead byte.
      while (i < ippJobName.size() && (static_cast<unsigned char>(ippJobName[i]) & 0xC0) == 0x80) {
        ++i;
      }
    }
    const bool printable = c >= 0x20 && c < 0x7F && c != '"';
    name.push_back(printable ? static_cast<char>(c) : '_');
  }
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "Untitled";
  }
  return name.substr(first, name.find_last_not_of(' ') + 1 - first);
}

// The order decides which problem is reported: bad media is refused before bad sides, since each
// step throws at its first problem.
JobPlan PlanJob(const Capabilities& caps, const IppJob& job) {
  JobPlan plan;
  PlanMedia(caps, job, plan);
  PlanSides(caps, job, plan);
  PlanColorAndQuality(caps, job, plan);
  PlanLayout(caps, job, plan);
  PlanHold(caps, job, plan);
  return plan;
}

}  // namespace printer_app
