// DrvResetPDEV: a new device context takes over a job in progress from the
// one it replaces (a change of settings between pages).
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <algorithm>
#include <cstring>

#include "render/core/device_context.h"
#include "render/core/output_channel.h"
#include "render/raster/device_color.h"
#include "render/text/download.h"

namespace xl::render {
namespace {

// A copy of `bytes` bytes in the new device context's pool; null for none.
template <typename T>
bool poolCopy(DeviceContext* to, const T* from, size_t bytes, T** out) {
  *out = nullptr;
  if (from == nullptr || bytes == 0) {
    return true;
  }
  void* copy = PoolAlloc(to->pool, bytes);
  if (copy == nullptr) {
    return false;
  }
  std::memcpy(copy, from, bytes);
  *out = static_cast<T*>(copy);
  return true;
}

size_t wideBytes(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != 0) {
    ++n;
  }
  return (n + 1) * sizeof(WCHAR);
}

void saveSettings(const DeviceContext* old, PreviousSettings* s) {
  *s = PreviousSettings();
  s->resolution = old->devmode.dm.dmPrintQuality;
  s->pagesPerSheet = old->pagesPerSheet;
  s->posterFactor = old->posterFactor;
  s->pageCount = old->pageCount;
  s->orientationFlags = old->devmode.dm.dmFields & (DM_ORIENTATION);
  s->orientation = old->devmode.dm.dmOrientation;
  s->paperSize = old->devmode.dm.dmPaperSize;
  std::copy_n(old->paper.formName, std::size(s->paperName), s->paperName);
  s->paperWidth = old->paper.paperWidth;
  s->paperLength = old->paper.paperLength;
  s->landscape = old->devmode.dm.dmOrientation == DMORIENT_LANDSCAPE;
  s->copies = old->copies;
  s->collate = old->devmode.dm.dmCollate == DMCOLLATE_TRUE;
  for (int i = 0; i < 4; ++i) {
    s->layout[i] = static_cast<LONG>(old->layoutValues[i]);
  }
}

bool samePaper(const DeviceContext* a, const DeviceContext* b) {
  const DEVMODEW& x = a->devmode.dm;
  const DEVMODEW& y = b->devmode.dm;
  if (x.dmOrientation != y.dmOrientation || x.dmPaperSize != y.dmPaperSize) {
    return false;
  }
  if (x.dmPaperSize == DMPAPER_USER &&
      std::memcmp(a->devmode.priv.customPaperName, b->devmode.priv.customPaperName,
                  sizeof a->devmode.priv.customPaperName) != 0) {
    return false;
  }
  return a->paper.paperWidth == b->paper.paperWidth &&
         a->paper.paperLength == b->paper.paperLength &&
         (x.dmOrientation == DMORIENT_LANDSCAPE) == (y.dmOrientation == DMORIENT_LANDSCAPE);
}

bool carryLayout(DeviceContext* old, DeviceContext* dc) {
  dc->docFlags |= old->docFlags & kDocLayoutBits;
  std::copy_n(old->layoutBytes, 2, dc->layoutBytes);
  saveSettings(old, &dc->previousSettings);
  if (old->devmode.dm.dmPrintQuality != dc->devmode.dm.dmPrintQuality) {
    dc->docFlags |= kDocResolutionChanged;
  }
  bool changed = !samePaper(old, dc) || old->pagesPerSheet != dc->pagesPerSheet ||
                 old->copies != dc->copies || old->devmode.dm.dmCollate != dc->devmode.dm.dmCollate;
  if (changed) {
    // The next page starts a new sheet of the new arrangement.
    dc->docFlags |= kDocArrangementChanged;
    DWORD previous = std::max<DWORD>(old->pagesPerSheet, 1);
    DWORD sheets = (old->pageCount + previous - 1) / previous;
    dc->pageCount = sheets * std::max<DWORD>(dc->pagesPerSheet, 1);
  } else {
    dc->pageCount = old->pageCount;
  }
  std::copy_n(old->layoutValues, 4, dc->layoutValues);
  dc->layoutInt = old->layoutInt;
  if (!poolCopy(dc, old->carryBuffer, old->carryBufferLength, &dc->carryBuffer)) {
    return false;
  }
  dc->carryBufferLength = dc->carryBuffer != nullptr ? old->carryBufferLength : 0;
  dc->globalBlocks = old->globalBlocks;  // moved: the old context no longer frees them
  old->globalBlocks = nullptr;
  std::memcpy(dc->pageTextState, old->pageTextState, sizeof dc->pageTextState);
  // Downloaded fonts stay downloaded in the printer across the reset.
  // Their records and arrays are copied into the new pool: the old one dies
  // with the old device context.
  dc->textState.fontBudget = old->textState.fontBudget;
  dc->textState.fontSerial = old->textState.fontSerial;
  if (!xl::text::CopyDownloadRecords(dc, old)) {
    dc->fontRecordCount = 0;
    return false;
  }
  return true;
}

}  // namespace
}  // namespace xl::render

using namespace xl::render;

BOOL APIENTRY DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  DeviceContext* old = CheckDeviceContext(dhpdevOld);
  DeviceContext* dc = CheckDeviceContext(dhpdevNew);
  if (old == nullptr || dc == nullptr) {
    return FALSE;
  }
  if ((old->docFlags & kDocStarted) == 0) {
    return TRUE;
  }
  BOOL ok = TRUE;
  dc->docFlags = kDocContinuesJob | kDocStarted;
  if (old->documentName != nullptr &&
      !poolCopy(dc, old->documentName, wideBytes(old->documentName), &dc->documentName)) {
    ok = FALSE;
  }
  dc->pageCount = old->pageCount;
  std::copy_n(old->jobTime, 8, dc->jobTime);
  if ((old->docFlags & kDocCarryLayout) != 0 && !carryLayout(old, dc)) {
    ok = FALSE;
  }
  // The job's colour, halftone and spooling state always continues. The
  // colour state is set up again over the new device context's own colour
  // work area: the old one's buffers die with it.
  xl::raster::SetupDeviceColor(dc, old);
  std::memcpy(dc->halftoneState, old->halftoneState, sizeof dc->halftoneState);
  dc->outputMode = old->outputMode;
  std::copy_n(old->spoolFileName, MAX_PATH, dc->spoolFileName);
  std::copy_n(old->secondFileName, MAX_PATH, dc->secondFileName);
  std::copy_n(old->jobInfo, 4, dc->jobInfo);
  std::copy_n(old->filePositions, 4, dc->filePositions);
  (void)flush(old);
  // The spool files now belong to the new device context: the old one must
  // not delete them when it is disabled.
  old->spoolFileName[0] = 0;
  old->secondFileName[0] = 0;
  old->jobInfo[0] = 0;
  if (!ok) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return ok;
}
