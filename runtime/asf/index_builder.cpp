#include "asf/index_builder.h"

#include "asf/asf_guids.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace asf {
namespace {

// Intervals are counted so that a start at time t applies from interval
// ceil(t / interval) on: entry i wants the latest start at or before i s.
uint64_t FirstInterval(uint32_t time) {
  return (uint64_t{time} + kIndexIntervalMs - 1) / kIndexIntervalMs;
}

// Data is read this many bytes at a time (whole packets): large enough that
// the calls cost nothing next to the copying, small enough to stay in cache.
constexpr size_t kReadChunk = 1u << 20;
// Packets of media files are a few kilobytes; the format allows more, but
// not this much.
constexpr uint32_t kMaxPacketSize = 16u << 20;

// Reads runs of whole packets into one buffer kept for the walk. Each run
// lands at the same offset within a memory page as it has within a file
// page: copying out of the system's file cache runs several times slower on
// some processors when the destination lies a few bytes above the source
// modulo the page size, as the packets' offsets would otherwise place it.
class PacketBuffer {
 public:
  explicit PacketBuffer(size_t bytes) : storage_(bytes + 2 * kPage) {}
  HRESULT Read(Source& source, uint64_t offset, size_t bytes, const uint8_t*& out) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
    uint8_t* at = storage_.data() + (kPage - base % kPage) % kPage + offset % kPage;
    out = at;
    return source.ReadAt(offset, at, bytes);
  }

 private:
  static constexpr size_t kPage = 4096;
  std::vector<uint8_t> storage_;
};

}  // namespace

IndexBuilder::IndexBuilder(const Header& header) {
  auto add = [&](const GUID& type) {
    for (const StreamInfo& s : header.streams) {
      if (!IsEqualGuid(s.type, type) || s.number == 0) continue;
      // A stream described twice is indexed once.
      if (std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.stream == s.number; }))
        continue;
      Track track;
      track.stream = s.number;
      tracks_.push_back(track);
    }
  };
  add(kVideoMedia);
  video_ = !tracks_.empty();
  if (!video_) add(kAudioMedia);
}

void IndexBuilder::RecordStart(Track& track, uint32_t time) {
  const Start start{time, packet_, packet_};
  if (!track.hasFirst || time < track.first.time) {
    track.first = start;
    track.hasFirst = true;
    track.followsFirst = true;
  }
  const uint64_t interval = FirstInterval(time);
  if (track.starts.empty() || FirstInterval(track.starts.back().time) < interval) {
    track.starts.push_back(start);
    track.followsBack = true;
  } else if (FirstInterval(track.starts.back().time) == interval &&
             time >= track.starts.back().time) {
    // A later start in the same interval replaces the earlier one.
    track.starts.back() = start;
    track.followsBack = true;
  }
  // A start earlier than one already recorded (out of order) serves only as
  // a possible first.
}

void IndexBuilder::OnPayload(const Payload& payload) {
  if (payload.hasTime && (!hasTime_ || payload.presentationTime > maxTime_)) {
    maxTime_ = payload.presentationTime;
    hasTime_ = true;
  }
  auto track = std::find_if(tracks_.begin(), tracks_.end(),
                            [&](const Track& t) { return t.stream == payload.stream; });
  if (track == tracks_.end()) return;
  if (payload.offsetInObject == 0) {
    // A new media object begins.
    track->haveObject = true;
    track->currentObject = payload.mediaObject;
    track->followsBack = track->followsFirst = false;
    const bool cleanPoint = video_ ? payload.keyFrame : true;
    if (cleanPoint && payload.hasTime) RecordStart(*track, payload.presentationTime);
  } else if (track->haveObject && payload.mediaObject == track->currentObject) {
    // A later fragment: the object reaches into this packet.
    if (track->followsBack) track->starts.back().lastPacket = packet_;
    if (track->followsFirst) track->first.lastPacket = packet_;
  }
}

void IndexBuilder::StartFor(const Track& track, uint64_t interval, size_t& cursor,
                              Start& out) const {
  while (cursor + 1 < track.starts.size() && FirstInterval(track.starts[cursor + 1].time) <= interval)
    ++cursor;
  out = interval < FirstInterval(track.starts[0].time) ? track.first : track.starts[cursor];
}

