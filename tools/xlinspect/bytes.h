// Byte-order helpers for reading job bytes. XL2HB values are little-endian;
// plane-block headers and font data are big-endian. Every read is checked
// against the end of the span by the caller (or by Cursor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace xlinspect {

using Bytes = std::span<const uint8_t>;

inline uint16_t GetLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t GetBe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t GetBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline float GetLeFloat(const uint8_t* p) {
  uint32_t bits = GetLe32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A read position over a byte span that never reads past its end: every Take
// reports whether the bytes were there.
class Cursor {
 public:
  explicit Cursor(Bytes data, size_t pos = 0) : data_(data), pos_(pos) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  bool atEnd() const { return pos_ >= data_.size(); }
  const uint8_t* here() const { return data_.data() + pos_; }

  bool byte(uint8_t* out) {
    if (remaining() < 1) {
      return false;
    }
    *out = data_[pos_++];
    return true;
  }
  bool take(size_t n, Bytes* out) {
    if (remaining() < n) {
      return false;
    }
    *out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

 private:
  Bytes data_;
  size_t pos_;
};

}  // namespace xlinspect
