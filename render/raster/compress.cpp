#include "render/raster/compress.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace xl::raster {
namespace {

BYTE SumOf(const BYTE* p, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += p[i];
  }
  return static_cast<BYTE>(sum);
}

BYTE* PutExtension(BYTE* out, size_t e) {
  for (; e >= 255; e -= 255) {
    *out++ = 0xFF;
  }
  *out++ = static_cast<BYTE>(e);
  return out;
}

// ---------------------------------------------------------------------------
// Symbol-run coder

// Reads the row as a stream of N-bit symbols, most significant bit first,
// with zero bits past the row's end.
template <unsigned N>
class SymbolReader {
 public:
  explicit SymbolReader(std::span<const BYTE> row) : row_(row) {}

  size_t count() const { return (row_.size() * 8 + N - 1) / N; }

  uint32_t operator[](size_t k) const {
    const size_t bit = k * N;
    const size_t byte = bit / 8;
    uint32_t window;
    if (byte + 4 <= row_.size()) {
      window = (uint32_t{row_[byte]} << 24) | (uint32_t{row_[byte + 1]} << 16) |
               (uint32_t{row_[byte + 2]} << 8) | row_[byte + 3];
    } else {
      window = 0;
      for (size_t i = 0; i < 4; ++i) {
        window = (window << 8) | (byte + i < row_.size() ? row_[byte + i] : 0);
      }
    }
    // N + 7 <= 27 bits, so the symbol always lies inside the 32-bit window.
    return (window << (bit % 8)) >> (32 - N);
  }

 private:
  std::span<const BYTE> row_;
};

template <unsigned N, class Symbols>
class SymbolWriter {
 public:
  SymbolWriter(const Symbols& symbols, BYTE* out, size_t limit)
      : symbols_(symbols), start_(out), out_(out), limit_(limit) {}

  size_t length() const { return static_cast<size_t>(out_ - start_); }

  // Each Put* first checks that the code fits the limit; once one does not,
  // the writer stops and the caller falls back to the raw-row literal.
  bool overflowed() const { return overflow_; }

  void PutRepeat(size_t n) {
    if (!Reserve(n <= 63 ? 1 : 1 + ExtensionLength(n - 64))) {
      return;
    }
    if (n <= 63) {
      *out_++ = static_cast<BYTE>(n - 1);
    } else {
      *out_++ = 0x3F;
      out_ = PutExtension(out_, n - 64);
    }
  }

  void PutRun(uint32_t symbol, size_t n) {
    if constexpr (N == 8) {
      if (!Reserve(n <= 127 ? 2 : 2 + ExtensionLength(n - 128))) {
        return;
      }
      *out_++ = static_cast<BYTE>(n <= 127 ? 0x80 + n - 1 : 0xFF);
      *out_++ = static_cast<BYTE>(symbol);
      if (n > 127) {
        out_ = PutExtension(out_, n - 128);
      }
    } else {
      constexpr size_t kRest = (N - 4) / 8;
      if (!Reserve(1 + kRest + (n <= 7 ? 0 : ExtensionLength(n - 8)))) {
        return;
      }
      const size_t field = n <= 7 ? n - 1 : 7;
      *out_++ = static_cast<BYTE>(0x80 | (field << 4) | (symbol >> (N - 4)));
      for (size_t i = kRest; i-- > 0;) {
        *out_++ = static_cast<BYTE>(symbol >> (8 * i));
      }
      if (n > 7) {
        out_ = PutExtension(out_, n - 8);
      }
    }
  }

  // Literal of the symbols [first, first + n); a single symbol is a run of 1.
  void PutLiteral(size_t first, size_t n) {
    if (n == 1) {
      PutRun(symbols_[first], 1);
      return;
    }
    const size_t data = (n * N + 7) / 8;
    if (!Reserve(1 + (n <= 64 ? 0 : ExtensionLength(n - 65)) + data)) {
      return;
    }
    if (n <= 64) {
      *out_++ = static_cast<BYTE>(0x40 + n - 2);
    } else {
      *out_++ = 0x7F;
      out_ = PutExtension(out_, n - 65);
    }
    uint64_t acc = 0;
    unsigned bits = 0;
    for (size_t k = first; k < first + n; ++k) {
      acc = (acc << N) | symbols_[k];
      bits += N;
      while (bits >= 8) {
        bits -= 8;
        *out_++ = static_cast<BYTE>(acc >> bits);
      }
    }
    if (bits > 0) {
      *out_++ = static_cast<BYTE>(acc << (8 - bits));
    }
  }

