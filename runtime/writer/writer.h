// The built-in runtime's writer: IWMWriter with its inputs, IWMWriterAdvanced
// with the file sink, and IWMHeaderInfo for the attributes of the file's
// header. Configuration (profile, inputs, output name, attributes) happens
// before BeginWriting; samples go to the encode pipeline until EndWriting.
#pragma once

#include "platform/com_object.h"
#include "runtime/guarded.h"
#include "runtime/writer/encode_pipeline.h"
#include "runtime/writer/file_sink.h"
#include "runtime/writer/header_attributes.h"
#include "runtime/writer/media_buffer.h"
#include "runtime/writer/stream_plan.h"
#include "runtime/writer/writer_options.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace rt {

class Writer final : public wm::ComObject<Writer, IWMWriter, IWMWriterAdvanced, IWMHeaderInfo> {
 public:
  // IWMWriter
  HRESULT WMAPI SetProfile(IWMProfile* profile) override;
  HRESULT WMAPI SetOutputFilename(const WCHAR* fileName) override;
  HRESULT WMAPI GetInputCount(DWORD* count) override;
  HRESULT WMAPI GetInputProps(DWORD input, IWMInputMediaProps** props) override;
  HRESULT WMAPI SetInputProps(DWORD input, IWMInputMediaProps* props) override;
  HRESULT WMAPI BeginWriting() override;
  HRESULT WMAPI EndWriting() override;
  HRESULT WMAPI AllocateSample(DWORD size, INSSBuffer** sample) override;
  HRESULT WMAPI WriteSample(DWORD input, QWORD sampleTime, DWORD flags, INSSBuffer* sample) override;

  // IWMWriterAdvanced
  HRESULT WMAPI GetSinkCount(DWORD* count) override;
  HRESULT WMAPI GetSink(DWORD index, IWMWriterSink** sink) override;

  // IWMHeaderInfo
  HRESULT WMAPI GetAttributeCount(WORD stream, WORD* count) override;
  HRESULT WMAPI GetAttributeByIndex(WORD index, WORD* stream, WCHAR* name, WORD* nameLength,
                                    WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) override;
  HRESULT WMAPI GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                   WORD* length) override;
  HRESULT WMAPI SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                             WORD length) override;

 private:
  friend class wm::ComObject<Writer, IWMWriter, IWMWriterAdvanced, IWMHeaderInfo>;
  explicit Writer(const WriterOptions& options);
  ~Writer() override;

  enum class State { kConfiguring, kWriting, kEnded };
  struct Input {
    wm::MediaType type;
  };

  bool HasStreamLocked(WORD stream) const;

  std::mutex mutex_;  // guards everything below; never held while a sample waits for room
  State state_ = State::kConfiguring;
  wm::ComPtr<IWMProfile> profile_;
  std::vector<StreamPlan> plans_;
  std::vector<Input> inputs_;  // one per stream, in the profile's order
  std::shared_ptr<OutputName> outputName_;
  wm::ComPtr<IWMWriterFileSink3> sink_;
  HeaderAttributes attributes_;
  std::shared_ptr<BufferPool> pool_;
  std::shared_ptr<EncodePipeline> pipeline_;
  // Set at creation, read only after.
  const AsfMuxer::Limits muxerLimits_;
  const StreamEncoderOptions encoderOptions_;
};

}  // namespace rt
