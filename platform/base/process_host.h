// Host control of program starts: a tool that plays a companion program's
// part itself takes the start of that program over, the way the spooler's
// host controls let a test take WritePrinter's place.
#pragma once

#include <windef.h>

#include <functional>
#include <string>
#include <vector>

#include "base/wstr.h"

namespace plat {

// What a starter made of a start.
enum class ProgramStart {
  kTaken,     // done by the starter: the process handle given back has already ended
  kRefused,   // fails with the last error the starter set
  kNotTaken,  // the program is started on the host as without a starter
};
// Called by CreateProcessW with the program's Windows path and the command
// line as the caller wrote it.
using ProgramStarter =
    std::function<ProgramStart(const wstring& program, const wstring& commandLine)>;

// Installs a starter (empty: programs are started on the host again);
// returns the one it replaces.
ProgramStarter SetProgramStarter(ProgramStarter starter);

// The platform's splitting of a command line into arguments: blanks and tabs
// separate, double quotes group, 2n backslashes before a quote give n
// backslashes and a quote that groups, 2n+1 give n and a literal quote.
std::vector<wstring> SplitCommandLine(wstring_view commandLine);

}  // namespace plat
