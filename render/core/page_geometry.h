// The page as the engine sees it: the resolution it renders at and the
// printable and physical sizes in its pixels, from the paper, the printer's
// resolution and the page arrangement (pages per sheet, poster, fit to paper,
// scaling).
#pragma once

#include <windows.h>

namespace xl::render {

struct PageGeometryInput {
  LONG resolution = 600;  // printer dots per inch
  LONG paperWidth = 0;    // 1/18432 inch
  LONG paperLength = 0;
  LONG printableWidth = 0;  // 1/18432 inch
  LONG printableLength = 0;
  int pagesPerSheet = 0;  // 0 = one page per sheet
  int posterFactor = 1;
  double fitRatio = 1.0;   // output paper over document paper, 1 without fit to paper
  int scale = 100;         // dmScale
  bool scaleArea = false;  // the printable size is scaled instead of the resolution
};

struct PageGeometry {
  LONG deviceResolution = 0;
  SIZEL printable{};  // pixels at deviceResolution
  SIZEL physical{};
  POINTL offset{};
};

// Scale of a page in its pages-per-sheet cell (1 with one page per sheet):
// the page's printable area fitted, aspect kept, into the cell's.
double CellScale(int pagesPerSheet,
                 LONG paperWidth,
                 LONG paperLength,
                 LONG printableWidth,
                 LONG printableLength);

PageGeometry ComputePageGeometry(const PageGeometryInput& in);

}  // namespace xl::render
