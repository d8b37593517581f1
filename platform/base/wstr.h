// UTF-16 <-> UTF-8 for the stand-in's own use (host file names, SQL text,
// messages). The system's code page conversions are MultiByteToWideChar and
// WideCharToMultiByte.
#pragma once

#include <windef.h>

#include <string>
#include <string_view>

namespace plat {

using wstring = std::u16string;
using wstring_view = std::u16string_view;

// Invalid sequences become U+FFFD; never throws on bad input.
std::string ToUtf8(wstring_view text);
wstring FromUtf8(std::string_view text);

// Length of a NUL-terminated wide string; 0 for null.
size_t WideLength(const WCHAR* text);

// Simple case folding of ASCII and Latin-1 letters, as the platform compares
// file, key and section names.
wstring FoldCase(wstring_view text);
bool EqualNoCase(wstring_view a, wstring_view b);

}  // namespace plat
