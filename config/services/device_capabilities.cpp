// DrvDeviceCapabilities: what the printer can do, from the model and the
// caller's DEVMODE merged into the printer's default.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/printer_data.h"
#include "config/services/driver_services.h"
#include "config/services/service_context.h"

namespace xlconfig {
namespace {

// All bits set, i.e. -1 as a DWORD, the value DeviceCapabilities callers read as failure.
constexpr DWORD kFailed = static_cast<DWORD>(-1);
// Fixed slot widths in characters: 24 per bin name and 64 per paper name, as DC_BINNAMES and
// DC_PAPERNAMES expect.
constexpr size_t kBinNameLength = 24;
constexpr size_t kPaperNameLength = 64;

// Paper sizes taken by keyword ahead of the model's own page size; entries are width then height,
// so DLYOKO is wider than tall.
struct KnownSize {
  std::string_view keyword;
  LONG width, height;  // tenths of a millimetre
};
// DC_PAPERSIZE checks the keyword "User" first, then this table, then the model.
constexpr KnownSize kKnownSizes[] = {
    {"Letter", 2159, 2794},     {"A4", 2100, 2970},       {"Legal", 2159, 3556},
    {"A5", 1480, 2100},         {"B5", 1760, 2500},       {"C5", 1620, 2290},
    {"DL", 1100, 2200},         {"JISB5", 1820, 2570},    {"A3", 2970, 4200},
    {"JISB4", 2570, 3640},      {"Postcard", 1000, 1480}, {"JE4", 1050, 2350},
    {"JL3", 1200, 2350},        {"A6", 1050, 1480},       {"B6", 1250, 1760},
    {"OrganizerM", 2158, 2793}, {"A4Long", 2100, 4050},   {"Oficio", 2159, 3302},
    {"DLYOKO", 2200, 1100},
};

WString Widen(const char* text) {
  WString out;
  for (; text && *text; ++text) {
    out.push_back(static_cast<unsigned char>(*text));
  }
  return out;
}

// 1/256 point to tenths of a millimetre, through thousandths.
LONG ModelToTenths(int32_t units) {
  // 64-bit, because units times 25400 overflows 32 bits for ordinary page sizes. Example: 612
  // points is 156672 units; 156672 * 25400 / 18432 = 215900 thousandths, and /100 gives 2159
  // tenths. Both divisions truncate.
  int64_t thousandths = int64_t(units) * 25400 / (72 * 256);
  return static_cast<LONG>(thousandths / 100);
}

// Writes `text` into a fixed slot of `length` characters, zero-filled.
void PutName(WCHAR* slot, size_t length, const WString& text) {
  // Keeps at most length - 1 characters, so each slot ends in at least one zero; length must be at
  // least 1.
  size_t n = std::min(text.size(), length - 1);
  std::copy_n(text.data(), n, slot);
  std::fill(slot + n, slot + length, WCHAR(0));
}

DWORD PrinterDword(HANDLE printer, LPCWSTR name, DWORD fallback) {
  DWORD value = 0;
  return printer != nullptr && model::ReadPrinterDword(printer, name, &value) ? value : fallback;
}

// The InputSlot options reported as bins: the second tray only when installed.
std::vector<const model::BinaryOption*> Bins(const model::BinaryModel& m, HANDLE printer) {
  std::vector<const model::BinaryOption*> bins;
  const model::BinaryFeature* f = m.TypedFeature(model::kFeatureInputSlot);
  // The second tray counts only when bit 0 is set in both values. A missing kACC reads as 0, so it
  // hides the tray; a missing kOptionTray reads as 1.
  bool secondTray = (PrinterDword(printer, model::pd::kACC, 0) &
                     PrinterDword(printer, model::pd::kOptionTray, 1) & 1) != 0;
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    const model::BinaryOption* o = m.Option(f, i);
    // Only the option whose name string is the lower tray's can be left out; every other InputSlot
    // option is reported.
    if (OptionNameString(m.Text(o->keyword)) == kStringLowerTray && !secondTray) {
      continue;
    }
    bins.push_back(o);
  }
  return bins;
}

DWORD Extent(const model::BinaryModel& m, HANDLE printer, bool largest) {
  DWORD needed = 0, count = 0;
  EnumFormsW(printer, 1, nullptr, 0, &needed, &count);
  // The size query's answer is refused when it is zero or above 16 MiB, and 0 is returned.
  if (needed == 0 || needed > (1u << 24)) {
    return 0;
  }
  std::vector<BYTE> buffer(needed);
  if (!EnumFormsW(printer, 1, buffer.data(), needed, &needed, &count)) {
    return 0;
  }
  const model::BinaryFeature* pageSize = m.TypedFeature(model::kFeaturePageSize);
  std::vector<WString> names;
  for (size_t i = 0, n = pageSize ? m.OptionCount(pageSize) : 0; i < n; ++i) {
    const model::BinaryOption* o = m.Option(pageSize, i);
    names.push_back(Widen(m.Text(o->translation)));
    names.push_back(Widen(m.Text(o->keyword)));
  }
  auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
  bool any = false;
  LONG width = 0, height = 0;
  for (DWORD i = 0; i < count; ++i) {
    const FORM_INFO_1W& form = forms[i];
    // User forms and unnamed forms are skipped; a form counts only when its name equals a PageSize
    // option's translation or keyword.
    if (form.Flags == FORM_USER || form.pName == nullptr) {
      continue;
    }
    WString name(form.pName);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      continue;
    }
    // Form sizes are in thousandths of a millimetre; /100 gives tenths, capped at 0x7FFF so each
    // value fits 16 bits.
    LONG w = std::min<LONG>(form.Size.cx / 100, 0x7FFF);
    LONG h = std::min<LONG>(form.Size.cy / 100, 0x7FFF);
    if (!any) {
      width = w;
      height = h;
      any = true;
    } else if (largest) {
      // Each dimension is taken on its own, so width and height can come from different forms.
      width = std::max(width, w);
      height = std::max(height, h);
    } else {
      width = std::min(width, w);
      height = std::min(height, h);
    }
  }
  // Height goes in the high word and width in the low word, e.g. 2970 by 4200 gives 4200 * 65536 +
  // 2970. With no matching form the result is 0.
  return static_cast<DWORD>(height) * 65536 + static_cast<DWORD>(width);
}

