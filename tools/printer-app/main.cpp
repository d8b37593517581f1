// xl-printer-app: the kq5800 as a driverless IPP Everywhere printer. A PAPPL
// system serving kq5800 printers over IPP (and its web pages), printing each
// job through the driver in the machine root the tools use and sending the
// job stream to the printer's device URI.
#include <base/machine.h>
#include <fcntl.h>
#include <pappl/pappl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "add_printer_page.h"
#include "capabilities.h"
#include "common/shared_model.h"
#include "driver.h"
#include "framework_mends.h"
#include "install.h"
#include "log_redact.h"
#include "print_config.h"

namespace {

using printer_app::DriverConfig;
using xlprint::Failure;

// Command-line settings. An empty string means the option was not given, and Serve picks the
// default.
struct Options {
  std::string machine;
  std::string listen = "localhost";
  int port = 8000;
  std::string printer;
  std::string deviceUri;
  std::string stateDir;
  std::string log;
  std::string logLevel = "info";
  std::string authService;
  bool noTls = false;
};

// For these hosts Serve sets the system's host name to "localhost".
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

// Any name other than debug, warn or error gives info. main's IsMember check keeps unknown names
// from reaching here.
pappl_loglevel_t LogLevel(const std::string& name) {
  if (name == "debug") {
    return PAPPL_LOGLEVEL_DEBUG;
  }
  if (name == "warn") {
    return PAPPL_LOGLEVEL_WARN;
  }
  if (name == "error") {
    return PAPPL_LOGLEVEL_ERROR;
  }
  return PAPPL_LOGLEVEL_INFO;
}

// The capabilities of the machine's kq5800 printer, installed on first use.
DriverConfig ReadDriverConfig() {
  DriverConfig config;
  config.windowsPrinter = xlprint::kDefaultPrinter;
  xlprint::EnsurePrinter(config.windowsPrinter, xlprint::BinDir());
  xlprint::Printer printer(config.windowsPrinter);
  // From here on the unique_ptr below releases the model on every path, including a Failure thrown
  // by ReadCapabilities or the check after it.
  model::BinaryModel* m = model::AcquireModel(printer.get(), false);
  if (m == nullptr) {
    throw Failure("cannot read the model of printer \"" + config.windowsPrinter + "\"");
  }
  std::unique_ptr<model::BinaryModel, void (*)(model::BinaryModel*)> release(m,
                                                                             model::ReleaseModel);
  config.caps = printer_app::ReadCapabilities(*m);
  // A model with no paper or no resolution stops the program before any printing system is
  // created.
  if (config.caps.papers.empty() || config.caps.resolutions.empty()) {
    throw Failure("the printer's model names no paper or no resolution");
  }
  return config;
}

// Looks only for the daemon's socket at two paths. An error from exists counts as not found.
bool DnsSdDaemonRunning() {
  std::error_code ec;
  return std::filesystem::exists("/run/avahi-daemon/socket", ec) ||
         std::filesystem::exists("/var/run/avahi-daemon/socket", ec);
}

// Reaches the iteration callback through its void* data. The callback cannot stop the iteration
// early, so found is or-ed over every printer.
struct FindByName {
  const std::string* name;
  bool found = false;
};

bool HasPrinter(pappl_system_t* system, const std::string& name) {
  FindByName find{&name};
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        auto* f = static_cast<FindByName*>(data);
        const char* n = papplPrinterGetName(printer);
        f->found = f->found || (n != nullptr && *f->name == n);
      },
      &find);
  return find.found;
}

