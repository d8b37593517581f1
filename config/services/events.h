// The events the spooler and the graphics engine raise in the printer
// interface library: printer installation and cache refresh, driver removal,
// driver upgrade, and every step of a document in the application's process.
// The internals the document events are built from are declared here for the
// library's tests.
#pragma once

#include <winddiui.h>
#include <windows.h>
#include <winspool.h>

#include <span>
#include <string>
#include <vector>

#include "common/printer_data.h"
#include "common/private_devmode.h"
#include "common/settings_text.h"

extern "C" {
BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags, LPARAM lParam);
BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam);
BOOL WINAPI DrvUpgradePrinter(DWORD Level, LPBYTE pDriverUpgradeInfo);
INT WINAPI DrvDocumentEvent(HANDLE hPrinter,
                            HDC hdc,
                            INT iEsc,
                            ULONG cbIn,
                            PVOID pvIn,
                            ULONG cbOut,
                            PVOID pvOut);
}

namespace xlconfig {

// ---- Printer initialisation ---------------------------------------------------

// Copies the device file's "Device" and "File" values (the file beside the
// model description, its extension replaced by "DAT") into printer data;
// installs and synchronises the administrator record when "Admin" is named
// and the printer is local.
void ImportDeviceFile(HANDLE printer, LPCWSTR dataFile);
// Copies the settings master into the per-machine copy key by key, then
// turns the copy's accessories, memory and companion-tool values into
// printer data.
void InitPrinterDataFromSettings(HANDLE printer);

// ---- The job's client --------------------------------------------------------

// The client computer's name (P+1884, at most 32 characters) and the user's
// (the job ticket's user name, at most 63), each when the platform gives it:
// the job's print log names them.
void RecordClient(xl::DriverDevmode* dm);

// ---- The job interval table ---------------------------------------------------

// The adaptive sleep time of a job: P+668 (minutes; bit 15 marks a network
// printer) and P+676 (seconds idle before the job) from the port's entry.
struct SleepAdvice {
  DWORD autoSleepTime = 240;
  DWORD idleSeconds = 0;
};
SleepAdvice AdviseSleep(const model::JobIntervalEntry* entry, uint64_t secondsSince);
// Seconds from an entry's time to `now`, both local times; 0 when `now` is
// earlier.
uint64_t SecondsBetween(const SYSTEMTIME& then, const SYSTEMTIME& now);

// What the document events do with the printer's table at each step.
void RecordJobEnd(HANDLE printer, const SYSTEMTIME& now);
void RecordJobStart(HANDLE printer, const SYSTEMTIME& now);
void AdviseSleepForDevmode(HANDLE printer, const SYSTEMTIME& now, xl::DriverDevmode* dm);

// ---- The macro list -------------------------------------------------------------

// The readback file the macro list lives in.
xl::WString ReadbackFilePath(HANDLE printer);
// Adds the job's macro to the "XLMACROS" list and keeps "MACROCONFIG".
void UpdateMacroList(HANDLE printer, const xl::DriverDevmode& dm);

// ---- Names of the document channels -------------------------------------------

// The environment variable of the application's device context: the printer
// handle's value in decimal.
xl::WString DcVariableName(HANDLE printer);
// A named block for the printer handle: its value in lower-case hex and the
// suffix ("PORT", "FILE_NAME").
xl::WString DocumentBlockName(HANDLE printer, LPCWSTR suffix);

}  // namespace xlconfig
