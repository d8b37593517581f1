// Text in the ANSI code page for the ANSI forms (…A) of the file, folder,
// profile and mapping functions: each converts its arguments and calls the
// wide form.
#pragma once

#include <windef.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/wstr.h"

namespace plat {

wstring WideFromAnsi(std::string_view text);
std::string AnsiFromWide(wstring_view text);

// An ANSI argument as a wide one; a null argument stays null.
class AnsiArg {
 public:
  explicit AnsiArg(const CHAR* text) {
    if (text) {
      wide_ = WideFromAnsi(text);
    }
  }
  operator const WCHAR*() const { return wide_ ? wide_->c_str() : nullptr; }

 private:
  std::optional<wstring> wide_;
};

// Gives a wide result back as ANSI text with the platform's length
// convention in bytes: the length without the NUL when it fits, else the size
// needed with the NUL.
DWORD CopyOutAnsi(wstring_view text, DWORD size, CHAR* buffer);

}  // namespace plat
