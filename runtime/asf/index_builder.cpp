#include "platform/exception_guard.h"
#include "platform/hresult_flow.h"
#include "platform/processors.h"
#include "runtime/asf/index_builder.h"

#include "runtime/asf/asf_guids.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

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
// Parallel walks: each worker takes this much at a time (whole packets),
// enough that handing a chunk over costs nothing next to parsing it. Data
// smaller than kParallelFrom is walked in one thread, and no more than
// kMaxWorkers share it: past that the memory, not the cores, is the limit.
constexpr uint64_t kWorkerChunk = 32u << 20;
constexpr uint64_t kParallelFrom = 64u << 20;
constexpr unsigned kMaxWorkers = 4;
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

uint32_t IndexIntervalMs(uint32_t lastMs, uint64_t bytesPerEntry, uint64_t maxIndexBytes) {
  if (bytesPerEntry == 0) return kIndexIntervalMs;
  const uint64_t maxEntries = maxIndexBytes / bytesPerEntry;
  // Entries 0 .. ceil(last / interval), so every time is reachable.
  if (FirstInterval(lastMs) + 1 <= maxEntries) return kIndexIntervalMs;
  if (maxEntries < 2) return 0;
  // The shortest interval with ceil(last / interval) <= maxEntries - 1, in
  // whole default intervals: each entry is then one the default would have.
  const uint64_t shortest = (uint64_t{lastMs} + maxEntries - 2) / (maxEntries - 1);
  const uint64_t steps = (shortest + kIndexIntervalMs - 1) / kIndexIntervalMs;
  const uint64_t interval = steps * kIndexIntervalMs;
  // The Index Object keeps its interval in a field of the times' width.
  return interval <= kLatestTimeMs ? static_cast<uint32_t>(interval) : 0;
}

