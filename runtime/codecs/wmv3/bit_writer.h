// Bits most significant first, as the picture layer is read.
#pragma once

#include "runtime/codecs/wmv3/tables/wmv3_tables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt::wmv3 {

class BitWriter {
 public:
  // The low `bits` bits of value (0 .. 32), a byte's worth at a time.
  void Put(uint32_t value, int bits) {
    while (bits > 0) {
      const int used = int(count_ & 7);
      if (used == 0) bytes_.push_back(0);
      const int room = 8 - used;
      const int take = bits < room ? bits : room;
      const uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1);
      bytes_.back() |= uint8_t(chunk << (room - take));
      bits -= take;
      count_ += size_t(take);
    }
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
