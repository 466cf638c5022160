// The payloads of one data packet: error correction data, payload parsing
// information, then one payload or several, each possibly compressed (a run
// of small media objects sharing one payload header).
#include "asf/asf_parser.h"

#include "asf/byte_reader.h"

namespace asf {
namespace {

constexpr HRESULT kBadPacket = WM_E_INVALID_DATA;

// Field length types of the payload parsing information.
struct LengthTypes {
  unsigned replicatedData;
  unsigned offsetIntoObject;
  unsigned mediaObjectNumber;
  unsigned streamNumber;
};

// Reads the packet's leading fields; on success `payloads` covers the bytes
// between them and the padding.
bool ReadPacketHeader(std::span<const uint8_t> packet, uint8_t& lengthFlags, LengthTypes& types,
                      ByteReader& payloads) {
  ByteReader r(packet);
  uint8_t first = 0;
  if (!r.U8(first)) return false;
  if (first & 0x80) {
    // Error correction data: its length in the low four bits; the length
    // type bits must be zero (no other layout is defined).
    if ((first & 0x60) != 0) return false;
    if (!r.Skip(first & 0x0F) || !r.U8(lengthFlags)) return false;
  } else {
    lengthFlags = first;
  }
  uint8_t properties = 0;
  uint32_t packetLength = 0, sequence = 0, padding = 0, sendTime = 0;
  uint16_t duration = 0;
  r.U8(properties);
  r.Sized(lengthFlags >> 5, packetLength);
  r.Sized(lengthFlags >> 1, sequence);
  r.Sized(lengthFlags >> 3, padding);
  r.U32(sendTime);
  r.U16(duration);
  if (!r.Ok()) return false;
  types = {properties & 3u, (properties >> 2) & 3u, (properties >> 4) & 3u, (properties >> 6) & 3u};
  // Stream numbers are one byte in every layout that is defined.
  if (types.streamNumber != 1) return false;
  if (((lengthFlags >> 5) & 3) == 0) packetLength = static_cast<uint32_t>(packet.size());
  const size_t at = r.Position();
  if (packetLength > packet.size() || packetLength < at) return false;
  // Producers disagree on a packet that states a length shorter than the
  // file's packets: for some the padding lies inside that length, for others
  // it is what fills the packet up after it.
  size_t end;
  if (packetLength < packet.size() && uint64_t{packetLength} + padding == packet.size())
    end = packetLength;
  else if (padding <= packetLength - at)
    end = packetLength - padding;
  else
    return false;
  payloads = ByteReader(packet.subspan(at, end - at));
  return true;
}

// The fields every payload starts with.
struct PayloadStart {
  uint8_t streamByte = 0;
  uint32_t mediaObject = 0;
  uint32_t offsetOrTime = 0;
  uint32_t replicatedLength = 0;
};

bool ReadPayloadStart(ByteReader& r, const LengthTypes& types, PayloadStart& p) {
  uint32_t streamField = 0;
  r.Sized(types.streamNumber, streamField);
  r.Sized(types.mediaObjectNumber, p.mediaObject);
  r.Sized(types.offsetIntoObject, p.offsetOrTime);
  r.Sized(types.replicatedData, p.replicatedLength);
  p.streamByte = static_cast<uint8_t>(streamField);
  // Replicated data is absent, one byte (compressed payload) or at least the
  // object size and presentation time.
  return r.Ok() && (p.replicatedLength <= 1 || p.replicatedLength >= 8);
}

Payload Describe(const PayloadStart& start) {
  Payload payload;
  payload.stream = start.streamByte & 0x7F;
  payload.keyFrame = (start.streamByte & 0x80) != 0;
  payload.mediaObject = start.mediaObject;
  return payload;
}

// A payload whose replicated data is at least 8 bytes long: one fragment of
// one media object.
void ReportFragment(const PayloadStart& start, std::span<const uint8_t> replicated,
                    uint32_t length, PayloadSink* sink) {
  if (!sink) return;
  Payload payload = Describe(start);
  payload.offsetInObject = start.offsetOrTime;
  if (replicated.size() >= 8) {
    payload.objectSize = LoadU32(replicated.data());
    payload.presentationTime = LoadU32(replicated.data() + 4);
    payload.hasTime = true;
  }
  payload.length = length;
  sink->OnPayload(payload);
}

// The sub-payloads of a compressed payload: each a whole media object, the
// first at the payload's presentation time, the next ones `delta` apart.
bool ReadCompressed(const PayloadStart& start, uint8_t delta, ByteReader data, PayloadSink* sink) {
  Payload payload = Describe(start);
  payload.hasTime = true;
  uint32_t time = start.offsetOrTime;
  while (data.Remaining() > 0) {
    uint8_t length = 0;
    if (!data.U8(length) || !data.Skip(length)) return false;
    if (sink) {
      payload.objectSize = length;
      payload.length = length;
      payload.presentationTime = time;
      sink->OnPayload(payload);
      ++payload.mediaObject;
    }
    time += delta;
  }
  return true;
}

bool ReadSinglePayload(ByteReader& r, const LengthTypes& types, PayloadSink* sink) {
  PayloadStart start;
  if (!ReadPayloadStart(r, types, start)) return false;
  if (start.replicatedLength == 1) {
    uint8_t delta = 0;
    if (!r.U8(delta)) return false;
    return ReadCompressed(start, delta, ByteReader(r.Rest()), sink);
  }
  std::span<const uint8_t> replicated;
  if (!r.Bytes(start.replicatedLength, replicated)) return false;
  ReportFragment(start, replicated, static_cast<uint32_t>(r.Remaining()), sink);
  return true;
}

bool ReadMultiplePayloads(ByteReader& r, const LengthTypes& types, PayloadSink* sink) {
  uint8_t flags = 0;
  if (!r.U8(flags)) return false;
  const unsigned count = flags & 0x3F;
  const unsigned lengthType = flags >> 6;
  if (lengthType == 0) return false;  // each payload needs its length
  for (unsigned i = 0; i < count; ++i) {
    PayloadStart start;
    if (!ReadPayloadStart(r, types, start)) return false;
    uint8_t delta = 0;
    std::span<const uint8_t> replicated;
    if (start.replicatedLength == 1 ? !r.U8(delta) : !r.Bytes(start.replicatedLength, replicated))
      return false;
    uint32_t length = 0;
    ByteReader data;
    if (!r.Sized(lengthType, length) || !r.Sub(length, data)) return false;
    if (start.replicatedLength == 1) {
      if (!ReadCompressed(start, delta, data, sink)) return false;
    } else {
      ReportFragment(start, replicated, length, sink);
    }
  }
  return true;
}

bool WalkPacket(std::span<const uint8_t> packet, PayloadSink* sink) {
  uint8_t lengthFlags = 0;
  LengthTypes types;
  ByteReader payloads;
  if (!ReadPacketHeader(packet, lengthFlags, types, payloads)) return false;
  return (lengthFlags & 1) ? ReadMultiplePayloads(payloads, types, sink)
                           : ReadSinglePayload(payloads, types, sink);
}

}  // namespace

HRESULT ParsePacket(std::span<const uint8_t> packet, PayloadSink& sink) noexcept {
  // Checked whole first, so that a broken packet reports nothing.
  if (!WalkPacket(packet, nullptr)) return kBadPacket;
  WalkPacket(packet, &sink);
  return S_OK;
}

}  // namespace asf
