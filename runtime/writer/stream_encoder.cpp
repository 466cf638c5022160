#include "writer/stream_encoder.h"

#include <algorithm>
#include <new>

namespace rt {
namespace {

constexpr int kPlaneAlign = 32;
int Aligned(int n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

class VideoStreamEncoder final : public StreamEncoder {
 public:
  HRESULT Open(const StreamPlan& plan, const MediaTypeCopy& input) {
    PictureLayout layout;
    HRESULT hr = DescribePicture(input.Type(), layout);
    if (FAILED(hr)) return hr;
    layout_ = layout;
    hr = PictureConverter::Create(layout, plan.video.width, plan.video.height, converter_);
    if (FAILED(hr)) return hr;
    frameTime_ = plan.frameTime;
    strides_[0] = Aligned(plan.video.width);
    strides_[1] = strides_[2] = Aligned(plan.video.width / 2);
    offsets_[1] = static_cast<size_t>(strides_[0]) * plan.video.height;
    offsets_[2] = offsets_[1] + static_cast<size_t>(strides_[1]) * (plan.video.height / 2);
    pictureBytes_ = offsets_[2] + static_cast<size_t>(strides_[2]) * (plan.video.height / 2);
    return VideoEncoder::Create(plan.video, encoder_);
  }

  bool SplitsWork() const override { return true; }
  size_t MinSampleBytes() const override { return layout_.frameBytes; }

  // Converter thread.
  HRESULT Prepare(const uint8_t* data, size_t size, int64_t time, PreparedSample& out) override {
    try {
      out.picture = pool_.Take(pictureBytes_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    uint8_t* planes[3];
    for (int i = 0; i < 3; ++i) planes[i] = out.picture.bytes.get() + offsets_[i];
    out.time = time;
    endTime_ = std::max(endTime_, time + frameTime_);
    return converter_->Convert(data, size, planes, strides_);
  }

  // Encoder thread.
  HRESULT Encode(PreparedSample& sample, std::vector<EncodedFrame>& out) override {
    if (!sample.picture.bytes) return E_UNEXPECTED;
    const uint8_t* planes[3];
    for (int i = 0; i < 3; ++i) planes[i] = sample.picture.bytes.get() + offsets_[i];
    HRESULT hr = encoder_->Encode(planes, strides_, sample.time, out);
    pool_.Give(std::move(sample.picture));
    return hr;
  }

  HRESULT Flush(std::vector<EncodedFrame>& out) override { return encoder_->Flush(out); }
  std::vector<uint8_t> ExtraData() const override { return encoder_->ExtraData(); }
  int64_t FrameTime() const override { return frameTime_; }
  int64_t EndTime() const override { return endTime_; }

 private:
  PictureLayout layout_;
  std::unique_ptr<PictureConverter> converter_;
  std::unique_ptr<VideoEncoder> encoder_;
  BufferPool pool_;  // converted pictures between the two threads
  int strides_[3] = {};
  size_t offsets_[3] = {};
  size_t pictureBytes_ = 0;
  int64_t frameTime_ = 0;
  int64_t endTime_ = kNoEndTime;  // converter thread
};

// Sound is one continuous stream: it starts at the time of its first sample
// and runs on by the samples it carries, so packets are stamped from the
// sample count (a host's rounded buffer times would make them jitter).
class AudioStreamEncoder final : public StreamEncoder {
 public:
  HRESULT Open(const StreamPlan& plan, const MediaTypeCopy& input) {
    SoundLayout layout;
    HRESULT hr = DescribeSound(input.Type(), layout);
    if (FAILED(hr)) return hr;
    hr = SoundConverter::Create(layout, static_cast<int>(plan.audio.sampleRate), plan.audio.channels, converter_);
    if (FAILED(hr)) return hr;
    channels_ = plan.audio.channels;
    sampleRate_ = plan.audio.sampleRate;
    hr = AudioEncoder::Create(plan.audio, encoder_);
    if (hr == E_INVALIDARG && plan.audio.blockAlign != 0) {
      // A format whose packet size the encoder does not make at this rate:
      // take the encoder's own; the file's format says what was made.
      AudioEncoderConfig config = plan.audio;
      config.blockAlign = 0;
      hr = AudioEncoder::Create(config, encoder_);
    }
    if (FAILED(hr)) return hr;
    frameTime_ = static_cast<int64_t>(encoder_->FrameSamples()) * 10000000 / plan.audio.sampleRate;
    return S_OK;
  }

  bool SplitsWork() const override { return false; }
  size_t MinSampleBytes() const override { return 0; }

  HRESULT Prepare(const uint8_t* data, size_t size, int64_t time, PreparedSample& out) override {
    if (!started_) {
      started_ = true;
      startTime_ = time;
    }
    out.time = time;
    out.sound.clear();
    return converter_->Convert(data, size, out.sound);
  }

  HRESULT Encode(PreparedSample& sample, std::vector<EncodedFrame>& out) override {
    return EncodeSamples(sample.sound, out);
  }

  HRESULT Flush(std::vector<EncodedFrame>& out) override {
    std::vector<int16_t> tail;
    HRESULT hr = converter_->Flush(tail);
    if (FAILED(hr)) return hr;
    hr = EncodeSamples(tail, out);
    if (FAILED(hr)) return hr;
    const size_t first = out.size();
    hr = encoder_->Flush(out);
    Shift(out, first);
    return hr;
  }

  std::vector<uint8_t> ExtraData() const override { return encoder_->ExtraData(); }
  WORD BlockAlign() const override { return encoder_->BlockAlign(); }
  int64_t FrameTime() const override { return frameTime_; }
  int64_t EndTime() const override {
    if (!started_) return kNoEndTime;
    return startTime_ + samplesIn_ / sampleRate_ * 10000000 + samplesIn_ % sampleRate_ * 10000000 / sampleRate_;
  }

 private:
  HRESULT EncodeSamples(const std::vector<int16_t>& samples, std::vector<EncodedFrame>& out) {
    if (samples.empty()) return S_OK;
    const int frames = static_cast<int>(samples.size() / channels_);
    samplesIn_ += frames;
    const size_t first = out.size();
    HRESULT hr = encoder_->Encode(samples.data(), frames, out);
    Shift(out, first);
    return hr;
  }

  // The encoder counts from 0; the stream starts at its first sample's time.
  void Shift(std::vector<EncodedFrame>& out, size_t first) const {
    for (size_t i = first; i < out.size(); ++i) out[i].presentationTime += startTime_;
  }

  std::unique_ptr<SoundConverter> converter_;
  std::unique_ptr<AudioEncoder> encoder_;
  int channels_ = 1;
  int64_t sampleRate_ = 1;
  int64_t samplesIn_ = 0;  // per channel, handed to the encoder
  bool started_ = false;
  int64_t startTime_ = 0;
  int64_t frameTime_ = 0;
};

}  // namespace

HRESULT StreamEncoder::Create(const StreamPlan& plan, const MediaTypeCopy& input,
                              std::unique_ptr<StreamEncoder>& out) {
  out.reset();
  try {
    if (plan.isVideo) {
      auto encoder = std::make_unique<VideoStreamEncoder>();
      HRESULT hr = encoder->Open(plan, input);
      if (FAILED(hr)) return hr;
      out = std::move(encoder);
    } else {
      auto encoder = std::make_unique<AudioStreamEncoder>();
      HRESULT hr = encoder->Open(plan, input);
      if (FAILED(hr)) return hr;
      out = std::move(encoder);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
