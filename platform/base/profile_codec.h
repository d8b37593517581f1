// Text encodings of private-profile files.
#pragma once

#include <string>
#include <string_view>

#include "base/wstr.h"

namespace plat {

enum class ProfileEncoding {
  kAnsi,   // the ANSI code page, no mark
  kUtf16,  // UTF-16 little-endian after the mark FF FE
  kUtf8,   // UTF-8 after the mark EF BB BF
};

// Decodes a file's bytes by its byte-order mark (none: ANSI) and reports the encoding.
wstring DecodeProfileText(std::string_view bytes, ProfileEncoding* encoding);

// Encodes text with the mark of its encoding.
std::string EncodeProfileText(wstring_view text, ProfileEncoding encoding);

// Whether text survives a round trip through the ANSI code page.
bool FitsAnsi(wstring_view text);

}  // namespace plat
