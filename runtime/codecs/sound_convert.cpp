// Sound conversion over libswresample; sound already in the stream's format
// is copied as it is.
#include "runtime/codecs/sound_convert.h"
#include "platform/hresult_flow.h"
#include "runtime/codecs/open_new.h"
#include "runtime/codecs/picture_convert.h"  // NS_E_INVALID_INPUT_FORMAT

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace rt {
namespace {

constexpr WORD kWaveFormatPcm = 1;
constexpr WORD kWaveFormatIeeeFloat = 3;
constexpr WORD kWaveFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 8;
constexpr DWORD kMaxRate = 384000;
// The resampler's filter taps (libswresample's default, named so that the
// span of input the filter covers is known here). Sped down, the filter
// stretches over more input, by the ratio of the rates and its cut-off.
constexpr int kFilterTaps = 32;
// Frames given to the resampler in one call, and what it may make of them,
// stay within what its int counts hold.
constexpr int64_t kMaxFramesPerCall = 1 << 20;

AVSampleFormat SampleFormatOf(SoundKind kind) {
  switch (kind) {
    case SoundKind::kU8: return AV_SAMPLE_FMT_U8;
    case SoundKind::kS16: return AV_SAMPLE_FMT_S16;
    case SoundKind::kS32: return AV_SAMPLE_FMT_S32;
    case SoundKind::kF32: return AV_SAMPLE_FMT_FLT;
  }
  return AV_SAMPLE_FMT_NONE;
}

// The sub-format of WAVE_FORMAT_EXTENSIBLE: its first two bytes are the
// format tag of the sample encoding.
WORD ExtensibleTag(const WM_MEDIA_TYPE& type) {
  constexpr size_t kSubFormatOffset = sizeof(WAVEFORMATEX) + 2 + 4;  // samples union, channel mask
  if (type.cbFormat < kSubFormatOffset + 16) return 0;
  WORD tag;
  std::memcpy(&tag, type.pbFormat + kSubFormatOffset, sizeof tag);
  return tag;
}

class SwrSoundConverter final : public SoundConverter {
 public:
  ~SwrSoundConverter() override { swr_free(&context_); }

  HRESULT Open(const SoundLayout& in, int sampleRate, int channels) {
    in_ = in;
    outChannels_ = channels;
    outRate_ = sampleRate;
    passThrough_ = in.kind == SoundKind::kS16 && in.sampleRate == sampleRate && in.channels == channels;
    if (passThrough_) return S_OK;
    resampling_ = in.sampleRate != sampleRate;
    // Sped up, one input frame makes several output frames: fewer input
    // frames per call keep the output's count within an int too.
    framesPerCall_ = std::max<int64_t>(kMaxFramesPerCall * in.sampleRate / std::max(sampleRate, in.sampleRate), 1);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, in.channels);
    av_channel_layout_default(&outLayout, channels);
    int r = swr_alloc_set_opts2(&context_, &outLayout, AV_SAMPLE_FMT_S16, sampleRate, &inLayout,
                                SampleFormatOf(in.kind), in.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || !context_) return E_INVALIDARG;
    if (av_opt_set_int(context_, "filter_size", kFilterTaps, 0) < 0) return E_INVALIDARG;
    if (swr_init(context_) < 0) return E_INVALIDARG;
    return S_OK;
  }

  HRESULT Convert(const uint8_t* data, size_t size, std::vector<int16_t>& out) override {
    if (size == 0) return S_OK;
    if (!data) return E_POINTER;
    try {
      const size_t frameBytes = static_cast<size_t>(in_.blockAlign);
      // Complete a sample frame left over from the previous call first.
      if (!partial_.empty()) {
        const size_t take = std::min(frameBytes - partial_.size(), size);
        partial_.insert(partial_.end(), data, data + take);
        data += take;
        size -= take;
        if (partial_.size() < frameBytes) return S_OK;
        HRESULT hr = ConvertFrames(partial_.data(), 1, out);
        partial_.clear();
        RETURN_IF_FAILED(hr);
      }
      const size_t frames = size / frameBytes;
      RETURN_IF_FAILED(ConvertFrames(data, frames, out));
      partial_.assign(data + frames * frameBytes, data + size);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT Flush(std::vector<int16_t>& out) override {
    partial_.clear();
    if (passThrough_) return S_OK;
    try {
      if (resampling_ && framesIn_ < FilterSpan()) return FlushShortSound(out);
      return Drain(nullptr, 0, out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  HRESULT ConvertFrames(const uint8_t* data, size_t frames, std::vector<int16_t>& out) {
    if (frames == 0) return S_OK;
    if (passThrough_) {
      const size_t values = frames * static_cast<size_t>(in_.channels);
      const size_t at = out.size();
      out.resize(at + values);
      std::memcpy(out.data() + at, data, values * sizeof(int16_t));
      return S_OK;
    }
    // swresample counts in int: feed long buffers in slices.
    const auto slice = static_cast<size_t>(framesPerCall_);
    while (frames > 0) {
      const size_t n = std::min(frames, slice);
      RETURN_IF_FAILED(Drain(data, static_cast<int>(n), out));
      data += n * static_cast<size_t>(in_.blockAlign);
      frames -= n;
    }
    return S_OK;
  }

  // Converts `frames` input frames (null input flushes) and appends all output.
  HRESULT Drain(const uint8_t* data, int frames, std::vector<int16_t>& out) {
    const uint8_t* inputs[1] = {data};
    for (;;) {
      const int room = swr_get_out_samples(context_, frames);
      if (room < 0) return E_FAIL;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(room + 16) * outChannels_);
      uint8_t* outputs[1] = {reinterpret_cast<uint8_t*>(out.data() + at)};
      const int made = swr_convert(context_, outputs, room + 16, data ? inputs : nullptr, frames);
      if (made < 0) {
        out.resize(at);
        return E_FAIL;
      }
      out.resize(at + static_cast<size_t>(made) * outChannels_);
      framesIn_ += frames;
      framesOut_ += made;
      // Input is taken whole on the first call; flushing loops until empty.
      if (data || made == 0) return S_OK;
      frames = 0;
    }
  }

  // Input frames the resampler's filter reaches over, with room to spare.
  int64_t FilterSpan() const {
    const int64_t stretch = (in_.sampleRate + outRate_ - 1) / outRate_;
    return int64_t{kFilterTaps} * (2 * stretch + 1);
  }

  // The resampler's flush brings out the sound up to its last frame only
  // when it holds a filter's span of input: of a shorter sound it would give
  // out part or none. Such a sound is followed by silence, so the filter
  // reaches past its end, and what comes out is cut to the sound's own
  // length at the stream's rate.
  HRESULT FlushShortSound(std::vector<int16_t>& out) {
    const int64_t wanted = (framesIn_ * outRate_ + in_.sampleRate / 2) / in_.sampleRate;
    const int64_t madeBefore = framesOut_;
    const size_t at = out.size();
    const int64_t span = FilterSpan();
    const std::vector<uint8_t> silence(static_cast<size_t>(span * in_.blockAlign),
                                       in_.kind == SoundKind::kU8 ? uint8_t{0x80} : uint8_t{0});
    RETURN_IF_FAILED(ConvertFrames(silence.data(), static_cast<size_t>(span), out));
    RETURN_IF_FAILED(Drain(nullptr, 0, out));
    const int64_t keep = std::max<int64_t>(wanted - madeBefore, 0);
    out.resize(std::min(out.size(), at + static_cast<size_t>(keep) * outChannels_));
    return S_OK;
  }

  SoundLayout in_;
  int outChannels_ = 0;
  int outRate_ = 1;
  bool passThrough_ = false;
  bool resampling_ = false;
  int64_t framesPerCall_ = kMaxFramesPerCall;
  int64_t framesIn_ = 0;   // input frames given to the resampler
  int64_t framesOut_ = 0;  // frames it gave out
  SwrContext* context_ = nullptr;
  std::vector<uint8_t> partial_;  // bytes of an incomplete sample frame
};

}  // namespace

HRESULT DescribeSound(const WM_MEDIA_TYPE& type, SoundLayout& out) {
  if (!IsEqualGuid(type.majortype, WMMEDIATYPE_Audio) || !IsEqualGuid(type.formattype, WMFORMAT_WaveFormatEx) ||
      !type.pbFormat || type.cbFormat < sizeof(WAVEFORMATEX) - 2)
    return NS_E_INVALID_INPUT_FORMAT;
  WAVEFORMATEX wave{};
  std::memcpy(&wave, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof wave));
  WORD tag = wave.wFormatTag;
  if (tag == kWaveFormatExtensible) tag = ExtensibleTag(type);
  SoundLayout layout;
  if (tag == kWaveFormatPcm && wave.wBitsPerSample == 8) layout.kind = SoundKind::kU8;
  else if (tag == kWaveFormatPcm && wave.wBitsPerSample == 16) layout.kind = SoundKind::kS16;
  else if (tag == kWaveFormatPcm && wave.wBitsPerSample == 32) layout.kind = SoundKind::kS32;
  else if (tag == kWaveFormatIeeeFloat && wave.wBitsPerSample == 32) layout.kind = SoundKind::kF32;
  else return NS_E_INVALID_INPUT_FORMAT;
  if (wave.nChannels < 1 || wave.nChannels > kMaxChannels || wave.nSamplesPerSec == 0 ||
      wave.nSamplesPerSec > kMaxRate)
    return NS_E_INVALID_INPUT_FORMAT;
  // Sample frames are exactly channels x sample size; anything else would
  // have the writer read samples out of step.
  if (wave.nBlockAlign != wave.nChannels * (wave.wBitsPerSample / 8)) return NS_E_INVALID_INPUT_FORMAT;
  layout.channels = wave.nChannels;
  layout.sampleRate = static_cast<int>(wave.nSamplesPerSec);
  layout.blockAlign = wave.nBlockAlign;
  out = layout;
  return S_OK;
}

HRESULT SoundConverter::Create(const SoundLayout& in, int sampleRate, int channels,
                               std::unique_ptr<SoundConverter>& out) {
  out.reset();
  if (sampleRate <= 0 || channels < 1 || channels > kMaxChannels || in.channels < 1 || in.blockAlign <= 0 ||
      in.sampleRate <= 0)
    return E_INVALIDARG;
  return OpenNew<SwrSoundConverter>(out, in, sampleRate, channels);
}

}  // namespace rt
