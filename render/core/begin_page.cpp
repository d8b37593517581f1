/*
 * Writes the xl2hb operators that open and close each page through an Encoder over the device
 * context's output channel. The values come from the devmode's paper, tray, duplex and copy
 * settings and from job flags. writeBeginPage emits its attributes in a fixed order before
 * BeginPage and clears imageOpen; writePageEnd ends any open image before PageCopies and EndPage.
 * writeBlankSheet follows writeBeginPage with an empty image and its own page end, then closes the
 * spool segment. endSheet chooses the ending from streamMode, and the spool helpers flush the
 * channel before measuring the spool file or closing a segment.
 */
#include "render/core/begin_page.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "common/devmode_defaults.h"
#include "render/core/device_context.h"
#include "render/core/job_mode.h"
#include "render/core/length_units.h"
#include "render/core/output_channel.h"
#include "render/core/page_placement.h"
#include "render/core/spool_file.h"
#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::render {
namespace {

// Added to the vendor flag byte when duplexFlip has kFlipMirror.
constexpr BYTE kPageModeMirror = 0x10;

// The PageCopies attribute a re-sent page segment patches: offsets of the
// value in the spool file are recorded when the job may be sent again.
bool copiesPatchWanted(const DeviceContext* dc) {
  return jobFlag(dc, kSpoolFileOpen) &&
         (jobFlag(dc, kCollateByDriver) ||
          (jobFlag(dc, kBookletByDriver) && jobFlag(dc, kBookletCollate) &&
           !jobFlag(dc, kManualDuplex)));
}

// Size of the spool file, or nothing when it cannot be opened.
bool spoolFileSize(const DeviceContext* dc, DWORD* size) {
  // The share modes let the file open while other handles hold it for reading or writing; only the
  // low 32 bits of the size are kept.
  HANDLE file = CreateFileW(dc->spoolFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  CloseHandle(file);
  // INVALID_FILE_SIZE is also a valid low word, so it means failure only when GetLastError reports
  // an error.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    return false;
  }
  *size = low;
  return true;
}

BYTE bindingKind(const DeviceContext* dc) {
  return static_cast<BYTE>(dc->devmode.priv.duplexFlags & PrivateDevmode::kDuplexBindingMask);
}

BYTE pageModeByte(const DeviceContext* dc) {
  const PrivateDevmode& p = dc->devmode.priv;
  // Example: mirrored with variant 4 gives 0x10 + 5 = 0x15. Other variants, or the greyscale
  // option, add nothing.
  BYTE mode = (dc->duplexFlip & kFlipMirror) != 0 ? kPageModeMirror : 0;
  if ((p.colorSubMode & PrivateDevmode::kColorSubModeVariant) != 0 &&
      (p.optionFlags & PrivateDevmode::kOptionGreyscale) == 0) {
    switch (p.colorSubMode & PrivateDevmode::kColorSubModeVariantMask) {
      case 3:
        mode += 3;
        break;
      case 4:
        mode += 5;
        break;
      case 5:
        mode += 9;
        break;
      default:
        break;
    }
  }
  return mode;
}

// The sheet side the source is chosen for.
DWORD currentSide(const DeviceContext* dc) {
  const PrivateDevmode& p = dc->devmode.priv;
  if (jobFlag(dc, kManualDuplex) && p.traySeparate != 0 &&
      (p.miscFlags & PrivateDevmode::kMiscFirstSheetTwoPages) != 0 &&
      dc->jobInfo[1] == 2) {  // the page segment counter
    return 1;
  }
  // Otherwise this is the 1-based sheet number: pageCount 5 with two pages a sheet gives 5 / 2 + 1
  // = 3.
  return dc->pageCount / pagesOnSheet(dc) + 1;
}

// Paper width and length in tenths of a millimetre, across and along the
// sheet as it lies.
std::pair<WORD, WORD> customSize(const DeviceContext* dc) {
  LONG width = dc->paper.paperWidth;
  LONG length = dc->paper.paperLength;
  if (dc->devmode.dm.dmOrientation == DMORIENT_LANDSCAPE) {
    std::swap(width, length);  // the paper block is kept turned for landscape
  }
  // A landscape devmode and a landscape sheet cancel out; both swaps leave the sizes as stored.
  if (dc->sheetLandscape != 0) {
    std::swap(width, length);
  }
  auto tenths = [](LONG units) {
    // Micrometres over 100 give tenths of a millimetre: 210000 µm gives 2100. Values outside
    // 0..65535 are clamped.
    return static_cast<WORD>(std::clamp<LONG>(toMicrometres(units) / 100, 0, 0xFFFF));
  };
  return {tenths(width), tenths(length)};
}

bool writeMediaSize(DeviceContext* dc, xl2hb::Encoder& e) {
  const MediaSizeValue size = mediaSizeFor(dc->devmode.dm.dmPaperSize);
  // Coded sizes are one byte and named sizes a byte array without terminator. Custom sizes are a
  // width-length pair followed by units value 2.
  switch (size.kind) {
    case MediaSizeValue::kCode:
      return e.writeUByte(size.code) && e.writeAttribute(xl2hb::Attr::MediaSize);
    case MediaSizeValue::kName:
      return e.writeUByteArray(
                 std::span(reinterpret_cast<const BYTE*>(size.name), std::strlen(size.name))) &&
             e.writeAttribute(xl2hb::Attr::MediaSize);
    case MediaSizeValue::kCustom: {
      const auto [width, length] = customSize(dc);
      return e.writeUInt16Xy(width, length) && e.writeAttribute(xl2hb::Attr::CustomMediaSize) &&
             e.writeUByte(2) && e.writeAttribute(xl2hb::Attr::CustomMediaSizeUnits);
    }
  }
  // Reached only for a kind outside the three cases.
  return false;
}

bool writeDuplexMode(const DeviceContext* dc, xl2hb::Encoder& e) {
  const WORD flags = dc->devmode.priv.duplexFlags;
  // Both the requested bit and the usable bit must be set; if either is missing, simplex is
  // written.
  if ((flags & (PrivateDevmode::kDuplexRequested | PrivateDevmode::kDuplexUnitUsable)) !=
      (PrivateDevmode::kDuplexRequested | PrivateDevmode::kDuplexUnitUsable)) {
    return e.writeUByte(0) && e.writeAttribute(xl2hb::Attr::SimplexPageMode);
  }
  const BYTE kind = bindingKind(dc);
  BYTE mode;
  // Driver booklets always use value 0; otherwise the value depends on the binding kind and on
  // whether the sheet lies landscape.
  if (jobFlag(dc, kBookletByDriver)) {
    mode = 0;
  } else if (dc->sheetLandscape == 0) {
    mode = (kind == 1 || kind == 4) ? 0 : 0x81;
  } else {
    mode = (kind == 0 || kind == 3) ? 0x81 : 0;
  }
  return e.writeUByte(mode) && e.writeAttribute(xl2hb::Attr::DuplexPageMode);
}

// PageCopies with the copy count of the page; before BeginImage its place in
// the spool file is recorded when the page may be re-sent with another count.
bool writePageCopies(DeviceContext* dc, xl2hb::Encoder& e, bool recordPatch) {
  // Offsets are recorded only when the caller asks and copiesPatchWanted holds.
  const bool record = recordPatch && copiesPatchWanted(dc);
  DWORD before = 0;
  if (record) {
    // Flushing first makes the file size include everything written before PageCopies, so before
    // and after bound exactly its bytes.
    if (!flush(dc)) {
      return false;
    }
    if (!spoolFileSize(dc, &before)) {
      return e.pageCopies(pageCopiesValue(dc));  // the patch is not recorded
    }
  }
  if (!e.pageCopies(pageCopiesValue(dc))) {
    return false;
  }
  if (record) {
    DWORD after = 0;
    if (!flush(dc)) {
      return false;
    }
    // If the second size cannot be read, the copies are still written but no offsets are stored.
    if (spoolFileSize(dc, &after)) {
      copiesPatchStart(dc) = before;
      copiesPatchEnd(dc) = after;
    }
  }
  return true;
}

}  // namespace