HRESULT IndexBuilder::Finish(uint64_t packetSize, uint64_t maxIndexBytes, IndexSet& out) const {
  out.simple.clear();
  out.audio.clear();
  // Up to the interval the last data applies from, so every start is
  // reachable through some entry.
  const uint64_t entries = hasTime_ ? FirstInterval(maxTime_) + 1 : 0;
  const uint64_t bytesPerEntry = video_ ? 6 : 4;
  if (entries * bytesPerEntry * tracks_.size() > maxIndexBytes) return WM_E_INVALID_DATA;
  try {
    for (const Track& track : tracks_) {
      SimpleIndex simple{track.stream, {}};
      IndexedStream audio{track.stream, kIndexNearestPastDataPacket, {}};
      // A stream that has no start in the data has no entries to give.
      const uint64_t count = track.starts.empty() ? 0 : entries;
      if (video_)
        simple.entries.reserve(static_cast<size_t>(count));
      else
        audio.offsets.reserve(static_cast<size_t>(entries));
      size_t cursor = 0;
      for (uint64_t i = 0; i < entries; ++i) {
        Start start;
        if (count == 0) {
          if (!video_) audio.offsets.push_back(0);
          continue;
        }
        StartFor(track, i, cursor, start);
        if (video_) {
          const uint32_t span = start.lastPacket - start.firstPacket + 1;
          simple.entries.push_back({start.firstPacket, static_cast<uint16_t>(std::min<uint32_t>(span, UINT16_MAX))});
        } else {
          audio.offsets.push_back(uint64_t{start.firstPacket} * packetSize);
        }
      }
      if (video_)
        out.simple.push_back(std::move(simple));
      else
        out.audio.push_back(std::move(audio));
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

uint32_t FixedPacketSize(const Header& header) {
  const FileInfo& fp = header.fileProperties;
  if (!header.hasFileProperties || fp.minPacketSize != fp.maxPacketSize) return 0;
  return fp.maxPacketSize <= kMaxPacketSize ? fp.maxPacketSize : 0;
}

HRESULT BuildIndexes(Source& source, const Header& header, const FileLayout& layout,
                     WalkProgress* progress, IndexSet& out) noexcept {
  out = IndexSet{};
  try {
    const uint32_t packetSize = FixedPacketSize(header);
    if (packetSize == 0) return WM_E_INVALID_DATA;
    // The packets are those that fit in the Data Object; its declared packet
    // count and the File Properties' are not trusted.
    const uint64_t packets = (layout.data.size - kDataObjectFixedSize) / packetSize;
    if (packets > UINT32_MAX) return WM_E_INVALID_DATA;
    IndexBuilder builder(header);
    const uint64_t perChunk = std::max<uint64_t>(1, kReadChunk / packetSize);
    PacketBuffer buffer(static_cast<size_t>(std::min(perChunk, std::max<uint64_t>(packets, 1)) * packetSize));
    const uint64_t first = layout.data.offset + kDataObjectFixedSize;
    uint32_t reported = 101;
    for (uint64_t done = 0; done < packets;) {
      const uint64_t n = std::min(perChunk, packets - done);
      const size_t bytes = static_cast<size_t>(n * packetSize);
      const uint8_t* data = nullptr;
      HRESULT hr = buffer.Read(source, first + done * packetSize, bytes, data);
      if (FAILED(hr)) return hr;
      for (uint64_t i = 0; i < n; ++i) {
        builder.BeginPacket(static_cast<uint32_t>(done + i));
        std::span<const uint8_t> packet(data + i * packetSize, packetSize);
        if (FAILED(ParsePacket(packet, builder))) ++out.malformedPackets;
      }
      done += n;
      const uint32_t percent = static_cast<uint32_t>(done * 100 / packets);
      if (progress && percent != reported) {
        reported = percent;
        if (!progress->Continue(percent)) return E_ABORT;
      }
    }
    // An index never needs more room than the data it indexes.
    return builder.Finish(packetSize, layout.data.size + 65536, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace asf
