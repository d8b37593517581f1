#include "rc/rc_compiler.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace xlrc {
namespace {

// Constants of the platform headers a script includes with <...> (windows.h,
// winver.h, winuser.h, winresrc.h, commctrl.h): the values of those headers,
// known only once the script includes one, as with the Windows build's compiler.
struct Constant {
  const char* name;
  uint32_t value;
};
// The entries become one-token number macros only when the script includes a listed platform
// header with <...>; until then their names are unknown identifiers.
constexpr Constant kPlatformConstants[] = {
    {"WS_OVERLAPPED", 0x00000000},
    {"WS_POPUP", 0x80000000},
    {"WS_CHILD", 0x40000000},
    {"WS_MINIMIZE", 0x20000000},
    {"WS_VISIBLE", 0x10000000},
    {"WS_DISABLED", 0x08000000},
    {"WS_CLIPSIBLINGS", 0x04000000},
    {"WS_CLIPCHILDREN", 0x02000000},
    {"WS_MAXIMIZE", 0x01000000},
    {"WS_CAPTION", 0x00C00000},
    {"WS_BORDER", 0x00800000},
    {"WS_DLGFRAME", 0x00400000},
    {"WS_VSCROLL", 0x00200000},
    {"WS_HSCROLL", 0x00100000},
    {"WS_SYSMENU", 0x00080000},
    {"WS_THICKFRAME", 0x00040000},
    {"WS_GROUP", 0x00020000},
    {"WS_TABSTOP", 0x00010000},
    {"WS_MINIMIZEBOX", 0x00020000},
    {"WS_MAXIMIZEBOX", 0x00010000},
    {"WS_OVERLAPPEDWINDOW", 0x00CF0000},
    {"WS_POPUPWINDOW", 0x80880000},
    {"WS_CHILDWINDOW", 0x40000000},
    {"WS_EX_DLGMODALFRAME", 0x00000001},
    {"WS_EX_NOPARENTNOTIFY", 0x00000004},
    {"WS_EX_TOPMOST", 0x00000008},
    {"WS_EX_ACCEPTFILES", 0x00000010},
    {"WS_EX_TRANSPARENT", 0x00000020},
    {"WS_EX_TOOLWINDOW", 0x00000080},
    {"WS_EX_WINDOWEDGE", 0x00000100},
    {"WS_EX_CLIENTEDGE", 0x00000200},
    {"WS_EX_CONTEXTHELP", 0x00000400},
    {"WS_EX_RIGHT", 0x00001000},
    {"WS_EX_CONTROLPARENT", 0x00010000},
    {"WS_EX_STATICEDGE", 0x00020000},
    {"WS_EX_APPWINDOW", 0x00040000},
    {"DS_ABSALIGN", 0x01},
    {"DS_SYSMODAL", 0x02},
    {"DS_3DLOOK", 0x04},
    {"DS_FIXEDSYS", 0x08},
    {"DS_NOFAILCREATE", 0x10},
    {"DS_LOCALEDIT", 0x20},
    {"DS_SETFONT", 0x40},
    {"DS_MODALFRAME", 0x80},
    {"DS_NOIDLEMSG", 0x100},
    {"DS_SETFOREGROUND", 0x200},
    {"DS_CONTROL", 0x400},
    {"DS_CENTER", 0x800},
    {"DS_CENTERMOUSE", 0x1000},
    {"DS_CONTEXTHELP", 0x2000},
    {"DS_SHELLFONT", 0x48},
    {"ES_LEFT", 0x0},
    {"ES_CENTER", 0x1},
    {"ES_RIGHT", 0x2},
    {"ES_MULTILINE", 0x4},
    {"ES_UPPERCASE", 0x8},
    {"ES_LOWERCASE", 0x10},
    {"ES_PASSWORD", 0x20},
    {"ES_AUTOVSCROLL", 0x40},
    {"ES_AUTOHSCROLL", 0x80},
    {"ES_NOHIDESEL", 0x100},
    {"ES_OEMCONVERT", 0x400},
    {"ES_READONLY", 0x800},
    {"ES_WANTRETURN", 0x1000},
    {"ES_NUMBER", 0x2000},
    {"BS_PUSHBUTTON", 0x0},
    {"BS_DEFPUSHBUTTON", 0x1},
    {"BS_CHECKBOX", 0x2},
    {"BS_AUTOCHECKBOX", 0x3},
    {"BS_RADIOBUTTON", 0x4},
    {"BS_3STATE", 0x5},
    {"BS_AUTO3STATE", 0x6},
    {"BS_GROUPBOX", 0x7},
    {"BS_USERBUTTON", 0x8},
    {"BS_AUTORADIOBUTTON", 0x9},
    {"BS_OWNERDRAW", 0xB},
    {"BS_LEFTTEXT", 0x20},
    {"BS_TEXT", 0x0},
    {"BS_ICON", 0x40},
    {"BS_BITMAP", 0x80},
    {"BS_LEFT", 0x100},
    {"BS_RIGHT", 0x200},
    {"BS_CENTER", 0x300},
    {"BS_TOP", 0x400},
    {"BS_BOTTOM", 0x800},
    {"BS_VCENTER", 0xC00},
    {"BS_PUSHLIKE", 0x1000},
    {"BS_MULTILINE", 0x2000},
    {"BS_NOTIFY", 0x4000},
    {"BS_FLAT", 0x8000},
    {"SS_LEFT", 0x0},
    {"SS_CENTER", 0x1},
    {"SS_RIGHT", 0x2},
    {"SS_ICON", 0x3},
    {"SS_BLACKRECT", 0x4},
    {"SS_GRAYRECT", 0x5},
    {"SS_WHITERECT", 0x6},
    {"SS_BLACKFRAME", 0x7},
    {"SS_GRAYFRAME", 0x8},
    {"SS_WHITEFRAME", 0x9},
    {"SS_SIMPLE", 0xB},
    {"SS_LEFTNOWORDWRAP", 0xC},
    {"SS_OWNERDRAW", 0xD},
    {"SS_BITMAP", 0xE},
    {"SS_ETCHEDHORZ", 0x10},
    {"SS_ETCHEDVERT", 0x11},
    {"SS_ETCHEDFRAME", 0x12},
    {"SS_NOPREFIX", 0x80},
    {"SS_NOTIFY", 0x100},
    {"SS_CENTERIMAGE", 0x200},
    {"SS_SUNKEN", 0x1000},
    {"CBS_SIMPLE", 0x1},
    {"CBS_DROPDOWN", 0x2},
    {"CBS_DROPDOWNLIST", 0x3},
    {"CBS_OWNERDRAWFIXED", 0x10},
    {"CBS_OWNERDRAWVARIABLE", 0x20},
    {"CBS_AUTOHSCROLL", 0x40},
    {"CBS_OEMCONVERT", 0x80},
    {"CBS_SORT", 0x100},
    {"CBS_HASSTRINGS", 0x200},
    {"CBS_NOINTEGRALHEIGHT", 0x400},
    {"CBS_DISABLENOSCROLL", 0x800},
    {"LBS_NOTIFY", 0x1},
    {"LBS_SORT", 0x2},
    {"LBS_NOREDRAW", 0x4},
    {"LBS_MULTIPLESEL", 0x8},
    {"LBS_OWNERDRAWFIXED", 0x10},
    {"LBS_OWNERDRAWVARIABLE", 0x20},
    {"LBS_HASSTRINGS", 0x40},
    {"LBS_USETABSTOPS", 0x80},
    {"LBS_NOINTEGRALHEIGHT", 0x100},
    {"LBS_MULTICOLUMN", 0x200},
    {"LBS_WANTKEYBOARDINPUT", 0x400},
    {"LBS_EXTENDEDSEL", 0x800},
    {"LBS_DISABLENOSCROLL", 0x1000},
    {"LBS_NOSEL", 0x4000},
    {"LBS_STANDARD", 0xA00003},
    {"SBS_HORZ", 0x0},
    {"SBS_VERT", 0x1},
    {"IDOK", 1},
    {"IDCANCEL", 2},
    {"IDABORT", 3},
    {"IDRETRY", 4},
    {"IDIGNORE", 5},
    {"IDYES", 6},
    {"IDNO", 7},
    {"IDCLOSE", 8},
    {"IDHELP", 9},
    {"LANG_NEUTRAL", 0x00},
    {"LANG_GERMAN", 0x07},
    {"LANG_ENGLISH", 0x09},
    {"LANG_SPANISH", 0x0A},
    {"LANG_FRENCH", 0x0C},
    {"LANG_ITALIAN", 0x10},
    {"LANG_JAPANESE", 0x11},
    {"LANG_DUTCH", 0x13},
    {"SUBLANG_NEUTRAL", 0x00},
    {"SUBLANG_DEFAULT", 0x01},
    {"SUBLANG_SYS_DEFAULT", 0x02},
    {"SUBLANG_ENGLISH_US", 0x01},
    {"SUBLANG_ENGLISH_UK", 0x02},
    {"SUBLANG_GERMAN", 0x01},
    {"SUBLANG_FRENCH", 0x01},
    {"SUBLANG_SPANISH", 0x01},
    {"SUBLANG_ITALIAN", 0x01},
    {"SUBLANG_DUTCH", 0x01},
    {"VS_VERSION_INFO", 1},
    {"VS_FFI_SIGNATURE", 0xFEEF04BD},
    {"VS_FFI_STRUCVERSION", 0x00010000},
    {"VS_FFI_FILEFLAGSMASK", 0x3F},
    {"VS_FF_DEBUG", 0x1},
    {"VS_FF_PRERELEASE", 0x2},
    {"VS_FF_PATCHED", 0x4},
    {"VS_FF_PRIVATEBUILD", 0x8},
    {"VS_FF_INFOINFERRED", 0x10},
    {"VS_FF_SPECIALBUILD", 0x20},
    {"VOS_UNKNOWN", 0x0},
    {"VOS_NT", 0x40000},
    {"VOS__WINDOWS32", 0x4},
    {"VOS_NT_WINDOWS32", 0x40004},
    {"VFT_UNKNOWN", 0x0},
    {"VFT_APP", 0x1},
    {"VFT_DLL", 0x2},
    {"VFT_DRV", 0x3},
    {"VFT_FONT", 0x4},
    {"VFT_STATIC_LIB", 0x7},
    {"VFT2_UNKNOWN", 0x0},
    {"VFT2_DRV_PRINTER", 0x1},
};

// Headers whose constants the compiler knows; including them with <...> reads nothing.
constexpr const char* kPlatformHeaders[] = {"windows.h",  "winver.h", "winuser.h", "winresrc.h",
                                            "commctrl.h", "winnt.h",  "windef.h",  "winbase.h",
                                            "dlgs.h",     "winres.h"};

// Language of every resource until a top-level LANGUAGE statement; it is what LanguageValue builds
// from LANGUAGE 9, 1: (1 << 10) | 9.
constexpr uint16_t kDefaultLanguage = 0x0409;

// Ordinals the parser stores as numbered resource types; any other type comes from Id() as a
// number or an upper-case name.
enum : uint16_t {
  kRtBitmap = 2,
  kRtDialog = 5,
  kRtString = 6,
  kRtRcdata = 10,
  kRtVersion = 16,
};

// ----------------------------------------------------------------------------
// Tokens and the preprocessor.

struct Token {
  enum Kind { kIdent, kNumber, kString, kPunct, kEnd } kind = kEnd;
  std::string text;       // identifier, punctuation, or the number's spelling
  uint32_t value = 0;     // numbers
  bool isLong = false;    // numbers with an L suffix
  bool wide = false;      // L"..." strings
  std::u16string string;  // strings, decoded
  std::string where;      // "file:line"
};

// Every compile error goes through here; it never returns, so callers need no value or return
// after a call.
[[noreturn]] void Fail(const std::string& where, const std::string& message) {
  throw CompileError(where + ": " + message);
}

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// ASCII upper case; keywords are compared through it, so "begin", "Begin" and "BEGIN" all match.
std::string Upper(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

// Decodes UTF-8 into UTF-16; invalid bytes are an error of the script.
std::u16string DecodeUtf8(const std::string& bytes, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    uint32_t cp;
    int extra;
    // The lead byte gives the sequence length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; a stray continuation byte (10xxxxxx) or 0xF8 and above fails.
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      Fail(where, "invalid UTF-8 in string");
    }
    for (int k = 1; k <= extra; ++k) {
      // A sequence cut short by the end of the string, or with a byte that is not 10xxxxxx, fails;
      // for example C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
      if (i + k >= bytes.size() || (static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
        Fail(where, "invalid UTF-8 in string");
      }
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    i += extra + 1;
    // Code points past 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Holds the state of one preprocessing run: the macro table, the stack of open conditionals, the
// tokens produced so far, the code page and the include depth. Run hands back the accumulated
// tokens by moving them out.
class Preprocessor {
 public:
  // RC_INVOKED is predefined as 1, so both #ifdef RC_INVOKED and #if RC_INVOKED see it.
  Preprocessor(const Options& options, Compiled* compiled)
      : options_(options), compiled_(compiled) {
    Token one;
    one.kind = Token::kNumber;
    one.value = 1;
    one.text = "1";
    macros_["RC_INVOKED"] = {one};
  }

  // The constants a platform header brings: winver.h its version constants,
  // the others (windows.h and what it includes) all of them.
  void DefinePlatformConstants(const std::string& header) {
    for (const Constant& c : kPlatformConstants) {
      std::string name = c.name;
      // Names starting with VS_, VOS or VFT form the version set; winver.h brings only those, any
      // other known header brings every entry, for example <winver.h> defines VFT_APP but not
      // WS_POPUP.
      bool version =
          name.rfind("VS_", 0) == 0 || name.rfind("VOS", 0) == 0 || name.rfind("VFT", 0) == 0;
      if (header != "winver.h" || version) {
        Token t;
        t.kind = Token::kNumber;
        t.value = c.value;
        t.text = std::to_string(c.value);
        // Map assignment, so a script macro of the same name defined earlier is overwritten.
        macros_[c.name] = {t};
      }
    }
  }

  std::vector<Token> Run(const std::string& text, const fs::path& file) {
    Process(text, file, /*directivesOnly=*/false);
    // Conditionals still open when the whole file, includes included, has been read are an error.
    if (!conditions_.empty()) {
      Fail(file.filename().string(), "#if without #endif");
    }
    Token end;
    end.kind = Token::kEnd;
    end.where = file.filename().string() + ": end of file";
    // The end token lets the Parser's Peek and Next stop on it instead of running past the vector.
    tokens_.push_back(end);
    return std::move(tokens_);
  }

  bool Utf8() const { return codePage_ == 65001; }

 private:
  // One entry per open #if; outerActive remembers whether the enclosing region was being read, so
  // an #elif or #else inside a skipped region can never become active.
  struct Condition {
    bool active;  // this branch is being read
    bool taken;   // some branch of this #if was taken
    bool outerActive;
  };

  bool Active() const { return conditions_.empty() || conditions_.back().active; }

  // Directive lines are handled even in skipped regions so that nested #if and #endif stay
  // balanced; other lines are tokenized only when active and not directivesOnly. The depth limit
  // of 32 turns an include cycle into an error.
  void Process(const std::string& rawText, const fs::path& file, bool directivesOnly) {
    if (++depth_ > 32) {
      Fail(file.string(), "#include nested too deeply");
    }
    std::string name = file.filename().string();
    std::vector<std::string> lines = SplitLines(rawText, name);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Line numbers stay true because SplitLines returns exactly one entry per physical line.
      std::string where = name + ":" + std::to_string(i + 1);
      const std::string& line = lines[i];
      size_t first = line.find_first_not_of(" \t\r");
      if (first != std::string::npos && line[first] == '#') {
        Directive(line.substr(first + 1), where, file);
        continue;
      }
      if (!Active() || directivesOnly) {
        continue;
      }
      std::vector<Token> lineTokens = Tokenize(line, where);
      // Each line starts with an empty set of macros being expanded; expanded tokens are appended
      // to tokens_.
      std::set<std::string> expanding;
      Expand(lineTokens, &tokens_, expanding);
    }
    --depth_;
  }

  // Comments removed (newlines kept so line numbers stay right) and backslash
  // continuations joined.
  static std::vector<std::string> SplitLines(const std::string& text, const std::string& name) {
    std::string out;
    bool inBlock = false;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      char n = i + 1 < text.size() ? text[i + 1] : '\0';
      if (inBlock) {
        if (c == '*' && n == '/') {
          inBlock = false;
          ++i;
        } else if (c == '\n') {
          out.push_back('\n');
        }
        continue;
      }
      if (inString) {
        out.push_back(c);
        // A backslash inside a string copies the next character too, so \" does not end the
        // string; a newline ends it so an unclosed string cannot swallow later lines (Tokenize
        // then reports it).
        if (c == '\\' && n != '\0' && n != '\n') {
          out.push_back(n);
          ++i;
        } else if (c == '"' || c == '\n') {
          inString = false;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
        out.push_back(c);
      } else if (c == '/' && n == '*') {
        inBlock = true;
        out.push_back(' ');
        ++i;
      } else if (c == '/' && n == '/') {
        while (i < text.size() && text[i] != '\n') {
          ++i;
        }
        // Stepping back one lets the loop's ++i land on the newline, which is then copied, keeping
        // the line count.
        --i;
      } else {
        out.push_back(c);
      }
    }
    if (inBlock) {
      // A block comment open at end of text fails here rather than hiding the rest of the file.
      Fail(name, "unterminated comment");
    }
    std::vector<std::string> lines;
    std::string current;
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> raw;
    while (std::getline(in, line)) {
      raw.push_back(line);
    }
    for (size_t i = 0; i < raw.size(); ++i) {
      std::string l = raw[i];
      if (!l.empty() && l.back() == '\r') {
        l.pop_back();
      }
      // A continued line keeps its number; the lines it swallowed stay as blanks.
      size_t joined = 0;
      // A line ending in a backslash takes the next line's text: "A \" followed by "B" gives "A B"
      // and an empty second line.
      while (!l.empty() && l.back() == '\\' && i + 1 + joined < raw.size()) {
        l.pop_back();
        std::string next = raw[i + 1 + joined];
        if (!next.empty() && next.back() == '\r') {
          next.pop_back();
        }
        l += next;
        ++joined;
      }
      lines.push_back(l);
      for (size_t k = 0; k < joined; ++k) {
        lines.emplace_back();
      }
      i += joined;
    }
    return lines;
  }

  // Splits one line into strings, numbers, identifiers and punctuation; whitespace separates
  // tokens and anything else outside those classes fails.
  std::vector<Token> Tokenize(const std::string& line, const std::string& where) const {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
        ++i;
        continue;
      }
      Token t;
      t.where = where;
      // An L or l right before a quote marks the string wide and is consumed with it.
      if ((c == 'L' || c == 'l') && i + 1 < line.size() && line[i + 1] == '"') {
        t.wide = true;
        ++i;
        c = '"';
      }
      if (c == '"') {
        t.kind = Token::kString;
        std::string bytes;
        ++i;
        bool closed = false;
        bool rawNonAscii = false;  // escapes name code points; raw bytes depend on the code page
        while (i < line.size()) {
          char d = line[i++];
          if (d == '"') {
            // Two quotes in a row stand for one quote inside the string rather than ending it.
            if (i < line.size() && line[i] == '"') {  // "" is a quote inside the string
              bytes.push_back('"');
              ++i;
              continue;
            }
            closed = true;
            break;
          }
          if (d == '\\' && i < line.size()) {
            char e = line[i++];
            switch (e) {
              case 'n':
                bytes.push_back('\n');
                break;
              case 't':
                bytes.push_back('\t');
                break;
              case 'r':
                bytes.push_back('\r');
                break;
              case 'a':
                bytes.push_back('\a');
                break;
              case '\\':
                bytes.push_back('\\');
                break;
              case '"':
                bytes.push_back('"');
                break;
              // Up to four hex digits; the value is stored as UTF-8 through AppendCodePoint, so
              // "\x00e9" becomes C3 A9 and decodes back to U+00E9 whatever the code page.
              case 'x': {
                unsigned v = 0;
                int digits = 0;
                while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
                       digits < 4) {
                  v = v * 16 + (std::isdigit(static_cast<unsigned char>(line[i]))
                                    ? line[i] - '0'
                                    : (std::toupper(line[i]) - 'A' + 10));
                  ++i;
                  ++digits;
                }
                if (digits == 0) {
                  Fail(where, "\\x without hex digits");
                }
                AppendCodePoint(&bytes, v);
                break;
              }
              default:
                // Octal escapes take one to three digits: \101 is 65, 'A'.
                if (e >= '0' && e <= '7') {
                  unsigned v = e - '0';
                  for (int k = 0; k < 2 && i < line.size() && line[i] >= '0' && line[i] <= '7';
                       ++k) {
                    v = v * 8 + (line[i++] - '0');
                  }
                  AppendCodePoint(&bytes, v);
                } else {
                  Fail(where, std::string("unknown escape \\") + e);
                }
            }
            continue;
          }
          // Only bytes written directly count as non-ASCII; escaped values never set this flag.
          rawNonAscii = rawNonAscii || (d & 0x80) != 0;
          bytes.push_back(d);
        }
        if (!closed) {
          Fail(where, "unterminated string");
        }
        // Without code page 65001, raw bytes at or above 0x80 fail while escapes still pass.
        if (!Utf8() && rawNonAscii) {
          Fail(where, "non-ASCII text needs #pragma code_page(65001)");
        }
        // Narrow and wide strings are both decoded as UTF-8 into UTF-16 here; whether narrow text
        // fits in bytes is checked later by RawData.
        t.string = DecodeUtf8(bytes, where);
        out.push_back(t);
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(c))) {
        size_t start = i;
        int base = 10;
        // A leading 0x selects hex, a leading 0 octal (so "0" alone is octal zero), anything else
        // decimal.
        if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
          base = 16;
          i += 2;
        } else if (c == '0') {
          base = 8;
        }
        uint64_t v = 0;
        size_t digitsStart = i;
        // Reading stops at the first digit too large for the base; "019" reads 0 and 1, stops at
        // 9, and the check below then fails with "malformed number 019".
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
          char d = line[i];
          unsigned dv =
              std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::toupper(d) - 'A' + 10;
          if (dv >= static_cast<unsigned>(base)) {
            break;
          }
          v = v * base + dv;
          // Checked after every digit, so the value never passes 0xFFFFFFFF.
          if (v > 0xFFFFFFFFull) {
            Fail(where, "number too large");
          }
          ++i;
        }
        if (base == 16 && i == digitsStart) {
          Fail(where, "0x without hex digits");
        }
        // Any run of l, L, u, U suffixes is accepted; only l or L marks the number long, which the
        // Parser uses to write a DWORD instead of a WORD.
        while (i < line.size() && std::strchr("lLuU", line[i]) != nullptr) {
          if (line[i] == 'l' || line[i] == 'L') {
            t.isLong = true;
          }
          ++i;
        }
        if (i < line.size() && IsIdentChar(line[i])) {
          Fail(where, "malformed number " + line.substr(start, i - start + 1));
        }
        t.kind = Token::kNumber;
        t.value = static_cast<uint32_t>(v);
        t.text = line.substr(start, i - start);
        out.push_back(t);
        continue;
      }
      if (IsIdentStart(c)) {
        size_t start = i;
        while (i < line.size() && IsIdentChar(line[i])) {
          ++i;
        }
        t.kind = Token::kIdent;
        t.text = line.substr(start, i - start);
        out.push_back(t);
        continue;
      }
      // When one of these pairs starts at i the token takes both characters, so "==" is one token,
      // not two.
      static const char* const kTwoChar[] = {"||", "&&", "==", "!=", "<=", ">=", "<<", ">>"};
      t.kind = Token::kPunct;
      t.text = std::string(1, c);
      for (const char* two : kTwoChar) {
        if (line.compare(i, 2, two) == 0) {
          t.text = two;
        }
      }
      // Only the first character is checked, e.g. ';' or '.' fail here.
      if (std::strchr(",|&+-~()*/{}!<>=%^", c) == nullptr) {
        Fail(where, std::string("unexpected character '") + c + "'");
      }
      i += t.text.size();
      out.push_back(t);
    }
    return out;
  }

  // Escaped values stay below 0x10000, so one to three UTF-8 bytes suffice: 0x20AC gives E2 82 AC.
  static void AppendCodePoint(std::string* bytes, unsigned v) {
    if (v < 0x80) {
      bytes->push_back(static_cast<char>(v));
    } else if (v < 0x800) {
      bytes->push_back(static_cast<char>(0xC0 | (v >> 6)));
      bytes->push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
      bytes->push_back(static_cast<char>(0xE0 | (v >> 12)));
      bytes->push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
      bytes->push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
  }

  // Recursive object-like expansion; a name already in expanding is copied unchanged, so #define A
  // A or mutual A/B definitions end instead of looping. Body tokens take the location of the use,
  // so errors point where the macro was used.
  void Expand(const std::vector<Token>& in,
              std::vector<Token>* out,
              std::set<std::string>& expanding) const {
    for (const Token& t : in) {
      auto it = t.kind == Token::kIdent ? macros_.find(t.text) : macros_.end();
      if (it == macros_.end() || expanding.count(t.text) != 0) {
        out->push_back(t);
        continue;
      }
      expanding.insert(t.text);
      std::vector<Token> body = it->second;
      for (Token& b : body) {
        b.where = t.where;
      }
      Expand(body, out, expanding);
      expanding.erase(t.text);
    }
  }

  // Conditional directives run even in skipped regions to keep the stack right; every other
  // directive is ignored there.
  void Directive(const std::string& text, const std::string& where, const fs::path& file) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) {
      return;  // a lone '#'
    }
    size_t end = i;
    while (end < text.size() && IsIdentChar(text[end])) {
      ++end;
    }
    std::string name = text.substr(i, end - i);
    std::string rest = text.substr(end);

    if (name == "if" || name == "ifdef" || name == "ifndef") {
      bool outer = Active();
      bool value = false;
      if (outer) {
        // The expression or name is checked only when the enclosing region is read; comparing with
        // name == "ifdef" inverts the test for #ifndef.
        value = name == "if" ? Evaluate(rest, where) : (Defined(rest, where) == (name == "ifdef"));
      }
      // A nested #if in a skipped region pushes active and taken both false with outerActive
      // false.
      conditions_.push_back({outer && value, outer && value, outer});
      return;
    }
    if (name == "elif") {
      if (conditions_.empty()) {
        Fail(where, "#elif without #if");
      }
      Condition& c = conditions_.back();
      // The expression is evaluated only while no earlier branch was taken, so a later #elif is
      // not even checked once one matched.
      bool value = c.outerActive && !c.taken && Evaluate(rest, where);
      c.active = value;
      c.taken = c.taken || value;
      return;
    }
    if (name == "else") {
      if (conditions_.empty()) {
        Fail(where, "#else without #if");
      }
      Condition& c = conditions_.back();
      c.active = c.outerActive && !c.taken;
      c.taken = true;
      return;
    }
    if (name == "endif") {
      if (conditions_.empty()) {
        Fail(where, "#endif without #if");
      }
      conditions_.pop_back();
      return;
    }
    if (!Active()) {
      return;
    }
    if (name == "define") {
      std::vector<Token> tokens = Tokenize(rest, where);
      if (tokens.empty() || tokens[0].kind != Token::kIdent) {
        Fail(where, "#define without a name");
      }
      // A '(' right after the name marks a function-like macro and fails; "#define F (x)" with a
      // space defines F as the three tokens "(", "x", ")".
      size_t after = rest.find(tokens[0].text) + tokens[0].text.size();
      if (after < rest.size() && rest[after] == '(') {
        Fail(where, "function-like macro " + tokens[0].text + " is not supported");
      }
      // The body is the rest of the line, already tokenized and with strings decoded; a
      // redefinition replaces the old body without a message.
      macros_[tokens[0].text] = std::vector<Token>(tokens.begin() + 1, tokens.end());
    } else if (name == "undef") {
      std::vector<Token> tokens = Tokenize(rest, where);
      if (tokens.size() != 1 || tokens[0].kind != Token::kIdent) {
        Fail(where, "#undef needs one name");
      }
      macros_.erase(tokens[0].text);
    } else if (name == "include") {
      Include(rest, where, file);
    } else if (name == "pragma") {
      std::vector<Token> tokens = Tokenize(rest, where);
      if (!tokens.empty() && tokens[0].text == "code_page") {
        if (tokens.size() != 4 || tokens[2].kind != Token::kNumber) {
          Fail(where, "#pragma code_page(n) expected");
        }
        if (tokens[2].value != 65001) {
          Fail(where, "only code page 65001 (UTF-8) is supported");
        }
        codePage_ = tokens[2].value;
      }
    } else if (name == "error") {
      // The message keeps the rest of the line as written.
      Fail(where, "#error" + rest);
    } else {
      Fail(where, "unknown directive #" + name);
    }
  }

  bool Defined(const std::string& rest, const std::string& where) const {
    std::vector<Token> tokens = Tokenize(rest, where);
    if (tokens.size() != 1 || tokens[0].kind != Token::kIdent) {
      Fail(where, "a name expected");
    }
    return macros_.count(tokens[0].text) != 0;
  }

  // defined X and defined(X) are turned into 1 or 0 before macro expansion, so the name tested is
  // never expanded; then macros expand, leftover identifiers count as 0, and the whole token list
  // must be consumed by the expression.
  bool Evaluate(const std::string& rest, const std::string& where) const {
    std::vector<Token> raw = Tokenize(rest, where);
    std::vector<Token> resolved;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i].kind == Token::kIdent && raw[i].text == "defined") {
        bool paren = i + 1 < raw.size() && raw[i + 1].text == "(";
        size_t n = i + (paren ? 2 : 1);
        if (n >= raw.size() || raw[n].kind != Token::kIdent ||
            (paren && (n + 1 >= raw.size() || raw[n + 1].text != ")"))) {
          Fail(where, "defined needs a name");
        }
        Token t;
        t.kind = Token::kNumber;
        t.value = macros_.count(raw[n].text) != 0 ? 1 : 0;
        t.where = where;
        resolved.push_back(t);
        // Skips past the name and, for the parenthesized form, the closing ')'.
        i = n + (paren ? 1 : 0);
      } else {
        resolved.push_back(raw[i]);
      }
    }
    std::vector<Token> expanded;
    std::set<std::string> expanding;
    Expand(resolved, &expanded, expanding);
    for (Token& t : expanded) {
      if (t.kind == Token::kIdent) {  // unknown names are 0, as in C
        t.kind = Token::kNumber;
        t.value = 0;
      }
    }
    size_t pos = 0;
    int64_t v = CondExpr(expanded, pos, where, 0);
    if (pos != expanded.size()) {
      Fail(where, "unexpected '" + expanded[pos].text + "' in #if");
    }
    return v != 0;
  }

  // Precedence climbing over C's binary operators.
  static int Precedence(const std::string& op) {
    static const std::map<std::string, int> table = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
        {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
        {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    auto it = table.find(op);
    return it == table.end() ? -1 : it->second;
  }

  // Works in signed 64 bits, so -1 < 0 holds while a token 0xFFFFFFFF stays the positive
  // 4294967295.
  static int64_t CondUnary(const std::vector<Token>& t, size_t& pos, const std::string& where) {
    if (pos >= t.size()) {
      Fail(where, "expression expected");
    }
    const Token& tok = t[pos++];
    if (tok.kind == Token::kNumber) {
      return tok.value;
    }
    if (tok.text == "(") {
      int64_t v = CondExpr(t, pos, where, 0);
      if (pos >= t.size() || t[pos].text != ")") {
        Fail(where, "')' expected");
      }
      ++pos;
      return v;
    }
    if (tok.text == "!") {
      return !CondUnary(t, pos, where);
    }
    if (tok.text == "-") {
      return -CondUnary(t, pos, where);
    }
    if (tok.text == "~") {
      return ~CondUnary(t, pos, where);
    }
    Fail(where, "unexpected '" + tok.text + "' in #if");
  }

  // The right operand is parsed with minPrec prec + 1, so equal operators group to the left: 1 - 2
  // - 3 first gives -1 and then -4. Both operands of || and && are always evaluated, so 0 && 1 / 0
  // still fails on the division.
  static int64_t CondExpr(const std::vector<Token>& t,
                          size_t& pos,
                          const std::string& where,
                          int minPrec) {
    int64_t lhs = CondUnary(t, pos, where);
    while (pos < t.size() && t[pos].kind == Token::kPunct) {
      int prec = Precedence(t[pos].text);
      if (prec < 0 || prec < minPrec) {
        break;
      }
      std::string op = t[pos++].text;
      int64_t rhs = CondExpr(t, pos, where, prec + 1);
      if ((op == "/" || op == "%") && rhs == 0) {
        Fail(where, "division by zero in #if");
      }
      if (op == "||") {
        lhs = lhs || rhs;
      } else if (op == "&&") {
        lhs = lhs && rhs;
      } else if (op == "|") {
        lhs |= rhs;
      } else if (op == "^") {
        lhs ^= rhs;
      } else if (op == "&") {
        lhs &= rhs;
      } else if (op == "==") {
        lhs = lhs == rhs;
      } else if (op == "!=") {
        lhs = lhs != rhs;
      } else if (op == "<") {
        lhs = lhs < rhs;
      } else if (op == ">") {
        lhs = lhs > rhs;
      } else if (op == "<=") {
        lhs = lhs <= rhs;
      } else if (op == ">=") {
        lhs = lhs >= rhs;
      } else if (op == "<<") {
        // The shift count is masked to 0..63, the width of int64_t.
        lhs <<= (rhs & 63);
      } else if (op == ">>") {
        lhs >>= (rhs & 63);
      } else if (op == "+") {
        lhs += rhs;
      } else if (op == "-") {
        lhs -= rhs;
      } else if (op == "*") {
        lhs *= rhs;
      } else if (op == "/") {
        lhs /= rhs;
      } else {
        lhs %= rhs;
      }
    }
    return lhs;
  }

  // A quoted name is looked up next to the including file first and then in the -I directories; an
  // angle-bracket name only in the -I directories. A file found there wins over the known platform
  // header list, which is checked only when no file exists.
  void Include(const std::string& rest, const std::string& where, const fs::path& file) {
    size_t open = rest.find_first_of("\"<");
    if (open == std::string::npos) {
      Fail(where, "#include needs \"file\" or <file>");
    }
    char close = rest[open] == '"' ? '"' : '>';
    size_t end = rest.find(close, open + 1);
    if (end == std::string::npos) {
      Fail(where, "#include name not closed");
    }
    std::string name = rest.substr(open + 1, end - open - 1);
    std::vector<fs::path> dirs;
    if (close == '"') {
      dirs.push_back(file.parent_path());
    }
    dirs.insert(dirs.end(), options_.includeDirs.begin(), options_.includeDirs.end());
    for (const fs::path& dir : dirs) {
      fs::path candidate = dir / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) {
        std::ifstream in(candidate, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Every included file becomes a dependency, so the depfile lists it.
        compiled_->dependencies.push_back(candidate);
        // Only the directives of a C header count, as with the platform's compiler.
        std::string ext = Upper(candidate.extension().string());
        // The extension is compared in upper case, so .h and .H both read directives only; their
        // #defines take effect but their declarations produce no tokens.
        Process(text, candidate, ext == ".H" || ext == ".HPP" || ext == ".C");
        return;
      }
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* known : kPlatformHeaders) {
      // Header names match case-insensitively (<Windows.h> counts) and only in angle brackets.
      if (close == '>' && lower == known) {
        DefinePlatformConstants(lower);
        return;
      }
    }
    Fail(where, "cannot open include file " + name);
  }

  // Referenced, not copied, so the Options must outlive the preprocessor.
  const Options& options_;
  Compiled* compiled_;
  std::map<std::string, std::vector<Token>> macros_;
  std::vector<Condition> conditions_;
  std::vector<Token> tokens_;
  uint32_t codePage_ = 0;
  int depth_ = 0;
};

// ----------------------------------------------------------------------------
// Binary output helpers (little-endian, as the platform stores resources).

struct Writer {
  // Bytes appended in order; multi-byte values are written low byte first.
  std::vector<uint8_t> bytes;

  void U16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  // Low word first, so 0x12345678 becomes 78 56 34 12.
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // By default a zero char16 terminates the text; RawData, string tables and similar pass false to
  // omit it.
  void Text(const std::u16string& s, bool terminate = true) {
    for (char16_t c : s) {
      U16(c);
    }
    if (terminate) {
      U16(0);
    }
  }
  // Pads from the start of this buffer, so alignment is relative to the resource's first byte.
  void Align4() {
    while (bytes.size() % 4 != 0) {
      bytes.push_back(0);
    }
  }
  // Overwrites a word reserved earlier, as EndNode does with a node's length.
  void PutU16At(size_t at, uint32_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};

// A dialog's or control's class, menu or title: none, a number, or a string.
struct NameOrOrdinal {
  bool present = false;
  bool ordinal = false;
  uint16_t number = 0;
  std::u16string text;

  // Absent writes one zero word, an ordinal writes 0xFFFF then the number (0x82 gives FF FF 82
  // 00), a name writes terminated UTF-16.
  void Write(Writer& w) const {
    if (!present) {
      w.U16(0);
    } else if (ordinal) {
      w.U16(0xFFFF);
      w.U16(number);
    } else {
      w.Text(text);
    }
  }
};

// Widens each byte; used on identifier text, which Tokenize builds only from letters, digits and
// underscores.
std::u16string U16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Changes only ASCII a to z; other characters are kept.
std::u16string UpperU16(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }
  return s;
}

// ----------------------------------------------------------------------------
// The parser of resource statements.

struct Control {
  NameOrOrdinal className;
  NameOrOrdinal title;
  uint32_t id = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  uint32_t helpId = 0;
};

// Recursive descent over the preprocessed tokens; pos_ is the cursor, language_ the default set by
// top-level LANGUAGE, lastLong_ records whether an expression used an L-suffixed number, and
// tables_ keeps string table entries across STRINGTABLE statements.
class Parser {
 public:
  Parser(std::vector<Token> tokens,
         const fs::path& scriptDir,
         const Options& options,
         Compiled* compiled)
      : t_(std::move(tokens)), scriptDir_(scriptDir), options_(options), compiled_(compiled) {}

  void Run() {
    while (Peek().kind != Token::kEnd) {
      Statement();
    }
  }

 private:
  // Clamps to the last token, which Run makes kEnd, so looking past the end keeps returning that
  // token; Next likewise never moves past it.
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = t_[pos_];
    if (pos_ + 1 < t_.size()) {
      ++pos_;
    }
    return t;
  }
  bool IsKeyword(const Token& t, const char* word) const {
    return t.kind == Token::kIdent && Upper(t.text) == word;
  }
  // Braces and BEGIN/END are interchangeable in every block.
  bool AtBegin() const { return IsKeyword(Peek(), "BEGIN") || Peek().text == "{"; }
  bool AtEnd() const { return IsKeyword(Peek(), "END") || Peek().text == "}"; }
  void ExpectBegin() {
    if (!AtBegin()) {
      Fail(Peek().where, "BEGIN expected, found '" + Describe(Peek()) + "'");
    }
    Next();
  }
  bool SkipComma() {
    if (Peek().kind == Token::kPunct && Peek().text == ",") {
      Next();
      return true;
    }
    return false;
  }
  void ExpectComma() {
    if (!SkipComma()) {
      Fail(Peek().where, "',' expected, found '" + Describe(Peek()) + "'");
    }
  }
  static std::string Describe(const Token& t) {
    if (t.kind == Token::kEnd) {
      return "end of file";
    }
    if (t.kind == Token::kString) {
      return "\"...\"";
    }
    return t.text;
  }

  // Numeric expressions: | & + - * / ~ and parentheses over numbers.
  uint32_t Primary() {
    const Token& t = Next();
    if (t.kind == Token::kNumber) {
      // Sticky across the expression, so 10L + 1 counts as long; callers that care reset lastLong_
      // before calling Expr.
      lastLong_ = lastLong_ || t.isLong;
      return t.value;
    }
    if (t.text == "(") {
      uint32_t v = Expr();
      if (Next().text != ")") {
        Fail(t.where, "')' expected");
      }
      return v;
    }
    if (t.text == "-") {
      // Negation goes through int64_t and wraps, so -1 becomes 0xFFFFFFFF.
      return static_cast<uint32_t>(-static_cast<int64_t>(Primary()));
    }
    if (t.text == "~") {
      return ~Primary();
    }
    if (t.kind == Token::kIdent) {
      // Macros are already expanded, so an identifier reaching an expression is one nothing
      // defined.
      Fail(t.where, "undefined name " + t.text);
    }
    Fail(t.where, "number expected, found '" + Describe(t) + "'");
  }
  // Precedence from tight to loose: * and /, then + and -, then &, then |; each level groups left
  // and wraps in 32 bits.
  uint32_t Mul() {
    uint32_t v = Primary();
    while (Peek().text == "*" || Peek().text == "/") {
      bool mul = Next().text == "*";
      uint32_t r = Primary();
      if (!mul && r == 0) {
        Fail(Peek().where, "division by zero");
      }
      v = mul ? v * r : v / r;
    }
    return v;
  }
  uint32_t Add() {
    uint32_t v = Mul();
    while (Peek().kind == Token::kPunct && (Peek().text == "+" || Peek().text == "-")) {
      bool plus = Next().text == "+";
      uint32_t r = Mul();
      v = plus ? v + r : v - r;
    }
    return v;
  }
  uint32_t And() {
    uint32_t v = Add();
    while (Peek().text == "&") {
      Next();
      v &= Add();
    }
    return v;
  }
  uint32_t Expr() {
    uint32_t v = And();
    while (Peek().text == "|") {
      Next();
      v |= And();
    }
    return v;
  }
  int16_t Coordinate() {
    uint32_t v = Expr();
    // Read as signed, so -5 (0xFFFFFFFB) is accepted; anything outside the int16_t range fails.
    int32_t s = static_cast<int32_t>(v);
    if (s < -32768 || s > 32767) {
      Fail(Peek().where, "coordinate out of range");
    }
    return static_cast<int16_t>(s);
  }
  uint16_t Word16(const char* what) {
    const std::string where = Peek().where;
    uint32_t v = Expr();
    int32_t signedValue = static_cast<int32_t>(v);
    // Accepts 0..0xFFFF and -32768..-1, the negative ones stored as their 16-bit pattern (-1
    // becomes 0xFFFF); 70000 fails.
    if (v > 0xFFFF && !(signedValue < 0 && signedValue >= -32768)) {
      Fail(where, std::string(what) + " out of range");
    }
    return static_cast<uint16_t>(v);
  }

  // A style: terms joined by '|', each added to the style, or removed from it
  // with NOT.
  uint32_t Style(uint32_t style) {
    for (;;) {
      if (IsKeyword(Peek(), "NOT")) {
        Next();
        style &= ~And();
      } else {
        style |= And();
      }
      if (Peek().text != "|") {
        return style;
      }
      Next();
    }
  }

  std::u16string String() {
    const Token& t = Next();
    if (t.kind != Token::kString) {
      Fail(t.where, "string expected, found '" + Describe(t) + "'");
    }
    return t.string;
  }

  // A resource name or type: a number, or a name (stored in upper case).
  ResourceId Id() {
    const Token& t = Peek();
    ResourceId id;
    // An identifier other than NOT, or a string, becomes an upper-case name: about DIALOG and
    // "About" DIALOG both name ABOUT; anything else is a 16-bit number.
    if (t.kind == Token::kIdent && !IsKeyword(t, "NOT")) {
      Next();
      id.named = true;
      id.name = UpperU16(U16(t.text));
      return id;
    }
    if (t.kind == Token::kString) {
      Next();
      id.named = true;
      id.name = UpperU16(t.string);
      return id;
    }
    id.number = Word16("resource number");
    return id;
  }

  // Recognized and discarded; they change nothing in the output.
  bool MemoryFlag() {
    static const char* const kFlags[] = {"DISCARDABLE", "MOVEABLE", "FIXED",
                                         "PURE",        "IMPURE",   "PRELOAD",
                                         "LOADONCALL",  "SHARED",   "NONSHARED"};
    for (const char* f : kFlags) {
      if (IsKeyword(Peek(), f)) {
        Next();
        return true;
      }
    }
    return false;
  }

  // Optional statements shared by resources: LANGUAGE, CHARACTERISTICS, VERSION.
  bool CommonOption(uint16_t* language) {
    if (IsKeyword(Peek(), "LANGUAGE")) {
      Next();
      *language = LanguageValue();
      return true;
    }
    if (IsKeyword(Peek(), "CHARACTERISTICS") || IsKeyword(Peek(), "VERSION")) {
      Next();
      Expr();
      return true;
    }
    return false;
  }

  uint16_t LanguageValue() {
    uint32_t primary = Expr();
    ExpectComma();
    uint32_t sub = Expr();
    // Sublanguage in the top six bits: LANG_GERMAN 0x07 with SUBLANG_GERMAN 1 gives 0x0407.
    return static_cast<uint16_t>((sub << 10) | primary);
  }

  void Add(ResourceId type,
           ResourceId name,
           uint16_t language,
           std::vector<uint8_t> data,
           const std::string& where) {
    // Same type, name and language twice is an error; the search is linear over all resources so
    // far.
    for (const Resource& r : compiled_->resources) {
      if (r.type == type && r.name == name && r.language == language) {
        Fail(where, "duplicate resource");
      }
    }
    compiled_->resources.push_back({std::move(type), std::move(name), language, std::move(data)});
  }

  ResourceId Numbered(uint16_t n) {
    ResourceId id;
    id.number = n;
    return id;
  }

  void Statement() {
    const Token& first = Peek();
    // A top-level LANGUAGE sets the default for every following resource, while the one inside a
    // resource changes only that resource.
    if (IsKeyword(first, "LANGUAGE")) {
      Next();
      language_ = LanguageValue();
      return;
    }
    if (IsKeyword(first, "STRINGTABLE")) {
      Next();
      // STRINGTABLE has no name of its own; its resources are named by block number.
      StringTable(first.where);
      return;
    }
    std::string where = first.where;
    ResourceId name = Id();
    const Token& kind = Peek();
    if (kind.kind == Token::kEnd) {
      Fail(kind.where, "resource type expected");
    }
    if (IsKeyword(kind, "DIALOG") || IsKeyword(kind, "DIALOGEX")) {
      bool ex = IsKeyword(kind, "DIALOGEX");
      Next();
      Dialog(name, ex, where);
      return;
    }
    if (IsKeyword(kind, "VERSIONINFO")) {
      Next();
      VersionInfo(name, where);
      return;
    }
    // These keywords fail here instead of being taken as custom type names.
    static const char* const kUnsupported[] = {"ICON",         "CURSOR",       "MENU", "MENUEX",
                                               "ACCELERATORS", "MESSAGETABLE", "FONT", "HTML",
                                               "TOOLBAR",      "DLGINIT"};
    for (const char* u : kUnsupported) {
      if (IsKeyword(kind, u)) {
        Fail(kind.where, std::string(u) + " resources are not supported");
      }
    }
    ResourceId type;
    bool bitmap = false;
    if (IsKeyword(kind, "BITMAP")) {
      Next();
      type = Numbered(kRtBitmap);
      bitmap = true;
    } else if (IsKeyword(kind, "RCDATA")) {
      Next();
      type = Numbered(kRtRcdata);
    } else {
      type = Id();  // a custom type: number or name
    }
    uint16_t language = language_;
    // The empty loop consumes memory flags and common options in any order and number.
    while (MemoryFlag() || CommonOption(&language)) {
    }
    std::vector<uint8_t> data;
    if (AtBegin()) {
      if (bitmap) {
        Fail(Peek().where, "a BITMAP comes from a file");
      }
      data = RawData();
    } else {
      const Token& file = Next();
      if (file.kind != Token::kString) {
        Fail(file.where, "file name (in quotes) or BEGIN expected");
      }
      data = ReadFile(file);
      if (bitmap) {
        // A bitmap resource is the file without its BITMAPFILEHEADER.
        if (data.size() < 14 + 40 || data[0] != 'B' || data[1] != 'M') {
          Fail(file.where, "not a bitmap file");
        }
        data.erase(data.begin(), data.begin() + 14);
      }
    }
    Add(type, name, language, std::move(data), where);
  }

  std::vector<uint8_t> ReadFile(const Token& file) {
    std::string name;
    // Each char16 is narrowed to one byte; backslashes then become slashes so Windows-style paths
    // work.
    for (char16_t c : file.string) {
      name.push_back(static_cast<char>(c));  // file names are ASCII
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    // Searched next to the script first, then in the -I directories; the file found is recorded as
    // a dependency.
    std::vector<fs::path> dirs = {scriptDir_};
    dirs.insert(dirs.end(), options_.includeDirs.begin(), options_.includeDirs.end());
    for (const fs::path& dir : dirs) {
      fs::path candidate = dir / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) {
        std::ifstream in(candidate, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        compiled_->dependencies.push_back(candidate);
        return bytes;
      }
    }
    Fail(file.where, "cannot open file " + name);
  }

  // Inline data: numbers (WORD, or DWORD with an L suffix) and strings
  // (narrow: bytes without terminator; wide: UTF-16 without terminator).
  std::vector<uint8_t> RawData() {
    ExpectBegin();
    Writer w;
    while (!AtEnd()) {
      if (Peek().kind == Token::kEnd) {
        Fail(Peek().where, "END expected");
      }
      if (Peek().kind == Token::kString) {
        const Token& s = Next();
        if (s.wide) {
          w.Text(s.string, false);
        } else {
          for (char16_t c : s.string) {
            if (c > 0xFF) {
              Fail(s.where, "narrow string with characters beyond Latin-1");
            }
            w.bytes.push_back(static_cast<uint8_t>(c));
          }
        }
      } else {
        // Reset for each item so one long number does not make the following ones DWORDs.
        lastLong_ = false;
        uint32_t v = Expr();
        if (lastLong_) {
          w.U32(v);
        } else {
          w.U16(v);
        }
      }
      SkipComma();
    }
    Next();
    return w.bytes;
  }

  // Strings go into blocks of 16 ids; each block is a resource of type 6 whose name is the block
  // number. Entries are stored in tables_, so a later STRINGTABLE of the same language that
  // touches a block rebuilds it with the earlier strings and replaces that resource's data.
  void StringTable(const std::string& where) {
    uint16_t language = language_;
    while (MemoryFlag() || CommonOption(&language)) {
    }
    ExpectBegin();
    std::map<uint16_t, std::u16string> strings;
    while (!AtEnd()) {
      if (Peek().kind == Token::kEnd) {
        Fail(Peek().where, "END expected");
      }
      std::string at = Peek().where;
      uint16_t id = Word16("string id");
      SkipComma();
      std::u16string text = String();
      // An id defined twice in this table, or in any earlier table of the same language, fails.
      if (strings.count(id) != 0 || tables_[language].count(id) != 0) {
        Fail(at, "string " + std::to_string(id) + " defined twice");
      }
      strings[id] = text;
    }
    Next();
    for (auto& [id, text] : strings) {
      tables_[language][id] = text;
    }
    // Every block a table touches is rebuilt from all strings of its language.
    for (auto& [id, text] : strings) {
      // Block (id >> 4) + 1 covers ids (block - 1) * 16 to that plus 15: id 35 falls in block 3,
      // ids 32 to 47.
      uint16_t block = static_cast<uint16_t>((id >> 4) + 1);
      Writer w;
      for (unsigned k = 0; k < 16; ++k) {
        auto it = tables_[language].find(static_cast<uint16_t>(((block - 1) << 4) + k));
        const std::u16string empty;
        const std::u16string& s = it == tables_[language].end() ? empty : it->second;
        // Each slot is a length word then the UTF-16 text without terminator; an absent id is a
        // single zero word.
        w.U16(static_cast<uint32_t>(s.size()));
        w.Text(s, false);
      }
      ResourceId type = Numbered(kRtString);
      ResourceId name = Numbered(block);
      bool replaced = false;
      // A block an earlier table already made gets the new bytes in place, keeping its position in
      // the resource list.
      for (Resource& r : compiled_->resources) {
        if (r.type == type && r.name == name && r.language == language) {
          r.data = w.bytes;
          replaced = true;
        }
      }
      if (!replaced) {
        Add(type, name, language, w.bytes, where);
      }
    }
  }

  // VERSIONINFO: the fixed part, then BLOCK and VALUE statements as nodes.
  void VersionInfo(const ResourceId& name, const std::string& where) {
    // Thirteen DWORDs, the 52 bytes passed to BeginNode below; the first two equal
    // VS_FFI_SIGNATURE and VS_FFI_STRUCVERSION from the platform table. Slots 2-3 take
    // FILEVERSION, 4-5 PRODUCTVERSION, 6 to 10 the flag and type statements, and 11-12 stay zero.
    uint32_t fixed[13] = {0xFEEF04BD, 0x00010000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t language = language_;
    for (;;) {
      const Token& t = Peek();
      auto version = [&](int slot) {
        Next();
        uint32_t parts[4] = {0, 0, 0, 0};
        // Up to four comma-separated words, missing ones zero: FILEVERSION 1,2,3 gives 0x00010002
        // and 0x00030000.
        for (int k = 0; k < 4; ++k) {
          parts[k] = Word16("version part");
          if (!SkipComma()) {
            break;
          }
        }
        fixed[slot] = (parts[0] << 16) | parts[1];
        fixed[slot + 1] = (parts[2] << 16) | parts[3];
      };
      if (IsKeyword(t, "FILEVERSION")) {
        version(2);
      } else if (IsKeyword(t, "PRODUCTVERSION")) {
        version(4);
      } else if (IsKeyword(t, "FILEFLAGSMASK")) {
        Next();
        fixed[6] = Expr();
      } else if (IsKeyword(t, "FILEFLAGS")) {
        Next();
        fixed[7] = Expr();
      } else if (IsKeyword(t, "FILEOS")) {
        Next();
        fixed[8] = Expr();
      } else if (IsKeyword(t, "FILETYPE")) {
        Next();
        fixed[9] = Expr();
      } else if (IsKeyword(t, "FILESUBTYPE")) {
        Next();
        fixed[10] = Expr();
      } else if (!MemoryFlag() && !CommonOption(&language)) {
        break;
      }
    }
    Writer w;
    // The root node holds the fixed part as a binary value (type 0), followed by the BLOCK and
    // VALUE children.
    size_t root = BeginNode(w, 52, 0, u"VS_VERSION_INFO");
    for (uint32_t v : fixed) {
      w.U32(v);
    }
    w.Align4();
    ExpectBegin();
    VersionChildren(w);
    EndNode(w, root);
    Add(Numbered(kRtVersion), name, language, w.bytes, where);
  }

  // Writes a node header with a zero length placeholder, the value length, the type and the
  // terminated key, pads to four bytes, and returns the header's offset for EndNode.
  size_t BeginNode(Writer& w, uint32_t valueLength, uint32_t type, const std::u16string& key) {
    w.Align4();
    size_t at = w.bytes.size();
    w.U16(0);
    w.U16(valueLength);
    w.U16(type);
    w.Text(key);
    w.Align4();
    return at;
  }
  void EndNode(Writer& w, size_t at) {
    // The length runs from the header to the current end, value and children included; a 16-bit
    // field cannot hold more than 0xFFFF.
    size_t length = w.bytes.size() - at;
    if (length > 0xFFFF) {
      Fail(Peek().where, "version block too large");
    }
    w.PutU16At(at, static_cast<uint32_t>(length));
  }

  // Reads BLOCK and VALUE statements until END, with BLOCK recursing for its own BEGIN...END; each
  // node is aligned by BeginNode.
  void VersionChildren(Writer& w) {
    while (!AtEnd()) {
      const Token& t = Next();
      if (IsKeyword(t, "BLOCK")) {
        std::u16string key = String();
        size_t at = BeginNode(w, 0, 1, key);
        ExpectBegin();
        VersionChildren(w);
        EndNode(w, at);
      } else if (IsKeyword(t, "VALUE")) {
        std::u16string key = String();
        ExpectComma();
        if (Peek().kind == Token::kString) {
          std::u16string text = String();
          // Adjacent strings are joined: VALUE "K", "a", "b" stores "ab". For text, the value
          // length counts char16 units with the terminator.
          while (SkipComma() && Peek().kind == Token::kString) {
            text += String();
          }
          size_t at = BeginNode(w, static_cast<uint32_t>(text.size() + 1), 1, key);
          w.Text(text);
          EndNode(w, at);
        } else {
          Writer value;
          do {
            lastLong_ = false;
            uint32_t v = Expr();
            if (lastLong_) {
              value.U32(v);
            } else {
              value.U16(v);
            }
          } while (SkipComma());
          // For numbers the value length counts bytes: VALUE "Translation", 0x409, 1200 writes 09
          // 04 B0 04 with length 4.
          size_t at = BeginNode(w, static_cast<uint32_t>(value.bytes.size()), 0, key);
          w.bytes.insert(w.bytes.end(), value.bytes.begin(), value.bytes.end());
          EndNode(w, at);
        }
      } else {
        Fail(t.where, "BLOCK, VALUE or END expected, found '" + Describe(t) + "'");
      }
    }
    Next();
  }

  // The predefined window classes, stored as ordinals.
  static std::optional<uint16_t> ClassOrdinal(const std::u16string& name) {
    static const std::pair<const char16_t*, uint16_t> kClasses[] = {
        {u"BUTTON", 0x80},  {u"EDIT", 0x81},      {u"STATIC", 0x82},
        {u"LISTBOX", 0x83}, {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};
    std::u16string upper = UpperU16(name);
    for (auto& [n, ordinal] : kClasses) {
      if (upper == n) {
        return ordinal;
      }
    }
    return std::nullopt;
  }

  // A string gives the text; a number gives an ordinal, such as an icon's resource id.
  NameOrOrdinal TextOrId() {
    NameOrOrdinal title;
    title.present = true;
    if (Peek().kind == Token::kString) {
      title.text = String();
    } else {
      title.ordinal = true;
      title.number = Word16("control text");
    }
    return title;
  }

  // Reads the position and size, then the option statements, then the controls, and only then
  // writes the header and each control, because the header needs the final style and control
  // count.
  void Dialog(const ResourceId& name, bool ex, const std::string& where) {
    uint16_t language = language_;
    while (MemoryFlag()) {
    }
    int16_t x = Coordinate();
    ExpectComma();
    int16_t y = Coordinate();
    ExpectComma();
    int16_t cx = Coordinate();
    ExpectComma();
    int16_t cy = Coordinate();
    uint32_t helpId = 0;
    if (ex && SkipComma()) {
      helpId = Expr();
    }
    // STYLE replaces this and every bit added before it, while CAPTION and FONT add bits when met;
    // so STYLE after CAPTION drops WS_CAPTION, and STYLE before it keeps it.
    uint32_t style = 0x80000000 | 0x00800000 | 0x00080000;  // WS_POPUP | WS_BORDER | WS_SYSMENU
    uint32_t exStyle = 0;
    NameOrOrdinal menu, windowClass, caption;
    bool font = false;
    uint16_t pointSize = 0, weight = 0;
    // Charset stays 1 unless DIALOGEX FONT gives one.
    uint8_t italic = 0, charset = 1;
    std::u16string face;
    for (;;) {
      const Token& t = Peek();
      if (IsKeyword(t, "STYLE")) {
        Next();
        style = Style(0);
      } else if (IsKeyword(t, "EXSTYLE")) {
        Next();
        exStyle = Style(0);
      } else if (IsKeyword(t, "CAPTION")) {
        Next();
        caption.present = true;
        caption.text = String();
        style |= 0x00C00000;  // WS_CAPTION
      } else if (IsKeyword(t, "FONT")) {
        Next();
        font = true;
        style |= 0x40;  // DS_SETFONT
        pointSize = Word16("point size");
        ExpectComma();
        face = String();
        if (ex && SkipComma()) {
          weight = Word16("font weight");
          if (SkipComma()) {
            italic = static_cast<uint8_t>(Expr());
            if (SkipComma()) {
              charset = static_cast<uint8_t>(Expr());
            }
          }
        }
      } else if (IsKeyword(t, "MENU")) {
        Next();
        ResourceId m = Id();
        menu.present = true;
        // A numbered MENU is written as an ordinal, a named one as its upper-case name.
        menu.ordinal = !m.named;
        menu.number = m.number;
        menu.text = m.name;
      } else if (IsKeyword(t, "CLASS")) {
        Next();
        windowClass = TextOrId();
      } else if (!CommonOption(&language)) {
        break;
      }
    }
    ExpectBegin();
    std::vector<Control> controls;
    while (!AtEnd()) {
      if (Peek().kind == Token::kEnd) {
        Fail(Peek().where, "END expected");
      }
      controls.push_back(ControlStatement(ex));
    }
    Next();
    // The count is written as one 16-bit word.
    if (controls.size() > 0xFFFF) {
      Fail(where, "too many controls");
    }

    Writer w;
    // A DIALOGEX header starts with the words 1 and 0xFFFF and puts helpId and exStyle before
    // style; a plain DIALOG writes style then exStyle.
    if (ex) {
      w.U16(1);
      w.U16(0xFFFF);
      w.U32(helpId);
      w.U32(exStyle);
      w.U32(style);
    } else {
      w.U32(style);
      w.U32(exStyle);
    }
    w.U16(static_cast<uint32_t>(controls.size()));
    w.U16(static_cast<uint16_t>(x));
    w.U16(static_cast<uint16_t>(y));
    w.U16(static_cast<uint16_t>(cx));
    w.U16(static_cast<uint16_t>(cy));
    menu.Write(w);
    windowClass.Write(w);
    if (caption.present) {
      w.Text(caption.text);
    } else {
      w.U16(0);
    }
    // Point size and face only with FONT; weight, italic and charset only in a DIALOGEX.
    if (font) {
      w.U16(pointSize);
      if (ex) {
        w.U16(weight);
        w.bytes.push_back(italic);
        w.bytes.push_back(charset);
      }
      w.Text(face);
    }
    for (const Control& c : controls) {
      // Every control starts on a four-byte boundary of the resource.
      w.Align4();
      if (ex) {
        w.U32(c.helpId);
        w.U32(c.exStyle);
        w.U32(c.style);
      } else {
        w.U32(c.style);
        w.U32(c.exStyle);
      }
      w.U16(static_cast<uint16_t>(c.x));
      w.U16(static_cast<uint16_t>(c.y));
      w.U16(static_cast<uint16_t>(c.cx));
      w.U16(static_cast<uint16_t>(c.cy));
      // Control ids are 32 bits in a DIALOGEX and cut to 16 in a plain DIALOG.
      if (ex) {
        w.U32(c.id);
      } else {
        w.U16(c.id & 0xFFFF);
      }
      c.className.Write(w);
      c.title.Write(w);
      w.U16(0);  // no creation data
    }
    Add(Numbered(kRtDialog), name, language, w.bytes, where);
  }

  struct ControlKind {
    const char* keyword;
    uint16_t classOrdinal;
    uint32_t defaultStyle;  // without a style given
    uint32_t baseStyle;     // what a given style is added to
    bool hasText;
  };

  // Parses one control in one of three forms: the generic CONTROL, ICON, or a keyword from kKinds.
  // Styles always start from WS_CHILD | WS_VISIBLE, so NOT WS_VISIBLE can remove visibility.
  Control ControlStatement(bool ex) {
    constexpr uint32_t kTabstop = 0x00010000, kGroup = 0x00020000, kBorder = 0x00800000;
    constexpr uint32_t kChildVisible = 0x40000000 | 0x10000000;
    // Without a style a control gets kChildVisible | defaultStyle; with one it starts from
    // kChildVisible | baseStyle, so a given style drops the default's WS_TABSTOP or WS_GROUP.
    // PUSHBUTTON with no style is 0x50010000; with WS_GROUP it is 0x50020000.
    static const ControlKind kKinds[] = {
        {"LTEXT", 0x82, 0x0 | kGroup, 0x0, true},
        {"RTEXT", 0x82, 0x2 | kGroup, 0x2, true},
        {"CTEXT", 0x82, 0x1 | kGroup, 0x1, true},
        {"PUSHBUTTON", 0x80, 0x0 | kTabstop, 0x0, true},
        {"DEFPUSHBUTTON", 0x80, 0x1 | kTabstop, 0x1, true},
        {"CHECKBOX", 0x80, 0x2 | kTabstop, 0x2, true},
        {"AUTOCHECKBOX", 0x80, 0x3 | kTabstop, 0x3, true},
        {"RADIOBUTTON", 0x80, 0x4 | kTabstop, 0x4, true},
        {"STATE3", 0x80, 0x5 | kTabstop, 0x5, true},
        {"AUTO3STATE", 0x80, 0x6 | kTabstop, 0x6, true},
        {"GROUPBOX", 0x80, 0x7, 0x7, true},
        {"AUTORADIOBUTTON", 0x80, 0x9, 0x9, true},
        {"EDITTEXT", 0x81, 0x0 | kBorder | kTabstop, 0x0 | kBorder | kTabstop, false},
        {"LISTBOX", 0x83, 0x1 | kBorder, 0x1 | kBorder, false},
        {"SCROLLBAR", 0x84, 0x0, 0x0, false},
        {"COMBOBOX", 0x85, 0x1 | kTabstop, 0x0, false},
    };
    const Token& t = Next();
    Control c;
    if (IsKeyword(t, "CONTROL")) {
      c.title = TextOrId();
      ExpectComma();
      c.id = Expr();
      ExpectComma();
      c.className.present = true;
      if (Peek().kind == Token::kString) {
        // A quoted class stays a name, stored in upper case (window class
        // names are compared without regard to case).
        c.className.text = UpperU16(String());
      } else if (Peek().kind == Token::kIdent) {
        // A bare identifier that is one of the six predefined classes becomes its ordinal; other
        // identifiers stay names in the case written.
        std::u16string name = U16(Next().text);
        if (auto ordinal = ClassOrdinal(name)) {
          c.className.ordinal = true;
          c.className.number = *ordinal;
        } else {
          c.className.text = name;
        }
      } else {
        c.className.ordinal = true;
        c.className.number = Word16("class");
      }
      ExpectComma();
      c.style = Style(kChildVisible);
      ExpectComma();
      ControlRect(&c);
      if (SkipComma()) {
        c.exStyle = Style(0);
        if (ex && SkipComma()) {
          c.helpId = Expr();
        }
      }
      return c;
    }
    if (IsKeyword(t, "ICON")) {
      // A static control whose title names the icon; width, height, style and extended style are
      // optional in that order.
      c.className = {true, true, 0x82, {}};
      c.title = TextOrId();
      ExpectComma();
      c.id = Expr();
      ExpectComma();
      c.x = Coordinate();
      ExpectComma();
      c.y = Coordinate();
      c.style = kChildVisible | 0x3;  // SS_ICON
      if (SkipComma()) {
        c.cx = Coordinate();
        ExpectComma();
        c.cy = Coordinate();
        if (SkipComma()) {
          c.style = Style(kChildVisible | 0x3);
          if (SkipComma()) {
            c.exStyle = Style(0);
          }
        }
      }
      return c;
    }
    for (const ControlKind& k : kKinds) {
      if (!IsKeyword(t, k.keyword)) {
        continue;
      }
      c.className = {true, true, k.classOrdinal, {}};
      if (k.hasText) {
        c.title = TextOrId();
        ExpectComma();
      } else {
        // Controls without text carry an empty title, written as a single zero word.
        c.title = {true, false, 0, {}};
      }
      c.id = Expr();
      ExpectComma();
      ControlRect(&c);
      c.style = kChildVisible | k.defaultStyle;
      if (SkipComma()) {
        c.style = Style(kChildVisible | k.baseStyle);
        if (SkipComma()) {
          c.exStyle = Style(0);
          if (ex && SkipComma()) {
            c.helpId = Expr();
          }
        }
      }
      return c;
    }
    Fail(t.where, "control statement expected, found '" + Describe(t) + "'");
  }

  void ControlRect(Control* c) {
    c->x = Coordinate();
    ExpectComma();
    c->y = Coordinate();
    ExpectComma();
    c->cx = Coordinate();
    ExpectComma();
    c->cy = Coordinate();
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  fs::path scriptDir_;
  const Options& options_;
  Compiled* compiled_;
  uint16_t language_ = kDefaultLanguage;
  bool lastLong_ = false;
  std::map<uint16_t, std::map<uint16_t, std::u16string>> tables_;  // strings by language and id
};

}  // namespace

// Preprocessing and parsing share one Compiled object, so include files come first in its
// dependencies and data files after them. Files named in the script are looked up beside fileName,
// which for a bare name is the current directory.
Compiled CompileText(const std::string& text, const fs::path& fileName, const Options& options) {
  Compiled compiled;
  Preprocessor pre(options, &compiled);
  std::vector<Token> tokens = pre.Run(text, fileName);
  Parser parser(std::move(tokens), fileName.parent_path(), options, &compiled);
  parser.Run();
  return compiled;
}

// The file is read as bytes; any decoding happens only inside strings.
Compiled CompileFile(const fs::path& rcFile, const Options& options) {
  std::ifstream in(rcFile, std::ios::binary);
  if (!in) {
    throw CompileError(rcFile.string() + ": cannot open");
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return CompileText(text, rcFile, options);
}

}  // namespace xlrc
