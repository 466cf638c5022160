// A media type as a value: the fields of the WM_MEDIA_TYPE record that carry
// meaning and its own copy of the format block. Interfaces take and hand out
// the record (pbFormat pointing at the block); everything that keeps a media
// type keeps this value, so copies and moves never leave pbFormat pointing
// into another object's memory.
#pragma once

#include "platform/wm_interfaces.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wm {

struct MediaType {
  GUID majorType{};
  GUID subtype{};
  BOOL fixedSizeSamples = FALSE;
  BOOL temporalCompression = FALSE;
  ULONG sampleSize = 0;
  GUID formatType{};
  std::vector<uint8_t> format;  // the format block (cbFormat bytes)

  // The record's fields and the cbFormat bytes at its pbFormat (none when
  // pbFormat is null); pUnk is not kept. The caller vouches for the block.
  // Throws std::bad_alloc.
  static MediaType FromRecord(const WM_MEDIA_TYPE& record);

  // The record of this value: pUnk null, cbFormat the block's size, pbFormat
  // at this value's block (null when it has none), valid while the value and
  // its block live unchanged.
  WM_MEDIA_TYPE Record() const noexcept;

  // A type without a major type stands for "none set".
  bool Empty() const noexcept { return IsEqualGuid(majorType, GUID{}); }

  // The one block GetMediaType hands out: the record followed by the format
  // block, pbFormat pointing just behind the record.
  DWORD BlockSize() const noexcept { return static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format.size()); }
  // Writes that block at `out` (BlockSize() bytes, any alignment).
  void WriteBlock(void* out) const noexcept;
  // That block as bytes. Throws std::bad_alloc.
  std::vector<uint8_t> Bytes() const;

  // The format block read as a record of type T, or null when it is too short.
  template <class T>
  const T* FormatAs() const noexcept {
    return format.size() >= sizeof(T) ? reinterpret_cast<const T*>(format.data()) : nullptr;
  }
};

// GetMediaType's two calls for a held type (`type` null when none is set):
// E_POINTER without `size`; NS_E_NOT_CONFIGURED when none is set; a null `out`
// asks for the size in *size; a buffer that is too small gets
// ASF_E_BUFFERTOOSMALL and the size it needs.
HRESULT AnswerGetMediaType(const MediaType* type, WM_MEDIA_TYPE* out, DWORD* size) noexcept;

// Reads the media type of any IWMMediaProps: the size query, then the type
// into a buffer of that size, trusting the format block only as far as that
// buffer. E_INVALIDARG for a size that cannot hold the record or is over
// 1 MiB, or a block outside the buffer; E_OUTOFMEMORY; otherwise the failing
// call's result.
HRESULT ReadMediaType(IWMMediaProps* props, MediaType& out) noexcept;

}  // namespace wm
