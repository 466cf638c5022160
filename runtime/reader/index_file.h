// Indexing a closed file in place. The media data is never written: the new
// index objects go after the data (replacing the Simple Index and Index
// objects already there, keeping any other object), and only then are the
// Index Parameters and File Properties in the header brought up to date, so
// a file whose indexing stops part way still plays.
#pragma once

#include "runtime/asf/index_builder.h"

#include <cstdint>
#include <vector>

namespace rt {

// What indexing changes in a file.
struct IndexPlan {
  // Everything from tailOffset on is replaced by `tail`, after which the file
  // ends.
  uint64_t tailOffset = 0;
  std::vector<uint8_t> tail;
  // The File Properties Object's offset and its fields as they must become.
  uint64_t filePropertiesOffset = 0;
  uint64_t fileSize = 0;
  uint64_t dataPackets = 0;
  uint32_t flags = 0;
  // The header's Index Parameters Object as it must become to describe the
  // Index Object of the tail; empty when it stays as it is (no Index Object,
  // or no object of the right size to write over: a header keeps its size).
  uint64_t indexParametersOffset = 0;
  std::vector<uint8_t> indexParameters;
};

// Works out the plan for the file in `source` (reads only).
HRESULT PlanIndex(asf::Source& source, asf::WalkProgress* progress, IndexPlan& plan,
                  const asf::WalkThreads& threads = {}) noexcept;

// Indexes the file at `path`: E_ABORT when progress stops it before anything
// was written.
HRESULT IndexFile(const WCHAR* path, asf::WalkProgress* progress) noexcept;

}  // namespace rt
