// The job and page lifecycle: document start and end, page start, the band
// loop and the end of a page and of a sheet.
#include "render/core/lifecycle.h"

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/core/band_plan.h"
#include "render/core/begin_page.h"
#include "render/core/device_context.h"
#include "render/core/device_setup.h"
#include "render/core/job_mode.h"
#include "render/core/length_units.h"
#include "render/core/output_channel.h"
#include "render/core/page_placement.h"
#include "render/core/pjl_header.h"
#include "render/core/spool_file.h"
#include "render/raster/band.h"
#include "render/raster/device_color.h"
#include "render/text/download.h"
#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::render {
namespace {

constexpr BYTE kLutCommentName[] = {'L', 'u', 't', ' ', 'T', 'a', 'b', 'l', 'e', 0, 0};

bool aborted(const DeviceContext* dc) {
  return (dc->docFlags & kDocOutputAborted) != 0;
}

bool duplexOnUsableUnit(const DeviceContext* dc) {
  const WORD both = PrivateDevmode::kDuplexRequested | PrivateDevmode::kDuplexUnitUsable;
  return (dc->devmode.priv.duplexFlags & both) == both;
}

bool booklet(const DeviceContext* dc) {
  return jobFlag(dc, kBookletByDriver);
}

bool manualDuplex(const DeviceContext* dc) {
  return jobFlag(dc, kManualDuplex);
}

// A poster drawn in bands: every band is produced once for each tile.
bool tiledPoster(const DeviceContext* dc) {
  return bitmapSurface(dc) && dc->posterFactor > 1 && dc->posterWholePage == 0;
}

void reportFlush(DeviceContext* dc) {
  (void)flush(dc);  // a failed flush aborted the output; the caller goes on
}

void closeSpecialSegment(DeviceContext* dc, DWORD id) {
  closeSpoolSegment(dc, nullptr, id);
}

// The document name of the spooler's job, or the one the application gave.
void takeDocumentName(DeviceContext* dc, LPWSTR given, DWORD jobId) {
  dc->documentName = nullptr;
  const WCHAR* name = nullptr;
  std::vector<BYTE> info;
  DWORD needed = 0;
  GetJobW(dc->printer, jobId, 1, nullptr, 0, &needed);
  if (needed >= sizeof(JOB_INFO_1W)) {
    info.resize(needed);
    if (GetJobW(dc->printer, jobId, 1, info.data(), needed, &needed)) {
      const WCHAR* document = reinterpret_cast<const JOB_INFO_1W*>(info.data())->pDocument;
      name = document != nullptr ? document : TEXT("");
    }
  }
  if (name == nullptr) {
    name = given;
  }
  if (name == nullptr || name[0] == 0) {
    return;
  }
  size_t length = 0;
  while (name[length] != 0) {
    ++length;
  }
  auto* copy = static_cast<WCHAR*>(PoolAlloc(dc->pool, (length + 1) * sizeof(WCHAR)));
  if (copy != nullptr) {
    std::copy_n(name, length + 1, copy);
    dc->documentName = copy;
  }
}

bool collationRequested(const DeviceContext* dc) {
  const JobTicketBlock& ticket = dc->devmode.priv.jobTicket;
  return ticket.collate != 0 && ticket.processorCollates == 0 && dc->copies >= 2;
}

// Booklet imposition stops (the arrangement no longer has two pages a
// sheet, or the sheet planes cannot be made): the rest of the job goes
// straight to the spooler.
void endBookletMode(DeviceContext* dc) {
  if (!manualDuplex(dc)) {
    reportFlush(dc);
    dc->outputMode = kOutputSpooler;
    if (duplexOnUsableUnit(dc)) {
      const DWORD pages = pagesOnSheet(dc) * 2;
      dc->pageCount = (dc->pageCount + pages - 1) / pages * pages;
    }
    (void)writePjlHeader(dc);  // a refused write aborted the output
    setJobFlag(dc, kBookletByDriver, false);
    deleteSpoolFiles(dc);
    setJobFlag(dc, kSpoolToFile, false);
    return;
  }
  setJobFlag(dc, kBookletByDriver, false);
  if (jobFlag(dc, kSecondFileOpen)) {
    adoptSecondFile(dc);
  }
}

// Booklet handling at a page start.
void startBookletPage(DeviceContext* dc) {
  sheetPosition(dc) = 0;
  const bool changed = (dc->docFlags & kDocArrangementChanged) != 0;
  if (dc->pageCount != 0 && !changed) {
    setBookletSide(dc, bookletSide(dc) == 1 ? 2 : 1);
    return;
  }
  if (dc->pageCount != 0) {
    // The finished booklet goes out with the copy count it was made with.
    const DWORD copies = dc->copies;
    if (dc->previousSettings.copies != 0) {
      dc->copies = dc->previousSettings.copies;
    }
    if (!manualDuplex(dc)) {
      lifecycleRemoveDownloadedFonts(dc);
      writePjlTrailer(dc);
      closeSpecialSegment(dc, kSegmentEpilogue);
    }
    replayBooklet(dc);
    dc->outputMode = kOutputSpoolFile;
    dc->copies = copies;
    setJobFlag(dc, kBookletCollate, collationRequested(dc));
    if (manualDuplex(dc)) {
      setJobFlag(dc, kDuplexCollate, collationRequested(dc));
    }
  }
  bookletFirst(dc) = bookletNext(dc);
  const PrivateDevmode& p = dc->devmode.priv;
  const BYTE kind = static_cast<BYTE>(p.duplexFlags & PrivateDevmode::kDuplexBindingMask);
  WORD side =
      ((kind != 0 && dc->landscapeBands != 0) || (kind == 0 && dc->landscapeBands == 0)) ? 2 : 1;
  bool flip;
  if ((p.imageProcess & PrivateDevmode::kImageMirror) != 0) {
    flip = (dc->sheetLandscape == 0) != ((p.imageProcess & PrivateDevmode::kImageReverse) != 0);
  } else {
    flip = (p.imageProcess & PrivateDevmode::kImageReverse) != 0;
  }
  if (flip) {
    side = side == 1 ? 2 : 1;
  }
  setBookletSide(dc, side);
  deleteSheetPlanes(dc);
  if (dc->pagesPerSheet != 2) {
    endBookletMode(dc);
  }
}

// Writes what the sheet planes hold as page image rows from `firstRow` of an
// image of `imageRows` rows (0: the planes' height), then clears them for
// the next sheet or half sheet. A refused write has aborted the output.
void writeSheetPlanes(DeviceContext* dc, LONG firstRow = 0, LONG imageRows = 0) {
  (void)xl::raster::WriteSheet(dc, firstRow, imageRows);
  clearSheetPlanes(dc);
}

// The sheet composed so far is emitted and ended with the settings it was
// made with (the copy count before a reset).
void finishIncompleteSheet(DeviceContext* dc) {
  const DWORD copies = dc->copies;
  if (dc->previousSettings.copies != 0) {
    dc->copies = dc->previousSettings.copies;
  }
  if (dc->sheetPlanes.planes[0] != nullptr) {
    writeSheetPlanes(dc);
  }
  (void)endSheet(dc);
  closePageSegment(dc);
  dc->copies = copies;
  dc->docFlags &= ~kDocSheetIncomplete;
}

// The job so far is finished and a new one begins: fonts, trailer, the
// driver's copies, then new job modes and a new prologue.
void restartJob(DeviceContext* dc) {
  lifecycleRemoveDownloadedFonts(dc);
  writePjlTrailer(dc);
  if (jobFlag(dc, kSpoolFileOpen)) {
    closeSpecialSegment(dc, kSegmentEpilogue);
    if (jobFlag(dc, kCollateByDriver)) {
      const DWORD copies = dc->copies;
      if (dc->previousSettings.copies != 0) {
        dc->copies = dc->previousSettings.copies;
      }
      replayCopies(dc);
      dc->copies = copies;
    }
  }
  resetJobModes(dc);
  if (bitmapSurface(dc)) {
    chooseJobMode(dc);
  }
  (void)writePjlHeader(dc);
  closeSpecialSegment(dc, kSegmentPrologue);
}

// A later page after a reset changed the arrangement or the resolution.
void continueChangedJob(DeviceContext* dc) {
  const DWORD flags = dc->docFlags;
  if ((flags & kDocArrangementChanged) != 0) {
    if ((flags & kDocSheetIncomplete) != 0) {
      finishIncompleteSheet(dc);
    }
    bool restart = false;
    if (!booklet(dc) && !manualDuplex(dc)) {
      const PreviousSettings& previous = dc->previousSettings;
      const bool collateNow = dc->devmode.dm.dmCollate == DMCOLLATE_TRUE;
      const bool collated = previous.collate != 0;
      restart = collateNow != collated || (collated && previous.copies != dc->copies);
      if (restart) {
        restartJob(dc);
      }
    }
    if (duplexOnUsableUnit(dc)) {
      const DWORD pps = pagesOnSheet(dc);
      const DWORD sheets = dc->pageCount / pps;
      if (sheets % 2 != 0) {
        if (!restart) {
          (void)writeBlankSheet(dc);  // the new arrangement starts on a front side
        }
        dc->pageCount += pps;
      }
    }
  }
  if ((flags & kDocResolutionChanged) != 0) {
    ChannelSink sink(dc);
    xl2hb::Encoder e(sink, dc->graphicsState);
    (void)(e.finishSession() && e.startSession());
    dc->docFlags &= ~kDocResolutionChanged;
  }
}

// With a separate tray for the first page, the back of the first sheet of a
// duplex job stays empty so that page 2 starts on a new sheet.
void separateFirstSheet(DeviceContext* dc) {
  const PrivateDevmode& p = dc->devmode.priv;
  if (p.traySeparate == 0 || dc->devmode.dm.dmDuplex == DMDUP_SIMPLEX || !duplexOnUsableUnit(dc) ||
      (p.miscFlags & PrivateDevmode::kMiscFirstSheetTwoPages) != 0) {
    return;
  }
  const DWORD pps = pagesOnSheet(dc);
  if (dc->pageCount == pps) {
    (void)writeBlankSheet(dc);
    dc->pageCount += pps;
  }
}

void computeSheetSize(DeviceContext* dc) {
  if (dc->sheetSizeKnown != 0) {
    return;
  }
  dc->sheetLandscape = dc->landscapeBands;
  const LONG resolution = dc->devmode.dm.dmPrintQuality;
  const PaperBlock& paper = dc->paper;
  LONG paperWidth = toPixels(paper.paperWidth, resolution);
  LONG paperLength = toPixels(paper.paperLength, resolution);
  LONG areaWidth = toPixels(paper.imageableArea[2] - paper.imageableArea[0], resolution);
  LONG areaLength = toPixels(paper.imageableArea[3] - paper.imageableArea[1], resolution);
  // The paper block is kept turned for a landscape page; the sheet itself
  // lies as the bands run.
  if (dc->devmode.dm.dmOrientation == DMORIENT_LANDSCAPE) {
    std::swap(paperWidth, paperLength);
    std::swap(areaWidth, areaLength);
  }
  bool exchange = dc->pagesPerSheet == 2;
  if (dc->sheetLandscape != 0) {
    exchange = !exchange;
  }
  if (exchange) {
    std::swap(paperWidth, paperLength);
    std::swap(areaWidth, areaLength);
  }
  dc->sheetPaperWidth = paperWidth;
  dc->sheetPaperHeight = paperLength;
  dc->sheetAreaWidth = areaWidth;
  dc->sheetAreaHeight = areaLength;
  dc->sheetSizeKnown = 1;
}

// The MediaSource attribute of the next sheet, with and without the
// manual-duplex flag, as segments of their own for the duplex helper; those
// written before for another tray are withdrawn first.
void writeManualDuplexSources(DeviceContext* dc) {
  if (!manualDuplex(dc) || !jobFlag(dc, kSpoolFileOpen)) {
    return;
  }
  (void)withdrawSegment(dc, kSegmentSourceManualDuplex);
  (void)withdrawSegment(dc, kSegmentSourcePlain);
  DWORD& ticketWord = dc->devmode.priv.jobTicket.manualDuplexWord;
  const DWORD saved = ticketWord;
  ChannelSink sink(dc);
  for (const DWORD id : {DWORD{kSegmentSourceManualDuplex}, DWORD{kSegmentSourcePlain}}) {
    // Each segment holds one MediaSource attribute of its own.
    xl2hb::Encoder e(sink, dc->graphicsState);
    if (id == kSegmentSourceManualDuplex) {
      ticketWord |= JobTicketBlock::kTicketManualDuplexFront;
    } else {
      ticketWord &= ~JobTicketBlock::kTicketManualDuplexFront;
    }
    const MediaSourceValue source =
        mediaSourceFor(paperSourceOfSide(dc, dc->pageCount / pagesOnSheet(dc) + 2));
    (void)((source.wide ? e.writeUInt16(source.value)
                        : e.writeUByte(static_cast<BYTE>(source.value))) &&
           e.writeAttribute(xl2hb::Attr::MediaSource));
    closeSpecialSegment(dc, id);
  }
  ticketWord = saved;
}

void writeSpoolSegmentsAtFirstPage(DeviceContext* dc) {
  if (!jobFlag(dc, kSpoolFileOpen)) {
    return;
  }
  closeSpecialSegment(dc, kSegmentPrologue);
  if (manualDuplex(dc) && jobFlag(dc, kSpoolFileOpen)) {
    // A second prologue whose header asks the printer for manual duplex.
    DWORD& ticketWord = dc->devmode.priv.jobTicket.manualDuplexWord;
    const DWORD saved = ticketWord;
    ticketWord |= JobTicketBlock::kTicketManualDuplexFront;
    const BYTE mode = dc->outputMode;
    dc->outputMode = kOutputSpoolFile;
    (void)writePjlHeader(dc);
    dc->outputMode = mode;
    ticketWord = saved;
    closeSpecialSegment(dc, kSegmentSecondPrologue);
  }
  if (booklet(dc) && jobFlag(dc, kSpoolFileOpen)) {
    // Blank halves stand in for the pages a booklet lacks: the left one
    // starts a sheet, the right one ends it.
    (void)withdrawSegment(dc, kSegmentBlankLeft);
    (void)withdrawSegment(dc, kSegmentBlankRight);
    const WORD side = bookletSide(dc);
    setBookletSide(dc, 1);
    ChannelSink sink(dc);
    xl2hb::Encoder e(sink, dc->graphicsState);
    // On a bitmap surface a sheet is one page image that the left half
    // opens and the right half ends; blank halves do so without rows.
    const bool image = dc->sheetPlanes.planes[0] != nullptr && dc->sheetPlanesFailed == 0;
    (void)(writeBeginPage(dc) && e.setPageOrigin(100, 100) &&
           (!image || xl::raster::OpenSheetImage(dc, 2 * dc->sheetPlanes.height) != FALSE));
    closeSpecialSegment(dc, kSegmentBlankLeft);
    setBookletSide(dc, 2);
    dc->imageOpen = image ? 1 : 0;
    (void)writePageEnd(dc);
    closeSpecialSegment(dc, kSegmentBlankRight);
    setBookletSide(dc, side);
  }
  writeManualDuplexSources(dc);
}

// Rows the bands of a page cover along the band direction: the height of
// the page image they make.
LONG bandSpan(const DeviceContext* dc) {
  return (std::max<LONG>(dc->bandCount, 1) - 1) * LONG{dc->bandHeight} + dc->lastBandHeight;
}

void eraseBand(SURFOBJ* band) {
  if (band->pvBits != nullptr && band->cjBits != 0) {
    std::memset(band->pvBits, 0xFF, band->cjBits);
  }
}

// The page rectangle a band covers, and the part of the band bitmap that
// holds it. False when the band lies wholly outside the page.
SIZEL pageExtent(const DeviceContext* dc, const SURFOBJ* band) {
  if (dc->landscapeBands != 0) {
    return SIZEL{bandSpan(dc), band->sizlBitmap.cy};
  }
  return SIZEL{band->sizlBitmap.cx, bandSpan(dc)};
}

bool bandRectangles(const DeviceContext* dc,
                    SURFOBJ* band,
                    POINTL origin,
                    RECTL* source,
                    RECTL* destination) {
  const SIZEL page = pageExtent(dc, band);
  RECTL part{std::max<LONG>(origin.x, 0), std::max<LONG>(origin.y, 0),
             std::min(origin.x + band->sizlBitmap.cx, page.cx),
             std::min(origin.y + band->sizlBitmap.cy, page.cy)};
  if (part.right <= part.left || part.bottom <= part.top) {
    return false;
  }
  *destination = part;
  *source = RECTL{part.left - origin.x, part.top - origin.y, part.right - origin.x,
                  part.bottom - origin.y};
  return true;
}

// Where a rectangle of a page of size `page` lands when the page is turned
// by `turn` degrees clockwise and put at `at`.
RECTL turnedRectangle(const RECTL& r, LONG turn, SIZEL page, POINTL at) {
  RECTL t;
  switch (turn) {
    case 90:
      t = RECTL{page.cy - r.bottom, r.left, page.cy - r.top, r.right};
      break;
    case 180:
      t = RECTL{page.cx - r.right, page.cy - r.bottom, page.cx - r.left, page.cy - r.top};
      break;
    case 270:
      t = RECTL{r.top, page.cx - r.right, r.bottom, page.cx - r.left};
      break;
    default:
      t = r;
      break;
  }
  return RECTL{std::max<LONG>(t.left + at.x, 0), std::max<LONG>(t.top + at.y, 0), t.right + at.x,
               t.bottom + at.y};
}

// Hands one band (or poster tile) to the band output, straight or into the
// sheet planes. `destination` is the band's part of the page. False when the
// band output refused the band; its last error says why.
[[nodiscard]] bool produceBand(DeviceContext* dc,
                               SURFOBJ* band,
                               const RECTL& source,
                               const RECTL& destination,
                               SIZEL page,
                               bool erase = true) {
  dc->duplexFlip = static_cast<BYTE>((dc->duplexFlip & ~kFlipBandReverse) |
                                     ((dc->duplexFlip & kFlipReverse) != 0 ? kFlipBandReverse : 0));
  const LONG bandTurn = dc->landscapeBands != 0 ? 270 : 0;
  bool ok = true;
  SetLastError(0);  // the band output does not always give a reason
  const bool composed =
      dc->pagesPerSheet > 1 && dc->sheetPlanesFailed == 0 && dc->sheetPlanes.planes[0] != nullptr;
  if (composed) {
    // The page goes into its cell, turned with the cell; cell origins count
    // from the paper's edge, the planes from the printable area's.
    // The sheet is laid out as the pages are drawn, so a band of a
    // landscape page goes in as drawn; the planes hold the sheet as it goes
    // through the printer (sheetPlaneTurn).
    const LONG cellTurn = dc->cellRotation == 1 ? 90 : dc->cellRotation == 2 ? 270 : 0;
    LONG turn = cellTurn;
    if ((dc->contentFlags & kBandContent) != 0) {
      const POINTL at{dc->cellOrigin.x - (dc->sheetPaperWidth - dc->sheetAreaWidth) / 2,
                      dc->cellOrigin.y - (dc->sheetPaperHeight - dc->sheetAreaHeight) / 2};
      RECTL onSheet = turnedRectangle(destination, turn, page, at);
      const LONG sheetTurn = sheetPlaneTurn(dc);
      if (sheetTurn != 0) {
        onSheet = turnedRectangle(onSheet, sheetTurn,
                                  SIZEL{dc->sheetAreaWidth, dc->sheetAreaHeight}, POINTL{0, 0});
        turn = (turn + sheetTurn) % 360;
      }
      ok = xl::raster::StoreBandInSheet(dc, band, onSheet, source, turn) != FALSE;
    }
    eraseBand(band);
  } else {
    const RECTL onPage = turnedRectangle(destination, bandTurn, page, POINTL{0, 0});
    ok = xl::raster::ConvertBand(dc, band, &source, &onPage, erase ? TRUE : FALSE, bandTurn) !=
         FALSE;
  }
  dc->contentFlags &= static_cast<BYTE>(~kBandContent);
  return ok;
}

void drawLutComment(DeviceContext* dc) {
  if (dc->devmode.priv.outputLutLog == 0 || dc->lutTableName[0] == 0) {
    return;
  }
  size_t length = 0;
  while (length < sizeof dc->lutTableName && dc->lutTableName[length] != 0) {
    ++length;
  }
  ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  (void)(e.comment(kLutCommentName) && e.comment(std::span(dc->lutTableName, length)));
  std::memset(dc->lutTableName, 0, sizeof dc->lutTableName);
}

// After the last band (or tile) of a page.
void endPage(DeviceContext* dc) {
  const bool device = !bitmapSurface(dc);
  const PrivateDevmode& p = dc->devmode.priv;
  if (device) {
    lifecycleDeviceWatermarkAndStamp(dc);
    if ((p.macroFlags & kMacroGraphicsSaved) != 0) {
      ChannelSink sink(dc);
      xl2hb::Encoder e(sink, dc->graphicsState);
      (void)e.popGS();
    }
    if (dc->streamMode == kStreamPosterOpen || dc->streamMode == kStreamMacroOpen) {
      lifecycleResetFontDownloadState(dc);
    }
    lifecycleOverlay(dc, false);
  }
  drawLutComment(dc);
  const DWORD pps = pagesOnSheet(dc);
  const bool complete = pps == 1 || booklet(dc) || dc->pageCount % pps == 0;
  if (complete) {
    const bool planes =
        dc->pagesPerSheet > 1 && dc->sheetPlanes.planes[0] != nullptr && dc->sheetPlanesFailed == 0;
    if (booklet(dc)) {
      // The sheet is one page image across the paper: the left half opens
      // it and writes its top rows, the right half writes the bottom rows
      // and ends the sheet. Every half states this itself, so that every
      // pairing of halves the booklet order makes is a whole page.
      const bool left = bookletSide(dc) == 1;
      if (planes) {
        const LONG rows = dc->sheetPlanes.height;
        dc->imageOpen = left ? 0 : 1;
        writeSheetPlanes(dc, left ? 0 : rows, 2 * rows);
      }
      if (left) {
        dc->imageOpen = 0;  // the right half goes on with the image
      } else {
        (void)endSheet(dc);
      }
    } else {
      if (planes) {
        writeSheetPlanes(dc);
      }
      (void)endSheet(dc);
    }
    closePageSegment(dc);
  }
  reportFlush(dc);
  dc->outputEnabled = 0;
  dc->docFlags &= ~(kDocPageOpen | kDocFirstPageOpen);
  dc->posterTile = 0;
}

// The page count and band offsets of a page the engine bands without a
// preceding DrvStartPage.
void prepareUnstartedPage(DeviceContext* dc) {
  const DWORD saved = dc->pageCount;
  DWORD count = saved;
  const PrivateDevmode& p = dc->devmode.priv;
  const DWORD pps = pagesOnSheet(dc);
  if ((dc->docFlags & kDocArrangementChanged) != 0 && duplexOnUsableUnit(dc) &&
      (count / pps) % 2 != 0) {
    count += pps;
  }
  if (p.traySeparate != 0 && dc->devmode.dm.dmDuplex != DMDUP_SIMPLEX && duplexOnUsableUnit(dc) &&
      (p.miscFlags & PrivateDevmode::kMiscFirstSheetTwoPages) == 0 && count == pps) {
    count += pps;
  }
  if (bitmapSurface(dc)) {
    dc->duplexFlip = computeDuplexFlip(dc, count);
  }
  dc->pageCount = count + (dc->sheetPlanesFailed != 0 ? pps : 1);
  computeBandOffsets(dc);
  dc->pageImageHeight = bandSpan(dc);
  dc->pageCount = saved;
}

POINTL originOfBand(DeviceContext* dc, int band) {
  POINTL origin = bandOrigin(dc, band, bitmapSurface(dc));
  dc->bandOrigin[0] = static_cast<short>(origin.x);
  dc->bandOrigin[1] = static_cast<short>(origin.y);
  return origin;
}

// The next tile of a poster drawn in bands starts a sheet of its own.
void startNextTile(DeviceContext* dc) {
  (void)writePageEnd(dc);
  ++dc->posterTile;
  dc->bandIndex = 0;
  const DWORD count = dc->pageCount;
  dc->pageCount = count != 0 ? count - 1 : 0;  // the page being produced
  (void)placePage(dc, false);
  dc->pageCount = count;
}

// The band output's reason for refusing a band, kept across the page end
// that follows it.
DWORD bandFailure() {
  const DWORD error = GetLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

// Cuts a whole-page poster bitmap into its tiles, each a sheet. Stops at the
// first tile the band output refuses.
[[nodiscard]] bool producePosterTiles(DeviceContext* dc, SURFOBJ* band) {
  const LONG factor = dc->posterFactor;
  const LONG tileWidth = band->sizlBitmap.cx / factor;
  const LONG tileHeight = band->sizlBitmap.cy / factor;
  const LONG tiles = factor * factor;
  for (LONG t = 0; t < tiles; ++t) {
    dc->posterTile = static_cast<BYTE>(t);
    const LONG x = (t % factor) * tileWidth;
    const LONG y = (t / factor) * tileHeight;
    const RECTL source{x, y, x + tileWidth, y + tileHeight};
    const RECTL destination{0, 0, tileWidth, tileHeight};
    dc->pageImageHeight = dc->landscapeBands != 0 ? tileWidth : tileHeight;
    dc->contentFlags |= kBandContent;  // every tile is sent as drawn
    // The bitmap holds the whole poster page: it is whitened once every
    // tile has been cut from it, not after the first.
    if (!produceBand(dc, band, source, destination, SIZEL{tileWidth, tileHeight}, false)) {
      const DWORD error = bandFailure();
      eraseBand(band);
      SetLastError(error);
      return false;
    }
    if (t + 1 < tiles) {
      startNextTile(dc);
    }
  }
  eraseBand(band);
  return true;
}

}  // namespace

// ---- Sheet planes ----------------------------------------------------------

bool createSheetPlanes(DeviceContext* dc) {
  SheetPlanes& planes = dc->sheetPlanes;
  LONG width = dc->sheetAreaWidth;
  LONG height = dc->sheetAreaHeight;
  if (sheetPlanesTurned(dc)) {
    std::swap(width, height);
  }
  if (dc->devmode.dm.dmPrintQuality == 300) {
    width *= 2;
    height *= 2;
  }
  const bool capt = dc->captMode != 0;
  width = capt ? (width + 7) / 8 * 8 : (width + 31) / 32 * 32;
  bool ok = width > 0 && height > 0;
  for (HSURF& plane : planes.planes) {
    if (!ok) {
      break;
    }
    SIZEL size{width, height};
    plane = reinterpret_cast<HSURF>(
        EngCreateBitmap(size, 0, capt ? BMF_4BPP : BMF_1BPP, BMF_TOPDOWN, nullptr));
    ok = plane != nullptr;
  }
  if (ok) {
    planes.rowFlags = static_cast<BYTE*>(PoolAlloc(dc->pool, static_cast<size_t>(height)));
    ok = planes.rowFlags != nullptr;
  }
  if (!ok) {
    deleteSheetPlanes(dc);
    dc->sheetPlanesFailed = 1;
    return false;
  }
  planes.width = width;
  planes.height = height;
  clearSheetPlanes(dc);
  return true;
}

void clearSheetPlanes(DeviceContext* dc) {
  SheetPlanes& planes = dc->sheetPlanes;
  for (HSURF plane : planes.planes) {
    SURFOBJ* so = plane != nullptr ? EngLockSurface(plane) : nullptr;
    if (so != nullptr) {
      if (so->pvBits != nullptr) {
        std::memset(so->pvBits, 0, so->cjBits);
      }
      EngUnlockSurface(so);
    }
  }
  if (planes.rowFlags != nullptr && planes.height > 0) {
    std::memset(planes.rowFlags, 0, static_cast<size_t>(planes.height));
  }
}

void deleteSheetPlanes(DeviceContext* dc) {
  SheetPlanes& planes = dc->sheetPlanes;
  for (HSURF& plane : planes.planes) {
    if (plane != nullptr) {
      EngDeleteSurface(plane);
      plane = nullptr;
    }
  }
  if (planes.rowFlags != nullptr) {
    PoolFree(dc->pool, planes.rowFlags);
    planes.rowFlags = nullptr;
  }
  planes.width = 0;
  planes.height = 0;
}

DWORD sheetOfPage(const DeviceContext* dc, DWORD pageCount) {
  return pageCount / pagesOnSheet(dc);
}

DWORD maxCopies(const DeviceContext* dc) {
  return (dc->devmode.priv.printerCaps & PrivateDevmode::kCapsCopies99) != 0 ? 99 : 999;
}

void savePreviousSettingsOnce(DeviceContext* dc) {
  PreviousSettings& s = dc->previousSettings;
  if (s.resolution != 0) {
    return;  // saved at a reset or earlier
  }
  s = PreviousSettings();
  s.resolution = dc->devmode.dm.dmPrintQuality;
  s.pagesPerSheet = dc->pagesPerSheet;
  s.posterFactor = dc->posterFactor;
  s.pageCount = dc->pageCount;
  s.orientationFlags = dc->devmode.dm.dmFields & DM_ORIENTATION;
  s.orientation = dc->devmode.dm.dmOrientation;
  s.paperSize = dc->devmode.dm.dmPaperSize;
  std::copy_n(dc->paper.formName, std::size(s.paperName), s.paperName);
  s.paperWidth = dc->paper.paperWidth;
  s.paperLength = dc->paper.paperLength;
  s.landscape = dc->devmode.dm.dmOrientation == DMORIENT_LANDSCAPE;
  s.copies = dc->copies;
  s.collate = dc->devmode.dm.dmCollate == DMCOLLATE_TRUE;
  for (int i = 0; i < 4; ++i) {
    s.layout[i] = static_cast<LONG>(dc->layoutValues[i]);
  }
}

// ---- Call points of parts not built yet -------------------------------------
// Each names what belongs there; none of them writes or draws anything yet.

// The watermark's narrow text buffer is emptied at document start.
void lifecycleWatermarkTextReset(DeviceContext*) {}
// The macro banner page before the first page of a job recording a macro.
void lifecycleMacroBanner(DeviceContext*) {}
// The overlay run under (at page start) or over (at page end) a device page.
void lifecycleOverlay(DeviceContext*, bool) {}
// Watermark and stamp drawn into a band bitmap before it is converted.
void lifecycleBandWatermarkAndStamp(DeviceContext*, SURFOBJ*) {}
// Watermark and stamp written at the end of a device-surface page.
void lifecycleDeviceWatermarkAndStamp(DeviceContext*) {}
// The engine-drawn watermark with the AND raster operation at page start.
void lifecycleEngineWatermark(DeviceContext*) {}
// RemoveFont for every font downloaded in the job before the job ends or
// restarts; the printer forgets them with the session in any case, so the
// records go too.
void lifecycleRemoveDownloadedFonts(DeviceContext* dc) {
  if ((dc->docFlags & kDocPjlTrailerOwed) != 0 && (dc->docFlags & kDocOutputAborted) == 0) {
    ChannelSink sink(dc);
    xl2hb::Encoder e(sink, dc->graphicsState);
    (void)xl::text::FreeFontMemory(dc, e, 0);
  }
  xl::text::ForgetDownloadedFonts(dc);
}
// A page recorded as a stream removes the fonts it downloaded before it
// ends, so that each run of the stream downloads them afresh.
void lifecycleResetFontDownloadState(DeviceContext* dc) {
  ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  (void)xl::text::FreeFontMemory(dc, e, 0);
  xl::text::ForgetDownloadedFonts(dc);
}

}  // namespace xl::render

