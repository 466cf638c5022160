#include "platform/media_type_buffer.h"

#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"

#include <cstdint>
#include <cstring>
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

HRESULT ReadMediaTypeBuffer(IWMStreamConfig* config, MediaTypeBuffer& type, DWORD* size) noexcept {
  type.reset();
  *size = 0;
  if (!config) return E_POINTER;
  wm::ComPtr<IWMMediaProps> props;
  RETURN_IF_FAILED(config->QueryInterface(wm::IID_IWMMediaProps, props.putVoid()));
  DWORD wanted = 0;
  RETURN_IF_FAILED(props->GetMediaType(nullptr, &wanted));
  // A size that cannot hold the record is a broken answer, not a media type.
  if (wanted < sizeof(WM_MEDIA_TYPE)) return E_UNEXPECTED;
  MediaTypeBuffer buffer(AllocateMediaType(wanted));
  if (!buffer) return E_OUTOFMEMORY;
  DWORD filled = wanted;
  RETURN_IF_FAILED(props->GetMediaType(buffer.get(), &filled));
  type = std::move(buffer);
  *size = wanted;
  return S_OK;
}

bool FormatBytesInside(const WM_MEDIA_TYPE& type, DWORD size, DWORD count) noexcept {
  if (!type.pbFormat) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(&type);
  const auto block = reinterpret_cast<std::uintptr_t>(type.pbFormat);
  if (block < begin + sizeof(WM_MEDIA_TYPE) || block - begin > size) return false;
  return count <= size - (block - begin);
}

const BYTE* FormatBlockOf(const WM_MEDIA_TYPE& type, const GUID& formatType,
                          DWORD minSize) noexcept {
  if (!IsEqualGuid(type.formattype, formatType) || !type.pbFormat || type.cbFormat < minSize)
    return nullptr;
  return type.pbFormat;
}
