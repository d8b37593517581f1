// The web page that adds a printer when no DNS-SD daemon runs. The
// framework's own page searches the network through DNS-SD and stops the
// whole process when it cannot; this one says why network printers are not
// discovered and adds a kq5800 by the address of its raw port (socket://) or
// as one of the USB printers found.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace printer_app {

inline constexpr char kAddPrinterPath[] = "/addprinter";

// The device URI of a network printer, or "" with `error` set when the host
// (a name, an IPv4 address or a bracketed IPv6 address) or the port is not
// one.
std::string NetworkDeviceUri(const std::string& host, const std::string& port, std::string* error);

// Serves the page in place of the framework's (registered before the system
// runs, it is the one the framework finds).
void AddPrinterPageWithoutDnsSd(pappl_system_t* system);

}  // namespace printer_app
