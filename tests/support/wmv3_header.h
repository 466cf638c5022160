// What a test needs of a WMV3 picture's header as our encoder writes it
// (progressive, no range reduction, no frame interpolation): FRMCNT (2
// bits), PTYPE (1: 0 an I picture), BF (7, I pictures only), PQINDEX (5).
#pragma once

#include <cstdint>
#include <vector>

namespace wmv3_test {

// PQINDEX of a picture (1 .. 31), 0 when the packet is too short.
inline int PqIndexOf(const std::vector<uint8_t>& packet) {
  if (packet.size() < 2) return 0;
  const uint32_t bits = uint32_t(packet[0]) << 8 | packet[1];
  const bool intra = (bits >> 13 & 1) == 0;
  return static_cast<int>(intra ? bits >> 1 & 31 : bits >> 8 & 31);
}

}  // namespace wmv3_test
