// The escapes an application may send: support query, copy count, raw
// pass-through data, the technology name, the device units of the page and
// the private page-start switch.
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <algorithm>
#include <cstring>

#include "render/core/device_context.h"
#include "render/core/length_units.h"
#include "render/core/lifecycle.h"
#include "render/core/output_channel.h"

namespace xl::render {
namespace {

// Escape numbers DrvEscape dispatches on. The three highest values are private escapes, and
// support queries report them like the others.
enum Escape : ULONG {
  kQuerySupport = 8,
  kSetCopyCount = 17,
  kPassThrough = 19,
  kTechnology = 20,
  kDeviceUnits = 42,
  kPrivateAccept1 = 0x7FFFFFFD,
  kPrivateAccept2 = 0x7FFFFFFE,
  kSuppressPageStarts = 0x7FFFFFFF,
};

// Returned by every failing escape after SetLastError. A plain 0 instead means the escape is not
// handled.
constexpr ULONG kEscapeFailed = static_cast<ULONG>(-1);
constexpr char kTechnologyName[4] = {'P', 'C', 'L', 0};

// A support query for kSetCopyCount never reaches this switch, because querySupport answers it
// with the copy limit.
bool supported(ULONG escape) {
  switch (escape) {
    case kQuerySupport:
    case kSetCopyCount:
    case kPassThrough:
    case kTechnology:
    case kDeviceUnits:
    case kPrivateAccept1:
    case kPrivateAccept2:
    case kSuppressPageStarts:
      return true;
    default:
      return false;
  }
}

ULONG fail(DWORD error) {
  SetLastError(error);
  return kEscapeFailed;
}

// The escape being asked about is the first DWORD of the input. It is read with memcpy so that no
// alignment of pvIn is assumed.
ULONG querySupport(const DeviceContext* dc, ULONG cjIn, const void* pvIn) {
  if (pvIn == nullptr || cjIn < sizeof(DWORD)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  DWORD escape;
  std::memcpy(&escape, pvIn, sizeof escape);
  if (escape == kSetCopyCount) {
    return maxCopies(dc);
  }
  return supported(escape) ? 1 : 0;
}

// The request is clamped to 1..maxCopies: 0 or -3 give 1, and 1000 gives 999, or 99 when the
// printer caps copies at 99.
ULONG setCopyCount(DeviceContext* dc, ULONG cjIn, const void* pvIn, ULONG cjOut, void* pvOut) {
  if (pvIn == nullptr || cjIn < sizeof(DWORD)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  // The settings from before this change are recorded once, so the comparison with
  // previousSettings.copies below sees the count that was in force earlier.
  savePreviousSettingsOnce(dc);
  LONG requested;
  std::memcpy(&requested, pvIn, sizeof requested);
  const DWORD copies =
      static_cast<DWORD>(std::clamp<LONG>(requested, 1, static_cast<LONG>(maxCopies(dc))));
  dc->copies = copies;
  dc->devmode.dm.dmCopies = static_cast<short>(copies);
  // A changed count marks the arrangement as changed only while the layout is carried across
  // resets.
  if ((dc->docFlags & kDocCarryLayout) != 0 && copies != dc->previousSettings.copies) {
    dc->docFlags |= kDocArrangementChanged;
  }
  // The output buffer is optional, since the count is also the return value.
  if (pvOut != nullptr && cjOut >= sizeof(DWORD)) {
    std::memcpy(pvOut, &copies, sizeof copies);
  }
  return copies;
}

// Raw bytes for the printer. While the engine replays a page band by band
// the data would reach the printer once a band, so it is dropped there.
ULONG passThrough(DeviceContext* dc, ULONG cjIn, const void* pvIn) {
  if (pvIn == nullptr || cjIn < sizeof(WORD)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const auto* bytes = static_cast<const BYTE*>(pvIn);
  // The first two bytes are a little-endian length: {5, 0, ...} means five data bytes follow.
  const WORD length = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  if ((dc->docFlags & kDocOutputAborted) != 0) {
    // After an abort the stated length is returned as if it had been written, and nothing is sent.
    return length;
  }
  const bool insideBand =
      bitmapSurface(dc) && (dc->docFlags & kDocPageOpen) != 0 && dc->bandCount > 1;
  if (insideBand) {
    return 1;
  }
  // This check comes after the abort and band cases, so those return their answers even for a
  // short buffer.
  if (cjIn < ULONG{length} + 2) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  // Output is switched on for the write, even between pages, and restored afterwards. The first
  // flush keeps earlier buffered output ahead of the raw bytes; the second sends them at once.
  const BYTE enabled = dc->outputEnabled;
  dc->outputEnabled = 1;
  const bool ok = flush(dc) && write(dc, bytes + 2, length) && flush(dc);
  dc->outputEnabled = enabled;
  return ok ? length : kEscapeFailed;
}

ULONG technology(ULONG cjOut, void* pvOut) {
  if (pvOut == nullptr || cjOut < sizeof kTechnologyName) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::memcpy(pvOut, kTechnologyName, sizeof kTechnologyName);
  return 1;
}

ULONG deviceUnits(const DeviceContext* dc, ULONG cjOut, void* pvOut) {
  if (pvOut == nullptr || cjOut < 4 * sizeof(FLOAT)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const LONG resolution = dc->devmode.dm.dmPrintQuality;
  const PaperBlock& paper = dc->paper;
  // Only the horizontal values are multiplied by resolutionClass. With class 2, a 0.5 inch width
  // at 600 dpi gives 300 * 2 = 600.
  const FLOAT scale = static_cast<FLOAT>(dc->resolutionClass);
  FLOAT values[4] = {
      static_cast<FLOAT>(toPixels(paper.imageableArea[2] - paper.imageableArea[0], resolution)) *
          scale,
      static_cast<FLOAT>(toPixels(paper.imageableArea[3] - paper.imageableArea[1], resolution)),
      0,
      0,
  };
  // Margins are filled in only while the first page is open: the left margin, and the distance
  // from the bottom of the printable area to the paper's end.
  if ((dc->docFlags & kDocFirstPageOpen) != 0) {
    values[2] = static_cast<FLOAT>(toPixels(paper.imageableArea[0], resolution)) * scale;
    values[3] =
        static_cast<FLOAT>(toPixels(paper.paperLength - paper.imageableArea[3], resolution));
  }
  // With several pages a sheet, every value is scaled by deviceResolution over dmPrintQuality: 600
  // * 300 / 600 = 300.
  if (dc->pagesPerSheet > 1 && resolution > 0) {
    const FLOAT ratio = static_cast<FLOAT>(dc->deviceResolution) / static_cast<FLOAT>(resolution);
    for (FLOAT& value : values) {
      value *= ratio;
    }
  }
  std::memcpy(pvOut, values, sizeof values);
  return 1;
}

}  // namespace
}  // namespace xl::render

using namespace xl::render;

ULONG APIENTRY
DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  // A context that fails the check gets 0, meaning the escape is not supported, not kEscapeFailed.
  DeviceContext* dc = CheckSurfaceContext(pso);
  if (dc == nullptr) {
    return 0;
  }
  switch (iEsc) {
    case kQuerySupport:
      return querySupport(dc, cjIn, pvIn);
    case kSetCopyCount:
      return setCopyCount(dc, cjIn, pvIn, cjOut, pvOut);
    case kPassThrough:
      return passThrough(dc, cjIn, pvIn);
    case kTechnology:
      return technology(cjOut, pvOut);
    case kDeviceUnits:
      return deviceUnits(dc, cjOut, pvOut);
    // This escape only sets the document flag and does not read its input.
    case kSuppressPageStarts:
      dc->docFlags |= kDocSuppressPageStarts;
      return 1;
    case kPrivateAccept1:
    case kPrivateAccept2:
      return 1;
    default:
      return 0;
  }
}
