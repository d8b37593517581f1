/*
 * Converts between ASCII and wide text, compares texts ignoring ASCII case, reads string values
 * from printer data and checks that file names taken from that data stay inside one folder.
 * PrinterFileName chains ReadPrinterText and IsPlainFileName and falls back to a default name, and
 * FolderOf gives the folder that such a name is appended to.
 */
#include "common/settings_text.h"

#include <winspool.h>

#include <vector>

namespace xl {

WString Widen(std::string_view text) {
  WString out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Each byte becomes the code unit of the same value, so bytes above 0x7F read as Latin-1: 0xE9
    // becomes U+00E9.
    out.push_back(static_cast<WCHAR>(c));
  }
  return out;
}

std::string Narrow(WStringView text) {
  std::string out;
  out.reserve(text.size());
  for (WCHAR c : text) {
    // Any unit from 0x80 upward, including each half of a surrogate pair, becomes one '?'.
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

bool EqualsIgnoreCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') {
      // Adding 32 maps 'A' (0x41) to 'a' (0x61). Letters outside ASCII must match exactly.
      x = static_cast<WCHAR>(x + 32);
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<WCHAR>(y + 32);
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

bool ReadPrinterText(HANDLE printer, LPCWSTR name, WString* value) {
  if (printer == nullptr) {
    return false;
  }
  DWORD type = 0, needed = 0;
  // Printer data names are stored as given; the platform takes a non-const pointer.
  LPWSTR n = const_cast<LPWSTR>(name);
  // The first read tries 512 bytes. On ERROR_MORE_DATA with a need of up to 64 KiB, the buffer
  // grows to that size and the read runs once more. A larger value fails.
  std::vector<BYTE> data(512);
  DWORD rc =
      GetPrinterDataW(printer, n, &type, data.data(), static_cast<DWORD>(data.size()), &needed);
  if (rc == ERROR_MORE_DATA && needed <= 65536) {
    data.resize(needed);
    rc = GetPrinterDataW(printer, n, &type, data.data(), static_cast<DWORD>(data.size()), &needed);
  }
  if (rc != ERROR_SUCCESS || type != REG_SZ) {
    return false;
  }
  value->clear();
  // The bytes are read as little-endian UTF-16 pairs, bounded by both the reported size and the
  // buffer, and stop at the first zero unit. An odd trailing byte is dropped.
  for (DWORD i = 0; i + 1 < needed && i + 1 < data.size(); i += 2) {
    WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
    if (c == 0) {
      break;
    }
    value->push_back(c);
  }
  return true;
}

bool IsPlainFileName(WStringView name) {
  if (name.empty()) {
    return false;
  }
  for (WCHAR c : name) {
    if (c == '\\' || c == '/' || c == ':') {
      return false;
    }
  }
  // Any "..", even inside a name such as "a..b", is refused.
  return name.find(TEXT("..")) == WStringView::npos;
}

WString PrinterFileName(HANDLE printer, LPCWSTR name, WStringView fallback) {
  WString value;
  if (ReadPrinterText(printer, name, &value) && IsPlainFileName(value)) {
    return value;
  }
  return WString(fallback);
}

WString FolderOf(WStringView path) {
  size_t slash = path.find_last_of(TEXT("\\/"));
  // "C:\d\x.dat" gives "C:\d\"; a name with no separator gives an empty folder.
  return slash == WStringView::npos ? WString() : WString(path.substr(0, slash + 1));
}

}  // namespace xl
