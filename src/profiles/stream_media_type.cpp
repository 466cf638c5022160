#include "profiles/stream_media_type.h"

#include "com_ptr.h"

#include <cstdint>
#include <new>

HRESULT StreamMediaType::Read(IWMStreamConfig* config) noexcept {
  bytes_.reset();
  size_ = 0;
  if (!config) return E_POINTER;
  wm::ComPtr<IWMMediaProps> props;
  HRESULT hr = config->QueryInterface(wm::IID_IWMMediaProps, props.putVoid());
  if (FAILED(hr)) return hr;
  DWORD size = 0;
  hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  // A size that cannot hold the record is a broken answer, not a media type.
  if (size < sizeof(WM_MEDIA_TYPE)) return E_UNEXPECTED;
  std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[size]());
  if (!bytes) return E_OUTOFMEMORY;
  DWORD filled = size;
  hr = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.get()), &filled);
  if (FAILED(hr)) return hr;
  bytes_ = std::move(bytes);
  size_ = size;
  return hr;
}

const BYTE* StreamMediaType::FormatBlock(const GUID& formatType, DWORD minSize) const noexcept {
  if (!bytes_) return nullptr;
  const auto* type = reinterpret_cast<const WM_MEDIA_TYPE*>(bytes_.get());
  if (!IsEqualGuid(type->formattype, formatType) || !type->pbFormat || type->cbFormat < minSize)
    return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes_.get());
  const auto block = reinterpret_cast<std::uintptr_t>(type->pbFormat);
  if (block < begin + sizeof(WM_MEDIA_TYPE) || block - begin > size_ ||
      minSize > size_ - (block - begin))
    return nullptr;
  return type->pbFormat;
}
