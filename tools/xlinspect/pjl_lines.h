// The PJL lines a kq5800 job may carry: every line the driver writes, with
// the values each may take, written from the job framing rules; and the job
// name text decoded from the printer character set the job declares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xlinspect {

// Why `line` (without its line end) is not a line the driver writes, or
// nothing when it is one. `crlf` says whether it ended with CR LF (only the
// job name lines do). A PIN is never repeated in the reason.
std::optional<std::string> PjlLineFault(std::string_view line, bool crlf);

// What may follow a line within one header: HOLD=STORE is followed by its
// HOLDTYPE line, HOLDTYPE=PRIVATE by its HOLDKEY line, and those lines by
// nothing else. Empty `previous` at the start of the header.
std::optional<std::string> PjlOrderFault(std::string_view previous, std::string_view line);

// Job name bytes (as sent) to UTF-8, decoded from the character set of the
// job's STRINGCODESET value ("HPROMAN8", "ISO88592", "ISO88595",
// "JISX02011976"; anything else reads as HP Roman-8 as the printer does).
// Bytes with no character become U+FFFD, so the result is always valid UTF-8.
std::string DecodePjlText(std::string_view bytes, std::string_view codeSet);

}  // namespace xlinspect
