// rt::CreateWriter: the writer behind WMCreateWriter.
#include "runtime_factories.h"
#include "writer/writer.h"

namespace rt {

Writer::Writer() : outputName_(std::make_shared<OutputName>()), pool_(std::make_shared<BufferPool>()) {
  // The sink shares outputName_, the object BeginWriting later copies the file name from.
  sink_.attach(FileSink::Create(outputName_));
}

Writer::~Writer() {
  // A writer released while writing still completes its file.
  std::shared_ptr<EncodePipeline> pipeline = std::move(pipeline_);
  // Finish joins the worker threads, so the release can block; its result has nowhere to go.
  if (pipeline) pipeline->Finish();
}

void Writer::SetMuxerLimits(const AsfMuxer::Limits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // BeginWriting passes these on before Start, so a pipeline already running keeps its own limits.
  muxerLimits_ = std::make_unique<AsfMuxer::Limits>(limits);
}

void Writer::SetVideoLanes(int lanes) {
  std::lock_guard<std::mutex> lock(mutex_);
  encoderOptions_.videoLanes = lanes < 0 ? 0 : lanes;
}

void Writer::SetPictureConverters(int converters) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Negative counts all become -1, so -5 is stored as -1, while 0 stays a separate value.
  encoderOptions_.pictureConverters = converters < 0 ? -1 : converters;
}

void Writer::SetPictureEncodeFailure(int64_t picture) {
  std::lock_guard<std::mutex> lock(mutex_);
  encoderOptions_.failPictureEncode = picture;
}

HRESULT CreateWriter(IUnknown* reserved, IWMWriter** writer) {
  if (!writer) return E_POINTER;
  *writer = nullptr;
  (void)reserved;  // no certificate is needed for writing files
  Writer* created = nullptr;
  try {
    // No exception may reach the COM caller: whatever is thrown here comes back as E_OUTOFMEMORY.
    created = Writer::Create();
  } catch (...) {
    created = nullptr;
  }
  if (!created) return E_OUTOFMEMORY;
  *writer = created;
  return S_OK;
}

}  // namespace rt