MediaSizeValue mediaSizeFor(short paperSize) {
  struct Entry {
    short paper;
    MediaSizeValue value;
  };
  static constexpr Entry kTable[] = {
      {5, {MediaSizeValue::kCode, 1, nullptr}},
      {7, {MediaSizeValue::kCode, 3, nullptr}},
      {9, {MediaSizeValue::kCode, 2, nullptr}},
      {11, {MediaSizeValue::kCode, 16, nullptr}},
      {13, {MediaSizeValue::kCode, 11, nullptr}},
      {14, {MediaSizeValue::kName, 0, "Folio"}},
      {20, {MediaSizeValue::kCode, 6, nullptr}},
      {27, {MediaSizeValue::kCode, 9, nullptr}},
      {28, {MediaSizeValue::kCode, 8, nullptr}},
      {34, {MediaSizeValue::kCode, 12, nullptr}},
      {35, {MediaSizeValue::kName, 0, "B6"}},
      {37, {MediaSizeValue::kCode, 7, nullptr}},
      {43, {MediaSizeValue::kCode, 14, nullptr}},
      {70, {MediaSizeValue::kCode, 17, nullptr}},
      {73, {MediaSizeValue::kName, 0, "Envelope MAX"}},
      {91, {MediaSizeValue::kName, 0, "Envelope #4"}},
      {256, {MediaSizeValue::kCustom, 0, nullptr}},
      {257, {MediaSizeValue::kName, 0, "Organizer J"}},
      {258, {MediaSizeValue::kName, 0, "Organizer K"}},
      {259, {MediaSizeValue::kName, 0, "Organizer L"}},
      {260, {MediaSizeValue::kName, 0, "Organizer M"}},
      {261, {MediaSizeValue::kName, 0, "3x5"}},
      {262, {MediaSizeValue::kName, 0, "A4Long"}},
      {263, {MediaSizeValue::kName, 0, "DL Long Edge"}},
  };
  // Linear search; paper sizes not in the table give code 0.
  for (const Entry& entry : kTable) {
    if (entry.paper == paperSize) {
      return entry.value;
    }
  }
  return {MediaSizeValue::kCode, 0, nullptr};
}