HRESULT IndexBuilder::Finish(uint64_t packetSize, uint64_t maxIndexBytes, IndexSet& out) const {
  out.simple.clear();
  out.audio.clear();
  out.intervalMs = kIndexIntervalMs;
  // Without a time in the data there is nothing to index; an index after a
  // Data Object without packets would be taken for packets by some readers.
  if (!hasTime_) return S_OK;
  const uint64_t bytesPerEntry = (video_ ? kSimpleIndexEntrySize : 4) * tracks_.size();
  const uint32_t interval = IndexIntervalMs(maxTime_, bytesPerEntry, maxIndexBytes);
  if (interval == 0) return WM_E_INVALID_DATA;
  out.intervalMs = interval;
  // Entry i is default interval i * step; up to the interval the last data
  // applies from, so every start is reachable through some entry.
  const uint64_t step = interval / kIndexIntervalMs;
  const uint64_t entries = (FirstInterval(maxTime_) + step - 1) / step + 1;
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
        StartFor(track, i * step, cursor, start);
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

namespace {

// The fixed facts of one walk.
struct WalkPlan {
  uint64_t first = 0;  // file offset of packet 0
  uint32_t packetSize = 0;
  uint64_t packets = 0;
  uint64_t perRead = 0;   // packets a read takes
  uint64_t perChunk = 0;  // packets a worker takes at a time
};

// The buffer a walker needs for its reads.
size_t ReadBufferBytes(const WalkPlan& plan) {
  return static_cast<size_t>(std::min(plan.perRead, std::max<uint64_t>(plan.packets, 1)) * plan.packetSize);
}

// Parses `n` packets read into `data`, the first being packet `number`, into
// `target` (the builder itself, or a worker's record of what it would be
// told).
template <typename Target>
void ParseRun(const uint8_t* data, uint64_t number, uint64_t n, uint32_t packetSize, Target& target,
              uint64_t& malformed) {
  for (uint64_t i = 0; i < n; ++i) {
    target.BeginPacket(static_cast<uint32_t>(number + i));
    std::span<const uint8_t> packet(data + i * packetSize, packetSize);
    if (FAILED(ParsePacket(packet, target))) ++malformed;
  }
}

// Reports how far the walk is after `done` packets: false when told to stop.
bool ReportProgress(WalkProgress* progress, uint64_t done, uint64_t packets, uint32_t& reported) {
  const uint32_t percent = static_cast<uint32_t>(done * 100 / packets);
  if (!progress || percent == reported) return true;
  reported = percent;
  return progress->Continue(percent);
}

HRESULT WalkInOneThread(Source& source, const WalkPlan& plan, WalkProgress* progress,
                        IndexBuilder& builder, uint64_t& malformed) {
  PacketBuffer buffer(ReadBufferBytes(plan));
  uint32_t reported = 101;
  for (uint64_t done = 0; done < plan.packets;) {
    const uint64_t n = std::min(plan.perRead, plan.packets - done);
    const uint8_t* data = nullptr;
    RETURN_IF_FAILED(buffer.Read(source, plan.first + done * plan.packetSize,
                                 static_cast<size_t>(n * plan.packetSize), data));
    ParseRun(data, done, n, plan.packetSize, builder, malformed);
    done += n;
    if (!ReportProgress(progress, done, plan.packets, reported)) return E_ABORT;
  }
  return S_OK;
}

// What a worker found in one chunk: exactly what the builder is to be told,
// in order, so handing it on later gives the index the one-thread walk gives.
struct ChunkRecords final : public PayloadSink {
  struct Record {
    uint32_t packet;
    Payload payload;
  };
  void BeginPacket(uint32_t number) { packet = number; }
  void OnPayload(const Payload& payload) override { records.push_back({packet, payload}); }
  void Replay(IndexBuilder& builder) const {
    for (const Record& r : records) {
      builder.BeginPacket(r.packet);
      builder.OnPayload(r.payload);
    }
  }

  uint32_t packet = 0;
  std::vector<Record> records;
  uint64_t malformed = 0;
  HRESULT hr = S_OK;
};

// Workers take chunks k, k + N, k + 2N, ...; the calling thread takes their
// records in chunk order. At most two chunks per worker are parsed ahead of
// it, so the memory stays the same for any size of file.
class ParallelWalk {
 public:
  ParallelWalk(Source& source, const WalkPlan& plan, unsigned workers)
      : source_(source), plan_(plan), workers_(workers), slots_(2 * size_t{workers}),
        chunks_((plan.packets + plan.perChunk - 1) / plan.perChunk) {}
  ~ParallelWalk() { Stop(); }
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // False when the system gives no thread; the workers started are stopped.
  bool Start() {
    try {
      threads_.reserve(workers_);
      for (unsigned w = 0; w < workers_; ++w) threads_.emplace_back([this, w] { Work(w); });
      return true;
    } catch (...) {
      Stop();
      return false;
    }
  }
  uint64_t Chunks() const { return chunks_; }
  uint64_t ChunkEnd(uint64_t k) const { return std::min(plan_.packets, (k + 1) * plan_.perChunk); }

  // Waits for chunk k, the one after the chunk taken last.
  void Take(uint64_t k, ChunkRecords& out) {
    Slot& slot = slots_[k % slots_.size()];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return slot.full && slot.chunk == k; });
      out = std::move(slot.records);
      slot.full = false;
      taken_ = k + 1;
    }
    room_.notify_all();
  }

 private:
  struct Slot {
    bool full = false;
    uint64_t chunk = 0;
    ChunkRecords records;
  };

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Each worker keeps its own read buffer, so its reads land in its cache.
  void Work(unsigned w) {
    uint64_t k = w;
    try {
      PacketBuffer buffer(ReadBufferBytes(plan_));
      ChunkRecords found;
      for (; k < chunks_; k += workers_) {
        if (!WaitForRoom(k)) return;
        found = ChunkRecords{};
        found.hr = ParseChunk(k, buffer, found);
        const bool failed = FAILED(found.hr);
        Put(k, found);
        if (failed) return;
      }
    } catch (const std::bad_alloc&) {
      // The failure goes where the chunk's records would have: the caller
      // meets it in order, as the one-thread walk would.
      ChunkRecords failed;
      failed.hr = E_OUTOFMEMORY;
      if (k < chunks_ && WaitForRoom(k)) Put(k, failed);
    }
  }

  bool WaitForRoom(uint64_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return stop_ || k < taken_ + slots_.size(); });
    return !stop_;
  }

  HRESULT ParseChunk(uint64_t k, PacketBuffer& buffer, ChunkRecords& found) {
    const uint64_t end = ChunkEnd(k);
    for (uint64_t done = k * plan_.perChunk; done < end;) {
      if (stop_.load(std::memory_order_relaxed)) return E_ABORT;
      const uint64_t n = std::min(plan_.perRead, end - done);
      const uint8_t* data = nullptr;
      RETURN_IF_FAILED(buffer.Read(source_, plan_.first + done * plan_.packetSize,
                                   static_cast<size_t>(n * plan_.packetSize), data));
      ParseRun(data, done, n, plan_.packetSize, found, found.malformed);
      done += n;
    }
    return S_OK;
  }

  void Put(uint64_t k, ChunkRecords& found) {
    Slot& slot = slots_[k % slots_.size()];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.records = std::move(found);
      slot.chunk = k;
      slot.full = true;
    }
    ready_.notify_all();
  }

  Source& source_;
  const WalkPlan plan_;
  const unsigned workers_;
  std::vector<Slot> slots_;
  const uint64_t chunks_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  uint64_t taken_ = 0;
  // Set under the mutex for the waits; read without it between reads, so a
  // walk that stops does not wait for the chunks being parsed.
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

