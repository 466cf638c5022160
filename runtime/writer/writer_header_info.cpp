// IWMHeaderInfo on the writer: attributes for the file's header, accepted
// until writing begins.
#include "writer/writer.h"

namespace rt {

// Guards the header attributes with mutex_ and the writer's state. Setting works only while
// configuring, for stream 0 or a stream number in plans_; the three reads work in every state and
// leave judging the stream to attributes_. HasStreamLocked takes no lock, since its caller already
// holds mutex_, which cannot be locked twice by one thread.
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
    // plans_ is filled by SetProfile, so before a profile is set only stream 0 passes and stream 1
    // gets E_INVALIDARG.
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
    // Dereferenced below, so null is turned away here; the other pointers go to attributes_ as
    // they came.
    if (!stream) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    return attributes_.GetByIndex(index, *stream, name, nameLength, type, value, length);
  });
}

}  // namespace rt