MediaSourceValue mediaSourceFor(WORD paperSource) {
  // Wide values are written as UInt16 and the others as one byte; unlisted sources give byte 1.
  switch (paperSource) {
    case 1:
      return {true, 1001};
    case 2:
      return {true, 1005};
    case 4:
      return {false, 2};
    case 5:
      return {false, 6};
    case 258:
      return {true, 1004};
    default:
      return {false, 1};
  }
}

const char* mediaTypeName(WORD mediaTypeCode) {
  static constexpr const char* kNames[] = {
      nullptr,      "dThick",    "dThick2",  "dTransparency", "dThin",     "dBond",
      "dEnvelopes", "dEnvthick", "dEnvthin", "dRecycled",     "dPostcard", "dLabel",
  };
  // Code 0 and codes past the table give dRegular.
  if (mediaTypeCode >= 1 && mediaTypeCode < std::size(kNames)) {
    return kNames[mediaTypeCode];
  }
  return "dRegular";
}

WORD paperSourceOfSide(const DeviceContext* dc, DWORD side) {
  const PrivateDevmode& p = dc->devmode.priv;
  // The first tray is the devmode's own tray when trays are separate, else dmDefaultSource.
  const WORD first =
      p.traySeparate != 0 ? p.tray : static_cast<WORD>(dc->devmode.dm.dmDefaultSource);
  // Only fit modes '0' and '1' with separate trays switch trays by side.
  if ((p.fitModeChar != '0' && p.fitModeChar != '1') || p.traySeparate == 0) {
    return first;
  }
  const bool requested = (p.duplexFlags & PrivateDevmode::kDuplexRequested) != 0;
  const bool usable = (p.duplexFlags & PrivateDevmode::kDuplexUnitUsable) != 0;
  // Duplex requested without a usable unit: sides from 2 on use the other tray, and tray 7 becomes
  // 4 when manualDuplexWord is set.
  if (requested && !usable) {
    WORD source = side >= 2 ? p.anotherTray : first;
    if (p.jobTicket.manualDuplexWord != 0 && source == 7) {
      source = 4;
    }
    return source;
  }
  if (requested && usable && dc->devmode.dm.dmDuplex != DMDUP_SIMPLEX) {
    // Automatic duplex prints sides 1 and 2 from the first tray and sides from 3 on from the other
    // tray.
    return side >= 3 ? p.anotherTray : first;
  }
  // Otherwise only side 1 uses the first tray.
  return side >= 2 ? p.anotherTray : first;
}

