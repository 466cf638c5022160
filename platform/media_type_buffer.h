// Media type buffers: a WM_MEDIA_TYPE and its format block in one allocation,
// as a stream configuration's IWMMediaProps fills it. The profile queries and
// the custom profile builder both read media types this way.
#pragma once

#include "platform/wm_interfaces.h"

#include <memory>

// pbFormat points just behind the record; freed with one deallocation.
struct MediaTypeDeleter {
  void operator()(WM_MEDIA_TYPE* type) const noexcept;
};
using MediaTypeBuffer = std::unique_ptr<WM_MEDIA_TYPE, MediaTypeDeleter>;
// Allocates size bytes (zeroed) for a media type buffer, or null.
WM_MEDIA_TYPE* AllocateMediaType(DWORD size) noexcept;
void FreeMediaType(WM_MEDIA_TYPE* type) noexcept;

// Asks the stream's IWMMediaProps for the size, allocates that much and has
// it filled; *size is the buffer's size. E_UNEXPECTED when the size cannot
// hold the record, E_OUTOFMEMORY when the buffer cannot be allocated;
// otherwise the failing call's result. The format block is not checked here.
HRESULT ReadMediaTypeBuffer(IWMStreamConfig* config, MediaTypeBuffer& type, DWORD* size) noexcept;

// True when `count` bytes at type's pbFormat lie inside the `size` bytes the
// runtime filled at `type`, behind the record.
bool FormatBytesInside(const WM_MEDIA_TYPE& type, DWORD size, DWORD count) noexcept;

// The format block of `type` when it has this format type and at least
// minSize bytes; null otherwise.
const BYTE* FormatBlockOf(const WM_MEDIA_TYPE& type, const GUID& formatType,
                          DWORD minSize) noexcept;
