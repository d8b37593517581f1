// Device context creation, completion, reset and destruction: the
// document settings a device context prints with, and the capability and
// information blocks that tell the engine what the device is.
#include <windows.h>
// The driver interface needs the base types first.
#include <winddi.h>
#include <winspool.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/binary_model.h"
#include "common/devmode_defaults.h"
#include "common/devmode_merge.h"
#include "common/printer_data.h"
#include "render/core/device_context.h"
#include "render/core/device_setup.h"
#include "render/core/driver_lock.h"
#include "render/core/job_mode.h"
#include "render/core/length_units.h"
#include "render/core/lifecycle.h"
#include "render/core/output_channel.h"
#include "render/core/page_geometry.h"
#include "render/core/spool_file.h"
#include "render/raster/device_color.h"
#include "render/text/font_records.h"

namespace xl::render {
namespace {

// Helper base name that readHelperName keeps when the printer data has no usable "Spooler32"
// value: the read fails, the type is not REG_SZ, or the string is empty.
constexpr WCHAR kDefaultHelperName[] = TEXT("duplexui");

// Bit in printerData->flags; when it is set, CountDeviceFonts reports no device fonts, whatever
// the devmode's font option says.
constexpr BYTE kPrinterDataNoDeviceFonts = 0x04;
// Pixel limit per dimension for a poster at 600 dpi. For example, a page 4,800 pixels wide with
// poster factor 4 gives 19,200, which is over the limit, so deriveResolution drops the quality to
// 300.
constexpr LONG kPosterPixelLimit = 16382;

// Copies at most capacity - 1 characters and always writes the terminator. With capacity 4,
// "duplexui" becomes "dup". Capacity must be at least 1, because capacity - 1 is unsigned.
void copyString(WCHAR* to, size_t capacity, const std::basic_string<WCHAR>& from) {
  size_t n = std::min(from.size(), capacity - 1);
  std::copy_n(from.data(), n, to);
  to[n] = 0;
}

// The printer driver information (level 2), then the model of its data file.
bool loadModel(DeviceContext* dc) {
  // The first call passes no buffer and only learns the size in needed, so its result is not
  // checked. A size smaller than the structure means there is nothing usable to read.
  DWORD needed = 0;
  GetPrinterDriverW(dc->printer, nullptr, 2, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_2W)) {
    return false;
  }
  std::vector<BYTE> buffer(needed);
  // The string pointers in DRIVER_INFO_2W point into this buffer, so info is only valid while
  // buffer lives.
  if (!GetPrinterDriverW(dc->printer, nullptr, 2, buffer.data(), needed, &needed)) {
    return false;
  }
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
  if (info->pDataFile == nullptr) {
    return false;
  }
  std::unique_ptr<model::BinaryModel> loaded =
      model::LoadModel(info->pDataFile, model::ModelLoader::kRender);
  if (!loaded) {
    return false;
  }
  // Ownership passes to the device context; destroy hands the model back to FreeModel.
  dc->model = loaded.release();
  return true;
}

// "Spooler32" names the print processor's helper program; its base name.
void readHelperName(DeviceContext* dc) {
  // The buffer starts zeroed and the read is one WCHAR short of its size, so the last WCHAR stays
  // 0 and the string is terminated even when the data fills the read.
  WCHAR value[MAX_PATH] = {};
  DWORD type = 0, needed = 0;
  std::basic_string<WCHAR> name = kDefaultHelperName;
  if (GetPrinterDataW(dc->printer, const_cast<LPWSTR>(model::pd::kSpooler32), &type,
                      reinterpret_cast<BYTE*>(value), sizeof value - sizeof(WCHAR),
                      &needed) == ERROR_SUCCESS &&
      type == REG_SZ && value[0] != 0) {
    name = value;
    // Cuts from the last dot, so "helper.exe" becomes "helper". A name with no dot is kept whole.
    size_t dot = name.rfind(u'.');
    if (dot != std::basic_string<WCHAR>::npos) {
      name.resize(dot);
    }
  }
  copyString(dc->helperName, std::size(dc->helperName), name);
}

// The paper block of a paper size: the model's form, else its default paper.
// Lengths are kept from the top left corner of the sheet.
void fillPaper(const model::BinaryModel& m,
               const DriverDevmode& dm,
               short paperSize,
               PaperBlock* paper) {
  // Works on a copy, so resolving another paper size never changes the device context's own
  // devmode.
  DriverDevmode probe = dm;
  probe.dm.dmPaperSize = paperSize;
  PaperForm form;
  // Fallback is the default option of the model's page-size feature. If there is no feature or no
  // option, the zeroed form leaves a paper of size 0.
  if (!ResolvePaperForm(m, probe, &form)) {
    form = PaperForm();
    const model::BinaryFeature* f = m.TypedFeature(model::kFeaturePageSize);
    const model::BinaryPageSizeOption* o = f ? m.PageSizeOption(f, f->defaultValue) : nullptr;
    if (o != nullptr) {
      form.formName = model::PageSizeFormName(m, o);
      form.width = o->width;
      form.height = o->height;
      std::copy_n(o->area, 4, form.area);
    }
  }
  *paper = PaperBlock();
  copyString(paper->formName, std::size(paper->formName), form.formName);
  // Bytes past the copied name stay 0 from the PaperBlock() reset, so the narrow name is
  // terminated.
  for (size_t i = 0; i + 1 < std::size(paper->formNameNarrow) && paper->formName[i] != 0; ++i) {
    paper->formNameNarrow[i] =
        paper->formName[i] < 0x80 ? static_cast<char>(paper->formName[i]) : '?';
  }
  // The model's area is left, bottom, right, top from the bottom left corner.
  paper->paperWidth = form.width;
  paper->paperLength = form.height;
  paper->imageableArea[0] = form.area[0];
  // Example: height 11000 with area {250, 400, 8250, 10800} gives a top-left area of {250, 200,
  // 8250, 10600}.
  paper->imageableArea[1] = form.height - form.area[3];
  paper->imageableArea[2] = form.area[2];
  paper->imageableArea[3] = form.height - form.area[1];
  // Example: width 8500 and area {250, 200, 8250, 10600} become {200, 250, 10600, 8250} on an
  // 11000 by 8500 sheet.
  if (dm.dm.dmOrientation == DMORIENT_LANDSCAPE) {
    // Turned a quarter: the sheet's left edge becomes its bottom edge.
    LONG l = paper->imageableArea[0], t = paper->imageableArea[1];
    LONG r = paper->imageableArea[2], b = paper->imageableArea[3];
    LONG w = paper->paperWidth;
    paper->imageableArea[0] = t;
    paper->imageableArea[1] = w - r;
    paper->imageableArea[2] = b;
    paper->imageableArea[3] = w - l;
    std::swap(paper->paperWidth, paper->paperLength);
  }
}

// Widths and lengths here are in the PaperBlock's own units, taken from the top-left imageable
// area.
LONG printableWidth(const PaperBlock& p) {
  return p.imageableArea[2] - p.imageableArea[0];
}
LONG printableLength(const PaperBlock& p) {
  return p.imageableArea[3] - p.imageableArea[1];
}

// Pages per sheet and posters (codes 252, 247, 240, 231: 2x2 .. 5x5 sheets).
void derivePageArrangement(DeviceContext* dc) {
  PrivateDevmode& p = dc->devmode.priv;
  // Pages stay 1 when the print processor arranges several pages per sheet itself, so the renderer
  // sees one page per sheet.
  LONG pages = 1;
  if (p.booklet != 0) {
    // A booklet the print processor arranges (the job ticket names its
    // page arrangement) reaches the renderer one page a sheet; one the
    // driver imposes has two pages a sheet.
    pages = p.jobTicket.bookletArrangement != 0 ? 1 : 2;
  } else if (p.jobTicket.processorPagesPerSheet == 1) {
    pages = p.multiPage;
  }
  dc->posterFactor = 1;
  // Only the low byte counts. For example, multiPage 240 gives posterFactor 4, then one page and
  // no N-up. An unknown code with the high bit set gives factor 1.
  BYTE code = static_cast<BYTE>(pages);
  if ((code & 0x80) != 0) {
    switch (code) {
      case 231:
        dc->posterFactor = 5;
        break;
      case 240:
        dc->posterFactor = 4;
        break;
      case 247:
        dc->posterFactor = 3;
        break;
      case 252:
        dc->posterFactor = 2;
        break;
      default:
        break;
    }
    pages = 1;
    // A poster never uses the duplex-on-usable-unit flag, so it is cleared in the devmode itself.
    p.duplexFlags &= static_cast<WORD>(~PrivateDevmode::kDuplexOnUsableUnit);
  }
  // Only 2, 4, 9, 16 and 25 are kept; one page per sheet and any other count leave pagesPerSheet
  // at 0.
  switch (pages) {
    case 2:
    case 4:
    case 9:
    case 16:
    case 25:
      dc->pagesPerSheet = static_cast<BYTE>(pages);
      break;
    default:
      dc->pagesPerSheet = 0;
  }
  dc->posterWholePage = p.posterNoBanding;
}

void deriveResolution(DeviceContext* dc) {
  DEVMODEW& dm = dc->devmode.dm;
  PrivateDevmode& p = dc->devmode.priv;
  // A rasterResolution of 0 at quality 1200 takes its raster from fineRaster: 1200 when it is set,
  // else 600.
  WORD r = p.rasterResolution;
  if (r == 0 && dm.dmPrintQuality == 1200) {
    r = p.fineRaster != 0 ? 1200 : 600;
  }
  // Traced: r 1200 gives quality 600 and class 2; r 600 gives quality 1200 and class 1; any other
  // r keeps the quality and gives class 1. Colour mode 4 then forces 600 either way.
  if (r == 1200) {
    dm.dmPrintQuality = 600;
    dc->resolutionClass = 2;
  } else {
    dc->resolutionClass = 1;
    if (r == 600) {
      dm.dmPrintQuality = 1200;
    }
  }
  if (p.colorMode == 4) {
    dm.dmPrintQuality = 600;
  }
  dc->lowResolutionDivisor = 0;
  if ((p.printerCaps & PrivateDevmode::kCapsMultipleCopies) != 0) {
    dc->lowResolutionDivisor = dm.dmPrintQuality == 150 ? 1 : dm.dmPrintQuality == 75 ? 2 : 0;
  }
  bool bitmapSurface = p.gMode == 0;
  // Reads dc->paper and posterFactor, so this must run after fillPaper and derivePageArrangement.
  if (bitmapSurface && dc->posterFactor > 1 &&
      (p.miscFlags & PrivateDevmode::kMiscPosterAutoRes) != 0 && dm.dmPrintQuality == 600) {
    LONG w = toPixels(dc->paper.paperWidth, 600) * dc->posterFactor;
    LONG h = toPixels(dc->paper.paperLength, 600) * dc->posterFactor;
    if (w > kPosterPixelLimit || h > kPosterPixelLimit) {
      dm.dmPrintQuality = 300;
    }
  }
  // Draft comes after the poster check, so a draft bitmap job always ends at 300.
  if ((p.miscFlags & PrivateDevmode::kMiscDraft) != 0 && bitmapSurface) {
    dm.dmPrintQuality = 300;
  }
  p.printerCaps |= PrivateDevmode::kCapsMultipleCopies;
}

// The document settings of the device context (the defaults, the caller's
// DEVMODE merged over them, and what the renderer derives from them).
bool deriveSettings(DeviceContext* dc, const DEVMODEW* callerDevmode, LPCWSTR deviceName) {
  SignDeviceContext(dc);
  dc->docFlags = 0;
  const model::BinaryModel& m = *dc->model;
  bool metric = IsMetricLocale();
  // The block lives in the context's pool and goes away with it in destroy.
  auto* block = static_cast<model::PrinterSettingsBlock*>(
      PoolAlloc(dc->pool, sizeof(model::PrinterSettingsBlock)));
  if (block == nullptr) {
    return false;
  }
  *block = model::ReadPrinterSettings(dc->printer, m, model::SettingsReader::kRender, metric);
  dc->printerData = block;

  ProcessorInfo processor;
  DriverDevmode& d = dc->devmode;
  // Defaults come first and the caller's devmode is merged over them. A null devmode merges 0
  // bytes.
  if (!BuildDefaultDevmode(&d, deviceName, m, metric, dc->printer, &processor, DefaultContext{})) {
    return false;
  }
  size_t incomingBytes =
      callerDevmode != nullptr ? size_t{callerDevmode->dmSize} + callerDevmode->dmDriverExtra : 0;
  MergeDevmode(&d, callerDevmode, incomingBytes, m, dc->printer, &processor);

  PrivateDevmode& p = d.priv;
  if ((p.miscFlags & PrivateDevmode::kMiscScalingDisabled) != 0) {
    d.dm.dmScale = static_cast<short>(p.scalingSize);
  }
  // Must come before streamMode, which depends on posterFactor.
  derivePageArrangement(dc);

  bool deviceSurface = p.gMode != 0;
  dc->streamMode = ((dc->posterFactor > 1 && deviceSurface) ||
                    (p.macroFlags & PrivateDevmode::kMacroRecordJob) != 0)
                       ? kStreamRecorded
                       : kStreamOff;
  if (p.storageFlags != 0 &&
      (p.jobTicket.manualDuplexFlags & JobTicketBlock::kTicketProcessorDuplex) != 0) {
    p.mopyFlags &= 0xFF00;  // no secure-print hold
  }

  // The engine draws the watermark only when the devmode asks for one and the job ticket carries
  // none. A ticket watermark also clears the TrueType option, which makes CountDeviceFonts report
  // 0 later.
  dc->engineWatermark = (p.wmarkFlags & PrivateDevmode::kWatermarkOn) != 0 &&
                        (p.jobTicket.wmarkFlags & JobTicketBlock::kTicketWatermarkOn) == 0;
  if ((p.jobTicket.wmarkFlags & JobTicketBlock::kTicketWatermarkOn) != 0) {
    p.optionFlags &= ~PrivateDevmode::kOptionUseTTFonts;
  }
  dc->colorCode = static_cast<BYTE>(p.colorModel);
  xl::raster::SetupDeviceColor(dc, nullptr);

  // Fit to paper: small papers are printed on the output paper, scaled.
  short size = d.dm.dmPaperSize;
  // For these paper sizes, unless fitModeChar is '1', scaling is forced on and paperNT records the
  // document's size.
  if (p.fitModeChar != '1' && (size == 3 || size == 8 || size == 12)) {
    p.scaling = 1;
    p.paperNT = static_cast<WORD>(size);
  } else if (p.scaling == 1) {
    p.paperNT = static_cast<WORD>(size);
  }
  // With scaling, documentPaper is the document's paper and outputPaper the target. fillCaps later
  // replaces dc->paper with outputPaper.
  fillPaper(m, d, size, &dc->paper);
  if (p.scaling == 1) {
    fillPaper(m, d, static_cast<short>(p.paperNT), &dc->documentPaper);
    fillPaper(m, d, static_cast<short>(p.fitPaperSize), &dc->outputPaper);
  }

  // Copies below 1, including 0 and negative values, become 1.
  if (d.dm.dmCopies < 1) {
    d.dm.dmCopies = 1;
  }
  dc->copies = static_cast<DWORD>(d.dm.dmCopies);
  dc->fontRecordCapacity = kInitialFontRecordCapacity;
  dc->fontRecords = static_cast<xl::text::DownloadedFont*>(
      PoolAlloc(dc->pool, kInitialFontRecordCapacity * kDownloadedFontRecordSize));
  if (dc->fontRecords == nullptr) {
    return false;
  }
  // The records are zeroed because PoolAlloc's contents are not relied on.
  std::memset(dc->fontRecords, 0, kInitialFontRecordCapacity * kDownloadedFontRecordSize);
  // Half of the printer's memory holds downloaded fonts.
  dc->textState.fontBudget =
      static_cast<DWORD>(std::min<uint64_t>(uint64_t{p.printerMemory} << 19, 0xFFFFFFFFu));
  xl2hb::resetGraphicsState(dc->graphicsState);

  // Runs last because it reads dc->paper and posterFactor, both set above.
  deriveResolution(dc);
  dc->brushPatternMode = (p.optionFlags & PrivateDevmode::kOptionBrushPattern) != 0;
  return true;
}

// Built-in colour description of the printer (chromaticities x 10000).
const COLORINFO kColorInfo = {
    {6380, 3350, 10000},
    {2345, 6075, 10000},
    {1410, 932, 10000},
    {2000, 2450, 10000},
    {5210, 2100, 10000},
    {4750, 5100, 10000},
    {3127, 3290, 10000},
    12500,
    12500,
    12500,
    585,
    120,
    0,
    0,
    0,
    10000,
};

// Pattern sizes the engine's halftoning knows; larger ones fall back to 5.
constexpr ULONG kMaxHalftonePattern = 15;
constexpr ULONG kDefaultHalftonePattern = 5;

// The halftone description the printer's property sheet keeps ("CurDevHTInfo"),
// else the built-in colour information with the resolution's pels and
// pattern size 5.
DEVHTINFO halftoneInfo(HANDLE printer, LONG resolution) {
  // Starts zeroed; when nothing is read from the printer, the built-in colour data, the given
  // resolution and pattern size 5 are used.
  DEVHTINFO info{};
  if (!model::ReadHalftoneInfo(printer, &info)) {
    info.ColorInfo = kColorInfo;
    info.DevPelsDPI = static_cast<DWORD>(resolution);
    info.HTPatternSize = kDefaultHalftonePattern;
  }
  // Keeps HTPatternSize within 0 to 15, so fillInfo's index into kDitherCells stays in range.
  if (info.HTPatternSize > kMaxHalftonePattern) {
    info.HTPatternSize = kDefaultHalftonePattern;
  }
  return info;
}

void fillCaps(DeviceContext* dc, ULONG cjCaps, ULONG* callerCaps) {
  const DEVMODEW& dm = dc->devmode.dm;
  const PrivateDevmode& p = dc->devmode.priv;
  bool scaleArea = (p.miscFlags & PrivateDevmode::kMiscScalingDisabled) != 0;
  LONG resolution = dm.dmPrintQuality;
  int scale = dm.dmScale > 0 ? dm.dmScale : 100;

  PageGeometryInput in;
  in.resolution = resolution;
  // Geometry is computed for the document's paper when fitting. The output paper only enters
  // through fitRatio.
  const PaperBlock& page = p.scaling == 1 ? dc->documentPaper : dc->paper;
  in.paperWidth = page.paperWidth;
  in.paperLength = page.paperLength;
  in.printableWidth = printableWidth(page);
  in.printableLength = printableLength(page);
  in.pagesPerSheet = dc->pagesPerSheet;
  in.posterFactor = dc->posterFactor;
  // Example: an 8500 by 11000 output and an 11000 by 17000 document give min(0.773, 0.647) =
  // 0.647. A document size of 0 leaves fitRatio unset rather than dividing by 0.
  if (p.scaling == 1 && dc->documentPaper.paperWidth > 0 && dc->documentPaper.paperLength > 0) {
    in.fitRatio =
        std::min(static_cast<double>(dc->outputPaper.paperWidth) / dc->documentPaper.paperWidth,
                 static_cast<double>(dc->outputPaper.paperLength) / dc->documentPaper.paperLength);
  }
  in.scale = scale;
  in.scaleArea = scaleArea;
  PageGeometry g = ComputePageGeometry(in);
  dc->deviceResolution = g.deviceResolution;

  GDIINFO caps{};
  caps.ulVersion = 0x400;
  caps.ulTechnology = DT_RASPRINTER;
  LONG horzSize, vertSize;
  if (scale == 100 || scaleArea) {
    // Pixels to micrometres: 4,800 pixels at 600 dpi gives 4800 * 25400 / 600 = 203,200. A
    // resolution of 0 gives size 0.
    horzSize = g.deviceResolution > 0
                   ? static_cast<LONG>(int64_t{g.printable.cx} * 25400 / g.deviceResolution)
                   : 0;
    vertSize = g.deviceResolution > 0
                   ? static_cast<LONG>(int64_t{g.printable.cy} * 25400 / g.deviceResolution)
                   : 0;
  } else {
    // With scale 50 the reported size doubles, so the engine lays out a page twice as large.
    horzSize = toMicrometres(in.printableWidth) * 100 / scale;
    vertSize = toMicrometres(in.printableLength) * 100 / scale;
  }
  // Negative values tell the engine that the sizes are in micrometres rather than millimetres.
  caps.ulHorzSize = static_cast<ULONG>(-horzSize);
  caps.ulVertSize = static_cast<ULONG>(-vertSize);
  caps.ulHorzRes = static_cast<ULONG>(g.printable.cx);
  caps.ulVertRes = static_cast<ULONG>(g.printable.cy);
  caps.cBitsPixel = 24;
  caps.cPlanes = 1;
  caps.ulNumColors = 8;
  caps.flTextCaps = 0x5C1F;
  caps.ulLogPixelsX = caps.ulLogPixelsY = static_cast<ULONG>(g.deviceResolution);
  caps.ulAspectX = caps.ulAspectY = static_cast<ULONG>(g.deviceResolution);
  // About √2 times the resolution: the diagonal step when the X and Y aspects are equal.
  caps.ulAspectXY = static_cast<ULONG>(g.deviceResolution * 1414 / 1000);
  caps.xStyleStep = 1;
  caps.yStyleStep = 1;
  caps.denStyleStep = g.deviceResolution / 25;
  caps.ptlPhysOffset = g.offset;
  caps.szlPhysSize = g.physical;
  caps.ulNumPalReg = 0;
  const DEVHTINFO halftone = halftoneInfo(dc->printer, resolution);
  caps.ciDevice = halftone.ColorInfo;
  // Without scaleArea the pels follow the scale, so 600 at scale 50 gives 300.
  caps.ulDevicePelsDPI =
      static_cast<ULONG>(scaleArea ? halftone.DevPelsDPI : halftone.DevPelsDPI * scale / 100);
  caps.ulHTPatternSize = halftone.HTPatternSize;
  caps.ulPrimaryOrder = PRIMARY_ORDER_ABC;
  caps.ulHTOutputFormat = HT_FORMAT_24BPP;
  caps.flHTFlags = HT_FLAG_HAS_BLACK_DYE;

  dc->engineResolutionX = dc->engineResolutionY = g.deviceResolution;
  dc->surfaceSize = g.printable;

  // Must follow the geometry above, which still used documentPaper. After this, the devmode and
  // dc->paper describe the output paper.
  if (p.scaling == 1) {
    // Printed on the output paper from here on.
    dc->devmode.dm.dmPaperSize = static_cast<short>(p.fitPaperSize);
    dc->paper = dc->outputPaper;
  }
  if (callerCaps != nullptr) {
    // The engine receives the smallest of its own buffer size, the structure size and 304 bytes.
    std::memcpy(callerCaps, &caps, std::min<size_t>({cjCaps, sizeof caps, 304}));
  }
}

// Cell sizes of the halftone patterns by pattern size.
constexpr WORD kDitherCells[16] = {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 16, 16};

// Weight 400 with the given pitch and family; the face is cut to LF_FACESIZE - 1 characters.
void setFont(LOGFONTW* font, const WCHAR* face, LONG height, BYTE pitchAndFamily) {
  *font = LOGFONTW();
  font->lfHeight = height;
  font->lfWeight = 400;
  font->lfPitchAndFamily = pitchAndFamily;
  copyString(font->lfFaceName, LF_FACESIZE, face);
}

bool fillInfo(DeviceContext* dc, BYTE callerDuplexOne, ULONG cjDevInfo, DEVINFO* callerInfo) {
  const DEVMODEW& dm = dc->devmode.dm;
  const PrivateDevmode& p = dc->devmode.priv;
  DEVINFO info{};
  // Any dmBitsPerPel other than 1 or 8, including 0, is treated as 24.
  int bits = dm.dmBitsPerPel == 1 ? 1 : dm.dmBitsPerPel == 8 ? 8 : 24;
  info.flGraphicsCaps = bits == 24 ? 0x30 : bits == 8 ? 0x420 : 0x430;
  if (p.gMode != 0) {
    info.flGraphicsCaps |= 0x4000010F;
  }
  info.flGraphicsCaps |= 0x10F;
  bool duplexOn = dm.dmDuplex > DMDUP_SIMPLEX;
  bool usable = (p.duplexFlags & PrivateDevmode::kDuplexUnitUsable) != 0;
  bool noHelper = p.jobTicket.companionProgram[0] == 0;
  // Journaling is refused when the journal option is off. Without a companion program, it is also
  // refused when duplex is requested on an unusable unit, or when duplex is off but the caller did
  // not ask for simplex or dmDuplex is not 1.
  if ((p.optionFlags & PrivateDevmode::kOptionJournal) == 0 ||
      (noHelper &&
       ((duplexOn && !usable) || (!duplexOn && (!callerDuplexOne || dm.dmDuplex != 1))))) {
    info.flGraphicsCaps |= GCAPS_DONTJOURNAL;
  }
  // DrvEnablePDEV sets deviceFontCount before this call. At 600 the default height is -(6000 + 36)
  // / 72 = -83.
  if (dc->deviceFontCount > 0) {
    LONG resolution = dm.dmPrintQuality;
    setFont(&info.lfDefaultFont, TEXT("Brougham"), -(resolution * 10 + 36) / 72, 0x31);
    setFont(&info.lfAnsiVarFont, TEXT("Arial"), 0, 0x22);
    setFont(&info.lfAnsiFixFont, TEXT("Brougham"), 0, 0x31);
  }
  info.cFonts = dc->deviceFontCount;

  // Example: pattern size 5 gives cells of 6 by 6. The 24-bit case ignores the cell size.
  WORD cell = kDitherCells[halftoneInfo(dc->printer, dm.dmPrintQuality).HTPatternSize];
  if (bits == 8) {
    ULONG grey[256];
    for (ULONG i = 0; i < 256; ++i) {
      // Each entry repeats i in all three bytes, so 0x80 becomes 0x808080.
      grey[i] = i | (i << 8) | (i << 16);
    }
    dc->palette = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
    info.iDitherFormat = BMF_8BPP;
    dc->ditherCellWidth = dc->ditherCellHeight = cell;
  } else if (bits == 1) {
    ULONG mono[2] = {0x000000, 0xFFFFFF};
    dc->palette = EngCreatePalette(PAL_INDEXED, 2, mono, 0, 0, 0);
    info.iDitherFormat = BMF_1BPP;
    dc->ditherCellWidth = dc->ditherCellHeight = cell;
  } else {
    // Red in the low byte: the band bitmap holds red, green, blue in that
    // order, as the band's colour conversion reads it.
    dc->palette = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0x0000FF, 0x00FF00, 0xFF0000);
    info.iDitherFormat = BMF_24BPP;
    dc->ditherCellWidth = dc->ditherCellHeight = 0;
  }
  // A failed palette fails the whole enable; destroy deletes a palette only when one was created.
  if (dc->palette == nullptr) {
    return false;
  }
  info.cxDither = dc->ditherCellWidth;
  info.cyDither = dc->ditherCellHeight;
  info.hpalDefault = dc->palette;
  if (callerInfo != nullptr) {
    std::memcpy(callerInfo, &info, std::min<size_t>(cjDevInfo, sizeof info));
  }
  return true;
}

