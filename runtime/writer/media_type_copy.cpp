#include "writer/media_type_copy.h"

#include "com_ptr.h"

#include <cstring>
#include <new>

namespace rt {

void MediaTypeCopy::WriteBlock(WM_MEDIA_TYPE* out) const {
  *out = type_;
  out->pUnk = nullptr;
  auto* format = reinterpret_cast<uint8_t*>(out + 1);
  if (!format_.empty()) std::memcpy(format, format_.data(), format_.size());
  out->cbFormat = static_cast<ULONG>(format_.size());
  out->pbFormat = format_.empty() ? nullptr : format;
}

HRESULT AnswerGetMediaType(const MediaTypeCopy& copy, WM_MEDIA_TYPE* out, DWORD* size) {
  if (!size) return E_POINTER;
  if (copy.Empty()) return NS_E_NOT_CONFIGURED;
  const DWORD needed = copy.BlockSize();
  if (!out) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) {
    *size = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  copy.WriteBlock(out);
  *size = needed;
  return S_OK;
}

HRESULT ReadMediaType(IWMMediaProps* props, MediaTypeCopy& copy) {
  if (!props) return E_POINTER;
  DWORD size = 0;
  HRESULT hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  if (size < sizeof(WM_MEDIA_TYPE) || size > (1u << 20)) return E_INVALIDARG;
  try {
    // Aligned storage for the record, the format block right behind it.
    std::vector<uint64_t> block((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    hr = props->GetMediaType(type, &size);
    if (FAILED(hr)) return hr;
    // Trust the format block only as far as the buffer that holds it.
    const auto* begin = reinterpret_cast<const uint8_t*>(block.data());
    const auto* end = begin + block.size() * sizeof(uint64_t);
    WM_MEDIA_TYPE record = *type;
    if (record.cbFormat) {
      const uint8_t* p = record.pbFormat;
      if (!p || p < begin || p > end || static_cast<size_t>(end - p) < record.cbFormat) {
        return E_INVALIDARG;
      }
    }
    copy.Assign(record);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
