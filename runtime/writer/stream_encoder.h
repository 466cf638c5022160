// One stream's way from what the host delivers to encoded media objects:
// conversion to the encoder's input (Prepare), then the encoder (Encode).
// For pictures the two run on two threads, one frame apart, since each
// costs about as much as the other; sound does both on one. The sample
// times handed out are the file's presentation times in 100-ns units.
#pragma once

#include "codecs/codecs.h"
#include "codecs/picture_convert.h"
#include "codecs/sound_convert.h"
#include "writer/media_buffer.h"
#include "writer/stream_plan.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rt {

inline constexpr int64_t kNoEndTime = INT64_MIN;

// A delivered sample converted for the encoder.
struct PreparedSample {
  BufferPool::Storage picture;  // planar YUV 4:2:0 at the stream's size
  std::vector<int16_t> sound;   // interleaved, at the stream's rate and channels
  int64_t time = 0;
};

class StreamEncoder {
 public:
  // Opens converter and encoder for a stream and the type its input takes.
  // An input type that cannot be converted, or an encoder that refuses the
  // stream's format, fails here: the save does not begin.
  static HRESULT Create(const StreamPlan& plan, const MediaTypeCopy& input,
                        std::unique_ptr<StreamEncoder>& out);
  virtual ~StreamEncoder() = default;

  // True when Prepare and Encode should run on threads of their own.
  virtual bool SplitsWork() const = 0;
  // Bytes a sample must have at least (a whole picture); 0 for sound, which
  // comes in any length.
  virtual size_t MinSampleBytes() const = 0;
  virtual HRESULT Prepare(const uint8_t* data, size_t size, int64_t time, PreparedSample& out) = 0;
  virtual HRESULT Encode(PreparedSample& sample, std::vector<EncodedFrame>& out) = 0;
  virtual HRESULT Flush(std::vector<EncodedFrame>& out) = 0;

  // What the file's stream format carries: the encoder's extra bytes, and
  // for sound the packet size; the time one media object covers.
  virtual std::vector<uint8_t> ExtraData() const = 0;
  virtual WORD BlockAlign() const { return 0; }
  virtual int64_t FrameTime() const = 0;
  // Where the delivered media ends (100-ns units), the encoders' padding not
  // counted: the file's duration. kNoEndTime before any sample. Read once
  // every sample is encoded.
  virtual int64_t EndTime() const = 0;
};

}  // namespace rt
