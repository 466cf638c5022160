// rt::CreateWriter: the writer behind WMCreateWriter, and one with options.
#include "runtime_factories.h"
#include "writer/writer.h"

namespace rt {
namespace {

StreamEncoderOptions EncoderOptionsOf(const WriterOptions& options) {
  StreamEncoderOptions encoder;
  encoder.videoLanes = options.videoLanes < 0 ? 0 : options.videoLanes;
  encoder.pictureConverters = options.pictureConverters < 0 ? -1 : options.pictureConverters;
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
  // Finish joins the worker threads, so the release can block; its result has nowhere to go.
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

}  // namespace rt
