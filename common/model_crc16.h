// CRC-16 of a model description file (polynomial 0x1021, initial value 0, most
// significant bit first, no final XOR). It is the model's identity: stored in
// the DEVMODE and in the printer settings block so that selections made for
// another description are recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace model {

// Continues `crc` over `bytes` (start with 0).
uint16_t UpdateModelCrc(uint16_t crc, std::span<const uint8_t> bytes);

inline uint16_t ModelCrc(std::span<const uint8_t> bytes) {
  return UpdateModelCrc(0, bytes);
}

}  // namespace model
