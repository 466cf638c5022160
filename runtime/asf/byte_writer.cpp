#include "runtime/asf/byte_writer.h"


namespace asf {

void ByteWriter::U16(uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  bytes_.insert(bytes_.end(), b, b + 2);
}

void ByteWriter::U32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  bytes_.insert(bytes_.end(), b, b + 4);
}

void ByteWriter::U64(uint64_t v) {
  uint8_t b[8];
  StoreU64(b, v);
  bytes_.insert(bytes_.end(), b, b + 8);
}

void ByteWriter::Guid(const GUID& g) {
  U32(g.Data1);
  U16(g.Data2);
  U16(g.Data3);
  bytes_.insert(bytes_.end(), g.Data4, g.Data4 + 8);
}

void ByteWriter::Bytes(std::span<const uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void ByteWriter::Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (size) bytes_.insert(bytes_.end(), p, p + size);
}

void ByteWriter::Utf16(std::u16string_view text) {
  for (char16_t c : text) U16(static_cast<uint16_t>(c));
}

void ByteWriter::PatchU16(size_t offset, uint16_t v) {
  if (offset > bytes_.size() || bytes_.size() - offset < 2) {
    MarkFailed();
    return;
  }
  StoreU16(bytes_.data() + offset, v);
}

void ByteWriter::PatchU32(size_t offset, uint32_t v) {
  if (offset > bytes_.size() || bytes_.size() - offset < 4) {
    MarkFailed();
    return;
  }
  StoreU32(bytes_.data() + offset, v);
}

void ByteWriter::PatchU64(size_t offset, uint64_t v) {
  if (offset > bytes_.size() || bytes_.size() - offset < 8) {
    MarkFailed();
    return;
  }
  StoreU64(bytes_.data() + offset, v);
}

}  // namespace asf
