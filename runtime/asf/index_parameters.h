// The Index Parameters Object of the Header Extension: the interval of the
// Index Object after the data and, for each stream it indexes, the stream's
// number and index type, in the order and with the values that Index Object
// lists them. Readers take the Index Object's layout from it, so the two must
// agree.
#pragma once

#include <cstdint>
#include <vector>

namespace asf {

struct IndexSpecifier {
  uint16_t stream = 0;
  uint16_t indexType = 0;
  bool operator==(const IndexSpecifier&) const = default;
};

struct IndexParameters {
  uint32_t intervalMs = 0;
  std::vector<IndexSpecifier> specifiers;
  bool operator==(const IndexParameters&) const = default;
  // GUID, size, interval, specifier count, four bytes per specifier.
  uint64_t Size() const { return 24 + 4 + 2 + 4 * uint64_t{specifiers.size()}; }
};

}  // namespace asf