void freeGlobalBlocks(DeviceContext* dc) {
  // Each block stores the next block's pointer in its first bytes, so the next pointer is read
  // before its block is freed.
  void* block = dc->globalBlocks;
  while (block != nullptr) {
    void* next = *static_cast<void**>(block);
    GlobalFree(block);
    block = next;
  }
  dc->globalBlocks = nullptr;
}

// Everything a device context owns, then the context itself (its pool).
void destroy(DeviceContext* dc) {
  // Releases everything outside the pool first. PoolDestroy comes last because the context itself
  // lives in that pool, so dc must not be touched after it.
  if (dc->palette != nullptr) {
    EngDeletePalette(dc->palette);
    dc->palette = nullptr;
  }
  resetOutputBuffer(dc);
  freeGlobalBlocks(dc);
  if (dc->model != nullptr) {
    model::FreeModel(std::unique_ptr<model::BinaryModel>(dc->model));
    dc->model = nullptr;
  }
  dc->signature = 0;
  PoolDestroy(dc->pool);
}

}  // namespace

DWORD CountDeviceFonts(const DeviceContext* dc) {
  // Needs printerData and the model, so it runs only after deriveSettings.
  if (dc->printerData != nullptr && (dc->printerData->flags & kPrinterDataNoDeviceFonts) != 0) {
    return 0;
  }
  if ((dc->devmode.priv.optionFlags & PrivateDevmode::kOptionUseTTFonts) == 0) {
    return 0;
  }
  return static_cast<DWORD>(dc->model->Fonts().size());
}

}  // namespace xl::render

