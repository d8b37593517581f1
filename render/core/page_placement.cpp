#include "render/core/page_placement.h"

#include <winddi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "render/core/begin_page.h"
#include "render/core/job_mode.h"
#include "render/core/length_units.h"
#include "render/core/output_channel.h"
#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::render {
namespace {

// Frame-line settings of the job ticket.
constexpr BYTE kFrameSolid = 1;
constexpr BYTE kFrameDashed = 2;

// XL2HB values used by the frame lines.
constexpr BYTE kGraySpace = 1;
constexpr BYTE kRgbSpace = 2;
constexpr BYTE kRopPatternCopy = 240;
constexpr BYTE kRopDefault = 252;
constexpr BYTE kPointSInt16 = 3;

// The page origin of a bitmap page: the printable area's corner.
constexpr LONG kBitmapOrigin = 100;

bool isBooklet(const DeviceContext* dc) {
  return jobFlag(dc, kBookletByDriver);
}

LONG resolutionOf(const DeviceContext* dc) {
  return dc->devmode.dm.dmPrintQuality;
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

LONG clampLong(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The binding-margin offset as it moves the page image: the sheet's (x, y)
// turned with a landscape sheet and mirrored vertically with reversed bands.
POINTL marginShift(const DeviceContext* dc, DWORD sheetNumber) {
  POINTL m = bindingMarginOffset(dc, sheetNumber);
  bool reversed = (dc->duplexFlip & kFlipReverse) != 0;
  if (dc->sheetLandscape == 0) {
    return {m.x, reversed ? -m.y : m.y};
  }
  return {m.y, reversed ? m.x : -m.x};
}

// Text and vector state at the start of a sheet. The block belongs to the
// text and line-drawing code, which does not exist in this renderer yet: the
// block is cleared here, and the start values of the page's text flags and of
// the remembered text colour, pen and fill belong here once that code is in.
void resetTextStateForPage(DeviceContext* dc) {
  std::memset(dc->pageTextState, 0, sizeof dc->pageTextState);
}

// Overlay of a poster tile, under or over the page as the overlay settings
// ask. Overlays are not produced by this renderer yet; this is where the
// overlay stream is run for each tile.
bool runPosterOverlay(DeviceContext* /*dc*/, bool /*underPage*/) {
  return true;
}

std::span<const BYTE> nameBytes(const char* text, int length) {
  return {reinterpret_cast<const BYTE*>(text), static_cast<size_t>(std::max(length, 0))};
}

// Starts recording the page as a stream: a macro named by its id, or a
// poster page named by its number, which the sheet end replays per tile.
bool beginRecordedPage(DeviceContext* dc, xl2hb::Encoder& enc) {
  const PrivateDevmode& p = dc->devmode.priv;
  char name[24];
  int length;
  int flag;
  BYTE mode;
  if ((p.macroFlags & kMacroRecord) != 0) {
    length = std::snprintf(name, sizeof name, "%05lu", static_cast<unsigned long>(p.macroId));
    flag = 1 + (p.macroFlags & kMacroRemoveAfter);
    mode = kStreamMacroOpen;
  } else {
    length = std::snprintf(name, sizeof name, "PDATA%04lu",
                           static_cast<unsigned long>(dc->pageCount + 1));
    flag = xl2hb::kNoStreamFlag;
    mode = kStreamPosterOpen;
  }
  if (!enc.beginStream(flag, nameBytes(name, length)) || !flush(dc)) {
    return false;
  }
  dc->streamMode = mode;
  return enc.writeStreamHeader();
}

// One frame line of `width` pixels across a 1-bit or 4-bit plane. Points
// are given in sheet coordinates; a turned plane (`turn` 90 or 270 degrees,
// the sheet `sheetWidth` x `sheetHeight` plane pixels) takes them turned like
// the bands.
struct PlaneWriter {
  SURFOBJ* surface;
  bool fourBit;
  BYTE* rowFlags;
  LONG turn;
  LONG sheetWidth;
  LONG sheetHeight;

  void setPixel(LONG sheetX, LONG sheetY) const {
    LONG x = sheetX, y = sheetY;
    if (turn == 90) {
      x = sheetHeight - 1 - sheetY;
      y = sheetX;
    } else if (turn == 270) {
      x = sheetY;
      y = sheetWidth - 1 - sheetX;
    }
    if (x < 0 || y < 0 || x >= surface->sizlBitmap.cx || y >= surface->sizlBitmap.cy) {
      return;
    }
    BYTE* row = static_cast<BYTE*>(surface->pvScan0) + static_cast<intptr_t>(y) * surface->lDelta;
    if (fourBit) {
      row[x / 2] |= (x % 2 == 0) ? 0xF0 : 0x0F;
    } else {
      row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
    if (rowFlags != nullptr) {
      rowFlags[y] |= 1;  // black received ink
    }
  }
};

// Runs of a solid (dash 0) or dashed line along [from, to).
template <typename Set>
void forDashes(LONG from, LONG to, LONG dash, Set set) {
  for (LONG p = from; p < to; ++p) {
    if (dash <= 0 || ((p - from) / dash) % 2 == 0) {
      set(p);
    }
  }
}

// Positions of the frame lines along one axis: the centres of the gaps
// between the cells, relative to the sheet's printable area.
LONG gapCentre(int gap, int count, LONG sheetArea, LONG cellPaper, LONG cellArea) {
  int64_t margin = int64_t{cellPaper} - cellArea;
  return clampLong(floorDiv(int64_t{gap + 1} * (sheetArea + margin), count) - margin / 2);
}

bool drawBordersInPlane(DeviceContext* dc, CellGrid grid, LONG dash) {
  HSURF plane = dc->sheetPlanes.planes[3];
  if (plane == nullptr) {
    return true;  // no sheet planes: every page has a sheet of its own
  }
  SURFOBJ* so = EngLockSurface(plane);
  if (so == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The planes hold the sheet at twice 300 dpi.
  const LONG scale = resolutionOf(dc) == 300 ? 2 : 1;
  const LONG width = std::max<LONG>(1, resolutionOf(dc) * scale / 300);
  const LONG scaledDash = dash * scale;
  const LONG areaW = dc->sheetAreaWidth * scale;
  const LONG areaH = dc->sheetAreaHeight * scale;
  PlaneWriter w{
      so,   so->iBitmapFormat == BMF_4BPP, dc->sheetPlanes.rowFlags, sheetPlaneTurn(dc), areaW,
      areaH};
  for (int i = 0; i + 1 < grid.columns; ++i) {
    LONG x = gapCentre(i, grid.columns, dc->sheetAreaWidth, dc->cellPaperWidth, dc->cellAreaWidth) *
                 scale -
             width / 2;
    forDashes(0, areaH, scaledDash, [&](LONG y) {
      for (LONG k = 0; k < width; ++k) {
        w.setPixel(x + k, y);
      }
    });
  }
  for (int i = 0; i + 1 < grid.rows; ++i) {
    LONG y = gapCentre(i, grid.rows, dc->sheetAreaHeight, dc->cellPaperHeight, dc->cellAreaHeight) *
                 scale -
             width / 2;
    forDashes(0, areaW, scaledDash, [&](LONG x) {
      for (LONG k = 0; k < width; ++k) {
        w.setPixel(x, y + k);
      }
    });
  }
  EngUnlockSurface(so);
  return true;
}

SHORT toShort(LONG v) {
  return static_cast<SHORT>(std::clamp<LONG>(v, -32768, 32767));
}

bool lineTo(xl2hb::Encoder& enc, LONG x0, LONG y0, LONG x1, LONG y1) {
  const SHORT x = toShort(x1), y = toShort(y1);
  const BYTE point[4] = {static_cast<BYTE>(x), static_cast<BYTE>(static_cast<WORD>(x) >> 8),
                         static_cast<BYTE>(y), static_cast<BYTE>(static_cast<WORD>(y) >> 8)};
  return enc.setCursor(toShort(x0), toShort(y0)) &&
         enc.pathPoints(xl2hb::Op::LinePath, 1, kPointSInt16) && enc.writeData(point);
}

bool drawBordersOnDevice(DeviceContext* dc, CellGrid grid, LONG dash) {
  ChannelSink sink(dc);
  xl2hb::Encoder enc(sink, dc->graphicsState);
  const LONG resolution = resolutionOf(dc);
  xl2hb::LineDash lineDash{};
  if (dash > 0) {
    lineDash.count = 2;
    lineDash.dashes[0] = lineDash.dashes[1] = static_cast<WORD>(std::min<LONG>(dash, 0xFFFF));
  }
  const xl2hb::SourceRecord none{xl2hb::kSourceNone, 0, 0, 0};
  const xl2hb::SourceRecord black{xl2hb::kSourceGray, 0, 0, 0};
  if (!(enc.setBrushSource(none) && enc.setColorSpace(kGraySpace) && enc.setPenSource(black) &&
        enc.setPenWidth(static_cast<WORD>(std::clamp<LONG>(resolution / 300, 1, 0xFFFF))) &&
        enc.setLineDash(lineDash) && enc.setROP(kRopPatternCopy) && enc.newPath())) {
    return false;
  }
  // The lines run through the gaps in the sheet's coordinates, where the
  // printable area is centred on the paper and the cells follow the binding
  // margin.
  const DWORD sheet = dc->pageCount / pagesOnSheet(dc) + 1;
  const POINTL margin = bindingMarginOffset(dc, sheet);
  const LONG left = (dc->sheetPaperWidth - dc->sheetAreaWidth) / 2 + margin.x;
  const LONG top = (dc->sheetPaperHeight - dc->sheetAreaHeight) / 2 + margin.y;
  for (int i = 0; i + 1 < grid.columns; ++i) {
    LONG x = left +
             gapCentre(i, grid.columns, dc->sheetAreaWidth, dc->cellPaperWidth, dc->cellAreaWidth);
    if (!lineTo(enc, x, top, x, top + dc->sheetAreaHeight)) {
      return false;
    }
  }
  for (int i = 0; i + 1 < grid.rows; ++i) {
    LONG y =
        top + gapCentre(i, grid.rows, dc->sheetAreaHeight, dc->cellPaperHeight, dc->cellAreaHeight);
    if (!lineTo(enc, left, y, left + dc->sheetAreaWidth, y)) {
      return false;
    }
  }
  if (!enc.paintPath()) {
    return false;
  }
  if ((dc->devmode.priv.macroFlags & kMacroGraphicsSaved) != 0) {
    // Recorded pages rely on the default drawing state at their start.
    const xl2hb::SourceRecord rgbBlack{xl2hb::kSourceRgb, 0, 0, 0};
    const xl2hb::LineDash solid{};
    return enc.setColorSpace(kRgbSpace) && enc.setBrushSource(rgbBlack) &&
           enc.setPenSource(rgbBlack) && enc.setLineDash(solid) && enc.setPenWidth(1) &&
           enc.setROP(kRopDefault);
  }
  return true;
}

}  // namespace

CellGrid cellGrid(const DeviceContext* dc, bool /*deviceSurface*/) {
  if (isBooklet(dc)) {
    return {1, 1};
  }
  // Two pages a sheet turn the sheet: portrait pages lie side by side on
  // the landscape sheet, landscape pages one above the other on the
  // portrait one.
  CellGrid grid{1, 1};
  sheetGrid(dc->pagesPerSheet, dc->sheetAreaWidth > dc->sheetAreaHeight, &grid.columns, &grid.rows);
  return grid;
}

POINT cellOfPage(DWORD pageIndex, BYTE order, CellGrid grid) {
  const DWORD c = static_cast<DWORD>(std::max(grid.columns, 1));
  const DWORD r = static_cast<DWORD>(std::max(grid.rows, 1));
  const DWORD h = pageIndex;
  // Across (even orders) fills a row first, down (odd orders) a column first.
  const bool down = (order & 1) != 0;
  DWORD column = down ? (h / r) % c : h % c;
  DWORD row = down ? h % r : (h / c) % r;
  if (order <= 7) {
    if ((order & 2) != 0) {
      column = c - 1 - column;  // from the right edge
    }
    if ((order & 4) != 0) {
      row = r - 1 - row;  // from the bottom edge
    }
  } else {
    column = h % c;  // unknown orders are taken as the default
    row = (h / c) % r;
  }
  return {static_cast<LONG>(column), static_cast<LONG>(row)};
}

void computeCellSizes(DeviceContext* dc, CellGrid grid, SIZEL pageArea) {
  const SheetExtent cells = gridCells(
      grid.columns, grid.rows,
      {dc->sheetPaperWidth, dc->sheetPaperHeight, dc->sheetAreaWidth, dc->sheetAreaHeight});
  dc->cellPaperWidth = cells.paperWidth;
  dc->cellAreaWidth = cells.areaWidth;
  dc->cellPaperHeight = cells.paperHeight;
  dc->cellAreaHeight = cells.areaHeight;

  // The page area fitted into the cell, aspect kept; the cell keeps its
  // margin so that its origin centres the page in its slot.
  const int64_t cw = cells.areaWidth, ch = cells.areaHeight;
  const int64_t pw = pageArea.cx, ph = pageArea.cy;
  if (pw <= 0 || ph <= 0 || cw <= 0 || ch <= 0) {
    return;
  }
  int64_t fw = cw, fh = ch;
  if (cw * ph <= ch * pw) {
    fh = cw * ph / pw;  // the width limits
  } else {
    fw = ch * pw / ph;
  }
  dc->cellAreaWidth = clampLong(fw);
  dc->cellAreaHeight = clampLong(fh);
  dc->cellPaperWidth = clampLong(fw + (cells.paperWidth - cells.areaWidth));
  dc->cellPaperHeight = clampLong(fh + (cells.paperHeight - cells.areaHeight));
}

LONG cellOriginAlong(int index,
                     int count,
                     LONG sheetPaper,
                     LONG sheetArea,
                     LONG cellPaper,
                     LONG cellArea) {
  if (count < 1) {
    count = 1;
  }
  const int64_t slots = int64_t{2 * index + 1} * (int64_t{sheetArea} + cellPaper - cellArea);
  const int64_t twice = floorDiv(slots, count) + sheetPaper - sheetArea - cellPaper;
  return clampLong(floorDiv(twice, 2)) & ~LONG{1};
}

POINTL cellOrigin(const DeviceContext* dc, POINT cell, CellGrid grid, DWORD sheetNumber) {
  const POINTL margin = bindingMarginOffset(dc, sheetNumber);
  return {cellOriginAlong(cell.x, grid.columns, dc->sheetPaperWidth, dc->sheetAreaWidth,
                          dc->cellPaperWidth, dc->cellAreaWidth) +
              margin.x,
          cellOriginAlong(cell.y, grid.rows, dc->sheetPaperHeight, dc->sheetAreaHeight,
                          dc->cellPaperHeight, dc->cellAreaHeight) +
              margin.y};
}

POINTL bindingMarginOffset(const DeviceContext* dc, DWORD sheetNumber) {
  const PrivateDevmode& p = dc->devmode.priv;
  if ((p.bindFlags & PrivateDevmode::kBindMarginOn) == 0 ||
      (p.duplexFlags & PrivateDevmode::kDuplexRequested) == 0 ||
      (p.jobTicket.manualDuplexFlags & JobTicketBlock::kTicketProcessorDuplex) != 0 ||
      isBooklet(dc)) {
    return {0, 0};
  }
  const LONG m = clampLong(int64_t{p.bindMargin} * resolutionOf(dc) / 254);
  const bool landscape = dc->sheetLandscape != 0;
  POINTL offset{0, 0};
  bool fixed = false;  // kinds 2 and 5 keep their sign on back sides
  switch (p.duplexFlags & PrivateDevmode::kDuplexBindingMask) {
    case 0:
      offset = landscape ? POINTL{0, m} : POINTL{m, 0};
      break;
    case 1:
      offset = landscape ? POINTL{-m, 0} : POINTL{0, m};
      break;
    case 2:
      offset = {0, m};
      fixed = true;
      break;
    case 3:
      offset = landscape ? POINTL{0, -m} : POINTL{-m, 0};
      break;
    case 4:
      offset = landscape ? POINTL{m, 0} : POINTL{0, -m};
      break;
    case 5:
      offset = {0, -m};
      fixed = true;
      break;
    default:
      return {0, 0};
  }
  const bool back =
      jobFlag(dc, kManualDuplex)
          ? (p.jobTicket.manualDuplexWord & JobTicketBlock::kTicketManualDuplexFront) == 0
          : sheetNumber % 2 == 0;
  if (back && !fixed) {
    offset = {-offset.x, -offset.y};
  }
  return offset;
}

BYTE computeDuplexFlip(const DeviceContext* dc, DWORD pageCount) {
  const PrivateDevmode& p = dc->devmode.priv;
  const bool landscape = dc->sheetLandscape != 0;
  BYTE flip = 0;
  if ((p.imageProcess & PrivateDevmode::kImageMirror) != 0) {
    flip = landscape ? 2 : 1;
  }
  if ((p.imageProcess & PrivateDevmode::kImageReverse) != 0) {
    flip ^= 3;
  }
  const WORD usableDuplex = PrivateDevmode::kDuplexRequested | PrivateDevmode::kDuplexUnitUsable;
  if ((p.duplexFlags & usableDuplex) == usableDuplex && !isBooklet(dc)) {
    const DWORD sheet = pageCount / pagesOnSheet(dc);
    if (sheet % 2 == 1) {
      const BYTE kind = static_cast<BYTE>(p.duplexFlags & PrivateDevmode::kDuplexBindingMask);
      if (kind == 0 || kind == 3 || ((kind == 2 || kind == 5) && !landscape)) {
        flip ^= 3;
      }
    }
  }
  return flip;
}

POINTL bandOrigin(const DeviceContext* dc, int band, bool bitmapSurface) {
  const LONG count = dc->bandCount;
  const LONG height = dc->bandHeight;
  LONG b = band;
  if ((dc->duplexFlip & kFlipReverse) != 0 && dc->pagesPerSheet <= 1 && count > 0) {
    b = count - 1 - b;
  }
  POINTL origin{0, 0};
  if (dc->landscapeBands != 0) {
    // Vertical bands from right to left; the last one sticks out on the left.
    if (b >= count - 1) {
      origin.x = dc->lastBandHeight - height;
    } else {
      const int64_t total = int64_t{count - 1} * height + dc->lastBandHeight;
      origin.x = clampLong(total - int64_t{b + 1} * height);
    }
  } else {
    origin.y = clampLong(int64_t{b} * height);
  }
  if (bitmapSurface) {
    origin.x -= dc->bandOffset.x;
    origin.y -= dc->bandOffset.y;
  }
  const POINTL tile = posterTileOffset(dc);
  return {clampLong(int64_t{origin.x} + tile.x), clampLong(int64_t{origin.y} + tile.y)};
}

LONG sheetPlaneTurn(const DeviceContext* dc) {
  if (dc->pagesPerSheet <= 1) {
    return 0;
  }
  if (jobFlag(dc, kBookletByDriver)) {
    // The halves of a booklet of portrait pages lie side by side on a
    // landscape sheet; those of landscape pages one above the other on a
    // portrait sheet, as the paper is fed. (The sheet sizes are a half's.)
    return dc->sheetLandscape != 0 ? 0 : 90;
  }
  if (dc->sheetAreaWidth <= dc->sheetAreaHeight) {
    return 0;  // already as the paper is fed
  }
  // A wide sheet holds two portrait pages side by side, or landscape pages.
  return dc->pagesPerSheet == 2 ? 90 : 270;
}

POINTL posterTileOffset(const DeviceContext* dc) {
  if (dc->posterFactor <= 1) {
    return {0, 0};
  }
  const LONG t = dc->posterTile;
  return {clampLong(int64_t{t % dc->posterFactor} * dc->sheetAreaWidth),
          clampLong(int64_t{t / dc->posterFactor} * dc->sheetAreaHeight)};
}

void computeBandOffsets(DeviceContext* dc) {
  const bool deviceSurface = !bitmapSurface(dc);
  dc->bandOffset = {0, 0};
  // Several bands of one page on a bitmap surface cannot move the page by
  // its origin (that stays at the printable corner); the band origins take
  // the binding margin instead.
  if (!deviceSurface && dc->bandCount > 1 && dc->pagesPerSheet <= 1 && dc->pageCount > 0) {
    dc->bandOffset = marginShift(dc, dc->pageCount);
  }
}

bool drawCellBorders(DeviceContext* dc, bool deviceSurface) {
  const CellGrid grid = cellGrid(dc, deviceSurface);
  const BYTE frame = dc->devmode.priv.jobTicket.nupFrame;
  if ((frame != kFrameSolid && frame != kFrameDashed) || (grid.columns <= 1 && grid.rows <= 1)) {
    return true;
  }
  const LONG dash = frame == kFrameDashed ? resolutionOf(dc) / 15 : 0;
  return deviceSurface ? drawBordersOnDevice(dc, grid, dash) : drawBordersInPlane(dc, grid, dash);
}

bool placePage(DeviceContext* dc, bool deviceSurface) {
  const PrivateDevmode& p = dc->devmode.priv;
  const CellGrid grid = cellGrid(dc, deviceSurface);
  const DWORD perSheet = static_cast<DWORD>(grid.columns * grid.rows);
  const bool newSheet = dc->pageCount % perSheet == 0;
  const POINT cell = cellOfPage(dc->pageCount, p.jobTicket.pageOrder, grid);
  const DWORD sheet = dc->pageCount / perSheet + 1;
  computeCellSizes(dc, grid, dc->surfaceSize);
  dc->cellOrigin = cellOrigin(dc, cell, grid, sheet);

  if (newSheet || (p.macroFlags & kMacroPerPageState) != 0) {
    resetTextStateForPage(dc);
    xl2hb::resetGraphicsState(dc->graphicsState);
  }

  ChannelSink sink(dc);
  xl2hb::Encoder enc(sink, dc->graphicsState);
  if (dc->streamMode != kStreamOff) {
    if (!beginRecordedPage(dc, enc)) {
      return false;
    }
  } else {
    if (newSheet) {
      if (!writeBeginPage(dc)) {
        return false;
      }
    } else if (deviceSurface) {
      if (!enc.setPageDefaultCTM()) {
        return false;
      }
      // The clip was set in the previous page's coordinates.
      dc->graphicsState.clipState = xl2hb::kClipReplaced;
    }
    const bool severalPages = dc->pagesPerSheet >= 2;
    if (deviceSurface && severalPages) {
      if (newSheet && !drawCellBorders(dc, true)) {
        return false;
      }
      POINTL origin = dc->cellOrigin;
      int degrees = 0;
      if (dc->cellRotation == 1) {
        origin.x += dc->cellAreaHeight;
        degrees = 90;
      } else if (dc->cellRotation == 2) {
        origin.y += dc->cellAreaWidth;
        degrees = 270;
      }
      if (!enc.setPageOrigin(origin.x, origin.y) || !enc.setPageRotation(degrees)) {
        return false;
      }
      const SIZEL page = dc->surfaceSize;
      if (page.cx > 0 && page.cy > 0) {
        const double s = std::min(static_cast<double>(dc->cellAreaWidth) / page.cx,
                                  static_cast<double>(dc->cellAreaHeight) / page.cy);
        const FLOAT scale = static_cast<FLOAT>(s);
        if (scale != 1.0f && !enc.setPageScale(scale, scale)) {
          return false;
        }
      }
    } else if (!deviceSurface && newSheet) {
      if (!isBooklet(dc) && !drawCellBorders(dc, false)) {
        return false;
      }
      LONG x = kBitmapOrigin, y = kBitmapOrigin;
      if (!severalPages && dc->bandCount <= 1) {
        const POINTL shift = marginShift(dc, sheet);
        x += shift.x;
        y += shift.y;
      }
      if (!enc.setPageOrigin(x, y)) {
        return false;
      }
    }
  }

  if (dc->cellRotation != 0) {
    // The page lies across its cell: its printable area and its bands turn.
    std::swap(dc->surfaceSize.cx, dc->surfaceSize.cy);
    dc->landscapeBands = dc->landscapeBands != 0 ? 0 : 1;
  }
  return true;
}

bool writePosterPages(DeviceContext* dc) {
  if (!flush(dc)) {
    return false;
  }
  dc->streamMode = kStreamRecorded;
  ChannelSink sink(dc);
  xl2hb::Encoder enc(sink, dc->graphicsState);
  if (!enc.endStream()) {
    return false;
  }
  char name[24];
  const int length =
      std::snprintf(name, sizeof name, "PDATA%04lu", static_cast<unsigned long>(dc->pageCount));
  const std::span<const BYTE> stream = nameBytes(name, length);
  const int factor = std::max<int>(dc->posterFactor, 1);
  const LONG resolution = resolutionOf(dc);
  const LONG left = toPixels(dc->paper.imageableArea[0], resolution);
  const LONG top = toPixels(dc->paper.imageableArea[1], resolution);
  for (int i = 0; i < factor; ++i) {
    for (int j = 0; j < factor; ++j) {
      if (!writeBeginPage(dc)) {
        return false;
      }
      // The stream was recorded from the page's default state; each tile
      // starts a page of its own in that state.
      xl2hb::resetGraphicsState(dc->graphicsState);
      const LONG x = clampLong(int64_t{left} - int64_t{j} * dc->sheetAreaWidth);
      const LONG y = clampLong(int64_t{top} - int64_t{i} * dc->sheetAreaHeight);
      if (!enc.setPageOrigin(x, y) ||
          !enc.setPageScale(static_cast<FLOAT>(factor), static_cast<FLOAT>(factor))) {
        return false;
      }
      if (!runPosterOverlay(dc, true) || !enc.execStream(xl2hb::kNoStreamFlag, stream) ||
          !runPosterOverlay(dc, false) || !writePageEnd(dc)) {
        return false;
      }
    }
  }
  if (!enc.removeStream(xl2hb::kNoStreamFlag, stream)) {
    return false;
  }
  xl2hb::resetGraphicsState(dc->graphicsState);
  return true;
}

}  // namespace xl::render
