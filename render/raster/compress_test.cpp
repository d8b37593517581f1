// The coders against decoders written here from the row formats, so that a
// misreading of the format in one is not shared by the other.
#include "render/raster/compress.h"

#include "render/raster/rowconv.h"
#include "render/raster/screens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace xl::raster {
namespace {

using Bytes = std::vector<BYTE>;

// Cursor over one coded row that every decoder here reads through; reading past the end records a
// test failure and yields 0 instead of indexing out of range, so a coder that writes too few bytes
// fails the test rather than crashing it.
class Reader {
 public:
  explicit Reader(const Bytes& b) : b_(b) {}
  bool done() const { return pos_ >= b_.size(); }
  BYTE next() {
    if (pos_ >= b_.size()) {
      ADD_FAILURE() << "read past the coded row";
      return 0;
    }
    return b_[pos_++];
  }
  // Reads a length extension: each 0xFF byte adds 255 and the first byte below 0xFF is added and
  // ends it, so FF FF 03 gives 255 + 255 + 3 = 513 and a lone 00 gives 0.
  size_t extension() {
    size_t e = 0;
    BYTE b;
    while ((b = next()) == 0xFF) {
      e += 255;
    }
    return e + b;
  }

 private:
  // Held by reference, so the vector passed in must outlive the Reader.
  const Bytes& b_;
  size_t pos_ = 0;
};

// Symbol-run row: returns the row's L bytes.
Bytes DecodeSymbols(const Bytes& coded, unsigned n, size_t rowBytes) {
  // Decoded symbols of n bits each, in row order; they are packed back into bytes only after all
  // codes are read.
  std::vector<uint32_t> sym;
  // The symbol two places back, or 0 while fewer than two are decoded; repeat codes copy it, so
  // one code can continue a two-symbol period such as a flat tint.
  auto back2 = [&] { return sym.size() >= 2 ? sym[sym.size() - 2] : 0u; };
  Reader in(coded);
  while (!in.done()) {
    const BYTE code = in.next();
    // Codes 0x00..0x3F repeat the history: count = code + 1 (1..63), and 0x3F means 64 plus an
    // extension, so 0x3F with extension 190 adds 254 symbols.
    if (code <= 0x3F) {
      const size_t count = code == 0x3F ? 64 + in.extension() : code + 1u;
      for (size_t i = 0; i < count; ++i) {
        sym.push_back(back2());
      }
    } else if (code <= 0x7F) {
      // Codes 0x40..0x7F are literals of code − 0x40 + 2 symbols (2..64); 0x7F means 65 plus an
      // extension. 0x7E gives 64 and 0x7F 0x00 gives 65.
      const size_t count = code == 0x7F ? 65 + in.extension() : code - 0x40u + 2;
      // The literal's symbols are packed most significant bit first across byte boundaries; at 20
      // bits two symbols take 40 bits, so a literal of two reads five bytes.
      uint64_t acc = 0;
      unsigned bits = 0;
      for (size_t i = 0; i < count; ++i) {
        // Pulls whole bytes until n bits are buffered; older bits shift out of the 64-bit
        // accumulator but only the low n + 7 bits are ever read.
        while (bits < n) {
          acc = (acc << 8) | in.next();
          bits += 8;
        }
        bits -= n;
        sym.push_back(static_cast<uint32_t>(acc >> bits) & ((1u << n) - 1));
      }
      // After the last symbol the bits left over from the final byte must all be zero, so the
      // literal ends on a byte boundary.
      EXPECT_EQ(acc & ((1u << bits) - 1), 0u) << "literal padding is not zero";
    } else if (n == 8) {
      const uint32_t s = in.next();
      const size_t count = code == 0xFF ? 128 + in.extension() : code - 0x7Fu;
      sym.insert(sym.end(), count, s);
    } else {
      uint32_t s = code & 15u;
      for (unsigned i = 0; i < (n - 4) / 8; ++i) {
        s = (s << 8) | in.next();
      }
      const unsigned field = (code >> 4) & 7;
      const size_t count = field == 7 ? 8 + in.extension() : field + 1;
      sym.insert(sym.end(), count, s);
    }
  }
  // Packs the symbols back into bytes most significant bit first; bits that do not fill a whole
  // byte are dropped.
  Bytes row;
  uint64_t acc = 0;
  unsigned bits = 0;
  for (uint32_t s : sym) {
    acc = (acc << n) | s;
    bits += n;
    while (bits >= 8) {
      bits -= 8;
      row.push_back(static_cast<BYTE>(acc >> bits));
    }
  }
  // The row must be covered by exactly ceil(rowBytes × 8 / n) symbols: 640 bytes at 20 bits give
  // 256, 2 bytes at 12 bits give 2, the second padded with zero bits.
  EXPECT_EQ(sym.size(), (rowBytes * 8 + n - 1) / n) << "symbol count";
  // Cuts the byte that a padded final symbol can add, e.g. 24 bits from two 12-bit symbols for a
  // 2-byte row.
  row.resize(rowBytes);
  return row;
}

// Delta-row row applied to its seed row.
Bytes DecodeDelta(const Bytes& coded, Bytes seed) {
  Reader in(coded);
  // The first byte counts the commands; 0xFF is taken apart as the all-zero row and must be the
  // only byte.
  const BYTE count = in.next();
  if (count == 0xFF) {
    EXPECT_TRUE(in.done());
    return Bytes(seed.size(), 0);
  }
  // Offsets are relative to the end of the previous command, and bytes that no command covers keep
  // their seed value.
  size_t pos = 0;
  for (unsigned c = 0; c < count; ++c) {
    const BYTE cmd = in.next();
    // Bit 7 clear: literal. Bits 3..6 are the offset (15 means 15 plus an extension) and bits 0..2
    // the length − 1 (8 means 8 plus an extension), then the bytes. Example: 7F 05 00 is offset
    // 20, length 8.
    if (!(cmd & 0x80)) {
      size_t offset = (cmd >> 3) & 15;
      if (offset == 15) {
        offset += in.extension();
      }
      size_t n = (cmd & 7) + 1u;
      if (n == 8) {
        n += in.extension();
      }
      // Bytes past the seed make at() throw, which the test reports as a failure.
      pos += offset;
      for (size_t i = 0; i < n; ++i) {
        EXPECT_LT(pos, seed.size());
        seed.at(pos++) = in.next();
      }
    } else {
      // Bit 7 set: repeat of one value. Bits 5..6 are the offset (3 means 3 plus an extension) and
      // bits 0..4 the length − 2 (33 means 33 plus an extension); the offset extension comes
      // first, then the length extension, then the value. C3 AA is offset 2, five × 0xAA.
      size_t offset = (cmd >> 5) & 3;
      if (offset == 3) {
        offset += in.extension();
      }
      size_t n = (cmd & 31) + 2u;
      if (n == 33) {
        n += in.extension();
      }
      pos += offset;
      const BYTE v = in.next();
      for (size_t i = 0; i < n; ++i) {
        EXPECT_LT(pos, seed.size());
        seed.at(pos++) = v;
      }
    }
  }
  // The decoded command count must match the bytes exactly; trailing bytes mean the count byte
  // undercounts.
  EXPECT_TRUE(in.done()) << "bytes after the last command";
  return seed;
}

// Undoes the second CAPT stage: bytes from 0x10 up are first-stage codes copied through, and
// control bytes 0x00..0x0F expand into repeated first-stage codes.
Bytes ExpandCaptStage2(const Bytes& coded) {
  Reader in(coded);
  Bytes codes;
  while (!in.done()) {
    const BYTE ctl = in.next();
    if (ctl >= 0x10) {
      codes.push_back(ctl);
      continue;
    }
    size_t n = 0;
    // The odd controls 0x03, 0x07, 0x09, 0x0B, 0x0D and 0x0F carry an extension, read before their
    // code operands.
    if (ctl == 0x03 || ctl == 0x07 || ctl == 0x09 || ctl == 0x0B || ctl == 0x0D || ctl == 0x0F) {
      n = in.extension();
    }
    switch (ctl) {
      case 0x00:
      case 0x01:
      case 0x02:
      case 0x03: {
        // One code repeated ctl + 3 times (3..5), or 6 plus the extension for 0x03; 01 49 gives
        // four 0x49.
        n = ctl == 0x03 ? 6 + n : ctl + 3u;
        const BYTE c = in.next();
        codes.insert(codes.end(), n, c);
        break;
      }
      case 0x04:
      case 0x05:
      case 0x06:
      case 0x07: {
        // A pair of codes repeated ctl − 2 times (2..4), or 5 plus the extension for 0x07.
        n = ctl == 0x07 ? 5 + n : ctl - 2u;
        const BYTE c = in.next(), d = in.next();
        for (size_t i = 0; i < n; ++i) {
          codes.push_back(c);
          codes.push_back(d);
        }
        break;
      }
      case 0x08:
      case 0x09: {
        // One fixed first code, each repetition reading a fresh second code: 08 49 48 4A 4B gives
        // 49 48 49 4A 49 4B.
        n = ctl == 0x08 ? 3 : 4 + n;
        const BYTE c = in.next();
        for (size_t i = 0; i < n; ++i) {
          codes.push_back(c);
          codes.push_back(in.next());
        }
        break;
      }
      case 0x0A:
      case 0x0B: {
        // One fixed first code followed by two fresh codes per repetition, 3 times or 4 plus the
        // extension.
        n = ctl == 0x0A ? 3 : 4 + n;
        const BYTE c = in.next();
        for (size_t i = 0; i < n; ++i) {
          codes.push_back(c);
          codes.push_back(in.next());
          codes.push_back(in.next());
        }
        break;
      }
      case 0x0C:
      case 0x0D: {
        // Two fixed codes followed by one fresh code per repetition, 2 times or 3 plus the
        // extension.
        n = ctl == 0x0C ? 2 : 3 + n;
        const BYTE c = in.next(), d = in.next();
        for (size_t i = 0; i < n; ++i) {
          codes.push_back(c);
          codes.push_back(d);
          codes.push_back(in.next());
        }
        break;
      }
      default: {
        // 0x0E and 0x0F repeat a triple of codes 2 times or 3 plus the extension.
        n = ctl == 0x0E ? 2 : 3 + n;
        const BYTE c = in.next(), d = in.next(), e = in.next();
        for (size_t i = 0; i < n; ++i) {
          codes.insert(codes.end(), {c, d, e});
        }
        break;
      }
    }
  }
  return codes;
}

// Turns first-stage codes into row bytes; each byte holds two 4-bit levels, and each code may put
// a run of 0x00 or 0xFF bytes before its final byte.
Bytes DecodeCaptStage1(const Bytes& codes) {
  Bytes row;
  // Maps a 3-bit index to a level: 0..6 give 2, 4, … 14 and 7 gives 15; 0 is written separately.
  auto nib = [](unsigned k) { return k == 7 ? 15u : 2 * k + 2; };
  for (BYTE c : codes) {
    // k is the low 3 bits and f bits 3..4, the index and run length for most ranges.
    const unsigned k = c & 7;
    const unsigned f = (c >> 3) & 3;
    if (c < 0x10) {
      ADD_FAILURE() << "control code left after stage 2";
    } else if (c <= 0x17) {
      // 0x10..0x17 are 1..8 zero bytes and 0x18..0x1F are 1..8 0xFF bytes, so 19 zeros take 0x17
      // 0x17 0x12.
      row.insert(row.end(), c - 0x0Fu, 0x00);
    } else if (c <= 0x1F) {
      row.insert(row.end(), c - 0x17u, 0xFF);
    } else if (c <= 0x2F) {
      // One or two zeros (bit 3) then (nib(k), 15), or 0xFF when k is 7: 0x2F is two zeros then
      // 0xFF.
      row.insert(row.end(), (f & 1) + 1u, 0x00);
      row.push_back(k == 7 ? 0xFF : static_cast<BYTE>(nib(k) << 4 | 15));
    } else if (c <= 0x3F) {
      // One or two zeros then (0, nib(k)): 0x37 is one zero then 0x0F.
      row.insert(row.end(), (f & 1) + 1u, 0x00);
      row.push_back(static_cast<BYTE>(nib(k)));
    } else if (c <= 0x7F) {
      // A lone byte whose high level is 2 × bits 3..5 (0..14) and low level nib(k): 0x49 is 0x24.
      row.push_back(static_cast<BYTE>(2 * ((c >> 3) & 7) << 4 | nib(k)));
    } else if (c <= 0x9F) {
      // f + 1 bytes of 0xFF (1..4) then (2k, 0): 0x98 is four 0xFF then 0x00.
      row.insert(row.end(), f + 1u, 0xFF);
      row.push_back(static_cast<BYTE>(2 * k << 4));
    } else if (c <= 0xBF) {
      // f zeros (0..3) then (nib(k), 0): 0xB8 is three zeros then 0x20, and 0xA3 is 0x80 alone.
      row.insert(row.end(), f, 0x00);
      row.push_back(static_cast<BYTE>(nib(k) << 4));
    } else if (c <= 0xDF) {
      // f bytes of 0xFF then (15, 2k): 0xCA is one 0xFF then 0xF4.
      row.insert(row.end(), f, 0xFF);
      row.push_back(static_cast<BYTE>(0xF0 | 2 * k));
    } else {
      // f + 1 bytes of 0xFF then (2k, 15): 0xEB is two 0xFF then 0x6F.
      row.insert(row.end(), f + 1u, 0xFF);
      row.push_back(static_cast<BYTE>(2 * k << 4 | 15));
    }
  }
  return row;
}

// Byte sum modulo 256, the form of the coders' running checksum.
BYTE Sum(const Bytes& b) {
  return static_cast<BYTE>(std::accumulate(b.begin(), b.end(), 0u));
}

// Any coder other than the three symbol coders is taken to be the CAPT coder.
size_t BoundFor(FramedCoder coder, size_t rowBytes) {
  if (coder == CodeSymbols20) {
    return SymbolsCodedBound(rowBytes, 20);
  }
  if (coder == CodeSymbols12) {
    return SymbolsCodedBound(rowBytes, 12);
  }
  if (coder == CodeSymbols8) {
    return SymbolsCodedBound(rowBytes, 8);
  }
  return CaptCodedBound(rowBytes);
}

// Codes a row, checks the checksum and the bound, returns the coded bytes.
Bytes Code(FramedCoder coder, const Bytes& row) {
  // The buffer has 64 bytes past the bound, but the coder sees only the first bound bytes through
  // the span.
  Bytes dst(BoundFor(coder, row.size()) + 64, 0xEE);
  const BYTE start = 0x5A;
  BYTE sum = start;
  const size_t n = coder(row, std::span(dst).first(BoundFor(coder, row.size())), sum);
  EXPECT_LE(n, BoundFor(coder, row.size()));
  dst.resize(n);
  // The coder must add each byte it writes to the running sum modulo 256: from 0x5A, writing 80 5A
  // leaves 0x5A + 0xDA = 0x34.
  EXPECT_EQ(sum, static_cast<BYTE>(start + Sum(dst))) << "running checksum";
  return dst;
}

Bytes Repeat(std::initializer_list<BYTE> unit, size_t times) {
  Bytes b;
  for (size_t i = 0; i < times; ++i) {
    b.insert(b.end(), unit);
  }
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) {
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// Bytes from `from` counting up by one, wrapping past 0xFF.
Bytes Iota(BYTE from, size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

// ---------------------------------------------------------------------------

struct SymbolCase {
  const char* name;
  FramedCoder coder;
  Bytes row;
  Bytes coded;
};

TEST(CodeSymbolsTest, ExactCodesAtTheBoundaries) {
  // Each 5-byte unit is 40 bits, two 20-bit symbols, so the row is a literal of two and a history
  // repeat of 254 (64 plus extension 190).
  const Bytes tint20 = Repeat({0x12, 0x34, 0x56, 0x78, 0x9A}, 128);  // 640 bytes, 256 symbols
  const std::vector<SymbolCase> cases = {
      {"one nonzero symbol is a run of 1", CodeSymbols8, {0x5A}, {0x80, 0x5A}},
      {"one zero symbol repeats the history", CodeSymbols8, {0x00}, {0x00}},
      {"zero row is one run", CodeSymbols8, Bytes(10, 0), {0x89, 0x00}},
      {"8-bit run of 127", CodeSymbols8, Bytes(127, 0x5A), {0xFE, 0x5A}},
      {"8-bit run of 128", CodeSymbols8, Bytes(128, 0x5A), {0xFF, 0x5A, 0x00}},
      {"8-bit run of 383", CodeSymbols8, Bytes(383, 0x5A), {0xFF, 0x5A, 0xFF, 0x00}},
      {"12-bit run of 7, then a run of 1",
       CodeSymbols12,
       Concat({Repeat({0xAB, 0xCA, 0xBC}, 3), {0xAB, 0xC1, 0x23}}),
       {0xEA, 0xBC, 0x81, 0x23}},
      {"12-bit trailing zero symbol repeats the one two before",
       CodeSymbols12,
       {0xAB, 0xC0},
       {0x8A, 0xBC, 0x00}},
      {"12-bit run of 8 takes an extension",
       CodeSymbols12,
       Repeat({0xAB, 0xCA, 0xBC}, 4),
       {0xFA, 0xBC, 0x00}},
      {"20-bit run of 64",
       CodeSymbols20,
       Repeat({0xAB, 0xCD, 0xEA, 0xBC, 0xDE}, 32),
       {0xFA, 0xBC, 0xDE, 56}},
      {"cyan 50% tint: literal of 2, repeat with extension",
       CodeSymbols20,
       tint20,
       {0x40, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x3F, 190}},
      {"literal of 64", CodeSymbols8, Iota(1, 64), Concat({{0x7E}, Iota(1, 64)})},
      {"literal of 65", CodeSymbols8, Iota(1, 65), Concat({{0x7F, 0x00}, Iota(1, 65)})},
      {"run then literal then run",
       CodeSymbols8,
       {7, 7, 7, 1, 2, 9, 9},
       {0x82, 7, 0x40, 1, 2, 0x81, 9}},
  };
  // Each case is checked both ways: the coder must give exactly these bytes and the decoder must
  // give back the row.
  for (const SymbolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes coded = Code(c.coder, c.row);
    EXPECT_EQ(coded, c.coded);
    // The symbol width is chosen from the coder being tested.
    EXPECT_EQ(DecodeSymbols(coded,
                            c.coder == CodeSymbols20   ? 20
                            : c.coder == CodeSymbols12 ? 12
                                                       : 8,
                            c.row.size()),
              c.row);
  }
}

// Alternating 0x11 and 0x22 form a two-symbol period; after a two-symbol literal the remainder is
// one history repeat. Repeats of 1..63 fit the code byte, and 64 and above need 0x3F plus an
// extension: 319 is 64 + 255 + 0.
TEST(CodeSymbolsTest, RepeatCountsAroundTheCodeLimit) {
  // 2 + n symbols alternating: a literal of two, then a repeat of n.
  for (const auto& [n, tail] : std::vector<std::pair<size_t, Bytes>>{{1, {0x00}},
                                                                     {63, {0x3E}},
                                                                     {64, {0x3F, 0x00}},
                                                                     {65, {0x3F, 0x01}},
                                                                     {319, {0x3F, 0xFF, 0x00}}}) {
    SCOPED_TRACE(n);
    Bytes row;
    for (size_t i = 0; i < n + 2; ++i) {
      row.push_back(i % 2 ? 0x22 : 0x11);
    }
    EXPECT_EQ(Code(CodeSymbols8, row), Concat({{0x40, 0x11, 0x22}, tail}));
  }
}

TEST(CodeSymbolsTest, RowsLongerThanTheMarginBecomeOneRawLiteral) {
  // Pairs separated by single symbols cost 4 bytes per 3 symbols.
  Bytes row;
  // Each unit is two equal symbols and one different one.
  for (BYTE v = 1; row.size() < 300; v += 2) {
    row.insert(row.end(), {v, v, static_cast<BYTE>(v + 1)});
  }
  row.resize(300);
  // A literal of 300 is 0x7F with extension 300 − 65 = 235, followed by the row unchanged.
  EXPECT_EQ(Code(CodeSymbols8, row), Concat({{0x7F, 300 - 65}, row}));
}

TEST(CodeSymbolsTest, RefusesShortDestinationsAndOverlongRows) {
  const Bytes row(100, 0x33);
  // One byte below the bound must be refused even for a row that would code short.
  Bytes dst(SymbolsCodedBound(100, 20) - 1);
  BYTE sum = 7;
  EXPECT_EQ(CodeSymbols20(row, dst, sum), 0u);
  // One byte over the plane row limit must be refused as well.
  const Bytes big(kMaxPlaneRowBytes + 1, 0);
  Bytes bigDst(SymbolsCodedBound(big.size(), 8));
  EXPECT_EQ(CodeSymbols8(big, bigDst, sum), 0u);
  // A refused row leaves the running sum untouched.
  EXPECT_EQ(sum, 7);
}

Bytes RandomRow(std::mt19937& rng, size_t n, int density) {
  Bytes row(n);
  for (BYTE& b : row) {
    // With chance density % a byte takes a random value (which may itself be 0), otherwise it is
    // 0.
    b = static_cast<BYTE>(rng() % 100 < static_cast<unsigned>(density) ? rng() : 0);
  }
  return row;
}

TEST(CodeSymbolsTest, RoundTrips) {
  std::mt19937 rng(1234);
  std::vector<Bytes> rows;
  for (size_t n : {1u, 2u, 3u, 5u, 17u, 64u, 620u, 720u}) {
    for (int density : {0, 5, 50, 100}) {
      rows.push_back(RandomRow(rng, n, density));
    }
  }
  // Flat tints with the plane periods (5, 3 and 2 bytes), and runs interrupted
  // by single changes.
  rows.push_back(Repeat({0x88, 0x22, 0x88, 0x22, 0x11}, 124));
  // A 3-byte period is two 12-bit symbols and a 2-byte period two 8-bit symbols.
  rows.push_back(Repeat({0x80, 0x08, 0x00}, 206));
  rows.push_back(Repeat({0xC3, 0x3C}, 310));
  // Every 37th byte has bit 4 flipped, splitting the row into runs.
  Bytes broken(620, 0xAA);
  for (size_t i = 0; i < broken.size(); i += 37) {
    broken[i] ^= 0x10;
  }
  rows.push_back(broken);
  for (FramedCoder coder : {CodeSymbols20, CodeSymbols12, CodeSymbols8}) {
    const unsigned n = coder == CodeSymbols20 ? 20 : coder == CodeSymbols12 ? 12 : 8;
    for (const Bytes& row : rows) {
      SCOPED_TRACE(testing::Message() << n << "-bit, " << row.size() << " bytes");
      EXPECT_EQ(DecodeSymbols(Code(coder, row), n, row.size()), row);
    }
  }
}

// ---------------------------------------------------------------------------

Bytes DeltaCode(const Bytes& row, const Bytes& seed) {
  // The coder gets its own copy of the seed as the previous row, which the checks below require it
  // to change.
  Bytes prev = seed;
  Bytes dst(DeltaRowCodedBound(row.size()));
  BYTE sum = 0x11;
  const size_t n = CodeDeltaRow(row, prev, dst, sum);
  dst.resize(n);
  EXPECT_EQ(sum, static_cast<BYTE>(0x11 + Sum(dst)));
  // After coding, the previous row must hold row XOR seed, byte by byte.
  for (size_t i = 0; i < row.size(); ++i) {
    EXPECT_EQ(prev[i], row[i] ^ seed[i]) << "previous row holds the difference";
  }
  return dst;
}

TEST(CodeDeltaRowTest, ExactCommands) {
  Bytes lit8(40, 0);
  for (int i = 0; i < 8; ++i) {
    lit8[20 + i] = static_cast<BYTE>(i + 1);
  }
  Bytes rep5(10, 0);
  std::fill(rep5.begin() + 2, rep5.begin() + 7, 0xAA);
  Bytes rep33(40, 0);
  std::fill(rep33.begin() + 3, rep33.begin() + 36, 0x55);
  // All-zero seed for mixedRow: 01 is literal length 2, 81 a repeat of three 9s, 00 a literal of
  // one, and 10 offset 2 and one byte, landing on index 8.
  Bytes mixed(12, 0);
  // literal 1 2, repeat 9 9 9, literal 4 at once after it; then offset 2, literal 8
  const Bytes mixedRow = {1, 2, 9, 9, 9, 4, 0, 0, 8, 0, 0, 0};
  // An unchanged row codes as zero commands (a single 0x00), unlike the empty row, which takes
  // 0xFF.
  const struct {
    const char* name;
    Bytes row, seed, coded;
  } cases[] = {
      {"empty row", {}, {}, {0xFF}},
      {"unchanged row", Bytes(16, 7), Bytes(16, 7), {0x00}},
      {"literal of 8 at offset 20",
       lit8,
       Bytes(40, 0),
       {0x01, 0x7F, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"repeat of 5 at offset 2", rep5, Bytes(10, 0), {0x01, 0xC3, 0xAA}},
      {"repeat of 33 at offset 3", rep33, Bytes(40, 0), {0x01, 0xFF, 0x00, 0x00, 0x55}},
      {"literal, repeat, literal, offset literal",
       mixedRow,
       mixed,
       {0x04, 0x01, 1, 2, 0x81, 9, 0x00, 4, 0x10, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeltaCode(c.row, c.seed), c.coded);
    EXPECT_EQ(DecodeDelta(c.coded, c.seed), c.row);
  }
}

TEST(CodeDeltaRowTest, CommandCountStopsAt254WithALiteralToTheRowEnd) {
  // Changes at even positions 0, 2, 4 … each take one literal of one byte.
  for (size_t changed : {253u, 254u, 300u}) {
    SCOPED_TRACE(changed);
    const Bytes seed(600, 0);
    Bytes row = seed;
    for (size_t i = 0; i < changed; ++i) {
      row[2 * i] = static_cast<BYTE>(i % 250 + 1);
    }
    const Bytes coded = DeltaCode(row, seed);
    // 253 changes need 253 commands; more stop at 254, the largest count below the 0xFF marker.
    EXPECT_EQ(coded[0], changed == 253 ? 253 : 254);
    EXPECT_EQ(DecodeDelta(coded, seed), row);
    if (changed == 253) {
      EXPECT_EQ(coded.size(), 1 + 2 * 253u);  // one literal of 1 per changed byte
    } else {
      // The last command: offset 1, literal from byte 506 to the end (94 bytes).
      const size_t last = 1 + 2 * 253;
      // 0x0F is offset 1 with length field 7, so the length is 8 plus the next byte: 94 − 8 = 86,
      // covering bytes 506..599.
      EXPECT_EQ(coded[last], 0x0F);
      EXPECT_EQ(coded[last + 1], 94 - 8);
      EXPECT_EQ(coded.size(), last + 2 + 94);
    }
  }
}

TEST(CodeDeltaRowTest, RoundTripsAndStaysWithinTheBound) {
  std::mt19937 rng(99);
  for (size_t n : {1u, 2u, 9u, 100u, 620u, 2880u}) {
    for (int density : {1, 10, 50, 100}) {
      // A random seed with about 30 % of bytes set, changed at the given density.
      const Bytes seed = RandomRow(rng, n, 30);
      Bytes row = seed;
      for (BYTE& b : row) {
        if (static_cast<int>(rng() % 100) < density) {
          // Values 0..3 make repeats of equal changed bytes likely.
          b = static_cast<BYTE>(rng() % 4);  // small values make repeats
        }
      }
      SCOPED_TRACE(testing::Message() << n << " bytes, " << density << "% changed");
      const Bytes coded = DeltaCode(row, seed);
      EXPECT_LE(coded.size(), DeltaRowCodedBound(n));
      EXPECT_EQ(DecodeDelta(coded, seed), row);
    }
  }
  // The patterns that cost the most over the row's own bytes: a literal of 1
  // and a repeat of 2 in turn, and 8-byte literals behind one unchanged byte.
  for (size_t n : {3u, 30u, 720u, 2880u}) {
    Bytes pairs(n), longs(n);
    for (size_t i = 0; i < n; ++i) {
      // A changed byte, then two equal changed bytes: a literal of one and a repeat of two, in
      // turn.
      pairs[i] = i % 3 == 0 ? static_cast<BYTE>(i / 3 % 200 + 1) : 0xEE;
      // Every ninth byte matches the zero seed and the eight between differ, so each literal of
      // eight follows a one-byte offset.
      longs[i] = i % 9 == 0 ? 0 : static_cast<BYTE>(i % 9);
    }
    for (const Bytes& row : {pairs, longs}) {
      const Bytes coded = DeltaCode(row, Bytes(n, 0));
      EXPECT_LE(coded.size(), DeltaRowCodedBound(n)) << n;
      EXPECT_EQ(DecodeDelta(coded, Bytes(n, 0)), row);
    }
  }

  // One byte under the bound must be refused.
  Bytes prev(10), dst(DeltaRowCodedBound(10) - 1);
  BYTE sum = 0;
  EXPECT_EQ(CodeDeltaRow(Bytes(10, 1), prev, dst, sum), 0u) << "short destination";
}

TEST(CodeFullRowTest, CoversEveryByteWithoutASeed) {
  std::mt19937 rng(5);
  for (const Bytes& row : {Bytes(50, 0), Bytes{3}, RandomRow(rng, 620, 40), Bytes{}}) {
    // One byte under the delta bound, since the command count is returned in commands and not
    // written.
    Bytes dst(DeltaRowCodedBound(row.size()) - 1);
    UINT commands = 99;
    const size_t n = CodeFullRow(row, dst, commands);
    dst.resize(n);
    // The count is put in front so that the delta decoder can read the commands.
    Bytes coded = Concat({{static_cast<BYTE>(commands)}, dst});
    // Decoded against a seed of different bytes: every byte must be covered.
    EXPECT_EQ(DecodeDelta(coded, Bytes(row.size(), 0xC7)), row);
  }
  Bytes dst(DeltaRowCodedBound(50) - 1);
  UINT commands = 0;
  // Fifty zeros are one repeat: 9F is offset 0 and length 33 plus the extension 17, then the value
  // 0x00.
  ASSERT_EQ(CodeFullRow(Bytes(50, 0), dst, commands), 3u);
  EXPECT_EQ(commands, 1u);
  EXPECT_EQ((Bytes{dst[0], dst[1], dst[2]}), (Bytes{0x9F, 17, 0x00})) << "repeat of 33 + 17";
  // Two bytes under the delta bound must be refused, even though this row needs only three.
  Bytes small(DeltaRowCodedBound(50) - 2);
  EXPECT_EQ(CodeFullRow(Bytes(50, 0), small, commands), 0u) << "short destination";
}

// ---------------------------------------------------------------------------

Bytes DecodeCapt(const Bytes& coded) {
  // Undoes stage 2 first, then stage 1, the reverse of their order in the coder.
  return DecodeCaptStage1(ExpandCaptStage2(coded));
}

// Each case fixes where a run of 0x00 or 0xFF stops and how much of it folds into the next byte's
// code: a code carries at most 3 zeros or 4 bytes of 0xFF, so any more go out first as 0x10.. or
// 0x18.. codes.
TEST(CodeCaptTest, StageOneCodes) {
  const struct {
    const char* name;
    Bytes row, coded;
  } cases[] = {
      {"3 zeros fold into (2, 0)", {0x00, 0x00, 0x00, 0x20}, {0xB8}},
      {"4 zeros: one goes out first", {0x00, 0x00, 0x00, 0x00, 0x20}, {0x10, 0xB8}},
      {"4 x 0xFF fold into 0x00", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}, {0x98}},
      {"5 x 0xFF end before 0x00", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, {0x1C, 0x10}},
      {"2 zeros fold into 0xFF", {0x00, 0x00, 0xFF}, {0x2F}},
      {"3 zeros end before 0xFF", {0x00, 0x00, 0x00, 0xFF}, {0x12, 0x18}},
      {"0xFF folds into (15, 4)", {0xFF, 0xF4}, {0xCA}},
      {"9 x 0xFF: 4 fold into (14, 0)", Concat({Bytes(9, 0xFF), {0xE0}}), {0x1C, 0x9F}},
      {"2 x 0xFF fold into (6, 15)", {0xFF, 0xFF, 0x6F}, {0xEB}},
      {"zero folds into (0, 15)", {0x00, 0x0F}, {0x37}},
      {"zeros fold 2 into (4, 15)", {0x00, 0x00, 0x00, 0x4F}, {0x10, 0x29}},
      {"middle byte ends a zero run", {0x00, 0x24}, {0x10, 0x49}},
      {"(0, 6) after 0xFF ends the run", {0xFF, 0x06}, {0x18, 0x42}},
      {"(15, 8) after zeros ends the run", {0x00, 0xF8}, {0x10, 0xC4}},
      {"standalone (15, 0), (8, 0), (0, 15), (10, 15)",
       {0xF0, 0x80, 0x0F, 0xAF},
       {0xC0, 0xA3, 0x47, 0x6F}},
      {"long zero run", Bytes(19, 0x00), {0x17, 0x17, 0x12}},
      {"empty row", {}, {}},
  };
  // Rows whose codes form no repeating pattern leave stage two with nothing to do, so the coded
  // bytes are the first-stage codes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Code(CodeCapt, c.row), c.coded);
    EXPECT_EQ(DecodeCapt(c.coded), c.row);
  }
}

// Rows of 0x24, 0x26, 0x28 and 0x22, whose first-stage codes are 49, 4A, 4B and 48, so the control
// bytes that repeat them can be read off directly.
TEST(CodeCaptTest, StageTwoControlCodes) {
  const struct {
    const char* name;
    Bytes row, coded;
  } cases[] = {
      {"4 equal codes", Bytes(4, 0x24), {0x01, 0x49}},
      {"6 equal codes take an extension", Bytes(6, 0x24), {0x03, 0x00, 0x49}},
      {"pair three times", Repeat({0x24, 0x26}, 3), {0x05, 0x49, 0x4A}},
      {"pair with fixed first",
       {0x24, 0x22, 0x24, 0x26, 0x24, 0x28},
       {0x08, 0x49, 0x48, 0x4A, 0x4B}},
      {"triple twice", Repeat({0x24, 0x26, 0x28}, 2), {0x0E, 0x49, 0x4A, 0x4B}},
      {"triple with two fixed",
       {0x24, 0x26, 0x22, 0x24, 0x26, 0x28},
       {0x0C, 0x49, 0x4A, 0x48, 0x4B}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Code(CodeCapt, c.row), c.coded);
    EXPECT_EQ(DecodeCapt(c.coded), c.row);
  }
}

TEST(CodeCaptTest, RoundTripsAndRejectsNonLevelNibbles) {
  // The levels a nibble may hold: 0, the even values up to 14, and 15.
  static const BYTE kCodes[] = {0, 8, 4, 12, 2, 10, 6, 14, 15};
  std::mt19937 rng(77);
  auto level = [&](int white) {
    return static_cast<int>(rng() % 100) < white ? 0 : kCodes[rng() % 9];
  };
  for (size_t n : {1u, 7u, 64u, 1240u, 2880u}) {
    for (int white : {0, 50, 90}) {
      Bytes row(n);
      for (BYTE& b : row) {
        b = static_cast<BYTE>(level(white) << 4 | level(white));
      }
      SCOPED_TRACE(testing::Message() << n << " bytes, " << white << "% white");
      EXPECT_EQ(DecodeCapt(Code(CodeCapt, row)), row);
    }
  }
  // Periodic rows (flat tints of the 4-bit screens) shrink to a few bytes.
  for (const Bytes& row : {Repeat({0xF8, 0x40, 0x0F}, 300), Repeat({0xFF, 0xFF, 0x20}, 300),
                           Repeat({0x24, 0x6A}, 500), Bytes(2880, 0xFF)}) {
    const Bytes coded = Code(CodeCapt, row);
    EXPECT_LT(coded.size(), 32u);
    EXPECT_EQ(DecodeCapt(coded), row);
  }
  // 0x13 holds the odd nibbles 1 and 3, so CodeCapt must return 0 and leave the sum at 3.
  Bytes dst(8);
  BYTE sum = 3;
  EXPECT_EQ(CodeCapt(Bytes{0x24, 0x13}, dst, sum), 0u) << "odd nibble";
  EXPECT_EQ(sum, 3);
}

// The framed symbol coders read the row's symbols once and follow repeats
// and runs to their end at once: they must write the bytes of the plain
// coder, for rows of every kind and length (up to the raw-row fallback).
TEST(CodeSymbolsTest, WritesThePlainCodersBytes) {
  std::mt19937 rng(1220);
  const FramedCoder coders[3] = {CodeSymbols20, CodeSymbols12, CodeSymbols8};
  const unsigned bits[3] = {20, 12, 8};
  for (size_t n : {1u, 2u, 3u, 5u, 7u, 15u, 64u, 595u, 720u, 1440u, 2880u}) {
    for (int shape = 0; shape < 6; ++shape) {
      const BYTE a = static_cast<BYTE>(rng()), b = static_cast<BYTE>(rng());
      // Period of 1..6 bytes for shapes 1 and 5.
      const size_t period = 1 + rng() % 6;
      Bytes row(n);
      for (size_t i = 0; i < n; ++i) {
        switch (shape) {
          case 0:  // noise
            row[i] = static_cast<BYTE>(rng());
            break;
          case 1:  // a screen's period, broken now and then
            row[i] = rng() % 60 ? (i % period == 0 ? a : b) : static_cast<BYTE>(rng());
            break;
          case 2:  // long runs of two values
            // The divisor is 41 or 42, drawn again for each byte, so the edges of the 41- or
            // 42-byte runs jitter.
            row[i] = (i / (1 + rng() % 2 + 40)) % 2 ? a : b;
            break;
          case 3:  // mostly zero with strokes
            row[i] = rng() % 8 ? 0 : static_cast<BYTE>(rng());
            break;
          case 4:  // solid
            row[i] = 0xFF;
            break;
          default:  // a periodic row with runs between
            // Blocks of 100 bytes alternate between the value a and a pattern repeating every
            // period bytes.
            row[i] = (i / 100) % 2 ? static_cast<BYTE>(i % period * 37) : a;
            break;
        }
      }
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(testing::Message() << n << " bytes, shape " << shape << ", " << bits[c]);
        // Both get the same buffer, 4 bytes past the bound and filled with 0xEE; comparing whole
        // buffers also checks that neither writes past what the other writes.
        Bytes fast(SymbolsCodedBound(n, bits[c]) + 4, 0xEE), plain = fast;
        BYTE fastSum = 9, plainSum = 9;
        const size_t x = coders[c](row, fast, fastSum);
        const size_t y = CodeSymbolsPlain(bits[c], row, plain, plainSum);
        // Equal lengths, equal bytes and equal sums.
        ASSERT_EQ(x, y);
        ASSERT_EQ(fast, plain);
        ASSERT_EQ(fastSum, plainSum);
      }
    }
  }
}

// CodeCapt takes shortcuts (a quick test for codes that start no pattern,
// table-driven stage 1): it must write the bytes of the plain coder for rows
// of every kind, from random levels to long runs and repeating cells.
TEST(CodeCaptTest, WritesThePlainCodersBytes) {
  static const BYTE kCodes[] = {0, 8, 4, 12, 2, 10, 6, 14, 15};
  std::mt19937 rng(2580);
  std::vector<Bytes> rows;
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 1240u, 2380u, 2880u}) {
    for (int shape = 0; shape < 6; ++shape) {
      Bytes row;
      // A few byte values make patterns of every width likely.
      const BYTE alphabet[3] = {static_cast<BYTE>(kCodes[rng() % 9] << 4 | kCodes[rng() % 9]),
                                static_cast<BYTE>(kCodes[rng() % 9] << 4 | kCodes[rng() % 9]),
                                static_cast<BYTE>(rng() % 2 ? 0x00 : 0xFF)};
      // Units are added until the row reaches n and the excess is cut after the loop, since shape
      // 3 adds up to 1500 bytes at once.
      while (row.size() < n) {
        switch (shape) {
          case 0:  // every byte its own pair of levels
            row.push_back(static_cast<BYTE>(kCodes[rng() % 9] << 4 | kCodes[rng() % 9]));
            break;
          case 1:  // runs of 0x00 and 0xFF of every length between levels
            row.insert(row.end(), rng() % 12, rng() % 2 ? 0x00 : 0xFF);
            row.push_back(static_cast<BYTE>(kCodes[rng() % 9] << 4 | kCodes[rng() % 9]));
            break;
          case 2:  // a small alphabet
            row.push_back(alphabet[rng() % 3]);
            break;
          case 3: {  // a unit of 1 … 3 bytes repeated, now and then broken
            const size_t width = 1 + rng() % 3;
            const size_t units = 1 + rng() % 500;
            for (size_t u = 0; u < units; ++u) {
              for (size_t f = 0; f < width; ++f) {
                row.push_back(rng() % 40 ? alphabet[f] : alphabet[rng() % 3]);
              }
            }
            break;
          }
          case 4:  // mostly white
            row.push_back(rng() % 10 ? 0x00 : alphabet[rng() % 3]);
            break;
          default:  // mostly solid
            row.push_back(rng() % 10 ? 0xFF : alphabet[rng() % 2]);
            break;
        }
      }
      row.resize(n);
      rows.push_back(row);
    }
  }
  for (const Bytes& row : rows) {
    SCOPED_TRACE(testing::Message() << row.size() << " bytes, first " << int(row[0]));
    Bytes fast(CaptCodedBound(row.size()) + 8, 0xEE), plain = fast;
    BYTE fastSum = 11, plainSum = 11;
    const size_t a = CodeCapt(row, fast, fastSum);
    const size_t b = CodeCaptPlain(row, plain, plainSum);
    ASSERT_EQ(a, b);
    ASSERT_EQ(fast, plain);
    ASSERT_EQ(fastSum, plainSum);
    // A row with one odd nibble is refused by both and writes nothing.
    Bytes bad = row;
    // Any byte set to 0x13 makes the row invalid wherever it falls.
    bad[rng() % bad.size()] = 0x13;
    Bytes dst(CaptCodedBound(row.size()) + 8, 0xEE);
    BYTE sum = 5;
    EXPECT_EQ(CodeCapt(bad, dst, sum), 0u);
    // A refused row must leave every destination byte at its fill value of 0xEE.
    EXPECT_EQ(dst, Bytes(dst.size(), 0xEE));
    EXPECT_EQ(sum, 5);
  }
}

