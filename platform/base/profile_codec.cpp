#include "base/profile_codec.h"

namespace plat {
namespace {

// ANSI text. Interim: Latin-1, until the ANSI code page conversion is in place.
wstring AnsiToWide(std::string_view bytes) {
  wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    out += static_cast<WCHAR>(c);
  }
  return out;
}

std::string WideToAnsi(wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (WCHAR c : text) {
    out += c < 0x100 ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace

wstring DecodeProfileText(std::string_view bytes, ProfileEncoding* encoding) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    *encoding = ProfileEncoding::kUtf16;
    wstring out;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      out += static_cast<WCHAR>(static_cast<unsigned char>(bytes[i]) |
                                static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return out;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    *encoding = ProfileEncoding::kUtf8;
    return FromUtf8(bytes.substr(3));
  }
  *encoding = ProfileEncoding::kAnsi;
  return AnsiToWide(bytes);
}

std::string EncodeProfileText(wstring_view text, ProfileEncoding encoding) {
  switch (encoding) {
    case ProfileEncoding::kUtf16: {
      std::string out = "\xFF\xFE";
      for (WCHAR c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
      }
      return out;
    }
    case ProfileEncoding::kUtf8:
      return "\xEF\xBB\xBF" + ToUtf8(text);
    case ProfileEncoding::kAnsi:
      break;
  }
  return WideToAnsi(text);
}

bool FitsAnsi(wstring_view text) {
  return AnsiToWide(WideToAnsi(text)) == text;
}

}  // namespace plat
