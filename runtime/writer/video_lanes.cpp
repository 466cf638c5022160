#include "processors.h"
#include "writer/video_lanes.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace rt {
namespace {

constexpr int kPlaneAlign = 32;
int Aligned(int n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

// Lanes when the writer leaves the choice: one per processor but two (the
// converters, the sound, the muxer and the host need theirs too), at most
// kMostLanes, one on a machine of fewer than 4 processors; and no more than
// the memory and the file's interleaving allow.
//
// Memory: the converted pictures of all lanes together, from before each is
// converted until its lanes are done with it, stay within one budget of
// kMaxWaitingBytes (and of kMaxWaitingTime of pictures). A lane's warm-up
// shares the pictures of the lanes before it, so it costs no memory of its
// own. Pictures go to the lanes in the stream's order, a whole
// segment to one lane before the next gets any, so staggered lanes hold
// about half a segment each, and a lane whose pictures find no place waits.
// Where the lanes' half segments come to more than the budget's bytes,
// segments are two thirds of the key frame interval (2 s of 3): on the
// 60 s benchmark at 640x480 seven lanes then ran 13-20 % faster than seven
// on whole intervals (and eight no faster), and on the quality corpus the
// extra key frames cost at most 0.03 dB on moving pictures (a still
// texture, far above the reference encoder, gives up more). Shorter still,
// 1.5 s, cost 0.5 dB on cuts. Lanes are then admitted while their half
// segments come to no more than one and a half budgets: the last of them
// wait for places now and then; each lane's encoder holds about 3.5 MiB of
// its own. 92 MiB (209 pictures at 640x480): 96 ran 5 % faster than 88 and
// as fast as 104, but took the DLL's peak under Wine to 196-200 MiB.
//
// Interleaving: a lane takes its next segment only once every segment up to
// the one it had before is finished, so the segments between the earliest
// unfinished one and the one being handed out span at most the lane count,
// and that much media time at most kMaxSpan. It is how far the pictures
// handed to the lanes run ahead of the frames that reach the file: the muxer
// holds the sound back for longer than that, so the file stays in time
// order; and a fast host delivers at most that much beyond a failure of the
// file (a full disk) before it hears of it.
//
// The warm-up is a whole key frame interval, however long the segments: half
// of one missed the rate of the smallest system profiles, and on 2 s
// segments a warm-up of one segment left the fractal at 300 kbps 12 % under
// its rate, and the still 1280x720 picture outside the rate table's bounds.
constexpr size_t kMaxWaitingBytes = 92u << 20;
constexpr int64_t kMaxWaitingTime = 100000000;  // 100-ns units: 10 s
constexpr int kMostLanes = 7;
constexpr int kShortSegmentThirds = 2;  // of the key frame interval
constexpr int64_t kMaxSpan = 240000000;  // 100-ns units: 24 s

// Converter threads when the writer leaves the choice: one for every two
// lanes, at least two (one would only move the work off the stream's worker)
// and at most kMostConverters, on processors the lanes leave once the host,
// the sound and the muxer have theirs. A conversion takes about a third of
// the time of an encode, so these keep up with the lanes; more only cost
// processor time (on the 60 s benchmark at 640x480 with three lanes, four
// took 5-10 % more than two for the same wall time). With fewer processors
// the worker converting beside the lanes is as fast.
constexpr int kMostConverters = 4;

int PlanConverters(int requested, int lanes) {
  if (requested >= 0) return requested;
  const int spare = static_cast<int>(wm::UsableProcessors()) - lanes - 3;
  const int wanted = std::clamp((lanes + 1) / 2, 2, kMostConverters);
  return spare >= wanted ? wanted : 0;
}

struct LanePlan {
  int lanes = 1;
  int64_t segmentFrames = 1;
  int64_t warmUpFrames = 0;
  size_t budget = 1;  // converted pictures of all lanes together
  // Whether a lane's account of its spending starts afresh at its first
  // segment. On whole key frame intervals the warm-up's spending carried
  // over holds the rate: what it spent beyond its share offsets what a
  // fresh segment's rate control then overspends (started afresh, the
  // ten-second saves of cuts and of a still picture ran 10-30 % above their
  // rate). On shorter segments the warm-up holds a key frame more than a
  // segment's share of them, and carried over it left cut-heavy saves
  // 10-12 % below their rate.
  bool forgiveWarmUp = false;
};

LanePlan PlanLanes(int requested, size_t pictureBytes, int64_t intervalFrames, int64_t frameTime) {
  LanePlan plan;
  plan.segmentFrames = intervalFrames;
  const size_t byBytes = std::max<size_t>(1, kMaxWaitingBytes / std::max<size_t>(pictureBytes, 1));
  const size_t byTime = static_cast<size_t>(kMaxWaitingTime / frameTime);
  const size_t budget = std::max<size_t>(1, std::min(byBytes, byTime));
  if (requested > 0) {
    plan.lanes = requested;
  } else {
    const int processors = static_cast<int>(wm::UsableProcessors());
    plan.lanes = processors < 4 ? 1 : std::min(kMostLanes, processors - 2);
  }
  // Staggered, lanes 2 to N hold (N - 1) / 2 segments: where that is more
  // than the memory allows, the segments are shortened.
  if (plan.lanes > 1 && byBytes < byTime &&
      static_cast<size_t>(plan.lanes - 1) * static_cast<size_t>(intervalFrames) > 2 * budget) {
    plan.segmentFrames = std::max<int64_t>(1, intervalFrames * kShortSegmentThirds / 3);
    plan.forgiveWarmUp = true;
  }
  if (requested <= 0)
    while (plan.lanes > 1 &&
           (static_cast<size_t>(plan.lanes - 1) * static_cast<size_t>(plan.segmentFrames) > 3 * budget ||
            plan.lanes * plan.segmentFrames * frameTime > kMaxSpan))
      --plan.lanes;
  // One lane needs no more than a few pictures waiting.
  plan.budget = plan.lanes > 1 ? budget : 4;
  // Lane k >= 1 warms up on a whole key frame interval before its first
  // segment: its rate control takes that long to settle, however long the
  // segments are.
  plan.warmUpFrames = plan.lanes > 1 ? intervalFrames : 0;
  return plan;
}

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
  // A segment is at most one key frame interval: its first picture is a
  // key frame, so the stream's key frames are never further apart than the
  // stream asks.
  const int64_t spacing = config_.maxKeyFrameSpacing > 0 ? config_.maxKeyFrameSpacing : kDefaultKeyFrameSpacing;
  const LanePlan lanePlan =
      PlanLanes(options.videoLanes, pictureBytes_, std::clamp<int64_t>(spacing / frameTime_, 1, 10000), frameTime_);
  segmentFrames_ = lanePlan.segmentFrames;
  warmUpFrames_ = lanePlan.warmUpFrames;
  forgiveWarmUp_ = lanePlan.forgiveWarmUp;
  const int laneCount = lanePlan.lanes;
  const int converterCount = PlanConverters(options.pictureConverters, laneCount);
  // A picture holds its place from before it goes to a converter thread: at
  // least one for each of them and one more, so the converters are not held
  // back by the budget alone where it is small.
  budget_ = std::make_unique<WaitingBudget>(std::max<size_t>(lanePlan.budget, static_cast<size_t>(converterCount) + 1));
  for (int i = 0; i < converterCount; ++i) {
    auto thread = std::make_unique<ConverterThread>();
    if (i == 0) {
      thread->converter = std::move(converter_);
    } else {
      hr = PictureConverter::Create(layout_, plan.video.width, plan.video.height, thread->converter);
      if (FAILED(hr)) return hr;
    }
    // One picture waiting each beside the one it converts: the threads take
    // turns, so the next has its picture while this one converts (two each
    // were no faster on the 60 s benchmark, and held four more of the host's
    // pictures).
    thread->queue = std::make_unique<BoundedQueue<Delivered>>(1, SIZE_MAX);
    converters_.push_back(std::move(thread));
  }
  for (int i = 0; i < laneCount; ++i) {
    auto lane = std::make_unique<Lane>();
    hr = VideoEncoder::Create(config_, lane->encoder);
    if (FAILED(hr)) return hr;
    // Every segment's decoder reads the header's one set of extra bytes.
    if (extraData_.empty()) extraData_ = lane->encoder->ExtraData();
    if (lane->encoder->ExtraData() != extraData_) return E_UNEXPECTED;
    // Bounded by the budget alone: a lane's queue holds distinct pictures,
    // each with its place, so a push never waits.
    lane->queue = std::make_unique<BoundedQueue<Picture>>(budget_->Most() + 1, SIZE_MAX);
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
// warm-up copy to the next lane's; one picture at a time, in the stream's
// order.
HRESULT VideoLanes::Deliver(Picture picture) {
  picture.segment = picture.number / segmentFrames_;
  picture.startsSegment = picture.number % segmentFrames_ == 0;
  HRESULT hr = SendWarmUpCopies(picture);
  if (FAILED(hr)) return hr;
  const auto laneCount = static_cast<int64_t>(lanes_.size());
  // A segment goes out once every segment up to the one its lane had before
  // is finished. Their pictures are all with their lanes already (they went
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

// A fresh encoder's rate control spends too much at first and catches up
// later. Lane k (k >= 1) is given the warmUpFrames_ pictures before its
// first segment as well, its output dropped, so that it starts its own
// first segment as if it had been encoding all along, and the stream's bit
// rate holds from the start.
HRESULT VideoLanes::SendWarmUpCopies(const Picture& picture) {
  // Lane k's first segment starts at picture k * segmentFrames_; it warms
  // up on the warmUpFrames_ pictures before (more than one segment where
  // the segments are shorter than the key frame interval).
  const auto laneCount = static_cast<int64_t>(lanes_.size());
  for (int64_t lane = picture.segment + 1;
       lane < laneCount && lane * segmentFrames_ - warmUpFrames_ <= picture.number; ++lane) {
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
  if (!picture.warmUp && lane.warmingUp && forgiveWarmUp_) lane.encoder->EndWarmUp();
  lane.warmingUp = picture.warmUp;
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
    // Its last picture finishes a segment at once: the next segment for
    // this lane goes out only after that.
    if (!picture.warmUp && (picture.number + 1) % segmentFrames_ == 0) {
      endSegment();
      segment = -1;
    }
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
