// The machine's locale, as the host side chooses it.
//
// The locale (user and system default, and with it the ANSI and OEM code
// pages) is, in order: the one given to SetMachineLocale, the environment
// variable XL_LOCALE ("de-DE"), the host's LC_ALL, LC_MESSAGES or LANG
// ("de_DE.UTF-8"); C, POSIX and unknown locales count as en-US.
#pragma once

#include <windef.h>

namespace plat {

// Chooses the machine's locale for this process (a test choosing a metric or a
// non-metric machine, a tool's option); 0 returns to the host's. A language
// without a sublanguage picks the language's first locale (German: de-DE).
// Returns false, and changes nothing, for a language the machine does not have.
bool SetMachineLocale(LANGID language);

}  // namespace plat
