// Test helpers for code that writes XL2HB: a sink that keeps the bytes (and
// can be told to refuse them), and expected bytes written as hex text.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render/xl2hb/xl2hb_encoder.h"

namespace xl2hb::testing {

class MemorySink : public OutputSink {
 public:
  [[nodiscard]] bool write(const BYTE* data, DWORD length) override {
    if (refuseAfterCalls >= 0 && calls >= refuseAfterCalls) {
      return false;
    }
    ++calls;
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }

  std::vector<BYTE> take() {
    std::vector<BYTE> out;
    out.swap(bytes);
    return out;
  }

  std::vector<BYTE> bytes;
  int calls = 0;
  int refuseAfterCalls = -1;  // refuse every write from this call on (-1: never)
};

// "C0 FF 'AB'" -> {0xC0, 0xFF, 0x41, 0x42}: hex bytes, and text in quotes.
inline std::vector<BYTE> hex(const char* text) {
  std::vector<BYTE> out;
  for (const char* p = text; *p != 0;) {
    if (*p == ' ') {
      ++p;
    } else if (*p == '\'') {
      for (++p; *p != 0 && *p != '\''; ++p) {
        out.push_back(static_cast<BYTE>(*p));
      }
      if (*p == '\'') {
        ++p;
      }
    } else {
      unsigned value = 0;
      std::sscanf(p, "%2x", &value);
      out.push_back(static_cast<BYTE>(value));
      p += (p[1] != 0 && p[1] != ' ') ? 2 : 1;
    }
  }
  return out;
}

inline std::string toHex(const std::vector<BYTE>& bytes) {
  std::string out;
  char buf[4];
  for (BYTE b : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out += buf;
  }
  return out;
}

}  // namespace xl2hb::testing
