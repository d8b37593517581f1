/*
 * Turns the bytes of a private-profile file into wide text and back, in one of three encodings.
 * Decoding picks the encoding from the byte-order mark at the start and reports it. A caller can
 * then edit the text and re-encode it in the file's own encoding. Encoding writes the matching
 * mark before UTF-16 or UTF-8 text, and ANSI text gets no mark. FitsAnsi runs the ANSI encoder
 * only to learn whether any character had to be replaced, which lets a caller choose ANSI or
 * UTF-16 for a new file.
 */
#include "base/profile_codec.h"

#include <stringapiset.h>

#include <climits>

namespace plat {
namespace {

// ANSI text is in the machine's ANSI code page.
wstring AnsiToWide(std::string_view bytes) {
  // The conversion API takes an int length, so input longer than INT_MAX yields empty text, the
  // same as empty input.
  if (bytes.empty() || bytes.size() > INT_MAX) {
    return {};
  }
  int size = static_cast<int>(bytes.size());
  // The first call, with no buffer, only measures the output; the second call fills a string of
  // exactly that size.
  int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  // A failed measurement (0) gives an empty string rather than a negative size.
  wstring out(static_cast<size_t>(length > 0 ? length : 0), u'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, out.data(), length);
  }
  return out;
}

// Characters the code page cannot hold become its default character; `lost`
// tells whether that happened.
std::string WideToAnsi(wstring_view text, bool* lost) {
  *lost = false;
  if (text.empty() || text.size() > INT_MAX / 2) {
    return {};
  }
  int size = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS stops look-alike substitutes, so every unrepresentable character becomes
  // the default character and sets usedDefault.
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0,
                                   nullptr, nullptr);
  std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, out.data(), length,
                        nullptr, &usedDefault);
  }
  *lost = usedDefault || length <= 0;
  return out;
}

}  // namespace

wstring DecodeProfileText(std::string_view bytes, ProfileEncoding* encoding) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    *encoding = ProfileEncoding::kUtf16;
    wstring out;
    // Each pair is read low byte first; a lone trailing byte is dropped, so FF FE 41 00 42 decodes
    // to "A".
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      out += static_cast<WCHAR>(static_cast<unsigned char>(bytes[i]) |
                                static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return out;
  }
  // substr clamps to the string's size, so input shorter than three bytes just fails the
  // comparison.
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
      // Writes the mark, then each UTF-16 unit low byte first, which is the exact inverse of the
      // decoding loop above.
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
  bool lost = false;
  // Replaced characters are not reported here, so a caller that must not lose text checks FitsAnsi
  // first.
  return WideToAnsi(text, &lost);
}

bool FitsAnsi(wstring_view text) {
  bool lost = false;
  WideToAnsi(text, &lost);
  return !lost;
}

}  // namespace plat
