#include "runtime/asf/packet_writer.h"

#include "runtime/asf/asf_layout.h"
#include "runtime/asf/byte_writer.h"

#include <algorithm>

namespace asf {

PacketWriter::PacketWriter(uint32_t packetSize)
    : packetSize_(std::max(packetSize, kPacketHeaderSize + kPayloadHeaderSize + 1)),
      packet_(packetSize_, 0) {}

void PacketWriter::Start(uint32_t sendMs) {
  std::fill(packet_.begin(), packet_.end(), 0);
  // Send times never go back: readers take a packet's send time as a lower
  // bound for everything after it.
  sendMs_ = std::max(sendMs, lastSendMs_);
  lastPayloadSendMs_ = sendMs_;
  uint8_t* p = packet_.data();
  p[0] = kErrorCorrectionFlags;  // two bytes of error correction data follow, zero
  p[3] = kLengthTypeFlags;
  p[4] = kPropertyFlags;
  used_ = kPacketHeaderSize;
  payloads_ = 0;
}

void PacketWriter::Finish(std::vector<uint8_t>& out) {
  uint8_t* p = packet_.data();
  StoreU16(p + kPacketPaddingOffset, static_cast<uint16_t>(packetSize_ - used_));
  StoreU32(p + kPacketSendTimeOffset, sendMs_);
  const uint32_t duration = lastPayloadSendMs_ - sendMs_;
  StoreU16(p + kPacketDurationOffset, static_cast<uint16_t>(std::min<uint32_t>(duration, 0xFFFF)));
  p[kPacketPayloadFlagsOffset] = static_cast<uint8_t>(kPayloadLengthWord | payloads_);
  out.insert(out.end(), packet_.begin(), packet_.end());
  lastSendMs_ = sendMs_;
  ++packetCount_;
  used_ = 0;
  payloads_ = 0;
}

void PacketWriter::Add(const MediaObject& object, std::vector<uint8_t>& out) {
  const size_t size = object.data.size();
  size_t offset = 0;
  // An empty object still travels as one empty payload, so its time is kept.
  for (;;) {
    if (used_ == 0) Start(object.sendMs);
    const uint32_t room = packetSize_ - used_;
    if (room < kPayloadHeaderSize + (size ? 1u : 0u) || payloads_ == kMaxPayloadsPerPacket) {
      Finish(out);
      continue;
    }
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(room - kPayloadHeaderSize, size - offset));
    uint8_t* p = packet_.data() + used_;
    p[0] = static_cast<uint8_t>((object.streamNumber & 0x7F) | (object.keyFrame ? kKeyFrameBit : 0));
    p[1] = object.objectNumber;
    StoreU32(p + 2, static_cast<uint32_t>(offset));
    p[6] = kReplicatedDataSize;
    StoreU32(p + 7, static_cast<uint32_t>(size));
    StoreU32(p + 11, object.presentationMs);
    StoreU16(p + 15, static_cast<uint16_t>(chunk));
    if (chunk) std::copy_n(object.data.data() + offset, chunk, p + kPayloadHeaderSize);
    used_ += kPayloadHeaderSize + chunk;
    ++payloads_;
    lastPayloadSendMs_ = std::max(lastPayloadSendMs_, object.sendMs);
    offset += chunk;
    if (offset >= size) break;
  }
}

void PacketWriter::Flush(std::vector<uint8_t>& out) {
  if (used_ != 0 && payloads_ != 0) Finish(out);
  used_ = 0;
}

}  // namespace asf
