// Host-side calls of the application-side drawing stand-in, for tools: the
// system's code never sees these.
#pragma once

namespace plat::gdi {

// The driver entry point ("DrvSendPage", "DrvStretchBlt", ...) that refused
// the last page this thread ended with EndPage, or null when none refused
// (the page was played, or the engine itself failed).
const char* LastRefusedEntryPoint();

}  // namespace plat::gdi
