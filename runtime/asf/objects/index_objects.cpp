#include "runtime/asf/objects/index_objects.h"

#include "platform/wm_types.h"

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

uint64_t IndexObject::Size() const {
  const uint64_t streams = specifiers.size();
  uint64_t size = kIndexObjectFixedSize + kIndexSpecifierSize * streams;
  for (const IndexBlock& b : blocks) size += 4 + 8 * streams + 4 * uint64_t{b.offsets.size()};
  return size;
}

void IndexObject::Render(ObjectWriter& object) const {
  ByteWriter& out = object.Out();
  const size_t streams = specifiers.size();
  if (streams == 0 || streams > 0xFFFF || blocks.size() > UINT32_MAX) out.MarkFailed();
  out.U32(intervalMs);
  out.U16(static_cast<uint16_t>(streams));
  out.U32(static_cast<uint32_t>(blocks.size()));
  for (const IndexSpecifier& s : specifiers) {
    out.U16(s.stream);
    out.U16(s.indexType);
  }
  for (const IndexBlock& block : blocks) {
    const size_t entries = streams ? block.offsets.size() / streams : 0;
    if (block.positions.size() != streams || entries * streams != block.offsets.size() ||
        entries > UINT32_MAX)
      out.MarkFailed();
    out.U32(static_cast<uint32_t>(entries));
    for (uint64_t position : block.positions) out.U64(position);
    for (uint32_t offset : block.offsets) out.U32(offset);
  }
}

bool IndexObject::Parse(ByteReader& body) {
  uint16_t streams = 0;
  uint32_t blockCount = 0;
  body.U32(intervalMs);
  body.U16(streams);
  if (!body.U32(blockCount) || streams == 0 ||
      uint64_t{streams} * kIndexSpecifierSize > body.Remaining())
    return false;
  specifiers.assign(streams, IndexSpecifier{});
  for (IndexSpecifier& s : specifiers) {
    body.U16(s.stream);
    body.U16(s.indexType);
  }
  // Each block takes at least its entry count and its positions.
  if (!body.Ok() || blockCount * (4 + 8 * uint64_t{streams}) > body.Remaining()) return false;
  blocks.assign(blockCount, IndexBlock{});
  for (IndexBlock& block : blocks) {
    uint32_t entries = 0;
    body.U32(entries);
    block.positions.assign(streams, 0);
    for (uint64_t& position : block.positions) body.U64(position);
    if (!body.Ok() || uint64_t{entries} * streams * 4 > body.Remaining()) return false;
    block.offsets.assign(uint64_t{entries} * streams, 0);
    for (uint32_t& offset : block.offsets) body.U32(offset);
  }
  return body.Ok();
}

bool SimpleIndexObject::operator==(const SimpleIndexObject& o) const {
  return IsEqualGuid(fileId, o.fileId) && intervalTicks == o.intervalTicks &&
         maxPacketCount == o.maxPacketCount && entries == o.entries;
}

}  // namespace asf
