// The work of a save off the host's thread: one bounded queue and one worker
// per stream (each stream's encoder spreads its own work further), and the
// muxer that orders the encoded media objects by time into the file.
// WriteSample only hands the sample over; it waits when the stream's queue
// is full, so memory stays flat however long the save runs.
// The save's first failure, on whichever thread, is kept (SaveStatus): every
// later Write returns it at once, and Finish returns it. At the end, what
// each stream took from the host is checked against what reached the file.
#pragma once

#include "platform/com_ptr.h"
#include "platform/thread_sync.h"
#include "runtime/writer/asf_muxer.h"
#include "runtime/writer/bounded_queue.h"
#include "runtime/writer/header_attributes.h"
#include "runtime/writer/media_buffer.h"
#include "runtime/writer/save_status.h"
#include "runtime/writer/stream_encoder.h"
#include "runtime/writer/stream_plan.h"

#include <memory>
#include <mutex>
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
  // the provisional header and starts the threads. When it fails, a file it
  // created is removed again; one that was there before stays as the open
  // and the header's writes left it.
  HRESULT Start(const std::u16string& fileName, const std::vector<StreamPlan>& plans,
                const std::vector<wm::MediaType>& inputs, const HeaderAttributes& attributes,
                std::shared_ptr<BufferPool> pool, const StreamEncoderOptions& options);
  // From the host's thread. A sample refused for its own sake (shorter than
  // one picture, a time past what the file can hold: E_INVALIDARG) is not
  // taken and the save goes on; after a failure of the save, that failure
  // comes back. Times before 0 are written at 0.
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
    SamplePlacement placement;  // where the stream's encoder put it when admitted
  };
  // A stream's encoded frames go to the muxer as that stream's.
  class MuxerSink final : public FrameSink {
   public:
    MuxerSink(AsfMuxer& muxer, size_t stream) : muxer_(muxer), stream_(stream) {}
    void Take(std::vector<EncodedFrame>& frames) override { muxer_.Submit(stream_, frames); }

   private:
    AsfMuxer& muxer_;
    size_t stream_;
  };
  struct Worker {
    std::unique_ptr<MuxerSink> sink;
    std::unique_ptr<StreamEncoder> encoder;
    std::unique_ptr<BoundedQueue<Item>> queue;
    // Held from a sample's admission until it is queued, so samples are
    // queued in the order they were placed.
    wm::Mutex admitting;
    std::thread thread;
  };

  HRESULT StartSave(const std::u16string& fileName, const std::vector<StreamPlan>& plans,
                    const std::vector<wm::MediaType>& inputs, const HeaderAttributes& attributes,
                    std::shared_ptr<BufferPool> pool, const StreamEncoderOptions& options);
  void Run(size_t index);
  HRESULT CheckNothingLost() const;
  HRESULT TakeSample(INSSBuffer* sample, Item& item);

  // The workers are declared last so that they end first: their threads
  // report into the status and hand frames to the muxer.
  SaveStatus status_;
  AsfMuxer muxer_{status_};
  std::shared_ptr<BufferPool> pool_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace rt
