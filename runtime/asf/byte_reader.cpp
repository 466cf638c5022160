#include "runtime/asf/byte_reader.h"

namespace asf {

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

GUID LoadGuid(const uint8_t* p) {
  GUID g;
  g.Data1 = LoadU32(p);
  g.Data2 = LoadU16(p + 4);
  g.Data3 = LoadU16(p + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}

}  // namespace asf
