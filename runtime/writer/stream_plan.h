// What the writer takes from a profile: for each stream its number, kind,
// connection name, bit rate, buffer window, media type, key frame spacing,
// quality and language, read through the profile interfaces only, so any
// IWMProfile serves. Also the input type each stream's input starts with.
#pragma once

#include "runtime/codecs/codecs.h"
#include "platform/wm_interfaces.h"
#include "platform/media_type.h"

#include <string>
#include <vector>

namespace rt {

struct StreamPlan {
  bool isVideo = false;
  WORD streamNumber = 0;
  std::u16string connectionName;
  std::u16string language;  // empty when the stream names none
  DWORD bitrate = 0;        // bits per second
  DWORD bufferWindowMs = 0;
  wm::MediaType streamType;  // the encoded type, as the profile gives it
  AudioEncoderConfig audio;  // isVideo false
  VideoEncoderConfig video;  // isVideo true
  int64_t frameTime = 0;     // video: 100-ns units per frame
  wm::MediaType defaultInput;  // what the input takes until told otherwise
};

// Fills `out` with one plan per stream of `profile`, in the profile's order.
// E_INVALIDARG for a profile the writer cannot write: no streams, more than
// 127, a stream number used twice or out of 1..127, a stream that is neither
// audio nor video, a codec we do not encode, a format that does not say
// what is needed (picture size, sample rate, channels, bit rate).
HRESULT ReadProfileStreams(IWMProfile* profile, std::vector<StreamPlan>& out);

// Frame time used when a video stream's format gives none (30 frames/s).
inline constexpr int64_t kFallbackFrameTime = 333333;

}  // namespace rt
