#include "runtime/writer/video_stream_encoder.h"

#include "platform/hresult_flow.h"
#include "platform/processors.h"
#include "runtime/writer/lane_plan.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace rt {

VideoStreamEncoder::VideoStreamEncoder(FrameSink& sink, SaveStatus& status)
    : sequencer_(sink),
      status_(status),
      converters_(status, [this](std::shared_ptr<PictureBytes> bytes, int64_t time, int64_t number) {
        Picture picture;
        picture.bytes = std::move(bytes);
        picture.time = time;
        picture.number = number;
        return Deliver(std::move(picture));
      },
      [this](PictureBytes& bytes) { MakeThumbnail(bytes); }) {}

VideoStreamEncoder::~VideoStreamEncoder() { StopLanes(); }

HRESULT VideoStreamEncoder::CreatePictureEncoder(std::unique_ptr<VideoEncoder>& out) const {
  return pictureEncoders_ ? pictureEncoders_(config_, out) : VideoEncoder::Create(config_, out);
}

HRESULT VideoStreamEncoder::Open(const StreamPlan& plan, const wm::MediaType& input,
                                 const StreamEncoderOptions& options) {
  if (options.videoLanes < 0 || options.videoPictureThreads < 0) return E_INVALIDARG;
  RETURN_IF_FAILED(DescribePicture(input.Record(), layout_));
  RETURN_IF_FAILED(PictureConverter::Create(layout_, plan.video.width, plan.video.height, converter_));
  config_ = plan.video;
  frameTime_ = plan.frameTime;
  pictureEncoders_ = options.pictureEncoders;
  planes_ = PicturePlanes::Of(plan.video.width, plan.video.height);
  keyFrames_ = KeyFramePlan(config_.maxKeyFrameSpacing, frameTime_);
  try {
    cuts_ = std::make_unique<CutDetector>(plan.video.width, plan.video.height);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  pictureBytes_ = planes_.bytes + cuts_->ThumbnailBytes();
  std::unique_ptr<VideoEncoder> first;
  RETURN_IF_FAILED(CreatePictureEncoder(first));
  LaneRequest request;
  request.lanes = options.videoLanes;
  request.converters = options.pictureConverters;
  request.processors = wm::UsableProcessors();
  request.pictureBytes = pictureBytes_;
  request.frameTime = frameTime_;
  request.interval = keyFrames_.Interval();
  request.intervalFrames = keyFrames_.IntervalFrames();
  request.warmUpPictures = first->WarmUp().pictures;
  request.pictureThreads = options.videoPictureThreads;
  request.mostPictureThreads = first->MostPictureThreads();
  lookPictures_ = std::clamp<int64_t>(first->LookPictures(), 0, keyFrames_.IntervalFrames());
  const LanePlan lanePlan = PlanLanes(request);
  warmUpPictures_ = lanePlan.warmUpPictures;
  budget_ = std::make_unique<WaitingBudget>(lanePlan.budget);
  if (lanePlan.converters > 0) {
    RETURN_IF_FAILED(converters_.Open(lanePlan.converters, std::move(converter_), layout_, plan.video.width,
                                      plan.video.height, planes_));
  }
  RETURN_IF_FAILED(OpenLanes(lanePlan.lanes, lanePlan.pictureThreads, std::move(first)));
  try {
    for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { RunLane(*l); });
    converters_.Start();
  } catch (const std::system_error&) {
    StopLanes();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT VideoStreamEncoder::OpenLanes(int count, int pictureThreads, std::unique_ptr<VideoEncoder> first) {
  for (int i = 0; i < count; ++i) {
    auto lane = std::make_unique<Lane>();
    if (i == 0) {
      lane->encoder = std::move(first);
    } else {
      RETURN_IF_FAILED(CreatePictureEncoder(lane->encoder));
    }
    lane->encoder->UsePictureThreads(pictureThreads);
    // Every segment's decoder reads the header's one set of extra bytes.
    if (extraData_.empty()) extraData_ = lane->encoder->ExtraData();
    if (lane->encoder->ExtraData() != extraData_) return E_UNEXPECTED;
    // Bounded by the budget alone: a lane's queue holds distinct pictures,
    // each with its place, the end of its one segment that is not yet
    // complete, and the copies shown to it before its next segment, so a
    // push never waits.
    lane->queue = std::make_unique<BoundedQueue<Picture>>(
        budget_->Most() + 2 + static_cast<size_t>(lookPictures_), SIZE_MAX);
    lanes_.push_back(std::move(lane));
  }
  return S_OK;
}

// The stream's worker thread.
HRESULT VideoStreamEncoder::Push(const uint8_t* data, size_t size, int64_t time, const SamplePlacement&,
                                 wm::ComPtr<INSSBuffer>& sample) {
  if (finished_) return E_UNEXPECTED;
  if (converters_.Empty()) {
    Picture picture;
    RETURN_IF_FAILED(Convert(data, size, picture));
    picture.time = time;
    picture.number = picturesTaken_++;
    endTime_ = std::max(endTime_, time + frameTime_);
    return Deliver(std::move(picture));
  }
  // The place in the budget is taken here, in the stream's order, so the
  // picture whose turn comes next always has one, and a host held back by
  // the budget waits with no more of its samples than this one.
  std::shared_ptr<PictureBytes> bytes;
  try {
    bytes = std::make_shared<PictureBytes>(pool_, *budget_, pictureBytes_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const int64_t number = picturesTaken_++;
  endTime_ = std::max(endTime_, time + frameTime_);
  return converters_.Push(sample, std::move(bytes), data, size, time, number);
}

// On the caller's thread, into the picture's bytes, taken first.
HRESULT VideoStreamEncoder::Convert(const uint8_t* data, size_t size, Picture& out) {
  try {
    out.bytes = std::make_shared<PictureBytes>(pool_, *budget_, pictureBytes_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  RETURN_IF_FAILED(ConvertPicture(*converter_, data, size, planes_, *out.bytes));
  MakeThumbnail(*out.bytes);
  return S_OK;
}

// By the thread that converted the picture, outside the converters' turns:
// only the comparison with the picture before has to wait for the stream's
// order.
void VideoStreamEncoder::MakeThumbnail(PictureBytes& bytes) const {
  cuts_->Thumbnail(bytes.Data() + planes_.offsets[0], planes_.strides[0], bytes.Data() + planes_.bytes);
}

// A converted picture (time and number set) to its segment's lane, and its
// warm-up copies to the lanes that start after it; one picture at a time, in
// the stream's order. Key frames come from the plan's boundaries and from the
// cuts found here, both decided by the stream's settings and its pictures in
// order, so any number of lanes puts them at the same pictures.
HRESULT VideoStreamEncoder::Deliver(Picture picture) {
  const auto laneCount = static_cast<int64_t>(lanes_.size());
  picture.startsSegment = keyFrames_.StartsSegment(picture.time);
  picture.atCut = cuts_->IsCut(picture.bytes->Data() + planes_.bytes);
  if (picture.startsSegment) {
    // The lane of the segment before learns here that it is complete: it
    // cannot tell from its own pictures, and the wait below may be for it.
    if (segment_ >= 0) {
      Picture end;
      end.segment = segment_;
      end.endsSegment = true;
      if (!lanes_[static_cast<size_t>(segment_ % laneCount)]->queue->Push(std::move(end), 1)) return E_UNEXPECTED;
    }
    ++segment_;
    picture.segmentEnd = keyFrames_.NextBoundary();
    picture.segmentStart = picture.segmentEnd - keyFrames_.Interval();
  }
  picture.segment = segment_;
  RETURN_IF_FAILED(SendWarmUpCopies(picture));
  RETURN_IF_FAILED(SendLookCopy(picture));
  // A segment goes out once every segment up to the one its lane had before
  // is complete. Their pictures are all with their lanes already (they went
  // out in the stream's order), and the lanes finish them without waiting
  // for anything here.
  if (picture.startsSegment && picture.segment >= laneCount) sequencer_.WaitWithin(picture.segment, laneCount);
  Lane& lane = *lanes_[static_cast<size_t>(picture.segment % laneCount)];
  if (!lane.queue->Push(std::move(picture), 1)) return E_UNEXPECTED;
  return S_OK;
}

// Lane k (k >= 1) is given the warmUpPictures_ pictures before its first
// segment as well, their packets dropped, as its encoder asks (WarmUp()), so
// that it starts its own first segment as if it had been encoding all along.
// Where that segment starts is the plan's boundary k segments on, as the
// stream's times go on at their frame time; should the host's times go
// otherwise, the warm-up is a little longer or shorter, the key frames the
// same.
HRESULT VideoStreamEncoder::SendWarmUpCopies(const Picture& picture) {
  if (warmUpPictures_ <= 0) return S_OK;
  const auto laneCount = static_cast<int64_t>(lanes_.size());
  const int64_t lead = warmUpPictures_ * frameTime_ + frameTime_ / 2;
  for (int64_t lane = picture.segment + 1; lane < laneCount; ++lane) {
    const int64_t starts = keyFrames_.NextBoundary() + (lane - picture.segment - 1) * keyFrames_.Interval();
    if (picture.time < starts - lead) break;
    Picture copy = picture;  // the same bytes
    copy.warmUp = true;
    if (!lanes_[static_cast<size_t>(lane)]->queue->Push(std::move(copy), 1)) return E_UNEXPECTED;
  }
  return S_OK;
}

// The lookPictures_ pictures before each boundary go to the lane of the
// segment that starts there as well, shown to its encoder before it starts.
// The same pictures on any number of lanes (the lane of a one-lane stream is
// shown them too).
HRESULT VideoStreamEncoder::SendLookCopy(const Picture& picture) {
  if (lookPictures_ <= 0) return S_OK;
  if (picture.time < keyFrames_.NextBoundary() - lookPictures_ * frameTime_ - frameTime_ / 2) return S_OK;
  Picture copy = picture;  // the same bytes
  copy.look = true;
  copy.startsSegment = false;
  ++copy.segment;
  Lane& lane = *lanes_[static_cast<size_t>(copy.segment % static_cast<int64_t>(lanes_.size()))];
  return lane.queue->Push(std::move(copy), 1) ? S_OK : E_UNEXPECTED;
}

HRESULT VideoStreamEncoder::Encode(Lane& lane, Picture& picture, std::vector<EncodedFrame>& out) {
  const uint8_t* planes[3];
  for (int i = 0; i < 3; ++i) planes[i] = picture.bytes->Data() + planes_.offsets[i];
  if (picture.look) {
    const HRESULT looked = lane.encoder->Look(planes, planes_.strides);
    picture.bytes.reset();
    return looked;
  }
  const size_t before = out.size();
  const bool keyFrame = picture.startsSegment || picture.atCut;
  if (picture.startsSegment && !picture.warmUp) lane.encoder->StartSegment(picture.segmentStart, picture.segmentEnd);
  HRESULT hr = lane.encoder->Encode(planes, planes_.strides, picture.time, keyFrame, out);
  picture.bytes.reset();
  RETURN_IF_FAILED(hr);
  if (picture.warmUp) {
    out.resize(before);
    return S_OK;
  }
  // Every picture leaves its encoder at once, and a segment that did not
  // start with a key frame would decode from another segment's pictures.
  if (out.size() != before + 1) return E_UNEXPECTED;
  if (keyFrame && !out[before].keyFrame) return E_UNEXPECTED;
  return S_OK;
}

// The lane's own thread. After a failure of the save it still takes what
// it is given, so the converter never waits for it.
void VideoStreamEncoder::RunLane(Lane& lane) {
  std::vector<EncodedFrame> frames;
  Picture picture;
  int64_t segment = -1;
  auto endSegment = [&] {
    // Always, or the segments after it would wait for it forever.
    if (segment >= 0) status_.Run([&] { sequencer_.Finish(segment); return S_OK; });
  };
  while (lane.queue->Pop(picture)) {
    if (picture.endsSegment) {
      if (picture.segment == segment) {
        endSegment();
        segment = -1;
      }
      continue;
    }
    if (!picture.warmUp && !picture.look && picture.segment != segment) {
      endSegment();
      segment = picture.segment;
    }
    if (!status_.Failed()) status_.Run([&] {
      HRESULT hr = Encode(lane, picture, frames);
      if (SUCCEEDED(hr) && !picture.warmUp && !picture.look) sequencer_.Add(segment, frames);
      return hr;
    });
    frames.clear();
    picture.bytes.reset();
  }
  // The end of the stream: the encoder is flushed into the lane's last
  // segment (it holds nothing back, so nothing should come).
  if (!status_.Failed()) status_.Run([&] {
    HRESULT hr = lane.encoder->Flush(frames);
    if (SUCCEEDED(hr) && !frames.empty()) hr = segment < 0 ? E_UNEXPECTED : (sequencer_.Add(segment, frames), S_OK);
    return hr;
  });
  endSegment();
}

void VideoStreamEncoder::StopLanes() {
  // The converters hand on what they hold before the lanes are told that
  // nothing more comes.
  converters_.Stop();
  for (auto& lane : lanes_) lane->queue->Close();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

HRESULT VideoStreamEncoder::Finish() {
  if (finished_) return S_OK;
  finished_ = true;
  StopLanes();
  return status_.First();
}

StreamIntake VideoStreamEncoder::Intake() const {
  StreamIntake intake;
  intake.pictures = picturesTaken_;
  return intake;
}

}  // namespace rt
