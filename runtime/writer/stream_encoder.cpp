#include "writer/stream_encoder.h"

#include "hresult_flow.h"

#include "codecs/sound_convert.h"
#include "writer/video_lanes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace rt {
namespace {

// How far a sound buffer's time may be from the time its place in the
// stream implies before the sound is put back at the host's time, and the
// longest gap filled with silence (a time further ahead is refused, so a
// wild time never means endless silence).
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kSoundSlack = kUnitsPerSecond / 25;       // 40 ms
constexpr int64_t kMaxSoundGap = 5 * 60 * kUnitsPerSecond;  // 5 minutes

// Where each buffer of sound goes in its stream. The stream starts at the
// time of its first buffer and runs on by the samples it carries, so a
// host's rounded or jittering times leave smooth sound smooth. A buffer whose
// time is more than kSoundSlack from the time its place implies is put back
// at the host's time: a gap before it is filled with silence, the part of it
// that overlaps sound already in the stream is dropped. Times are looked at
// only when the input's byte rate is its sample rate times its frame size:
// then the host's durations, and so its times, agree with the count of its
// bytes. Otherwise (a byte rate of 0 gives every buffer a duration of -1)
// the sound is counted on as it comes and nothing is dropped.
// Positions are bytes of the host's format. Silence and the part of a buffer
// dropped are whole sample frames, and a buffer that ends within the slack of
// where the stream has got to is dropped whole, so the bytes of a host that
// splits frames across buffers stay in step after a repeat.
class SoundClock {
 public:
  using Placement = SamplePlacement;

  void Open(const SoundLayout& layout, DWORD bytesPerSecond) {
    blockAlign_ = layout.blockAlign;
    rate_ = layout.sampleRate;
    bytesPerSecond_ = static_cast<int64_t>(layout.sampleRate) * layout.blockAlign;
    followTimes_ = blockAlign_ > 0 && rate_ > 0 && bytesPerSecond == bytesPerSecond_;
  }

  // Where a buffer of `bytes` delivered at `time` (at or after 0) goes.
  // false when it would need more silence before it than a gap is filled
  // with; nothing changes then.
  bool Place(int64_t time, size_t bytes, Placement& out) {
    out = Placement{};
    const auto size = static_cast<int64_t>(bytes);
    if (!started_) {
      started_ = true;
      start_ = time;
    } else if (followTimes_) {
      const int64_t off = time - (start_ + TimeOf(position_));
      if (off > kSoundSlack) {
        if (off > kMaxSoundGap) return false;
        out.silenceFrames = FramesIn(off);
      } else if (off < -kSoundSlack) {
        // A buffer that ends no later than the slack past where the stream
        // has got to goes whole; of a longer one, what overlaps.
        const bool behind = FramesIn(-off + kSoundSlack) >= size / blockAlign_;
        out.dropBytes = static_cast<size_t>(behind ? size : FramesIn(-off) * blockAlign_);
      }
    }
    position_ += out.silenceFrames * blockAlign_ + size - static_cast<int64_t>(out.dropBytes);
    return true;
  }

 private:
  int64_t TimeOf(int64_t bytes) const {
    return bytes / bytesPerSecond_ * kUnitsPerSecond + bytes % bytesPerSecond_ * kUnitsPerSecond / bytesPerSecond_;
  }
  // Sample frames in a span of time (at or after 0), rounded to the nearest.
  int64_t FramesIn(int64_t span) const {
    return span / kUnitsPerSecond * rate_ + (span % kUnitsPerSecond * rate_ + kUnitsPerSecond / 2) / kUnitsPerSecond;
  }

  int64_t blockAlign_ = 1;
  int64_t rate_ = 1;
  int64_t bytesPerSecond_ = 1;
  bool followTimes_ = false;
  bool started_ = false;
  int64_t start_ = 0;
  int64_t position_ = 0;  // bytes in the stream: the host's kept, and silence
};

// Sound is one continuous stream, placed by its SoundClock; packets are
// stamped from the sample count.
class AudioStreamEncoder final : public StreamEncoder {
 public:
  explicit AudioStreamEncoder(FrameSink& sink) : sink_(sink) {}

