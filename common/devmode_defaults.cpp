/*
 * Builds the driver's default DEVMODE and holds the small rules that later code applies to one.
 * BuildDefaultDevmode first zeroes the whole record and fills the public part from the model and
 * the metric flag. It then fills the private part from the model's typed feature defaults and from
 * fixed values, lets xlconfig add its string resources and settings files, and pulls in printer
 * data through a ProcessorInfo record before writing the job ticket. A ProcessorInfo record is
 * filled only once, so a caller passing its own record shares those printer reads across calls.
 * The paper, colour, booklet and media-type helpers only read or write the given PrivateDevmode.
 */
#include "common/devmode_defaults.h"

#include <winspool.h>

#include <cstring>
#include <vector>

#include "common/devmode_core.h"
#include "common/printer_data.h"
#include "common/settings_file.h"
#include "common/settings_text.h"

namespace xl {

using model::BinaryModel;

// memcpy copies sizeof(calibData) bytes from this table, so the table and that field must keep the
// same size.
const BYTE kDefaultCalibData[8][11] = {
    {255, 17, 29, 44, 56, 66, 79, 98, 116, 128, 144},   // SC
    {255, 20, 34, 50, 63, 75, 88, 107, 120, 128, 137},  // SM
    {255, 10, 17, 25, 32, 40, 45, 52, 61, 68, 74},      // SY
    {255, 17, 29, 40, 51, 65, 77, 92, 109, 124, 142},   // SK
    {255, 13, 22, 35, 49, 60, 72, 86, 104, 122, 145},   // C
    {255, 15, 26, 41, 57, 72, 80, 97, 115, 124, 138},   // M
    {255, 8, 17, 28, 36, 43, 51, 59, 69, 73, 74},       // Y
    {255, 14, 27, 40, 52, 65, 76, 96, 115, 132, 144},   // K
};

namespace {

// DM_DUPLEX is added on top of these only for a model with a Duplex feature.
constexpr DWORD kDefaultFields =
    0x00010B13;  // orientation, paper, scale, copies, source, colour, collate, form
// Written last into the job ticket. IsValidPrivate checks for this mark, so a ticket without it
// fails the whole private part.
constexpr BYTE kEndMarker[4] = {0x45, 0x4F, 0x53, 0x43};  // "EOSC"

// Number of a model's typed feature default, or `fallback` when the model has
// no such feature.
int32_t FeatureDefault(const BinaryModel& m, int type, int32_t fallback) {
  return m.TypedFeature(type) ? model::DefaultOptionValue(m, type) : fallback;
}

// Skips leading spaces and tabs, takes an optional sign, then reads decimal digits up to the first
// other character. So "  -42x" gives -42, and text without digits gives 0. Digits stop being taken
// once the value reaches 100000000, which keeps the result inside int: "1234567890" gives
// 123456789.
int ParseLeadingInt(WStringView text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  bool negative = i < text.size() && text[i] == '-';
  if (negative || (i < text.size() && text[i] == '+')) {
    ++i;
  }
  long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 100000000) {
    v = v * 10 + (text[i] - '0');
    ++i;
  }
  return static_cast<int>(negative ? -v : v);
}

// A string resource, or nothing when the module or the string is missing.
bool LoadText(HMODULE module, UINT id, WString* out) {
  if (module == nullptr) {
    return false;
  }
  WCHAR buffer[256];
  // LoadStringW copies at most 255 characters plus a terminator, so longer strings come back cut.
  // A result of 0 means the string does not exist.
  int n = LoadStringW(module, id, buffer, 256);
  if (n <= 0) {
    return false;
  }
  out->assign(buffer, static_cast<size_t>(n));
  return true;
}

// The form name of a paper code: keyword of the model's Paper option whose
// value is that code.
bool PaperKeyword(const BinaryModel& m, int paper, std::string* keyword, size_t* index = nullptr) {
  const model::BinaryFeature* f = m.TypedFeature(model::kFeaturePaper);
  // A model without a Paper feature has no options to search, so the lookup fails and the callers
  // use their own fallback.
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    const model::BinaryOption* o = m.Option(f, i);
    // An option matches when its invocation text starts with the paper number, and the first
    // matching option wins.
    if (ParseLeadingInt(Widen(m.Text(o->invocation))) == paper) {
      *keyword = m.Text(o->keyword);
      if (index) {
        *index = i;
      }
      return true;
    }
  }
  return false;
}

