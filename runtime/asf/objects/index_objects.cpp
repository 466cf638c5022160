#include "asf/objects/index_objects.h"

#include "wm_types.h"

namespace asf {

void IndexParameters::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  if (specifiers.empty()) out.MarkFailed();
  out.U32(intervalMs);
  CheckedU16(out, specifiers.size());
  for (const IndexSpecifier& s : specifiers) {
    out.U16(s.stream);
    out.U16(s.indexType);
  }
}

bool IndexParameters::Parse(ByteReader& body) {
  uint16_t count = 0;
  body.U32(intervalMs);
  body.U16(count);
  if (!body.Ok() || count * kIndexSpecifierSize > body.Remaining()) return false;
  specifiers.assign(count, IndexSpecifier{});
  for (IndexSpecifier& s : specifiers) {
    body.U16(s.stream);
    body.U16(s.indexType);
  }
  return body.Ok();
}

void SimpleIndexObject::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  if (entries.size() > UINT32_MAX) out.MarkFailed();
  out.Guid(fileId);
  out.U64(intervalTicks);
  out.U32(maxPacketCount);
  out.U32(static_cast<uint32_t>(entries.size()));
  for (const SimpleIndexEntry& e : entries) {
    out.U32(e.packet);
    out.U16(e.packetCount);
  }
}

bool SimpleIndexObject::Parse(ByteReader& body) {
  uint32_t count = 0;
  body.Guid(fileId);
  body.U64(intervalTicks);
  body.U32(maxPacketCount);
  if (!body.U32(count) || count * kSimpleIndexEntrySize > body.Remaining()) return false;
  entries.assign(count, SimpleIndexEntry{});
  for (SimpleIndexEntry& e : entries) {
    body.U32(e.packet);
    body.U16(e.packetCount);
  }
  return body.Ok();
}

bool SimpleIndexObject::operator==(const SimpleIndexObject& o) const {
  return IsEqualGuid(fileId, o.fileId) && intervalTicks == o.intervalTicks &&
         maxPacketCount == o.maxPacketCount && entries == o.entries;
}

}  // namespace asf