using namespace xl::render;

// ---- Entry points -------------------------------------------------------------

BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return FALSE;
  }
  dc->docFlags |= kDocStarted;
  if ((dc->docFlags & kDocContinuesJob) != 0) {
    if (dc->sheetSizeKnown == 0) {
      dc->sheetLandscape = dc->landscapeBands;
    }
  } else {
    dc->docFlags &= kDocStartClearMask;
    dc->pageCount = 0;
    dc->previousSettings = PreviousSettings();
    dc->sheetSizeKnown = 0;
    dc->sheetLandscape = dc->landscapeBands;
    xl::raster::SetupDeviceColor(dc, nullptr);
    resetJobModes(dc);
    takeDocumentName(dc, pwszDocName, dwJobId);
    // Kept as year, month, day, hour, minute, second, millisecond, weekday.
    SYSTEMTIME now;
    GetLocalTime(&now);
    const WORD time[8] = {now.wYear,   now.wMonth,  now.wDay,          now.wHour,
                          now.wMinute, now.wSecond, now.wMilliseconds, now.wDayOfWeek};
    std::copy_n(time, 8, dc->jobTime);
  }
  if (bitmapSurface(dc) && dc->pageCount == 0) {
    chooseJobMode(dc);
  }
  lifecycleWatermarkTextReset(dc);
  return TRUE;
}

