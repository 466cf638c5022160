// The index objects: the Index Parameters Object of the Header Extension and
// the Simple Index Object after the data. The Index Parameters give, for the
// Index Object after the data, its interval and for each stream it indexes
// the stream's number and index type, in the order and with the values that
// Index Object lists them. Readers take the Index Object's layout from it, so
// the two must agree.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/object_model.h"

#include <vector>

namespace asf {

struct IndexSpecifier {
  uint16_t stream = 0;
  uint16_t indexType = 0;
  bool operator==(const IndexSpecifier&) const = default;
};

struct IndexParameters {
  uint32_t intervalMs = 0;
  std::vector<IndexSpecifier> specifiers;  // at least one: an Index Object indexes a stream

  static const GUID& Id() { return kIndexParametersObject; }
  uint64_t Size() const { return kIndexParametersFixedSize + kIndexSpecifierSize * uint64_t{specifiers.size()}; }
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const IndexParameters&) const = default;
};

struct SimpleIndexEntry {
  uint32_t packet = 0;
  uint16_t packetCount = 0;
  bool operator==(const SimpleIndexEntry&) const = default;
};

// One per video stream: for each interval the packet of the key frame before
// it and the packets that frame spans.
struct SimpleIndexObject {
  GUID fileId{};
  uint64_t intervalTicks = 0;     // 100-ns units
  uint32_t maxPacketCount = 0;    // the largest packetCount of the entries
  std::vector<SimpleIndexEntry> entries;

  static const GUID& Id() { return kSimpleIndexObject; }
  uint64_t Size() const { return kSimpleIndexHeaderSize + kSimpleIndexEntrySize * uint64_t{entries.size()}; }
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const SimpleIndexObject&) const;
};

// One block of an Index Object: for each stream where the block starts (a
// byte offset from the first data packet), and for each interval of the
// block, stream by stream, the 32-bit offsets from those starts.
struct IndexBlock {
  std::vector<uint64_t> positions;   // one per specifier
  std::vector<uint32_t> offsets;     // entry count x specifiers, entry by entry
  bool operator==(const IndexBlock&) const = default;
};

struct IndexObject {
  uint32_t intervalMs = 0;
  std::vector<IndexSpecifier> specifiers;  // 1..65535, as the Index Parameters list them
  std::vector<IndexBlock> blocks;

  static const GUID& Id() { return kIndexObject; }
  uint64_t Size() const;
  // Fails the writer for a block whose sizes do not match the specifiers.
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const IndexObject&) const = default;
};

}  // namespace asf
