// The renderer's per-device-context record. The engine gets a pointer to it as
// the device handle; every entry point checks the signature words at both ends
// of the block before it touches anything else.
#pragma once

#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>

#include <cstddef>
#include <cstdint>

#include "common/memory_pool.h"
#include "common/private_devmode.h"
#include "render/raster/color_setup.h"
#include "render/text/text_state.h"
#include "render/xl2hb/xl2hb_state.h"

namespace xl::vector {
struct HpglState;
}

namespace model {
class BinaryModel;
struct PrinterSettingsBlock;
}  // namespace model

namespace xl::render {

// "DLHB" read as a little-endian word, at the start and the end of the block.
inline constexpr DWORD kDeviceContextSignature = 0x42484C44;
// The block's size; the trailing signature is its last 32-bit word.
inline constexpr size_t kDeviceContextBytes = 12344;
inline constexpr size_t kOutputBufferSize = 4096;
inline constexpr DWORD kBandWorkBufferSize = 0x28700;
inline constexpr DWORD kColorWorkAreaSize = 40504;
inline constexpr DWORD kInitialFontRecordCapacity = 10;
inline constexpr size_t kDownloadedFontRecordSize = sizeof(xl::text::DownloadedFont);

// docFlags bits.
inline constexpr DWORD kDocStarted = 0x4;
inline constexpr DWORD kDocOutputAborted = 0x8;             // outputAborted
inline constexpr DWORD kDocCarryLayout = 0x4000;            // carry job layout over resets
inline constexpr DWORD kDocContinuesJob = 0x100000;         // continues a job after a reset
inline constexpr DWORD kDocResolutionChanged = 0x04000000;  // bit 0x04 of the fourth byte
inline constexpr DWORD kDocArrangementChanged = 0x800000;
inline constexpr DWORD kDocPjlTrailerOwed = 0x02000000;  // bit 0x02 of the fourth byte
inline constexpr DWORD kDocLayoutBits = 0x6F094100;      // carried with kDocCarryLayout

inline constexpr DWORD kDocPageOpen = 0x800;
inline constexpr DWORD kDocFirstPageOpen = 0x8000;
inline constexpr DWORD kDocSuppressPageStarts = 0x400000;
inline constexpr DWORD kDocSheetIncomplete = 0x01000000;  // bit 0x01 of the fourth byte
inline constexpr DWORD kDocNoTextOutput = 0x200000;       // text runs are accepted and dropped

// engineWatermark bits: a text watermark is being drawn in its transparent
// mode; watermarkDrawState bits: device-font text goes out as outlines.
inline constexpr BYTE kWatermarkTransparentText = 0x10;
inline constexpr BYTE kWatermarkOutlineText = 0x02;

// contentFlags bits: what was drawn into the current band and page.
inline constexpr BYTE kBandContent = 0x01;      // something was drawn into the band
inline constexpr BYTE kPhotoContent = 0x02;     // the page holds photographic content
inline constexpr BYTE kPageNoPhotoScan = 0x40;  // page-level: do not mark photographs

// The four plane bitmaps that compose several pages on one sheet on a bitmap
// surface, and the ink flags of each sheet row.
struct SheetPlanes {
  HSURF planes[4];  // cyan, magenta, yellow, black
  BYTE* rowFlags;   // pool buffer, one byte a sheet row
  LONG width;       // pixels a row, padded
  LONG height;      // rows
};

// The sink of the output channel.
enum OutputMode : BYTE {
  kOutputDiscard = 0,
  kOutputSpooler = 1,
  kOutputSpoolFile = 2,
  kOutputSpoolerAndFile = 3,
};

// streamMode values.
inline constexpr BYTE kStreamOff = 0;
inline constexpr BYTE kStreamRecorded = 1;
inline constexpr BYTE kStreamPosterOpen = 2;
inline constexpr BYTE kStreamMacroOpen = 3;

// One paper as the renderer keeps it: lengths in 1/18432 inch.
struct PaperBlock {
  WCHAR formName[32];
  char formNameNarrow[32];
  LONG imageableArea[4];  // left, top, right, bottom
  LONG paperWidth;
  LONG paperLength;
};

// Settings of the device context a reset replaced.
struct PreviousSettings {
  LONG resolution;
  BYTE pagesPerSheet;
  BYTE posterFactor;
  DWORD pageCount;
  DWORD orientationFlags;
  short paperSize;
  short orientation;
  WCHAR paperName[32];
  LONG paperWidth;
  LONG paperLength;
  BYTE landscape;
  DWORD copies;
  BYTE collate;
  LONG layout[4];
};

struct DeviceContext {
  // 1. Signature (repeated as the block's last word).
  DWORD signature;
  // 2. The validated document settings.
  DriverDevmode devmode;
  // 3. The printer-data block.
  model::PrinterSettingsBlock* printerData;
  // 4.
  HMODULE moduleHandle;
  MemoryPool pool;
  HANDLE printer;
  // 5.
  WCHAR* documentName;
  // 6.
  LONG deviceResolution;
  DWORD copies;
  HDEV engineDevice;
  // 7. Drawing surfaces.
  HSURF bandSurface;
  HSURF maskSurface;
  HSURF extraProbe;
  // 8. Job-layout carry-over values.
  ULONG_PTR layoutValues[4];
  BYTE* carryBuffer;
  WORD carryBufferLength;
  int layoutInt;
  BYTE layoutBytes[2];
  // 9.
  HPALETTE palette;
  model::BinaryModel* model;
  // 10. Per-page text and HP-GL/2 state, and the papers.
  BYTE pageTextState[256];
  PaperBlock paper;
  PaperBlock documentPaper;  // fit-to-paper: the document's paper
  PaperBlock outputPaper;    // fit-to-paper: the paper printed on
  // 11. Status words.
  DWORD docFlags;
  // 12. Font bookkeeping.
  DWORD fontRecordCapacity;
  DWORD pageCount;
  xl::text::DeviceFontRecord* deviceFontRecords;  // deviceFontCount records
  DWORD deviceFontCount;
  DWORD fontRecordCount;
  xl::text::DownloadedFont* fontRecords;  // fontRecordCount records
  void* globalBlocks;                     // chain: each block's first word points to the next
  // 13. Page-layout bytes.
  BYTE outputEnabled;
  BYTE lowResolutionDivisor;
  BYTE resolutionClass;
  BYTE sheetLandscape;
  BYTE duplexFlip;
  BYTE pagesPerSheet;
  BYTE posterFactor;
  BYTE posterTile;
  BYTE posterWholePage;
  BYTE streamMode;
  BYTE landscapeBands;
  short bandCount;
  short bandHeight;
  short lastBandHeight;
  short bandCursor;
  // Engine resolution kept for the band plan, the watermark switch.
  LONG engineResolutionX;
  LONG engineResolutionY;
  SIZEL surfaceSize;        // the page's printable size in the engine's pixels
  BYTE engineWatermark;     // kWatermark* bits
  BYTE watermarkDrawState;  // kWatermarkOutlineText
  BYTE callerDuplexOne;     // the caller's dmDuplex was 1 (or no DEVMODE)
  // 14. Colour and halftone parameters and buffers.
  WORD ditherCellWidth;
  WORD ditherCellHeight;
  BYTE colorCode;
  BYTE captMode;         // colour conversion: the host-based raster mode
  BYTE blackMask;        // colour conversion: a black mask is kept beside the band
  BYTE* bandWorkBuffer;  // kBandWorkBufferSize bytes
  BYTE* colorWorkArea;   // kColorWorkAreaSize bytes
  xl::raster::ColorState colorState;
  BYTE halftoneState[64];
  // Text output: the state of the current run and the font memory budget.
  xl::text::TextState textState;
  // 15. The XL2HB graphics-state cache.
  xl2hb::GraphicsState graphicsState;
  // 16.
  WORD jobTime[8];
  // 17.
  LONG imageOpen;
  BYTE brushPatternMode;
  // 18. Spool-file state.
  WCHAR spoolFileName[MAX_PATH];
  BYTE outputMode;
  DWORD jobInfo[4];
  WCHAR secondFileName[MAX_PATH];
  DWORD filePositions[4];
  // 19.
  PreviousSettings previousSettings;
  // 20.
  WCHAR helperName[16];
  // 21. Page placement and the band cursor of the job lifecycle.
  WORD bandIndex;
  BYTE cellRotation;  // 0, 1 (rotate 90) or 2 (rotate 270)
  BYTE contentFlags;  // kBandContent, kPhotoContent, kPageNoPhotoScan
  BYTE sheetSizeKnown;
  LONG sheetPaperWidth;
  LONG sheetPaperHeight;
  LONG sheetAreaWidth;
  LONG sheetAreaHeight;
  LONG cellPaperWidth;
  LONG cellPaperHeight;
  LONG cellAreaWidth;
  LONG cellAreaHeight;
  POINTL cellOrigin;     // the current page's cell on the sheet, pixels
  POINTL bandOffset;     // the page area's position within the band bitmap
  LONG pageImageHeight;  // rows of the page image at the rendering resolution
  short bandOrigin[2];
  SheetPlanes sheetPlanes;
  LONG sheetPlanesFailed;
  BYTE lutTableName[32];  // the calibration table named for the page end comment
  // 23. The HP-GL/2 pen palette and fills sent (made on first use).
  xl::vector::HpglState* hpglState;
  // 22. The output buffer.
  DWORD outCapacity;
  BYTE* outWritePos;
  DWORD outCount;
  BYTE outBuffer[kOutputBufferSize];
};

static_assert(sizeof(DeviceContext) + sizeof(DWORD) <= kDeviceContextBytes,
              "the record and its trailing signature fit the block");

// Non-null and both signature words intact.
bool IsValidDeviceContext(const DeviceContext* context);
// The same test on the device handle the engine passes; sets
// ERROR_INVALID_PARAMETER when it fails.
DeviceContext* CheckDeviceContext(DHPDEV handle);
// The device context behind a surface the engine passes to a drawing call.
DeviceContext* CheckSurfaceContext(SURFOBJ* surface);

// Writes both signature words of a zero-filled block.
void SignDeviceContext(DeviceContext* context);

// The engine draws the page into band bitmaps (graphics mode 0) rather than
// calling the driver for each object on a device surface.
[[nodiscard]] inline bool bitmapSurface(const DeviceContext* dc) {
  return dc->devmode.priv.gMode == 0;
}

// Pages placed on one sheet; a plain job has one.
[[nodiscard]] inline DWORD pagesOnSheet(const DeviceContext* dc) {
  return dc->pagesPerSheet != 0 ? dc->pagesPerSheet : 1;
}

// Library-wide values.
HMODULE ModuleHandle();
DWORD EngineVersion();

}  // namespace xl::render
