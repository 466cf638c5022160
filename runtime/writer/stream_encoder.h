// One stream's way from what the host delivers to encoded media objects:
// conversion to the encoder's input (picture or sound), then the encoder.
// Runs on that stream's worker thread; the sample times it hands out are the
// file's presentation times in 100-ns units.
#pragma once

#include "codecs/codecs.h"
#include "codecs/picture_convert.h"
#include "codecs/sound_convert.h"
#include "writer/stream_plan.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rt {

class StreamEncoder {
 public:
  // Opens converter and encoder for a stream and the type its input takes.
  // An input type that cannot be converted, or an encoder that refuses the
  // stream's format, fails here: the save does not begin.
  static HRESULT Create(const StreamPlan& plan, const MediaTypeCopy& input,
                        std::unique_ptr<StreamEncoder>& out);
  virtual ~StreamEncoder() = default;

  // Bytes a sample must have at least (a whole picture); 0 for sound, which
  // comes in any length.
  virtual size_t MinSampleBytes() const = 0;
  // Converts and encodes one delivered sample of `size` bytes at `time`.
  virtual HRESULT Encode(const uint8_t* data, size_t size, int64_t time, std::vector<EncodedFrame>& out) = 0;
  virtual HRESULT Flush(std::vector<EncodedFrame>& out) = 0;

  // What the file's stream format carries: the encoder's extra bytes, and
  // for sound the packet size and the time one packet covers.
  virtual std::vector<uint8_t> ExtraData() const = 0;
  virtual WORD BlockAlign() const { return 0; }
  virtual int64_t FrameTime() const = 0;
  // Where the delivered media ends (100-ns units), the encoders' padding not
  // counted: the file's duration. kNoEndTime before any sample.
  virtual int64_t EndTime() const = 0;
};

inline constexpr int64_t kNoEndTime = INT64_MIN;

}  // namespace rt
