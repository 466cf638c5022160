// EndWriting: every queued sample is encoded, the encoders flushed, the
// header made exact and the file closed; any failure of the save since
// BeginWriting (a write error such as a full disk included) comes back here.
#include "writer/writer.h"

namespace rt {

HRESULT Writer::EndWriting() {
  return Guarded([&]() -> HRESULT {
    std::shared_ptr<EncodePipeline> pipeline;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != State::kWriting) return NS_E_INVALID_REQUEST;
      pipeline = std::move(pipeline_);
      state_ = State::kEnded;
    }
    return pipeline->Finish();
  });
}

}  // namespace rt
