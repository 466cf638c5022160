#include "platform/media_type.h"

#include "platform/hresult_flow.h"

#include <cstring>
#include <new>

namespace wm {

MediaType MediaType::FromRecord(const WM_MEDIA_TYPE& record) {
  MediaType type;
  type.majorType = record.majortype;
  type.subtype = record.subtype;
  type.fixedSizeSamples = record.bFixedSizeSamples;
  type.temporalCompression = record.bTemporalCompression;
  type.sampleSize = record.lSampleSize;
  type.formatType = record.formattype;
  if (record.pbFormat && record.cbFormat) type.format.assign(record.pbFormat, record.pbFormat + record.cbFormat);
  return type;
}

WM_MEDIA_TYPE MediaType::Record() const noexcept {
  WM_MEDIA_TYPE record;
  std::memset(&record, 0, sizeof(record));  // no stray bytes in the padding a host may copy
  record.majortype = majorType;
  record.subtype = subtype;
  record.bFixedSizeSamples = fixedSizeSamples;
  record.bTemporalCompression = temporalCompression;
  record.lSampleSize = sampleSize;
  record.formattype = formatType;
  record.pUnk = nullptr;
  record.cbFormat = static_cast<ULONG>(format.size());
  record.pbFormat = format.empty() ? nullptr : const_cast<BYTE*>(format.data());
  return record;
}

void MediaType::WriteBlock(void* out) const noexcept {
  auto* bytes = static_cast<uint8_t*>(out);
  WM_MEDIA_TYPE record = Record();
  if (!format.empty()) {
    std::memcpy(bytes + sizeof(WM_MEDIA_TYPE), format.data(), format.size());
    record.pbFormat = reinterpret_cast<BYTE*>(bytes + sizeof(WM_MEDIA_TYPE));
  }
  std::memcpy(bytes, &record, sizeof(record));
}

std::vector<uint8_t> MediaType::Bytes() const {
  std::vector<uint8_t> bytes(BlockSize());
  WriteBlock(bytes.data());
  return bytes;
}

HRESULT AnswerGetMediaType(const MediaType* type, WM_MEDIA_TYPE* out, DWORD* size) noexcept {
  if (!size) return E_POINTER;
  if (!type) return NS_E_NOT_CONFIGURED;
  const DWORD needed = type->BlockSize();
  if (!out) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) {
    *size = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  type->WriteBlock(out);
  *size = needed;
  return S_OK;
}

HRESULT ReadMediaType(IWMMediaProps* props, MediaType& out) noexcept {
  if (!props) return E_POINTER;
  DWORD size = 0;
  RETURN_IF_FAILED(props->GetMediaType(nullptr, &size));
  if (size < sizeof(WM_MEDIA_TYPE) || size > (1u << 20)) return E_INVALIDARG;
  try {
    // Aligned storage for the record, the format block right behind it.
    std::vector<uint64_t> block((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto* record = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    RETURN_IF_FAILED(props->GetMediaType(record, &size));
    // Trust the format block only as far as the buffer that holds it.
    const auto* begin = reinterpret_cast<const uint8_t*>(block.data());
    const auto* end = begin + block.size() * sizeof(uint64_t);
    const WM_MEDIA_TYPE filled = *record;
    if (filled.cbFormat) {
      const uint8_t* p = filled.pbFormat;
      if (!p || p < begin || p > end || static_cast<size_t>(end - p) < filled.cbFormat) return E_INVALIDARG;
    }
    out = MediaType::FromRecord(filled);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace wm
