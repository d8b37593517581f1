/*
 * Turns the text of a model description into a ModelDescription. The Tokenizer cuts the bytes into
 * statements (keyword, optional option keyword and translation, value). The Parser looks each
 * keyword up, checks the statement's shape and passes it to a handler that fills the header, the
 * features and options, fonts, order dependencies or constraints, and it records each statement it
 * rejects in dropped with its line and reason. ParseModelDescriptionText takes the text's CRC and
 * runs the parser once. FinishModel must run afterwards to order the features, fix their defaults
 * and turn the names held by dependencies and constraints into indexes.
 */
#include "common/model_description.h"

#include <algorithm>
#include <array>
#include <new>

#include "common/model_crc16.h"

namespace model {

namespace {

// Character classes of the tokenizer, one bit set per byte value.
constexpr uint8_t kBlank = 0x01;
constexpr uint8_t kLineEnd = 0x02;
constexpr uint8_t kKeywordChar = 0x04;
constexpr uint8_t kOptionChar = 0x08;
constexpr uint8_t kTranslationChar = 0x10;
constexpr uint8_t kDigit = 0x20;
constexpr uint8_t kHexDigit = 0x40;

// Tab and space are blanks that may also sit inside a translation, and printable bytes 33 to 126
// may form keywords, option keywords and translations. '/' is left out of option characters, so it
// ends an option keyword and starts its translation. ':' belongs to no class, so it ends every
// name, as do the other control bytes and 127 and above.
constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> c{};
  c[9] = c[32] = kBlank | kTranslationChar;
  c[10] = c[13] = kLineEnd;
  for (int b = 33; b <= 126; ++b) {
    c[b] = kKeywordChar | kOptionChar | kTranslationChar;
  }
  c['/'] = kKeywordChar | kTranslationChar;
  c[':'] = 0;
  for (int b = '0'; b <= '9'; ++b) {
    c[b] |= kDigit | kHexDigit;
  }
  for (int b = 'A'; b <= 'F'; ++b) {
    c[b] |= kHexDigit;
    // b + 32 is the lower-case letter, so 'a' to 'f' count as hex digits too.
    c[b + 32] |= kHexDigit;
  }
  return c;
}

constexpr std::array<uint8_t, 256> kClass = MakeClasses();

inline bool Is(uint8_t byte, uint8_t cls) {
  return (kClass[byte] & cls) != 0;
}

// kNone means the keyword stood alone with no colon; kSymbol is an unquoted value starting with
// '^'.
enum class ValueKind { kNone, kQuoted, kUnquoted, kSymbol };

struct Statement {
  // The line on which the statement's '*' stands, counted from 1.
  uint32_t line = 0;
  std::string keyword;
  std::string option;
  bool hasOption = false;
  std::string translation;  // raw, hex strings not yet decoded
  bool hasTranslation = false;
  ValueKind kind = ValueKind::kNone;
  std::string value;
};

enum class ReadResult { kOk, kEndOfFile, kSyntaxError };

// Reads statements from the text, one at a time. Every position is checked
// against the end, so any byte sequence is safe to read.
class Tokenizer {
 public:
  // Only a pointer is kept, so the text must outlive the tokenizer.
  explicit Tokenizer(std::span<const uint8_t> text) : p_(text.data()), size_(text.size()) {}

  // Fills st with the next statement. On a syntax error the rest of that line is skipped, so the
  // next call starts on a fresh line; the partly filled st still carries the line and whatever
  // keyword was read.
  ReadResult Read(Statement& st, std::string& error) {
    st = Statement();
    // Skip lines until one begins with '*' not followed by '%'.
    for (;;) {
      if (pos_ >= size_) {
        return ReadResult::kEndOfFile;
      }
      // Lines starting with '*%' are comments. Lines not starting with '*' at all, such as blank
      // lines, are passed over as well.
      if (p_[pos_] == '*' && !(pos_ + 1 < size_ && p_[pos_ + 1] == '%')) {
        break;
      }
      SkipLine();
    }
    st.line = line_;
    // Steps past the '*'. The keyword must follow directly, because a blank here yields an empty
    // keyword and "missing keyword".
    ++pos_;
    if (!ReadName(kKeywordChar, st.keyword)) {
      error = st.keyword.empty() ? "missing keyword" : "keyword longer than 40 bytes";
      SkipLine();
      return ReadResult::kSyntaxError;
    }
    SkipBlanks();
    // A keyword alone on its line is a complete statement with kind kNone and an empty value.
    if (AtLineEnd()) {
      SkipLine();
      return ReadResult::kOk;
    }
    // Anything other than ':' must start an option keyword. For example, *PageSize A4/A4 Paper:
    // "..." gives option A4 and translation "A4 Paper".
    if (p_[pos_] != ':') {
      st.hasOption = true;
      if (!ReadName(kOptionChar, st.option)) {
        error = st.option.empty() ? "bad option keyword" : "option keyword longer than 40 bytes";
        SkipLine();
        return ReadResult::kSyntaxError;
      }
      SkipBlanks();
      if (pos_ < size_ && p_[pos_] == '/') {
        ++pos_;
        st.hasTranslation = true;
        if (!ReadTranslation(st.translation)) {
          error = "translation longer than 40 bytes";
          SkipLine();
          return ReadResult::kSyntaxError;
        }
      }
      // After the option keyword and its optional translation, a colon must follow. Blanks just
      // before the colon end up in the translation, because blanks are translation characters.
      if (pos_ >= size_ || p_[pos_] != ':') {
        error = "colon expected";
        SkipLine();
        return ReadResult::kSyntaxError;
      }
    }
    ++pos_;  // the colon
    SkipBlanks();
    // A quoted value runs to the next '"', even across lines, with no escape. Its line ends are
    // counted so later statements keep the right line numbers, and the quotes themselves are not
    // kept. Text after the closing quote on the same line is skipped.
    if (pos_ < size_ && p_[pos_] == '"') {
      ++pos_;
      size_t start = pos_;
      while (pos_ < size_ && p_[pos_] != '"') {
        CountLineEnd();
        ++pos_;
      }
      // With no closing quote, the whole rest of the text has been consumed, so there is nothing
      // left to skip.
      if (pos_ >= size_) {
        error = "unterminated quoted value";
        return ReadResult::kSyntaxError;
      }
      st.value.assign(reinterpret_cast<const char*>(p_ + start), pos_ - start);
      st.kind = ValueKind::kQuoted;
      ++pos_;
    } else {
      size_t start = pos_;
      // An unquoted value ends at the line end or at '/'. Text after the '/' is dropped by the
      // SkipLine below, so "*DefaultPageSize: A4/x" gives A4. Trailing blanks stay in the value,
      // which is why handlers trim it.
      while (pos_ < size_ && !Is(p_[pos_], kLineEnd) && p_[pos_] != '/') {
        ++pos_;
      }
      st.value.assign(reinterpret_cast<const char*>(p_ + start), pos_ - start);
      st.kind =
          (!st.value.empty() && st.value[0] == '^') ? ValueKind::kSymbol : ValueKind::kUnquoted;
    }
    SkipLine();
    return ReadResult::kOk;
  }

