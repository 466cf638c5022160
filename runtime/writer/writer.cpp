// The writer: IWMWriter, IWMWriterAdvanced and IWMHeaderInfo over one
// encode pipeline. It is configured (profile, inputs, output name, header
// attributes), begins writing (the file is created and its provisional header
// written), takes samples, and ends writing (everything queued is encoded,
// the header made exact and the file closed).
#include "runtime/writer/writer.h"

#include "platform/hresult_flow.h"
#include "runtime/runtime_factories.h"
#include "runtime/writer/input_props.h"

#include <new>

namespace rt {

// Creation: the writer behind WMCreateWriter, and one with options.

namespace {

StreamEncoderOptions EncoderOptionsOf(const WriterOptions& options) {
  StreamEncoderOptions encoder;
  encoder.videoLanes = options.videoLanes < 0 ? 0 : options.videoLanes;
  encoder.pictureConverters = options.pictureConverters < 0 ? -1 : options.pictureConverters;
  encoder.videoPictureThreads = options.videoPictureThreads < 0 ? 0 : options.videoPictureThreads;
  encoder.pictureEncoders = options.videoEncoderFactory;
  return encoder;
}

}  // namespace

Writer::Writer(const WriterOptions& options)
    : outputName_(std::make_shared<OutputName>()),
      pool_(std::make_shared<BufferPool>()),
      muxerLimits_(options.muxerLimits),
      encoderOptions_(EncoderOptionsOf(options)) {
  sink_.attach(FileSink::Create(outputName_));
}

Writer::~Writer() {
  // A writer released while writing still completes its file.
  std::shared_ptr<EncodePipeline> pipeline = std::move(pipeline_);
  if (pipeline) pipeline->Finish();
}

HRESULT CreateWriter(const WriterOptions& options, IWMWriter** writer) {
  if (!writer) return E_POINTER;
  *writer = nullptr;
  Writer* created = Writer::Create(options);
  if (!created) return E_OUTOFMEMORY;
  *writer = created;
  return S_OK;
}

HRESULT CreateWriter(IUnknown* reserved, IWMWriter** writer) {
  (void)reserved;  // no certificate is needed for writing files
  return CreateWriter(WriterOptions{}, writer);
}

// Configuring the writer: profile, inputs and output name.

HRESULT Writer::SetProfile(IWMProfile* profile) {
  if (!profile) return E_POINTER;
  try {
    std::vector<StreamPlan> plans;
    RETURN_IF_FAILED(ReadProfileStreams(profile, plans));
    std::vector<Input> inputs(plans.size());
    for (size_t i = 0; i < plans.size(); ++i) inputs[i].type = plans[i].defaultInput;
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    profile_ = wm::ComPtr<IWMProfile>::share(profile);
    plans_ = std::move(plans);
    inputs_ = std::move(inputs);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Writer::SetOutputFilename(const WCHAR* fileName) {
  return Guarded([&]() -> HRESULT {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    }
    return SetOutputName(*outputName_, fileName);
  });
}

HRESULT Writer::GetInputCount(DWORD* count) {
  return Guarded([&]() -> HRESULT {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!profile_) return NS_E_NOT_CONFIGURED;
    *count = static_cast<DWORD>(inputs_.size());
    return S_OK;
  });
}

HRESULT Writer::GetInputProps(DWORD input, IWMInputMediaProps** props) {
  if (!props) return E_POINTER;
  *props = nullptr;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!profile_) return NS_E_NOT_CONFIGURED;
    if (input >= inputs_.size()) return E_INVALIDARG;
    const StreamPlan& plan = plans_[input];
    InputProps* created = InputProps::Create(plan.isVideo ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio,
                                             plan.connectionName, inputs_[input].type);
    if (!created) return E_OUTOFMEMORY;
    *props = created;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Writer::SetInputProps(DWORD input, IWMInputMediaProps* props) {
  if (!props) return E_POINTER;
  try {
    // Any IWMInputMediaProps will do: its type is read through the interface.
    wm::MediaType type;
    RETURN_IF_FAILED(wm::ReadMediaType(props, type));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!profile_) return NS_E_NOT_CONFIGURED;
    if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    if (input >= inputs_.size()) return E_INVALIDARG;
    RETURN_IF_FAILED(
        CheckInputType(plans_[input].isVideo ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio, type.Record()));
    inputs_[input].type = std::move(type);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// IWMHeaderInfo on the writer: attributes for the file's header, accepted
// until writing begins.

bool Writer::HasStreamLocked(WORD stream) const {
  if (stream == 0) return true;
  for (const StreamPlan& p : plans_)
    if (p.streamNumber == stream) return true;
  return false;
}

HRESULT Writer::SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                             WORD length) {
  return Guarded([&]() -> HRESULT {
    std::lock_guard<std::mutex> lock(mutex_);
    // The header is on disk once writing begins.
    if (state_ != State::kConfiguring) return NS_E_INVALID_REQUEST;
    if (!HasStreamLocked(stream)) return E_INVALIDARG;
    return attributes_.Set(stream, name, type, value, length);
  });
}

HRESULT Writer::GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                   WORD* length) {
  return Guarded([&]() -> HRESULT {
    if (!stream) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    return attributes_.GetByName(*stream, name, type, value, length);
  });
}

