// Version handling and validation of the driver DEVMODE: what both driver
// libraries do with a DEVMODE before they trust its private part.
#pragma once

#include "common/private_devmode.h"

namespace xl {

// The DEVMODE version implied by its public size: 188 -> 0x0320, 212 -> 0x0400,
// 220 -> 0x0401, any other size -> the DEVMODE's own dmSpecVersion; 0 for null.
WORD SpecVersionForSize(const DEVMODEW* devmode);

// The private part of a DEVMODE (at dmSize from its start).
inline PrivateDevmode* PrivateOf(DEVMODEW* devmode) {
  return reinterpret_cast<PrivateDevmode*>(reinterpret_cast<BYTE*>(devmode) + devmode->dmSize);
}
inline const PrivateDevmode* PrivateOf(const DEVMODEW* devmode) {
  return reinterpret_cast<const PrivateDevmode*>(reinterpret_cast<const BYTE*>(devmode) +
                                                 devmode->dmSize);
}

// TRUE when the private part is this driver's: long enough, signed "PRIV",
// version 0x0100, the job ticket's end mark in place, and every text field
// terminated inside its field. The caller guarantees dmSize + dmDriverExtra
// readable bytes.
BOOL IsValidPrivate(const DEVMODEW* devmode);
// The first check IsValidPrivate fails, named for diagnostics; null when valid.
const char* FirstPrivateFault(const DEVMODEW* devmode);

// Version-tolerant copy of the public and private parts: keeps the target's
// dmDriverVersion, dmSize and dmDriverExtra and gives it the dmSpecVersion of its size.
// Returns the number of bytes copied, or -1 when either side has no
// recognisable version (nothing is copied then).
int CopyDevmode(const DEVMODEW* from, DEVMODEW* to);

}  // namespace xl
