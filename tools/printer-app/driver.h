// The kq5800 as a PAPPL printer driver: the printer's IPP capabilities from
// its model, documents printed through the same road as xlprint (PDF, JPEG
// and PNG through xlprint's print path; PWG and Apple raster through PAPPL's
// raster callbacks, drawn band by band on the printer's device context), and
// the finished job stream sent to the printer's device.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "capabilities.h"

namespace printer_app {

inline constexpr char kDriverKey[] = "xeo_kq5800";
// The IEEE 1284 device ID the printers are created with.
inline constexpr char kDeviceId[] = "MFG:Xeo;MDL:kq5800;CMD:PJL,XL2HB;";
// The job stream's own MIME type: jobs already in it go to the printer as
// they are.
inline constexpr char kJobStreamFormat[] = "application/vnd.xeo-kq5800";
// The documents drawn through xlprint's print road (the framework's filters
// to the job stream).
inline constexpr const char* kPrintRoadFormats[] = {"application/pdf", "image/jpeg", "image/png"};
// Vendor job attributes of secure print: the hold kind, and the PIN of a
// private hold (four digits) that travels with the job only.
inline constexpr char kSecurePrintAttribute[] = "xeo-secure-print";
inline constexpr char kSecurePinAttribute[] = "xeo-secure-print-pin";

struct DriverConfig {
  std::string windowsPrinter;  // the machine's printer the pages are drawn on
  Capabilities caps;
};

// Registers the driver, its document filters and the printer creation
// callback with the system. `config` outlives the system.
void SetUpDriver(pappl_system_t* system, const DriverConfig* config);

}  // namespace printer_app
