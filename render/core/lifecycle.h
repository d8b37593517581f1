// Helpers of the job and page lifecycle shared by the entry points, the
// escapes and device-context destruction.
#pragma once

#include <windows.h>

#include "render/core/device_context.h"

namespace xl::render {

// docFlags bits the lifecycle reads besides those of device_context.h.
inline constexpr DWORD kDocStartPageReturnsAtOnce = 0x498000;
inline constexpr DWORD kDocStartClearMask = 0xFFB037FF;  // kept at a fresh document start
inline constexpr DWORD kDocEndClearMask = 0xFFEEBFFB;    // kept at document end

// Creates the four sheet planes and their row flags for composing several
// pages on one sheet on a bitmap surface. On failure nothing is left and
// sheetPlanesFailed is set.
[[nodiscard]] bool createSheetPlanes(DeviceContext* dc);
// Deletes the sheet planes (their row flags go back to the pool).
void deleteSheetPlanes(DeviceContext* dc);
// Clears the sheet planes and their row flags: a sheet starts blank, as
// pages leave the bands they draw nothing in out of the planes.
void clearSheetPlanes(DeviceContext* dc);

// The sheet number (0-based) of page index `pageCount`.
[[nodiscard]] DWORD sheetOfPage(const DeviceContext* dc, DWORD pageCount);

// The copy-count limit of the printer: 99 or 999.
[[nodiscard]] DWORD maxCopies(const DeviceContext* dc);

// Saves the device context's own settings as the previous ones when none
// are saved yet, so that a later change of arrangement can be recognised.
void savePreviousSettingsOnce(DeviceContext* dc);

// Named places for work of other parts of the renderer that the lifecycle
// triggers. Each does nothing visible until that part is built.
void lifecycleWatermarkTextReset(DeviceContext* dc);
void lifecycleMacroBanner(DeviceContext* dc);
void lifecycleOverlay(DeviceContext* dc, bool underPage);
void lifecycleBandWatermarkAndStamp(DeviceContext* dc, SURFOBJ* band);
void lifecycleDeviceWatermarkAndStamp(DeviceContext* dc);
void lifecycleEngineWatermark(DeviceContext* dc);
void lifecycleRemoveDownloadedFonts(DeviceContext* dc);
void lifecycleResetFontDownloadState(DeviceContext* dc);

}  // namespace xl::render
