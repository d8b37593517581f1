#include "common/settings_file.h"

#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/devmode_defaults.h"
#include "common/printer_data.h"

namespace xl {
namespace {

// The default text that marks a key as absent: a real value never reads so.
constexpr WCHAR kAbsent[] = TEXT("__##NOUSE##__");
constexpr size_t kValueBuffer = 200;
constexpr WCHAR kDefaultPaper[] = TEXT("Default Paper");
constexpr WCHAR kDefaultColor[] = TEXT("Default Color");
constexpr WCHAR kDefaultQps[] = TEXT("Default QPS");
constexpr WCHAR kDefaultWmark[] = TEXT("Default WMark");
constexpr WCHAR kWatermarkList[] = TEXT(":vlwatermark:");
constexpr WCHAR kSaveSetting[] = TEXT("SaveSetting");

// An administrator lock that is active makes a reader skip the keys it covers.
bool Locked(const PrivateDevmode& p, BYTE bit) {
  return (p.adminLock & PrivateDevmode::kLockActive) && (p.adminLock & bit);
}

WString Format(const char* format, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return Widen(buffer);
}

bool WriteText(LPCWSTR section, LPCWSTR key, WStringView value, LPCWSTR file) {
  WString v(value);
  return WritePrivateProfileStringW(section, key, v.c_str(), file) != FALSE;
}

// Reads keys of one section of one file.
class Reader {
 public:
  Reader(LPCWSTR file, LPCWSTR section = kDefaultSettingSection) : file_(file), section_(section) {}
  bool Get(LPCWSTR key, WString* value, size_t maximum = kValueBuffer - 1) const {
    return ReadSetting(section_, key, value, maximum, file_);
  }
  bool Decimal(LPCWSTR key, int* value) const {
    WString t;
    if (!Get(key, &t)) {
      return false;
    }
    *value = DecimalValue(t);
    return true;
  }
  bool Hex(LPCWSTR key, DWORD* value) const {
    WString t;
    if (!Get(key, &t)) {
      return false;
    }
    *value = HexValue(t);
    return true;
  }

 private:
  LPCWSTR file_;
  LPCWSTR section_;
};

bool DuplexUnitUsable(const PrivateDevmode& p) {
  return (p.accessories & PrivateDevmode::kAccessoryDuplexUnit) ||
         (p.deviceFlags & PrivateDevmode::kDeviceDuplexUnit);
}

// dmDuplex from duplexFlags: with duplex on and a usable unit (bits 8 and 9)
// the binding kind decides; otherwise simplex.
void ApplyDuplexRule(DriverDevmode* d) {
  PrivateDevmode& p = d->priv;
  if ((p.duplexFlags & PrivateDevmode::kDuplexOnUsableUnit) !=
      PrivateDevmode::kDuplexOnUsableUnit) {
    d->dm.dmDuplex = 1;
    return;
  }
  switch (p.duplexFlags & PrivateDevmode::kDuplexBindingMask) {
    case 1:
    case 4:
      d->dm.dmDuplex = 3;
      break;
    case 2:
    case 5: {
      bool portrait = d->dm.dmOrientation != 2;
      bool twoUp = p.multiPage == 2;
      d->dm.dmDuplex = (portrait == twoUp) ? 3 : 2;
      break;
    }
    case 0:
    case 3:
      d->dm.dmDuplex = 2;
      break;
    default:
      break;
  }
}

bool SmallPaperForFit(int paper) {
  return paper == 3 || paper == 8 || paper == 12;
}

void SetPaper(DriverDevmode* d, int paper) {
  d->priv.paperNT = static_cast<WORD>(paper);
  d->dm.dmPaperSize = static_cast<short>(paper);
}

WString SectionText(LPCWSTR section, LPCWSTR file) {
  std::vector<WCHAR> buffer(32767);
  DWORD n =
      GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), file);
  return WString(buffer.data(), n);
}

// "key=value" entries of a section text (each ended by a zero).
std::vector<std::pair<WString, WString>> Entries(WStringView section) {
  std::vector<std::pair<WString, WString>> out;
  size_t pos = 0;
  while (pos < section.size()) {
    size_t end = section.find(WCHAR(0), pos);
    if (end == WStringView::npos) {
      end = section.size();
    }
    WStringView line = section.substr(pos, end - pos);
    if (!line.empty()) {
      size_t eq = line.find('=');
      if (eq == WStringView::npos) {
        out.emplace_back(WString(line), WString());
      } else {
        out.emplace_back(WString(line.substr(0, eq)), WString(line.substr(eq + 1)));
      }
    }
    pos = end + 1;
  }
  return out;
}

bool CopySection(LPCWSTR section, LPCWSTR from, LPCWSTR to) {
  WString text = SectionText(section, from);
  text.push_back(0);
  return WritePrivateProfileSectionW(section, text.c_str(), to) != FALSE;
}

// The numbered names of a watermark list section ("0", "1", ... up to the
// first missing or empty entry).
std::vector<WString> WatermarkNames(LPCWSTR file) {
  std::vector<WString> names;
  for (int i = 0;; ++i) {
    WString key = Format("%d", i), name;
    if (!ReadSetting(kWatermarkList, key.c_str(), &name, kValueBuffer - 1, file) || name.empty()) {
      return names;
    }
    names.push_back(name);
  }
}

