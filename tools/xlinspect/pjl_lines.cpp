/*
 * Checks PJL lines of a job header or trailer against a fixed table of the lines the driver
 * writes, and decodes job name bytes to UTF-8. PjlLineFault picks the rule whose prefix matches
 * the line, preferring the longest. It then checks the line end and checks the rest of the line by
 * the rule's value kind. PjlOrderFault is called with each line and the one before it, and only
 * the hold lines concern it. Each answer is a reason text or nothing, and the functions keep no
 * state between calls.
 */
#include "pjl_lines.h"

#include <iconv.h>

#include <cerrno>
#include <initializer_list>
#include <string>

namespace xlinspect {
namespace {

// How the text after a rule's prefix is checked; kWords is the only kind that reads the rule's
// word list.
enum class Value {
  kNone,      // the line is the whole text ("@PJL ")
  kWords,     // one of the listed words
  kNumber,    // an unsigned decimal number (1 to 10 digits)
  kPin,       // exactly four digits
  kJobName,   // a quoted name of at most 80 bytes
  kPrintLog,  // "n,text", n 1 to 4
};

// A kNone rule matches only a line equal to its prefix; every other rule matches any line that
// begins with its prefix.
struct LineRule {
  std::string_view prefix;  // up to and including "=" (or the whole line)
  Value value;
  std::initializer_list<std::string_view> words;
};

// Every line of the PJL header and trailer the driver writes, as it writes it.
const LineRule kRules[] = {
    {"@PJL ", Value::kNone, {}},
    {"@PJL SET COLLATE=", Value::kWords, {"ON", "OFF"}},
    {"@PJL SET COPIES=", Value::kNumber, {}},
    {"@PJL SET REPRINT=", Value::kWords, {"OFF", "JOB"}},
    {"@PJL SET HOLD=", Value::kWords, {"OFF", "PROOF", "STORE"}},
    {"@PJL SET HOLDTYPE=", Value::kWords, {"PUBLIC", "PRIVATE"}},
    {"@PJL SET HOLDKEY=", Value::kPin, {}},
    {"@PJL JOB NAME=", Value::kJobName, {}},
    {"@PJL EOJ NAME=", Value::kJobName, {}},
    {"@PJL PRINTLOG ITEM = ", Value::kPrintLog, {}},
    {"@PJL SET STRINGCODESET=",
     Value::kWords,
     {"JISX02011976", "ISO88592", "ISO88595", "HPROMAN8"}},
    {"@PJL DEFAULT AUTOSLEEP=", Value::kWords, {"ON", "OFF"}},
    {"@PJL SET AUTOSLEEP=", Value::kWords, {"ON", "OFF"}},
    {"@PJL DEFAULT TIMEOUTSLEEP=", Value::kNumber, {}},
    {"@PJL SET TIMEOUTSLEEP=", Value::kNumber, {}},
    {"@PJL SET ECONOMODE=", Value::kWords, {"OFF"}},
    {"@PJL COMMENT ECONOMODE=", Value::kWords, {"ON", "OFF"}},
    {"@PJL SET RENDERMODE=", Value::kWords, {"COLOR", "GRAYSCALE"}},
    {"@PJL SET COLORADAPT=", Value::kWords, {"ON", "OFF"}},
    {"@PJL SET PAGEPROTECT=", Value::kWords, {"OFF", "AUTO", "LETTER", "A4", "LEGAL"}},
    {"@PJL SET RET=", Value::kWords, {"LIGHT", "MEDIUM", "DARK", "OFF"}},
    {"@PJL SET SOURCETRAY=", Value::kWords, {"TRAY1", "TRAY2", "AUTO"}},
    {"@PJL SET APTMODE=", Value::kWords, {"ON4", "OFF"}},
    {"@PJL SET IMPROVEGRAY=", Value::kWords, {"ON"}},
    {"@PJL SET UCRGCRFORIMAGE=", Value::kWords, {"ON"}},
    {"@PJL DEFAULT ERRORPRINT=", Value::kWords, {"ON", "OFF"}},
    {"@PJL SET ERRORPRINT=", Value::kWords, {"ON", "OFF"}},
    {"@PJL SET RESOLUTION=", Value::kWords, {"600"}},
    {"@PJL SET RAS1200MODE=", Value::kWords, {"ON"}},
    {"@PJL SET MANUALDPX=", Value::kWords, {"ON"}},
    {"@PJL ENTER LANGUAGE=", Value::kWords, {"XL2HB"}},
};

// This limit counts the bytes between the quotes, so a whole quoted name value may be 82 bytes
// long.
constexpr size_t kMaxNameBytes = 80;
// Characters the name conversion never leaves in a name.
constexpr std::string_view kNotInNames = "\"*+,/;=?\\|";

// True when text is only ASCII digits and its length lies within least to most. An empty text
// fails whenever least is 1 or more, and signs or spaces fail.
bool Digits(std::string_view text, size_t least, size_t most) {
  if (text.size() < least || text.size() > most) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// A name as the job framing writes it: quoted, printable, at most 80 bytes.
std::optional<std::string> NameFault(std::string_view value) {
  // A lone quote fails the size check, while two quotes give an empty name, which passes.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
    return "the name is not in double quotes";
  }
  std::string_view name = value.substr(1, value.size() - 2);
  if (name.size() > kMaxNameBytes) {
    return "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  }
  for (unsigned char c : name) {
    // Control bytes, DEL and the listed punctuation are refused; bytes from 0x80 up pass.
    if (c < 0x20 || c == 0x7F || kNotInNames.find(static_cast<char>(c)) != std::string_view::npos) {
      return "the name holds a character the driver replaces (byte " + std::to_string(c) + ")";
    }
  }
  return std::nullopt;
}

// When several prefixes match, the longest one wins, so a shorter prefix never takes a line meant
// for a longer one. A line that no rule matches gives null.
const LineRule* RuleFor(std::string_view line) {
  const LineRule* best = nullptr;
  for (const LineRule& rule : kRules) {
    const bool match =
        rule.value == Value::kNone ? line == rule.prefix : line.starts_with(rule.prefix);
    if (match && (best == nullptr || rule.prefix.size() > best->prefix.size())) {
      best = &rule;
    }
  }
  return best;
}

// Drops the leading "@PJL " and any trailing = signs and spaces. For example, "@PJL PRINTLOG ITEM
// = " becomes PRINTLOG ITEM, and "@PJL " becomes empty.
std::string Command(const LineRule& rule) {
  std::string_view p = rule.prefix.substr(5);  // after "@PJL "
  while (!p.empty() && (p.back() == '=' || p.back() == ' ')) {
    p.remove_suffix(1);
  }
  return std::string(p);
}

}  // namespace

std::optional<std::string> PjlLineFault(std::string_view line, bool crlf) {
  const LineRule* rule = RuleFor(line);
  if (rule == nullptr) {
    return "PJL line the driver does not write: \"" + std::string(line.substr(0, 40)) + "\"";
  }
  const std::string command = Command(*rule);
  const bool nameLine = rule->value == Value::kJobName;
  // Only the JOB NAME and EOJ NAME lines must end with CR LF, and every other line must not. The
  // bare "@PJL " line has no command, so it is named as the empty PJL line.
  if (crlf != nameLine) {
    return (command.empty() ? std::string("the empty PJL line") : command) +
           (nameLine ? " does not end with CR LF" : " ends with CR LF");
  }
  // The value is whatever follows the prefix; messages quote at most its first 40 bytes.
  const std::string_view value = line.substr(rule->prefix.size());
  switch (rule->value) {
    case Value::kNone:
      return std::nullopt;
    case Value::kWords: {
      for (std::string_view w : rule->words) {
        if (value == w) {
          return std::nullopt;
        }
      }
      std::string allowed;
      for (std::string_view w : rule->words) {
        allowed += (allowed.empty() ? "" : ", ") + std::string(w);
      }
      return command + " has the value \"" + std::string(value.substr(0, 40)) + "\", not one of " +
             allowed;
    }
    case Value::kNumber:
      if (Digits(value, 1, 10)) {
        return std::nullopt;
      }
      return command + " has the value \"" + std::string(value.substr(0, 40)) +
             "\", not a decimal number";
    case Value::kPin:
      // The PIN itself is a secret: the reason does not show it.
      if (Digits(value, 4, 4)) {
        return std::nullopt;
      }
      return command + " is not a PIN of four decimal digits";
    case Value::kJobName:
      if (auto fault = NameFault(value)) {
        return command + ": " + *fault;
      }
      return std::nullopt;
    // Only the item number is checked. "2,done" passes, while "12,x" (comma at 2) and "5,x" fail;
    // the text after the comma is never read.
    case Value::kPrintLog: {
      const size_t comma = value.find(',');
      if (comma == 1 && value[0] >= '1' && value[0] <= '4') {
        return std::nullopt;
      }
      return command + " has no item number 1 to 4";
    }
  }
  return std::nullopt;
}

// Each check looks at one adjacent pair. HOLD=STORE followed by HOLDTYPE=PUBLIC passes, and the
// line after HOLDTYPE=PUBLIC is unrestricted. An empty previous makes any HOLDTYPE or HOLDKEY line
// a fault.
std::optional<std::string> PjlOrderFault(std::string_view previous, std::string_view line) {
  constexpr std::string_view kStore = "@PJL SET HOLD=STORE";
  constexpr std::string_view kHoldType = "@PJL SET HOLDTYPE=";
  constexpr std::string_view kPrivate = "@PJL SET HOLDTYPE=PRIVATE";
  constexpr std::string_view kHoldKey = "@PJL SET HOLDKEY=";
  if (previous == kStore && !line.starts_with(kHoldType)) {
    return std::string("HOLD=STORE is not followed by HOLDTYPE");
  }
  if (line.starts_with(kHoldType) && previous != kStore) {
    return std::string("HOLDTYPE without HOLD=STORE before it");
  }
  if (previous == kPrivate && !line.starts_with(kHoldKey)) {
    return std::string("HOLDTYPE=PRIVATE is not followed by HOLDKEY");
  }
  if (line.starts_with(kHoldKey) && previous != kPrivate) {
    return std::string("HOLDKEY without HOLDTYPE=PRIVATE before it");
  }
  return std::nullopt;
}

std::string DecodePjlText(std::string_view bytes, std::string_view codeSet) {
  // The driver leaves code page 932 text as it is and declares JIS X 0201,
  // whose characters Windows-31J keeps at the same bytes.
  const char* from = codeSet == "ISO88592"       ? "ISO-8859-2"
                     : codeSet == "ISO88595"     ? "ISO-8859-5"
                     : codeSet == "JISX02011976" ? "WINDOWS-31J"
                                                 : "HP-ROMAN8";
  std::string out;
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Without the converter only ASCII is certain.
    for (unsigned char c : bytes) {
      out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
    }
    return out;
  }
  // iconv takes non-const pointers and advances them, so it works on a copy. The loop converts
  // through a 256-byte buffer and appends whatever was written before it looks at the result.
  std::string in(bytes);
  char* src = in.data();
  size_t left = in.size();
  while (left > 0) {
    char buffer[256];
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    // E2BIG only means the buffer filled, so the loop simply goes round again; any other error
    // skips exactly one input byte.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte (or a cut-off pair) with no character: U+FFFD, then go on.
      out += "\xEF\xBF\xBD";
      ++src;
      --left;
      // Resets the converter's shift state after a skipped byte, so a stateful decoding starts
      // fresh at the next byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace xlinspect
