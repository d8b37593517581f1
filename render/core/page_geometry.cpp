#include "render/core/page_geometry.h"

#include <algorithm>
#include <cmath>

#include "render/core/length_units.h"

namespace xl::render {

double CellScale(int pagesPerSheet,
                 LONG paperWidth,
                 LONG paperLength,
                 LONG printableWidth,
                 LONG printableLength) {
  double W = paperWidth, L = paperLength, w = printableWidth, h = printableLength;
  if (pagesPerSheet <= 1 || w <= 0 || h <= 0) {
    return 1.0;
  }
  double cellW = 0, cellH = 0;
  if (pagesPerSheet == 2) {
    // The sheet turns: two columns across its length, one row.
    cellW = h * w / (L + h);
    cellH = w;
  } else {
    int n = pagesPerSheet == 4 ? 2 : pagesPerSheet == 9 ? 3 : pagesPerSheet == 16 ? 4 : 5;
    cellW = w * w / (w + (n - 1) * W);
    cellH = h * h / (h + (n - 1) * L);
  }
  return std::min(cellW / w, cellH / h);
}

PageGeometry ComputePageGeometry(const PageGeometryInput& in) {
  double r = in.resolution * CellScale(in.pagesPerSheet, in.paperWidth, in.paperLength,
                                       in.printableWidth, in.printableLength);
  r *= std::max(in.posterFactor, 1);
  r *= in.fitRatio;
  double areaScale = 1.0;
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
  g.physical.cx = (g.printable.cx + margin) & ~1;
  g.physical.cy = (g.printable.cy + margin) & ~1;
  g.offset.x = (g.physical.cx - g.printable.cx) / 2;
  g.offset.y = (g.physical.cy - g.printable.cy) / 2;
  return g;
}

}  // namespace xl::render
