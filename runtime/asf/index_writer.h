// The index objects an indexed file carries after its data: a Simple Index
// Object per video stream (key frame -> packet number and packet count, one
// entry per interval), and for files without video an Index Object (for each
// audio stream, the packet where the data of an interval starts).
#pragma once

#include "runtime/asf/objects/index_objects.h"
#include "asfsave.h"

#include <cstdint>
#include <span>
#include <vector>

namespace asf {

// The index's interval; a file whose index would be too large at it (a long
// gap between its times) gets a longer one, a whole number of these.
inline constexpr uint32_t kIndexIntervalMs = 1000;
inline constexpr uint64_t kIndexIntervalTicks = uint64_t{kIndexIntervalMs} * 10000;  // 100 ns

// Index types of the Index Object.
inline constexpr uint16_t kIndexNearestPastDataPacket = 1;
inline constexpr uint16_t kIndexNearestPastMediaObject = 2;
inline constexpr uint16_t kIndexNearestPastCleanpoint = 3;

struct SimpleIndex {
  uint16_t stream = 0;
  std::vector<SimpleIndexEntry> entries;
};

// One stream of an Index Object: for each interval the byte offset of a
// packet, counted from the first data packet.
struct IndexedStream {
  uint16_t stream = 0;
  uint16_t indexType = kIndexNearestPastDataPacket;
  std::vector<uint64_t> offsets;
};

// The objects' bytes, GUID and size included, with entries `intervalMs`
// apart. All streams of an Index Object must have as many offsets as the
// first; false when they do not.
bool WriteSimpleIndex(const GUID& fileId, const SimpleIndex& index, std::vector<uint8_t>& out,
                      uint32_t intervalMs = kIndexIntervalMs);
bool WriteIndexObject(std::span<const IndexedStream> streams, std::vector<uint8_t>& out,
                      uint32_t intervalMs = kIndexIntervalMs);

// The Index Parameters that go with the Index Object of these streams (their
// offsets do not matter): the writer reserves them for the sound streams of a
// file without video, which is what the indexer gives such a file, and the
// indexer writes them over what a header has.
IndexParameters IndexParametersOf(std::span<const IndexedStream> streams,
                                  uint32_t intervalMs = kIndexIntervalMs);

}  // namespace asf
