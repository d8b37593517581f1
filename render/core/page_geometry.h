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

// Cell paper and printable sizes along one axis of `count` cells on a sheet
// of paper size `sheetPaper` and printable size `sheetArea`: scaled copies of
// the page whose printable areas, separated by one scaled margin, fill the
// printable size exactly.
struct AxisCells {
  LONG paper;
  LONG area;
};
[[nodiscard]] AxisCells cellsAlong(int count, LONG sheetPaper, LONG sheetArea);

// Sizes of a sheet or of one of its cells, in pixels.
struct SheetExtent {
  LONG paperWidth;
  LONG paperHeight;
  LONG areaWidth;
  LONG areaHeight;
};

// The cells of a grid of `columns` x `rows` on `sheet`. Two cells side by
// side or one above the other are the page turned a quarter, so their
// printable size across the pair follows the other axis of the sheet.
[[nodiscard]] SheetExtent gridCells(int columns, int rows, const SheetExtent& sheet);

// The grid of a sheet of `pagesPerSheet` pages: two pages side by side on a
// sheet wider than tall and one above the other on a sheet taller than wide,
// 2 x 2 .. 5 x 5 for 4, 9, 16 and 25, 1 x 1 otherwise.
void sheetGrid(int pagesPerSheet, bool sheetWiderThanTall, int* columns, int* rows);

// Scale of a page in its pages-per-sheet cell (1 with one page per sheet):
// the page's printable area fitted, aspect kept, into the cell's, the cells
// laid out on the page's paper, turned for two pages a sheet (portrait pages
// then lie side by side on a landscape sheet, landscape pages one above the
// other on a portrait sheet).
double CellScale(int pagesPerSheet,
                 LONG paperWidth,
                 LONG paperLength,
                 LONG printableWidth,
                 LONG printableLength);

PageGeometry ComputePageGeometry(const PageGeometryInput& in);

}  // namespace xl::render