 private:
  bool Reserve(size_t bytes) {
    if (overflow_ || length() + bytes > limit_) {
      overflow_ = true;
      return false;
    }
    return true;
  }

  const Symbols& symbols_;
  BYTE* start_;
  BYTE* out_;
  size_t limit_;
  bool overflow_ = false;
};

// The row's symbols read once, in order, into an array (at most one a byte
// of the widest row).
template <unsigned N>
class SymbolArray {
 public:
  explicit SymbolArray(std::span<const BYTE> row) : count_((row.size() * 8 + N - 1) / N) {
    uint64_t acc = 0;
    unsigned bits = 0;
    size_t k = 0;
    for (BYTE b : row) {
      acc = acc << 8 | b;
      bits += 8;
      if (bits >= N) {
        bits -= N;
        symbols_[k++] = static_cast<uint32_t>(acc >> bits) & kMask;
      }
    }
    if (k < count_) {
      symbols_[k] = static_cast<uint32_t>(acc << (N - bits)) & kMask;  // zero bits past the end
    }
  }
  size_t count() const { return count_; }
  uint32_t operator[](size_t k) const { return symbols_[k]; }

 private:
  static constexpr uint32_t kMask = (uint32_t{1} << N) - 1;
  size_t count_;
  uint32_t symbols_[kMaxPlaneRowBytes];
};

// Symbols are coded in one pass in four modes: a pending symbol, a literal, a
// repeat (each symbol equal to the one two places before: a flat tint of the
// screen's period) and a run (equal neighbours). A literal gives way to a
// repeat as soon as two of its symbols match two places back, and to a run as
// soon as two neighbours are equal.
//
// With kFast the symbols are read once into an array, and a repeat or run
// that goes on is followed to its end at once (the same counts the
// symbol-by-symbol steps would reach).
template <unsigned N, bool kFast>
size_t CodeSymbols(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum) {
  const size_t rowBytes = row.size();
  if (rowBytes > kMaxPlaneRowBytes || dst.size() < SymbolsCodedBound(rowBytes, N)) {
    return 0;
  }
  using Symbols = std::conditional_t<kFast, SymbolArray<N>, SymbolReader<N>>;
  const Symbols symbols(row);
  const size_t count = symbols.count();
  if (count == 0) {
    return 0;
  }
  SymbolWriter<N, Symbols> out(symbols, dst.data(), rowBytes + 20);

  enum class Mode { kPending, kLiteral, kRepeat, kRun };
  // Two symbols of value 0 precede the row.
  uint32_t back2 = 0;
  uint32_t back1 = symbols[0];
  size_t matched = back1 == 0 ? 1 : 0;  // consecutive symbols equal to the one two before
  Mode mode = Mode::kPending;
  size_t first = 0;   // pending symbol, or first symbol of the literal
  size_t length = 1;  // literal length, or repeat/run count
  for (size_t k = 1; k < count && !out.overflowed(); ++k) {
    const uint32_t s = symbols[k];
    const uint32_t previous = back1;
    matched = s == back2 ? matched + 1 : 0;
    back2 = back1;
    back1 = s;
    switch (mode) {
      case Mode::kPending:
        if (s == previous) {
          mode = Mode::kRun;
          length = 2;
        } else if (matched == 2) {
          mode = Mode::kRepeat;
          length = 2;
        } else {
          mode = Mode::kLiteral;
          length = 2;
        }
        break;
      case Mode::kLiteral:
        // The literal holds [first, k); symbol k is not in it yet.
        if (matched > 1) {
          out.PutLiteral(first, length - (matched - 1));
          mode = Mode::kRepeat;
          length = matched;
        } else if (s == previous) {
          out.PutLiteral(first, length - 1);
          mode = Mode::kRun;
          length = 2;
        } else {
          ++length;
        }
        break;
      case Mode::kRepeat:
        if (matched > 0) {
          ++length;
        } else {
          out.PutRepeat(length);
          mode = Mode::kPending;
          first = k;
        }
        break;
      case Mode::kRun:
        if (s == previous) {
          ++length;
        } else {
          out.PutRun(previous, length);
          mode = Mode::kPending;
          first = k;
        }
        break;
    }
    if constexpr (kFast) {
      // Symbols equal to the one two places back lengthen a repeat (and
      // its match count); in a run of two or more, equal neighbours are
      // also equal to the one two back.
      if (mode == Mode::kRepeat || (mode == Mode::kRun && back2 == back1)) {
        const size_t distance = mode == Mode::kRepeat ? 2 : 1;
        size_t next = k + 1;
        while (next < count && symbols[next] == symbols[next - distance]) {
          ++next;
        }
        const size_t more = next - (k + 1);
        if (more > 0) {
          length += more;
          matched += more;
          k += more;
          back2 = symbols[k - 1];
          back1 = symbols[k];
        }
      }
    }
  }
  switch (mode) {
    case Mode::kRun:
      out.PutRun(back1, length);
      break;
    case Mode::kRepeat:
      out.PutRepeat(length);
      break;
    case Mode::kPending:
    case Mode::kLiteral: {
      const size_t open = mode == Mode::kPending ? 1 : length;
      if (open > matched) {
        out.PutLiteral(first, open - matched);
      }
      if (matched > 0) {
        out.PutRepeat(matched);
      }
      break;
    }
  }

  size_t written = out.length();
  if (out.overflowed()) {
    // Longer than L + 20: the raw row as one literal, padded to whole symbols.
    BYTE* p = dst.data();
    if (count <= 64) {
      *p++ = static_cast<BYTE>(0x40 + count - 2);
    } else {
      *p++ = 0x7F;
      p = PutExtension(p, count - 65);
    }
    for (size_t i = 0; i < rowBytes; ++i) {
      *p++ = row[i];
    }
    for (size_t i = rowBytes; i < (count * N + 7) / 8; ++i) {
      *p++ = 0;
    }
    written = static_cast<size_t>(p - dst.data());
  }
  if (written > SymbolsCodedBound(rowBytes, N)) {
    return 0;  // cannot happen: both paths are bounded above
  }
  checksum = static_cast<BYTE>(checksum + SumOf(dst.data(), written));
  return written;
}