void ImportWatermarks(LPCWSTR target, LPCWSTR file) {
  const WString machine = WatermarkFilePath();
  std::vector<WString> known = WatermarkNames(machine.c_str());
  const std::vector<WString> shipped = WatermarkNames(file);
  for (const WString& name : shipped) {
    // A name becomes a section name of the machine's list.
    if (name.find_first_of(TEXT("[]=")) != WString::npos) {
      continue;
    }
    if (!SectionText(name.c_str(), machine.c_str()).empty()) {
      continue;
    }
    WString key = Format("%d", static_cast<int>(known.size()));
    if (WriteText(kWatermarkList, key.c_str(), name, machine.c_str()) &&
        CopySection(name.c_str(), file, machine.c_str())) {
      known.push_back(name);
    }
  }
  for (const auto& [key, value] : Entries(SectionText(kDefaultWmark, file))) {
    int n = DecimalValue(value);
    int index = n;
    if (n >= 0) {
      index = -1;
      if (static_cast<size_t>(n) < shipped.size()) {
        for (size_t i = 0; i < known.size(); ++i) {
          if (EqualsIgnoreCase(known[i], shipped[n])) {
            index = static_cast<int>(i);
            break;
          }
        }
      }
      if (index < 0) {
        continue;
      }
    }
    (void)WriteDecimal(target, key.c_str(), index, machine.c_str());
  }
}

void ExportWatermarks(LPCWSTR target, LPCWSTR file) {
  const WString machine = WatermarkFilePath();
  (void)CopySection(kWatermarkList, machine.c_str(), file);
  WString selection = SectionText(target, machine.c_str());
  selection.push_back(0);
  (void)WritePrivateProfileSectionW(kDefaultWmark, selection.c_str(), file);
  for (const WString& name : WatermarkNames(machine.c_str())) {
    (void)CopySection(name.c_str(), machine.c_str(), file);
  }
}

constexpr const WCHAR* kCalibKeys[8] = {
    TEXT("CalibDataSC"), TEXT("CalibDataSM"), TEXT("CalibDataSY"), TEXT("CalibDataSK"),
    TEXT("CalibDataC"),  TEXT("CalibDataM"),  TEXT("CalibDataY"),  TEXT("CalibDataK")};

WString SystemFolder(bool windows) {
  WCHAR buffer[MAX_PATH] = {};
  UINT n = windows ? GetWindowsDirectoryW(buffer, MAX_PATH) : GetSystemDirectoryW(buffer, MAX_PATH);
  WString folder(buffer, n < MAX_PATH ? n : 0);
  if (!folder.empty() && folder.back() != '\\') {
    folder.push_back('\\');
  }
  return folder;
}

}  // namespace

// ---- Values ---------------------------------------------------------------

bool ReadSetting(LPCWSTR section, LPCWSTR key, WString* value, size_t maximum, LPCWSTR file) {
  WCHAR buffer[kValueBuffer] = {};
  DWORD n = GetPrivateProfileStringW(section, key, kAbsent, buffer, kValueBuffer, file);
  WStringView text(buffer, n < kValueBuffer ? n : kValueBuffer - 1);
  if (text == WStringView(kAbsent)) {
    return false;
  }
  value->assign(text.substr(0, maximum));
  return true;
}

int DecimalValue(WStringView text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  bool negative = i < text.size() && text[i] == '-';
  if (negative || (i < text.size() && text[i] == '+')) {
    ++i;
  }
  long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    if (v > 0x7FFFFFFF) {
      v = 0x7FFFFFFF;
    }
    ++i;
  }
  return static_cast<int>(negative ? -v : v);
}

DWORD HexValue(WStringView text) {
  DWORD v = 0;
  for (WCHAR c : text) {
    DWORD digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    v = (v << 4) + digit;
  }
  return v;
}

WString ListText(WStringView text, int item) {
  size_t pos = 0;
  for (int i = 0; i < item; ++i) {
    size_t comma = text.find(',', pos);
    if (comma == WStringView::npos) {
      return WString();
    }
    pos = comma + 1;
  }
  size_t end = text.find(',', pos);
  return WString(text.substr(pos, end == WStringView::npos ? WStringView::npos : end - pos));
}

int ListDecimal(WStringView text, int item) {
  return DecimalValue(ListText(text, item));
}

DWORD ListHex(WStringView text, int item) {
  return HexValue(ListText(text, item));
}

bool WriteDecimal(LPCWSTR section, LPCWSTR key, int value, LPCWSTR file) {
  return WriteText(section, key, Format("%d", value), file);
}

bool WriteHex(LPCWSTR section, LPCWSTR key, DWORD value, LPCWSTR file) {
  return WriteText(section, key, Format("x%04x", static_cast<unsigned>(value)), file);
}

// ---- Locations ------------------------------------------------------------

WString ExInitPath(HANDLE printer) {
  WString folder;
  DWORD needed = 0;
  if (printer) {
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  }
  if (needed >= sizeof(DRIVER_INFO_2W) && needed < (1u << 20)) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
      auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data());
      if (info->pConfigFile) {
        folder = FolderOf(info->pConfigFile);
      }
    }
  }
  return folder + PrinterFileName(printer, model::pd::kExInit, TEXT("oekq5800.dat"));
}