// Installed duplex unit: printer data "UnitDuplex", else key "UnitDuplex" of
// the device file beside the driver's data file.
bool DuplexUnitInstalled(HANDLE printer, const BinaryModel& m) {
  DWORD unit = 0;
  // Printer data decides whenever it can be read, even when it says 0. The device file is used
  // only when that value is absent.
  if (printer && model::ReadPrinterDword(printer, model::pd::kUnitDuplex, &unit)) {
    return unit != 0;
  }
  WString dataFile;
  if (printer) {
    DWORD needed = 0;
    // The first call only asks for the size. A result smaller than the structure, or 1 MiB and
    // more, is never fetched.
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    if (needed >= sizeof(DRIVER_INFO_2W) && needed < (1u << 20)) {
      std::vector<BYTE> buffer(needed);
      if (GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
        auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data());
        if (info->pDataFile) {
          dataFile = info->pDataFile;
        }
      }
    }
  }
  if (dataFile.empty()) {
    dataFile = m.DataFilePath();
  }
  if (dataFile.empty()) {
    return false;
  }
  // The extension is cut only when the last dot comes after the last separator. So "C:\a.b\model"
  // becomes "C:\a.b\model.DAT" rather than being cut inside the folder name.
  size_t dot = dataFile.find_last_of('.');
  size_t slash = dataFile.find_last_of(TEXT("\\/"));
  if (dot != WString::npos && (slash == WString::npos || dot > slash)) {
    dataFile.resize(dot);
  }
  dataFile += TEXT(".DAT");
  // A missing file or key gives the default 0, meaning no unit.
  return GetPrivateProfileIntW(TEXT("Device"), TEXT("UnitDuplex"), 0, dataFile.c_str()) != 0;
}

// Runs only for xlconfig. The face falls back to Arial when the string module is null or the
// string is empty.
void SetStampDefaults(PrivateDevmode& p, HMODULE stringModule) {
  p.dtWmarkFlag = 6;
  std::memset(&p.dtWmarkFont, 0, sizeof(p.dtWmarkFont));
  p.dtWmarkFont.lfHeight = -11;
  p.dtWmarkFont.lfCharSet = 1;
  WString face;
  if (!LoadText(stringModule, 20008, &face) || face.empty()) {
    face = TEXT("Arial");
  }
  SetField(p.dtWmarkFont.lfFaceName, face);
  p.dtWmarkColor = 0;
  p.dtWmarkBack = 0x00FFFFFF;
}

// Clears the whole ticket first, so every ticket field not set here is 0. It must run after
// SetStampDefaults, because the ticket copies dtWmarkFont from the private part.
void SetJobTicketDefaults(PrivateDevmode& p, HANDLE printer, short source) {
  JobTicketBlock& t = p.jobTicket;
  std::memset(&t, 0, sizeof(t));
  SetField(t.companionProgram,
           PrinterFileName(printer, model::pd::kSpooler32, TEXT("duplexui.exe")));
  t.blockVersion = kJobTicketVersion;
  t.blockSize = kJobTicketSize;
  t.processorPagesPerSheet = 1;
  t.word80 = 1;
  t.word82 = -1;
  t.word88 = 270;
  t.wmarkRop = JobTicketBlock::kWatermarkRopAnd;
  t.wmarkScale = 100;
  t.nupFrame = 1;
  t.sourceFlags = JobTicketBlock::kSourceFlagsDefault;
  t.dtWmarkFlag = 0;
  t.dtWmarkFont = p.dtWmarkFont;
  t.dtWmarkBack = 0x00FFFFFF;
  t.word584 = -1;
  t.word586 = -1;
  t.word588 = 100;
  // Sources 7 and 256 reach the processor as 4. For example, the AutoSelect default 7 gives 4,
  // while source 2 stays 2.
  t.processorSource = static_cast<WORD>((source == 7 || source == 256) ? 4 : source);
  t.duplexUsable = 1;
  SetField(t.stringLibrary, "xlstring.dll");
  t.byte1024 = 1;
  std::memcpy(t.endMarker, kEndMarker, 4);
}

}  // namespace