// Plane rows as the converters make them: a photo-like gradient, flat tints
// and text-like strokes through the real tables and screens, coded by the
// coder of each plane and decoded again.
TEST(CodersTest, RoundTripHalftonedRows) {
  // One block holds the colour table, with the curves starting kColorLutBytes in.
  std::vector<BYTE> block(kColorBlockBytes);
  ColorParams cp{};
  cp.colorOn = 1;
  cp.colorLut = block.data();
  cp.curves = block.data() + kColorLutBytes;
  // Four curves of 256 entries, each the identity since i is cut to a byte.
  for (size_t i = 0; i < 4 * 256; ++i) {
    cp.curves[i] = static_cast<BYTE>(i);
  }
  const auto table = ParseColorTableRecord(BuiltinColorTable(kKindVivid, false, false));
  ASSERT_TRUE(table && InstallColorTable(*table, kColorLutBytes, cp));
  SetBlackAmounts(cp);

  constexpr LONG kWidth = 4960;  // A4 at 600 dpi
  std::vector<Bytes> sources;
  Bytes gradient, tint, text;
  for (LONG x = 0; x < kWidth; ++x) {
    // Pixels of three bytes: the first ramps from 0 up to 254, the second switches between 128 and
    // 228 every 300 pixels, and the third ramps down.
    gradient.insert(gradient.end(), {static_cast<BYTE>(x * 255 / kWidth),
                                     static_cast<BYTE>(128 + 100 * ((x / 300) % 2)),
                                     static_cast<BYTE>(255 - x * 255 / kWidth)});
    tint.insert(tint.end(), {200, 150, 90});
    // Ink (0) where x / 3 falls on a multiple of 7 or x / 40 on a multiple of 5, white (255)
    // elsewhere.
    const bool ink = (x / 3) % 7 == 0 || (x / 40) % 5 == 0;
    text.insert(text.end(), 3, static_cast<BYTE>(ink ? 0 : 255));
  }
  // Plane p is coded at widths[p] bits: 20, 20, 8 and 12.
  const FramedCoder coders[4] = {CodeSymbols20, CodeSymbols20, CodeSymbols8, CodeSymbols12};
  const unsigned widths[4] = {20, 20, 8, 12};
  for (const Bytes* srcp : {&gradient, &tint, &text}) {
    const Bytes& src = *srcp;
    for (LONG y : {0L, 17L, 333L}) {
      // One-bit planes take kWidth / 8 bytes per row and four-bit planes kWidth / 2.
      Bytes one[4], four[4];
      for (int p = 0; p < 4; ++p) {
        one[p].assign(kWidth / 8, 0);
        four[p].assign(kWidth / 2, 0);
      }
      ConvertRowTable1(src.data(), one[0].data(), one[1].data(), one[2].data(), one[3].data(), cp,
                       0, y, 3, kWidth);
      ConvertRowTable4(src.data(), four[0].data(), four[1].data(), four[2].data(), four[3].data(),
                       cp, 0, y, 3, kWidth);
      for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(testing::Message() << "plane " << p << " row " << y);
        EXPECT_EQ(DecodeSymbols(Code(coders[p], one[p]), widths[p], one[p].size()), one[p]);
        EXPECT_EQ(DecodeCapt(Code(CodeCapt, four[p])), four[p]);
        // A seed of 0x5A makes the delta coder code every byte that differs from it, not only the
        // non-zero ones.
        const Bytes seed(one[p].size(), 0x5A);
        EXPECT_EQ(DecodeDelta(DeltaCode(one[p], seed), seed), one[p]);
      }
      if (srcp == &tint) {
        // A flat tint repeats every second symbol: a handful of bytes a row.
        // At 4 bits the black and yellow cells repeat every 3 bytes, which
        // the second stage's patterns cover.
        EXPECT_LT(Code(CodeSymbols20, one[0]).size(), 16u);
        EXPECT_LT(Code(CodeSymbols12, one[3]).size(), 16u);
        EXPECT_LT(Code(CodeCapt, four[3]).size(), 64u);
      }
    }
  }
}

}  // namespace
}  // namespace xl::raster
