#include "runtime/asf/index_writer.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/byte_writer.h"
#include "runtime/asf/object_writer.h"

#include <algorithm>

namespace asf {

bool WriteSimpleIndex(const GUID& fileId, const SimpleIndex& index, std::vector<uint8_t>& out,
                      uint32_t intervalMs) {
  SimpleIndexObject object;
  object.fileId = fileId;
  object.intervalTicks = uint64_t{intervalMs} * kUnitsPerMillisecond;
  for (const SimpleIndexEntry& e : index.entries)
    object.maxPacketCount = std::max<uint32_t>(object.maxPacketCount, e.packetCount);
  object.entries = index.entries;
  return RenderObject(object, out);
}

namespace {

// Block offsets are 32-bit, counted from each block's position; a new block
// starts where an offset no longer fits (past 4 GiB of data) or would go back.
struct Block {
  size_t firstEntry;
  size_t entryCount;
  std::vector<uint64_t> positions;
};

std::vector<Block> SplitIntoBlocks(std::span<const IndexedStream> streams, size_t entries) {
  std::vector<Block> blocks;
  for (size_t i = 0; i < entries; ++i) {
    bool fits = !blocks.empty();
    for (size_t s = 0; fits && s < streams.size(); ++s) {
      const uint64_t offset = streams[s].offsets[i];
      const uint64_t position = blocks.back().positions[s];
      fits = offset >= position && offset - position <= UINT32_MAX;
    }
    if (!fits) {
      Block block{i, 0, {}};
      for (const IndexedStream& s : streams) block.positions.push_back(s.offsets[i]);
      blocks.push_back(std::move(block));
    }
    ++blocks.back().entryCount;
  }
  return blocks;
}

}  // namespace

bool WriteIndexObject(std::span<const IndexedStream> streams, std::vector<uint8_t>& out,
                      uint32_t intervalMs) {
  if (streams.empty() || streams.size() > UINT16_MAX) return false;
  const size_t entries = streams[0].offsets.size();
  for (const IndexedStream& s : streams)
    if (s.offsets.size() != entries) return false;
  IndexObject object;
  object.intervalMs = intervalMs;
  for (const IndexedStream& s : streams) object.specifiers.push_back({s.stream, s.indexType});
  for (const Block& block : SplitIntoBlocks(streams, entries)) {
    IndexBlock& rendered = object.blocks.emplace_back();
    rendered.positions = block.positions;
    rendered.offsets.reserve(block.entryCount * streams.size());
    for (size_t i = block.firstEntry; i < block.firstEntry + block.entryCount; ++i)
      for (size_t s = 0; s < streams.size(); ++s)
        rendered.offsets.push_back(static_cast<uint32_t>(streams[s].offsets[i] - block.positions[s]));
  }
  return RenderObject(object, out);
}

IndexParameters IndexParametersOf(std::span<const IndexedStream> streams, uint32_t intervalMs) {
  IndexParameters p;
  p.intervalMs = intervalMs;
  for (const IndexedStream& s : streams) p.specifiers.push_back({s.stream, s.indexType});
  return p;
}

}  // namespace asf
