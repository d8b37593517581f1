#include "render/core/pjl_text.h"

#include <stringapiset.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/private_devmode.h"

namespace pjl {
namespace {

// The printer's character for each byte of a Windows code page, from the
// published mappings (Windows-1252 to HP Roman-8 from 0xA0, Windows-1250 to
// ISO 8859-2 and Windows-1251 to ISO 8859-5 from 0x80). A character without
// a counterpart, an undefined position and the no-break space give a space;
// the soft hyphen of 1252 gives "-". Made with Python's codecs:
//   for b in range(start, 256):
//     c = bytes([b]).decode(cp)   # undefined position -> 0x20
//     ' ' if c == '\xa0' else '-' if (cp == 'cp1252' and c == '\xad')
//     else c.encode(target) (single byte) or 0x20
// with (cp1252, hp_roman8, 0xA0), (cp1250, iso8859_2, 0x80) and
// (cp1251, iso8859_5, 0x80).
constexpr BYTE k1252ToRoman8[96] = {
    0x20, 0xB8, 0xBF, 0xBB, 0xBA, 0xBC, 0x20, 0xBD,
    0xAB, 0x20, 0xF9, 0xFB, 0x20, 0x2D, 0x20, 0xB0,  // 0xA0
    0xB3, 0xFE, 0x20, 0x20, 0xA8, 0xF3, 0xF4, 0xF2,
    0x20, 0x20, 0xFA, 0xFD, 0xF7, 0xF8, 0xF5, 0xB9,  // 0xB0
    0xA1, 0xE0, 0xA2, 0xE1, 0xD8, 0xD0, 0xD3, 0xB4,
    0xA3, 0xDC, 0xA4, 0xA5, 0xE6, 0xE5, 0xA6, 0xA7,  // 0xC0
    0xE3, 0xB6, 0xE8, 0xE7, 0xDF, 0xE9, 0xDA, 0x20,
    0xD2, 0xAD, 0xED, 0xAE, 0xDB, 0xB1, 0xF0, 0xDE,  // 0xD0
    0xC8, 0xC4, 0xC0, 0xE2, 0xCC, 0xD4, 0xD7, 0xB5,
    0xC9, 0xC5, 0xC1, 0xCD, 0xD9, 0xD5, 0xD1, 0xDD,  // 0xE0
    0xE4, 0xB7, 0xCA, 0xC6, 0xC2, 0xEA, 0xCE, 0x20,
    0xD6, 0xCB, 0xC7, 0xC3, 0xCF, 0xB2, 0xF1, 0xEF,  // 0xF0
};

constexpr BYTE k1250ToLatin2[128] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0xA9, 0x20, 0xA6, 0xAB, 0xAE, 0xAC,  // 0x80
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0xB9, 0x20, 0xB6, 0xBB, 0xBE, 0xBC,  // 0x90
    0x20, 0xB7, 0xA2, 0xA3, 0xA4, 0xA1, 0x20, 0xA7,
    0xA8, 0x20, 0xAA, 0x20, 0x20, 0xAD, 0x20, 0xAF,  // 0xA0
    0xB0, 0x20, 0xB2, 0xB3, 0xB4, 0x20, 0x20, 0x20,
    0xB8, 0xB1, 0xBA, 0x20, 0xA5, 0xBD, 0xB5, 0xBF,  // 0xB0
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
    0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,  // 0xC0
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,  // 0xD0
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // 0xE0
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,  // 0xF0
};

constexpr BYTE k1251ToCyrillic[128] = {
    0xA2, 0xA3, 0x20, 0xF3, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0xA9, 0x20, 0xAA, 0xAC, 0xAB, 0xAF,  // 0x80
    0xF2, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0xF9, 0x20, 0xFA, 0xFC, 0xFB, 0xFF,  // 0x90
    0x20, 0xAE, 0xFE, 0xA8, 0x20, 0x20, 0x20, 0xFD,
    0xA1, 0x20, 0xA4, 0x20, 0x20, 0xAD, 0x20, 0xA7,  // 0xA0
    0x20, 0x20, 0xA6, 0xF6, 0x20, 0x20, 0x20, 0x20,
    0xF1, 0xF0, 0xF4, 0x20, 0xF8, 0xA5, 0xF5, 0xF7,  // 0xB0
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
    0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,  // 0xC0
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
    0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,  // 0xD0
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,  // 0xE0
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // 0xF0
};

// Characters that PJL would read as syntax inside a quoted name or value.
bool isPjlSyntax(BYTE c) {
  return std::strchr("\"*+,/;=?\\|", c) != nullptr && c != 0;
}

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Converts one character (one UTF-16 unit, or a surrogate pair) to the code
// page; returns the byte count (0 when it cannot be converted at all).
int convertCharacter(const WCHAR* ch, int units, UINT codePage, char (&out)[8]) {
  return WideCharToMultiByte(codePage, 0, ch, units, out, sizeof out, nullptr, nullptr);
}

void appendFormat(std::string& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) {
    out.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
  }
}

}  // namespace

BYTE pjlMapByte(BYTE byte, UINT codePage) {
  switch (codePage) {
    case 1252:
      return byte >= 0xA0 ? k1252ToRoman8[byte - 0xA0] : byte;
    case 1250:
      return byte >= 0x80 ? k1250ToLatin2[byte - 0x80] : byte;
    case 1251:
      return byte >= 0x80 ? k1251ToCyrillic[byte - 0x80] : byte;
    default:
      return byte;
  }
}

