// The preparation shared by the capability and print-ability services: the
// shared model of the printer's driver, the default DEVMODE built for the
// printer in the machine's locale, and the caller's DEVMODE merged into it.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <memory>
#include <vector>

#include "common/binary_model.h"
#include "common/devmode_defaults.h"
#include "common/private_devmode.h"
#include "config/services/service_strings.h"

namespace xlconfig {

// Holds the shared model for its lifetime.
class ModelHold {
 public:
  explicit ModelHold(HANDLE printer);
  explicit ModelHold(model::BinaryModel* m) : model_(m) {}
  ~ModelHold();
  ModelHold(const ModelHold&) = delete;
  ModelHold& operator=(const ModelHold&) = delete;
  model::BinaryModel* get() const { return model_; }

 private:
  model::BinaryModel* model_;
};

// The default context of xlconfig: its own and the string library's resources.
xl::DefaultContext ConfigDefaultContext();

// Builds the default for `printer` into `out` and merges `incoming` (null:
// none) into it. False when either step fails.
bool BuildMergedDevmode(xl::DriverDevmode* out,
                        const model::BinaryModel& m,
                        HANDLE printer,
                        LPCWSTR printerName,
                        const DEVMODEW* incoming,
                        xl::ProcessorInfo* info);

// The printer's information (level 2) in its own buffer; empty on failure.
std::vector<BYTE> PrinterInfo2(HANDLE printer);
// The printer's name (level 2); empty on failure.
WString PrinterName(HANDLE printer);

// Number in the option's value text (leading decimal digits); `fallback` when none.
int OptionValue(const model::BinaryModel& m, const model::BinaryOption* o, int fallback);

// Module handle of xlconfig itself (null in a program that links the services).
void SetOwnModule(HMODULE module);
HMODULE OwnModule();

}  // namespace xlconfig
