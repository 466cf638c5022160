// Samples: buffers from the writer's pool, handed to the pipeline.
#include "writer/writer.h"

namespace rt {

HRESULT Writer::AllocateSample(DWORD size, INSSBuffer** sample) {
  if (!sample) return E_POINTER;
  *sample = MediaBuffer::Allocate(pool_, size);
  return *sample ? S_OK : E_OUTOFMEMORY;
}

HRESULT Writer::WriteSample(DWORD input, QWORD sampleTime, DWORD flags, INSSBuffer* sample) {
  return Guarded([&]() -> HRESULT {
    // Clean point and discontinuity flags change nothing: the writer places
    // key frames by the stream's key frame spacing, and sound is continuous.
    (void)flags;
    std::shared_ptr<EncodePipeline> pipeline;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != State::kWriting) return NS_E_INVALID_REQUEST;
      pipeline = pipeline_;
    }
    // The time is the caller's signed 100-ns count; times before 0 are
    // written at the start of the file, times past what it holds refused.
    return pipeline->Write(input, static_cast<int64_t>(sampleTime), sample);
  });
}

}  // namespace rt
