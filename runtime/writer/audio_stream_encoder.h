// A sound stream's encoder: sound is one continuous stream, converted and
// encoded on the caller's thread, placed by its SoundClock; packets are
// stamped from the sample count.
#pragma once

#include "runtime/codecs/sound_convert.h"
#include "runtime/writer/stream_encoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rt {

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

  void Open(const SoundLayout& layout, DWORD bytesPerSecond);
  // Where a buffer of `bytes` delivered at `time` (at or after 0) goes.
  // false when it would need more silence before it than a gap is filled
  // with; nothing changes then.
  bool Place(int64_t time, size_t bytes, Placement& out);

 private:
  int64_t TimeOf(int64_t bytes) const;
  // Sample frames in a span of time (at or after 0), rounded to the nearest.
  int64_t FramesIn(int64_t span) const;

  int64_t blockAlign_ = 1;
  int64_t rate_ = 1;
  int64_t bytesPerSecond_ = 1;
  bool followTimes_ = false;
  bool started_ = false;
  int64_t start_ = 0;
  int64_t position_ = 0;  // bytes in the stream: the host's kept, and silence
};

class AudioStreamEncoder final : public StreamEncoder {
 public:
  explicit AudioStreamEncoder(FrameSink& sink) : sink_(sink) {}

  HRESULT Open(const StreamPlan& plan, const wm::MediaType& input);

  size_t MinSampleBytes() const override { return 0; }
  int64_t SampleDuration(size_t bytes) const override;
  // The clock runs on the host's thread, where a buffer needing more
  // silence than a gap is filled with can still be refused alone.
  HRESULT Admit(int64_t time, size_t bytes, SamplePlacement& out) override;
  HRESULT Push(const uint8_t* data, size_t size, int64_t time, const SamplePlacement& placement,
               wm::ComPtr<INSSBuffer>&) override;
  // Sound is never cut: the resampler's tail and the encoder's last frame
  // come out with the end of the stream.
  HRESULT Finish() override;
  StreamIntake Intake() const override;
  std::vector<uint8_t> ExtraData() const override { return encoder_->ExtraData(); }
  WORD BlockAlign() const override { return encoder_->BlockAlign(); }
  int64_t FrameTime() const override { return frameTime_; }
  int64_t EndTime() const override;

 private:
  // Host bytes converted and encoded in one step: a piece of
  // kPieceFrames at the stream's rate, and no more than that many of the
  // host's frames.
  static size_t PieceBytes(const SoundLayout& layout, int64_t streamRate);
  HRESULT ConvertAndSend(const uint8_t* data, size_t size);
  HRESULT FillSilence(int64_t frames);
  HRESULT EncodeAndSend(const std::vector<int16_t>& samples, bool flush);
  void Shift(std::vector<EncodedFrame>& out) const;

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

}  // namespace rt