HRESULT WalkInThreads(ParallelWalk& walk, const WalkPlan& plan, WalkProgress* progress,
                      IndexBuilder& builder, uint64_t& malformed) {
  uint32_t reported = 101;
  ChunkRecords chunk;
  for (uint64_t k = 0; k < walk.Chunks(); ++k) {
    walk.Take(k, chunk);
    if (FAILED(chunk.hr)) return chunk.hr;
    chunk.Replay(builder);
    malformed += chunk.malformed;
    if (!ReportProgress(progress, walk.ChunkEnd(k), plan.packets, reported)) return E_ABORT;
  }
  return S_OK;
}

// The workers a walk of `dataBytes` gets on this machine: one for small data
// or few cores, where threads would cost more than they bring.
unsigned WalkWorkers(uint64_t dataBytes) {
  if (dataBytes < kParallelFrom) return 1;
  const unsigned cores = wm::UsableProcessors();
  // One core is left to the rest of the system (and the caller).
  if (cores < 3) return 1;
  return std::min(kMaxWorkers, cores - 1);
}

}  // namespace

HRESULT BuildIndexes(Source& source, const Header& header, const FileLayout& layout,
                     WalkProgress* progress, IndexSet& out, const WalkThreads& threads) noexcept {
  out = IndexSet{};
  return wm::Guarded([&]() -> HRESULT {
    WalkPlan plan;
    plan.packetSize = FixedPacketSize(header);
    if (plan.packetSize == 0) return WM_E_INVALID_DATA;
    // The packets are those that fit in the Data Object; its declared packet
    // count and the File Properties' are not trusted.
    plan.packets = (layout.data.size - kDataObjectHeaderSize) / plan.packetSize;
    if (plan.packets > UINT32_MAX) return WM_E_INVALID_DATA;
    plan.first = layout.data.offset + kDataObjectHeaderSize;
    plan.perRead = std::max<uint64_t>(1, kReadChunk / plan.packetSize);
    const uint64_t chunkBytes = threads.chunkBytes ? threads.chunkBytes : kWorkerChunk;
    plan.perChunk = std::max<uint64_t>(1, chunkBytes / plan.packetSize);
    const unsigned workers = threads.workers ? threads.workers : WalkWorkers(plan.packets * plan.packetSize);

    IndexBuilder builder(header);
    HRESULT hr = E_FAIL;
    bool walked = false;
    if (workers > 1 && plan.packets > plan.perChunk) {
      ParallelWalk walk(source, plan, workers);
      if (walk.Start()) {
        hr = WalkInThreads(walk, plan, progress, builder, out.malformedPackets);
        walked = true;
      }
    }
    // Without threads to be had, the walk goes on in this one.
    if (!walked) hr = WalkInOneThread(source, plan, progress, builder, out.malformedPackets);
    if (FAILED(hr)) {
      out.malformedPackets = 0;
      return hr;
    }
    // An index never needs more room than the data it indexes.
    return builder.Finish(plan.packetSize, layout.data.size + 65536, out);
  });
}

}  // namespace asf
