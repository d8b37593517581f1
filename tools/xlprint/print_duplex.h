// Manual duplex without a duplex unit: the driver leaves the job in its spool
// file for the duplex helper program and publishes the file's path. xlprint
// plays the helper's part from the terminal: it sends the even pages, asks
// the person to turn the printed stack over, and sends the odd pages on Enter.
// To a file both halves are one job, renamed into place once complete.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/private_devmode.h"

namespace xlprint {

// The driver hands this job to the duplex helper.
bool HandedToDuplexHelper(const xl::DriverDevmode& dm);

// The duplex helper program's part, taken over for one print run: after a
// manual-duplex document the printer interface library's document event
// starts the helper with the spool file the driver published; while this
// lives, that start is caught here and the file kept for RunDuplexHelper.
class DuplexHandOver {
 public:
  DuplexHandOver();
  ~DuplexHandOver();
  DuplexHandOver(const DuplexHandOver&) = delete;
  DuplexHandOver& operator=(const DuplexHandOver&) = delete;
  // The spool file the helper was started with (a Windows path); empty when
  // it was not started.
  const std::u16string& SpoolFile() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct DuplexHelperResult {
  int sheets = 0;           // page segments sent
  bool secondHalf = false;  // the person confirmed and the odd pages went out
};

// Whether someone can be asked to turn the stack over: standard input is a
// terminal.
bool CanAskToTurnStack();

// Why a manual-duplex job is not printed without a terminal, and how to
// print it unattended.
inline constexpr char kUnattendedDuplex[] =
    "manual duplex asks at the terminal to turn the stack over, and there is no terminal: to "
    "print unattended use --duplex on a printer with a duplex unit, or print the even and the "
    "odd pages as two jobs (--pages)";

// Output of a document whose job the driver keeps in its spool file: the
// halves sent by RunDuplexHelper are the job.
inline constexpr char kNoOutput[] = "/dev/null";

// Reads the spool file handed over, removes it, and sends its two halves,
// prompting between them: to `output` as one job when it is given, else to
// the printer's port as two raw jobs. Nothing (and no output) when
// `interrupted` turns true while it waits. Throws Failure; a failed or
// unanswered run leaves no output file.
std::optional<DuplexHelperResult> RunDuplexHelper(const std::u16string& spoolFile,
                                                  const std::string& printer,
                                                  const std::string& output,
                                                  bool quiet,
                                                  const std::function<bool()>& interrupted);

}  // namespace xlprint
