#include "page_setup.h"

#include <algorithm>
#include <cmath>

namespace xlprint {
namespace {

constexpr double kTenthsMmPerInch = 254.0;
// How far a page's side may be from a paper's and still be that paper: PDF
// writers round A4 to whole points, and some to whole millimetres.
constexpr double kPaperToleranceTenthsMm = 20.0;

}  // namespace

std::optional<size_t> MatchingPaper(const std::vector<PrinterPaper>& papers,
                                    double widthInches,
                                    double heightInches) {
  const double w = std::min(widthInches, heightInches) * kTenthsMmPerInch;
  const double h = std::max(widthInches, heightInches) * kTenthsMmPerInch;
  std::optional<size_t> best;
  double bestDistance = 0;
  for (size_t i = 0; i < papers.size(); ++i) {
    const double pw = std::min(papers[i].widthTenthsMm, papers[i].heightTenthsMm);
    const double ph = std::max(papers[i].widthTenthsMm, papers[i].heightTenthsMm);
    const double dw = std::abs(pw - w), dh = std::abs(ph - h);
    if (pw <= 0 || dw > kPaperToleranceTenthsMm || dh > kPaperToleranceTenthsMm) {
      continue;
    }
    if (!best || dw + dh < bestDistance) {
      best = i;
      bestDistance = dw + dh;
    }
  }
  return best;
}

PagePlacement PlacePage(double widthInches,
                        double heightInches,
                        const SheetGeometry& sheet,
                        PageScaling scaling,
                        int maxSourceDpi) {
  PagePlacement p;
  const double areaW = double(sheet.areaWidth) / sheet.dpiX;
  const double areaH = double(sheet.areaHeight) / sheet.dpiY;
  const double fit = std::min(areaW / widthInches, areaH / heightInches);
  switch (scaling) {
    case PageScaling::kActualSize:
      p.scale = 1;
      break;
    case PageScaling::kShrinkToFit:
      p.scale = std::min(1.0, fit);
      break;
    case PageScaling::kFit:
      p.scale = fit;
      break;
  }
  // The source resolution, a whole fraction of the device's.
  p.stepX = (sheet.dpiX + maxSourceDpi - 1) / maxSourceDpi;
  p.stepY = (sheet.dpiY + maxSourceDpi - 1) / maxSourceDpi;
  p.srcWidth = std::max(1, int(std::lround(widthInches * p.scale * sheet.dpiX / p.stepX)));
  p.srcHeight = std::max(1, int(std::lround(heightInches * p.scale * sheet.dpiY / p.stepY)));
  p.destWidth = p.srcWidth * p.stepX;
  p.destHeight = p.srcHeight * p.stepY;
  if (scaling == PageScaling::kFit) {
    p.x = (sheet.areaWidth - p.destWidth) / 2;
    p.y = (sheet.areaHeight - p.destHeight) / 2;
  } else {
    p.x = (sheet.paperWidth - p.destWidth) / 2 - sheet.offsetX;
    p.y = (sheet.paperHeight - p.destHeight) / 2 - sheet.offsetY;
  }
  // A page that is its paper's size to within the matching tolerance (a
  // document's rounded A5, say) is not "off the paper".
  const int slackX = int(kPaperToleranceTenthsMm * sheet.dpiX / kTenthsMmPerInch);
  const int slackY = int(kPaperToleranceTenthsMm * sheet.dpiY / kTenthsMmPerInch);
  p.offPaper = p.destWidth > sheet.paperWidth + slackX || p.destHeight > sheet.paperHeight + slackY;
  return p;
}

}  // namespace xlprint