HRESULT Writer::GetAttributeCount(WORD stream, WORD* count) {
  return Guarded([&]() -> HRESULT {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *count = attributes_.Count(stream);
    return S_OK;
  });
}

HRESULT Writer::GetAttributeByIndex(WORD index, WORD* stream, WCHAR* name, WORD* nameLength,
                                    WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) {
  return Guarded([&]() -> HRESULT {
    if (!stream) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    return attributes_.GetByIndex(index, *stream, name, nameLength, type, value, length);
  });
}

// IWMWriterAdvanced: the writer has one sink, the file sink.

HRESULT Writer::GetSinkCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = sink_ ? 1 : 0;
  return S_OK;
}

HRESULT Writer::GetSink(DWORD index, IWMWriterSink** sink) {
  if (!sink) return E_POINTER;
  *sink = nullptr;
  if (index != 0 || !sink_) return E_INVALIDARG;
  sink_->AddRef();
  *sink = sink_.get();
  return S_OK;
}

// BeginWriting: the file is created and its provisional header written; from
// here on the writer takes samples.

HRESULT Writer::BeginWriting() {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    if (!profile_) return NS_E_NOT_CONFIGURED;
    std::u16string fileName;
    {
      std::lock_guard<std::mutex> nameLock(outputName_->mutex);
      fileName = outputName_->name;
    }
    if (fileName.empty()) return NS_E_NOT_CONFIGURED;
    std::vector<wm::MediaType> inputTypes;
    for (const Input& input : inputs_) inputTypes.push_back(input.type);
    auto pipeline = std::make_shared<EncodePipeline>();
    pipeline->SetMuxerLimits(muxerLimits_);
    RETURN_IF_FAILED(pipeline->Start(fileName, plans_, inputTypes, attributes_, pool_, encoderOptions_));
    pipeline_ = std::move(pipeline);
    state_ = State::kWriting;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Samples: buffers from the writer's pool, handed to the pipeline.

HRESULT Writer::AllocateSample(DWORD size, INSSBuffer** sample) {
  if (!sample) return E_POINTER;
  *sample = MediaBuffer::Allocate(pool_, size);
  return *sample ? S_OK : E_OUTOFMEMORY;
}

HRESULT Writer::WriteSample(DWORD input, QWORD sampleTime, DWORD flags, INSSBuffer* sample) {
  return Guarded([&]() -> HRESULT {
    // Clean point and discontinuity flags change nothing: the writer places
    // key frames by the stream's key frame spacing, and sound is continuous.
    (void)flags;
    std::shared_ptr<EncodePipeline> pipeline;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != State::kWriting) return NS_E_INVALID_REQUEST;
      pipeline = pipeline_;
    }
    // The time is the caller's signed 100-ns count; times before 0 are
    // written at the start of the file, times past what it holds refused.
    return pipeline->Write(input, static_cast<int64_t>(sampleTime), sample);
  });
}

// EndWriting: every queued sample is encoded, the encoders flushed, the
// header made exact and the file closed; any failure of the save since
// BeginWriting (a write error such as a full disk included) comes back here.

HRESULT Writer::EndWriting() {
  return Guarded([&]() -> HRESULT {
    std::shared_ptr<EncodePipeline> pipeline;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != State::kWriting) return NS_E_INVALID_REQUEST;
      pipeline = std::move(pipeline_);
      state_ = State::kEnded;
    }
    return pipeline->Finish();
  });
}

}  // namespace rt