WString InitPath(HANDLE printer) {
  return SystemFolder(false) + PrinterFileName(printer, model::pd::kInit, TEXT("odkq5800.dat"));
}

WString WatermarkFilePath() {
  return SystemFolder(true) + TEXT("VLWMARK.INI");
}

// ---- Readers ----------------------------------------------------------------

void ReadPaperAndTrays(DriverDevmode* d, bool metric, LPCWSTR file) {
  DEVMODEW& dm = d->dm;
  PrivateDevmode& p = d->priv;
  JobTicketBlock& t = p.jobTicket;
  Reader r(file);
  int v = 0;
  DWORD h = 0;
  WString text;
  bool custom = false;
  if (r.Decimal(TEXT("paper_NT"), &v)) {
    SetPaper(d, v);
    custom = v == 256;
  }
  WString paperName;
  if (r.Get(TEXT("UserName"), &paperName, 31)) {
    SetField(p.customPaperName, paperName);
    if (custom && Reader(file, kDefaultPaper).Get(paperName.c_str(), &text)) {
      p.customWidth = static_cast<WORD>(ListDecimal(text, 0));
      p.customHeight = static_cast<WORD>(ListDecimal(text, 1));
      p.customUnit = static_cast<WORD>(ListDecimal(text, 2));
    }
  }
  const bool layoutLocked = Locked(p, PrivateDevmode::kLockLayout);
  if (!layoutLocked) {
    if (r.Decimal(TEXT("MultiPage"), &v)) {
      p.multiPage = v;
    }
    if (r.Decimal(TEXT("PageOrder"), &v)) {
      t.pageOrder = static_cast<BYTE>(v);
    }
    if (r.Decimal(TEXT("MultiLine"), &v)) {
      t.nupFrame = (v == 0 || v == 2) ? static_cast<BYTE>(v) : 1;
    }
  }
  if (r.Hex(TEXT("orient"), &h) && (h == 1 || h == 2)) {
    dm.dmOrientation = static_cast<short>(h);
  }
  if (!Locked(p, PrivateDevmode::kLockCopies)) {
    if (r.Decimal(TEXT("copies"), &v)) {
      dm.dmCopies = static_cast<short>(v);
    }
    if (r.Decimal(TEXT("Collate"), &v)) {
      t.collate = v != 0 ? 1 : 0;
      dm.dmCollate = t.collate;
    }
  }
  if (r.Hex(TEXT("MediaType"), &h)) {
    p.mediaType = static_cast<WORD>(h);
  }
  if (r.Hex(TEXT("MediaTypePost"), &h)) {
    p.mediaTypePost = static_cast<WORD>(h);
  }
  if (r.Hex(TEXT("MediaTypeEnv"), &h)) {
    p.mediaTypeEnv = static_cast<WORD>(h);
  }
  if (!Locked(p, PrivateDevmode::kLockColor) && r.Decimal(TEXT("ColorMono"), &v)) {
    SetColorMono(p, v);
  }
  if (r.Decimal(TEXT("tray"), &v)) {
    p.tray = static_cast<WORD>(v);
    dm.dmDefaultSource = static_cast<short>(v);
  }
  if (r.Decimal(TEXT("AnotherTray"), &v)) {
    p.anotherTray = static_cast<WORD>(v);
  }
  if (r.Decimal(TEXT("Tray Separate Mode"), &v)) {
    p.traySeparate = v != 0 ? 1 : 0;
  }
  if (r.Decimal(TEXT("DefaultSource_NT"), &v)) {
    dm.dmDefaultSource = static_cast<short>(v);
  }
  if (r.Hex(TEXT("MDuplex"), &h)) {
    p.duplexFlags = static_cast<WORD>((p.duplexFlags & ~PrivateDevmode::kDuplexRequested) |
                                      (h & PrivateDevmode::kDuplexRequested));
    ApplyDuplexRule(d);
  }
  if ((p.duplexFlags & PrivateDevmode::kDuplexRequested) && p.booklet == 1) {
    if (!BookletAllowed(p, p.paperNT) || p.multiPage != 2) {
      p.booklet = 0;
      p.bookletPages = static_cast<DWORD>(p.multiPage);
    } else if ((p.bookletPages & 0xFF) != 3) {
      p.bookletPages &= 0xFFFFFF00u;
    }
  }
  if (!layoutLocked) {
    if (p.scaling != 1 && SmallPaperForFit(p.paperNT)) {
      p.fitPaperSize = metric ? 9 : 1;
      p.multiPage = 1;
      p.scaling = 1;
    }
    if (p.multiPage != 1) {
      p.scaling = 0;
    }
  }
}

void ReadQualityAndColor(DriverDevmode* d, LPCWSTR file) {
  PrivateDevmode& p = d->priv;
  Reader r(file);
  int v = 0;
  WString ignored;
  if (r.Decimal(TEXT("prtres"), &v)) {
    d->dm.dmPrintQuality = static_cast<short>(v);
  }
  (void)r.Get(TEXT("ResExt"), &ignored);
  if (r.Decimal(TEXT("UseApt"), &v)) {
    p.graphicsFlags = static_cast<WORD>(v ? (p.graphicsFlags | PrivateDevmode::kGraphicsUseApt)
                                          : (p.graphicsFlags & ~PrivateDevmode::kGraphicsUseApt));
  }
  if (r.Decimal(TEXT("ColorMode"), &v)) {
    p.colorMode = static_cast<BYTE>(v);
  }
  if (r.Decimal(TEXT("ImproveGray"), &v)) {
    p.improveGray = v != 0 ? 1 : 0;
  }
  if (r.Decimal(TEXT("EnhanceBlack"), &v)) {
    p.enhanceBlack = v != 0 ? 1 : 0;
  }
}

