// What a test needs of a WMV3 picture's header as our encoder writes it
// (progressive, no range reduction, no frame interpolation): FRMCNT (2
// bits), PTYPE (1: 0 an I picture), BF (7, I pictures only), PQINDEX (5),
// HALFQP (1, PQINDEX 8 and finer), PQUANTIZER (1, QUANTIZER explicit).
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

// The quantiser a picture says it is coded with, where the sequence's
// QUANTIZER is explicit.
struct PictureQuantiser {
  int pqIndex = 0;  // 0 when the packet is too short
  bool halfQp = false;
  bool nonUniform = false;
};
inline PictureQuantiser QuantiserOf(const std::vector<uint8_t>& packet) {
  PictureQuantiser q;
  if (packet.size() < 3) return q;
  const uint32_t bits = uint32_t(packet[0]) << 16 | uint32_t(packet[1]) << 8 | packet[2];
  const int after = (bits >> 21 & 1) == 0 ? 15 : 8;  // the bits up to PQINDEX's end
  q.pqIndex = static_cast<int>(bits >> (24 - after) & 31);
  int next = after;
  if (q.pqIndex <= 8) q.halfQp = (bits >> (23 - next++) & 1) != 0;
  q.nonUniform = (bits >> (23 - next) & 1) == 0;
  return q;
}

// BF of an I picture (0 .. 127, the buffer's fullness in 128ths), -1 for a
// P picture or a packet too short.
inline int BufferFullnessOf(const std::vector<uint8_t>& packet) {
  if (packet.size() < 2) return -1;
  const uint32_t bits = uint32_t(packet[0]) << 8 | packet[1];
  if (bits >> 13 & 1) return -1;
  return static_cast<int>(bits >> 6 & 127);
}

}  // namespace wmv3_test
