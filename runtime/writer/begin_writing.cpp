// BeginWriting: the file is created and its provisional header written; from
// here on the writer takes samples.
#include "writer/writer.h"

#include "hresult_flow.h"

#include <new>

namespace rt {

// Holds the writer's lock while it checks state, profile and file name, then starts a pipeline on
// the inputs' types and the stream plans.
HRESULT Writer::BeginWriting() {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    if (!profile_) return NS_E_NOT_CONFIGURED;
    std::u16string fileName;
    {
      // The name is shared with the file sink, so its own lock covers the copy.
      std::lock_guard<std::mutex> nameLock(outputName_->mutex);
      fileName = outputName_->name;
    }
    if (fileName.empty()) return NS_E_NOT_CONFIGURED;
    std::vector<wm::MediaType> inputTypes;
    for (const Input& input : inputs_) inputTypes.push_back(input.type);
    auto pipeline = std::make_shared<EncodePipeline>();
    pipeline->SetMuxerLimits(muxerLimits_);
    RETURN_IF_FAILED(pipeline->Start(fileName, plans_, inputTypes, attributes_, pool_, encoderOptions_));
    // Kept only once started: a failed start leaves pipeline_ and state_ unchanged.
    pipeline_ = std::move(pipeline);
    state_ = State::kWriting;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