// ---------------------------------------------------------------------------
// Delta-row commands

BYTE* PutLiteralCommand(BYTE* out, size_t offset, const BYTE* bytes, size_t n) {
  *out++ = static_cast<BYTE>(((offset < 15 ? offset : 15) << 3) | (n - 1 < 7 ? n - 1 : 7));
  if (offset >= 15) {
    out = PutExtension(out, offset - 15);
  }
  if (n >= 8) {
    out = PutExtension(out, n - 8);
  }
  for (size_t i = 0; i < n; ++i) {
    *out++ = bytes[i];
  }
  return out;
}

BYTE* PutRepeatCommand(BYTE* out, size_t offset, BYTE value, size_t n) {
  *out++ = static_cast<BYTE>(0x80 | ((offset < 3 ? offset : 3) << 5) | (n - 2 < 31 ? n - 2 : 31));
  if (offset >= 3) {
    out = PutExtension(out, offset - 3);
  }
  if (n >= 33) {
    out = PutExtension(out, n - 33);
  }
  *out++ = value;
  return out;
}

// The count byte holds at most 254: after 253 commands one literal covers the
// rest of the row.
constexpr UINT kLastFreeCommand = 253;

size_t LiteralCommandLength(size_t offset, size_t n) {
  return 1 + (offset >= 15 ? ExtensionLength(offset - 15) : 0) +
         (n >= 8 ? ExtensionLength(n - 8) : 0) + n;
}

size_t RepeatCommandLength(size_t offset, size_t n) {
  return 1 + (offset >= 3 ? ExtensionLength(offset - 3) : 0) +
         (n >= 33 ? ExtensionLength(n - 33) : 0) + 1;
}

enum class Stretch { kDone, kRowEnded, kNoRoom };

