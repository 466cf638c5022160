#include "writer/stream_encoder.h"

#include "codecs/open_new.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace rt {
namespace {

constexpr int kPlaneAlign = 32;
int Aligned(int n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

// Lanes for the pictures: two when the processors allow it (the converter,
// the sound and the host need theirs too) and a segment of pictures waiting
// for each lane stays within kMaxWaitingBytes.
constexpr size_t kMaxWaitingBytes = 64u << 20;
int VideoLanes(size_t pictureBytes, int64_t segmentFrames) {
  if (std::thread::hardware_concurrency() < 4) return 1;
  return pictureBytes * static_cast<size_t>(segmentFrames) <= kMaxWaitingBytes ? 2 : 1;
}

class VideoStreamEncoder final : public StreamEncoder {
 public:
  HRESULT Open(const StreamPlan& plan, const MediaTypeCopy& input) {
    PictureLayout layout;
    HRESULT hr = DescribePicture(input.Type(), layout);
    if (FAILED(hr)) return hr;
    layout_ = layout;
    hr = PictureConverter::Create(layout, plan.video.width, plan.video.height, converter_);
    if (FAILED(hr)) return hr;
    config_ = plan.video;
    frameTime_ = plan.frameTime;
    strides_[0] = Aligned(plan.video.width);
    strides_[1] = strides_[2] = Aligned(plan.video.width / 2);
    offsets_[1] = static_cast<size_t>(strides_[0]) * plan.video.height;
    offsets_[2] = offsets_[1] + static_cast<size_t>(strides_[1]) * (plan.video.height / 2);
    pictureBytes_ = offsets_[2] + static_cast<size_t>(strides_[2]) * (plan.video.height / 2);
    // A segment is one key frame interval. Each lane's encoder sees its
    // segments back to back and makes a key frame every segmentFrames_
    // pictures it is given (the interval it was opened with, counted the
    // same way), so every segment starts with a key frame, and its rate
    // control holds the bit rate as over one continuous stream.
    const int64_t spacing = config_.maxKeyFrameSpacing > 0 ? config_.maxKeyFrameSpacing : kDefaultKeyFrameSpacing;
    segmentFrames_ = std::clamp<int64_t>(spacing / frameTime_, 1, 10000);
    encoders_.resize(static_cast<size_t>(VideoLanes(pictureBytes_, segmentFrames_)));
    for (auto& encoder : encoders_) {
      hr = VideoEncoder::Create(config_, encoder);
      if (FAILED(hr)) return hr;
      // Every segment's decoder reads the header's extra bytes.
      if (extraData_.empty()) extraData_ = encoder->ExtraData();
      if (encoder->ExtraData() != extraData_) return E_UNEXPECTED;
    }
    return S_OK;
  }

  bool SplitsWork() const override { return true; }
  int Lanes() const override { return static_cast<int>(encoders_.size()); }
  int LaneOf(const PreparedSample& s) const override { return static_cast<int>(s.segment % Lanes()); }
  // A fresh encoder's rate control spends too much at first and catches up
  // later. The second lane is given the first segment as well, its output
  // dropped, so that it starts its own first segment as if it had been
  // encoding all along, and the stream's bit rate holds from the start. The
  // copy is one whole key frame interval, so its key frames stay in step.
  std::vector<int> WarmUpLanes(const PreparedSample& s) const override {
    if (Lanes() < 2 || s.segment != 0) return {};
    return {1};
  }
  size_t LaneDepth() const override { return Lanes() > 1 ? static_cast<size_t>(segmentFrames_) + 1 : 4; }
  size_t MinSampleBytes() const override { return layout_.frameBytes; }

  HRESULT CopyForWarmUp(const PreparedSample& from, PreparedSample& to) override {
    try {
      to.picture = pool_.Take(pictureBytes_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::memcpy(to.picture.bytes.get(), from.picture.bytes.get(), pictureBytes_);
    to.time = from.time;
    to.segment = from.segment;
    to.startsSegment = from.startsSegment;
    to.warmUp = true;
    return S_OK;
  }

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
    // One lane keeps one encoder; with several the stream is cut.
    out.segment = Lanes() > 1 ? framesPrepared_ / segmentFrames_ : 0;
    out.startsSegment = framesPrepared_ % segmentFrames_ == 0;
    ++framesPrepared_;
    endTime_ = std::max(endTime_, time + frameTime_);
    return converter_->Convert(data, size, planes, strides_);
  }

  // The lane's own thread.
  HRESULT Encode(int lane, PreparedSample& sample, std::vector<EncodedFrame>& out) override {
    if (!sample.picture.bytes || lane < 0 || lane >= Lanes()) return E_UNEXPECTED;
    const uint8_t* planes[3];
    for (int i = 0; i < 3; ++i) planes[i] = sample.picture.bytes.get() + offsets_[i];
    const size_t before = out.size();
    HRESULT hr = encoders_[static_cast<size_t>(lane)]->Encode(planes, strides_, sample.time, out);
    pool_.Give(std::move(sample.picture));
    if (FAILED(hr)) return hr;
    if (sample.warmUp) {
      out.resize(before);
      return S_OK;
    }
    // A segment that did not start with a key frame would decode from
    // another segment's pictures: refused rather than written.
    if (Lanes() > 1 && sample.startsSegment && out.size() > before && !out[before].keyFrame)
      return E_UNEXPECTED;
    return S_OK;
  }

  // Pictures leave the encoders as they go in: nothing is left at the end of
  // a segment; at the end of the stream the encoders are flushed.
  HRESULT FinishSegment(int lane, std::vector<EncodedFrame>& out) override {
    if (lane < 0 || lane >= Lanes()) return E_UNEXPECTED;
    return S_OK;
  }
  HRESULT FinishLane(int lane, std::vector<EncodedFrame>& out) override {
    if (lane < 0 || lane >= Lanes()) return E_UNEXPECTED;
    return encoders_[static_cast<size_t>(lane)]->Flush(out);
  }

  std::vector<uint8_t> ExtraData() const override { return extraData_; }
  int64_t FrameTime() const override { return frameTime_; }
  int64_t EndTime() const override { return endTime_; }

 private:
  PictureLayout layout_;
  VideoEncoderConfig config_;
  std::unique_ptr<PictureConverter> converter_;
  std::vector<std::unique_ptr<VideoEncoder>> encoders_;  // one per lane, each used by its lane only
  std::vector<uint8_t> extraData_;
  BufferPool pool_;  // converted pictures between the threads
  int strides_[3] = {};
  size_t offsets_[3] = {};
  size_t pictureBytes_ = 0;
  int64_t segmentFrames_ = 1;
  int64_t frameTime_ = 0;
  int64_t framesPrepared_ = 0;    // converter thread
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

  HRESULT Encode(int, PreparedSample& sample, std::vector<EncodedFrame>& out) override {
    return EncodeSamples(sample.sound, out);
  }

  HRESULT FinishSegment(int, std::vector<EncodedFrame>&) override { return S_OK; }

  // Sound is never cut: its one lane ends with the stream.
  HRESULT FinishLane(int, std::vector<EncodedFrame>& out) override {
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

  // The encoder counts from its priming frame at 0. Each packet goes at the
  // time of the sound heard once it has arrived, from the first sample's
  // time on; the packets that bring out none of the input (the priming
  // ones) go at that time too, so the stream starts there and readers keep
  // it in step with the pictures.
  void Shift(std::vector<EncodedFrame>& out, size_t first) const {
    const int64_t delay = encoder_->HeardDelay();
    for (size_t i = first; i < out.size(); ++i) {
      EncodedFrame& f = out[i];
      const int64_t begin = std::max<int64_t>(f.presentationTime - delay, 0);
      const int64_t end = std::max<int64_t>(f.presentationTime + f.duration - delay, 0);
      f.presentationTime = startTime_ + begin;
      f.duration = end - begin;
    }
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
  if (plan.isVideo) return OpenNew<VideoStreamEncoder>(out, plan, input);
  return OpenNew<AudioStreamEncoder>(out, plan, input);
}

}  // namespace rt
