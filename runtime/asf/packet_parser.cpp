// The payloads of one data packet: error correction data, payload parsing
// information, then one payload or several, each possibly compressed (a run
// of small media objects sharing one payload header).
#include "runtime/asf/asf_parser.h"

#include "runtime/asf/byte_reader.h"

namespace asf {
namespace {

constexpr HRESULT kBadPacket = WM_E_INVALID_DATA;

// Field length types of the payload parsing information.
struct LengthTypes {
  unsigned replicatedData;
  unsigned offsetIntoObject;
  unsigned mediaObjectNumber;
  unsigned streamNumber;
  // The layout nearly every file uses: a BYTE stream, a BYTE media object
  // number, a DWORD offset and a BYTE replicated data length.
  bool common;
};

constexpr uint8_t kCommonPayloadProperties = 0x5D;
constexpr size_t kCommonPayloadStart = 1 + 1 + 4 + 1;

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
  types = {properties & 3u, (properties >> 2) & 3u, (properties >> 4) & 3u, (properties >> 6) & 3u,
           properties == kCommonPayloadProperties};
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

// The fields every payload starts with. No member initialisers: the pending
// payloads of a packet hold one each and are not cleared per packet.
struct PayloadStart {
  uint8_t streamByte;
  uint32_t mediaObject;
  uint32_t offsetOrTime;
  uint32_t replicatedLength;
};

bool ReadPayloadStart(ByteReader& r, const LengthTypes& types, PayloadStart& p) {
  if (types.common) {
    // The fields at fixed places, checked once: what most packets of most
    // files take, so the walk spends the least on it.
    std::span<const uint8_t> f;
    if (!r.Bytes(kCommonPayloadStart, f)) return false;
    p.streamByte = f[0];
    p.mediaObject = f[1];
    p.offsetOrTime = LoadU32(f.data() + 2);
    p.replicatedLength = f[6];
    return p.replicatedLength <= 1 || p.replicatedLength >= 8;
  }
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

// What a packet has to report, held back until the whole packet has checked
// out: a broken packet reports nothing. One entry per payload of the packet
// (at most 63, the payload count has six bits); a compressed payload is kept
// as its run of sub-payloads, already checked, and told out one by one.
class PendingPayloads {
 public:
  void Fragment(const PayloadStart& start, std::span<const uint8_t> replicated, uint32_t length) {
    Entry& e = entries_[count_++];
    e.start = start;
    e.compressed = false;
    e.length = length;
    e.objectSize = replicated.size() >= 8 ? LoadU32(replicated.data()) : 0;
    e.time = replicated.size() >= 8 ? LoadU32(replicated.data() + 4) : 0;
    e.hasTime = replicated.size() >= 8;
  }
  void Compressed(const PayloadStart& start, uint8_t delta, std::span<const uint8_t> run) {
    Entry& e = entries_[count_++];
    e.start = start;
    e.compressed = true;
    e.delta = delta;
    e.run = run.data();
    e.runSize = run.size();
  }
  void Commit(PayloadSink& sink) const {
    for (size_t i = 0; i < count_; ++i) {
      const Entry& e = entries_[i];
      if (e.compressed)
        CommitCompressed(e, sink);
      else
        CommitFragment(e, sink);
    }
  }

 private:
  // Filled before use only: left uninitialised, so a packet costs no more
  // than the payloads it has.
  struct Entry {
    PayloadStart start;
    bool compressed;
    bool hasTime;
    uint8_t delta;
    uint32_t length, objectSize, time;
    const uint8_t* run;  // a compressed payload's sub-payloads
    size_t runSize;
  };
  static constexpr size_t kMaxPayloads = 63;

  static void CommitFragment(const Entry& e, PayloadSink& sink) {
    Payload payload = Describe(e.start);
    payload.offsetInObject = e.start.offsetOrTime;
    payload.objectSize = e.objectSize;
    payload.presentationTime = e.time;
    payload.hasTime = e.hasTime;
    payload.length = e.length;
    sink.OnPayload(payload);
  }
  // Each sub-payload a whole media object, the first at the payload's
  // presentation time, the next ones `delta` apart.
  static void CommitCompressed(const Entry& e, PayloadSink& sink) {
    Payload payload = Describe(e.start);
    payload.hasTime = true;
    payload.presentationTime = e.start.offsetOrTime;
    for (size_t at = 0; at < e.runSize; at += size_t{e.run[at]} + 1) {
      payload.objectSize = payload.length = e.run[at];
      sink.OnPayload(payload);
      ++payload.mediaObject;
      payload.presentationTime += e.delta;
    }
  }

  Entry entries_[kMaxPayloads];
  size_t count_ = 0;
};

// A compressed payload's data is a run of sub-payloads, each a length byte
// and that many bytes; the run must end exactly with the data.
bool CheckCompressedRun(std::span<const uint8_t> run) {
  size_t at = 0;
  while (at < run.size()) {
    const size_t next = at + 1 + run[at];
    if (next > run.size()) return false;
    at = next;
  }
  return true;
}

bool ReadSinglePayload(ByteReader& r, const LengthTypes& types, PendingPayloads& out) {
  PayloadStart start{};
  if (!ReadPayloadStart(r, types, start)) return false;
  if (start.replicatedLength == 1) {
    uint8_t delta = 0;
    if (!r.U8(delta) || !CheckCompressedRun(r.Rest())) return false;
    out.Compressed(start, delta, r.Rest());
    return true;
  }
  std::span<const uint8_t> replicated;
  if (!r.Bytes(start.replicatedLength, replicated)) return false;
  out.Fragment(start, replicated, static_cast<uint32_t>(r.Remaining()));
  return true;
}

bool ReadMultiplePayloads(ByteReader& r, const LengthTypes& types, PendingPayloads& out) {
  uint8_t flags = 0;
  if (!r.U8(flags)) return false;
  const unsigned count = flags & 0x3F;
  const unsigned lengthType = flags >> 6;
  if (lengthType == 0) return false;  // each payload needs its length
  for (unsigned i = 0; i < count; ++i) {
    PayloadStart start{};
    if (!ReadPayloadStart(r, types, start)) return false;
    uint8_t delta = 0;
    std::span<const uint8_t> replicated;
    if (start.replicatedLength == 1 ? !r.U8(delta) : !r.Bytes(start.replicatedLength, replicated))
      return false;
    uint32_t length = 0;
    std::span<const uint8_t> data;
    if (!r.Sized(lengthType, length) || !r.Bytes(length, data)) return false;
    if (start.replicatedLength == 1) {
      if (!CheckCompressedRun(data)) return false;
      out.Compressed(start, delta, data);
    } else {
      out.Fragment(start, replicated, length);
    }
  }
  return true;
}

}  // namespace

HRESULT ParsePacket(std::span<const uint8_t> packet, PayloadSink& sink) noexcept {
  uint8_t lengthFlags = 0;
  LengthTypes types;
  ByteReader payloads;
  if (!ReadPacketHeader(packet, lengthFlags, types, payloads)) return kBadPacket;
  // Read once; what the packet holds reaches the sink only when all of it
  // parsed.
  PendingPayloads pending;
  const bool ok = (lengthFlags & 1) ? ReadMultiplePayloads(payloads, types, pending)
                                    : ReadSinglePayload(payloads, types, pending);
  if (!ok) return kBadPacket;
  pending.Commit(sink);
  return S_OK;
}

}  // namespace asf