// Codes the changed stretch row[begin, end) whose first command carries
// `offset`. kRowEnded: the command limit made the row end here. Every command
// is checked against `limit` before it is written (DeltaRowCodedBound keeps
// that from happening; the check keeps a wrong bound from writing past the
// destination).
Stretch PutStretch(std::span<const BYTE> row,
                   size_t begin,
                   size_t end,
                   size_t offset,
                   BYTE*& out,
                   const BYTE* limit,
                   UINT& commands) {
  const auto room = [&](size_t bytes) { return bytes <= static_cast<size_t>(limit - out); };
  size_t p = begin;
  while (p < end) {
    if (commands == kLastFreeCommand) {
      if (!room(LiteralCommandLength(offset, row.size() - p))) {
        return Stretch::kNoRoom;
      }
      out = PutLiteralCommand(out, offset, row.data() + p, row.size() - p);
      ++commands;
      return Stretch::kRowEnded;
    }
    size_t q = p;
    while (q + 1 < end && row[q] != row[q + 1]) {
      ++q;
    }
    if (q + 1 >= end) {
      q = end;  // no equal neighbours left in the stretch
    }
    if (q > p) {
      if (!room(LiteralCommandLength(offset, q - p))) {
        return Stretch::kNoRoom;
      }
      out = PutLiteralCommand(out, offset, row.data() + p, q - p);
    } else {
      size_t r = p + 2;
      while (r < end && row[r] == row[p]) {
        ++r;
      }
      if (!room(RepeatCommandLength(offset, r - p))) {
        return Stretch::kNoRoom;
      }
      out = PutRepeatCommand(out, offset, row[p], r - p);
      q = r;
    }
    offset = 0;
    ++commands;
    p = q;
  }
  return Stretch::kDone;
}

// ---------------------------------------------------------------------------
// 4-bit coder, stage 1

bool IsLevelCode(unsigned nibble) {
  return nibble == 15 || (nibble & 1) == 0;
}

class CaptStage1 {
 public:
  explicit CaptStage1(BYTE* out) : start_(out), out_(out) {}

  size_t length() const { return static_cast<size_t>(out_ - start_); }

  void Put(BYTE b) {
    const unsigned h = b >> 4;
    const unsigned l = b & 15;
    if (b == 0x00 || b == 0xFF) {
      if (runCount_ > 0 && runByte_ == b) {
        ++runCount_;
        return;
      }
      if (runCount_ > 0) {
        // A 0x00 after at most 4 bytes 0xFF, or 0xFF after at most 2 bytes
        // 0x00, folds the whole run into its code.
        if (b == 0x00 && runCount_ <= 4) {
          *out_++ = static_cast<BYTE>(0x80 | (runCount_ - 1) << 3);
          runCount_ = 0;
          return;
        }
        if (b == 0xFF && runCount_ <= 2) {
          *out_++ = static_cast<BYTE>(0x20 | (runCount_ - 1) << 3 | 7);
          runCount_ = 0;
          return;
        }
        Flush(runCount_);
      }
      runByte_ = b;
      runCount_ = 1;
      return;
    }
    const bool afterOnes = runCount_ > 0 && runByte_ == 0xFF;
    const bool afterZeros = runCount_ > 0 && runByte_ == 0x00;
    if (afterOnes) {
      if (h == 15) {  // (15, L): up to 3 bytes 0xFF
        BYTE* slot = FoldRun(3);
        *slot = static_cast<BYTE>(0xC0 | folded_ << 3 | l / 2);
        return;
      }
      if (l == 0) {  // (H, 0): up to 4
        BYTE* slot = FoldRun(4);
        *slot = static_cast<BYTE>(0x80 | (folded_ - 1) << 3 | h / 2);
        return;
      }
      if (l == 15) {  // (H, 15): up to 4
        BYTE* slot = FoldRun(4);
        *slot = static_cast<BYTE>(0xE0 | (folded_ - 1) << 3 | h / 2);
        return;
      }
    } else if (afterZeros) {
      if (l == 0) {  // (H, 0), H >= 2: up to 3 bytes 0x00
        BYTE* slot = FoldRun(3);
        *slot = static_cast<BYTE>(0xA0 | folded_ << 3 | HighField(h));
        return;
      }
      if (h == 0) {  // (0, L): up to 2
        BYTE* slot = FoldRun(2);
        *slot = static_cast<BYTE>(0x30 | (folded_ - 1) << 3 | LowField(l));
        return;
      }
      if (l == 15 && h != 15) {  // (H, 15): up to 2
        BYTE* slot = FoldRun(2);
        *slot = static_cast<BYTE>(0x20 | (folded_ - 1) << 3 | HighField(h));
        return;
      }
    }
    if (runCount_ > 0) {
      Flush(runCount_);
      runCount_ = 0;
    }
    *out_++ = PlainCode(b);
  }

