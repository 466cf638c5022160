#include "writer/encode_pipeline.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

namespace rt {
namespace {

// Queue limits: a few pictures, or a second or so of sound buffers.
constexpr size_t kVideoQueueItems = 8;
constexpr size_t kVideoQueueBytes = 48u << 20;
constexpr size_t kAudioQueueItems = 64;
constexpr size_t kAudioQueueBytes = 8u << 20;
// How often an idle worker looks at its queue: the host's thread never waits
// for a worker to be woken.
constexpr std::chrono::milliseconds kIdlePoll{5};

}  // namespace

EncodePipeline::~EncodePipeline() {
  if (started_ && !finished_) Finish();
}

void EncodePipeline::RecordError(HRESULT hr) {
  HRESULT expected = S_OK;
  error_.compare_exchange_strong(expected, hr);
}

HRESULT EncodePipeline::Start(const std::u16string& fileName, const std::vector<StreamPlan>& plans,
                              const std::vector<MediaTypeCopy>& inputs, const HeaderAttributes& attributes,
                              std::shared_ptr<BufferPool> pool) {
  if (started_ || plans.empty() || plans.size() != inputs.size()) return E_UNEXPECTED;
  try {
    pool_ = std::move(pool);
    std::vector<MuxStream> muxStreams;
    for (size_t i = 0; i < plans.size(); ++i) {
      auto w = std::make_unique<Worker>();
      HRESULT hr = StreamEncoder::Create(plans[i], inputs[i], w->encoder);
      if (FAILED(hr)) return hr;
      MuxStream m;
      m.plan = plans[i];
      m.extraData = w->encoder->ExtraData();
      m.blockAlign = w->encoder->BlockAlign();
      m.frameTime = w->encoder->FrameTime();
      muxStreams.push_back(std::move(m));
      w->queue = plans[i].isVideo
                     ? std::make_unique<BoundedQueue<Item>>(kVideoQueueItems, kVideoQueueBytes, kIdlePoll)
                     : std::make_unique<BoundedQueue<Item>>(kAudioQueueItems, kAudioQueueBytes, kIdlePoll);
      if (w->encoder->SplitsWork()) {
        for (int lane = 0; lane < w->encoder->Lanes(); ++lane)
          w->lanes.push_back(std::make_unique<BoundedQueue<PreparedSample>>(w->encoder->LaneDepth(), SIZE_MAX));
        w->sequencer = std::make_unique<SegmentSequencer>(muxer_, i);
      }
      workers_.push_back(std::move(w));
    }
    auto file = std::make_unique<OutputFile>();
    std::u16string name = fileName;
    HRESULT hr = file->Open(reinterpret_cast<const WCHAR*>(name.c_str()));
    if (FAILED(hr)) return hr;
    hr = muxer_.Begin(std::move(file), std::move(muxStreams), attributes);
    if (FAILED(hr)) return hr;
    started_ = true;
    for (size_t i = 0; i < workers_.size(); ++i) {
      Worker& w = *workers_[i];
      w.lanesRunning = static_cast<int>(w.lanes.size());
      for (int lane = 0; lane < static_cast<int>(w.lanes.size()); ++lane)
        w.laneThreads.emplace_back([this, i, lane] { RunLane(i, lane); });
      w.thread = std::thread([this, i] { Run(i); });
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::system_error&) {
    // A thread that could not start: the save fails; Finish ends the others.
    RecordError(E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
}

HRESULT EncodePipeline::TakeSample(INSSBuffer* sample, Item& item) {
  BYTE* data = nullptr;
  DWORD length = 0;
  HRESULT hr = sample->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (!data && length) return E_POINTER;
  if (dynamic_cast<MediaBuffer*>(sample)) {
    // One of ours: the host handed it over, so it is kept instead of copied.
    item.buffer = wm::ComPtr<INSSBuffer>::share(sample);
    item.data = data;
  } else {
    // A buffer of the host's own may be reused once this call returns.
    wm::ComPtr<INSSBuffer> copy;
    copy.attach(MediaBuffer::Allocate(pool_, length));
    if (!copy) return E_OUTOFMEMORY;
    BYTE* target = nullptr;
    copy->GetBuffer(&target);
    if (length) std::memcpy(target, data, length);
    copy->SetLength(length);
    item.data = target;
    item.buffer = std::move(copy);
  }
  item.size = length;
  return S_OK;
}

HRESULT EncodePipeline::Write(DWORD input, int64_t time, INSSBuffer* sample) {
  if (!started_ || finished_) return NS_E_INVALID_REQUEST;
  if (input >= workers_.size()) return E_INVALIDARG;
  if (!sample) return E_POINTER;
  HRESULT failed = error_.load();
  if (FAILED(failed)) return failed;
  Item item;
  HRESULT hr = TakeSample(sample, item);
  if (FAILED(hr)) return hr;
  Worker& w = *workers_[input];
  // A picture shorter than the input type says would be read past its end.
  if (item.size < w.encoder->MinSampleBytes()) return E_INVALIDARG;
  item.time = time;
  const size_t bytes = item.size;
  if (!w.queue->Push(std::move(item), bytes)) return NS_E_INVALID_REQUEST;
  return S_OK;
}

void EncodePipeline::EndStream(size_t index) {
  muxer_.EndStream(index, workers_[index]->encoder->EndTime());
}

// A worker thread must not end by an exception: what the host still queues
// would wait for it forever. A failure is kept for EndWriting instead.
template <class Body>
void EncodePipeline::Guarded(Body body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    RecordError(E_OUTOFMEMORY);
  } catch (...) {
    RecordError(E_FAIL);
  }
}

void EncodePipeline::Run(size_t index) {
  Worker& w = *workers_[index];
  std::vector<EncodedFrame> frames;
  Item item;
  while (w.queue->Pop(item)) {
    // After a failure the queue is still drained, so the host never waits.
    if (SUCCEEDED(error_.load())) Guarded([&] {
      PreparedSample sample;
      HRESULT hr = w.encoder->Prepare(item.data, item.size, item.time, sample);
      item = Item{};  // the host's buffer goes back to the pool now
      if (FAILED(hr)) {
        RecordError(hr);
      } else if (!w.lanes.empty()) {
        for (int warm : w.encoder->WarmUpLanes(sample)) {
          PreparedSample copy;
          hr = w.encoder->CopyForWarmUp(sample, copy);
          if (FAILED(hr)) RecordError(hr);
          else w.lanes[static_cast<size_t>(warm)]->Push(std::move(copy), 1);
        }
        const int lane = w.encoder->LaneOf(sample);
        w.lanes[static_cast<size_t>(lane)]->Push(std::move(sample), 1);
      } else {
        hr = w.encoder->Encode(0, sample, frames);
        if (FAILED(hr)) RecordError(hr);
        muxer_.Submit(index, frames);
      }
    });
    item = Item{};
  }
  if (!w.lanes.empty()) {
    for (auto& lane : w.lanes) lane->Close();  // the last lane ends the stream
    return;
  }
  if (SUCCEEDED(error_.load())) Guarded([&] {
    HRESULT hr = w.encoder->FinishLane(0, frames);
    if (FAILED(hr)) RecordError(hr);
    muxer_.Submit(index, frames);
  });
  EndStream(index);
}

void EncodePipeline::RunLane(size_t index, int lane) {
  Worker& w = *workers_[index];
  std::vector<EncodedFrame> frames;
  PreparedSample sample;
  int64_t segment = -1;
  auto finishSegment = [&](bool lastOfLane) {
    if (segment < 0) return;
    Guarded([&] {
      if (SUCCEEDED(error_.load())) {
        HRESULT hr = lastOfLane ? w.encoder->FinishLane(lane, frames) : w.encoder->FinishSegment(lane, frames);
        if (FAILED(hr)) RecordError(hr);
        w.sequencer->Add(segment, frames);
      }
    });
    // Always, or the segments after it would wait for it forever.
    Guarded([&] { w.sequencer->Finish(segment); });
  };
  while (w.lanes[static_cast<size_t>(lane)]->Pop(sample)) {
    if (sample.warmUp) {
      if (SUCCEEDED(error_.load())) Guarded([&] {
        HRESULT hr = w.encoder->Encode(lane, sample, frames);
        if (FAILED(hr)) RecordError(hr);
      });
      frames.clear();
      continue;
    }
    if (sample.segment != segment) {
      finishSegment(false);
      segment = sample.segment;
    }
    if (SUCCEEDED(error_.load())) Guarded([&] {
      HRESULT hr = w.encoder->Encode(lane, sample, frames);
      if (FAILED(hr)) RecordError(hr);
      w.sequencer->Add(segment, frames);
    });
    frames.clear();
  }
  finishSegment(true);
  if (--w.lanesRunning == 0) EndStream(index);
}

HRESULT EncodePipeline::Finish() {
  if (!started_) return NS_E_INVALID_REQUEST;
  if (finished_) return error_.load();
  finished_ = true;
  for (auto& w : workers_) w->queue->Close();
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
    // Run closes them when done; closed here too for a Run that never started.
    for (auto& lane : w->lanes) lane->Close();
    for (std::thread& t : w->laneThreads)
      if (t.joinable()) t.join();
  }
  HRESULT muxed = muxer_.Finish();
  HRESULT worked = error_.load();
  return FAILED(worked) ? worked : muxed;
}

}  // namespace rt
