/*
 * Works out the page's engine resolution and pixel sizes from the paper and the page arrangement.
 * sheetGrid picks the columns and rows for a pages-per-sheet count, and gridCells sizes one cell
 * through cellsAlong. CellScale turns that cell into a scale factor. ComputePageGeometry
 * multiplies the factor into the printer resolution along with poster, fit and scaling, then
 * measures the page in pixels.
 */
#include "render/core/page_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/core/length_units.h"

namespace xl::render {

namespace {

// Saturates a 64-bit result to the LONG range instead of letting it wrap.
LONG clampLong(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

AxisCells cellsAlong(int count, LONG sheetPaper, LONG sheetArea) {
  if (count <= 1) {
    return {sheetPaper, sheetArea};
  }
  // Example: two cells on paper 100 with area 90 give a denominator of 90 + 100 = 190, so paper
  // 9000/190 = 47 and area 8100/190 = 42. Two areas plus one margin of 5 make 89, with integer
  // division keeping it just under 90.
  const int64_t denominator = int64_t{sheetArea} + int64_t{count - 1} * sheetPaper;
  // Zero or negative sizes give empty cells rather than a division by zero.
  if (denominator <= 0) {
    return {0, 0};
  }
  return {clampLong(int64_t{sheetPaper} * sheetArea / denominator),
          clampLong(int64_t{sheetArea} * sheetArea / denominator)};
}

SheetExtent gridCells(int columns, int rows, const SheetExtent& sheet) {
  const int64_t W = sheet.paperWidth, L = sheet.paperHeight;
  const int64_t w = sheet.areaWidth, h = sheet.areaHeight;
  AxisCells across = cellsAlong(columns, sheet.paperWidth, sheet.areaWidth);
  AxisCells down = cellsAlong(rows, sheet.paperHeight, sheet.areaHeight);
  if (columns == 2 && rows == 1 && L + h > 0) {
    across = {clampLong(L * w / (L + h)), clampLong(h * w / (L + h))};
  } else if (columns == 1 && rows == 2 && W + w > 0) {
    down = {clampLong(W * h / (W + w)), clampLong(h * w / (W + w))};
  }
  return {across.paper, down.paper, across.area, down.area};
}

void sheetGrid(int pagesPerSheet, bool sheetWiderThanTall, int* columns, int* rows) {
  int c = 1, r = 1;
  switch (pagesPerSheet) {
    case 2:
      c = sheetWiderThanTall ? 2 : 1;
      r = sheetWiderThanTall ? 1 : 2;
      break;
    case 4:
      c = r = 2;
      break;
    case 9:
      c = r = 3;
      break;
    case 16:
      c = r = 4;
      break;
    case 25:
      c = r = 5;
      break;
    default:
      break;
  }
  *columns = c;
  *rows = r;
}

double CellScale(int pagesPerSheet,
                 LONG paperWidth,
                 LONG paperLength,
                 LONG printableWidth,
                 LONG printableLength) {
  if (pagesPerSheet <= 1 || printableWidth <= 0 || printableLength <= 0) {
    return 1.0;
  }
  SheetExtent sheet{paperWidth, paperLength, printableWidth, printableLength};
  if (pagesPerSheet == 2) {
    // With two pages a sheet, the cells lie on the paper turned a quarter, so width and length
    // swap before the grid is chosen. The ratios below still divide by the unturned printable
    // size.
    sheet = {paperLength, paperWidth, printableLength, printableWidth};
  }
  int columns = 1, rows = 1;
  sheetGrid(pagesPerSheet, sheet.areaWidth > sheet.areaHeight, &columns, &rows);
  const SheetExtent cell = gridCells(columns, rows, sheet);
  // The smaller ratio keeps the aspect. With four pages on paper 100x100 and area 90x90, each
  // cell's area is 42, giving 42/90.
  return std::min(static_cast<double>(cell.areaWidth) / printableWidth,
                  static_cast<double>(cell.areaHeight) / printableLength);
}

PageGeometry ComputePageGeometry(const PageGeometryInput& in) {
  double r = in.resolution * CellScale(in.pagesPerSheet, in.paperWidth, in.paperLength,
                                       in.printableWidth, in.printableLength);
  r *= std::max(in.posterFactor, 1);
  r *= in.fitRatio;
  double areaScale = 1.0;
  // With scaleArea, the scale shrinks the measured sizes and leaves deviceResolution alone;
  // otherwise it goes into the resolution.
  if (in.scaleArea) {
    areaScale = in.scale / 100.0;
  } else {
    r = r * in.scale / 100.0;
  }
  PageGeometry g;
  g.deviceResolution = static_cast<LONG>(r);
  auto pixels = [&](LONG length) {
    return static_cast<LONG>(std::lround(length * areaScale * r / kUnitsPerInch));
  };
  g.printable.cx = pixels(in.printableWidth);
  g.printable.cy = pixels(in.printableLength);
  LONG marginX = pixels(in.paperWidth) - g.printable.cx;
  LONG marginY = pixels(in.paperLength) - g.printable.cy;
  LONG margin = std::max(marginX, marginY);
  // The larger margin is added on both axes and the sum rounded down to even. A printable width of
  // 4800 with a margin of 101 gives 4901, then 4900, and an offset of 50.
  g.physical.cx = (g.printable.cx + margin) & ~1;
  g.physical.cy = (g.printable.cy + margin) & ~1;
  g.offset.x = (g.physical.cx - g.printable.cx) / 2;
  g.offset.y = (g.physical.cy - g.printable.cy) / 2;
  return g;
}

}  // namespace xl::render