  void Finish() {
    if (runCount_ > 0) {
      Flush(runCount_);
      runCount_ = 0;
    }
  }

  // No run of 0x00 or 0xFF is open: a byte that is neither goes out as its
  // own code (PlainCode), as Put would write it.
  bool Idle() const { return runCount_ == 0; }
  void PutCode(BYTE code) { *out_++ = code; }
  // `count` (at least 1) bytes `b`, 0x00 or 0xFF, as count calls of Put:
  // the first may close the open run (and be folded into its code), the
  // others open or lengthen a run of b.
  void PutRun(BYTE b, size_t count) {
    Put(b);
    if (count > 1) {
      if (runCount_ == 0) {
        runByte_ = b;
      }
      runCount_ += count - 1;
    }
  }

  static constexpr BYTE PlainCode(BYTE b) {
    const unsigned h = b >> 4;
    const unsigned l = b & 15;
    if (h == 15) {
      return static_cast<BYTE>(0xC0 | l / 2);
    }
    if (l == 0) {
      return static_cast<BYTE>(0xA0 | HighField(h));
    }
    return static_cast<BYTE>(0x40 | (h / 2) << 3 | LowField(l));
  }

 private:
  static constexpr unsigned HighField(unsigned h) { return h == 15 ? 7 : (h - 2) / 2; }
  static constexpr unsigned LowField(unsigned l) { return l == 15 ? 7 : (l - 2) / 2; }

  // Writes the part of the open run beyond `keep` bytes as run codes and
  // returns where the folding code goes; folded_ is the number kept (at least
  // 1: only called with a run open).
  BYTE* FoldRun(size_t keep) {
    folded_ = runCount_ < keep ? runCount_ : keep;
    Flush(runCount_ - folded_);
    runCount_ = 0;
    return out_++;
  }

  void Flush(size_t n) {
    const BYTE base = runByte_ == 0x00 ? 0x0F : 0x17;
    for (; n >= 8; n -= 8) {
      *out_++ = static_cast<BYTE>(base + 8);
    }
    if (n > 0) {
      *out_++ = static_cast<BYTE>(base + n);
    }
  }

  BYTE* start_;
  BYTE* out_;
  BYTE runByte_ = 0;
  size_t runCount_ = 0;
  size_t folded_ = 0;
};

// The stage-1 code of every byte that is neither 0x00 nor 0xFF, written
// while no run is open.
constexpr std::array<BYTE, 256> kPlainCodes = [] {
  std::array<BYTE, 256> codes{};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned h = b >> 4, l = b & 15;
    if ((h == 15 || (h & 1) == 0) && (l == 15 || (l & 1) == 0)) {
      codes[b] = CaptStage1::PlainCode(static_cast<BYTE>(b));
    }
  }
  return codes;
}();

// ---------------------------------------------------------------------------
// 4-bit coder, stage 2

// A pattern of stage-1 codes: units of `width` codes in which the positions
// of `fixedMask` repeat the first unit's codes.
struct Pattern {
  unsigned width;
  unsigned fixedMask;
  unsigned minUnits;
};
// single code, pair, pair with fixed first, triple with 1, 2, 3 fixed codes
constexpr std::array<Pattern, 6> kPatterns = {{
    {1, 0b1, 3},
    {2, 0b11, 2},
    {2, 0b1, 3},
    {3, 0b1, 3},
    {3, 0b11, 2},
    {3, 0b111, 2},
}};
constexpr size_t kMaxPatternCodes = 1024;

size_t CountUnits(const BYTE* s, size_t n, const Pattern& pat) {
  size_t units = 1;
  while ((units + 1) * pat.width <= n && (units + 1) * pat.width <= kMaxPatternCodes) {
    const BYTE* u = s + units * pat.width;
    bool same = true;
    for (unsigned f = 0; f < pat.width; ++f) {
      if ((pat.fixedMask >> f & 1) && u[f] != s[f]) {
        same = false;
        break;
      }
    }
    if (!same) {
      break;
    }
    ++units;
  }
  return units;
}

