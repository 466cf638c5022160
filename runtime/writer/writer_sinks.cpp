// IWMWriterAdvanced: the writer has one sink, the file sink.
#include "writer/writer.h"

namespace rt {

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

}  // namespace rt