BOOL APIENTRY DrvStartPage(SURFOBJ* pso) {
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return FALSE;
  }
  if (aborted(dc)) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  if ((dc->docFlags & kDocStartPageReturnsAtOnce) != 0) {
    return TRUE;
  }
  const bool bitmap = bitmapSurface(dc);
  // 1. The band cursor and the page's output.
  dc->bandIndex = 0;
  reportFlush(dc);
  dc->outputEnabled = 1;
  dc->contentFlags = 0;
  if (dc->bandCount < 2 && BandLimit(dc) == kNoBandLimit) {
    dc->bandCursor = 0;
  }
  // 2. Booklets.
  if (booklet(dc)) {
    startBookletPage(dc);
  }
  // 3. The band work buffer, and a sheet left from before a reset.
  if (bitmap) {
    if (dc->bandWorkBuffer != nullptr) {
      std::memset(dc->bandWorkBuffer, 0, kBandWorkBufferSize);
    }
    if ((dc->docFlags & kDocArrangementChanged) != 0 && dc->sheetPlanes.planes[0] != nullptr &&
        (dc->docFlags & kDocSheetIncomplete) != 0) {
      finishIncompleteSheet(dc);
    }
  }
  // 4. The job prologue, or the continuation of a changed job.
  const bool firstPage = dc->pageCount == 0;
  if (firstPage) {
    (void)writePjlHeader(dc);  // a refused write aborted the output
    dc->docFlags |= kDocFirstPageOpen | kDocCarryLayout;
  } else {
    continueChangedJob(dc);
    separateFirstSheet(dc);
  }
  // 5. Manual duplex sides.
  const DWORD pps = pagesOnSheet(dc);
  if (manualDuplex(dc) && dc->pageCount % pps == 0) {
    const bool otherTraySwitch = dc->devmode.priv.traySeparate != 0 &&
                                 pageSegmentCount(dc) == otherTraySwitchSegment(dc) &&
                                 !jobFlag(dc, kOtherTray);
    applyManualDuplexSide(
        dc, firstPage || (dc->docFlags & kDocArrangementChanged) != 0 || otherTraySwitch);
    if (otherTraySwitch) {
      // From here on the other-pages tray is in force: the segment headers
      // name it, and the helper's MediaSource segments are made again for it.
      setJobFlag(dc, kOtherTray, true);
      writeManualDuplexSources(dc);
    }
  }
  dc->docFlags &= ~kDocArrangementChanged;
  // 6. Sheet size; 7. flip code.
  computeSheetSize(dc);
  dc->duplexFlip = bitmap ? computeDuplexFlip(dc, dc->pageCount) : 0;
  // 8. Sheet planes for several pages a sheet on a bitmap surface.
  if (bitmap && dc->pagesPerSheet > 1 && dc->sheetPlanes.planes[0] == nullptr &&
      dc->sheetPlanesFailed == 0) {
    if (booklet(dc)) {
      // The planes hold one half of the booklet sheet at a time: the halves
      // of portrait pages lie side by side on a landscape sheet, those of
      // landscape pages one above the other on a portrait sheet.
      if (sheetPlanesTurned(dc)) {
        dc->sheetPaperWidth /= 2;
        dc->sheetAreaWidth /= 2;
      } else {
        dc->sheetPaperHeight /= 2;
        dc->sheetAreaHeight /= 2;
      }
    }
    if (!createSheetPlanes(dc) && booklet(dc)) {
      dc->cellAreaHeight *= 2;
      dc->cellAreaWidth *= 2;
      endBookletMode(dc);
    }
  }
  // 9. Macro banner.
  if (firstPage && (dc->devmode.priv.macroFlags & xl::PrivateDevmode::kMacroBanner) != 0) {
    lifecycleMacroBanner(dc);
  }
  // 10. Spool file segments of the job's start.
  if (firstPage) {
    writeSpoolSegmentsAtFirstPage(dc);
  }
  // 11. The page on its sheet.
  const bool continuesSheet = booklet(dc) && bookletSide(dc) == 2;
  if (!continuesSheet) {
    (void)placePage(dc, !bitmap);
  }
  // 12. Overlay and clip.
  if (!bitmap) {
    const xl::PrivateDevmode& p = dc->devmode.priv;
    if (pps == 1) {
      lifecycleOverlay(dc, true);
    }
    ChannelSink sink(dc);
    xl2hb::Encoder e(sink, dc->graphicsState);
    const xl2hb::PageClip clip{dc->pagesPerSheet > 1 || (p.macroFlags & kMacroRecord) != 0,
                               dc->surfaceSize.cx, dc->surfaceSize.cy};
    (void)e.clipToPage(clip);
  }
  if ((dc->devmode.priv.macroFlags & kMacroGraphicsSaved) != 0) {
    ChannelSink sink(dc);
    xl2hb::Encoder e(sink, dc->graphicsState);
    (void)e.pushGS();
  }
  // 13. The page is open.
  reportFlush(dc);
  dc->outputEnabled = 0;
  dc->docFlags &= ~kDocDrawingSuppressed;
  dc->pageCount += dc->sheetPlanesFailed != 0 ? pps : 1;
  if (pps > 1 && !booklet(dc) && dc->pageCount % pps != 0) {
    dc->docFlags |= kDocSheetIncomplete;
  } else {
    dc->docFlags &= ~kDocSheetIncomplete;
  }
  computeBandOffsets(dc);
  dc->pageImageHeight = bandSpan(dc);
  if (!bitmap && dc->engineWatermark != 0 &&
      dc->devmode.priv.jobTicket.wmarkRop == xl::JobTicketBlock::kWatermarkRopAnd) {
    lifecycleEngineWatermark(dc);
  }
  dc->docFlags |= kDocPageOpen;
  return TRUE;
}