// Bytes of the control sequence that codes `units` units of pattern `kind`.
size_t PatternCost(size_t kind, size_t units) {
  switch (kind) {
    case 0:
      return units <= 5 ? 2 : 2 + ExtensionLength(units - 6);
    case 1:
      return units <= 4 ? 3 : 3 + ExtensionLength(units - 5);
    case 2:
      return units == 3 ? 5 : 2 + ExtensionLength(units - 4) + units;
    case 3:
      return units == 3 ? 8 : 2 + ExtensionLength(units - 4) + 2 * units;
    case 4:
      return units == 2 ? 5 : 3 + ExtensionLength(units - 3) + units;
    default:
      return units == 2 ? 4 : 4 + ExtensionLength(units - 3);
  }
}

BYTE* PutPattern(BYTE* out, const BYTE* s, size_t kind, size_t units) {
  const Pattern& pat = kPatterns[kind];
  switch (kind) {
    case 0:
      if (units <= 5) {
        *out++ = static_cast<BYTE>(units - 3);
      } else {
        *out++ = 0x03;
        out = PutExtension(out, units - 6);
      }
      *out++ = s[0];
      return out;
    case 1:
      if (units <= 4) {
        *out++ = static_cast<BYTE>(units + 2);
      } else {
        *out++ = 0x07;
        out = PutExtension(out, units - 5);
      }
      *out++ = s[0];
      *out++ = s[1];
      return out;
    case 5:
      if (units == 2) {
        *out++ = 0x0E;
      } else {
        *out++ = 0x0F;
        out = PutExtension(out, units - 3);
      }
      *out++ = s[0];
      *out++ = s[1];
      *out++ = s[2];
      return out;
    default:
      break;
  }
  // Patterns with fixed and varying codes: the fixed ones once, then the
  // varying codes of every unit.
  const size_t shortUnits = kind == 4 ? 2 : 3;
  const BYTE shortCode = kind == 2 ? 0x08 : kind == 3 ? 0x0A : 0x0C;
  if (units == shortUnits) {
    *out++ = shortCode;
  } else {
    *out++ = static_cast<BYTE>(shortCode + 1);
    out = PutExtension(out, units - (shortUnits + 1));
  }
  for (unsigned f = 0; f < pat.width; ++f) {
    if (pat.fixedMask >> f & 1) {
      *out++ = s[f];
    }
  }
  for (size_t u = 0; u < units; ++u) {
    for (unsigned f = 0; f < pat.width; ++f) {
      if (!(pat.fixedMask >> f & 1)) {
        *out++ = s[u * pat.width + f];
      }
    }
  }
  return out;
}

// The pattern that saves the most bytes at `s` (`left` codes from there),
// the first kind on a tie; kind kPatterns.size() when none saves a byte.
struct PatternChoice {
  size_t kind;
  size_t units;
};

template <class Counter>
PatternChoice BestPattern(const BYTE* s, size_t left, Counter countUnits) {
  PatternChoice best{kPatterns.size(), 0};
  size_t bestSaving = 0;
  for (size_t kind = 0; kind < kPatterns.size(); ++kind) {
    const Pattern& pat = kPatterns[kind];
    if (pat.width * pat.minUnits > left) {
      continue;
    }
    const size_t units = countUnits(s, left, kind);
    if (units < pat.minUnits) {
      continue;
    }
    const size_t covered = units * pat.width;
    const size_t cost = PatternCost(kind, units);
    if (covered > cost && covered - cost > bestSaving) {
      bestSaving = covered - cost;
      best = {kind, units};
    }
  }
  return best;
}

// At each position the pattern that saves the most bytes is coded; a code
// that starts no saving pattern goes out unchanged.
size_t CaptStage2(const BYTE* s, size_t n, BYTE* out) {
  BYTE* const start = out;
  size_t p = 0;
  while (p < n) {
    const PatternChoice best =
        BestPattern(s + p, n - p, [](const BYTE* u, size_t left, size_t kind) {
          return CountUnits(u, left, kPatterns[kind]);
        });
    if (best.kind == kPatterns.size()) {
      *out++ = s[p++];
    } else {
      out = PutPattern(out, s + p, best.kind, best.units);
      p += best.units * kPatterns[best.kind].width;
    }
  }
  return static_cast<size_t>(out - start);
}

// CountUnits of one pattern with its width and fixed codes known to the
// compiler.
template <unsigned kWidth, unsigned kFixed>
size_t CountUnitsOf(const BYTE* s, size_t n) {
  const size_t limit = std::min(n, kMaxPatternCodes) / kWidth;
  size_t units = 1;
  for (const BYTE* u = s + kWidth; units < limit; ++units, u += kWidth) {
    if (((kFixed & 1) && u[0] != s[0]) || ((kFixed & 2) && u[1] != s[1]) ||
        ((kFixed & 4) && u[2] != s[2])) {
      break;
    }
  }
  return units;
}

