/*
 * Expands the services' printf-like message formats into wide text, then copies the result into a
 * caller's fixed buffer. FormatMessageText walks the format once and takes arguments in order
 * through one shared index. Each conversion except %% and an unknown one uses up an argument slot,
 * even when that argument is missing or of the wrong kind, so later conversions keep their
 * positions. FormatMessageInto always formats the whole text first, so it can report the full
 * length however small the buffer is.
 */
#include "config/services/message_format.h"

#include <algorithm>

namespace xlconfig {
namespace {

// Digits come out least significant first and are then reversed; the do-while makes zero print
// "0", and 24 slots exceed the 20 decimal digits of a 64-bit value.
void AppendNumber(WString* out, uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  WCHAR text[24];
  size_t n = 0;
  do {
    text[n++] = static_cast<WCHAR>(digits[value % base]);
    value /= base;
  } while (value != 0);
  while (n > 0) {
    out->push_back(text[--n]);
  }
}

}  // namespace

WString FormatMessageText(std::basic_string_view<WCHAR> format, std::span<const MessageArg> args) {
  WString out;
  size_t next = 0;
  auto number = [&](int64_t* value) {
    if (next < args.size() && !args[next].isText) {
      *value = args[next++].number;
      return true;
    }
    ++next;
    return false;
  };
  for (size_t i = 0; i < format.size(); ++i) {
    WCHAR c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    WCHAR conversion = format[++i];
    int64_t value = 0;
    switch (conversion) {
      case '!':
        if (number(&value)) {
          out += LoadServiceString(static_cast<UINT>(value));
        }
        break;
      case 's':
        if (next < args.size() && args[next].isText) {
          out += args[next].text;
        }
        ++next;
        break;
      case 'd':
        if (number(&value)) {
          int32_t v = static_cast<int32_t>(value);
          if (v < 0) {
            out.push_back('-');
          }
          // Negating in unsigned arithmetic also covers INT32_MIN: -2147483648 prints as '-'
          // followed by 2147483648.
          AppendNumber(&out, v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10,
                       false);
        }
        break;
      case 'u':
      case 'x':
      case 'X':
        if (number(&value)) {
          AppendNumber(&out, static_cast<uint32_t>(value), conversion == 'u' ? 10 : 16,
                       conversion == 'X');
        }
        break;
      case 'c':
        if (number(&value)) {
          out.push_back(static_cast<WCHAR>(value));
        }
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        out.push_back(conversion);
        break;
    }
  }
  return out;
}

void FormatMessageInto(LPWSTR buffer,
                       DWORD capacity,
                       DWORD* needed,
                       std::basic_string_view<WCHAR> format,
                       std::span<const MessageArg> args) {
  WString text = FormatMessageText(format, args);
  if (needed != nullptr) {
    *needed = static_cast<DWORD>(text.size() + 1);
  }
  if (buffer == nullptr || capacity == 0) {
    return;
  }
  size_t n = std::min<size_t>(text.size(), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
}

}  // namespace xlconfig