// Codes 1 and 2 are non-metric. Inside 50..59 and 500..599 only 55 is metric, and every other
// code, including 0, is metric. For example, 49 gives true, 59 gives false and 555 gives false.
bool IsMetricCountry(int code) {
  if (code == 1 || code == 2) {
    return false;
  }
  if ((code >= 50 && code <= 59) || (code >= 500 && code <= 599)) {
    return code == 55;
  }
  return true;
}

bool IsMetricLocale() {
  WCHAR buffer[16] = {};
  // LOCALE_ICOUNTRY gives the country code as decimal text. A failed call, or text not starting
  // with a digit, counts as non-metric.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, buffer, 16) <= 0) {
    return false;
  }
  WStringView text(buffer);
  if (text.empty() || text[0] < '0' || text[0] > '9') {
    return false;
  }
  return IsMetricCountry(ParseLeadingInt(text));
}

WORD MediaTypeForPaper(const PrivateDevmode& p, int paper) {
  switch (paper) {
    case 20:
    case 27:
    case 28:
    case 37:
    case 73:
    case 91:
    case 263:
      return p.mediaTypeEnv;
    case 43:
      return p.mediaTypePost;
    default:
      return p.mediaType;
  }
}

bool BookletAllowed(const PrivateDevmode& p, int paper) {
  // With a usable unit the list allows papers; without one it refuses them. So an unlisted paper
  // such as 11 is refused with the unit and allowed without it.
  if (p.duplexFlags & PrivateDevmode::kDuplexUnitUsable) {
    return paper == 9 || paper == 1 || paper == 5 || paper == 14 || paper == 262;
  }
  return paper != 3 && paper != 8 && paper != 12;
}

// Reads back what SetColorMono writes. A variant is stored as kColorSubModeVariant plus 3..5, so
// masking with kColorSubModeVariantMask recovers the number. A variant bit with any other low
// value reads as plain colour 2.
int ColorMonoValue(const PrivateDevmode& p) {
  if (p.colorModel != 2) {
    return 1;
  }
  if (p.colorSubMode == PrivateDevmode::kColorSubModeAuto) {
    return 255;
  }
  if ((p.colorSubMode & PrivateDevmode::kColorSubModeVariant) == 0) {
    return 2;
  }
  int low = p.colorSubMode & PrivateDevmode::kColorSubModeVariantMask;
  return (low >= 3 && low <= 5) ? low : 2;
}

// Value 1 and any unlisted value set monochrome. Those values and plain colour 2 leave
// colorSubMode as it was.
void SetColorMono(PrivateDevmode& p, int value) {
  if (value == 2) {
    p.colorModel = 2;
  } else if (value >= 3 && value <= 5) {
    p.colorModel = 2;
    p.colorSubMode = static_cast<WORD>(PrivateDevmode::kColorSubModeVariant + value);
  } else if (value == 255) {
    p.colorModel = 2;
    p.colorSubMode = PrivateDevmode::kColorSubModeAuto;
  } else {
    p.colorModel = 1;
  }
}

DWORD ColorTableIndex(const PrivateDevmode& p) {
  // Index 5 applies whenever colorModel is not 2; in colour, colorMode picks 0..4. kGraphicsUseApt
  // moves the result into the second set of six, so colour with colorMode 5 gives 3, or 9 with
  // that flag.
  DWORD index = 5;
  if (p.colorModel == 2) {
    switch (p.colorMode) {
      case 1:
      case 6:
        index = 2;
        break;
      case 2:
        index = 1;
        break;
      case 5:
        index = 3;
        break;
      case 255:
        index = 4;
        break;
      default:
        index = 0;
    }
  }
  return (p.graphicsFlags & PrivateDevmode::kGraphicsUseApt) ? index + 6 : index;
}

bool IsOwnProcessor(WStringView port, WStringView processor) {
  // A FILE port never counts as the processor's own, whatever processor is configured. Names
  // compare without regard to case.
  bool filePort = EqualsIgnoreCase(port, TEXT("FILE:")) || EqualsIgnoreCase(port, TEXT("FILE"));
  return !filePort && EqualsIgnoreCase(processor, TEXT("VlPrint"));
}

