// Merging a DEVMODE that arrives from outside (an application, the spooler's
// stored defaults, a job) into the driver default, and the job ticket that
// tells the print processor which page features it performs.
#pragma once

#include <windows.h>

#include <cstddef>

#include "common/binary_model.h"
#include "common/devmode_defaults.h"
#include "common/private_devmode.h"

namespace xl {

// Merges `incoming` (`incomingBytes` readable bytes; null for none) into the
// default `dm`: public fields one by one against the model, the private part
// whole when it is this driver's, then the derived values, the administrator
// lock bits and the job ticket. Nothing beyond dmSize + dmDriverExtra, nor
// beyond `incomingBytes`, is read. Returns TRUE when there was no incoming
// DEVMODE or it was used, FALSE when it could not be used; `dm` is a valid,
// finished DEVMODE either way.
BOOL MergeDevmode(DriverDevmode* dm,
                  const DEVMODEW* incoming,
                  size_t incomingBytes,
                  const model::BinaryModel& model,
                  HANDLE printer,
                  ProcessorInfo* processorInfo);

// Fills the job ticket from the settings and records in `processorInfo` which
// features the processor performs and which are left over.
void FinishJobTicket(DriverDevmode* dm, HANDLE printer, ProcessorInfo* processorInfo);

// The engine of the DEVMODE conversion entry point: mode 1 converts into the
// caller's DEVMODE version, mode 2 into the old 188 + 36 byte form. `bytes`
// is the output buffer's size in, the size used or needed out. The driver
// default (mode 4) needs the printer and the administrator settings and is
// done by the caller. Sets the last error and returns FALSE on failure.
BOOL ConvertDevmode(const DEVMODEW* from, DEVMODEW* to, DWORD* bytes, DWORD mode);

}  // namespace xl
