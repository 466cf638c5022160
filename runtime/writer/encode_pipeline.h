// The work of a save off the host's thread: one bounded queue and one worker
// per stream (conversion and encoding, the streams in parallel; pictures are
// converted and encoded on two threads), and the muxer that orders the
// encoded media objects by time into the file.
// WriteSample only hands the sample over; it waits when the stream's queue
// is full, so memory stays flat however long the save runs.
#pragma once

#include "com_ptr.h"
#include "writer/asf_muxer.h"
#include "writer/bounded_queue.h"
#include "writer/header_attributes.h"
#include "writer/media_buffer.h"
#include "writer/segment_sequencer.h"
#include "writer/stream_encoder.h"
#include "writer/stream_plan.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rt {

class EncodePipeline {
 public:
  EncodePipeline() = default;
  ~EncodePipeline();
  EncodePipeline(const EncodePipeline&) = delete;
  EncodePipeline& operator=(const EncodePipeline&) = delete;

  // Opens every stream's converter and encoder, creates the file, writes
  // the provisional header and starts the threads.
  HRESULT Start(const std::u16string& fileName, const std::vector<StreamPlan>& plans,
                const std::vector<MediaTypeCopy>& inputs, const HeaderAttributes& attributes,
                std::shared_ptr<BufferPool> pool);
  // From the host's thread. A sample shorter than one picture is refused
  // (E_INVALIDARG) before anything reads it; after a failure of the save,
  // that failure comes back.
  HRESULT Write(DWORD input, int64_t time, INSSBuffer* sample);
  // Drains every queue, flushes the encoders, completes and closes the file.
  // The first failure of the whole save comes back.
  HRESULT Finish();

  void SetMuxerLimits(const AsfMuxer::Limits& limits) { muxer_.SetLimits(limits); }

 private:
  struct Item {
    wm::ComPtr<INSSBuffer> buffer;  // keeps the bytes until they are encoded
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t time = 0;
  };
  struct Worker {
    std::unique_ptr<StreamEncoder> encoder;
    std::unique_ptr<BoundedQueue<Item>> queue;
    // When the work is split: prepared samples for each lane, and the order
    // of the lanes' segments.
    std::vector<std::unique_ptr<BoundedQueue<PreparedSample>>> lanes;
    std::unique_ptr<SegmentSequencer> sequencer;
    std::atomic<int> lanesRunning{0};
    std::thread thread;
    std::vector<std::thread> laneThreads;
  };

  // Converts (and, for a stream not split, encodes) what the host queued.
  void Run(size_t index);
  // Encodes the segments one lane of a split stream is given.
  void RunLane(size_t index, int lane);
  void EndStream(size_t index);
  void RecordError(HRESULT hr);
  template <class Body>
  void Guarded(Body body);
  HRESULT TakeSample(INSSBuffer* sample, Item& item);

  std::shared_ptr<BufferPool> pool_;
  std::vector<std::unique_ptr<Worker>> workers_;
  AsfMuxer muxer_;
  std::atomic<HRESULT> error_{S_OK};  // first failure of a worker
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace rt