void ReadColorTable(DriverDevmode* d, int entry, LPCWSTR file) {
  Reader r(file, kDefaultColor);
  for (int i = 0; i < 12; ++i) {
    if (entry >= 0 && entry != i) {
      continue;
    }
    WString text;
    if (r.Get(Format("%d", i).c_str(), &text)) {
      for (int k = 0; k < 6; ++k) {
        d->priv.colorTable[i][k] = static_cast<SHORT>(ListDecimal(text, k));
      }
    }
  }
}

void ReadDuplexAndBooklet(DriverDevmode* d, LPCWSTR file) {
  PrivateDevmode& p = d->priv;
  Reader r(file);
  int v = 0;
  DWORD h = 0;
  if (r.Hex(TEXT("MDuplex"), &h)) {
    p.duplexFlags = static_cast<WORD>(h);
    if (!DuplexUnitUsable(p)) {
      p.duplexFlags &= ~PrivateDevmode::kDuplexUnitUsable;
    }
  }
  if (r.Decimal(TEXT("Booklet"), &v)) {
    p.booklet = static_cast<BYTE>(v);
  }
  if (r.Hex(TEXT("BookletType"), &h)) {
    p.bookletType = static_cast<WORD>(h);
  }
  if (r.Decimal(TEXT("BkMultiPage"), &v)) {
    p.bookletPages = static_cast<DWORD>(v);
  }
  if (r.Hex(TEXT("MBind"), &h)) {
    p.bindFlags = static_cast<BYTE>(h);
  }
  if (r.Decimal(TEXT("MEdge"), &v)) {
    p.bindMargin = static_cast<WORD>(v);
  }
  ApplyDuplexRule(d);
  if ((p.duplexFlags & PrivateDevmode::kDuplexRequested) && p.booklet == 1) {
    if (p.multiPage != 2 && Locked(p, PrivateDevmode::kLockLayout)) {
      p.booklet = 0;
      return;
    }
    p.multiPage = 2;
    if (!BookletAllowed(p, p.paperNT)) {
      SetPaper(d, 1);
    }
  }
}

void ReadWatermark(DriverDevmode* d, LPCWSTR watermarkTarget, LPCWSTR file) {
  PrivateDevmode& p = d->priv;
  JobTicketBlock& t = p.jobTicket;
  DWORD h = 0;
  if (!Locked(p, PrivateDevmode::kLockWatermark) && Reader(file).Hex(TEXT("WMark"), &h)) {
    p.wmarkFlags = h & 1;
    t.wmarkRop = (h & 0x08) ? JobTicketBlock::kWatermarkRopAnd : JobTicketBlock::kWatermarkRopCopy;
    t.wmarkFirstPageOnly = (h & 0x04) ? 1 : 0;
    DWORD placement = (h & 0x80) ? 16 : 0;
    if (h & 0x40) {
      placement |= 4;
    }
    if (h & 0x02) {
      placement |= 1;
    }
    t.wmarkPlacement = placement;
    t.wmarkFlags = 0;
  }
  WString current;
  if (watermarkTarget && Reader(file, kDefaultWmark).Get(TEXT("Current"), &current)) {
    ImportWatermarks(watermarkTarget, file);
  }
}

void ReadScaling(DriverDevmode* d, LPCWSTR file) {
  PrivateDevmode& p = d->priv;
  if (Locked(p, PrivateDevmode::kLockLayout)) {
    DWORD h = 0;
    if (Reader(file).Hex(TEXT("bImageProcess"), &h)) {
      p.imageProcess = static_cast<BYTE>(h);
    }
    return;
  }
  Reader r(file);
  const BYTE previousScaling = p.scaling;
  const WORD previousFit = p.fitPaperSize;
  int v = 0;
  DWORD h = 0;
  if (r.Hex(TEXT("Scaling"), &h)) {
    p.scaling = static_cast<BYTE>(h);
  }
  if (r.Decimal(TEXT("FitPaperSize_NT"), &v)) {
    p.fitPaperSize = static_cast<WORD>(v);
  }
  if (r.Decimal(TEXT("ScalingSize"), &v)) {
    p.scalingSize = static_cast<WORD>(v);
  }
  if (r.Hex(TEXT("bImageProcess"), &h)) {
    p.imageProcess = static_cast<BYTE>(h);
  }
  if (previousScaling == 1 && p.scaling != 1 && SmallPaperForFit(p.paperNT)) {
    SetPaper(d, previousFit);
  }
}