WORD pageCopiesValue(const DeviceContext* dc) {
  // When spooling to file, only a non-collated driver booklet without manual duplex keeps the copy
  // count; every other case sends 1.
  if (jobFlag(dc, kSpoolToFile)) {
    const bool bookletCopies = jobFlag(dc, kBookletByDriver) && !jobFlag(dc, kBookletCollate) &&
                               !jobFlag(dc, kManualDuplex);
    return bookletCopies ? static_cast<WORD>(dc->copies) : 1;
  }
  // Collation in the job ticket sends each page once.
  if (dc->devmode.priv.jobTicket.collate != 0) {
    return 1;
  }
  // copies is truncated to 16 bits.
  return static_cast<WORD>(dc->copies);
}

bool writeBeginPage(DeviceContext* dc) {
  ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  const BYTE mode = pageModeByte(dc);
  // A zero mode byte writes no vendor flag.
  if (mode != 0 && !e.vendorFlag(mode)) {
    return false;
  }
  // Bitmap surfaces always declare orientation 0.
  if (!e.orientation(bitmapSurface(dc) ? 0 : dc->sheetLandscape)) {
    return false;
  }
  const bool bookletManualDuplex = jobFlag(dc, kBookletByDriver) && jobFlag(dc, kManualDuplex);
  // A booklet with manual duplex writes no media source. Instead, the spool size after a flush is
  // recorded below as sheetPosition.
  if (!bookletManualDuplex) {
    const MediaSourceValue source = mediaSourceFor(paperSourceOfSide(dc, currentSide(dc)));
    const bool ok =
        source.wide ? e.writeUInt16(source.value) : e.writeUByte(static_cast<BYTE>(source.value));
    if (!ok || !e.writeAttribute(xl2hb::Attr::MediaSource)) {
      return false;
    }
  }
  if (!writeMediaSize(dc, e)) {
    return false;
  }
  const char* type = mediaTypeName(MediaTypeForPaper(dc->devmode.priv, dc->devmode.dm.dmPaperSize));
  if (!e.writeUByteArray(std::span(reinterpret_cast<const BYTE*>(type), std::strlen(type))) ||
      !e.writeAttribute(xl2hb::Attr::MediaType) || !writeDuplexMode(dc, e)) {
    return false;
  }
  if (bookletManualDuplex) {
    if (!flush(dc)) {
      return false;
    }
    DWORD size = 0;
    if (spoolFileSize(dc, &size)) {
      sheetPosition(dc) = size;
    }
  }
  if (!e.writeOperator(xl2hb::Op::BeginPage)) {
    return false;
  }
  // A new page starts with no image open, so writePageEnd adds no EndImage.
  dc->imageOpen = 0;
  return true;
}

bool writePageEnd(DeviceContext* dc) {
  ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  // An open image must be ended before PageCopies and EndPage.
  if (dc->imageOpen != 0) {
    if (!e.writeOperator(xl2hb::Op::EndImage)) {
      return false;
    }
    dc->imageOpen = 0;
  }
  return e.pageCopies(pageCopiesValue(dc)) && e.writeOperator(xl2hb::Op::EndPage);
}

