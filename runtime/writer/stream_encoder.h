// One stream's way from what the host delivers to encoded media objects:
// conversion to the encoder's input (Prepare), then the encoder (Encode).
// Pictures are converted on one thread and encoded on one or two "lanes":
// a picture encoder works on one thread, so the stream is cut into segments
// of one key frame interval each and the lanes take turns, each lane with
// an encoder of its own. Sound does both steps on one thread. The sample times handed out are the file's presentation times in
// 100-ns units.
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
  int64_t segment = 0;          // counts up from 0; one lane encodes a whole segment
  bool startsSegment = false;   // the first picture of its segment
  bool warmUp = false;          // encoded only to bring a lane's rate control up to speed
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
  // Encoding lanes, and the lane that encodes a prepared sample.
  virtual int Lanes() const { return 1; }
  virtual int LaneOf(const PreparedSample&) const { return 0; }
  // Lanes that also encode a copy of this sample and drop the result.
  virtual std::vector<int> WarmUpLanes(const PreparedSample&) const { return {}; }
  virtual HRESULT CopyForWarmUp(const PreparedSample& from, PreparedSample& to) { return E_NOTIMPL; }
  // Samples one lane may hold waiting: a whole segment, so the converter can
  // move on to the next lane's segment.
  virtual size_t LaneDepth() const { return 4; }
  // Bytes a sample must have at least (a whole picture); 0 for sound, which
  // comes in any length.
  virtual size_t MinSampleBytes() const = 0;
  virtual HRESULT Prepare(const uint8_t* data, size_t size, int64_t time, PreparedSample& out) = 0;
  virtual HRESULT Encode(int lane, PreparedSample& sample, std::vector<EncodedFrame>& out) = 0;
  // Ends the lane's current segment (what belongs to it comes out), and at
  // the end of the stream the lane itself (its encoder is flushed).
  virtual HRESULT FinishSegment(int lane, std::vector<EncodedFrame>& out) = 0;
  virtual HRESULT FinishLane(int lane, std::vector<EncodedFrame>& out) = 0;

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
