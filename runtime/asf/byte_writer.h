// Little-endian output into a growable byte buffer, with patching of values
// written earlier (sizes and counts that are known only later).
#pragma once

#include "asfsave.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace asf {

class ByteWriter {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  // A GUID as files store it: Data1..Data3 little-endian, Data4 as is.
  void Guid(const GUID& g);
  void Bytes(std::span<const uint8_t> data);
  void Bytes(const void* data, size_t size);
  // UTF-16 code units, little-endian, exactly as given (no terminator added).
  void Utf16(std::u16string_view text);
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }

  // Overwrite a value written earlier at 'offset'.
  void PatchU16(size_t offset, uint16_t v);
  void PatchU32(size_t offset, uint32_t v);
  void PatchU64(size_t offset, uint64_t v);

  // A writer that found an inconsistency (an object whose size disagrees with
  // what it declared, a patch outside the buffer) is failed for good; the
  // bytes must not reach a file then.
  void MarkFailed() { failed_ = true; }
  bool Failed() const { return failed_; }

  size_t Position() const { return bytes_.size(); }
  const std::vector<uint8_t>& Data() const { return bytes_; }
  std::vector<uint8_t>& Data() { return bytes_; }
  void Clear() {
    bytes_.clear();
    failed_ = false;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool failed_ = false;
};

// Single values into a fixed buffer (packet headers are built in place).
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace asf
