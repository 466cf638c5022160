/*
 * Picks the sound or video encoder by the plan's kind and opens it; the caller receives it only
 * after Open has succeeded, so a failure leaves `out` as it was.
 */
#include "runtime/writer/stream_encoder.h"

#include "runtime/writer/audio_stream_encoder.h"
#include "runtime/writer/video_stream_encoder.h"
#include "platform/hresult_flow.h"

#include <new>

namespace rt {

HRESULT StreamEncoder::Create(const StreamPlan& plan, const wm::MediaType& input, const StreamEncoderOptions& options,
                              FrameSink& sink, SaveStatus& status, std::unique_ptr<StreamEncoder>& out) {
  try {
    if (plan.isVideo) {
      // Only video takes `status`: its lanes fail on threads of their own, with no caller to
      // return to.
      auto video = std::make_unique<VideoStreamEncoder>(sink, status);
      RETURN_IF_FAILED(video->Open(plan, input, options));
      out = std::move(video);
      return S_OK;
    }
    auto audio = std::make_unique<AudioStreamEncoder>(sink);
    RETURN_IF_FAILED(audio->Open(plan, input));
    out = std::move(audio);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