void FillProcessorInfo(HANDLE printer, ProcessorInfo* info) {
  // The filled flag makes the fill happen once per record, so a later call with another printer
  // keeps the first results.
  if (info->filled) {
    return;
  }
  info->filled = true;
  info->ownProcessor = false;
  info->capabilities = 0;
  // These defaults stand for a null printer and whenever PRINTER_INFO_2 cannot be read or names
  // another processor.
  info->allFeatures = 0x7F;
  info->preferred = 0x7F;
  if (printer == nullptr) {
    return;
  }
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed >= sizeof(PRINTER_INFO_2W) && needed < (1u << 20)) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
      auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
      WStringView port = p2->pPortName ? WStringView(p2->pPortName) : WStringView();
      WStringView processor =
          p2->pPrintProcessor ? WStringView(p2->pPrintProcessor) : WStringView();
      if (IsOwnProcessor(port, processor)) {
        info->ownProcessor = true;
        info->capabilities = 0x7F;
      }
    }
  }
  DWORD preferred = 0;
  if (model::ReadPrinterDword(printer, model::pd::kPreferProcessor, &preferred)) {
    // Only the low seven feature bits are kept, the same width as allFeatures.
    info->preferred = preferred & 0x7F;
  }
  // Each has flag records whether the value exists, so ApplyPrinterOverrides replaces only what
  // the printer actually stores.
  info->hasAcc = model::ReadPrinterDword(printer, model::pd::kACC, &info->acc);
  info->hasRamDisk = model::ReadPrinterDword(printer, model::pd::kRAMDISK, &info->ramDisk);
  info->hasRam = model::ReadPrinterDword(printer, model::pd::kRAM, &info->ram);
}

void ApplyCollationAndScaling(DriverDevmode* d,
                              const DEVMODEW* incoming,
                              const ProcessorInfo& info) {
  DEVMODEW& dm = d->dm;
  PrivateDevmode& p = d->priv;
  // Collation is offered in mode 1 with storage or with processor capability 0x40, and in mode 2
  // only with storage. Otherwise DM_COLLATE is cleared.
  bool offered = (p.collateMode == 1 && (p.storageFlags != 0 || (info.capabilities & 0x40))) ||
                 (p.collateMode == 2 && p.storageFlags != 0);
  if (offered) {
    dm.dmFields |= DM_COLLATE;
    // An incoming collate value is taken only when it is flagged and is 0 or 1. Any other value
    // leaves dmCollate as it is.
    if (incoming && (incoming->dmFields & DM_COLLATE) &&
        (incoming->dmCollate == 0 || incoming->dmCollate == 1)) {
      dm.dmCollate = incoming->dmCollate;
    }
  } else {
    dm.dmFields &= ~DWORD(DM_COLLATE);
  }
  // A stored scale outside 1..1000 is reset to 100 before it can reach dmScale.
  if (p.scalingSize < 1 || p.scalingSize > 1000) {
    p.scalingSize = 100;
  }
  if (p.miscFlags & PrivateDevmode::kMiscScalingDisabled) {
    dm.dmFields &= ~DWORD(DM_SCALE);
    dm.dmScale = 100;
  } else {
    dm.dmFields |= DM_SCALE;
    if (incoming && (incoming->dmFields & DM_SCALE)) {
      // An incoming scale outside 1..1000, such as 0 or 2000, becomes 100. Without an incoming
      // scale, the stored scalingSize is used.
      dm.dmScale = (incoming->dmScale >= 1 && incoming->dmScale <= 1000) ? incoming->dmScale : 100;
    } else {
      dm.dmScale = static_cast<short>(p.scalingSize);
    }
  }
}

// Must run before ApplyCollationAndScaling, which reads the storageFlags set here.
void ApplyPrinterOverrides(DriverDevmode* d, const ProcessorInfo& info) {
  PrivateDevmode& p = d->priv;
  if (info.hasAcc) {
    p.accessories = info.acc;
  }
  if (info.hasRamDisk) {
    // RAMDISK packs two values: the low word is the size and the high word the optional
    // accessories. For example, 0x00010020 gives size 0x20 and accessories 1.
    p.ramDiskSize = static_cast<WORD>(info.ramDisk & 0xFFFF);
    p.optionalAccessories = static_cast<WORD>(info.ramDisk >> 16);
  }
  if (info.hasRam) {
    p.printerMemory = static_cast<WORD>(info.ram);
  }
  // A storage accessory wins. Otherwise a RAM disk counts only when optional accessory bit 0 is
  // set and the size is nonzero.
  if (p.accessories & PrivateDevmode::kAccessoryStorage) {
    p.storageFlags = 1;
  } else if ((p.optionalAccessories & 1) && p.ramDiskSize != 0) {
    p.storageFlags = PrivateDevmode::kStorageRamDiskPresent;
  } else {
    p.storageFlags = 0;
  }
}