using namespace xl::render;

DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* pdm,
                              LPWSTR pwszLogAddress,
                              ULONG cPat,
                              HSURF* phsurfPatterns,
                              ULONG cjCaps,
                              ULONG* pdevcaps,
                              ULONG cjDevInfo,
                              DEVINFO* pdi,
                              HDEV hdev,
                              LPWSTR pwszDeviceName,
                              HANDLE hDriver) {
  // Taken from the caller's devmode before any merge, where a null devmode counts as simplex.
  BYTE callerDuplexOne = pdm == nullptr || pdm->dmDuplex == DMDUP_SIMPLEX;
  xl::MemoryPool pool = xl::PoolCreate();
  if (pool == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The context lives in its own pool, so PoolDestroy frees it together with everything allocated
  // from the pool.
  auto* dc = static_cast<DeviceContext*>(xl::PoolAlloc(pool, kDeviceContextBytes));
  if (dc == nullptr) {
    xl::PoolDestroy(pool);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Zeroed so that destroy sees null palette, model and block pointers on any early failure.
  std::memset(static_cast<void*>(dc), 0, kDeviceContextBytes);
  dc->pool = pool;
  dc->printer = hDriver;
  dc->moduleHandle = ModuleHandle();
  dc->callerDuplexOne = callerDuplexOne;

  bool loaded;
  {
    // The lock covers only the model load and the printer-data read.
    DriverLockScope lock;
    loaded = loadModel(dc);
    if (loaded) {
      readHelperName(dc);
    }
  }
  if (!loaded) {
    destroy(dc);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  resetOutputBuffer(dc);
  // A new device context has no job yet: output goes to the spooler and the
  // spool-file modes and segment numbers start afresh (a zero-filled block
  // would discard the output and number segments from 0).
  resetJobModes(dc);
  if (!deriveSettings(dc, pdm, pwszDeviceName)) {
    destroy(dc);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Caps are filled before the fonts are counted. fillInfo and the font records then use the
  // count.
  fillCaps(dc, cjCaps, pdevcaps);
  dc->deviceFontCount = CountDeviceFonts(dc);
  if (!fillInfo(dc, callerDuplexOne, cjDevInfo, pdi)) {
    destroy(dc);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (dc->deviceFontCount > 0) {
    // One record per reported font: its selection string and metrics.
    size_t bytes = size_t{dc->deviceFontCount} * kDeviceFontRecordSize;
    dc->deviceFontRecords =
        static_cast<xl::text::DeviceFontRecord*>(xl::PoolAlloc(dc->pool, bytes));
    if (dc->deviceFontRecords == nullptr ||
        !xl::text::LoadDeviceFontRecords(dc->pool, *dc->model, dc->deviceFontCount,
                                         dc->deviceFontRecords)) {
      destroy(dc);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  // Every pattern slot the engine passes is set to null; no pattern surfaces are made.
  for (ULONG i = 0; phsurfPatterns != nullptr && i < cPat; ++i) {
    phsurfPatterns[i] = nullptr;
  }
  return reinterpret_cast<DHPDEV>(dc);
}

VOID APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  // Acts only when CheckDeviceContext yields a context.
  DeviceContext* dc = CheckDeviceContext(dhpdev);
  if (dc != nullptr) {
    dc->engineDevice = hdev;
  }
}

VOID APIENTRY DrvDisablePDEV(DHPDEV dhpdev) {
  DeviceContext* dc = CheckDeviceContext(dhpdev);
  if (dc != nullptr) {
    // A job that never reached its end leaves no spool file behind.
    deleteSpoolFiles(dc);
    // Spool files, sheet planes and surfaces go before destroy, which frees the pool holding dc.
    deleteSheetPlanes(dc);
    DisableSurfaces(dc);
    destroy(dc);
  }
}
