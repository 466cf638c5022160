// Reading the media type of a stream configuration into one buffer of its own
// (the record and its format block), for the profile and codec queries.
#pragma once

#include "platform/media_type_buffer.h"
#include "platform/wm_interfaces.h"

class StreamMediaType {
 public:
  // Asks the stream's IWMMediaProps for the size, allocates that much and has
  // it filled. E_OUTOFMEMORY when the buffer cannot be allocated; otherwise
  // the failing call's result.
  HRESULT Read(IWMStreamConfig* config) noexcept {
    return ReadMediaTypeBuffer(config, type_, &size_);
  }

  // The format block when the media type has this format type and its block
  // holds at least minSize bytes inside the buffer the runtime filled; null
  // otherwise, so nothing is read past what the runtime wrote.
  const BYTE* FormatBlock(const GUID& formatType, DWORD minSize) const noexcept;

 private:
  MediaTypeBuffer type_;
  DWORD size_ = 0;
};
