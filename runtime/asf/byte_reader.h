// Little-endian reads over a span of bytes. Every read checks the bytes left
// first and can fail; a reader that failed once stays failed, so a run of
// reads can be checked once at its end. Nothing is ever read past the span.
#pragma once

#include "asfsave.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace asf {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  // The small reads are inline: a packet walk makes a dozen per packet.
  bool U8(uint8_t& v);
  bool U16(uint16_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  // A GUID as files store it: Data1..Data3 little-endian, Data4 as is.
  bool Guid(GUID& g);
  // The next `size` bytes, without copying them.
  bool Bytes(uint64_t size, std::span<const uint8_t>& out);
  bool Skip(uint64_t size);
  // A reader over the next `size` bytes; this reader moves past them.
  bool Sub(uint64_t size, ByteReader& out);
  // A value of 0, 1, 2 or 4 bytes, chosen by a two-bit length type
  // (0: absent, 1: BYTE, 2: WORD, 3: DWORD), as data packets use.
  bool Sized(unsigned lengthType, uint32_t& v);

  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  bool Failed() const { return failed_; }
  bool Ok() const { return !failed_; }
  std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }

 private:
  bool Take(size_t size, const uint8_t*& p);

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Single values from a buffer already known to be long enough.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4)) << 32;
}
GUID LoadGuid(const uint8_t* p);

inline bool ByteReader::Take(size_t size, const uint8_t*& p) {
  if (failed_ || size > Remaining()) {
    failed_ = true;
    return false;
  }
  p = data_.data() + pos_;
  pos_ += size;
  return true;
}

inline bool ByteReader::U8(uint8_t& v) {
  const uint8_t* p;
  if (!Take(1, p)) return false;
  v = p[0];
  return true;
}

inline bool ByteReader::U16(uint16_t& v) {
  const uint8_t* p;
  if (!Take(2, p)) return false;
  v = LoadU16(p);
  return true;
}

inline bool ByteReader::U32(uint32_t& v) {
  const uint8_t* p;
  if (!Take(4, p)) return false;
  v = LoadU32(p);
  return true;
}

inline bool ByteReader::Sized(unsigned lengthType, uint32_t& v) {
  switch (lengthType & 3) {
    case 0: v = 0; return Ok();
    case 1: {
      uint8_t b;
      if (!U8(b)) return false;
      v = b;
      return true;
    }
    case 2: {
      uint16_t w;
      if (!U16(w)) return false;
      v = w;
      return true;
    }
    default: return U32(v);
  }
}

}  // namespace asf