  HRESULT Open(const StreamPlan& plan, const wm::MediaType& input) {
    SoundLayout layout;
    RETURN_IF_FAILED(DescribeSound(input.Record(), layout));
    inputLayout_ = layout;
    // DescribeSound has checked that the format block reaches this far.
    DWORD bytesPerSecond = 0;
    std::memcpy(&bytesPerSecond, input.format.data() + offsetof(WAVEFORMATEX, nAvgBytesPerSec),
                sizeof bytesPerSecond);
    clock_.Open(layout, bytesPerSecond);
    RETURN_IF_FAILED(SoundConverter::Create(layout, static_cast<int>(plan.audio.sampleRate), plan.audio.channels,
                                            converter_));
    channels_ = plan.audio.channels;
    sampleRate_ = plan.audio.sampleRate;
    pieceBytes_ = PieceBytes(layout, sampleRate_);
    HRESULT hr = AudioEncoder::Create(plan.audio, encoder_);
    if (hr == E_INVALIDARG && plan.audio.blockAlign != 0) {
      // A format whose packet size the encoder does not make at this rate:
      // take the encoder's own; the file's format says what was made.
      AudioEncoderConfig config = plan.audio;
      config.blockAlign = 0;
      hr = AudioEncoder::Create(config, encoder_);
    }
    RETURN_IF_FAILED(hr);
    frameTime_ = static_cast<int64_t>(encoder_->FrameSamples()) * 10000000 / plan.audio.sampleRate;
    return S_OK;
  }

  size_t MinSampleBytes() const override { return 0; }
  int64_t SampleDuration(size_t bytes) const override {
    if (inputLayout_.blockAlign <= 0 || inputLayout_.sampleRate <= 0) return 0;
    const int64_t frames = static_cast<int64_t>(bytes / static_cast<size_t>(inputLayout_.blockAlign));
    return frames / inputLayout_.sampleRate * 10000000 + frames % inputLayout_.sampleRate * 10000000 / inputLayout_.sampleRate;
  }

  // The clock runs on the host's thread, where a buffer needing more
  // silence than a gap is filled with can still be refused alone.
  HRESULT Admit(int64_t time, size_t bytes, SamplePlacement& out) override {
    return clock_.Place(time, bytes, out) ? S_OK : E_INVALIDARG;
  }

  HRESULT Push(const uint8_t* data, size_t size, int64_t time, const SamplePlacement& placement,
               wm::ComPtr<INSSBuffer>&) override {
    if (finished_) return E_UNEXPECTED;
    if (placement.dropBytes > size) return E_UNEXPECTED;
    // The stream starts at its first buffer's time, as its clock does.
    if (!started_) {
      started_ = true;
      startTime_ = time;
    }
    bytesTaken_ += size;
    RETURN_IF_FAILED(FillSilence(placement.silenceFrames));
    droppedBytes_ += placement.dropBytes;
    return ConvertAndSend(data + placement.dropBytes, size - placement.dropBytes);
  }

  // Sound is never cut: the resampler's tail and the encoder's last frame
  // come out with the end of the stream.
  HRESULT Finish() override {
    if (finished_) return S_OK;
    finished_ = true;
    sound_.clear();
    RETURN_IF_FAILED(converter_->Flush(sound_));
    return EncodeAndSend(sound_, true);
  }

