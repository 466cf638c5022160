// Media type buffers for the custom profile: read from a stream configuration
// with the whole format block checked, or copied from another media type.
#include "custom_profile/custom_profile.h"

#include "platform/hresult_flow.h"

#include <cstring>
#include <limits>

HRESULT ReadMediaType(IWMStreamConfig* config, MediaTypeBuffer& type) noexcept {
  type.reset();
  MediaTypeBuffer buffer;
  DWORD size = 0;
  RETURN_IF_FAILED(ReadMediaTypeBuffer(config, buffer, &size));
  // The streams built from it copy all cbFormat bytes, so all must be inside.
  if (buffer->cbFormat != 0 && !FormatBytesInside(*buffer, size, buffer->cbFormat))
    return E_UNEXPECTED;
  type = std::move(buffer);
  return S_OK;
}

HRESULT CopyMediaType(WM_MEDIA_TYPE** copy, const WM_MEDIA_TYPE* source) noexcept {
  if (!copy || !source) return E_POINTER;
  if (source->cbFormat > 0 && !source->pbFormat) return E_INVALIDARG;
  // The total must not wrap around on a 32-bit platform.
  if (source->cbFormat > std::numeric_limits<DWORD>::max() - sizeof(WM_MEDIA_TYPE))
    return E_OUTOFMEMORY;
  WM_MEDIA_TYPE* result =
      AllocateMediaType(static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + source->cbFormat));
  if (!result) return E_OUTOFMEMORY;
  // pUnk travels as it is: the copy takes no reference on it.
  *result = *source;
  result->pbFormat = reinterpret_cast<BYTE*>(result + 1);
  if (source->cbFormat > 0) std::memcpy(result->pbFormat, source->pbFormat, source->cbFormat);
  *copy = result;
  return S_OK;
}
