// What goes into a file's index, found by walking its data packets: for each
// interval (kIndexIntervalMs, or a whole number of them where the index
// would otherwise be too large), the packet that holds the start of the
// latest key frame (video) or media object (audio) presented at or before it.
// Presentation times are those of the payloads, preroll included, so entry i
// stands for presentation time i intervals as the index readers expect.
#pragma once

#include "runtime/asf/asf_parser.h"
#include "runtime/asf/index_writer.h"

#include <cstdint>
#include <vector>

namespace asf {

// Both empty when the data holds nothing with a time: such a file gets no
// index.
struct IndexSet {
  std::vector<SimpleIndex> simple;    // one per video stream
  std::vector<IndexedStream> audio;   // files without video: one per audio stream
  uint32_t intervalMs = kIndexIntervalMs;  // between the entries of all of them
  uint64_t malformedPackets = 0;      // skipped by the walk
  bool Empty() const { return simple.empty() && audio.empty(); }
};

// The interval of an index whose entries reach `lastMs` and take
// `bytesPerEntry` each (all streams together), so that it takes no more than
// `maxIndexBytes`: kIndexIntervalMs where that fits, otherwise the shortest
// whole number of kIndexIntervalMs that does; 0 when none does.
uint32_t IndexIntervalMs(uint32_t lastMs, uint64_t bytesPerEntry, uint64_t maxIndexBytes);

class IndexBuilder final : public PayloadSink {
 public:
  // Indexes every video stream of the header, or when there is none every
  // audio stream.
  explicit IndexBuilder(const Header& header);
  bool HasStreams() const { return !tracks_.empty(); }
  bool IndexesVideo() const { return video_; }

  void BeginPacket(uint32_t packetNumber) { packet_ = packetNumber; }
  void OnPayload(const Payload& payload) override;

  // The entries, one per interval up to the latest presentation time seen in
  // the data, at the interval that keeps them within maxIndexBytes (a time
  // far beyond the rest of the file asks for a longer one). None when the
  // data held no time; WM_E_INVALID_DATA when no interval fits.
  HRESULT Finish(uint64_t packetSize, uint64_t maxIndexBytes, IndexSet& out) const;

 private:
  struct Start {
    uint32_t time = 0;  // ms
    uint32_t firstPacket = 0;
    uint32_t lastPacket = 0;
  };
  struct Track {
    uint16_t stream = 0;
    // Per interval, only the latest start that applies from it on, in time
    // order; so the memory grows with the data's duration, not its objects.
    std::vector<Start> starts;
    bool hasFirst = false;
    Start first;  // the earliest start, for the intervals before it
    bool haveObject = false;
    uint32_t currentObject = 0;
    bool followsBack = false;   // fragments of currentObject extend starts.back()
    bool followsFirst = false;  // ... and first
  };

  void RecordStart(Track& track, uint32_t time);
  void StartFor(const Track& track, uint64_t interval, size_t& cursor, Start& out) const;

  std::vector<Track> tracks_;
  bool video_ = false;
  uint32_t packet_ = 0;
  bool hasTime_ = false;
  uint32_t maxTime_ = 0;
};

// Told how far the walk has come (0..100); returns false to stop it.
class WalkProgress {
 public:
  virtual ~WalkProgress() = default;
  virtual bool Continue(uint32_t percent) = 0;
};

// How the walk shares its work out. Each worker reads and parses its own
// runs of packets, so what it copies out of the file cache is parsed while
// still in its core's cache; the builder takes the payloads in file order,
// so the index is the same for any number of workers.
struct WalkThreads {
  unsigned workers = 0;     // 0: chosen from the data's size and the machine
  uint64_t chunkBytes = 0;  // what one worker takes at a time; 0: the default
};

// Walks every data packet of the file in `layout` (its File Properties give
// the packet size, which must be fixed) and gathers the index. A packet that
// does not parse is skipped and counted. E_ABORT when progress stops it.
// With several workers, source.ReadAt is called from several threads at
// once (progress only from the calling thread).
HRESULT BuildIndexes(Source& source, const Header& header, const FileLayout& layout,
                     WalkProgress* progress, IndexSet& out, const WalkThreads& threads = {}) noexcept;

// The size of the fixed packets of a file, or 0 when the file has none.
uint32_t FixedPacketSize(const Header& header);

}  // namespace asf
