// Manual duplex without a duplex unit: the driver leaves the job in its spool
// file for the duplex helper program and publishes the file's path. xlprint
// plays the helper's part from the terminal: it sends the even pages, asks
// the person to turn the printed stack over, and sends the odd pages on Enter.
#pragma once

#include <windows.h>

#include <string>

#include "common/private_devmode.h"

namespace xlprint {

// The driver hands this job to the duplex helper.
bool HandedToDuplexHelper(const xl::DriverDevmode& dm);

// The handle value the next kernel object gets: the handles of the printer
// device context lie between one taken before it and one taken after it.
uintptr_t HandleMark();

struct DuplexHelperResult {
  int sheets = 0;           // page segments sent
  bool secondHalf = false;  // the person confirmed and the odd pages went out
};

// Whether the driver published a spool file between the two marks.
bool HasPublishedSpoolFile(uintptr_t before, uintptr_t after);

// Finds the spool file published between the two marks, sends its two halves
// to `output` (a file, appended) or else to the printer's port as raw jobs,
// prompting between them, and removes the file. Throws Failure.
DuplexHelperResult RunDuplexHelper(uintptr_t before,
                                   uintptr_t after,
                                   const std::string& printer,
                                   const std::string& output,
                                   bool quiet);

}  // namespace xlprint
