#include "runtime/asf/objects/codec_list.h"

namespace asf {
namespace {
// Type, name length, description length, information length (2 each).
constexpr uint64_t kCodecEntryMinSize = 8;
}  // namespace

uint64_t CodecList::Size() const {
  uint64_t size = kCodecListFixedSize;
  for (const CodecEntry& c : entries)
    size += kCodecEntryMinSize + TerminatedBytes(c.name) + TerminatedBytes(c.description) +
            c.information.size();
  return size;
}

void CodecList::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  if (entries.size() > UINT32_MAX) out.MarkFailed();
  out.Guid(kReserved2);
  out.U32(static_cast<uint32_t>(entries.size()));
  for (const CodecEntry& c : entries) {
    out.U16(c.type);
    CheckedU16(out, c.name.size() + 1);  // in characters, terminator included
    TerminatedUtf16(out, c.name);
    CheckedU16(out, c.description.size() + 1);
    TerminatedUtf16(out, c.description);
    CheckedU16(out, c.information.size());  // in bytes
    out.Bytes(c.information);
  }
}

bool CodecList::Parse(ByteReader& body) {
  GUID reserved;
  uint32_t count = 0;
  body.Guid(reserved);
  if (!body.U32(count) || count * kCodecEntryMinSize > body.Remaining()) return false;
  entries.clear();
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t type = 0, nameLength = 0, descriptionLength = 0, infoLength = 0;
    std::span<const uint8_t> name, description, info;
    body.U16(type);
    body.U16(nameLength);  // characters
    body.Bytes(uint64_t{nameLength} * 2, name);
    body.U16(descriptionLength);
    body.Bytes(uint64_t{descriptionLength} * 2, description);
    body.U16(infoLength);  // bytes
    if (!body.Bytes(infoLength, info)) return false;
    CodecEntry& entry = entries.emplace_back();
    entry.type = type;
    entry.name = DecodeUtf16(name);
    entry.description = DecodeUtf16(description);
    entry.information.assign(info.begin(), info.end());
  }
  return true;
}

}  // namespace asf