bool writeBlankSheet(DeviceContext* dc) {
  if (!writeBeginPage(dc)) {
    return false;
  }
  ChannelSink sink(dc);
  xl2hb::Encoder e(sink, dc->graphicsState);
  const bool capt = dc->captMode != 0;
  const WORD colour = dc->colorState.params.colorOn;
  // Three header words are followed by five words for each of the four planes: 3 + 4 × 5 = 23.
  WORD parameters[23] = {0, 3, colour};
  for (WORD plane = 0; plane < 4; ++plane) {
    WORD* p = &parameters[3 + plane * 5];
    p[0] = 1;
    p[1] = 5;
    p[2] = plane;
    p[3] = capt ? 12 : 4;
    p[4] = capt ? 0 : 1032;
  }
  // Writes an empty 608 × 600 image at origin 100,100, with BeginImage directly followed by
  // EndImage. The PageCopies before BeginImage goes through writePageCopies so its offsets may be
  // recorded.
  const bool ok = e.setPageOrigin(100, 100) && e.colorMapping(0) && e.colorDepth(capt ? 1 : 0) &&
                  e.sourceWidth(608) && e.sourceHeight(600) && e.destinationSize(608, 600) &&
                  e.vendorWords(parameters) && writePageCopies(dc, e, true) &&
                  e.writeOperator(xl2hb::Op::BeginImage) && e.writeOperator(xl2hb::Op::EndImage) &&
                  e.pageCopies(pageCopiesValue(dc)) && e.writeOperator(xl2hb::Op::EndPage);
  dc->imageOpen = 0;
  // The segment is closed whether or not the writes succeeded.
  closePageSegment(dc);
  return ok;
}

void closePageSegment(DeviceContext* dc) {
  // Driver booklets count segments in bookletNext, other jobs in pageSegmentCount.
  closeSpoolSegment(dc, jobFlag(dc, kBookletByDriver) ? &bookletNext(dc) : &pageSegmentCount(dc));
}

void closeSpoolSegment(DeviceContext* dc, DWORD* counter, DWORD id) {
  if (!jobFlag(dc, kSpoolFileOpen)) {
    return;
  }
  (void)flush(dc);
  // The flush may have given the file up already; giving it up twice would
  // also drop the spooler.
  if (!jobFlag(dc, kSpoolFileOpen)) {
    return;
  }
  // Without a counter, the given id names the segment and nothing is incremented.
  if (!closeSegment(dc, counter != nullptr ? *counter : id)) {
    // A failed close gives up the spool file and leaves the counter unchanged.
    giveUpSpoolFile(dc);
    return;
  }
  if (counter != nullptr) {
    ++*counter;
  }
}

bool endSheet(DeviceContext* dc) {
  // kStreamOff and a recorded mode with no stream open both end a plain page; an open poster
  // stream writes its pages instead.
  if (dc->streamMode == kStreamOff) {
    return writePageEnd(dc);
  }
  if (dc->streamMode == kStreamPosterOpen) {
    return writePosterPages(dc);
  }
  if (dc->streamMode == kStreamMacroOpen) {
    if (!flush(dc)) {
      return false;
    }
    // The mode becomes recorded before EndStream is written, even if that write then fails.
    dc->streamMode = kStreamRecorded;
    ChannelSink sink(dc);
    xl2hb::Encoder e(sink, dc->graphicsState);
    bool ok = e.endStream();
    PrivateDevmode& p = dc->devmode.priv;
    if (ok && (p.macroFlags & kMacroRemoveAfter) != 0) {
      char name[16];
      // The stream name is macroId as five zero-padded digits, so 42 gives 00042; a negative
      // snprintf result counts as an empty name.
      const int length =
          std::snprintf(name, sizeof name, "%05lu", static_cast<unsigned long>(p.macroId));
      ok = e.removeStream(1, std::span(reinterpret_cast<const BYTE*>(name),
                                       static_cast<size_t>(std::max(length, 0))));
    }
    // Macro flags are cleared whether or not the stream ended.
    p.macroFlags = 0;
    return ok;
  }
  return writePageEnd(dc);  // recorded mode with no stream open: a plain page
}

}  // namespace xl::render
