// Bits most significant first, as the picture layer is read.
#pragma once

#include "runtime/codecs/wmv3/tables/wmv3_tables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt::wmv3 {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  void Put(const Vlc& code) { Put(code.code, code.len); }
  void PutBit(uint32_t bit) {
    if ((count_ & 7) == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= uint8_t(0x80u >> (count_ & 7));
    ++count_;
  }
  void Append(const BitWriter& other) {
    for (size_t i = 0; i < other.count_; ++i) PutBit((other.bytes_[i >> 3] >> (7 - (i & 7))) & 1);
  }
  size_t Bits() const { return count_; }
  // The bytes so far, the last one padded with zero bits.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

}  // namespace rt::wmv3