 private:
  bool AtLineEnd() const { return pos_ >= size_ || Is(p_[pos_], kLineEnd); }

  void SkipBlanks() {
    while (pos_ < size_ && Is(p_[pos_], kBlank)) {
      ++pos_;
    }
  }

  // Counts the line end at pos_ (CR LF counts once, at the LF).
  void CountLineEnd() {
    // A CR followed by LF is not counted here because the LF is. CR LF, a lone LF and a lone CR
    // each add exactly one line.
    if (p_[pos_] == '\n' || (p_[pos_] == '\r' && !(pos_ + 1 < size_ && p_[pos_ + 1] == '\n'))) {
      ++line_;
    }
  }

  // Moves past the end of the current line.
  void SkipLine() {
    while (pos_ < size_ && !Is(p_[pos_], kLineEnd)) {
      ++pos_;
    }
    if (pos_ < size_) {
      // CR LF is consumed as one line end.
      bool cr = p_[pos_] == '\r';
      ++pos_;
      if (cr && pos_ < size_ && p_[pos_] == '\n') {
        ++pos_;
      }
      ++line_;
    }
  }

  // Reads the longest run of cls bytes. At most kMaxModelNameLength + 1 bytes are kept, which lets
  // the caller's error text tell an empty name from a long one. Returns false when the run is
  // empty or longer than the limit.
  bool ReadName(uint8_t cls, std::string& out) {
    size_t start = pos_;
    while (pos_ < size_ && Is(p_[pos_], cls)) {
      ++pos_;
    }
    size_t n = pos_ - start;
    out.assign(reinterpret_cast<const char*>(p_ + start), std::min(n, kMaxModelNameLength + 1));
    return n > 0 && n <= kMaxModelNameLength;
  }

  // Like ReadName, except that an empty translation, as in "A4/:", is accepted.
  bool ReadTranslation(std::string& out) {
    size_t start = pos_;
    while (pos_ < size_ && Is(p_[pos_], kTranslationChar)) {
      ++pos_;
    }
    size_t n = pos_ - start;
    out.assign(reinterpret_cast<const char*>(p_ + start), std::min(n, kMaxModelNameLength + 1));
    return n <= kMaxModelNameLength;
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  // Starts at 1 and advances once per line end passed, through SkipLine or CountLineEnd.
  uint32_t line_ = 1;
};

// Splits a text at blanks (and, when `commas`, at commas).
std::vector<std::string_view> Words(std::string_view text, bool commas = false) {
  std::vector<std::string_view> words;
  size_t i = 0;
  auto sep = [&](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || (commas && c == ',');
  };
  // Runs of separators yield no empty words: with commas, "a,, b" gives a and b.
  while (i < text.size()) {
    while (i < text.size() && sep(text[i])) {
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !sep(text[i])) {
      ++i;
    }
    if (i > start) {
      words.push_back(text.substr(start, i - start));
    }
  }
  return words;
}

// The leading side drops only spaces and tabs. The trailing side also drops CR and LF, which a
// multi-line quoted value can end with.
std::string_view TrimBlanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) {
    t.remove_prefix(1);
  }
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) {
    t.remove_suffix(1);
  }
  return t;
}