BOOL APIENTRY DrvSendPage(SURFOBJ* pso) {
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return FALSE;
  }
  reportFlush(dc);
  dc->outputEnabled = 1;
  DWORD failure = 0;
  if (bitmapSurface(dc)) {
    SURFOBJ* band = EngLockSurface(dc->bandSurface);
    if (band == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    lifecycleBandWatermarkAndStamp(dc, band);
    bool produced = true;
    if (dc->posterFactor > 1 && dc->posterWholePage != 0) {
      produced = producePosterTiles(dc, band);
    } else {
      RECTL source, destination;
      if (bandRectangles(dc, band, POINTL{0, 0}, &source, &destination)) {
        produced = produceBand(dc, band, source, destination, pageExtent(dc, band));
      }
    }
    if (!produced) {
      failure = bandFailure();
    }
    EngUnlockSurface(band);
  }
  dc->bandIndex = 0;
  // The page is ended either way, so that the device context is ready for
  // the document's end; a refused band still fails the call.
  endPage(dc);
  if (failure != 0) {
    SetLastError(failure);
    return FALSE;
  }
  return TRUE;
}

// The device context of a band call, which must have somewhere to put the
// band origin; null (with the error set) otherwise.
static DeviceContext* bandCallContext(SURFOBJ* pso, POINTL* pptl) {
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc != nullptr && pptl == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return dc;
}

