// Data packets of one fixed size: several payloads per packet, media objects
// larger than the room left fragmented across packets, each payload carrying
// its object's size, presentation time and key frame flag. Knows nothing of
// codecs; the muxer hands it media objects in send order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace asf {

struct MediaObject {
  uint8_t streamNumber = 0;     // 1..127
  uint8_t objectNumber = 0;     // per stream, counts up and wraps
  bool keyFrame = false;
  uint32_t presentationMs = 0;  // preroll included
  uint32_t sendMs = 0;          // when the object is due, preroll not included
  std::span<const uint8_t> data;
};

class PacketWriter {
 public:
  explicit PacketWriter(uint32_t packetSize);

  // Adds one object; packets it completes are appended to `out`, whole.
  void Add(const MediaObject& object, std::vector<uint8_t>& out);
  // Pads and appends the packet in progress, if it holds anything.
  void Flush(std::vector<uint8_t>& out);

  uint32_t PacketSize() const { return packetSize_; }
  uint64_t PacketCount() const { return packetCount_; }
  // Send time of the last packet completed, in milliseconds.
  uint32_t LastSendMs() const { return lastSendMs_; }

 private:
  void Start(uint32_t sendMs);
  void Finish(std::vector<uint8_t>& out);

  uint32_t packetSize_;
  std::vector<uint8_t> packet_;  // the packet in progress, packetSize_ bytes
  uint32_t used_ = 0;            // bytes of packet_ filled; 0 when none is in progress
  uint32_t payloads_ = 0;
  uint32_t sendMs_ = 0;          // send time of the packet in progress
  uint32_t lastPayloadSendMs_ = 0;
  uint32_t lastSendMs_ = 0;
  uint64_t packetCount_ = 0;
};

}  // namespace asf
