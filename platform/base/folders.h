// The machine's well-known folders, for the stand-in's other areas and tools.
#pragma once

#include "base/wstr.h"

namespace plat {

// The name of the machine's user (the host login name), as its profile folder
// "C:\Documents and Settings\<user>" spells it.
wstring MachineUserName();

// C:\WINDOWS\system32\spool\DRIVERS\W32X86, created if missing; empty if it
// cannot be created.
wstring PrinterDriverDirectory();

}  // namespace plat
