// The small formatter of the services' messages: "%!" inserts the string
// resource whose number is the next argument, "%s" the next text, "%d", "%u",
// "%x", "%X" a number, "%c" a character; "%%" is a percent sign.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "config/services/service_strings.h"

namespace xlconfig {

struct MessageArg {
  MessageArg(int64_t n) : number(n) {}  // NOLINT: arguments read like printf's
  MessageArg(WString t) : isText(true), text(std::move(t)) {}  // NOLINT
  bool isText = false;
  int64_t number = 0;
  WString text;
};

// The whole formatted text. A missing or mistyped argument inserts nothing.
WString FormatMessageText(std::basic_string_view<WCHAR> format, std::span<const MessageArg> args);

// Copies at most `capacity` - 1 characters of the formatted text into
// `buffer` (null or capacity 0: nothing), always terminated, and stores the
// full length with its terminator in `needed`.
void FormatMessageInto(LPWSTR buffer,
                       DWORD capacity,
                       DWORD* needed,
                       std::basic_string_view<WCHAR> format,
                       std::span<const MessageArg> args);

}  // namespace xlconfig
