// Media type buffers: a WM_MEDIA_TYPE and its format block in one allocation,
// read from a stream configuration or copied from another media type.
#include "custom_profile/custom_profile.h"

#include "com_ptr.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

void MediaTypeDeleter::operator()(WM_MEDIA_TYPE* type) const noexcept { FreeMediaType(type); }

WM_MEDIA_TYPE* AllocateMediaType(DWORD size) noexcept {
  if (size < sizeof(WM_MEDIA_TYPE)) return nullptr;
  void* bytes = ::operator new(size, std::nothrow);
  // Zeroed, so a runtime that fills less than it asked for leaves no stray bytes.
  if (bytes) std::memset(bytes, 0, size);
  return static_cast<WM_MEDIA_TYPE*>(bytes);
}

void FreeMediaType(WM_MEDIA_TYPE* type) noexcept { ::operator delete(type); }

namespace {

// The format block of a media type the runtime filled into `size` bytes at
// `type` must lie inside those bytes, behind the record.
bool FormatBlockInside(const WM_MEDIA_TYPE* type, DWORD size) {
  if (type->cbFormat == 0) return true;
  if (!type->pbFormat) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(type);
  const auto block = reinterpret_cast<std::uintptr_t>(type->pbFormat);
  if (block < begin + sizeof(WM_MEDIA_TYPE) || block - begin > size) return false;
  return type->cbFormat <= size - (block - begin);
}

}  // namespace

HRESULT ReadMediaType(IWMStreamConfig* config, MediaTypeBuffer& type) noexcept {
  type.reset();
  if (!config) return E_POINTER;
  wm::ComPtr<IWMMediaProps> props;
  HRESULT hr = config->QueryInterface(wm::IID_IWMMediaProps, props.putVoid());
  if (FAILED(hr)) return hr;
  DWORD size = 0;
  hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  // A size that cannot hold the record is a broken answer, not a media type.
  if (size < sizeof(WM_MEDIA_TYPE)) return E_UNEXPECTED;
  MediaTypeBuffer buffer(AllocateMediaType(size));
  if (!buffer) return E_OUTOFMEMORY;
  DWORD filled = size;
  hr = props->GetMediaType(buffer.get(), &filled);
  if (FAILED(hr)) return hr;
  if (!FormatBlockInside(buffer.get(), size)) return E_UNEXPECTED;
  type = std::move(buffer);
  return hr;
}

const BYTE* FormatBlockOf(const WM_MEDIA_TYPE& type, const GUID& formatType,
                          DWORD minSize) noexcept {
  if (!IsEqualGuid(type.formattype, formatType) || !type.pbFormat || type.cbFormat < minSize)
    return nullptr;
  return type.pbFormat;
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