BOOL BuildDefaultDevmode(DriverDevmode* out,
                         LPCWSTR printerName,
                         const BinaryModel& m,
                         bool metric,
                         HANDLE printer,
                         ProcessorInfo* processorInfo,
                         const DefaultContext& context) {
  const bool config = context.library == DriverLibrary::kConfig;
  // Zeroing first means every field not assigned below is 0. The xlrender stamp values rely on
  // this, since SetStampDefaults never runs for that library.
  std::memset(out, 0, sizeof(*out));
  DEVMODEW& dm = out->dm;
  PrivateDevmode& p = out->priv;

  // Public part.
  SetField(dm.dmDeviceName, printerName ? WStringView(printerName) : WStringView());
  dm.dmSpecVersion = kDevmodeSpecVersion;
  dm.dmDriverVersion = kDevmodeDriverVersion;
  dm.dmSize = kPublicDevmodeSize;
  dm.dmDriverExtra = kPrivateDevmodeSize;
  const bool duplexModel = model::HasDuplex(m);
  dm.dmFields = kDefaultFields | (duplexModel ? DM_DUPLEX : 0);
  dm.dmOrientation = 1;
  // Paper 9 when metric, otherwise 1. The form name comes from the model's Paper option for that
  // code, falling back to A4 or Letter.
  dm.dmPaperSize = metric ? 9 : 1;
  dm.dmScale = 100;
  dm.dmCopies = 1;
  dm.dmDefaultSource = model::DefaultInputBin(m);
  dm.dmPrintQuality = static_cast<short>(model::DefaultResolution(m));
  dm.dmColor = 2;
  dm.dmDuplex = 1;
  std::string form;
  if (!PaperKeyword(m, dm.dmPaperSize, &form)) {
    form = metric ? "A4" : "Letter";
  }
  SetField(dm.dmFormName, Widen(form));
  dm.dmICMMethod = 1;
  dm.dmICMIntent = 3;
  dm.dmMediaType = 0;
  dm.dmDitherType = 1;

  // Private part: model-derived values, then the fixed defaults.
  using namespace model;
  const BinaryModelHeader& h = m.Header();
  // The ticket sits at the end of the private part, counted from the DEVMODE's start. With 220
  // public and 3252 private bytes the test expects 2304.
  p.jobTicketOffset = kPublicDevmodeSize + kPrivateDevmodeSize - kJobTicketSize;
  std::memcpy(p.signature, "PRIV", 4);
  p.modelCrc = h.crc;
  p.featureCount =
      static_cast<WORD>(DefaultFeatureSelections(m, std::span<uint8_t>(p.featureSelection)));
  // For a SleepMode text of "1,240,15" this gives 15.
  p.sleepTime = static_cast<WORD>(ListItem(m.Text(h.sleepMode), 2));
  p.economy = static_cast<WORD>(FeatureDefault(m, kFeatureTonerSaveMode, 0));
  p.mediaType = static_cast<WORD>(FeatureDefault(m, kFeatureMediaType, 0));
  p.ret = static_cast<WORD>(FeatureDefault(m, kFeatureHRC, 0));
  // The last argument of each FeatureDefault call is used only when the model lacks that feature.
  p.pageProtect = static_cast<WORD>(FeatureDefault(m, kFeaturePageProtect, 255));
  p.graphicsFlags = static_cast<WORD>(FeatureDefault(m, kFeatureCAPT, 0x81));
  p.printerCaps = static_cast<WORD>(h.printerCaps & 0xFFFF);
  p.colorMode = static_cast<BYTE>(FeatureDefault(m, kFeatureDOCTYPE, 0));
  p.compressionMode = static_cast<WORD>(FeatureDefault(m, kFeatureCMPMODE, 3));
  p.gMode = static_cast<WORD>(FeatureDefault(m, kFeatureGMODE, 0));
  p.ttMode = static_cast<BYTE>(FeatureDefault(m, kFeatureTTMODE, 0));
  p.useDeviceFonts = static_cast<BYTE>(FeatureDefault(m, kFeatureUSEDF, 1));
  const int32_t multiPage = FeatureDefault(m, kFeatureMultiplePage, 0);
  p.bookletPages = static_cast<DWORD>(multiPage);
  p.multiPage = multiPage;
  p.colorModel = static_cast<WORD>(FeatureDefault(m, kFeatureCOLOR, 2));
  SetField(p.modelName, std::string_view(m.Text(h.nickName)));

  // Auto page protect clears the TrueType mode bits. Otherwise the multiple-copies capability adds
  // the bitmap mode or the download mode, depending on kCapsCopies99.
  p.optionFlags = h.defaultFontSetting
                      ? PrivateDevmode::kOptionJournal | PrivateDevmode::kOptionUseTTFonts
                      : PrivateDevmode::kOptionJournal;
  if (p.printerCaps & PrivateDevmode::kCapsAutoPageProtect) {
    p.optionFlags &= ~PrivateDevmode::kOptionTrueTypeModes;
  } else if (p.printerCaps & PrivateDevmode::kCapsMultipleCopies) {
    p.optionFlags |= (p.printerCaps & PrivateDevmode::kCapsCopies99)
                         ? PrivateDevmode::kOptionTrueTypeBitmaps
                         : PrivateDevmode::kOptionTrueTypeDownload;
  }

  // Each of the nine configuration strings that loads sets its bit n for string 1060 + 1000 n. A
  // null module leaves the mask 0.
  if (config) {
    for (UINT n = 0; n <= 8; ++n) {
      WString text;
      if (LoadText(context.resources.configModule, 1060 + 1000 * n, &text)) {
        p.resourceMask |= 1u << n;
      }
    }
    WString region;
    if (LoadText(context.resources.stringModule, 391, &region)) {
      p.resourceNumber = static_cast<WORD>(ParseLeadingInt(region));
    }
    SetStampDefaults(p, context.resources.stringModule);
  }

  p.macroMode = 1;
  std::memcpy(p.calibData, kDefaultCalibData, sizeof(p.calibData));
  p.collateMode = 1;
  p.word548 = 1;
  p.word550 = 1;
  p.customUnit = metric ? 0 : 1;
  p.customWidth = 699;
  p.customHeight = 1160;
  p.bandFlags = 2;
  p.bandFlagsLandscape = 2;
  p.byte568 = 2;
  p.printerMemory = 384;
  p.colorSubMode = 0x4000;
  // Copies sleepTime, so it must follow the model-derived assignment above.
  p.autoSleepTime = p.sleepTime;
  p.sleepFlags = 1;
  p.bindFlags = metric ? 0 : 1;
  p.fitModeChar = '0';
  p.byte699 = 7;
  p.ramDiskSize = 0xFFFF;
  p.miscFlags = 4;
  p.traysPaper[0] = -1;
  p.traysPaper[1] = -2;
  p.traysPaper[2] = -1;
  p.mopyValue = -1;
  p.codePage = 1252;
  p.printerCalibration = 1;
  p.mediaTypePost = 10;
  p.mediaTypeEnv = 6;
  p.colorSubModeCopy = PrivateDevmode::kColorSubModeAuto;
  p.thinLineValue = 22;
  p.scalingSize = 100;

  // Values of the settings copy and printer data (xlconfig only for the first two).
  DWORD value = 0;
  if (config) {
    const WString init = InitPath(printer);
    // Printer data wins over the settings copy. On both paths 2 is stored as 0, so 5 stays 5 and 2
    // becomes 0.
    if (printer && model::ReadPrinterDword(printer, model::pd::kDEFQPS, &value)) {
      p.qps = static_cast<BYTE>(value == 2 ? 0 : value);
    } else {
      UINT qps = GetPrivateProfileIntW(TEXT("Default Setting"), TEXT("QPS"), 2, init.c_str());
      p.qps = static_cast<BYTE>(qps == 2 ? 0 : qps);
    }
    // From printer data any nonzero value turns the monitor on. From the settings copy, whose
    // default is 1, only values other than 0 and 1 do.
    if (printer && model::ReadPrinterDword(printer, model::pd::kDEFSTSMON, &value)) {
      p.statusMonitor = value != 0 ? 1 : 0;
    } else {
      UINT monitor =
          GetPrivateProfileIntW(TEXT("Default Setting"), TEXT("VxDPrinterStatus"), 1, init.c_str());
      p.statusMonitor = (monitor == 1 || monitor == 0) ? 0 : 1;
    }
  }
  if (printer && model::ReadPrinterDword(printer, model::pd::kDeviceType, &value)) {
    // DeviceType 1 gives 0 and any other readable value gives secure print. An unreadable value
    // leaves the zero from the clear.
    p.mopyFlags = value == 1 ? 0 : PrivateDevmode::kMopySecurePrint;
  }
  if (DuplexUnitInstalled(printer, m)) {
    p.deviceFlags |= 1;
    p.duplexFlags = PrivateDevmode::kDuplexUnitUsable;
  }

  // These copies take the public values chosen so far, before the settings master is read.
  p.paperNT = static_cast<WORD>(dm.dmPaperSize);
  p.fitPaperSize = static_cast<WORD>(dm.dmPaperSize);
  p.tray = static_cast<WORD>(dm.dmDefaultSource);
  p.anotherTray = static_cast<WORD>(dm.dmDefaultSource);
  p.copyOf548 = p.word548;
  p.copyOfWmarkOn = p.wmarkFlags & PrivateDevmode::kWatermarkOn;
  p.copyOfMultiPage = static_cast<DWORD>(p.multiPage);
  p.copyOfColor = static_cast<WORD>(dm.dmColor);
  p.copyOfCopies = static_cast<WORD>(dm.dmCopies);
  // The version IsValidPrivate requires.
  p.privateVersion = kPrivateVersion;

  ProcessorInfo local;
  // A caller's record lets the printer reads be shared across calls. Without one, a local record
  // is filled and then discarded.
  ProcessorInfo& info = processorInfo ? *processorInfo : local;
  FillProcessorInfo(printer, &info);
  // Overrides come first because collation depends on the storageFlags they set, and the ticket
  // comes after the stamp font it copies.
  ApplyPrinterOverrides(out, info);
  ApplyCollationAndScaling(out, nullptr, info);
  SetJobTicketDefaults(p, printer, dm.dmDefaultSource);

  // Only xlconfig with a printer applies the settings master. It runs after every other default,
  // so its values replace the factory ones.
  if (config && printer) {
    const WString master = ExInitPath(printer);
    ReadAllSettings(out, metric, nullptr, master.c_str());
  }
  // dmCollate takes whatever collate value the ticket holds at this point.
  dm.dmCollate = p.jobTicket.collate;
  return TRUE;
}

