// `xlprint print FILE...`: prints PDF, PNG and JPEG files through the driver
// the way an application does (a printer device context, documents, pages and
// StretchDIBits), to a file or to a printer's port.
#pragma once

#include <string>
#include <vector>

#include "settings_options.h"

namespace CLI {
class App;
}

namespace xlprint {

struct PrintArgs {
  std::vector<std::string> files;
  std::string documentName;  // the job's name; "" for the first file's name
  std::string pages;         // page range of PDF documents, e.g. 1-3,5,8-
  bool actualSize = false;   // pictures at their own resolution
  bool fit = false;          // PDF and EMF pages shrunk to the printable area
  std::string output;        // -o: the job into this file
  std::string printer;       // --printer
  std::string preview;       // folder for PNG previews of the job
  int previewDpi = 100;
  bool json = false;
  bool quiet = false;
  int pinFd = -1;
  int timeoutSeconds = 0;  // 0: the default waits
  SettingChoices settings;
};

// Adds the print subcommand; its callback sets `run`.
CLI::App* AddPrintCommand(CLI::App& app, PrintArgs* args);

// Prints; returns the exit status. Throws Failure for a one-line error.
int RunPrint(const PrintArgs& args);

// The DEVMODE (as bytes) a job prints with on the installed `printer`: its
// defaults changed by args.settings, with a private hold's PIN read from
// args.pinFd, merged as the driver merges any DEVMODE. For callers that draw
// the pages themselves. Throws Failure.
std::vector<unsigned char> JobSettingsDevmode(const std::string& printer, const PrintArgs& args);

}  // namespace xlprint
