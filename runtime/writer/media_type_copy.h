// A media type record with its own copy of the format block, pbFormat always
// pointing at that copy (also after copies and moves).
#pragma once

#include "wm_interfaces.h"

#include <cstdint>
#include <vector>

namespace rt {

class MediaTypeCopy {
 public:
  MediaTypeCopy() = default;
  MediaTypeCopy(const MediaTypeCopy& other) : type_(other.type_), format_(other.format_) { Fix(); }
  MediaTypeCopy& operator=(const MediaTypeCopy& other) {
    type_ = other.type_;
    format_ = other.format_;
    Fix();
    return *this;
  }
  MediaTypeCopy(MediaTypeCopy&& other) noexcept : type_(other.type_), format_(std::move(other.format_)) {
    Fix();
  }
  MediaTypeCopy& operator=(MediaTypeCopy&& other) noexcept {
    type_ = other.type_;
    format_ = std::move(other.format_);
    Fix();
    return *this;
  }

  // Copies the record and cbFormat bytes of its format block (none when
  // pbFormat is null). pUnk is not kept. Throws std::bad_alloc.
  void Assign(const WM_MEDIA_TYPE& type) {
    const uint8_t* p = type.pbFormat;
    std::vector<uint8_t> format;
    if (p && type.cbFormat) format.assign(p, p + type.cbFormat);
    type_ = type;
    type_.pUnk = nullptr;
    format_ = std::move(format);
    Fix();
  }
  bool Empty() const { return IsEqualGuid(type_.majortype, GUID{}); }

  const WM_MEDIA_TYPE& Type() const { return type_; }
  WM_MEDIA_TYPE& Type() { return type_; }
  const std::vector<uint8_t>& Format() const { return format_; }

  // Bytes GetMediaType needs: the record followed by the format block.
  DWORD BlockSize() const { return static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size()); }
  // Writes record + format block into `out` (BlockSize() bytes), pbFormat
  // pointing just behind the record.
  void WriteBlock(WM_MEDIA_TYPE* out) const;

  // The format block as a record of type T, or null when it is too short.
  template <class T>
  const T* FormatAs() const {
    return format_.size() >= sizeof(T) ? reinterpret_cast<const T*>(format_.data()) : nullptr;
  }

 private:
  void Fix() {
    type_.cbFormat = static_cast<ULONG>(format_.size());
    type_.pbFormat = format_.empty() ? nullptr : format_.data();
  }

  WM_MEDIA_TYPE type_{};
  std::vector<uint8_t> format_;
};

// GetMediaType's contract for a type held in `copy`: a null `out` asks for the
// size in *size; a buffer that is too small gets ASF_E_BUFFERTOOSMALL.
HRESULT AnswerGetMediaType(const MediaTypeCopy& copy, WM_MEDIA_TYPE* out, DWORD* size);

// Reads the media type of any IWMMediaProps (the size query, then the type)
// into `copy`.
HRESULT ReadMediaType(IWMMediaProps* props, MediaTypeCopy& copy);

}  // namespace rt
