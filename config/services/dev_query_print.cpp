// DevQueryPrintEx: whether a queued job can print on the printer as set up,
// with the message of the first check that fails.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/printer_data.h"
#include "config/services/driver_services.h"
#include "config/services/message_format.h"
#include "config/services/service_context.h"

namespace xlconfig {
namespace {

// A failed check: the id of a service string used as a format, and the arguments put into it.
struct Message {
  UINT id = 0;
  std::vector<MessageArg> args;
};

// Widens byte by byte, reading each char as unsigned, so bytes above 0x7F become code units
// 0x80..0xFF; a null pointer gives an empty string.
WString Widen(const char* text) {
  WString out;
  for (; text && *text; ++text) {
    out.push_back(static_cast<unsigned char>(*text));
  }
  return out;
}

// Display name of the job's paper source, for the tray message.
WString SourceName(const model::BinaryModel& m, int source) {
  // Takes the first InputSlot option whose bin number equals the source. Its service string is
  // used, or its keyword when that string is empty. Without such an option the decimal number is
  // used, e.g. source 15 gives "15".
  const model::BinaryFeature* f = m.TypedFeature(model::kFeatureInputSlot);
  for (size_t i = 0, n = f ? m.OptionCount(f) : 0; i < n; ++i) {
    const char* keyword = m.Text(m.Option(f, i)->keyword);
    if (model::InputSlotBin(keyword) == source) {
      WString name = LoadServiceString(OptionNameString(keyword));
      return name.empty() ? Widen(keyword) : name;
    }
  }
  WString number;
  for (char c : std::to_string(source)) {
    number.push_back(static_cast<WCHAR>(c));
  }
  return number;
}

// The tray message takes two arguments: the form name, then the name of the paper source.
Message NotLoaded(const model::BinaryModel& m, const WString& form, int source) {
  return {kMsgNotLoadedInTray, {MessageArg(form), MessageArg(SourceName(m, source))}};
}

// The paper and tray check; a message when the job cannot print as set up.
std::optional<Message> CheckPaperAndTray(const model::BinaryModel& m,
                                         HANDLE printer,
                                         const DEVMODEW& job,
                                         const xl::DriverDevmode& merged) {
  // dmFields is read only when the job's dmSize reaches that field; a shorter DEVMODE counts as
  // having no fields set.
  const DWORD jobFields = job.dmSize > offsetof(DEVMODEW, dmFields) ? job.dmFields : 0;
  const int paper = merged.dm.dmPaperSize;
  // A job that asks for a user-defined size is refused before any lookup in the model.
  if ((jobFields & DM_PAPERSIZE) && job.dmPaperSize == DMPAPER_USER) {
    return Message{kMsgInvalidCustomPaper, {}};
  }
  const model::BinaryFeature* papers = m.TypedFeature(model::kFeaturePaper);
  const model::BinaryOption* paperOption = nullptr;
  // The first Paper option whose value equals the merged paper size wins; OptionValue falls back
  // to -1 so that an option without a value never matches.
  for (size_t i = 0, n = papers ? m.OptionCount(papers) : 0; i < n && !paperOption; ++i) {
    if (OptionValue(m, m.Option(papers, i), -1) == paper) {
      paperOption = m.Option(papers, i);
    }
  }
  size_t pageIndex = 0;
  const model::BinaryFeature* pageSizes = m.TypedFeature(model::kFeaturePageSize);
  const model::BinaryOption* pageOption =
      paperOption ? model::FindOption(m, pageSizes, m.Text(paperOption->keyword), &pageIndex)
                  : nullptr;
  // The paper is refused when the job does not set its size or the model has no PageSize option
  // named like the Paper option.
  if (!(jobFields & DM_PAPERSIZE) || pageOption == nullptr) {
    return Message{kMsgPaperNotListed, {}};
  }
  const WString form = model::PageSizeFormName(m, pageOption);
  const int source = merged.dm.dmDefaultSource;

  // A job that names a source other than the form source is settled here without the tray-form
  // table. Manual feeds pass; any other tray passes unless the printer's default DEVMODE has a
  // different paper size. With no printer information the job passes.
  if (jobFields & DM_DEFAULTSOURCE) {
    if (source == DMBIN_MANUAL || source == DMBIN_ENVMANUAL) {
      return std::nullopt;  // the form has a PageSize option (found above)
    }
    if (source != DMBIN_FORMSOURCE) {
      std::vector<BYTE> info = PrinterInfo2(printer);
      const DEVMODEW* printerDefault =
          info.empty() ? nullptr : reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pDevMode;
      if (printerDefault != nullptr && printerDefault->dmPaperSize != paper) {
        return NotLoaded(m, form, source);
      }
      return std::nullopt;
    }
  }

  // Without a source in the job, or with the form source, the form must be listed in the printer's
  // tray-form table. A table that cannot be read or begun lets the job pass.
  std::vector<BYTE> table;
  model::TrayFormCursor cursor{};
  if (!model::ReadPrinterBlock(printer, model::PrinterBlockKind::kTrayFormTable, &table) ||
      !model::BeginTrayFormTable(table, &cursor)) {
    return std::nullopt;
  }
  model::TrayFormEntry entry;
  while (model::ReadTrayFormEntry(&cursor, &entry)) {
    if (entry.form == form) {
      return std::nullopt;
    }
  }
  return NotLoaded(m, form, source);
}

// Every document feature's selection against the installed options and the
// other selections.
bool HasConflict(const model::BinaryModel& m, HANDLE printer, const xl::DriverDevmode& merged) {
  // The installed options come from the printer's configuration, read with the locale's metric
  // setting.
  model::PrinterSettingsBlock block =
      model::ReadPrinterSettings(printer, m, model::SettingsReader::kConfig, xl::IsMetricLocale());
  std::span<const uint8_t> installable(
      block.installable, std::min<size_t>(block.installableCount, sizeof(block.installable)));
  // The count is the smallest of the DEVMODE's feature count, the selection array's size and the
  // model's document features, so every index stays inside all three.
  const size_t count = std::min<size_t>(
      {merged.priv.featureCount, sizeof(merged.priv.featureSelection), m.DocumentFeatureCount()});
  std::span<const uint8_t> selections(merged.priv.featureSelection, count);
  for (size_t i = 0; i < count; ++i) {
    if (selections[i] == model::kNoOption) {
      continue;
    }
    if (model::FindConflict(m, selections, installable, static_cast<int>(i), selections[i])) {
      return true;
    }
  }
  return false;
}

// Runs in order the model, memory, the merged DEVMODE, paper and tray, conflicts and resolution;
// the first that fails gives the message.
std::optional<Message> Check(XL_DEVQUERYPRINT_INFO* query) {
  ModelHold model(query->hPrinter);
  if (model.get() == nullptr) {
    return Message{kMsgNoModel, {}};
  }
  const model::BinaryModel& m = *model.get();
  std::unique_ptr<xl::DriverDevmode> merged(new (std::nothrow) xl::DriverDevmode{});
  if (!merged) {
    return Message{kMsgNoMemory, {}};
  }
  xl::ProcessorInfo info;
  WString name = PrinterName(query->hPrinter);
  if (!BuildMergedDevmode(merged.get(), m, query->hPrinter, name.empty() ? nullptr : name.c_str(),
                          query->pDevMode, &info)) {
    return Message{kMsgMergeFailed, {}};
  }
  if (auto failed = CheckPaperAndTray(m, query->hPrinter, *query->pDevMode, *merged)) {
    return failed;
  }
  if (HasConflict(m, query->hPrinter, *merged)) {
    return Message{kMsgConflictingFeatures, {}};
  }
  const int quality = merged->dm.dmPrintQuality;
  // A resolution passes when the model lists it or when it equals the model's default resolution.
  if (!model::HasResolution(m, quality) && quality != model::DefaultResolution(m)) {
    return Message{kMsgInvalidResolution, {}};
  }
  return std::nullopt;
}

}  // namespace
}  // namespace xlconfig

// Returns TRUE when the job can print, and FALSE with the formatted message in pszErrorStr and the
// needed length in cchNeeded.
extern "C" BOOL WINAPI DevQueryPrintEx(XL_DEVQUERYPRINT_INFO* pDQPInfo) {
  using namespace xlconfig;
  if (pDQPInfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A job without a DEVMODE is allowed without any check.
  if (pDQPInfo->pDevMode == nullptr) {
    return TRUE;
  }
  std::optional<Message> message = Check(pDQPInfo);
  if (!message) {
    return TRUE;
  }
  WString format = LoadServiceString(message->id);
  FormatMessageInto(pDQPInfo->pszErrorStr, pDQPInfo->cchErrorStr, &pDQPInfo->cchNeeded, format,
                    message->args);
  return FALSE;
}
