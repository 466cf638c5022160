// A video stream's encoder: pictures are converted from the host's layout
// and encoded on one or more lanes, each a thread with a picture encoder of
// its own (one picture encoder works on one thread only). Conversion runs on
// the caller's thread or, where processors are left beside the lanes, on
// converter threads that hand the pictures on in the stream's order
// (ordered_converters.h). The stream is cut into the segments of its key
// frame plan (key_frame_plan.h), made from the stream's settings alone; the
// lanes take turns segment by segment, and the first picture of every
// segment is coded as a key frame because this encoder says so (the picture
// encoders may add key frames at cuts inside a segment). How many lanes run
// (lane_plan.h) decides only how many segments are encoded at once. A
// sequencer puts the lanes' frames back in order.
#pragma once

#include "runtime/codecs/cut_detector.h"
#include "runtime/codecs/picture_convert.h"
#include "runtime/writer/bounded_queue.h"
#include "runtime/writer/converted_picture.h"
#include "runtime/writer/key_frame_plan.h"
#include "runtime/writer/ordered_converters.h"
#include "runtime/writer/segment_sequencer.h"
#include "runtime/writer/stream_encoder.h"
#include "runtime/writer/waiting_budget.h"

#include <memory>
#include <vector>
#include <thread>

namespace rt {

class VideoStreamEncoder final : public StreamEncoder {
 public:
  VideoStreamEncoder(FrameSink& sink, SaveStatus& status);
  ~VideoStreamEncoder() override;
  VideoStreamEncoder(const VideoStreamEncoder&) = delete;
  VideoStreamEncoder& operator=(const VideoStreamEncoder&) = delete;

  HRESULT Open(const StreamPlan& plan, const wm::MediaType& input, const StreamEncoderOptions& options);

  size_t MinSampleBytes() const override { return layout_.frameBytes; }
  int64_t SampleDuration(size_t) const override { return frameTime_; }
  HRESULT Push(const uint8_t* data, size_t size, int64_t time, const SamplePlacement&,
               wm::ComPtr<INSSBuffer>& sample) override;
  HRESULT Finish() override;
  std::vector<uint8_t> ExtraData() const override { return extraData_; }
  int64_t FrameTime() const override { return frameTime_; }
  int64_t EndTime() const override { return endTime_; }
  StreamIntake Intake() const override;

 private:
  // A converted picture on its way to a lane, or (no bytes) the word that
  // the lane's segment has no more pictures.
  struct Picture {
    std::shared_ptr<PictureBytes> bytes;
    int64_t time = 0;
    int64_t segment = 0;  // counted from 0, one after another
    bool startsSegment = false;
    int64_t segmentStart = 0, segmentEnd = 0;  // the plan's boundaries, where startsSegment
    bool atCut = false;  // starts a new scene: coded as a key frame too
    bool endsSegment = false;  // no picture: `segment` is complete
    bool warmUp = false;  // encoded only to bring a lane's rate control up to speed
    bool look = false;    // shown to the next segment's encoder before it starts (VideoEncoder::Look)
    int64_t number = 0;   // counted from the stream's first picture
  };
  struct Lane {
    std::unique_ptr<VideoEncoder> encoder;  // used by the lane's thread only
    std::unique_ptr<BoundedQueue<Picture>> queue;
    std::thread thread;
  };

  HRESULT CreatePictureEncoder(std::unique_ptr<VideoEncoder>& out) const;
  HRESULT OpenLanes(int count, int pictureThreads, std::unique_ptr<VideoEncoder> first);
  HRESULT Convert(const uint8_t* data, size_t size, Picture& out);
  void MakeThumbnail(PictureBytes& bytes) const;
  HRESULT Deliver(Picture picture);
  HRESULT SendWarmUpCopies(const Picture& picture);
  HRESULT SendLookCopy(const Picture& picture);
  void RunLane(Lane& lane);
  HRESULT Encode(Lane& lane, Picture& picture, std::vector<EncodedFrame>& out);
  void StopLanes();

  SegmentSequencer sequencer_;
  SaveStatus& status_;
  // Before the threads and queues, so every picture goes back before these go.
  BufferPool pool_;  // converted pictures between the threads
  // The converted pictures of all lanes together, from before each is
  // converted until its lanes are done with it.
  std::unique_ptr<WaitingBudget> budget_;
  PictureLayout layout_;
  PicturePlanes planes_;
  // A converted picture's bytes: its planes, then the cut detector's
  // thumbnail of it.
  size_t pictureBytes_ = 0;
  VideoEncoderConfig config_;
  PictureEncoderFactory pictureEncoders_;  // empty: VideoEncoder::Create
  std::unique_ptr<PictureConverter> converter_;  // the caller's, when no converter threads run
  OrderedConverters converters_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<uint8_t> extraData_;
  int64_t warmUpPictures_ = 0;  // before a lane's first segment, encoded and dropped
  int64_t lookPictures_ = 0;    // before every segment, shown to its encoder
  int64_t frameTime_ = 0;
  // Whoever delivers the pictures to the lanes (one at a time, in the
  // stream's order: the worker, or the converter thread whose turn it is).
  KeyFramePlan keyFrames_{0, 1};
  std::unique_ptr<CutDetector> cuts_;  // its thumbnails made by any converting thread
  int64_t segment_ = -1;  // of the last picture delivered
  // The caller's thread only.
  int64_t picturesTaken_ = 0;
  int64_t endTime_ = kNoEndTime;
  bool finished_ = false;
};

}  // namespace rt