void ReadDeviceOptions(DriverDevmode* d, DWORD mask, LPCWSTR file, DWORD* qpsBits) {
  PrivateDevmode& p = d->priv;
  Reader r(file);
  WString text;
  int v = 0;
  DWORD h = 0;
  if (mask & kOptMopy) {
    if (r.Get(TEXT("Mopy"), &text)) {
      p.mopyFlags = static_cast<WORD>(ListHex(text, 0));
      p.mopyValue = static_cast<SHORT>(ListDecimal(text, 1));
    }
    if (r.Get(TEXT("MopyJob"), &text, 255)) {
      SetField(p.mopyJob, text);
    }
    if (r.Get(TEXT("MopyUser"), &text, 255)) {
      SetField(p.mopyUser, text);
    }
  }
  if ((mask & kOptEconomy) && r.Decimal(TEXT("Economy"), &v)) {
    p.economy = v != 0 ? 1 : 0;
  }
  if (mask & kOptQps) {
    if (r.Decimal(TEXT("QPS"), &v)) {
      p.qps = static_cast<BYTE>(v);
    }
    if (Reader(file, kDefaultQps).Hex(TEXT("Bits"), &h) && qpsBits) {
      *qpsBits = h;
    }
  }
  if ((mask & kOptSleep) && r.Get(TEXT("Sleep"), &text)) {
    p.sleepTime = static_cast<WORD>(ListDecimal(text, 0));
    p.sleepFlags = ListHex(text, 1);
  }
  if ((mask & kOptMacro) && r.Get(TEXT("Macro"), &text)) {
    DWORD flags = ListHex(text, 0);
    p.macroOverlay = (flags & 0x04) ? 1 : 0;
    p.macroFlags = static_cast<BYTE>(flags & ~0x04u);
    p.macroId = static_cast<DWORD>(ListDecimal(text, 1));
    p.macroMode = static_cast<BYTE>(ListDecimal(text, 2));
    SetField(p.macroName, WStringView(ListText(text, 3)).substr(0, 24));
  }
  if (mask & kOptFonts) {
    if (r.Decimal(TEXT("CompressionMode"), &v)) {
      p.compressionMode = static_cast<WORD>(v);
    }
    if (r.Decimal(TEXT("ttraster"), &v)) {
      p.ttMode = static_cast<BYTE>(v);
      p.optionFlags &= ~PrivateDevmode::kOptionTrueTypeModes;
      if (v == 2) {
        p.optionFlags |= PrivateDevmode::kOptionTrueTypeBitmaps;
      } else if (v != 1) {
        p.optionFlags |= PrivateDevmode::kOptionTrueTypeDownload;
      }
    }
    auto bit = [&](LPCWSTR key, DWORD flag) {
      if (r.Decimal(key, &v)) {
        p.optionFlags = v ? (p.optionFlags | flag) : (p.optionFlags & ~flag);
      }
    };
    bit(TEXT("UseTTFonts"), 1u << 7);
    bit(TEXT("EnhanceLine"), 1u << 21);
    bit(TEXT("BrushPattern"), 1u << 19);
  }
  if ((mask & kOptRet) && r.Decimal(TEXT("RET"), &v)) {
    p.ret = static_cast<WORD>(v);
  }
  if ((mask & kOptPageProtect) && r.Decimal(TEXT("pgprotect"), &v)) {
    p.pageProtect = static_cast<WORD>(v);
  }
  if ((mask & kOptStamp) && r.Hex(TEXT("DtWmarkFlag"), &h)) {
    p.dtWmarkFlag = (p.dtWmarkFlag & ~PrivateDevmode::kStampOn) | (h & PrivateDevmode::kStampOn);
  }
  if ((mask & kOptPosterAutoRes) && r.Decimal(TEXT("PosterAutoRes"), &v)) {
    p.miscFlags = v ? (p.miscFlags | PrivateDevmode::kMiscPosterAutoRes)
                    : (p.miscFlags & ~PrivateDevmode::kMiscPosterAutoRes);
  }
  if (mask & kOptCalibration) {
    if (r.Decimal(TEXT("UseCalibData"), &v)) {
      p.useCalibData = static_cast<DWORD>(v);
    }
    for (int row = 0; row < 8; ++row) {
      if (r.Get(kCalibKeys[row], &text)) {
        for (int k = 0; k < 11; ++k) {
          p.calibData[row][k] = static_cast<BYTE>(ListDecimal(text, k));
        }
      }
    }
  }
}

void ReadStamp(DriverDevmode* d, LPCWSTR file) {
  PrivateDevmode& p = d->priv;
  Reader r(file);
  WString text;
  DWORD h = 0;
  if (r.Hex(TEXT("DtWmarkFlag"), &h)) {
    p.dtWmarkFlag = (p.dtWmarkFlag & PrivateDevmode::kStampOn) | (h & ~PrivateDevmode::kStampOn);
  }
  if (r.Hex(TEXT("IDWMark"), &h)) {
    p.jobTicket.idStampNumber = static_cast<WORD>(h);
  }
  if (r.Get(TEXT("IDWMarkName"), &text, 63)) {
    SetField(p.jobTicket.idStampName, text);
  }
  if (r.Get(TEXT("DtWmarkFont_NT"), &text)) {
    LOGFONTW& f = p.dtWmarkFont;
    f.lfHeight = ListDecimal(text, 0);
    f.lfWidth = ListDecimal(text, 1);
    f.lfEscapement = ListDecimal(text, 2);
    f.lfOrientation = ListDecimal(text, 3);
    f.lfWeight = ListDecimal(text, 4);
    f.lfItalic = static_cast<BYTE>(ListDecimal(text, 5));
    f.lfUnderline = static_cast<BYTE>(ListDecimal(text, 6));
    f.lfStrikeOut = static_cast<BYTE>(ListDecimal(text, 7));
    f.lfCharSet = static_cast<BYTE>(ListDecimal(text, 8));
    f.lfOutPrecision = static_cast<BYTE>(ListDecimal(text, 9));
    f.lfClipPrecision = static_cast<BYTE>(ListDecimal(text, 10));
    f.lfQuality = static_cast<BYTE>(ListDecimal(text, 11));
    f.lfPitchAndFamily = static_cast<BYTE>(ListHex(text, 12));
    SetField(f.lfFaceName, WStringView(ListText(text, 13)).substr(0, 31));
    p.dtWmarkColor = ListHex(text, 14);
    p.dtWmarkBack = ListHex(text, 15);
  }
}

