/*
 * Fills a device context's colour parameters from its settings and then loads the colour table and
 * calibration curves those parameters need. SetupColorParams clears the state and points colorLut
 * and curves into the work area. It then either carries the previous context's modes, adjustments
 * and, when they still match, its table and curves, or derives them from the settings.
 * LoadColorTables must follow: it builds the curves first, then loads the table, because the
 * table's black amounts pass through the curves. Auto mode is resolved to Vivid or Match Monitor
 * for each page and restored afterwards.
 */
#include "render/raster/color_setup.h"

#include <winddi.h>
#include <winspool.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/devmode_defaults.h"

namespace xl::raster {
namespace {

// Needs the whole block, table area and curve area together; a shorter area leaves both buffers
// null, and carry-over copies only between two full blocks.
bool TableFits(std::span<const BYTE> area) {
  return area.size() >= kColorBlockBytes;
}

// Maps the settings' colorMode: 1, 2 and 5 give Vivid, 6 Auto, 255 None, and every other value (0
// included) Match Monitor.
WORD ConversionModeOf(BYTE colorMode) {
  switch (colorMode) {
    case 1:
    case 2:
    case 5:
      return kModeVivid;
    case 6:
      return kModeAuto;
    case 255:
      return kModeNone;
    default:
      return kModeMatchMonitor;
  }
}

bool IsTransparency(const PrivateDevmode& s) {
  return s.mediaType == 3;
}

// The curves depend on the layout (colour or black alone), the CAPT tables
// and the curve type.
int CurveTypeOf(const ColorParams& cp, const PrivateDevmode& s) {
  return CurveType(s.economy != 0, IsTransparency(s), cp.conversionMode == kModeNone);
}

// Steps shared by a new and a carried-over state: the colour switch and what
// follows from it.
void TakeColorSwitch(ColorParams& cp, const PrivateDevmode& s, BYTE colorCode) {
  // improveGray is forced to 0 in greyscale, so the flag from the settings only takes effect when
  // the job prints in colour.
  cp.captMode = (s.graphicsFlags & PrivateDevmode::kGraphicsUseApt) ? 1 : 0;
  cp.enhanceBlack = s.enhanceBlack;
  cp.colorOn = colorCode == 2 ? 1 : 0;
  cp.improveGray = cp.colorOn ? s.improveGray : 0;
}

// The table area comes first and the curves start kColorLutBytes (39,304) in; with both pointers
// null, LoadColorTables skips building and loading.
void SetBuffers(ColorParams& cp, std::span<BYTE> workArea) {
  if (TableFits(workArea)) {
    cp.colorLut = workArea.data();
    cp.curves = workArea.data() + kColorLutBytes;
  } else {
    cp.colorLut = nullptr;
    cp.curves = nullptr;
  }
}

// LoadTable later reads colorModel and the greyscale bit set here to choose between the four None
// curves and the Mono curve.
void MarkColorModel(PrivateDevmode& s, const ColorParams& cp) {
  s.colorModel = 2;
  if (cp.colorOn) {
    s.optionFlags &= ~PrivateDevmode::kOptionGreyscale;
  } else {
    s.optionFlags |= PrivateDevmode::kOptionGreyscale;
  }
}

// Modes and adjustments come from the previous state, not the settings; only the colour switch,
// already taken by TakeColorSwitch, comes from the new settings.
void CarryOver(ColorState& cs,
               const PrivateDevmode& s,
               std::span<BYTE> workArea,
               const PreviousColor& prev) {
  ColorParams& cp = cs.params;
  const ColorParams& old = prev.state.params;
  cp.brightness = old.brightness;
  cp.contrast = old.contrast;
  cp.redOffset = old.redOffset;
  cp.greenOffset = old.greenOffset;
  cp.blueOffset = old.blueOffset;
  cp.saturation = old.saturation;
  cp.adjustFlag = old.adjustFlag;
  cp.pureBlack = old.pureBlack;
  cp.twoColorMode = old.twoColorMode;
  cp.conversionMode = old.conversionMode;
  cs.tableIndex = s.colorTableIndex;

  // The adjustments are recomputed when the job switches between colour and
  // greyscale: greyscale has no channel offsets or saturation.
  const bool previousColor = (prev.settings.optionFlags & PrivateDevmode::kOptionGreyscale) == 0;
  // The previous colour switch is read from the greyscale bit that MarkColorModel left in the
  // previous settings; switching from greyscale to colour, for example, reloads the adjustments at
  // the new index.
  if ((cp.colorOn != 0) != previousColor) {
    UpdateAdjustments(cs, s);
  }

  // memmove stays correct even if both spans refer to the same block.
  const bool copyable = TableFits(workArea) && TableFits(prev.workArea);
  // The table index is not compared because it only selects adjustments; the table itself depends
  // on CAPT, Improve Gray, the mode and the colour switch.
  const bool sameTable = prev.state.tableState == kColorLoaded && old.captMode == cp.captMode &&
                         old.improveGray == cp.improveGray &&
                         old.conversionMode == cp.conversionMode && old.colorOn == cp.colorOn;
  if (copyable && sameTable) {
    std::memmove(workArea.data(), prev.workArea.data(), kColorLutBytes);
    cp.blackC = old.blackC;
    cp.blackM = old.blackM;
    cp.blackY = old.blackY;
    cp.blackK = old.blackK;
    // The whole title buffer is copied, and its last byte is set to NUL so the title ends within
    // the buffer even if the old one did not.
    std::memcpy(cs.title, prev.state.title, sizeof cs.title);
    cs.title[kMaxTitleChars] = '\0';
    cs.tableState = kColorLoaded;
  }
  // Beside CAPT and the curve type, the curves' layout follows the colour
  // switch (black alone at the start in greyscale).
  const bool sameCurves = prev.state.curveState == kColorLoaded && old.captMode == cp.captMode &&
                          old.colorOn == cp.colorOn &&
                          CurveTypeOf(old, prev.settings) == CurveTypeOf(cp, s);
  // If the table was copied but the curves were not, LoadColorTables rebuilds the curves and marks
  // the table to load again, so the table is reloaded as well.
  if (copyable && sameCurves) {
    std::memmove(workArea.data() + kColorLutBytes, prev.workArea.data() + kColorLutBytes,
                 kCurvesBytes);
    cs.curveState = kColorLoaded;
  }
}

enum class TableChoice { kMatchMonitor, kVivid, kNone, kMono };

// Greyscale always uses Mono, whatever the mode; Auto is replaced before loading, and any mode
// other than None or Vivid gives Match Monitor.
TableChoice ChooseTable(const ColorParams& cp) {
  if (!cp.colorOn) {
    return TableChoice::kMono;
  }
  switch (cp.conversionMode) {
    case kModeNone:
      return TableChoice::kNone;
    case kModeVivid:
      return TableChoice::kVivid;
    default:
      return TableChoice::kMatchMonitor;
  }
}

WORD KindOf(TableChoice choice) {
  switch (choice) {
    case TableChoice::kVivid:
      return kKindVivid;
    case TableChoice::kNone:
      return kKindNone;
    case TableChoice::kMono:
      return kKindMono;
    default:
      return kKindMatchMonitor;
  }
}

// The library's record for the table, copied into the table area; FALSE when
// the library, the resource or a usable record is missing.
BOOL InstallFromLibrary(ColorState& cs, HANDLE module, bool vivid) {
  ColorParams& cp = cs.params;
  ULONG size = 0;
  const UINT number = ColorTableResource(vivid, cp.captMode != 0, cp.improveGray != 0);
  auto* data = static_cast<const BYTE*>(
      EngFindResource(module, static_cast<int>(number), kColorTableResourceType, &size));
  if (data == nullptr || size == 0) {
    return FALSE;
  }
  std::optional<ColorTableView> view = ParseColorTableRecord({data, size});
  if (!view || !InstallColorTable(*view, kColorLutBytes, cp)) {
    return FALSE;
  }
  std::memcpy(cs.title, view->title.data(), view->title.size());
  cs.title[view->title.size()] = '\0';
  return TRUE;
}

// On failure only the title is emptied; InstallColorTable copies nothing then, so the table area
// keeps its previous contents, and the caller still marks the table loaded.
void InstallBuiltin(ColorState& cs, TableChoice choice, size_t bytes) {
  ColorParams& cp = cs.params;
  std::optional<ColorTableView> view = ParseColorTableRecord(
      BuiltinColorTable(KindOf(choice), cp.captMode != 0, cp.improveGray != 0));
  if (!view || !InstallColorTable(*view, bytes, cp)) {
    cs.title[0] = '\0';
    return;
  }
  std::memcpy(cs.title, view->title.data(), view->title.size());
  cs.title[view->title.size()] = '\0';
}

void LoadTable(ColorState& cs, const PrivateDevmode& s, LPCWSTR dataFileName) {
  ColorParams& cp = cs.params;
  const TableChoice choice = ChooseTable(cp);
  // With None in colour, 1024 bytes (four curves) are installed; in greyscale, 256 bytes of the
  // Mono curve.
  if (choice == TableChoice::kNone || choice == TableChoice::kMono) {
    // The four None curves in colour, the Mono curve alone in greyscale.
    const bool fourCurves = s.colorModel == 2 &&
                            (s.optionFlags & PrivateDevmode::kOptionGreyscale) == 0 &&
                            choice == TableChoice::kNone;
    InstallBuiltin(cs, choice, fourCurves ? kNoneTableBytes : kMonoTableBytes);
    cs.tableState = kColorLoaded;
    return;
  }

  // Falls back to the built-in grid if the path is empty, the library fails to load or its record
  // is unusable. The module is freed at once because InstallColorTable has already copied the data
  // into the table area.
  BOOL installed = FALSE;
  std::basic_string<WCHAR> path = ColorLibraryPath(dataFileName);
  HANDLE module = path.empty() ? nullptr : EngLoadModule(path.data());
  if (module != nullptr) {
    installed = InstallFromLibrary(cs, module, choice == TableChoice::kVivid);
    EngFreeModule(module);
  }
  if (!installed) {
    InstallBuiltin(cs, choice, kColorLutBytes);
  }
  // Needs the curves, which LoadColorTables has built before calling here.
  SetBlackAmounts(cp);
  cs.tableState = kColorLoaded;
}

}  // namespace

// An index of 12 or more passes an all-zero adjustment set to SetAdjustments.
void UpdateAdjustments(ColorState& cs, const PrivateDevmode& settings) {
  SHORT adj[6] = {};
  if (cs.tableIndex < 12) {
    std::memcpy(adj, settings.colorTable[cs.tableIndex], sizeof adj);
  }
  SetAdjustments(cs.params, adj);
}

// Resetting cs first leaves every field not set below at zero, and both states start as to-load.
void SetupColorParams(ColorState& cs,
                      PrivateDevmode& settings,
                      BYTE colorCode,
                      std::span<BYTE> workArea,
                      const PreviousColor* previous) {
  cs = ColorState{};
  cs.tableState = kColorToLoad;
  cs.curveState = kColorToLoad;
  ColorParams& cp = cs.params;
  SetBuffers(cp, workArea);
  TakeColorSwitch(cp, settings, colorCode);

  if (previous != nullptr) {
    CarryOver(cs, settings, workArea, *previous);
  } else {
    // New state in colour: pureBlack is the inverse of enhanceBlack, and twoColorMode takes the
    // masked sub-mode only when the variant bit is set. In greyscale, mode None is used with
    // neither pure black nor a two-colour mode.
    if (cp.colorOn) {
      cp.pureBlack = settings.enhanceBlack ? 0 : 1;
      cp.twoColorMode =
          (settings.colorSubMode & PrivateDevmode::kColorSubModeVariant)
              ? static_cast<SHORT>(settings.colorSubMode & PrivateDevmode::kColorSubModeVariantMask)
              : 0;
      cp.conversionMode = ConversionModeOf(settings.colorMode);
    } else {
      cp.pureBlack = 0;
      cp.twoColorMode = 0;
      cp.conversionMode = kModeNone;
    }
    cs.tableIndex = settings.colorTableIndex;
    UpdateAdjustments(cs, settings);
  }
  MarkColorModel(settings, cp);
}

void LoadColorTables(ColorState& cs,
                     PrivateDevmode& settings,
                     bool photoPage,
                     const ColorSources& sources) {
  ColorParams& cp = cs.params;
  const bool autoMode = cp.conversionMode == kModeAuto;
  // colorModel, colorMode and graphicsFlags are set only for the ColorTableIndex call and restored
  // right after. A new index reloads the adjustments and marks the table to load.
  if (autoMode) {
    // The page decides the family; the index comes from the same rule as the
    // settings' own, with the family's colour mode put in for the moment.
    const WORD colorModel = settings.colorModel;
    const BYTE colorMode = settings.colorMode;
    const WORD graphicsFlags = settings.graphicsFlags;
    settings.colorModel = 2;
    settings.colorMode = photoPage ? 5 : 0;
    settings.graphicsFlags = cp.captMode ? PrivateDevmode::kGraphicsUseApt : 0;
    const DWORD index = ColorTableIndex(settings);
    settings.colorModel = colorModel;
    settings.colorMode = colorMode;
    settings.graphicsFlags = graphicsFlags;
    if (index != cs.tableIndex) {
      cs.tableIndex = index;
      UpdateAdjustments(cs, settings);
      cs.tableState = kColorToLoad;
    }
    // The resolved mode is in place while curves and table are chosen below; putting Auto back at
    // the end lets the next page decide again.
    cp.conversionMode = photoPage ? kModeVivid : kModeMatchMonitor;
  }

  // Curves are rebuilt only when not loaded, and always before the table, whose black amounts
  // depend on them.
  if (cs.curveState != kColorLoaded && cp.curves != nullptr) {
    BYTE values[kCalibrationCount];
    ReadCalibrationValues(sources.printer, settings, values);
    BuildCalibrationCurves(values, cp.captMode != 0, cp.colorOn != 0, CurveTypeOf(cp, settings),
                           cp.curves);
    cs.curveState = kColorLoaded;
    // The black amounts pass through the curves.
    cs.tableState = kColorToLoad;
  }
  // The table is never loaded before the curves are.
  if (cs.tableState != kColorLoaded && cp.colorLut != nullptr && cs.curveState == kColorLoaded) {
    LoadTable(cs, settings, sources.dataFileName);
  }

  if (autoMode) {
    cp.conversionMode = kModeAuto;
  }
}

// The size is checked first so that every later read stays inside `bytes`; the public part is
// copied out rather than read in place, and the version is assembled little-endian.
bool IsAcceptedDefaultDevmode(std::span<const BYTE> bytes) {
  if (bytes.size() < kFullDevmodeSize) {
    return false;
  }
  DEVMODEW pub;
  std::memcpy(&pub, bytes.data(), sizeof pub);
  if (pub.dmSpecVersion != kDevmodeSpecVersion || pub.dmSize != kPublicDevmodeSize ||
      pub.dmDriverExtra != kPrivateDevmodeSize) {
    return false;
  }
  const BYTE* priv = bytes.data() + kPublicDevmodeSize;
  const WORD version = static_cast<WORD>(priv[offsetof(PrivateDevmode, privateVersion)] |
                                         priv[offsetof(PrivateDevmode, privateVersion) + 1] << 8);
  return std::memcmp(priv + offsetof(PrivateDevmode, signature), "PRIV", 4) == 0 &&
         version == kPrivateVersion;
}

// Each failure at level 9 (missing, too small, unreadable or rejected DEVMODE) moves on to level
// 8; a null printer or two failures fall back to `job`.
BOOL ReadCalibrationValues(HANDLE printer,
                           const PrivateDevmode& job,
                           std::span<BYTE, kCalibrationCount> values) {
  // Per-user default first (level 9), then the printer's global default
  // (level 8); both answers are a pointer to the DEVMODE inside the buffer.
  static_assert(sizeof(PRINTER_INFO_9W) == sizeof(PRINTER_INFO_8W));
  std::optional<PrivateDevmode> stored;
  for (DWORD level : {9u, 8u}) {
    if (printer == nullptr) {
      break;
    }
    DWORD needed = 0;
    // The first call only asks for the size needed.
    GetPrinterW(printer, level, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_9W)) {
      continue;
    }
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(printer, level, buffer.data(), needed, &needed)) {
      continue;
    }
    PRINTER_INFO_9W info;
    std::memcpy(&info, buffer.data(), sizeof info);
    const auto* dm = reinterpret_cast<const BYTE*>(info.pDevMode);
    const BYTE* begin = buffer.data();
    const BYTE* end = begin + buffer.size();
    // The pointer must lie inside the returned buffer before its length is taken as end minus dm.
    if (dm == nullptr || dm < begin || dm > end ||
        !IsAcceptedDefaultDevmode({dm, static_cast<size_t>(end - dm)})) {
      continue;
    }
    stored.emplace();
    // The private part follows the public part at kPublicDevmodeSize.
    std::memcpy(&*stored, dm + kPublicDevmodeSize, sizeof(PrivateDevmode));
    break;
  }

  const PrivateDevmode& source = stored ? *stored : job;
  const auto& set = source.useCalibData ? source.calibData2 : source.calibData;
  std::memcpy(values.data(), set, kCalibrationCount);
  return stored ? TRUE : FALSE;
}

// For example, "dir\\file.dat" becomes "dir\\" followed by kColorLibraryName; a name without a
// backslash gives an empty path, and LoadTable then uses the built-in tables.
std::basic_string<WCHAR> ColorLibraryPath(LPCWSTR dataFileName) {
  if (dataFileName == nullptr) {
    return {};
  }
  std::basic_string<WCHAR> path(dataFileName);
  const size_t slash = path.rfind(WCHAR{'\\'});
  if (slash == std::basic_string<WCHAR>::npos) {
    return {};
  }
  path.resize(slash + 1);
  path += kColorLibraryName;
  return path;
}

}  // namespace xl::raster
