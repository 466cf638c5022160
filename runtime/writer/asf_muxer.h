// Our ASF muxer: the header (provisional when writing begins, exact at the
// end), then the Data Object with encoded media objects from every stream
// merged by time into fixed-size packets. Runs on a thread of its own; the
// stream workers hand it encoded frames. The file is readable at every
// moment: packets reach the system as they complete, and the provisional
// header marks the file as still being written (broadcast, no counts) so
// readers take whatever packets are there.
#pragma once

#include "runtime/asf/header_writer.h"
#include "runtime/asf/packet_writer.h"
#include "runtime/codecs/codecs.h"
#include "runtime/writer/header_attributes.h"
#include "runtime/writer/header_model.h"
#include "runtime/writer/interleave_limits.h"
#include "runtime/writer/output_file.h"
#include "runtime/writer/save_status.h"
#include "runtime/writer/stream_plan.h"
#include "platform/thread_sync.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rt {

class AsfMuxer {
 public:
  // Failures (a write of the file, a time the file cannot hold, memory) go
  // to `status` as they happen.
  explicit AsfMuxer(SaveStatus& status) : status_(status) {}
  ~AsfMuxer();
  AsfMuxer(const AsfMuxer&) = delete;
  AsfMuxer& operator=(const AsfMuxer&) = delete;

  // Writes the provisional header into `file` (already open) and starts the
  // muxer thread.
  HRESULT Begin(std::unique_ptr<OutputFile> file, std::vector<MuxStream> streams,
                const HeaderAttributes& attributes);
  // From a stream's worker: frames in the stream's time order. Waits while
  // the muxer holds too much not yet written.
  void Submit(size_t stream, std::vector<EncodedFrame>& frames);
  // From a stream's worker: the stream has nothing more; its media ends at
  // endTime (100 ns, kNoEndTime when it had none).
  void EndStream(size_t stream, int64_t endTime);
  // After every stream has ended: writes what is left, makes the header
  // exact and closes the file. After a failed write the file is cut to its
  // last complete packet and given a header that says so. Returns the first
  // error of the file.
  HRESULT Finish();
  // For a save whose start failed, after a failed Begin or after Finish:
  // the file is closed and, when its open created it, removed.
  void DiscardFile();

  // The latest presentation time the file's millisecond fields hold (after
  // Begin).
  int64_t LatestTime() const { return latestTime_; }
  // What reached the muxer's packets for a stream. Read after Finish.
  struct Written {
    int64_t objects = 0;  // media objects
  };
  Written WrittenOf(size_t stream) const { return stream < written_.size() ? written_[stream] : Written{}; }

  // Knobs for tests: where the muxer stops waiting for a lagging stream.
  struct Limits {
    size_t forceBytes = 8u << 20;     // held bytes that make it write without the lagging stream
    size_t forceFrames = 2048;        // frames held for one stream that do the same
    // Media time held for one stream that does the same: beyond how far the
    // video lanes let their pictures run ahead of their frames.
    int64_t forceSpan = kMuxerForceSpan;
    size_t blockBytes = 32u << 20;    // held bytes that make Submit wait
    int64_t flushInterval = 5000000;  // media time between hand-overs to the system (100 ns)
  };
  void SetLimits(const Limits& limits) { limits_ = limits; }

 private:
  struct Pending {
    std::deque<EncodedFrame> frames;
    bool ended = false;
    int64_t endTime = INT64_MIN;
  };
  struct Totals {
    uint64_t packets = 0;
    uint64_t fileSize = 0;
    int64_t endTime = 0;  // latest presentation time + duration, 100 ns
    std::vector<uint32_t> maxObjectSize;
    bool final = false;
  };

  void Run();
  bool ReadyLocked() const;
  bool TakeEarliestLocked(size_t& stream, EncodedFrame& frame);
  void WriteFrame(size_t stream, const EncodedFrame& frame);
  void HandOver(bool force);
  HRESULT BuildHeader(const Totals& totals, std::vector<uint8_t>& out) const;
  HRESULT KeepWhatReachedTheFile();

  SaveStatus& status_;
  Limits limits_;
  std::unique_ptr<OutputFile> file_;
  std::vector<MuxStream> streams_;
  asf::HeaderObjects headerBase_;  // attributes and fixed values
  GUID fileId_{};
  uint64_t creationDate_ = 0;
  uint32_t prerollMs_ = 0;
  int64_t latestTime_ = 0;
  size_t headerSize_ = 0;

  // Muxer thread only.
  std::unique_ptr<asf::PacketWriter> packets_;
  std::vector<uint8_t> ready_;  // completed packets not yet handed to the file
  // For each packet in ready_, where the media complete up to it ends; after
  // a failed hand-over, those of the packets that failed.
  std::vector<int64_t> readyEndTimes_;
  uint64_t packetsHanded_ = 0;    // packets the file took
  int64_t endTimeHanded_ = 0;     // where the media in them ends
  bool fileFailed_ = false;       // a hand-over failed: nothing more goes to the file
  std::vector<uint8_t> objectNumbers_;
  std::vector<Written> written_;
  Totals totals_;
  int64_t lastHandOverTime_ = 0;
  int64_t lastTime_ = 0;

  wm::Mutex mutex_;  // guards pending_ and heldBytes_
  wm::ConditionVariable changed_;
  std::vector<Pending> pending_;
  size_t heldBytes_ = 0;
  std::thread thread_;
};

}  // namespace rt