void ReadAccessories(DriverDevmode* d, LPCWSTR file) {
  PrivateDevmode& p = d->priv;
  Reader r(file);
  WString text;
  int v = 0;
  DWORD h = 0;
  if (r.Get(TEXT("Accessories"), &text)) {
    p.accessories = (ListHex(text, 0) & 0xFFFF) | ((ListHex(text, 1) & 0xFFFF) << 16);
  }
  if (r.Hex(TEXT("OptionalAccessories"), &h)) {
    p.optionalAccessories = static_cast<WORD>(h);
  }
  if (r.Decimal(TEXT("RAMDISKSIZE"), &v)) {
    p.ramDiskSize = static_cast<WORD>(v);
  }
  if (r.Decimal(TEXT("PrinterMemory"), &v)) {
    p.printerMemory = static_cast<WORD>(v);
  }
  if (p.accessories & PrivateDevmode::kAccessoryStorage) {
    p.storageFlags = static_cast<BYTE>((p.storageFlags | PrivateDevmode::kStoragePresent) &
                                       ~PrivateDevmode::kStorageRamDisk);
  } else if ((p.optionalAccessories & 1) && p.ramDiskSize != 0) {
    p.storageFlags |= PrivateDevmode::kStorageRamDiskPresent;
  } else {
    p.storageFlags &= static_cast<BYTE>(~PrivateDevmode::kStorageRamDiskPresent);
  }
  if ((p.accessories & PrivateDevmode::kAccessoryLowerTray) == 0) {
    if (d->dm.dmDefaultSource == 2) {
      d->dm.dmDefaultSource = 7;
    }
    if (p.tray == 2) {
      p.tray = 7;
    }
    if (p.anotherTray == 2) {
      p.anotherTray = 7;
    }
  }
  if (!DuplexUnitUsable(p)) {
    p.duplexFlags &= ~PrivateDevmode::kDuplexUnitUsable;
  }
}

// ---- Writers ----------------------------------------------------------------

void WritePaperAndTrays(const DriverDevmode& d, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const LPCWSTR s = kDefaultSettingSection;
  (void)WriteDecimal(s, TEXT("paper_NT"), p.paperNT, file);
  const WString name = FieldText(p.customPaperName);
  (void)WriteText(s, TEXT("UserName"), name, file);
  if (p.paperNT == 256 && !name.empty()) {
    (void)WriteText(kDefaultPaper, name.c_str(),
                    Format("%d,%d,%d", p.customWidth, p.customHeight, p.customUnit), file);
  }
  (void)WriteDecimal(s, TEXT("MultiPage"), p.multiPage, file);
  (void)WriteDecimal(s, TEXT("PageOrder"), p.jobTicket.pageOrder, file);
  (void)WriteDecimal(s, TEXT("MultiLine"), p.jobTicket.nupFrame, file);
  (void)WriteHex(s, TEXT("orient"), static_cast<WORD>(d.dm.dmOrientation), file);
  (void)WriteDecimal(s, TEXT("copies"), d.dm.dmCopies, file);
  (void)WriteDecimal(s, TEXT("Collate"), p.jobTicket.collate, file);
  (void)WriteHex(s, TEXT("MediaType"), p.mediaType, file);
  (void)WriteHex(s, TEXT("MediaTypePost"), p.mediaTypePost, file);
  (void)WriteHex(s, TEXT("MediaTypeEnv"), p.mediaTypeEnv, file);
  (void)WriteDecimal(s, TEXT("ColorMono"), ColorMonoValue(p), file);
  (void)WriteDecimal(s, TEXT("tray"), p.tray, file);
  (void)WriteDecimal(s, TEXT("AnotherTray"), p.anotherTray, file);
  (void)WriteDecimal(s, TEXT("Tray Separate Mode"), p.traySeparate, file);
  (void)WriteDecimal(s, TEXT("DefaultSource_NT"), d.dm.dmDefaultSource, file);
  (void)WriteText(s, TEXT("TraysPaper_NT"),
                  Format("-2,-2,%d,%d,%d,%d,%d,%d,-2,-2", p.traysPaper[0], p.traysPaper[0],
                         p.traysPaper[1], p.traysPaper[1], p.traysPaper[2], p.traysPaper[2]),
                  file);
}

