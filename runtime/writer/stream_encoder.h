// One stream's way from what the host delivers to encoded media objects:
// delivered samples go in, the stream's encoded frames come out in the
// stream's order to the stream's FrameSink. How the work is spread over
// threads is the stream encoder's own business: sound is converted and
// encoded on the caller's thread; pictures are converted there (or, with
// processors to spare, on threads of their own) and encoded on one or more
// lanes of their own (video_stream_encoder.h). Frame times are the file's
// presentation times in 100-ns units.
#pragma once

#include "platform/com_ptr.h"
#include "runtime/codecs/codecs.h"
#include "runtime/writer/media_buffer.h"
#include "runtime/writer/save_status.h"
#include "runtime/writer/stream_plan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rt {

inline constexpr int64_t kNoEndTime = INT64_MIN;

// Where a stream's encoded frames go, in the stream's order. Called from
// whichever thread finished them, one call at a time.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Take(std::vector<EncodedFrame>& frames) = 0;
};

// What a stream took from the host, for the end's check that all of it
// reached the file.
struct StreamIntake {
  int64_t pictures = 0;     // video: pictures taken
  int64_t soundFrames = 0;  // sound: sample frames taken, at the host's rate
  int64_t soundRate = 0;    // the host's sample rate
  // Sound put back at the host's times: sample frames of silence filled
  // into gaps, and frames of the host's that overlapped sound already in
  // the stream and were dropped (both at the host's rate). The stream
  // carries soundFrames + silenceFrames - droppedFrames.
  int64_t silenceFrames = 0;
  int64_t droppedFrames = 0;
  // Sound: how the media objects carry it. Each carries objectFrames sample
  // frames at streamRate; the first primingFrames of the stream are the
  // encoder's own silence.
  int64_t objectFrames = 0;
  int64_t primingFrames = 0;
  int64_t streamRate = 0;
};

// Where a delivered sample goes in its stream: sound that follows its times
// may need silence before it, or overlap what the stream already holds.
struct SamplePlacement {
  int64_t silenceFrames = 0;  // to fill in before the sample
  size_t dropBytes = 0;       // to drop from the sample's start
};

// Makes one picture encoder of a video stream (one per lane).
using PictureEncoderFactory =
    std::function<HRESULT(const VideoEncoderConfig& config, std::unique_ptr<VideoEncoder>& out)>;

struct StreamEncoderOptions {
  // Encoders that take turns on a video stream's pictures; 0 lets the
  // stream choose from the processors and the memory its segments take.
  int videoLanes = 0;
  // Threads that convert pictures from the host's layout, each a whole
  // picture at a time, beside the stream's worker; 0 converts on the worker;
  // -1 lets the stream choose from the processors the lanes leave.
  int pictureConverters = -1;
  // Threads each lane's encoder spreads a picture over (as far as it can);
  // 0 lets the stream choose with the lanes.
  int videoPictureThreads = 0;
  // Makes the lanes' picture encoders; empty: VideoEncoder::Create.
  PictureEncoderFactory pictureEncoders;
};

class StreamEncoder {
 public:
  // Opens converter and encoder(s) for a stream and the type its input
  // takes. An input type that cannot be converted, or an encoder that
  // refuses the stream's format, fails here: the save does not begin.
  // Failures found later (on any of the stream's threads) go to `status`.
  static HRESULT Create(const StreamPlan& plan, const wm::MediaType& input, const StreamEncoderOptions& options,
                        FrameSink& sink, SaveStatus& status, std::unique_ptr<StreamEncoder>& out);
  virtual ~StreamEncoder() = default;

  // Bytes a sample must have at least (a whole picture); 0 for sound, which
  // comes in any length.
  virtual size_t MinSampleBytes() const = 0;
  // How long a delivered sample of `bytes` plays (100-ns units).
  virtual int64_t SampleDuration(size_t bytes) const = 0;
  // From the host's thread, for each sample about to be queued, one at a
  // time and in the order the samples are queued, once the pipeline's own
  // checks have passed: where the sample goes in the stream. E_INVALIDARG
  // refuses a sample the stream cannot place at its time (sound far past
  // where its stream has got to); a refused sample is not taken and the save
  // goes on.
  virtual HRESULT Admit(int64_t time, size_t bytes, SamplePlacement& out) {
    (void)time;
    (void)bytes;
    out = SamplePlacement{};
    return S_OK;
  }
  // One delivered sample with the placement Admit gave it, from the
  // stream's worker thread (one thread, in the host's order). Its frames
  // reach the sink now or later. `sample` holds the bytes: a stream that
  // reads them after Push returns takes it over, else it is released then.
  virtual HRESULT Push(const uint8_t* data, size_t size, int64_t time, const SamplePlacement& placement,
                       wm::ComPtr<INSSBuffer>& sample) = 0;
  // No more samples: what is left comes out, the encoders are flushed and
  // the stream's threads end. Returns once every frame is at the sink.
  virtual HRESULT Finish() = 0;

  // What the file's stream format carries: the encoder's extra bytes, and
  // for sound the packet size; the time one media object covers.
  virtual std::vector<uint8_t> ExtraData() const = 0;
  virtual WORD BlockAlign() const { return 0; }
  virtual int64_t FrameTime() const = 0;
  // Where the delivered media ends (100-ns units), the encoders' padding not
  // counted: the file's duration. kNoEndTime before any sample. Read after
  // Finish.
  virtual int64_t EndTime() const = 0;
  // What was taken from the host. Read after Finish.
  virtual StreamIntake Intake() const = 0;
};

}  // namespace rt
