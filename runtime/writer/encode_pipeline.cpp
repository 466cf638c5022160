#include "runtime/writer/encode_pipeline.h"

#include "runtime/codecs/picture_convert.h"
#include "platform/hresult_flow.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

namespace rt {
namespace {

// Queue limits: a few pictures, or a second or so of sound buffers. Four
// pictures keep the stream's worker fed (on the 60 s benchmark eight were no
// faster), and a host's picture costs more memory here than converted in
// the lanes' budget (BGR24 twice the bytes of 4:2:0).
constexpr size_t kVideoQueueItems = 4;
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

HRESULT EncodePipeline::Start(const std::u16string& fileName, const std::vector<StreamPlan>& plans,
                              const std::vector<wm::MediaType>& inputs, const HeaderAttributes& attributes,
                              std::shared_ptr<BufferPool> pool, const StreamEncoderOptions& options) {
  if (started_ || plans.empty() || plans.size() != inputs.size()) return E_UNEXPECTED;
  const HRESULT hr = StartSave(fileName, plans, inputs, attributes, std::move(pool), options);
  if (FAILED(hr)) {
    // A start that failed leaves no file of its own: the threads that did
    // start are ended first, since the muxer's may still write to it.
    if (started_) Finish();
    muxer_.DiscardFile();
  }
  return hr;
}

HRESULT EncodePipeline::StartSave(const std::u16string& fileName, const std::vector<StreamPlan>& plans,
                                  const std::vector<wm::MediaType>& inputs, const HeaderAttributes& attributes,
                                  std::shared_ptr<BufferPool> pool, const StreamEncoderOptions& options) {
  try {
    pool_ = std::move(pool);
    std::vector<MuxStream> muxStreams;
    for (size_t i = 0; i < plans.size(); ++i) {
      auto w = std::make_unique<Worker>();
      w->sink = std::make_unique<MuxerSink>(muxer_, i);
      RETURN_IF_FAILED(StreamEncoder::Create(plans[i], inputs[i], options, *w->sink, status_, w->encoder));
      MuxStream m;
      m.plan = plans[i];
      m.extraData = w->encoder->ExtraData();
      m.blockAlign = w->encoder->BlockAlign();
      m.frameTime = w->encoder->FrameTime();
      PictureLayout input;
      if (plans[i].isVideo && SUCCEEDED(DescribePicture(inputs[i].Record(), input))) {
        m.inputWidth = input.width;
        m.inputHeight = input.height;
      }
      muxStreams.push_back(std::move(m));
      w->queue = plans[i].isVideo
                     ? std::make_unique<BoundedQueue<Item>>(kVideoQueueItems, kVideoQueueBytes, kIdlePoll)
                     : std::make_unique<BoundedQueue<Item>>(kAudioQueueItems, kAudioQueueBytes, kIdlePoll);
      workers_.push_back(std::move(w));
    }
    auto file = std::make_unique<OutputFile>();
    std::u16string name = fileName;
    RETURN_IF_FAILED(file->Open(reinterpret_cast<const WCHAR*>(name.c_str())));
    RETURN_IF_FAILED(muxer_.Begin(std::move(file), std::move(muxStreams), attributes));
    started_ = true;
    for (size_t i = 0; i < workers_.size(); ++i) workers_[i]->thread = std::thread([this, i] { Run(i); });
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::system_error&) {
    // A thread that could not start: the save fails; Finish ends the others.
    status_.Report(E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
}

HRESULT EncodePipeline::TakeSample(INSSBuffer* sample, Item& item) {
  BYTE* data = nullptr;
  DWORD length = 0;
  RETURN_IF_FAILED(sample->GetBufferAndLength(&data, &length));
  if (!data && length) return E_POINTER;
  wm::ComPtr<IRuntimeBuffer> ours;
  if (SUCCEEDED(sample->QueryInterface(wm::IidOf<IRuntimeBuffer>::get(), reinterpret_cast<void**>(ours.put())))) {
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
  if (status_.Failed()) return status_.First();
  Item item;
  RETURN_IF_FAILED(TakeSample(sample, item));
  Worker& w = *workers_[input];
  // A picture shorter than the input type says would be read past its end.
  if (item.size < w.encoder->MinSampleBytes()) return E_INVALIDARG;
  // Before the start of the file is its start; a sample that would play
  // past what the file's millisecond fields hold cannot be written at all.
  if (time < 0) time = 0;
  if (time > muxer_.LatestTime() - w.encoder->SampleDuration(item.size)) return E_INVALIDARG;
  item.time = time;
  const size_t bytes = item.size;
  // Sound far past where its stream has got to is refused here, for its own
  // sake: found on the worker, it could only fail the save.
  std::lock_guard<wm::Mutex> admitting(w.admitting);
  RETURN_IF_FAILED(w.encoder->Admit(time, bytes, item.placement));
  if (!w.queue->Push(std::move(item), bytes)) return NS_E_INVALID_REQUEST;
  return S_OK;
}

void EncodePipeline::Run(size_t index) {
  Worker& w = *workers_[index];
  Item item;
  while (w.queue->Pop(item)) {
    // After a failure the queue is still drained, so the host never waits.
    if (!status_.Failed())
      status_.Run([&] { return w.encoder->Push(item.data, item.size, item.time, item.placement, item.buffer); });
    item = Item{};  // the host's buffer goes back to the pool now, unless the stream took it
  }
  status_.Run([&] { return w.encoder->Finish(); });
  muxer_.EndStream(index, w.encoder->EndTime());
}

// Every picture and every sample frame the streams took from the host must
// be in the file; anything missing fails the save, even when no step on the
// way said so.
HRESULT EncodePipeline::CheckNothingLost() const {
  for (size_t i = 0; i < workers_.size(); ++i) {
    const StreamIntake intake = workers_[i]->encoder->Intake();
    const AsfMuxer::Written written = muxer_.WrittenOf(i);
    if (intake.pictures != 0 || intake.soundRate == 0) {
      if (written.objects != intake.pictures) return E_UNEXPECTED;
      continue;
    }
    // Sound: the packets carry every sample frame the stream took (the
    // host's, with the silence filled into gaps and without what was
    // dropped where it overlapped), up to a sample's rounding in the
    // resampler...
    const int64_t kept = intake.soundFrames + intake.silenceFrames - intake.droppedFrames;
    if (kept == 0) continue;
    if (kept < 0 || intake.objectFrames <= 0 || intake.streamRate <= 0) return E_UNEXPECTED;
    const int64_t carried = written.objects * intake.objectFrames - intake.primingFrames;
    const int64_t carriedAtHostRate = carried / intake.streamRate * intake.soundRate +
                                      carried % intake.streamRate * intake.soundRate / intake.streamRate;
    if (carriedAtHostRate + 1 < kept) return E_UNEXPECTED;
    // ...and no more than those, the silence padding the last media object
    // and a few samples of the resampler's: sound in the file that the
    // count does not hold (silence filled but not counted, a drop counted
    // but not made) fails the save too.
    const int64_t objectAtHostRate = (intake.objectFrames * intake.soundRate + intake.streamRate - 1) / intake.streamRate;
    const int64_t resampling = 2 * ((intake.soundRate + intake.streamRate - 1) / intake.streamRate) + 1;
    if (carriedAtHostRate > kept + objectAtHostRate + resampling) return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT EncodePipeline::Finish() {
  if (!started_) return NS_E_INVALID_REQUEST;
  if (finished_) return status_.First();
  finished_ = true;
  for (auto& w : workers_) w->queue->Close();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  status_.Report(muxer_.Finish());
  if (!status_.Failed()) status_.Report(CheckNothingLost());
  return status_.First();
}

}  // namespace rt
