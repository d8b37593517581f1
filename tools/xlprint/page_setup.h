// Where a document page lands on the sheet, and which paper a document asks
// for: pure arithmetic over the printer's paper list and the device
// context's sizes, shared by the print road and its tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace xlprint {

// A paper the printer offers: its paper code, its name and its size in
// tenths of a millimetre (portrait).
struct PrinterPaper {
  int code = 0;
  std::string name;
  int widthTenthsMm = 0;
  int heightTenthsMm = 0;
};

// The paper whose size is the page's (either way round, within 2 mm on each
// side), or none. The closest one wins when several are that near.
std::optional<size_t> MatchingPaper(const std::vector<PrinterPaper>& papers,
                                    double widthInches,
                                    double heightInches);

// The sheet as the device context describes it, in device pixels: the
// whole paper, and where its printable area begins and how large it is.
struct SheetGeometry {
  int dpiX = 0, dpiY = 0;
  int paperWidth = 0, paperHeight = 0;
  int offsetX = 0, offsetY = 0;
  int areaWidth = 0, areaHeight = 0;
};

// How a page is sized on the sheet.
enum class PageScaling {
  kActualSize,   // 100 %: a point of the document is a point on paper
  kShrinkToFit,  // as large as it is, or smaller until it fits the printable area
  kFit,          // fitted to the printable area, larger or smaller
};

// A page placed on the sheet. The page is drawn from a source of
// srcWidth x srcHeight pixels (at most 600 dpi: `stepX`, `stepY` device
// pixels a source pixel), to destWidth x destHeight device pixels whose
// top-left corner is at (x, y) in printable-area coordinates (negative where
// it starts in the unprintable margin, which the printer cuts off).
struct PagePlacement {
  double scale = 1;
  int stepX = 1, stepY = 1;
  int srcWidth = 0, srcHeight = 0;
  int destWidth = 0, destHeight = 0;
  int x = 0, y = 0;
  // Part of the page lies off the paper (not just in the unprintable margin).
  bool offPaper = false;
};

// Centred on the paper at 100 % and when shrunk (a page of the paper's
// size then prints exactly where its own corners are), centred on the
// printable area when fitted to it.
PagePlacement PlacePage(double widthInches,
                        double heightInches,
                        const SheetGeometry& sheet,
                        PageScaling scaling,
                        int maxSourceDpi);

}  // namespace xlprint