// Looks a word up in a list of names; -1 when absent.
template <size_t N>
int WordIndex(std::string_view word, const char* const (&names)[N]) {
  // The comparison is exact and case-sensitive, and the first match wins.
  for (size_t i = 0; i < N; ++i) {
    if (word == names[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Accepts only the exact words True and False after trimming; *out is left untouched otherwise.
bool ParseTrueFalse(std::string_view text, uint32_t* out) {
  text = TrimBlanks(text);
  if (text == "True") {
    *out = 1;
    return true;
  }
  if (text == "False") {
    *out = 0;
    return true;
  }
  return false;
}

// Feature names that the language spells in two ways.
std::string_view CanonicalFeatureName(std::string_view name) {
  // Used for features, order dependencies and constraints alike, so InstalledMemory statements and
  // references all land on the VMOption feature.
  if (name == "InstalledMemory") {
    return "VMOption";
  }
  return name;
}

// Parser state spans statements. seen_ marks once-only keywords already applied, open_ and
// openName_ track the single OpenUI block that may be open, and installable_ tells whether the
// InstallableOptions group is open.
class Parser {
 public:
  explicit Parser(ModelDescription& m) : m_(m) {}

  // Every statement is read and dispatched in file order, and none stops the run. Syntax errors
  // and handler failures are both recorded in dropped; statements ignored on purpose leave error
  // empty and are not recorded.
  void Run(std::span<const uint8_t> text) {
    Tokenizer tok(text);
    Statement st;
    for (;;) {
      std::string error;
      ReadResult r = tok.Read(st, error);
      if (r == ReadResult::kEndOfFile) {
        break;
      }
      if (r == ReadResult::kOk) {
        if (Dispatch(st, error)) {
          continue;
        }
      }
      if (!error.empty()) {
        m_.dropped.push_back({st.line, st.keyword, error});
      }
    }
  }

 private:
  // Returns false with `error` set when the statement is dropped; false with
  // an empty error when it is ignored without being wrong.
  bool Dispatch(const Statement& st, std::string& error) {
    // Keywords starting with '?' are accepted without effect. The keyword is never empty here,
    // because the tokenizer rejects an empty one.
    if (st.keyword[0] == '?') {
      return true;
    }
    int kw = FindModelKeyword(st.keyword);
    // Inside an OpenUI block, an unknown keyword equal to the block's name adds an option; for
    // example, *Stapling On: "..." inside the Stapling block. Known keywords such as PageSize
    // still go to their own handlers.
    if (open_ != nullptr && kw < 0) {
      if (st.keyword == openName_) {
        return AddBlockOption(st, error);
      }
      // "Default" plus the block's name sets the block's default. The size check rules out the
      // bare word Default, and only the first such statement counts.
      if (st.keyword.size() > 7 && st.keyword.compare(0, 7, "Default") == 0 &&
          std::string_view(st.keyword).substr(7) == openName_) {
        if (st.kind == ValueKind::kNone || st.value.empty()) {
          error = "default without a value";
          return false;
        }
        if (!open_->hasDefault) {
          open_->defaultKeyword = std::string(TrimBlanks(st.value));
          open_->hasDefault = true;
        }
        return true;
      }
    }
    // Reached for unknown keywords outside a block, and for those inside a block that match
    // neither the block's name nor its Default form.
    if (kw < 0) {
      return true;  // unknown keywords are ignored
    }
    const ModelKeywordInfo& info = kModelKeywords[kw];
    if (!CheckShape(st, info.shape, error)) {
      return false;
    }
    // A translation's hex strings are checked before any handler runs, so a
    // statement dropped for them creates no feature or option.
    std::string decoded;
    if (st.hasTranslation && !DecodeModelHex(st.translation, &decoded)) {
      error = "bad hex string in translation";
      return false;
    }
    // Keywords whose shape allows neither an option nor repetition apply once. seen_ is set only
    // after success, so a failing first statement leaves room for a later one.
    bool once = (info.shape & (kShapeOption | kShapeRepeat)) == 0;
    if (once && seen_[kw]) {
      return true;  // a later statement of a once-only keyword is ignored
    }
    if (!Handle(kw, st, error)) {
      if (error.empty()) {
        error = "invalid value";
      }
      return false;
    }
    seen_[kw] = true;
    return true;
  }

  // Checks option presence against kShapeOption. It then checks the value kind by the first of
  // Quoted, NoSymbol and Unquoted that is set: Quoted needs quotes, NoSymbol takes quotes or plain
  // text (even empty), and Unquoted needs non-empty plain text. With none of them set, any kind
  // passes, including no value.
  static bool CheckShape(const Statement& st, uint8_t shape, std::string& error) {
    bool wantOption = (shape & kShapeOption) != 0;
    if (wantOption != st.hasOption) {
      error = wantOption ? "option keyword required" : "option keyword not allowed";
      return false;
    }
    if (shape & kShapeQuoted) {
      if (st.kind != ValueKind::kQuoted) {
        error = "quoted value required";
        return false;
      }
    } else if (shape & kShapeNoSymbol) {
      if (st.kind != ValueKind::kQuoted && st.kind != ValueKind::kUnquoted) {
        error = st.kind == ValueKind::kSymbol ? "symbol value not allowed" : "value required";
        return false;
      }
    } else if (shape & kShapeUnquoted) {
      if (st.kind != ValueKind::kUnquoted || st.value.empty()) {
        error = "unquoted value required";
        return false;
      }
    }
    return true;
  }

  // Looks the canonical name up first, so repeated references share one feature. A new feature
  // takes its type from its name and starts printer-sticky only for VMOption.
  ModelFeature& GetFeature(std::string_view rawName) {
    std::string_view name = CanonicalFeatureName(rawName);
    if (ModelFeature* f = m_.FindFeature(name)) {
      return *f;
    }
    ModelFeature& f = m_.features.emplace_back();
    f.name = std::string(name);
    f.nameHash = HashModelText(name);
    f.type = FeatureTypeOfName(name);
    f.printerSticky = f.type == kFeatureVMOption;
    return f;
  }

  // Finds or creates the option of a statement and attaches its translation.
  bool GetOption(ModelFeature& f, const Statement& st, ModelOption** out, std::string& error) {
    std::string translation;
    if (st.hasTranslation && !DecodeModelHex(st.translation, &translation)) {
      error = "bad hex string in translation";
      return false;
    }
    ModelOption* o = f.FindOption(st.option);
    if (o == nullptr) {
      o = &f.options.emplace_back();
      o->keyword = st.option;
      o->keywordHash = HashModelText(st.option);
    }
    if (st.hasTranslation && !o->hasTranslation) {
      o->translation = std::move(translation);
      o->hasTranslation = true;
    }
    *out = o;
    return true;
  }

  // The first value wins, and later statements for the same slot are ignored.
  static void SetOnce(std::string& slot, bool& has, const std::string& value) {
    if (!has) {
      slot = value;
      has = true;
    }
  }

  // The value becomes the option's invocation as written, without hex decoding. out, when given,
  // receives the option so the caller can add more fields.
  bool OptionWithInvocation(std::string_view featureName,
                            const Statement& st,
                            std::string& error,
                            ModelOption** out = nullptr) {
    ModelFeature& f = GetFeature(featureName);
    ModelOption* o;
    if (!GetOption(f, st, &o, error)) {
      return false;
    }
    SetOnce(o->invocation, o->hasInvocation, st.value);
    if (out) {
      *out = o;
    }
    return true;
  }

  // Handles the option lines of an open block, which need an option keyword and a value; an empty
  // unquoted value passes. Invocations of JCL blocks are hex-decoded. A bad hex string is
  // reported, but the option already made by GetOption remains.
  bool AddBlockOption(const Statement& st, std::string& error) {
    if (!st.hasOption || st.kind == ValueKind::kNone) {
      error = "option statement without option or value";
      return false;
    }
    ModelOption* o;
    if (!GetOption(*open_, st, &o, error)) {
      return false;
    }
    if (!o->hasInvocation) {
      if (open_->flags & kFeatureJcl) {
        if (!DecodeModelHex(st.value, &o->invocation)) {
          error = "bad hex string in invocation";
          return false;
        }
      } else {
        o->invocation = st.value;
      }
      o->hasInvocation = true;
    }
    return true;
  }

  // Needs between minCount and maxCount blank-separated reals. All maxCount slots are zeroed
  // first, so three numbers for ImageableArea leave the last three slots 0. On a bad number,
  // earlier slots may already be written.
  bool ReadReals(std::string_view text, size_t minCount, size_t maxCount, int32_t* out) {
    std::vector<std::string_view> w = Words(text);
    if (w.size() < minCount || w.size() > maxCount) {
      return false;
    }
    for (size_t i = 0; i < maxCount; ++i) {
      out[i] = 0;
    }
    for (size_t i = 0; i < w.size(); ++i) {
      if (!ParseModelReal(w[i], &out[i])) {
        return false;
      }
    }
    return true;
  }

  // One handler a keyword, indexed by the keyword's number; keywords without
  // one are the option keywords and the Default keywords, handled by range.
  using Handler = bool (Parser::*)(int kw, const Statement& st, std::string& error);
  // Built once, on first use by Handle. A null entry sends the keyword to the range cases there.
  static std::array<Handler, kModelKeywordCount> Handlers() {
    std::array<Handler, kModelKeywordCount> t{};
    t[kKwInclude] = &Parser::Ignore;
    t[kKwEnd] = &Parser::Ignore;
    t[kKwJCLRes] = &Parser::Ignore;
    t[kKwColorDevice] = &Parser::OnColorDevice;
    t[kKwProtocols] = &Parser::OnProtocols;
    t[kKwNickName] = &Parser::OnNickName;
    t[kKwLanguageLevel] = &Parser::OnLanguageLevel;
    t[kKwLanguageEncoding] = &Parser::OnLanguageEncoding;
    t[kKwLanguageVersion] = &Parser::OnLanguageVersion;
    t[kKwTTRasterizer] = &Parser::OnTTRasterizer;
    t[kKwExitServer] = &Parser::OnExitServer;
    t[kKwPassword] = &Parser::OnPassword;
    t[kKwSuggestedJobTimeout] = &Parser::OnSuggestedJobTimeout;
    t[kKwSuggestedWaitTimeout] = &Parser::OnSuggestedWaitTimeout;
    t[kKwPrintPSError] = &Parser::OnPrintPSError;
    t[kKwJCLBegin] = &Parser::OnJCLBegin;
    t[kKwJCLToPSInterpreter] = &Parser::OnJCLToPSInterpreter;
    t[kKwJCLEnd] = &Parser::OnJCLEnd;
    t[kKwLandscapeOrientation] = &Parser::OnLandscapeOrientation;
    t[kKwFont] = &Parser::OnFont;
    t[kKwCustomPageSize] = &Parser::OnCustomPageSize;
    t[kKwParamCustomPageSize] = &Parser::OnParamCustomPageSize;
    t[kKwMaxMediaWidth] = &Parser::OnMaxMediaWidth;
    t[kKwMaxMediaHeight] = &Parser::OnMaxMediaHeight;
    t[kKwHWMargins] = &Parser::OnHWMargins;
    t[kKwPageSize] = &Parser::OnPageSize;
    t[kKwPageRegion] = &Parser::OnPageRegion;
    t[kKwPageSizeL] = &Parser::OnPageSizeL;
    t[kKwImageableArea] = &Parser::OnImageableArea;
    t[kKwImageableAreaL] = &Parser::OnImageableArea;
    t[kKwPaperDimension] = &Parser::OnPaperDimension;
    t[kKwInputSlot] = &Parser::OnInputSlot;
    t[kKwRequiresPageRegion] = &Parser::OnRequiresPageRegion;
    t[kKwCollate] = &Parser::OnCollate;
    t[kKwDuplex] = &Parser::OnDuplex;
    t[kKwManualFeed] = &Parser::OnManualFeed;
    t[kKwResolution] = &Parser::OnResolution;
    t[kKwSetResolution] = &Parser::OnSetResolution;
    t[kKwJCLResolution] = &Parser::OnSetResolution;
    t[kKwDefaultJCLResolution] = &Parser::OnDefaultJCLResolution;
    t[kKwScreenAngle] = &Parser::OnScreenAngle;
    t[kKwScreenFreq] = &Parser::OnScreenFreq;
    t[kKwResScreenAngle] = &Parser::OnResScreen;
    t[kKwResScreenFreq] = &Parser::OnResScreen;
    t[kKwFreeVM] = &Parser::OnFreeVM;
    t[kKwInstalledMemory] = &Parser::OnInstalledMemory;
    t[kKwVMOption] = &Parser::OnVMOption;
    t[kKwOpenGroup] = &Parser::OnGroup;
    t[kKwCloseGroup] = &Parser::OnGroup;
    t[kKwOpenUI] = &Parser::OnOpenUI;
    t[kKwJCLOpenUI] = &Parser::OnOpenUI;
    t[kKwCloseUI] = &Parser::OnCloseUI;
    t[kKwJCLCloseUI] = &Parser::OnCloseUI;
    t[kKwOrderDependency] = &Parser::OnOrderDependency;
    t[kKwUIConstraints] = &Parser::OnUIConstraints;
    t[kKwExtensions] = &Parser::OnExtensions;
    t[kKwPrinterCaps] = &Parser::OnPrinterCaps;
    t[kKwModelFeatures] = &Parser::OnModelFeatures;
    t[kKwLanguageDLLNO] = &Parser::OnLanguageDLLNO;
    t[kKwSleepMode] = &Parser::OnSleepMode;
    t[kKwMemorySize] = &Parser::OnMemorySize;
    t[kKwFileVersion] = &Parser::OnFileVersion;
    t[kKwMacroSetting] = &Parser::OnMacroSetting;
    t[kKwDefaultFontSetting] = &Parser::OnDefaultFontSetting;
    t[kKwTwoColor] = &Parser::OnTwoColor;
    t[kKwDefaultOriginalPrintProcessor] = &Parser::OnDefaultOriginalPrintProcessor;
    return t;
  }

  // Keywords with a handler go to it. Keywords from kKwMediaType to kKwDIRMODE are option
  // statements of the feature named like the keyword. kKwDefaultPageSize to kKwDefaultPageSizeL
  // set the default of the feature named by the keyword minus its 7-byte "Default" prefix, so
  // DefaultPageSize sets PageSize, overwriting any default set before. Any other keyword is
  // accepted with no effect.
  bool Handle(int kw, const Statement& st, std::string& error) {
    static const std::array<Handler, kModelKeywordCount> kHandlers = Handlers();
    if (const Handler handler = kHandlers[kw]) {
      return (this->*handler)(kw, st, error);
    }
    if (kw >= kKwMediaType && kw <= kKwDIRMODE) {
      return OptionWithInvocation(kModelKeywords[kw].name, st, error);
    }
    if (kw >= kKwDefaultPageSize && kw <= kKwDefaultPageSizeL) {
      ModelFeature& f = GetFeature(std::string_view(kModelKeywords[kw].name).substr(7));
      f.defaultKeyword = std::string(TrimBlanks(st.value));
      f.hasDefault = true;
    }
    return true;
  }

  bool Ignore(int, const Statement&, std::string&) { return true; }

  // A value other than True or False drops the statement.
  bool OnColorDevice(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    uint32_t b;
    if (!ParseTrueFalse(v, &b)) {
      return false;
    }
    h.colorDevice = 1;  // set by either value
    return true;
  }

  // Each known word sets the bit of its position, and unknown words are skipped; "PJL TBCP" gives
  // 0x5. Bits are only ever added, never cleared.
  bool OnProtocols(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    static const char* const kWords[] = {"PJL", "BCP", "TBCP", "SIC"};
    for (std::string_view w : Words(v)) {
      int i = WordIndex(w, kWords);
      if (i >= 0) {
        h.protocols |= static_cast<uint16_t>(1u << i);
      }
    }
    return true;
  }

  // The nickname may contain hex strings and is stored decoded.
  bool OnNickName(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return DecodeModelHex(v, &h.nickName);
  }

  bool OnLanguageLevel(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelInteger(v, &h.languageLevel);
  }

  bool OnLanguageEncoding(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    static const char* const kWords[] = {"None", "ISOLatin1", "JIS83-RKSJ", "MaxStandard",
                                         "WindowsANSI"};
    int i = WordIndex(TrimBlanks(v), kWords);
    if (i < 0) {
      return false;
    }
    h.languageEncoding = static_cast<uint16_t>(i);
    return true;
  }

  bool OnLanguageVersion(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    static const char* const kWords[] = {
        "English",   "Danish",     "Dutch",   "Finnish", "French",   "German",  "Italian",
        "Norwegian", "Portuguese", "Spanish", "Swedish", "Japanese", "Chinese", "Russian"};
    int i = WordIndex(TrimBlanks(v), kWords);
    if (i < 0) {
      return false;
    }
    // If no LanguageEncoding has been applied yet, the language picks one by its index in the
    // LanguageEncoding list. English to Swedish give 1 (ISOLatin1), Japanese gives 2 (JIS83-RKSJ),
    // and Chinese and Russian give 0 (None). A later LanguageEncoding statement still overrides
    // this.
    if (!seen_[kKwLanguageEncoding]) {
      h.languageEncoding = i <= 10 ? 1 : (i == 11 ? 2 : 0);
    }
    return true;
  }

  bool OnTTRasterizer(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    static const char* const kWords[] = {"None", "Accept68k", "Type42", "TrueImage"};
    int i = WordIndex(TrimBlanks(v), kWords);
    if (i < 0) {
      return false;
    }
    h.ttRasterizer = static_cast<uint16_t>(i);
    return true;
  }

  bool OnExitServer(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    h.exitServer = st.value;
    return true;
  }

  bool OnPassword(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    h.password = st.value;
    return true;
  }

  bool OnSuggestedJobTimeout(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelInteger(v, &h.jobTimeout);
  }

  bool OnSuggestedWaitTimeout(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelInteger(v, &h.waitTimeout);
  }

  bool OnPrintPSError(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseTrueFalse(v, &h.printError);
  }

  bool OnJCLBegin(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return DecodeModelHex(v, &h.jclBegin);
  }

  bool OnJCLToPSInterpreter(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return DecodeModelHex(v, &h.jclToInterpreter);
  }

  bool OnJCLEnd(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return DecodeModelHex(v, &h.jclEnd);
  }

  bool OnLandscapeOrientation(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    static const char* const kWords[] = {"Any", "Plus90", "Minus90"};
    int i = WordIndex(TrimBlanks(v), kWords);
    // An unknown word leaves the value unchanged, and the statement is still accepted.
    if (i >= 0) {
      h.landscapeOrientation = static_cast<uint16_t>(i);
    }
    return true;
  }

  // Fonts with number 0 are skipped. A later font with an already stored number is ignored, so the
  // first definition stays.
  bool OnFont(int, const Statement& st, std::string&) {
    int number = ResidentFontNumber(st.option);
    if (number == 0) {
      return true;
    }
    for (const ModelFont& f : m_.fonts) {
      if (f.number == number) {
        return true;
      }
    }
    m_.fonts.push_back({st.option, st.value, static_cast<uint16_t>(number)});
    return true;
  }

  bool OnCustomPageSize(int, const Statement& st, std::string& error) {
    ModelHeader& h = m_.header;
    if (st.option != "True") {
      error = "CustomPageSize option must be True";
      return false;
    }
    h.customPageSize = 1;
    h.customPageSizeInvocation = st.value;
    return true;
  }

  // The value is "order type low high", with order from 1 to 5; a bad count or number drops the
  // statement. An unknown option or type is accepted but stored nowhere. The type is stored
  // counting from 1, so *ParamCustomPageSize Width: 1 points 72 1224 gives customParams[0] = {1,
  // 3, 18432, 313344}.
  bool OnParamCustomPageSize(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    static const char* const kOptions[] = {"Width", "Height", "WidthOffset", "HeightOffset",
                                           "Orientation"};
    static const char* const kTypes[] = {"int", "real", "points"};
    std::vector<std::string_view> w = Words(v);
    if (w.size() != 4) {
      return false;
    }
    uint32_t order;
    int32_t lo, hi;
    if (!ParseModelInteger(w[0], &order) || order < 1 || order > 5 || !ParseModelReal(w[2], &lo) ||
        !ParseModelReal(w[3], &hi)) {
      return false;
    }
    int which = WordIndex(st.option, kOptions);
    int type = WordIndex(w[1], kTypes);
    if (which >= 0 && type >= 0) {
      h.customParams[which] = {order, static_cast<uint32_t>(type + 1), lo, hi};
    }
    return true;
  }

  bool OnMaxMediaWidth(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    // Set before parsing, so it stays set even when the number is rejected.
    h.maxMediaGiven = true;
    return ParseModelReal(v, &h.maxMediaWidth);
  }

  bool OnMaxMediaHeight(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    h.maxMediaGiven = true;
    return ParseModelReal(v, &h.maxMediaHeight);
  }

  bool OnHWMargins(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    // hwMarginsPresent is set only when all four reals parse.
    if (!ReadReals(v, 4, 4, h.hwMargins)) {
      return false;
    }
    h.hwMarginsPresent = 1;
    return true;
  }

  bool OnPageSize(int, const Statement& st, std::string& error) {
    return OptionWithInvocation("PageSize", st, error);
  }

  // PageRegion, PageSizeL, ImageableArea and PaperDimension statements all attach to the PageSize
  // option with the same option keyword, creating it if needed.
  bool OnPageRegion(int, const Statement& st, std::string& error) {
    ModelOption* o;
    if (!GetOption(GetFeature("PageSize"), st, &o, error)) {
      return false;
    }
    SetOnce(o->pageRegion, o->hasPageRegion, st.value);
    return true;
  }

  bool OnPageSizeL(int, const Statement& st, std::string& error) {
    ModelOption* o;
    if (!GetOption(GetFeature("PageSize"), st, &o, error)) {
      return false;
    }
    SetOnce(o->pageSizeL, o->hasPageSizeL, st.value);
    return true;
  }

  bool OnImageableArea(int kw, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    int32_t a[6];
    // Parsed into a local array first, so a bad value leaves the option untouched; missing
    // trailing numbers become 0.
    if (!ReadReals(v, 3, 6, a)) {
      return false;
    }
    ModelOption* o;
    if (!GetOption(GetFeature("PageSize"), st, &o, error)) {
      return false;
    }
    // The keyword decides whether the portrait slots or the L slots are filled. Unlike the SetOnce
    // fields, a later statement overwrites them.
    std::copy(a, a + 6, kw == kKwImageableArea ? o->area : o->areaL);
    return true;
  }

  bool OnPaperDimension(int, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    int32_t d[2];
    if (!ReadReals(v, 2, 2, d)) {
      return false;
    }
    ModelOption* o;
    if (!GetOption(GetFeature("PageSize"), st, &o, error)) {
      return false;
    }
    o->width = d[0];
    o->height = d[1];
    return true;
  }

  bool OnInputSlot(int, const Statement& st, std::string& error) {
    return OptionWithInvocation("InputSlot", st, error);
  }

  // Option All sets a feature-wide flag, replacing the two low flag bits with the True or False
  // flag. FinishModel then copies that value to every InputSlot option, overriding per-option
  // statements.
  bool OnRequiresPageRegion(int, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    uint32_t b;
    if (!ParseTrueFalse(v, &b)) {
      return false;
    }
    ModelFeature& f = GetFeature("InputSlot");
    if (st.option == "All") {
      f.flags = static_cast<uint16_t>(
          (f.flags & ~3u) | (b ? kFeatureRequiresRegionTrue : kFeatureRequiresRegionFalse));
      return true;
    }
    ModelOption* o;
    if (!GetOption(f, st, &o, error)) {
      return false;
    }
    o->requiresPageRegion = b != 0;
    return true;
  }

  bool OnCollate(int, const Statement& st, std::string& error) {
    return OptionWithInvocation("Collate", st, error);
  }

  bool OnDuplex(int, const Statement& st, std::string& error) {
    return OptionWithInvocation("Duplex", st, error);
  }

  bool OnManualFeed(int, const Statement& st, std::string& error) {
    return OptionWithInvocation("ManualFeed", st, error);
  }

  bool OnResolution(int, const Statement& st, std::string& error) {
    ModelHeader& h = m_.header;
    // Resolution statements reset the kind to 0, SetResolution sets it to 2 and JCLResolution to
    // 1, so the last of these in the file decides.
    h.resolutionKind = 0;
    return OptionWithInvocation("Resolution", st, error);
  }

  bool OnSetResolution(int kw, const Statement& st, std::string& error) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    ModelOption* o;
    if (!GetOption(GetFeature("Resolution"), st, &o, error)) {
      return false;
    }
    // SetResolution is kept raw and JCLResolution is hex-decoded. Each is stored only from its
    // first statement for an option.
    if (kw == kKwSetResolution) {
      h.resolutionKind = 2;
      SetOnce(o->setResolution, o->hasSetResolution, st.value);
    } else {
      h.resolutionKind = 1;
      if (!o->hasJclResolution) {
        if (!DecodeModelHex(v, &o->jclResolution)) {
          error = "bad hex string in invocation";
          return false;
        }
        o->hasJclResolution = true;
      }
    }
    return true;
  }

  // Overwrites the Resolution default whenever it is applied, unlike block Default lines, which
  // keep the first.
  bool OnDefaultJCLResolution(int, const Statement& st, std::string&) {
    std::string_view v = st.value;
    ModelFeature& f = GetFeature("Resolution");
    f.defaultKeyword = std::string(TrimBlanks(v));
    f.hasDefault = true;
    return true;
  }

  bool OnScreenAngle(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelReal(v, &h.screenAngle);
  }

  bool OnScreenFreq(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelReal(v, &h.screenFreq);
  }

  bool OnResScreen(int kw, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    int32_t r;
    if (!ParseModelReal(v, &r)) {
      return false;
    }
    ModelOption* o;
    if (!GetOption(GetFeature("Resolution"), st, &o, error)) {
      return false;
    }
    (kw == kKwResScreenAngle ? o->resScreenAngle : o->resScreenFreq) = r;
    return true;
  }

  bool OnFreeVM(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelInteger(v, &h.freeVM);
  }

  // A value with a blank or comma is read as a list, and its third item (index 2) becomes the
  // memory, with a non-positive item giving 0; "4,MB,4096" gives 4096. Text over 29 bytes makes
  // ListItem return 1. Otherwise the value must be a single integer. The option goes to VMOption,
  // with the value as its invocation.
  bool OnInstalledMemory(int, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    uint32_t memory = 0;
    if (v.find_first_of(" ,") != std::string_view::npos) {
      int32_t item = ListItem(st.value.c_str(), 2);
      memory = item > 0 ? static_cast<uint32_t>(item) : 0;
    } else if (!ParseModelInteger(v, &memory)) {
      return false;
    }
    ModelOption* o;
    if (!OptionWithInvocation("VMOption", st, error, &o)) {
      return false;
    }
    o->memory = memory;
    return true;
  }

  // Only the number is stored. The option is shared with the VMOption options that InstalledMemory
  // statements create.
  bool OnVMOption(int, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    uint32_t memory;
    if (!ParseModelInteger(v, &memory)) {
      return false;
    }
    ModelOption* o;
    if (!GetOption(GetFeature("VMOption"), st, &o, error)) {
      return false;
    }
    o->memory = memory;
    return true;
  }

  // Only the InstallableOptions group is tracked; it may not be opened twice or closed while
  // closed. Other groups are accepted without effect.
  bool OnGroup(int kw, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    if (TrimBlanks(v) != "InstallableOptions") {
      return true;  // other groups only structure the file
    }
    bool opening = kw == kKwOpenGroup;
    if (installable_ == opening) {
      error = opening ? "installable group already open" : "installable group not open";
      return false;
    }
    installable_ = opening;
    return true;
  }

  // Opens the block that later option lines and its Default line join, and only one block may be
  // open at a time. A leading '*' on the feature name is dropped. The UI kind is stored as its
  // position: Boolean 0, PickOne 1, PickMany 2.
  bool OnOpenUI(int kw, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    if (open_ != nullptr) {
      error = "feature block already open";
      return false;
    }
    static const char* const kKinds[] = {"Boolean", "PickOne", "PickMany"};
    int uiKind = WordIndex(TrimBlanks(v), kKinds);
    if (uiKind < 0) {
      error = "unknown UI kind";
      return false;
    }
    std::string_view name = st.option;
    if (!name.empty() && name[0] == '*') {
      name.remove_prefix(1);
    }
    if (name.empty()) {
      error = "feature name missing";
      return false;
    }
    std::string translation;
    // Decoded before GetFeature, so a bad translation creates no feature.
    if (st.hasTranslation && !DecodeModelHex(st.translation, &translation)) {
      error = "bad hex string in translation";
      return false;
    }
    ModelFeature& f = GetFeature(name);
    f.uiKind = static_cast<uint16_t>(uiKind);
    if (st.hasTranslation && !f.hasTranslation) {
      f.translation = std::move(translation);
      f.hasTranslation = true;
    }
    // JCL and installable marks go only to untyped features; typed features found by name keep
    // their own flags and stickiness.
    if (f.type == kUntypedFeature) {
      if (kw == kKwJCLOpenUI) {
        f.flags |= kFeatureJcl;
      }
      if (installable_) {
        f.printerSticky = true;
      }
    }
    open_ = &f;
    // openName_ keeps the name as written, which for InstalledMemory differs from the canonical
    // f.name.
    openName_ = std::string(name);
    return true;
  }

  bool OnCloseUI(int, const Statement& st, std::string& error) {
    std::string_view v = st.value;
    std::string_view name = TrimBlanks(v);
    if (!name.empty() && name[0] == '*') {
      name.remove_prefix(1);
    }
    if (open_ == nullptr) {
      error = "no feature block open";
      return false;
    }
    // Accepts the written block name, the feature's canonical name or any known keyword. So
    // *CloseUI: *VMOption also ends a block opened as InstalledMemory.
    if (name != openName_ && name != open_->name && FindModelKeyword(name) < 0) {
      error = "closes a feature that is not open";
      return false;
    }
    open_ = nullptr;
    openName_.clear();
    return true;
  }

  // The value is "order section *Feature [option]", and the section is stored as the bit of its
  // position. "10 AnySetup *Duplex" gives order 2560, section 0x20, feature Duplex and no option.
  // Names stay text until FinishModel resolves them.
  bool OnOrderDependency(int, const Statement& st, std::string&) {
    std::string_view v = st.value;
    static const char* const kSections[] = {"ExitServer", "Prolog",   "DocumentSetup",
                                            "PageSetup",  "JCLSetup", "AnySetup"};
    std::vector<std::string_view> w = Words(v);
    if (w.size() < 3 || w.size() > 4) {
      return false;
    }
    ModelOrderDependency d;
    int section = WordIndex(w[1], kSections);
    if (!ParseModelReal(w[0], &d.order) || section < 0 || w[2].size() < 2 || w[2][0] != '*') {
      return false;
    }
    d.section = static_cast<uint16_t>(1u << section);
    d.feature = std::string(CanonicalFeatureName(w[2].substr(1)));
    if (w.size() == 4) {
      d.option = std::string(w[3]);
    }
    m_.orderDependencies.push_back(std::move(d));
    return true;
  }

  // The value must be exactly "*Feature1 [option1] *Feature2 [option2]", where a word not starting
  // with '*' right after a feature is its option. Extra or missing words drop the statement.
  bool OnUIConstraints(int, const Statement& st, std::string&) {
    std::string_view v = st.value;
    std::vector<std::string_view> w = Words(v);
    ModelConstraint c;
    size_t i = 0;
    auto feature = [&](std::string& name, std::string& option) {
      if (i >= w.size() || w[i].size() < 2 || w[i][0] != '*') {
        return false;
      }
      name = std::string(CanonicalFeatureName(w[i].substr(1)));
      ++i;
      // w[i] is never empty, because Words yields no empty words.
      if (i < w.size() && w[i][0] != '*') {
        option = std::string(w[i]);
        ++i;
      }
      return true;
    };
    if (!feature(c.feature1, c.option1) || !feature(c.feature2, c.option2) || i != w.size()) {
      return false;
    }
    m_.constraints.push_back(std::move(c));
    return true;
  }

  bool OnExtensions(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    static const char* const kWords[] = {"DPS", "CMYK", "Composite", "FileSystem"};
    for (std::string_view w : Words(v)) {
      int i = WordIndex(w, kWords);
      if (i >= 0) {
        h.extensions |= static_cast<uint16_t>(1u << i);
        // CMYK also marks the device as color.
        if (i == 1) {
          h.colorDevice = 1;
        }
      }
    }
    return true;
  }

  bool OnPrinterCaps(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelInteger(v, &h.printerCaps);
  }

  bool OnModelFeatures(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelInteger(v, &h.modelFeatures);
  }

  bool OnLanguageDLLNO(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelInteger(v, &h.languageDll);
  }

  bool OnSleepMode(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    h.sleepMode = st.value;
    return true;
  }

  bool OnMemorySize(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    h.memorySize = st.value;
    return true;
  }

  bool OnFileVersion(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseModelReal(v, &h.fileVersion);
  }

  bool OnMacroSetting(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseTrueFalse(v, &h.macroSetting);
  }

  bool OnDefaultFontSetting(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseTrueFalse(v, &h.defaultFontSetting);
  }

  bool OnTwoColor(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    return ParseTrueFalse(v, &h.twoColor);
  }

  bool OnDefaultOriginalPrintProcessor(int, const Statement& st, std::string&) {
    ModelHeader& h = m_.header;
    std::string_view v = st.value;
    uint32_t b;
    if (!ParseTrueFalse(v, &b)) {
      return false;
    }
    // Only bit 0 is changed; the other bits keep their value.
    h.originalPrintProcessor =
        b ? (h.originalPrintProcessor | 1u) : (h.originalPrintProcessor & ~1u);
    return true;
  }

  ModelDescription& m_;
  std::array<bool, kModelKeywordCount> seen_{};
  // Set by OpenUI to the block's feature and cleared by CloseUI.
  ModelFeature* open_ = nullptr;
  std::string openName_;
  bool installable_ = false;
};

}  // namespace

// Compares the stored hash first and the text only on a hash match. The search is linear in the
// option count and returns a pointer into options.
ModelOption* ModelFeature::FindOption(std::string_view keyword) {
  uint32_t h = HashModelText(keyword);
  for (ModelOption& o : options) {
    if (o.keywordHash == h && o.keyword == keyword) {
      return &o;
    }
  }
  return nullptr;
}

const ModelOption* ModelFeature::FindOption(std::string_view keyword) const {
  return const_cast<ModelFeature*>(this)->FindOption(keyword);
}

// Same match as FindOption, but returns the position, or -1 when absent.
int ModelFeature::OptionIndex(std::string_view keyword) const {
  uint32_t h = HashModelText(keyword);
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i].keywordHash == h && options[i].keyword == keyword) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

ModelFeature* ModelDescription::FindFeature(std::string_view name) {
  uint32_t h = HashModelText(name);
  for (ModelFeature& f : features) {
    if (f.nameHash == h && f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

const ModelFeature* ModelDescription::FindFeature(std::string_view name) const {
  return const_cast<ModelDescription*>(this)->FindFeature(name);
}

// After FinishModel this is the position in the reordered features, not ModelFeature::index.
int ModelDescription::FeatureIndex(std::string_view name) const {
  uint32_t h = HashModelText(name);
  for (size_t i = 0; i < features.size(); ++i) {
    if (features[i].nameHash == h && features[i].name == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The CRC covers every byte, including comments and skipped lines. Syntax and value errors never
// fail the call; they only fill dropped. Only bad_alloc and length_error give null, and other
// exceptions pass through. FinishModel is not called here.
std::unique_ptr<ModelDescription> ParseModelDescriptionText(std::span<const uint8_t> text,
                                                            std::basic_string_view<WCHAR> path) {
  try {
    auto m = std::make_unique<ModelDescription>();
    m->header.dataFilePath.assign(path.data(), path.size());
    m->header.crc = ModelCrc(text);
    Parser(*m).Run(text);
    return m;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

void FreeModelDescription(std::unique_ptr<ModelDescription> model) {
  model.reset();
}

// A second call returns at once, because finished is set before any work is done.
void FinishModel(ModelDescription& m) {
  if (m.finished) {
    return;
  }
  m.finished = true;

  // A feature-wide RequiresPageRegion value overrides each option's own value.
  if (ModelFeature* slot = m.FindFeature("InputSlot")) {
    if (slot->flags & (kFeatureRequiresRegionTrue | kFeatureRequiresRegionFalse)) {
      bool all = (slot->flags & kFeatureRequiresRegionTrue) != 0;
      for (ModelOption& o : slot->options) {
        o.requiresPageRegion = all;
      }
    }
  }

  // Document features first, printer-sticky ones after them, each in file order.
  std::stable_partition(m.features.begin(), m.features.end(),
                        [](const ModelFeature& f) { return !f.printerSticky; });
  // Indexes are counted separately in each group. Features [PageSize, VMOption, Duplex] end up as
  // PageSize 0, Duplex 1 and VMOption 0.
  uint16_t docIndex = 0, stickyIndex = 0;
  for (ModelFeature& f : m.features) {
    f.index = f.printerSticky ? stickyIndex++ : docIndex++;
    // A missing or unknown default falls back to option 0, even for a feature without options.
    int def = f.hasDefault ? f.OptionIndex(f.defaultKeyword) : -1;
    if (def < 0) {
      def = 0;
    }
    // Resolution features instead hold a dpi read from the leading digits of the default keyword,
    // even one naming no option, or from the first option's keyword when there is no default.
    // "600dpi" gives 600 and "300x600dpi" gives 300; no leading digit gives 300.
    if (f.type == kFeatureResolution) {
      std::string_view kw = f.hasDefault        ? std::string_view(f.defaultKeyword)
                            : f.options.empty() ? std::string_view()
                                                : std::string_view(f.options[0].keyword);
      uint32_t dpi = 0;
      for (char c : kw) {
        // Digits stop being added once the value exceeds 100000, which keeps it within 32 bits.
        if (c < '0' || c > '9' || dpi > 100000) {
          break;
        }
        dpi = dpi * 10 + static_cast<uint32_t>(c - '0');
      }
      f.defaultValue = dpi > 0 ? dpi : 300;
    } else {
      f.defaultValue = static_cast<uint32_t>(def);
    }
  }

  // Empty option text means the whole feature and gives kNoOption; an unknown option gives -1.
  auto optionIndex = [](const ModelFeature& f, const std::string& option) -> int {
    if (option.empty()) {
      return kNoOption;
    }
    return f.OptionIndex(option);
  };
  // Indexes refer to positions in the reordered features. An unknown feature gives featureIndex
  // -1, and an unknown option becomes kNoOption, just like an omitted one.
  for (ModelOrderDependency& d : m.orderDependencies) {
    int fi = m.FeatureIndex(d.feature);
    d.featureIndex = static_cast<int16_t>(fi);
    d.optionIndex = kNoOption;
    if (fi >= 0) {
      int oi = optionIndex(m.features[fi], d.option);
      d.optionIndex = oi < 0 ? kNoOption : static_cast<uint16_t>(oi);
    }
  }
  // Any negative lookup result marks the constraint with f1 = -1 and both options kNoOption; f2
  // keeps its lookup result.
  for (ModelConstraint& c : m.constraints) {
    int f1 = m.FeatureIndex(c.feature1);
    int f2 = m.FeatureIndex(c.feature2);
    int o1 = f1 >= 0 ? optionIndex(m.features[f1], c.option1) : -1;
    int o2 = f2 >= 0 ? optionIndex(m.features[f2], c.option2) : -1;
    if (f1 < 0 || f2 < 0 || o1 < 0 || o2 < 0) {
      c.f1 = -1;
      c.o1 = kNoOption;
      c.f2 = static_cast<int16_t>(f2);
      c.o2 = kNoOption;
      continue;
    }
    c.f1 = static_cast<int16_t>(f1);
    c.o1 = static_cast<int16_t>(o1);
    c.f2 = static_cast<int16_t>(f2);
    c.o2 = static_cast<int16_t>(o2);
  }
}

// Accepts decimal digits only after trimming, with no '+'. A leading '-' is accepted but the
// result is 0, so "-5" gives 0. Values above 0xFFFFFFFF fail; the check runs per digit, so the
// 64-bit sum cannot overflow.
bool ParseModelInteger(std::string_view text, uint32_t* out) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return false;
  }
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) {
      return false;
    }
  }
  *out = negative ? 0 : static_cast<uint32_t>(v);
  return true;
}

// The result is fixed point with 8 fraction bits, that is, the value times 256, rounded on the
// kept fraction digits: "8.5" gives 2048 + (1280 + 5) / 10 = 2176. Forms like ".5" and "5." pass,
// a lone "." fails, and negatives give 0. Fraction digits past the fifth are read but ignored.
bool ParseModelReal(std::string_view text, int32_t* out) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int64_t whole = 0;
  size_t i = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > 0x7FFFFF) {
      return false;  // would not fit in 32 bits with 8 fraction bits
    }
  }
  int64_t frac = 0, scale = 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int fracDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (fracDigits < 5) {  // up to five significant fraction digits
        frac = frac * 10 + (text[i] - '0');
        scale *= 10;
        ++fracDigits;
      }
    }
  }
  if (digits == 0 || i != text.size()) {
    return false;
  }
  // With whole part 8388607 and fraction .99999, the rounded fraction is 256, so v reaches
  // 0x80000000 and is clamped to 0x7FFFFFFF.
  int64_t v = whole * 256 + (frac * 256 + scale / 2) / scale;
  *out = negative ? 0 : static_cast<int32_t>(std::min<int64_t>(v, 0x7FFFFFFF));
  return true;
}