BOOL APIENTRY DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  DeviceContext* dc = bandCallContext(pso, pptl);
  if (dc == nullptr) {
    return FALSE;
  }
  dc->bandIndex = 0;
  dc->contentFlags = 0;
  dc->posterTile = 0;
  if ((dc->docFlags & kDocPageOpen) == 0) {
    prepareUnstartedPage(dc);
  }
  *pptl = originOfBand(dc, 0);
  return TRUE;
}

BOOL APIENTRY DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  DeviceContext* dc = bandCallContext(pso, pptl);
  if (dc == nullptr) {
    return FALSE;
  }
  reportFlush(dc);
  dc->outputEnabled = 1;
  DWORD failure = 0;
  if (bitmapSurface(dc)) {
    SURFOBJ* band = EngLockSurface(dc->bandSurface);
    if (band != nullptr) {
      lifecycleBandWatermarkAndStamp(dc, band);
      const POINTL origin{dc->bandOrigin[0], dc->bandOrigin[1]};
      RECTL source, destination;
      // A tile's band lies in the poster page, where the band origin put it
      // past the tiles before it; the band output sees the tile alone.
      POINTL tileOrigin = origin;
      if (tiledPoster(dc)) {
        const POINTL tile = posterTileOffset(dc);
        tileOrigin.x -= tile.x;
        tileOrigin.y -= tile.y;
      }
      if (bandRectangles(dc, band, tileOrigin, &source, &destination) &&
          !produceBand(dc, band, source, destination, pageExtent(dc, band))) {
        failure = bandFailure();
      }
      EngUnlockSurface(band);
    }
  }
  if (failure != 0) {
    // The band loop stops here: the page is ended and the call fails.
    endPage(dc);
    pptl->x = -1;
    pptl->y = -1;
    dc->bandOrigin[0] = dc->bandOrigin[1] = -1;
    SetLastError(failure);
    return FALSE;
  }
  ++dc->bandIndex;
  if (dc->bandIndex < static_cast<WORD>(std::max<short>(dc->bandCount, 1))) {
    *pptl = originOfBand(dc, dc->bandIndex);
    return TRUE;
  }
  const LONG tiles = LONG{dc->posterFactor} * dc->posterFactor;
  if (tiledPoster(dc) && dc->posterTile + 1 < tiles) {
    startNextTile(dc);
    *pptl = originOfBand(dc, 0);
    return TRUE;
  }
  endPage(dc);
  pptl->x = -1;
  pptl->y = -1;
  dc->bandOrigin[0] = dc->bandOrigin[1] = -1;
  return TRUE;
}

BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return FALSE;
  }
  const bool abortDoc = (fl & ED_ABORTDOC) != 0;
  reportFlush(dc);
  dc->outputEnabled = 1;
  // 1. Booklets. The epilogue is closed before the replay, which frames
  // the booklet with it.
  bool epilogueClosed = false;
  if (booklet(dc) && !abortDoc) {
    if (!manualDuplex(dc)) {
      lifecycleRemoveDownloadedFonts(dc);
      writePjlTrailer(dc);
      closeSpecialSegment(dc, kSegmentEpilogue);
      epilogueClosed = true;
    }
    replayBooklet(dc);
    deleteSheetPlanes(dc);
  }
  // 2. An incomplete sheet of several pages.
  if ((dc->docFlags & kDocSheetIncomplete) != 0 && !booklet(dc) && !abortDoc) {
    if (dc->sheetPlanes.planes[0] != nullptr && dc->sheetPlanesFailed == 0) {
      writeSheetPlanes(dc);
    }
    (void)endSheet(dc);
    closePageSegment(dc);
  }
  // 3. Trailer (once: the booklet's was written before its replay).
  lifecycleRemoveDownloadedFonts(dc);
  writePjlTrailer(dc);
  reportFlush(dc);
  // 4. The job spool file.
  bool keepForHelper = false;
  if (jobFlag(dc, kSpoolFileOpen) && !abortDoc) {
    if (!epilogueClosed) {
      closeSpecialSegment(dc, kSegmentEpilogue);
    }
    if (manualDuplex(dc) && jobFlag(dc, kSecondFileOpen)) {
      (void)copySegmentToSecondFile(dc, kSegmentEpilogue);
    }
    if (jobFlag(dc, kCollateByDriver) && jobFlag(dc, kSpoolFileOpen)) {
      const DWORD pages = pageSegmentCount(dc) - 1;
      const bool small =
          dc->posterFactor <= 1 && (pages == 1 || (pages == 2 && duplexOnUsableUnit(dc)));
      dc->outputMode = kOutputSpooler;
      if (small) {
        replaySmallJob(dc);
      } else {
        replayCopies(dc);
      }
    }
    keepForHelper = manualDuplex(dc) && !jobFlag(dc, kSpoolFailed) && jobFlag(dc, kSpoolFileOpen);
  }
  if (keepForHelper) {
    if (jobFlag(dc, kSecondFileOpen)) {
      adoptSecondFile(dc);
    }
  } else {
    deleteSpoolFiles(dc);
  }
  // 5. Flags and planes.
  deleteSheetPlanes(dc);
  dc->sheetPlanesFailed = 0;
  dc->docFlags &= kDocEndClearMask;
  dc->outputEnabled = 0;
  // 6. Manual duplex: the helper takes the file.
  if (keepForHelper) {
    if (!writeJobInformation(dc)) {
      deleteSpoolFiles(dc);  // the helper cannot be told: nothing is left behind
    } else {
      // The helper owns the file now; the device context forgets it.
      dc->spoolFileName[0] = 0;
      dc->secondFileName[0] = 0;
      setJobFlag(dc, kSpoolFileOpen | kSecondFileOpen | kNewSegmentPending, false);
    }
  }
  return TRUE;
}
