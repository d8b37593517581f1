/*
 * Collects the steps the services share. A ModelHold keeps a printer's shared model until it is
 * destroyed. ConfigDefaultContext hands this module's handle and the string library's handle to
 * the default builder. BuildMergedDevmode makes the driver default and merges the caller's DEVMODE
 * over it. The printer helpers copy level-2 data out of a buffer the helper owns.
 */
#include "config/services/service_context.h"

#include "common/devmode_merge.h"
#include "common/shared_model.h"

namespace xlconfig {
namespace {
// Null until SetOwnModule is called; ConfigDefaultContext copies whatever handle is set when it
// runs.
HMODULE g_ownModule = nullptr;
}

ModelHold::ModelHold(HANDLE printer) : model_(model::AcquireModel(printer, true)) {}

// A null model, from a failed acquire or passed in, is skipped. Copying is deleted, so each model
// is released at most once.
ModelHold::~ModelHold() {
  if (model_ != nullptr) {
    model::ReleaseModel(model_);
  }
}

void SetOwnModule(HMODULE module) {
  g_ownModule = module;
}

HMODULE OwnModule() {
  return g_ownModule;
}

xl::DefaultContext ConfigDefaultContext() {
  xl::DefaultContext context;
  context.library = xl::DriverLibrary::kConfig;
  context.resources.configModule = g_ownModule;
  context.resources.stringModule = StringLibrary();
  return context;
}

bool BuildMergedDevmode(xl::DriverDevmode* out,
                        const model::BinaryModel& m,
                        HANDLE printer,
                        LPCWSTR printerName,
                        const DEVMODEW* incoming,
                        xl::ProcessorInfo* info) {
  if (!xl::BuildDefaultDevmode(out, printerName, m, xl::IsMetricLocale(), printer, info,
                               ConfigDefaultContext())) {
    return false;
  }
  // The merge gets the whole incoming size, the public part plus the private part: dmSize 220 with
  // dmDriverExtra 64 gives 284 bytes. No incoming DEVMODE gives 0.
  size_t bytes = incoming != nullptr ? size_t(incoming->dmSize) + incoming->dmDriverExtra : 0;
  return xl::MergeDevmode(out, incoming, bytes, m, printer, info) != FALSE;
}

std::vector<BYTE> PrinterInfo2(HANDLE printer) {
  DWORD needed = 0;
  // This call only asks for the size, so its failure is expected and its result is ignored.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  // Refuses a size too small for the structure or above 16 MiB (1 << 24 bytes).
  if (needed < sizeof(PRINTER_INFO_2W) || needed > (1u << 24)) {
    return {};
  }
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    return {};
  }
  return buffer;
}

WString PrinterName(HANDLE printer) {
  std::vector<BYTE> info = PrinterInfo2(printer);
  if (info.empty()) {
    return {};
  }
  // The name points into this buffer, so it is copied before the vector is freed.
  auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
  return p->pPrinterName ? WString(p->pPrinterName) : WString();
}

int OptionValue(const model::BinaryModel& m, const model::BinaryOption* o, int fallback) {
  const char* text = o ? m.Text(o->invocation) : nullptr;
  if (text == nullptr) {
    return fallback;
  }
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  bool negative = *text == '-';
  if (negative) {
    ++text;
  }
  if (*text < '0' || *text > '9') {
    return fallback;
  }
  long value = 0;
  // Stops taking digits once the value reaches a million. "12345678" yields 1234567, and " -42x"
  // yields -42.
  for (; *text >= '0' && *text <= '9' && value < 1000000; ++text) {
    value = value * 10 + (*text - '0');
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace xlconfig
