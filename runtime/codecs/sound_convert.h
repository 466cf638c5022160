// Sound as hosts deliver it (PCM of 8, 16 or 32 bits, or 32-bit float, any
// rate, 1 to 8 channels) turned into the interleaved signed 16-bit samples at
// the stream's rate and channel count that the audio encoders take.
#pragma once

#include "platform/wm_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rt {

enum class SoundKind { kU8, kS16, kS32, kF32 };

struct SoundLayout {
  SoundKind kind = SoundKind::kS16;
  int channels = 0;
  int sampleRate = 0;
  int blockAlign = 0;  // bytes of one sample frame (all channels)
};

// The layout of an audio input type (WMFORMAT_WaveFormatEx with PCM, IEEE
// float or an extensible format of either). NS_E_INVALID_INPUT_FORMAT for a
// type the writer cannot convert.
HRESULT DescribeSound(const WM_MEDIA_TYPE& type, SoundLayout& out);

class SoundConverter {
 public:
  // E_INVALIDARG for a target the converter cannot make.
  static HRESULT Create(const SoundLayout& in, int sampleRate, int channels,
                        std::unique_ptr<SoundConverter>& out);
  virtual ~SoundConverter() = default;

  // Converts `size` bytes; a trailing part of a sample frame is kept and
  // completed by the next call. Converted samples are appended to `out`.
  virtual HRESULT Convert(const uint8_t* data, size_t size, std::vector<int16_t>& out) = 0;
  // Brings out what the resampler still holds.
  virtual HRESULT Flush(std::vector<int16_t>& out) = 0;
};

}  // namespace rt