// Bytes outside angle brackets are copied, and inside them each pair of hex digits becomes one
// byte; "x<4142>y" gives "xABy", and "<>" adds nothing. A non-hex byte inside (blanks included),
// an odd digit count or a missing '>' fails. *out is written only on success.
bool DecodeModelHex(std::string_view in, std::string* out) {
  std::string result;
  result.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i++];
    if (c != '<') {
      result.push_back(c);
      continue;
    }
    int pending = -1;
    for (;;) {
      if (i >= in.size()) {
        return false;  // no closing '>'
      }
      unsigned char h = static_cast<unsigned char>(in[i++]);
      if (h == '>') {
        break;
      }
      if (!Is(h, kHexDigit)) {
        return false;
      }
      // "| 0x20" folds A-F to a-f.
      int n = h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
      if (pending < 0) {
        pending = n;
      } else {
        result.push_back(static_cast<char>(pending * 16 + n));
        pending = -1;
      }
    }
    if (pending >= 0) {
      return false;  // odd number of digits
    }
  }
  *out = std::move(result);
  return true;
}

// Returns 1 for null text, for text over 29 bytes or without a comma or blank, and for text made
// only of separators. Otherwise n is clamped to the first or last item. The item's optional
// leading '-' and its digits are read, stopping at the first other byte, so ListItem("a, 12, 7k",
// 2) and index 5 both give 7.
int32_t ListItem(const char* text, int n) {
  if (text == nullptr) {
    return 1;
  }
  std::string_view t(text);
  if (t.size() > 29 || t.find_first_of(", ") == std::string_view::npos) {
    return 1;
  }
  std::vector<std::string_view> items = Words(t, true);
  if (items.empty()) {
    return 1;
  }
  std::string_view item =
      items[std::min<size_t>(static_cast<size_t>(std::max(n, 0)), items.size() - 1)];
  int32_t v = 0;
  bool negative = false;
  size_t i = 0;
  if (i < item.size() && item[i] == '-') {
    negative = true;
    ++i;
  }
  for (; i < item.size() && item[i] >= '0' && item[i] <= '9'; ++i) {
    // Once v reaches 100000000, further digits are skipped, which keeps v within 32 bits.
    if (v < 100000000) {
      v = v * 10 + (item[i] - '0');
    }
  }
  return negative ? -v : v;
}

// Lists, in fixed order, what a description lacks: a positive FileVersion, a NickName, and
// PageSize, InputSlot and Resolution features with at least one option each. The list is empty
// when nothing is missing.
std::vector<std::string> MissingRequiredKeywords(const ModelDescription& model) {
  std::vector<std::string> missing;
  if (model.header.fileVersion <= 0) {
    missing.push_back("*FileVersion");
  }
  if (model.header.nickName.empty()) {
    missing.push_back("*NickName");
  }
  for (const char* name : {"PageSize", "InputSlot", "Resolution"}) {
    const ModelFeature* f = model.FindFeature(name);
    if (f == nullptr || f->options.empty()) {
      missing.push_back(std::string("*") + name);
    }
  }
  return missing;
}

}  // namespace model