// Answers one DC_ index from the merged DEVMODE and the model. Where an index fills an array, a
// null output gives only the count; a non-null one must hold that many entries.
DWORD Answer(const model::BinaryModel& m,
             HANDLE printer,
             const xl::DriverDevmode& merged,
             WORD index,
             void* output) {
  const DEVMODEW& dm = merged.dm;
  const xl::PrivateDevmode& p = merged.priv;
  const model::BinaryFeature* paper = m.TypedFeature(model::kFeaturePaper);
  const size_t paperCount = paper ? m.OptionCount(paper) : 0;
  switch (index) {
    case DC_FIELDS:
      return dm.dmFields;
    case DC_PAPERS:
      if (output != nullptr) {
        auto* out = static_cast<WORD*>(output);
        for (size_t i = 0; i < paperCount; ++i) {
          // A Paper option without a value is reported as paper 1.
          out[i] = static_cast<WORD>(OptionValue(m, m.Option(paper, i), 1));
        }
      }
      return static_cast<DWORD>(paperCount);
    case DC_PAPERSIZE:
      if (output != nullptr) {
        auto* out = static_cast<POINT*>(output);
        const model::BinaryFeature* pageSize = m.TypedFeature(model::kFeaturePageSize);
        for (size_t i = 0; i < paperCount; ++i) {
          std::string_view keyword = m.Text(m.Option(paper, i)->keyword);
          POINT size{0, 0};
          auto known = std::find_if(std::begin(kKnownSizes), std::end(kKnownSizes),
                                    [&](const KnownSize& k) { return k.keyword == keyword; });
          if (keyword == "User") {
            size = {p.customWidth, p.customHeight};
          } else if (known != std::end(kKnownSizes)) {
            size = {known->width, known->height};
          } else if (const model::BinaryPageSizeOption* o =
                         pageSize ? m.PageSizeOption(pageSize, i) : nullptr) {
            size = {ModelToTenths(o->width), ModelToTenths(o->height)};
          }
          out[i] = size;
        }
      }
      return static_cast<DWORD>(paperCount);
    case DC_MINEXTENT:
    case DC_MAXEXTENT:
      return Extent(m, printer, index == DC_MAXEXTENT);
    case DC_BINS:
    case DC_BINNAMES: {
      std::vector<const model::BinaryOption*> bins = Bins(m, printer);
      for (size_t i = 0; output != nullptr && i < bins.size(); ++i) {
        const char* keyword = m.Text(bins[i]->keyword);
        if (index == DC_BINS) {
          static_cast<WORD*>(output)[i] = static_cast<WORD>(model::InputSlotBin(keyword));
        } else {
          // Bin names are service strings, written into the caller's 24-character slots.
          PutName(static_cast<WCHAR*>(output) + i * kBinNameLength, kBinNameLength,
                  LoadServiceString(OptionNameString(keyword)));
        }
      }
      return static_cast<DWORD>(bins.size());
    }
    case DC_DUPLEX:
      return model::HasDuplex(m) ? 1 : 0;
    case DC_SIZE:
      return dm.dmSize;
    case DC_EXTRA:
      return dm.dmDriverExtra;
    case DC_VERSION:
      return dm.dmSpecVersion;
    case DC_DRIVER:
      return dm.dmDriverVersion;
    case DC_FILEDEPENDENCIES:
      if (output != nullptr) {
        static_cast<WCHAR*>(output)[0] = 0;
      }
      return 0;
    case DC_TRUETYPE:
      // TrueType capabilities are reported only when gMode is non-zero and the DEVMODE has
      // DM_TTOPTION set.
      return p.gMode != 0 && (dm.dmFields & DM_TTOPTION) ? (DCTT_DOWNLOAD | DCTT_SUBDEV) : 0;
    case DC_PAPERNAMES:
    case DC_MEDIAREADY:
      if (output != nullptr) {
        auto* out = static_cast<WCHAR*>(output);
        for (size_t i = 0; i < paperCount; ++i) {
          // DC_MEDIAREADY gets the same list as DC_PAPERNAMES: every Paper option, not only the
          // loaded ones.
          PutName(out + i * kPaperNameLength, kPaperNameLength,
                  LoadServiceString(PaperNameString(m.Text(m.Option(paper, i)->keyword))));
        }
      }
      return static_cast<DWORD>(paperCount);
    case DC_ORIENTATION:
      // Bit 9 of optionFlags chooses 270 over 90 degrees as the landscape rotation.
      return (p.optionFlags & (1u << 9)) ? 270 : 90;
    case DC_COPIES:
      if (!(p.printerCaps & xl::PrivateDevmode::kCapsMultipleCopies)) {
        return 0;
      }
      // Copies are reported only when the printer can make multiple copies; the limit is 99 or 999
      // by the kCapsCopies99 bit.
      return (p.printerCaps & xl::PrivateDevmode::kCapsCopies99) ? 99 : 999;
    case DC_BINADJUST:
      return DCBA_FACEDOWNCENTER;
    case DC_COLLATE:
      return (dm.dmFields & DM_COLLATE) ? 1 : 0;
    case DC_PRINTRATE:
    case DC_PRINTRATEPPM: {
      bool metric = xl::IsMetricLocale();
      // Rates are read from printer data chosen by the locale: A4 with a default of 20 pages a
      // minute for metric, Letter with 21 otherwise.
      return PrinterDword(printer, metric ? model::pd::kPrintRateA4 : model::pd::kPrintRateLetter,
                          metric ? 20 : 21);
    }
    case DC_PRINTRATEUNIT:
      return PRINTRATEUNIT_PPM;
    case DC_STAPLE:
      return 0;
    case DC_COLORDEVICE:
      return (dm.dmFields & DM_COLOR) ? 1 : 0;
    // An index not handled here fails with -1.
    default:
      return kFailed;
  }
}

}  // namespace
}  // namespace xlconfig

// Builds the merged DEVMODE from the device name and the caller's DEVMODE, then answers the index.
// A missing model, a failed allocation or a failed merge gives -1.
extern "C" DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter,
                                              PWSTR pDeviceName,
                                              WORD iDevCap,
                                              VOID* pvOutput,
                                              DEVMODEW* pDevMode) {
  using namespace xlconfig;
  ModelHold model(hPrinter);
  if (model.get() == nullptr) {
    return kFailed;
  }
  std::unique_ptr<xl::DriverDevmode> merged(new (std::nothrow) xl::DriverDevmode{});
  xl::ProcessorInfo info;
  if (!merged ||
      !BuildMergedDevmode(merged.get(), *model.get(), hPrinter, pDeviceName, pDevMode, &info)) {
    return kFailed;
  }
  return Answer(*model.get(), hPrinter, *merged, iDevCap, pvOutput);
}