std::string pjlText(const WCHAR* text, UINT codePage, size_t maxBytes) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  maxBytes = std::min(maxBytes, kMaxPjlText);
  // Conversion follows the client's code page, whose bytes the mapping
  // tables expect; the machine's code page stands in when that one is not
  // installed.
  UINT convertPage = codePage;
  if (convertPage == CP_ACP || !IsValidCodePage(convertPage)) {
    convertPage = GetACP();
  }
  // One character at a time, so that a double-byte character is neither cut
  // in two at the limit nor has its second byte taken for a syntax character.
  for (const WCHAR* p = text; *p != 0;) {
    const bool pair = *p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF;
    const int units = pair ? 2 : 1;
    char bytes[8];
    int n = convertCharacter(p, units, convertPage, bytes);
    p += units;
    if (n <= 0) {
      bytes[0] = ' ';
      n = 1;
    }
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      break;
    }
    if (n > 1) {
      out.append(bytes, static_cast<size_t>(n));
      continue;
    }
    BYTE c = pjlMapByte(static_cast<BYTE>(bytes[0]), codePage);
    if (c < 0x20 || isPjlSyntax(c)) {
      c = ' ';
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

const char* stringCodeSet(UINT codePage) {
  switch (codePage) {
    case 932:
      return "JISX02011976";
    case 1250:
      return "ISO88592";
    case 1251:
      return "ISO88595";
    default:
      return "HPROMAN8";
  }
}

std::string jobName(const WCHAR* storedJobName,
                    bool useStoredNames,
                    const WCHAR* documentName,
                    UINT codePage) {
  static constexpr WCHAR kNoName[] = TEXT("No Document Name");
  const WCHAR* name = kNoName;
  if (useStoredNames && storedJobName != nullptr && storedJobName[0] != 0) {
    name = storedJobName;
  } else if (documentName != nullptr && documentName[0] != 0) {
    name = documentName;
  }
  return pjlText(name, codePage, kMaxJobName);
}

void appendJobNameLine(std::string& out, const std::string& name) {
  out += "@PJL JOB NAME=\"";
  out += name;
  out += "\"\r\n";
}

void appendEojLine(std::string& out, const std::string& name) {
  out += "@PJL EOJ NAME=\"";
  out += name;
  out += "\"\r\n";
}

void appendSet(std::string& out, const char* name, const char* value) {
  out += "@PJL SET ";
  out += name;
  out += '=';
  out += value;
  out += '\n';
}

void appendSet(std::string& out, const char* name, long value) {
  appendFormat(out, "@PJL SET %s=%ld\n", name, value);
}

void appendHoldKeyLine(std::string& out, int pin) {
  if (pin < 0 || pin > 9999) {
    pin = 0;
  }
  // Digits go straight into the line: no other buffer holds the PIN.
  out += "@PJL SET HOLDKEY=";
  for (int divisor = 1000; divisor > 0; divisor /= 10) {
    out += static_cast<char>('0' + pin / divisor % 10);
  }
  out += '\n';
}

std::string printLogTime(const WORD (&jobTime)[8]) {
  const WORD year = jobTime[0], month = jobTime[1], day = jobTime[2];
  const WORD hour = jobTime[3], minute = jobTime[4], second = jobTime[5];
  const WORD weekday = jobTime[7];
  std::string out;
  appendFormat(out, "%s,%u %s %u %u:%u:%u", weekday < 7 ? kWeekdays[weekday] : "",
               static_cast<unsigned>(day), month >= 1 && month <= 12 ? kMonths[month - 1] : "",
               static_cast<unsigned>(year), static_cast<unsigned>(hour),
               static_cast<unsigned>(minute), static_cast<unsigned>(second));
  return out;
}

void appendPrintLogLines(std::string& out,
                         const WORD (&jobTime)[8],
                         const std::string& userName,
                         const std::string& computerName) {
  appendFormat(out, "@PJL PRINTLOG ITEM = %d,%s\n", 1, "PRINTER");
  appendFormat(out, "@PJL PRINTLOG ITEM = %d,%s\n", 2, printLogTime(jobTime).c_str());
  appendFormat(out, "@PJL PRINTLOG ITEM = %d,%s\n", 3, userName.c_str());
  appendFormat(out, "@PJL PRINTLOG ITEM = %d,%s\n", 4, computerName.c_str());
}

void appendSleepLines(std::string& out, DWORD sleepFlags, WORD autoSleepTime, WORD sleepTime) {
  enum : DWORD { kAutomatic = 0, kPrinterDefault = 1, kOff = 2, kManual = 3 };
  const DWORD mode = sleepFlags & xl::PrivateDevmode::kSleepModeMask;
  unsigned time;
  switch (mode) {
    case kAutomatic:
      time = (autoSleepTime & xl::PrivateDevmode::kAutoSleepNetwork) != 0
                 ? 0
                 : autoSleepTime;  // network printer: 0
      break;
    case kOff:
      out += "@PJL DEFAULT AUTOSLEEP=OFF\n@PJL SET AUTOSLEEP=OFF\n";
      return;
    case kManual:
      time = sleepTime;
      break;
    default:  // the printer's own default: no lines
      return;
  }
  appendFormat(out, "@PJL DEFAULT AUTOSLEEP=ON\n@PJL DEFAULT TIMEOUTSLEEP=%u\n", time);
  appendFormat(out, "@PJL SET AUTOSLEEP=ON\n@PJL SET TIMEOUTSLEEP=%u\n", time);
}

}  // namespace pjl