size_t CountUnitsFast(const BYTE* s, size_t n, size_t kind) {
  static_assert(
      kPatterns[0].width == 1 && kPatterns[0].fixedMask == 0b1 && kPatterns[1].width == 2 &&
      kPatterns[1].fixedMask == 0b11 && kPatterns[2].width == 2 && kPatterns[2].fixedMask == 0b1 &&
      kPatterns[3].width == 3 && kPatterns[3].fixedMask == 0b1 && kPatterns[4].width == 3 &&
      kPatterns[4].fixedMask == 0b11 && kPatterns[5].width == 3 && kPatterns[5].fixedMask == 0b111);
  switch (kind) {
    case 0:
      return CountUnitsOf<1, 0b1>(s, n);
    case 1:
      return CountUnitsOf<2, 0b11>(s, n);
    case 2:
      return CountUnitsOf<2, 0b1>(s, n);
    case 3:
      return CountUnitsOf<3, 0b1>(s, n);
    case 4:
      return CountUnitsOf<3, 0b11>(s, n);
    default:
      return CountUnitsOf<3, 0b111>(s, n);
  }
}

// CaptStage2 with a quick test first: every pattern repeats its first code
// one, two or three codes on, so a code equal to none of those three starts
// no pattern (most codes of a photograph).
size_t CaptStage2Fast(const BYTE* s, size_t n, BYTE* out) {
  BYTE* const start = out;
  size_t p = 0;
  while (p < n) {
    const BYTE c = s[p];
    if (p + 3 < n && s[p + 1] != c && s[p + 2] != c && s[p + 3] != c) {
      *out++ = c;
      ++p;
      continue;
    }
    const PatternChoice best = BestPattern(s + p, n - p, CountUnitsFast);
    if (best.kind == kPatterns.size()) {
      *out++ = s[p++];
    } else {
      out = PutPattern(out, s + p, best.kind, best.units);
      p += best.units * kPatterns[best.kind].width;
    }
  }
  return static_cast<size_t>(out - start);
}

// Bytes whose two nibbles are level codes (15 or even).
constexpr std::array<bool, 256> kLevelPairs = [] {
  std::array<bool, 256> valid{};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned h = b >> 4, l = b & 15;
    valid[b] = (h == 15 || (h & 1) == 0) && (l == 15 || (l & 1) == 0);
  }
  return valid;
}();

}  // namespace

size_t CodeSymbols20(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum) {
  return CodeSymbols<20, true>(row, dst, checksum);
}

size_t CodeSymbols12(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum) {
  return CodeSymbols<12, true>(row, dst, checksum);
}

size_t CodeSymbols8(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum) {
  return CodeSymbols<8, true>(row, dst, checksum);
}

size_t CodeSymbolsPlain(unsigned symbolBits,
                        std::span<const BYTE> row,
                        std::span<BYTE> dst,
                        BYTE& checksum) {
  switch (symbolBits) {
    case 20:
      return CodeSymbols<20, false>(row, dst, checksum);
    case 12:
      return CodeSymbols<12, false>(row, dst, checksum);
    case 8:
      return CodeSymbols<8, false>(row, dst, checksum);
    default:
      return 0;
  }
}

