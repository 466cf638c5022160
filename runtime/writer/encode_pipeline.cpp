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
constexpr size_t kPreparedPictures = 3;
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
    workers_.resize(plans.size());
    for (size_t i = 0; i < plans.size(); ++i) {
      HRESULT hr = StreamEncoder::Create(plans[i], inputs[i], workers_[i].encoder);
      if (FAILED(hr)) return hr;
      MuxStream m;
      m.plan = plans[i];
      m.extraData = workers_[i].encoder->ExtraData();
      m.blockAlign = workers_[i].encoder->BlockAlign();
      m.frameTime = workers_[i].encoder->FrameTime();
      muxStreams.push_back(std::move(m));
      workers_[i].queue = plans[i].isVideo
                              ? std::make_unique<BoundedQueue<Item>>(kVideoQueueItems, kVideoQueueBytes, kIdlePoll)
                              : std::make_unique<BoundedQueue<Item>>(kAudioQueueItems, kAudioQueueBytes, kIdlePoll);
      if (workers_[i].encoder->SplitsWork())
        workers_[i].prepared = std::make_unique<BoundedQueue<PreparedSample>>(kPreparedPictures, SIZE_MAX);
    }
    auto file = std::make_unique<OutputFile>();
    std::u16string name = fileName;
    HRESULT hr = file->Open(reinterpret_cast<const WCHAR*>(name.c_str()));
    if (FAILED(hr)) return hr;
    hr = muxer_.Begin(std::move(file), std::move(muxStreams), attributes);
    if (FAILED(hr)) return hr;
    started_ = true;
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (workers_[i].prepared) workers_[i].encodeThread = std::thread([this, i] { RunEncoder(i); });
      workers_[i].thread = std::thread([this, i] { Run(i); });
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::system_error&) {
    // A worker that could not start: end the others and report it.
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
  // A picture shorter than the input type says would be read past its end.
  if (item.size < workers_[input].encoder->MinSampleBytes()) return E_INVALIDARG;
  item.time = time;
  const size_t bytes = item.size;
  if (!workers_[input].queue->Push(std::move(item), bytes)) return NS_E_INVALID_REQUEST;
  return S_OK;
}

void EncodePipeline::EncodeOne(size_t index, PreparedSample& sample, std::vector<EncodedFrame>& frames) {
  HRESULT hr = workers_[index].encoder->Encode(sample, frames);
  if (FAILED(hr)) RecordError(hr);
  muxer_.Submit(index, frames);
}

void EncodePipeline::EndStream(size_t index, std::vector<EncodedFrame>& frames) {
  Worker& w = workers_[index];
  if (SUCCEEDED(error_.load())) {
    HRESULT hr = w.encoder->Flush(frames);
    if (FAILED(hr)) RecordError(hr);
    muxer_.Submit(index, frames);
  }
  muxer_.EndStream(index, w.encoder->EndTime());
}

void EncodePipeline::Run(size_t index) {
  Worker& w = workers_[index];
  std::vector<EncodedFrame> frames;
  Item item;
  while (w.queue->Pop(item)) {
    // After a failure the queue is still drained, so the host never waits.
    if (SUCCEEDED(error_.load())) {
      PreparedSample sample;
      HRESULT hr = w.encoder->Prepare(item.data, item.size, item.time, sample);
      item = Item{};  // the host's buffer goes back to the pool now
      if (FAILED(hr)) {
        RecordError(hr);
      } else if (w.prepared) {
        w.prepared->Push(std::move(sample), 1);
      } else {
        EncodeOne(index, sample, frames);
      }
    }
    item = Item{};
  }
  if (w.prepared) {
    w.prepared->Close();  // the encoder thread ends the stream
  } else {
    EndStream(index, frames);
  }
}

void EncodePipeline::RunEncoder(size_t index) {
  Worker& w = workers_[index];
  std::vector<EncodedFrame> frames;
  PreparedSample sample;
  while (w.prepared->Pop(sample))
    if (SUCCEEDED(error_.load())) EncodeOne(index, sample, frames);
  EndStream(index, frames);
}

HRESULT EncodePipeline::Finish() {
  if (!started_) return NS_E_INVALID_REQUEST;
  if (finished_) return error_.load();
  finished_ = true;
  for (Worker& w : workers_) w.queue->Close();
  for (Worker& w : workers_) {
    if (w.thread.joinable()) w.thread.join();
    // Run closes it when done; closed here too for a Run that never started.
    if (w.prepared) w.prepared->Close();
    if (w.encodeThread.joinable()) w.encodeThread.join();
  }
  HRESULT muxed = muxer_.Finish();
  HRESULT worked = error_.load();
  return FAILED(worked) ? worked : muxed;
}

}  // namespace rt