int32_t TenthsMmToModelUnits(int32_t tenths) {
  // Multiplies by 100 * 0.72566926 and truncates toward zero. 2100 tenths (210 mm) gives 152390,
  // close to 595.28 * 256.
  return static_cast<int32_t>(static_cast<double>(tenths) * 100.0 * 0.72566926);
}

int32_t ModelUnitsToTenthsMm(int32_t units) {
  // The inverse, also truncated, so a round trip can lose one tenth: 152390 gives 2099.
  return static_cast<int32_t>(static_cast<double>(units) * 1.3780382 / 100.0);
}

bool ResolvePaperForm(const BinaryModel& m, const DriverDevmode& d, PaperForm* form) {
  std::string keyword;
  if (!PaperKeyword(m, d.dm.dmPaperSize, &keyword)) {
    return false;
  }
  *form = PaperForm();
  form->formName = Widen(keyword);
  // Custom paper 256 takes its size from customWidth and customHeight in tenths of a millimetre,
  // whatever customUnit says. Its area spans the whole sheet from the zeros left by the reset.
  if (d.dm.dmPaperSize == 256) {
    form->custom = true;
    form->width = TenthsMmToModelUnits(d.priv.customWidth);
    form->height = TenthsMmToModelUnits(d.priv.customHeight);
    form->area[2] = form->width;
    form->area[3] = form->height;
    return true;
  }
  // Other papers are looked up by the same keyword in the PageSize feature. A model without a
  // matching page-size option gives false.
  const model::BinaryFeature* f = m.TypedFeature(model::kFeaturePageSize);
  size_t index = 0;
  if (!model::FindOption(m, f, keyword, &index)) {
    return false;
  }
  const model::BinaryPageSizeOption* o = m.PageSizeOption(f, index);
  if (!o) {
    return false;
  }
  form->width = o->width;
  form->height = o->height;
  for (int i = 0; i < 4; ++i) {
    form->area[i] = o->area[i];
  }
  return true;
}

}  // namespace xl
