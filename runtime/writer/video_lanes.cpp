#include "writer/video_lanes.h"

#include "processors.h"
#include "writer/lane_plan.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace rt {
namespace {

constexpr int kPlaneAlign = 32;
int Aligned(int n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

}  // namespace

VideoLanes::PictureBytes::PictureBytes(BufferPool& pool, WaitingBudget& budget, size_t size)
    : pool_(pool), budget_(budget) {
  budget_.Take();
  try {
    storage_ = pool_.Take(size);
  } catch (...) {
    budget_.Give();
    throw;
  }
}

VideoLanes::PictureBytes::~PictureBytes() {
  pool_.Give(std::move(storage_));
  budget_.Give();
}

VideoLanes::~VideoLanes() { StopLanes(); }

HRESULT VideoLanes::Open(const StreamPlan& plan, const wm::MediaType& input, const StreamEncoderOptions& options) {
  if (options.videoLanes < 0) return E_INVALIDARG;
  HRESULT hr = DescribePicture(input.Record(), layout_);
  if (FAILED(hr)) return hr;
  hr = PictureConverter::Create(layout_, plan.video.width, plan.video.height, converter_);
  if (FAILED(hr)) return hr;
  config_ = plan.video;
  frameTime_ = plan.frameTime;
  failPicture_ = options.failPictureEncode;
  strides_[0] = Aligned(plan.video.width);
  strides_[1] = strides_[2] = Aligned(plan.video.width / 2);
  offsets_[1] = static_cast<size_t>(strides_[0]) * plan.video.height;
  offsets_[2] = offsets_[1] + static_cast<size_t>(strides_[1]) * (plan.video.height / 2);
  pictureBytes_ = offsets_[2] + static_cast<size_t>(strides_[2]) * (plan.video.height / 2);
  keyFrames_ = KeyFramePlan(config_.maxKeyFrameSpacing, frameTime_);
  std::unique_ptr<VideoEncoder> first;
  hr = VideoEncoder::Create(config_, first);
  if (FAILED(hr)) return hr;
  LaneRequest request;
  request.lanes = options.videoLanes;
  request.converters = options.pictureConverters;
  request.processors = wm::UsableProcessors();
  request.pictureBytes = pictureBytes_;
  request.frameTime = frameTime_;
  request.interval = keyFrames_.Interval();
  request.intervalFrames = keyFrames_.IntervalFrames();
  request.warmUpPictures = first->WarmUp().pictures;
  const LanePlan lanePlan = PlanLanes(request);
  warmUpPictures_ = lanePlan.warmUpPictures;
  const int laneCount = lanePlan.lanes;
  const int converterCount = lanePlan.converters;
  budget_ = std::make_unique<WaitingBudget>(lanePlan.budget);
  for (int i = 0; i < converterCount; ++i) {
    auto thread = std::make_unique<ConverterThread>();
    if (i == 0) {
      thread->converter = std::move(converter_);
    } else {
      hr = PictureConverter::Create(layout_, plan.video.width, plan.video.height, thread->converter);
      if (FAILED(hr)) return hr;
    }
    // One picture waiting each beside the one it converts: the threads take
    // turns, so the next has its picture while this one converts; more would
    // only hold more of the host's pictures.
    thread->queue = std::make_unique<BoundedQueue<Delivered>>(1, SIZE_MAX);
    converters_.push_back(std::move(thread));
  }
  for (int i = 0; i < laneCount; ++i) {
    auto lane = std::make_unique<Lane>();
    if (i == 0) {
      lane->encoder = std::move(first);
    } else {
      hr = VideoEncoder::Create(config_, lane->encoder);
      if (FAILED(hr)) return hr;
    }
    // Every segment's decoder reads the header's one set of extra bytes.
    if (extraData_.empty()) extraData_ = lane->encoder->ExtraData();
    if (lane->encoder->ExtraData() != extraData_) return E_UNEXPECTED;
    // Bounded by the budget alone: a lane's queue holds distinct pictures,
    // each with its place, and the end of its one segment that is not yet
    // complete, so a push never waits.
    lane->queue = std::make_unique<BoundedQueue<Picture>>(budget_->Most() + 2, SIZE_MAX);
    lanes_.push_back(std::move(lane));
  }
  try {
    for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { RunLane(*l); });
    for (auto& c : converters_) c->thread = std::thread([this, t = c.get()] { RunConverter(*t); });
  } catch (const std::system_error&) {
    StopLanes();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The stream's worker thread.
HRESULT VideoLanes::Push(const uint8_t* data, size_t size, int64_t time, const SamplePlacement&,
                         wm::ComPtr<INSSBuffer>& sample) {
  if (finished_) return E_UNEXPECTED;
  if (converters_.empty()) {
    Picture picture;
    HRESULT hr = Convert(*converter_, data, size, picture);
    if (FAILED(hr)) return hr;
    picture.time = time;
    picture.number = picturesTaken_++;
    endTime_ = std::max(endTime_, time + frameTime_);
    return Deliver(std::move(picture));
  }
  // The converter threads take the pictures in turn, so picture n is with
  // thread n % count, and each thread's turns come in the order of its
  // pictures. The place in the budget is taken here, in the stream's order,
  // so the picture whose turn comes next always has one, and a host held
  // back by the budget waits with no more of its samples than this one.
  Delivered delivered;
  try {
    delivered.bytes = std::make_shared<PictureBytes>(pool_, *budget_, pictureBytes_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  delivered.sample = std::move(sample);
  delivered.data = data;
  delivered.size = size;
  delivered.time = time;
  delivered.number = picturesTaken_++;
  endTime_ = std::max(endTime_, time + frameTime_);
  ConverterThread& thread = *converters_[static_cast<size_t>(delivered.number % static_cast<int64_t>(converters_.size()))];
  if (!thread.queue->Push(std::move(delivered), 1)) return E_UNEXPECTED;
  return S_OK;
}

// Into the picture's bytes, taken first when it has none.
HRESULT VideoLanes::Convert(PictureConverter& converter, const uint8_t* data, size_t size, Picture& out) {
  if (!out.bytes) try {
      out.bytes = std::make_shared<PictureBytes>(pool_, *budget_, pictureBytes_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  uint8_t* planes[3];
  for (int i = 0; i < 3; ++i) planes[i] = out.bytes->Data() + offsets_[i];
  return converter.Convert(data, size, planes, strides_);
}

// A converted picture (time and number set) to its segment's lane, and its
// warm-up copies to the lanes that start after it; one picture at a time, in
// the stream's order.
HRESULT VideoLanes::Deliver(Picture picture) {
  const auto laneCount = static_cast<int64_t>(lanes_.size());
  picture.startsSegment = keyFrames_.StartsSegment(picture.time);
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
  }
  picture.segment = segment_;
  HRESULT hr = SendWarmUpCopies(picture);
  if (FAILED(hr)) return hr;
  // A segment goes out once every segment up to the one its lane had before
  // is complete. Their pictures are all with their lanes already (they went
  // out in the stream's order), and the lanes finish them without waiting
  // for anything here.
  if (picture.startsSegment && picture.segment >= laneCount) sequencer_.WaitWithin(picture.segment, laneCount);
  Lane& lane = *lanes_[static_cast<size_t>(picture.segment % laneCount)];
  if (!lane.queue->Push(std::move(picture), 1)) return E_UNEXPECTED;
  return S_OK;
}

// A converter thread. Every picture it was given has its turn, converted or
// not (after a failure of the save), so the threads after it never wait
// forever, and the worker's hand-overs always find room in the end.
void VideoLanes::RunConverter(ConverterThread& thread) {
  Delivered delivered;
  while (thread.queue->Pop(delivered)) {
    Picture picture;
    picture.bytes = std::move(delivered.bytes);
    bool converted = false;
    if (!status_.Failed()) status_.Run([&] {
      HRESULT hr = Convert(*thread.converter, delivered.data, delivered.size, picture);
      converted = SUCCEEDED(hr);
      return hr;
    });
    delivered.sample.reset();  // the host's buffer goes back to the pool
    {
      std::unique_lock<wm::Mutex> lock(turnMutex_);
      thread.waiting = true;
      thread.turn.wait(lock, [&] { return nextTurn_ == delivered.number; });
      thread.waiting = false;
    }
    if (converted && !status_.Failed()) status_.Run([&] {
      picture.time = delivered.time;
      picture.number = delivered.number;
      return Deliver(std::move(picture));
    });
    picture.bytes.reset();  // what did not go on to a lane
    ConverterThread* next = nullptr;
    {
      std::lock_guard<wm::Mutex> lock(turnMutex_);
      ++nextTurn_;
      next = converters_[static_cast<size_t>(nextTurn_ % static_cast<int64_t>(converters_.size()))].get();
      if (!next->waiting) next = nullptr;
    }
    if (next) next->turn.notify_one();
  }
}

// Lane k (k >= 1) is given the warmUpPictures_ pictures before its first
// segment as well, their packets dropped, as its encoder asks (WarmUp()), so
// that it starts its own first segment as if it had been encoding all along.
// Where that segment starts is the plan's boundary k segments on, as the
// stream's times go on at their frame time; should the host's times go
// otherwise, the warm-up is a little longer or shorter, the key frames the
// same.
HRESULT VideoLanes::SendWarmUpCopies(const Picture& picture) {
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

HRESULT VideoLanes::Encode(Lane& lane, Picture& picture, std::vector<EncodedFrame>& out) {
  const uint8_t* planes[3];
  for (int i = 0; i < 3; ++i) planes[i] = picture.bytes->Data() + offsets_[i];
  const size_t before = out.size();
  if (picture.number == failPicture_ && !picture.warmUp) return E_FAIL;
  HRESULT hr = lane.encoder->Encode(planes, strides_, picture.time, picture.startsSegment, out);
  picture.bytes.reset();
  if (FAILED(hr)) return hr;
  if (picture.warmUp) {
    out.resize(before);
    return S_OK;
  }
  // Every picture leaves its encoder at once, and a segment that did not
  // start with a key frame would decode from another segment's pictures.
  if (out.size() != before + 1) return E_UNEXPECTED;
  if (picture.startsSegment && !out[before].keyFrame) return E_UNEXPECTED;
  return S_OK;
}

// The lane's own thread. After a failure of the save it still takes what
// it is given, so the converter never waits for it.
void VideoLanes::RunLane(Lane& lane) {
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
    if (!picture.warmUp && picture.segment != segment) {
      endSegment();
      segment = picture.segment;
    }
    if (!status_.Failed()) status_.Run([&] {
      HRESULT hr = Encode(lane, picture, frames);
      if (SUCCEEDED(hr) && !picture.warmUp) sequencer_.Add(segment, frames);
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

void VideoLanes::StopLanes() {
  // The converters hand on what they hold before the lanes are told that
  // nothing more comes.
  for (auto& c : converters_) c->queue->Close();
  for (auto& c : converters_)
    if (c->thread.joinable()) c->thread.join();
  for (auto& lane : lanes_) lane->queue->Close();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

HRESULT VideoLanes::Finish() {
  if (finished_) return S_OK;
  finished_ = true;
  StopLanes();
  return status_.First();
}

StreamIntake VideoLanes::Intake() const {
  StreamIntake intake;
  intake.pictures = picturesTaken_;
  return intake;
}

}  // namespace rt
