// Small text helpers of the settings library: fixed wide-character fields of
// the DEVMODE, printer-data texts and the file names that printer data and
// settings files give.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace xl {

using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;

// Copies `text` into a fixed field, cut to leave room for the terminator; the
// rest of the field is zeroed.
template <size_t N>
void SetField(WCHAR (&field)[N], WStringView text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < N; ++i) {
    field[i] = i < n ? text[i] : WCHAR(0);
  }
}
template <size_t N>
void SetField(CHAR (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < N; ++i) {
    field[i] = i < n ? text[i] : CHAR(0);
  }
}
// The text of a fixed field, up to its terminator or its end.
template <class Char, size_t N>
std::basic_string<Char> FieldText(const Char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != 0) {
    ++n;
  }
  return std::basic_string<Char>(field, n);
}

// ASCII text widened (the settings files' numbers and names are ASCII).
WString Widen(std::string_view text);
// Wide text narrowed to ASCII; other characters become '?'.
std::string Narrow(WStringView text);
// Compares two texts ignoring the case of ASCII letters.
bool EqualsIgnoreCase(WStringView a, WStringView b);

// A text value of the printer's data (REG_SZ); false when absent or not a text.
bool ReadPrinterText(HANDLE printer, LPCWSTR name, WString* value);

// A file name taken from printer data or a settings file names a file in a
// fixed folder: a value with a path separator, a drive colon or ".." is
// refused so that stored data cannot point the driver at another file.
bool IsPlainFileName(WStringView name);
// The printer-data file name `name`, or `fallback` when it is absent, empty
// or not a plain file name.
WString PrinterFileName(HANDLE printer, LPCWSTR name, WStringView fallback);

// Folder part of a path, with its trailing backslash ("" when none).
WString FolderOf(WStringView path);

}  // namespace xl
