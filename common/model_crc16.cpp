/*
 * Table-driven form of the model CRC: a 256-entry table built at compile time replaces eight bit
 * steps per byte with one lookup.
 */
#include "common/model_crc16.h"

#include <array>

namespace model {

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) {
      c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
    }
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t UpdateModelCrc(uint16_t crc, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    // The top byte of crc XOR the input byte selects the entry.
    crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
  }
  return crc;
}

}  // namespace model