size_t CodeDeltaRow(std::span<const BYTE> row,
                    std::span<BYTE> previous,
                    std::span<BYTE> dst,
                    BYTE& checksum) {
  const size_t rowBytes = row.size();
  if (rowBytes > kMaxPlaneRowBytes || previous.size() < rowBytes ||
      dst.size() < DeltaRowCodedBound(rowBytes)) {
    return 0;
  }
  if (rowBytes == 0) {
    dst[0] = 0xFF;
    checksum = static_cast<BYTE>(checksum + 0xFF);
    return 1;
  }
  for (size_t i = 0; i < rowBytes; ++i) {
    previous[i] ^= row[i];
  }
  BYTE* out = dst.data() + 1;
  const BYTE* const limit = dst.data() + DeltaRowCodedBound(rowBytes);
  UINT commands = 0;
  size_t end = 0;  // end of the previous command's bytes
  size_t p = 0;
  for (;;) {
    while (p < rowBytes && previous[p] == 0) {
      ++p;
    }
    if (p == rowBytes) {
      break;
    }
    size_t q = p;
    while (q < rowBytes && previous[q] != 0) {
      ++q;
    }
    const Stretch done = PutStretch(row, p, q, p - end, out, limit, commands);
    if (done == Stretch::kNoRoom) {
      return 0;  // cannot happen: see DeltaRowCodedBound
    }
    if (done == Stretch::kRowEnded) {
      break;
    }
    end = p = q;
  }
  dst[0] = static_cast<BYTE>(commands);
  const size_t written = static_cast<size_t>(out - dst.data());
  if (written > DeltaRowCodedBound(rowBytes)) {
    return 0;  // cannot happen: see DeltaRowCodedBound
  }
  checksum = static_cast<BYTE>(checksum + SumOf(dst.data(), written));
  return written;
}

size_t CodeFullRow(std::span<const BYTE> row, std::span<BYTE> dst, UINT& commands) {
  commands = 0;
  const size_t rowBytes = row.size();
  if (rowBytes > kMaxPlaneRowBytes || dst.size() + 1 < DeltaRowCodedBound(rowBytes)) {
    return 0;
  }
  BYTE* out = dst.data();
  if (PutStretch(row, 0, rowBytes, 0, out, dst.data() + DeltaRowCodedBound(rowBytes) - 1,
                 commands) == Stretch::kNoRoom) {
    commands = 0;
    return 0;  // cannot happen: see DeltaRowCodedBound
  }
  const size_t written = static_cast<size_t>(out - dst.data());
  return written + 1 > DeltaRowCodedBound(rowBytes) ? 0 : written;
}

size_t CodeCapt(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum) {
  const size_t rowBytes = row.size();
  if (rowBytes > kMaxPlaneRowBytes || dst.size() < CaptCodedBound(rowBytes)) {
    return 0;
  }
  // Stage 1 checks each byte as it reads it: a refused row has only reached
  // the codes, not the destination.
  std::array<BYTE, kMaxPlaneRowBytes> codes;
  CaptStage1 stage1(codes.data());
  const BYTE* const bytes = row.data();
  for (size_t i = 0; i < rowBytes;) {
    const BYTE b = bytes[i];
    if (b == 0x00 || b == 0xFF) {
      // Runs of white (and of solid ink) a word at a time.
      size_t end = i + 1;
      const uint64_t word = b == 0x00 ? 0 : ~uint64_t{0};
      for (uint64_t w; end + 8 <= rowBytes; end += 8) {
        std::memcpy(&w, bytes + end, sizeof w);
        if (w != word) {
          break;
        }
      }
      while (end < rowBytes && bytes[end] == b) {
        ++end;
      }
      stage1.PutRun(b, end - i);
      i = end;
      continue;
    }
    if (!kLevelPairs[b]) {
      return 0;
    }
    if (stage1.Idle()) {
      stage1.PutCode(kPlainCodes[b]);
    } else {
      stage1.Put(b);
    }
    ++i;
  }
  stage1.Finish();
  const size_t written = CaptStage2Fast(codes.data(), stage1.length(), dst.data());
  if (written > CaptCodedBound(rowBytes)) {
    return 0;  // cannot happen: see CaptCodedBound
  }
  checksum = static_cast<BYTE>(checksum + SumOf(dst.data(), written));
  return written;
}

size_t CodeCaptPlain(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum) {
  const size_t rowBytes = row.size();
  if (rowBytes > kMaxPlaneRowBytes || dst.size() < CaptCodedBound(rowBytes)) {
    return 0;
  }
  for (BYTE b : row) {
    if (!IsLevelCode(b >> 4) || !IsLevelCode(b & 15)) {
      return 0;
    }
  }
  std::array<BYTE, kMaxPlaneRowBytes> codes;
  CaptStage1 stage1(codes.data());
  for (BYTE b : row) {
    stage1.Put(b);
  }
  stage1.Finish();
  const size_t written = CaptStage2(codes.data(), stage1.length(), dst.data());
  if (written > CaptCodedBound(rowBytes)) {
    return 0;  // cannot happen: see CaptCodedBound
  }
  checksum = static_cast<BYTE>(checksum + SumOf(dst.data(), written));
  return written;
}

}  // namespace xl::raster
