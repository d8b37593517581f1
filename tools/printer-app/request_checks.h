// What a job request asks for, held against what the printer offers before
// the job is created: the document format, and the values of the job
// attributes the printer's model defines. The framework checks some of these
// itself; the rest would otherwise only fail the job once it prints.
#pragma once

#include <cups/ipp.h>

#include <string_view>
#include <vector>

#include "capabilities.h"

namespace printer_app {

// Whether a document of this MIME type prints: the print road's formats, PWG
// and Apple raster, the job stream, and application/octet-stream (data the
// framework could not type goes to the printer as it is).
bool DocumentFormatSupported(std::string_view format);

// An attribute of a request whose value the printer does not offer.
struct UnsupportedAttribute {
  ipp_attribute_t* attr;
  // The framework checks this attribute itself, ignoring a value it does
  // not support unless the request is exact.
  bool frameworkChecks;
};

// The job template attributes of `request` with a value (or a syntax) the
// printer does not offer: media and media-col (size, media-source,
// media-type), sides, print-color-mode, printer-resolution, number-up,
// finishings and the secure-print hold.
std::vector<UnsupportedAttribute> UnsupportedJobAttributes(const Capabilities& caps,
                                                           ipp_t* request);

}  // namespace printer_app
