// Placement of logical pages on printed sheets: the pages-per-sheet grid and
// the cell of each page, cell sizes and origins, the binding-margin offset,
// the flip code of mirrored, reversed and back-side pages, band origins, the
// frame lines between cells, and the tiles of a poster recorded as a stream.
//
// Sizes are pixels at the printer's resolution (dmPrintQuality) unless said
// otherwise; the page area is the page's printable size in the pixels the
// engine draws it in (surfaceSize).
#pragma once

#include <windows.h>

#include "render/core/device_context.h"
#include "render/core/page_geometry.h"

namespace xl::render {

// Columns and rows of cells on one sheet.
struct CellGrid {
  int columns;
  int rows;
};

// duplexFlip bits.
inline constexpr BYTE kFlipMirror = 0x1;       // mirrored page mode
inline constexpr BYTE kFlipReverse = 0x2;      // bands in reverse order, read bottom up
inline constexpr BYTE kFlipBandReverse = 0x4;  // copy of kFlipReverse while a band is out

// macroFlags bits of the private settings.
inline constexpr BYTE kMacroRemoveAfter = 0x01;    // the macro stream is removed after use
inline constexpr BYTE kMacroRecord = 0x02;         // pages are recorded as a macro stream
inline constexpr BYTE kMacroPerPageState = 0x20;   // the text state is reset on every page
inline constexpr BYTE kMacroGraphicsSaved = 0x22;  // PushGS after the page setup

// The grid for the device context's pages per sheet: 2 -> 2 x 1 on a sheet
// wider than tall (portrait pages), 1 x 2 otherwise (landscape pages, one
// above the other), 4 -> 2 x 2, 9 -> 3 x 3, 16 -> 4 x 4, 25 -> 5 x 5; one
// page per sheet and booklets -> 1 x 1.
[[nodiscard]] CellGrid cellGrid(const DeviceContext* dc, bool deviceSurface);

// Cell (x = column, y = row) of the page with index `pageIndex` for page
// order 0..7 (the first four fill across or down from the left or the right
// edge starting at the top, the last four the same from the bottom).
[[nodiscard]] POINT cellOfPage(DWORD pageIndex, BYTE order, CellGrid grid);

// Sets cellPaper*/cellArea* from the sheet sizes, the grid and the page area:
// the grid's cells, then the page area fitted into a cell, aspect kept (the
// cell's margin is kept, so that the origin centres the fitted page in its
// slot).
void computeCellSizes(DeviceContext* dc, CellGrid grid, SIZEL pageArea);

// Origin of cell `index` of `count` along one axis: the slot's centre less
// half the cell, rounded down to an even pixel.
[[nodiscard]] LONG cellOriginAlong(int index,
                                   int count,
                                   LONG sheetPaper,
                                   LONG sheetArea,
                                   LONG cellPaper,
                                   LONG cellArea);

// Origin of `cell` on sheet `sheetNumber` (1-based), binding margin included.
[[nodiscard]] POINTL cellOrigin(const DeviceContext* dc,
                                POINT cell,
                                CellGrid grid,
                                DWORD sheetNumber);

// Binding-margin offset (x, y) of sheet `sheetNumber` (1-based) in pixels;
// (0, 0) unless a binding margin applies to the job.
[[nodiscard]] POINTL bindingMarginOffset(const DeviceContext* dc, DWORD sheetNumber);

// The flip code of the page with index `pageCount` on a bitmap surface:
// kFlipMirror / kFlipReverse from mirror and reverse printing, reversed
// again on back sides by the binding kind.
[[nodiscard]] BYTE computeDuplexFlip(const DeviceContext* dc, DWORD pageCount);

// Origin of band `band` (0 = first) of the current page in the page's
// pixels: bands in reverse order when the page is turned, vertical bands from
// right to left, the page's band offset taken off, and the tile's place on a
// tiled poster added (`bitmapSurface`: the band offset applies to bitmap
// surfaces only).
[[nodiscard]] POINTL bandOrigin(const DeviceContext* dc, int band, bool bitmapSurface);

// How far (degrees clockwise: 0, 90 or 270) the sheet planes hold the sheet
// turned. The sheet is laid out as the pages are drawn; a sheet wider than
// tall goes through the printer turned, like the bands of a landscape page,
// so that its page image is no wider than the paper: by 90 degrees for the
// landscape sheet of two portrait pages (and the halves of a booklet of
// portrait pages), by 270 for a sheet of landscape pages, as a landscape
// page alone is turned. A sheet point (x, y) is then plane point
// (sheetAreaHeight - 1 - y, x) at 90 and (y, sheetAreaWidth - 1 - x) at
// 270. A booklet's sheet sizes are those of one half; its left half becomes
// the top of the page image and its right half the bottom.
[[nodiscard]] LONG sheetPlaneTurn(const DeviceContext* dc);
[[nodiscard]] inline bool sheetPlanesTurned(const DeviceContext* dc) {
  return sheetPlaneTurn(dc) != 0;
}

// Where tile `posterTile` of a tiled poster starts on the poster page, in the
// page's pixels: one tile is one sheet's printable area. (0, 0) without a
// poster. bandOrigin adds it; the band output takes it off again.
[[nodiscard]] POINTL posterTileOffset(const DeviceContext* dc);

// The page area's position within the band bitmaps (bandOffset): the
// binding-margin shift of a page drawn in several bands on a bitmap surface,
// turned with the sheet. Call once the page count has advanced for the page.
void computeBandOffsets(DeviceContext* dc);

// Places the page with index `pageCount` on its sheet and writes the page
// setup: a new sheet's BeginPage sequence (or the start of a recorded
// stream), the frame lines, and the page origin, rotation and scale.
// Returns false when the output refused bytes or a sheet plane could not be
// locked.
[[nodiscard]] bool placePage(DeviceContext* dc, bool deviceSurface);

// Frame lines between the cells of the current sheet: into the black sheet
// plane on a bitmap surface, as XL2HB paths on a device surface. Nothing for
// frame-line setting 0 or a 1 x 1 grid.
[[nodiscard]] bool drawCellBorders(DeviceContext* dc, bool deviceSurface);

// Ends a poster page recorded as a stream: EndStream, then every tile as a
// page of its own that runs the stream at the tile's origin and the poster
// scale, then RemoveStream.
[[nodiscard]] bool writePosterPages(DeviceContext* dc);

}  // namespace xl::render
