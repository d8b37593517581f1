// Plane row coders: the symbol-run coder of framed 1-bit blocks, the delta-row
// coder of the yellow and black streams, and the two-stage coder of 4-bit
// planes. Each is a pure function from one plane row to coded bytes.
//
// Every coder takes its destination as a span that must hold at least the
// coder's worst case for the row length (the *CodedBound functions below); it
// returns the number of bytes written and adds each of them to the running
// 8-bit checksum. A row longer than kMaxPlaneRowBytes, a destination smaller
// than the bound or (4-bit coder) a byte that is no pair of level codes is
// refused: 0 is returned and nothing is written.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

namespace xl::raster {

// The largest plane row: 5,760 pixels at 4 bits a pixel.
inline constexpr size_t kMaxPlaneRowBytes = 2880;

// Bytes of an extension count E: floor(E / 255) bytes 0xFF and one byte E mod 255.
constexpr size_t ExtensionLength(size_t e) {
  return e / 255 + 1;
}

// Worst case of the symbol-run coder: the L + 20 margin, or the raw-row
// literal it falls back to when that is longer (rows of a few bytes).
constexpr size_t SymbolsCodedBound(size_t rowBytes, unsigned symbolBits) {
  const size_t symbols = (rowBytes * 8 + symbolBits - 1) / symbolBits;
  const size_t literal =
      1 + (symbols >= 65 ? ExtensionLength(symbols - 65) : 0) + (symbols * symbolBits + 7) / 8;
  return rowBytes + 20 > literal ? rowBytes + 20 : literal;
}

// Worst case of a delta-row row: the count byte and the row's bytes, plus
// what commands cannot pay for with the bytes they cover. A repeat costs no
// more than the bytes it covers, and so does a literal that skips unchanged
// bytes first; a literal with offset 0 (the first command of the row, one
// after a repeat in the same stretch, the closing literal) costs one byte
// more, and a literal of 8 or more bytes one count extension more, plus
// floor(n / 255) further extension bytes. At most 127 literals follow a
// repeat (254 commands) and each such pair covers 3 bytes or more. For the
// widest 1-bit row (720 bytes) this is 942 bytes.
constexpr size_t DeltaRowCodedBound(size_t rowBytes) {
  const size_t afterRepeat = rowBytes / 3 < 127 ? rowBytes / 3 : 127;
  const size_t long8 = rowBytes / 8 < 254 ? rowBytes / 8 : 254;
  return 3 + rowBytes + afterRepeat + long8 + rowBytes / 255;
}

// Worst case of the 4-bit coder: stage 1 writes at most one code a byte and
// stage 2 only replaces codes by shorter control sequences.
constexpr size_t CaptCodedBound(size_t rowBytes) {
  return rowBytes;
}

// Symbol-run coder for 1-bit planes, 20-bit symbols (cyan and magenta).
[[nodiscard]] size_t CodeSymbols20(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum);
// 12-bit symbols (black).
[[nodiscard]] size_t CodeSymbols12(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum);
// 8-bit symbols (yellow).
[[nodiscard]] size_t CodeSymbols8(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum);

// The symbol-run coder of `symbolBits` (20, 12 or 8) written symbol by
// symbol, without the shortcuts of the three above: the reference they are
// held against. 0 for another width.
[[nodiscard]] size_t CodeSymbolsPlain(unsigned symbolBits,
                                      std::span<const BYTE> row,
                                      std::span<BYTE> dst,
                                      BYTE& checksum);

// Signature shared by the framed coders (CodeSymbols20/12/8, CodeCapt).
using FramedCoder = size_t (*)(std::span<const BYTE>, std::span<BYTE>, BYTE&);

// Delta-row coder: codes `row` against the previous row of the same plane,
// which must be at least as long and is overwritten with the difference of
// the two. Writes the command count byte first (0xFF alone for an empty row).
[[nodiscard]] size_t CodeDeltaRow(std::span<const BYTE> row,
                                  std::span<BYTE> previous,
                                  std::span<BYTE> dst,
                                  BYTE& checksum);

// Codes a whole row as literal and repeat commands without a seed row (the
// first row of a delta-row block). Writes the commands only, sets `commands`
// to their count and leaves the count byte and the checksum to the caller.
// The destination must hold DeltaRowCodedBound(row.size()) - 1 bytes.
static_assert(DeltaRowCodedBound(720) == 942);
[[nodiscard]] size_t CodeFullRow(std::span<const BYTE> row, std::span<BYTE> dst, UINT& commands);

// Two-stage coder of 4-bit plane rows; every nibble is a level code (15 or even).
[[nodiscard]] size_t CodeCapt(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum);

// The same coder written step by step, without CodeCapt's shortcuts: the
// reference CodeCapt is held against.
[[nodiscard]] size_t CodeCaptPlain(std::span<const BYTE> row, std::span<BYTE> dst, BYTE& checksum);

}  // namespace xl::raster
