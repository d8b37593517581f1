// xlconfig's per-process shared model: the model of the last printer driver
// data file loaded, kept with a use count so that concurrent callers for the
// same driver share one loaded block. The lock behind it lives as long as the
// library is loaded.
#pragma once

#include <windows.h>

#include "common/binary_model.h"

namespace model {

// Loads the model of the printer's driver data file (driver information level
// 2). With `shareable`, a shared model of the same data file (compared
// ignoring case) is handed out again. Nothing when the driver information or
// the model cannot be read. Every model returned goes back with ReleaseModel.
BinaryModel* AcquireModel(HANDLE printer, bool shareable);
// The same for a known data file path.
BinaryModel* AcquireModelForDataFile(LPCWSTR dataFile, bool shareable);
void ReleaseModel(BinaryModel* model);
// Holds the library's lock (the one behind the shared model) for work that
// must not run beside another caller's, such as a printer upgrade.
class LockSharedModels {
 public:
  LockSharedModels();
  ~LockSharedModels();
  LockSharedModels(const LockSharedModels&) = delete;
  LockSharedModels& operator=(const LockSharedModels&) = delete;
};

// Frees the shared model (library unload).
void DropSharedModel();

}  // namespace model
