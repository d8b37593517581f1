// The texts the services answer with: display names of papers and options by
// their model keyword, and message texts, from the string library xlstring
// when it was loaded beside xlconfig, else from xlconfig's own string table.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace xlconfig {

using WString = std::basic_string<WCHAR>;

// String resource numbers of the services' messages.
inline constexpr UINT kMsgMergeFailed = 1047;
inline constexpr UINT kMsgPaperNotListed = 1049;
inline constexpr UINT kMsgInvalidResolution = 22300;
inline constexpr UINT kMsgPaperNotSupported = 22301;
inline constexpr UINT kMsgConflictingFeatures = 22302;
inline constexpr UINT kMsgNoModel = 22303;
inline constexpr UINT kMsgNoMemory = 22304;
inline constexpr UINT kMsgNotLoadedInTray = 22305;
inline constexpr UINT kMsgInvalidCustomPaper = 22306;

// The second tray's option name ("Lower").
inline constexpr UINT kStringLowerTray = 10373;

// String number of a paper keyword's display name; 0 for an unknown keyword.
UINT PaperNameString(std::string_view keyword);
// String number of an option keyword's display name; 0 for an unknown keyword.
UINT OptionNameString(std::string_view keyword);

// The modules the texts come from, set at process attach (either may be null:
// a null own module means the calling program's resources).
void SetStringModules(HMODULE own, HMODULE strings);
HMODULE StringLibrary();

// The text of a string resource; empty for 0 or a missing string.
WString LoadServiceString(UINT id);

}  // namespace xlconfig
