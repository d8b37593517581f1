// The PJL frame of a job: the header that opens the job, selects the
// job-level printer settings and switches the printer to XL2HB, and the
// trailer that closes it. Both go through the output channel.
#pragma once

#include <windows.h>

#include <string>

#include "render/core/device_context.h"

namespace xl::render {

// The header's PJL text, from the UEL up to and including the language
// switch, for the device context's settings and job modes. Sets or clears
// nothing but the flags the text itself decides: the page-protect choice,
// and the processor's manual-duplex request bit (taken over by the line).
std::string pjlHeaderText(DeviceContext* context);

// Writes the header text, the XL2HB stream header and the session start,
// and marks the trailer owed. The resolution-changed flag is cleared. The
// result is that of writing the session start.
[[nodiscard]] bool writePjlHeader(DeviceContext* context);

// If a header was written since the last trailer: CloseDataSource,
// EndSession, UEL, the EOJ line and UEL. Flushes the output channel in any
// case.
void writePjlTrailer(DeviceContext* context);

}  // namespace xl::render
