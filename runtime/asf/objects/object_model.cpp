#include "runtime/asf/objects/object_model.h"

namespace asf {

std::u16string DecodeUtf16(std::span<const uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(LoadU16(&bytes[i])));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

bool NextChild(ByteReader& parent, ChildObject& child) {
  child.offset = parent.Position();
  uint64_t size = 0;
  if (!parent.Guid(child.id) || !parent.U64(size)) return false;
  if (size < kObjectHeaderSize) return false;
  child.size = size;
  return parent.Sub(size - kObjectHeaderSize, child.body);
}

bool KeptObject::operator==(const KeptObject& other) const {
  return SameGuid(id, other.id) && bytes == other.bytes;
}

KeptObject Keep(const ChildObject& child, uint64_t parentOffset) {
  KeptObject kept;
  kept.id = child.id;
  kept.place = {parentOffset + child.offset, child.size};
  ByteWriter out;
  out.Guid(child.id);
  out.U64(child.size);
  out.Bytes(child.body.Rest());
  kept.bytes = std::move(out.Data());
  return kept;
}

void RenderKept(ObjectWriter& parent, const KeptObject& kept) {
  ObjectWriter object(parent.Out(), kept.id, &parent, kept.bytes.size());
  if (kept.bytes.size() < kObjectHeaderSize) {
    parent.Out().MarkFailed();
    return;
  }
  object.Out().Bytes(std::span(kept.bytes).subspan(kObjectHeaderSize));
}

}  // namespace asf