int Serve(const Options& o) {
  if (!o.machine.empty()) {
    // The folder is created first, so the machine root named on the command line need not exist
    // yet.
    std::filesystem::create_directories(o.machine);
    plat::SetMachineRoot(o.machine);
  }
  // A server reads nothing from a terminal: nothing in a job may wait for
  // someone to type.
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // Static so the pointers handed to SetUpDriver and InstallFrameworkMends stay valid for the rest
  // of the process. It is read only after the machine root is set above.
  static DriverConfig config = ReadDriverConfig();

  std::filesystem::path stateDir =
      o.stateDir.empty() ? plat::MachineRoot() / "printer-app" : std::filesystem::path(o.stateDir);
  std::filesystem::path spoolDir = stateDir / "spool";
  std::filesystem::create_directories(spoolDir);
  // owner_all with replace leaves mode 0700 on both folders, so only the owner can reach the saved
  // state and the spooled jobs.
  std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  std::filesystem::permissions(spoolDir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // Static because its c_str() becomes the save callback's data and must outlive the system.
  static std::string stateFile = (stateDir / "state.conf").string();

  // Started before the system exists, so the framework's log, sent to "-" (standard error) below,
  // passes through redaction from its first line. logs is declared before guard, so the system is
  // deleted first and Stop restores standard error after the framework's last line.
  printer_app::LogRedactor logs;
  std::string error;
  if (!logs.Start(o.log, &error)) {
    throw Failure("--log: " + error);
  }

  // --no-tls swaps web TLS for no TLS at all; the other three options are always set.
  auto options = static_cast<pappl_soptions_t>(
      PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_SECURITY |
      (o.noTls ? PAPPL_SOPTIONS_NO_TLS : PAPPL_SOPTIONS_WEB_TLS));
  pappl_system_t* system = papplSystemCreate(
      options, "kq5800 Printer Application", o.port, "_print,_universal", spoolDir.c_str(), "-",
      LogLevel(o.logLevel), o.authService.empty() ? nullptr : o.authService.c_str(), false);
  if (system == nullptr) {
    throw Failure("cannot create the printing system");
  }
  // Deletes the system on every way out of Serve, including the Failures thrown below.
  std::unique_ptr<pappl_system_t, void (*)(pappl_system_t*)> guard(system, papplSystemDelete);
  // The framework's search for network printers (its web page that adds a
  // printer) stops the whole process when no DNS-SD daemon runs; without one,
  // the application's own page adds printers by address.
  if (!DnsSdDaemonRunning()) {
    papplLog(system, PAPPL_LOGLEVEL_WARN,
             "No DNS-SD daemon: printers are added by address, and not advertised.");
    printer_app::AddPrinterPageWithoutDnsSd(system);
  }
  // The listen string goes to the framework as given; main's help offers * for all addresses.
  if (!papplSystemAddListeners(system, o.listen.c_str())) {
    throw Failure("cannot listen on " + o.listen + " port " + std::to_string(o.port));
  }
  printer_app::SetUpDriver(system, &config);
  printer_app::InstallFrameworkMends(&config.caps);
  pappl_version_t version{};
  std::snprintf(version.name, sizeof version.name, "kq5800 Printer Application");
  std::snprintf(version.sversion, sizeof version.sversion, "1.0");
  version.version[0] = 1;
  papplSystemSetVersions(system, 1, &version);
  papplSystemSetFooterHTML(system, "kq5800 Printer Application");

  // Loading fails when there is no saved state, as on a first run. Only then is the DNS-SD name
  // set, so a saved name survives restarts.
  if (!papplSystemLoadState(system, stateFile.c_str())) {
    papplSystemSetDNSSDName(system, "kq5800 Printer Application");
  }
  if (IsLoopback(o.listen)) {
    papplSystemSetHostName(system, "localhost");
  }
  if (!o.deviceUri.empty()) {
    std::string name = o.printer.empty() ? "kq5800" : o.printer;
    // A printer of this name restored from the state file is not added again. The default printer
    // is set only when one is created here.
    if (!HasPrinter(system, name)) {
      pappl_printer_t* printer =
          papplPrinterCreate(system, 0, name.c_str(), printer_app::kDriverKey,
                             printer_app::kDeviceId, o.deviceUri.c_str());
      if (printer == nullptr) {
        throw Failure("cannot add printer \"" + name + "\" for " + o.deviceUri);
      }
      papplSystemSetDefaultPrinterID(system, papplPrinterGetID(printer));
    }
  } else if (!o.printer.empty()) {
    // --printer is refused without --device-uri rather than ignored.
    throw Failure("--printer needs --device-uri");
  }
  // Every save the framework asks for writes the same state file through this captureless lambda.
  papplSystemSetSaveCallback(
      system,
      [](pappl_system_t* s, void* file) {
        return papplSystemSaveState(s, static_cast<const char*>(file));
      },
      const_cast<char*>(stateFile.c_str()));

  // Blocks until the system shuts down; the state is then saved once more.
  papplSystemRun(system);
  papplSystemSaveState(system, stateFile.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Serves kq5800 printers as driverless IPP Everywhere printers.", "xl-printer-app");
  Options o;
  app.add_option("--machine", o.machine, "machine root folder (default: $XL_MACHINE_ROOT)");
  app.add_option("--listen", o.listen, "address to listen on (default localhost; * for all)");
  app.add_option("--port", o.port, "IPP port (default 8000)")->check(CLI::Range(1, 65535));
  app.add_option("--printer", o.printer, "name of the printer added with --device-uri");
  app.add_option("--device-uri", o.deviceUri,
                 "add a printer sending to this device (socket://HOST:9100, file:///PATH, ...)");
  app.add_option("--state-dir", o.stateDir,
                 "folder of the saved printers and the spool (default: MACHINE/printer-app)");
  app.add_option("--log", o.log, "log file (default: standard error)");
  app.add_option("--log-level", o.logLevel, "error, warn, info or debug")
      ->check(CLI::IsMember({"error", "warn", "info", "debug"}));
  app.add_option("--auth-service", o.authService,
                 "PAM service that authenticates administrators from other machines");
  app.add_flag("--no-tls", o.noTls, "serve plain IPP only");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the parse message or the help text and returns the matching exit code.
    return app.exit(e);
  }
  try {
    // When Serve throws, unwinding has already stopped the redactor, so the message below reaches
    // the restored standard error and the status is 1.
    return Serve(o);
  } catch (const std::exception& e) {
    std::cerr << "xl-printer-app: " << e.what() << "\n";
    return 1;
  }
}