void WriteQualityAndColor(const DriverDevmode& d, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const LPCWSTR s = kDefaultSettingSection;
  (void)WriteDecimal(s, TEXT("prtres"), d.dm.dmPrintQuality, file);
  (void)WriteDecimal(s, TEXT("UseApt"), (p.graphicsFlags & PrivateDevmode::kGraphicsUseApt) ? 1 : 0,
                     file);
  (void)WriteDecimal(s, TEXT("ColorMode"), p.colorMode, file);
  (void)WriteDecimal(s, TEXT("ImproveGray"), p.improveGray, file);
  (void)WriteDecimal(s, TEXT("EnhanceBlack"), p.enhanceBlack, file);
}

void WriteColorTable(const DriverDevmode& d, int entry, LPCWSTR file) {
  for (int i = 0; i < 12; ++i) {
    if (entry >= 0 && entry != i) {
      continue;
    }
    const SHORT* c = d.priv.colorTable[i];
    (void)WriteText(kDefaultColor, Format("%d", i).c_str(),
                    Format("%d,%d,%d,%d,%d,%d", c[0], c[1], c[2], c[3], c[4], c[5]), file);
  }
}

void WriteDuplexAndBooklet(const DriverDevmode& d, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const LPCWSTR s = kDefaultSettingSection;
  (void)WriteHex(s, TEXT("MDuplex"), p.duplexFlags, file);
  (void)WriteDecimal(s, TEXT("Booklet"), p.booklet, file);
  (void)WriteHex(s, TEXT("BookletType"), p.bookletType, file);
  (void)WriteDecimal(s, TEXT("BkMultiPage"), static_cast<int>(p.bookletPages), file);
  (void)WriteHex(s, TEXT("MBind"), p.bindFlags, file);
  (void)WriteDecimal(s, TEXT("MEdge"), p.bindMargin, file);
}

void WriteWatermark(const DriverDevmode& d, LPCWSTR watermarkTarget, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const JobTicketBlock& t = p.jobTicket;
  DWORD v = p.wmarkFlags & PrivateDevmode::kWatermarkOn;
  if (t.wmarkRop == JobTicketBlock::kWatermarkRopAnd) {
    v |= 0x08;
  }
  if (t.wmarkFirstPageOnly == 1) {
    v |= 0x04;
  }
  switch (t.wmarkPlacement) {
    case 1:
      v |= 0x02;
      break;
    case 4:
      v |= 0x40;
      break;
    case 16:
      v |= 0x80;
      break;
    default:
      v |= 0x20;
  }
  (void)WriteHex(kDefaultSettingSection, TEXT("WMark"), v, file);
  if (watermarkTarget) {
    ExportWatermarks(watermarkTarget, file);
  }
}

void WriteScaling(const DriverDevmode& d, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const LPCWSTR s = kDefaultSettingSection;
  (void)WriteHex(s, TEXT("Scaling"), p.scaling, file);
  (void)WriteDecimal(s, TEXT("FitPaperSize_NT"), p.fitPaperSize, file);
  (void)WriteDecimal(s, TEXT("ScalingSize"), p.scalingSize, file);
  (void)WriteHex(s, TEXT("bImageProcess"), p.imageProcess, file);
}

void WriteDeviceOptions(const DriverDevmode& d, DWORD mask, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const LPCWSTR s = kDefaultSettingSection;
  if (mask & kOptMopy) {
    (void)WriteText(s, TEXT("Mopy"), Format("x%04X,%d", p.mopyFlags & ~7u, -1), file);
    (void)WriteText(s, TEXT("MopyJob"), FieldText(p.mopyJob), file);
    (void)WriteText(s, TEXT("MopyUser"), FieldText(p.mopyUser), file);
  }
  if (mask & kOptEconomy) {
    (void)WriteDecimal(s, TEXT("Economy"), p.economy, file);
  }
  if (mask & kOptQps) {
    (void)WriteDecimal(s, TEXT("QPS"), p.qps, file);
  }
  if (mask & kOptSleep) {
    (void)WriteText(s, TEXT("Sleep"),
                    Format("%d,x%04X", p.sleepTime, static_cast<unsigned>(p.sleepFlags)), file);
  }
  if (mask & kOptMacro) {
    DWORD flags = p.macroFlags | (p.macroOverlay ? 0x04u : 0u);
    WString value = Format("x%04X,%d,%d,", static_cast<unsigned>(flags),
                           static_cast<int>(p.macroId), p.macroMode) +
                    FieldText(p.macroName);
    (void)WriteText(s, TEXT("Macro"), value, file);
  }
  if (mask & kOptFonts) {
    (void)WriteDecimal(s, TEXT("CompressionMode"), p.compressionMode, file);
    (void)WriteDecimal(s, TEXT("ttraster"), p.ttMode, file);
    (void)WriteDecimal(s, TEXT("UseTTFonts"), (p.optionFlags >> 7) & 1, file);
    (void)WriteDecimal(s, TEXT("EnhanceLine"), (p.optionFlags >> 21) & 1, file);
    (void)WriteDecimal(s, TEXT("BrushPattern"), (p.optionFlags >> 19) & 1, file);
  }
  if (mask & kOptRet) {
    (void)WriteDecimal(s, TEXT("RET"), p.ret, file);
  }
  if (mask & kOptPageProtect) {
    (void)WriteDecimal(s, TEXT("pgprotect"), p.pageProtect, file);
  }
  if (mask & kOptStamp) {
    const LOGFONTW& f = p.dtWmarkFont;
    (void)WriteHex(s, TEXT("DtWmarkFlag"), p.dtWmarkFlag, file);
    (void)WriteHex(s, TEXT("IDWMark"), p.jobTicket.idStampNumber, file);
    (void)WriteText(s, TEXT("IDWMarkName"), FieldText(p.jobTicket.idStampName), file);
    WString font =
        Format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,x%02x,", static_cast<int>(f.lfHeight),
               static_cast<int>(f.lfWidth), static_cast<int>(f.lfEscapement),
               static_cast<int>(f.lfOrientation), static_cast<int>(f.lfWeight), f.lfItalic,
               f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision,
               f.lfQuality, f.lfPitchAndFamily) +
        FieldText(f.lfFaceName) +
        Format(",x%08x,x%08x", static_cast<unsigned>(p.dtWmarkColor),
               static_cast<unsigned>(p.dtWmarkBack));
    (void)WriteText(s, TEXT("DtWmarkFont_NT"), font, file);
  }
  if (mask & kOptPosterAutoRes) {
    (void)WriteDecimal(s, TEXT("PosterAutoRes"), (p.miscFlags >> 2) & 1, file);
  }
  if (mask & kOptCalibration) {
    (void)WriteDecimal(s, TEXT("UseCalibData"), static_cast<int>(p.useCalibData), file);
    for (int row = 0; row < 8; ++row) {
      const BYTE* c = p.calibData[row];
      (void)WriteText(s, kCalibKeys[row],
                      Format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", c[0], c[1], c[2], c[3], c[4], c[5],
                             c[6], c[7], c[8], c[9], c[10]),
                      file);
    }
  }
}

