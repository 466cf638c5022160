#include "writer/stream_encoder.h"

#include "codecs/sound_convert.h"
#include "writer/video_lanes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace rt {
namespace {

// Sound is one continuous stream: it starts at the time of its first sample
// and runs on by the samples it carries, so packets are stamped from the
// sample count (a host's rounded buffer times would make them jitter).
class AudioStreamEncoder final : public StreamEncoder {
 public:
  explicit AudioStreamEncoder(FrameSink& sink) : sink_(sink) {}

  HRESULT Open(const StreamPlan& plan, const MediaTypeCopy& input) {
    SoundLayout layout;
    HRESULT hr = DescribeSound(input.Type(), layout);
    if (FAILED(hr)) return hr;
    inputLayout_ = layout;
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

  size_t MinSampleBytes() const override { return 0; }
  int64_t SampleDuration(size_t bytes) const override {
    if (inputLayout_.blockAlign <= 0 || inputLayout_.sampleRate <= 0) return 0;
    const int64_t frames = static_cast<int64_t>(bytes / static_cast<size_t>(inputLayout_.blockAlign));
    return frames / inputLayout_.sampleRate * 10000000 + frames % inputLayout_.sampleRate * 10000000 / inputLayout_.sampleRate;
  }

  HRESULT Push(const uint8_t* data, size_t size, int64_t time) override {
    if (finished_) return E_UNEXPECTED;
    if (!started_) {
      started_ = true;
      startTime_ = time;
    }
    sound_.clear();
    HRESULT hr = converter_->Convert(data, size, sound_);
    if (FAILED(hr)) return hr;
    bytesTaken_ += size;
    return EncodeAndSend(sound_, false);
  }

  // Sound is never cut: the resampler's tail and the encoder's last frame
  // come out with the end of the stream.
  HRESULT Finish() override {
    if (finished_) return S_OK;
    finished_ = true;
    sound_.clear();
    HRESULT hr = converter_->Flush(sound_);
    if (FAILED(hr)) return hr;
    return EncodeAndSend(sound_, true);
  }

  StreamIntake Intake() const override {
    StreamIntake intake;
    intake.soundFrames = inputLayout_.blockAlign > 0 ? static_cast<int64_t>(bytesTaken_ / inputLayout_.blockAlign) : 0;
    intake.soundRate = inputLayout_.sampleRate;
    intake.objectFrames = encoder_->FrameSamples();
    intake.primingFrames = encoder_->PrimingSamples();
    intake.streamRate = sampleRate_;
    return intake;
  }

  std::vector<uint8_t> ExtraData() const override { return encoder_->ExtraData(); }
  WORD BlockAlign() const override { return encoder_->BlockAlign(); }
  int64_t FrameTime() const override { return frameTime_; }
  int64_t EndTime() const override {
    if (!started_) return kNoEndTime;
    return startTime_ + samplesIn_ / sampleRate_ * 10000000 + samplesIn_ % sampleRate_ * 10000000 / sampleRate_;
  }

 private:
  HRESULT EncodeAndSend(const std::vector<int16_t>& samples, bool flush) {
    frames_.clear();
    HRESULT hr = S_OK;
    if (!samples.empty()) {
      const int count = static_cast<int>(samples.size() / channels_);
      samplesIn_ += count;
      hr = encoder_->Encode(samples.data(), count, frames_);
    }
    if (SUCCEEDED(hr) && flush) hr = encoder_->Flush(frames_);
    Shift(frames_);
    if (!frames_.empty()) sink_.Take(frames_);
    return hr;
  }

  // The encoder counts from its priming frame at 0. Each packet goes at the
  // time of the sound heard once it has arrived, from the first sample's
  // time on; the packets that bring out none of the input (the priming
  // ones) go at that time too, so the stream starts there and readers keep
  // it in step with the pictures.
  void Shift(std::vector<EncodedFrame>& out) const {
    const int64_t delay = encoder_->HeardDelay();
    for (EncodedFrame& f : out) {
      const int64_t begin = std::max<int64_t>(f.presentationTime - delay, 0);
      const int64_t end = std::max<int64_t>(f.presentationTime + f.duration - delay, 0);
      f.presentationTime = startTime_ + begin;
      f.duration = end - begin;
    }
  }

  FrameSink& sink_;
  SoundLayout inputLayout_;
  std::unique_ptr<SoundConverter> converter_;
  std::unique_ptr<AudioEncoder> encoder_;
  std::vector<int16_t> sound_;        // converted, on its way to the encoder
  std::vector<EncodedFrame> frames_;  // encoded, on their way to the sink
  uint64_t bytesTaken_ = 0;           // host bytes converted
  bool finished_ = false;
  int channels_ = 1;
  int64_t sampleRate_ = 1;
  int64_t samplesIn_ = 0;  // per channel, handed to the encoder
  bool started_ = false;
  int64_t startTime_ = 0;
  int64_t frameTime_ = 0;
};

}  // namespace

HRESULT StreamEncoder::Create(const StreamPlan& plan, const MediaTypeCopy& input, const StreamEncoderOptions& options,
                              FrameSink& sink, SaveStatus& status, std::unique_ptr<StreamEncoder>& out) {
  try {
    if (plan.isVideo) {
      auto video = std::make_unique<VideoLanes>(sink, status);
      HRESULT hr = video->Open(plan, input, options);
      if (FAILED(hr)) return hr;
      out = std::move(video);
      return S_OK;
    }
    auto audio = std::make_unique<AudioStreamEncoder>(sink);
    HRESULT hr = audio->Open(plan, input);
    if (FAILED(hr)) return hr;
    out = std::move(audio);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