  StreamIntake Intake() const override {
    StreamIntake intake;
    const auto block = static_cast<uint64_t>(std::max(inputLayout_.blockAlign, 1));
    intake.soundFrames = static_cast<int64_t>(bytesTaken_ / block);
    intake.soundRate = inputLayout_.sampleRate;
    intake.silenceFrames = silenceFrames_;
    // The host's frames the stream does not carry, from the bytes it does:
    // a buffer dropped whole may end in a part of a frame.
    const uint64_t streamBytes = bytesTaken_ - droppedBytes_ + static_cast<uint64_t>(silenceFrames_) * block;
    intake.droppedFrames = intake.soundFrames + silenceFrames_ - static_cast<int64_t>(streamBytes / block);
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
  // Host bytes converted and encoded in one step: a piece of
  // kPieceFrames at the stream's rate, and no more than that many of the
  // host's frames.
  static size_t PieceBytes(const SoundLayout& layout, int64_t streamRate) {
    const int64_t frames = std::clamp<int64_t>(kPieceFrames * layout.sampleRate / streamRate, 1, kPieceFrames);
    return static_cast<size_t>(frames) * static_cast<size_t>(layout.blockAlign);
  }

  // A buffer goes through the converter and the encoder a piece at a time,
  // so however long it is, the stream holds one piece of it converted and
  // not a copy of all of it.
  HRESULT ConvertAndSend(const uint8_t* data, size_t size) {
    while (size > 0) {
      const size_t n = std::min(size, pieceBytes_);
      sound_.clear();
      RETURN_IF_FAILED(converter_->Convert(data, n, sound_));
      RETURN_IF_FAILED(EncodeAndSend(sound_, false));
      data += n;
      size -= n;
    }
    return S_OK;
  }

  // Silence in the host's own format goes through the converter like the
  // host's sound, a piece at a time, so the resampler runs on unbroken.
  HRESULT FillSilence(int64_t frames) {
    if (frames <= 0) return S_OK;
    const auto block = static_cast<size_t>(inputLayout_.blockAlign);
    const size_t pieceFrames = pieceBytes_ / block;
    try {
      if (silence_.empty())
        silence_.assign(pieceFrames * block, inputLayout_.kind == SoundKind::kU8 ? uint8_t{0x80} : uint8_t{0});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    while (frames > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(frames, static_cast<int64_t>(pieceFrames)));
      RETURN_IF_FAILED(ConvertAndSend(silence_.data(), n * block));
      silenceFrames_ += static_cast<int64_t>(n);
      frames -= static_cast<int64_t>(n);
    }
    return S_OK;
  }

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

  // Sample frames at the stream's rate per piece: under a second of sound
  // at the usual rates, small beside a buffer worth cutting.
  static constexpr int64_t kPieceFrames = int64_t{1} << 15;

  FrameSink& sink_;
  SoundLayout inputLayout_;
  std::unique_ptr<SoundConverter> converter_;
  std::unique_ptr<AudioEncoder> encoder_;
  // The host's thread (the pipeline admits one sample at a time).
  SoundClock clock_;
  // The stream's worker thread: everything below.
  std::vector<int16_t> sound_;        // converted, on its way to the encoder
  std::vector<EncodedFrame> frames_;  // encoded, on their way to the sink
  std::vector<uint8_t> silence_;      // a piece of silence in the host's format
  size_t pieceBytes_ = 1;             // host bytes per piece (whole frames)
  uint64_t bytesTaken_ = 0;           // host bytes delivered
  int64_t silenceFrames_ = 0;         // filled into gaps
  uint64_t droppedBytes_ = 0;         // the host's, dropped where they overlapped
  bool finished_ = false;
  int channels_ = 1;
  int64_t sampleRate_ = 1;
  int64_t samplesIn_ = 0;  // per channel, handed to the encoder
  bool started_ = false;
  int64_t startTime_ = 0;
  int64_t frameTime_ = 0;
};

}  // namespace

HRESULT StreamEncoder::Create(const StreamPlan& plan, const wm::MediaType& input, const StreamEncoderOptions& options,
                              FrameSink& sink, SaveStatus& status, std::unique_ptr<StreamEncoder>& out) {
  try {
    if (plan.isVideo) {
      auto video = std::make_unique<VideoLanes>(sink, status);
      RETURN_IF_FAILED(video->Open(plan, input, options));
      out = std::move(video);
      return S_OK;
    }
    auto audio = std::make_unique<AudioStreamEncoder>(sink);
    RETURN_IF_FAILED(audio->Open(plan, input));
    out = std::move(audio);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