void WriteAccessories(const DriverDevmode& d, LPCWSTR file) {
  const PrivateDevmode& p = d.priv;
  const LPCWSTR s = kDefaultSettingSection;
  (void)WriteText(s, TEXT("Accessories"),
                  Format("x%04x,x%04x", static_cast<unsigned>(p.accessories & 0xFFFF),
                         static_cast<unsigned>(p.accessories >> 16)),
                  file);
  (void)WriteHex(s, TEXT("OptionalAccessories"), p.optionalAccessories, file);
  (void)WriteDecimal(s, TEXT("RAMDISKSIZE"), p.ramDiskSize, file);
  (void)WriteDecimal(s, TEXT("PrinterMemory"), p.printerMemory, file);
}

void ReadAllSettings(DriverDevmode* d, bool metric, LPCWSTR watermarkTarget, LPCWSTR file) {
  ReadPaperAndTrays(d, metric, file);
  ReadQualityAndColor(d, file);
  ReadColorTable(d, -1, file);
  ReadDuplexAndBooklet(d, file);
  ReadWatermark(d, watermarkTarget, file);
  ReadScaling(d, file);
  ReadDeviceOptions(d, kOptAll, file);
  ReadStamp(d, file);
  ReadAccessories(d, file);
}

bool SaveAllSettings(const DriverDevmode& d, LPCWSTR watermarkTarget, LPCWSTR file) {
  int save = 0;
  if (!Reader(file).Decimal(kSaveSetting, &save) || save != 1) {
    return false;
  }
  WritePaperAndTrays(d, file);
  WriteQualityAndColor(d, file);
  WriteColorTable(d, -1, file);
  WriteDuplexAndBooklet(d, file);
  WriteWatermark(d, watermarkTarget, file);
  WriteScaling(d, file);
  WriteDeviceOptions(d, kOptAll, file);
  WriteAccessories(d, file);
  (void)WriteDecimal(kDefaultSettingSection, kSaveSetting, 0, file);
  return true;
}

DWORD ReadModelFeatures(LPCWSTR masterFile) {
  int value = 0;
  return Reader(masterFile, TEXT("MultiModelSect")).Decimal(TEXT("ModelFeatures"), &value)
             ? static_cast<DWORD>(value)
             : 0;
}

bool CopySettingsFile(LPCWSTR from, LPCWSTR to, bool keyByKey) {
  std::vector<WCHAR> names(32767);
  DWORD n = GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), from);
  if (n == 0) {
    return false;
  }
  bool ok = true;
  for (size_t pos = 0; pos < n && names[pos] != 0;) {
    WString section(names.data() + pos);
    pos += section.size() + 1;
    WString text = SectionText(section.c_str(), from);
    if (keyByKey) {
      for (const auto& [key, value] : Entries(text)) {
        ok = WriteText(section.c_str(), key.c_str(), WStringView(value).substr(0, 100), to) && ok;
      }
    } else {
      // Whole entries only, up to 2000 characters of the section.
      WString cut;
      for (const auto& [key, value] : Entries(text)) {
        WString line = key + TEXT("=") + value;
        if (cut.size() + line.size() + 1 > 2000) {
          break;
        }
        cut += line;
        cut.push_back(0);
      }
      cut.push_back(0);
      ok = WritePrivateProfileSectionW(section.c_str(), cut.c_str(), to) != FALSE && ok;
    }
  }
  return ok;
}

}  // namespace xl
