#include "asf/byte_reader.h"

namespace asf {

bool ByteReader::Take(size_t size, const uint8_t*& p) {
  if (failed_ || size > Remaining()) {
    failed_ = true;
    return false;
  }
  p = data_.data() + pos_;
  pos_ += size;
  return true;
}

bool ByteReader::U8(uint8_t& v) {
  const uint8_t* p;
  if (!Take(1, p)) return false;
  v = p[0];
  return true;
}

bool ByteReader::U16(uint16_t& v) {
  const uint8_t* p;
  if (!Take(2, p)) return false;
  v = LoadU16(p);
  return true;
}

bool ByteReader::U32(uint32_t& v) {
  const uint8_t* p;
  if (!Take(4, p)) return false;
  v = LoadU32(p);
  return true;
}

bool ByteReader::U64(uint64_t& v) {
  const uint8_t* p;
  if (!Take(8, p)) return false;
  v = LoadU64(p);
  return true;
}

bool ByteReader::Guid(GUID& g) {
  const uint8_t* p;
  if (!Take(16, p)) return false;
  g = LoadGuid(p);
  return true;
}

bool ByteReader::Bytes(uint64_t size, std::span<const uint8_t>& out) {
  const uint8_t* p;
  // Compared as 64-bit first: a size beyond what a size_t holds is simply
  // more than there is.
  if (size > Remaining()) {
    failed_ = true;
    return false;
  }
  if (!Take(static_cast<size_t>(size), p)) return false;
  out = std::span<const uint8_t>(p, static_cast<size_t>(size));
  return true;
}

bool ByteReader::Skip(uint64_t size) {
  std::span<const uint8_t> ignored;
  return Bytes(size, ignored);
}

bool ByteReader::Sub(uint64_t size, ByteReader& out) {
  std::span<const uint8_t> bytes;
  if (!Bytes(size, bytes)) return false;
  out = ByteReader(bytes);
  return true;
}

bool ByteReader::Sized(unsigned lengthType, uint32_t& v) {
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

GUID LoadGuid(const uint8_t* p) {
  GUID g;
  g.Data1 = LoadU32(p);
  g.Data2 = LoadU16(p + 4);
  g.Data3 = LoadU16(p + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}

}  // namespace asf
