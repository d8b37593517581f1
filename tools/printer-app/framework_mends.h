// Mends of PAPPL 1.3's request handling, made where the framework calls its
// own steps (the application's executable defines two of the framework's
// internal functions, which the framework's library then calls, and passes
// on to the library's own):
//
// - document checks: a document format the printer does not print is refused
//   with client-error-document-format-not-supported at Print-Job,
//   Send-Document and Validate-Job (the framework looks for the supported
//   formats where they are not kept, and would take the job and abort it);
//   the values of the job attributes the model defines are checked there too
//   (number-up, finishings, the secure-print hold and media-col's source and
//   type are not checked by the framework at all); and
//   ipp-attribute-fidelity true makes an unsupported value refuse the
//   request instead of letting the framework print the job with the value
//   ignored.
// - job attributes: a job held until a time or indefinitely shows
//   job-state-reasons job-hold-until-specified (the framework leaves that
//   reason out, and so the attribute, when it is the only one).
#pragma once

#include "capabilities.h"

namespace printer_app {

// Checks that the mends are the functions the framework calls, and gives the
// document checks the printer's capabilities (which outlive the system).
// Throws xlprint::Failure when the executable does not carry them.
void InstallFrameworkMends(const Capabilities* caps);

}  // namespace printer_app
