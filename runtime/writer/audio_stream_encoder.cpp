#include "runtime/writer/audio_stream_encoder.h"

#include "platform/hresult_flow.h"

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

}  // namespace

void SoundClock::Open(const SoundLayout& layout, DWORD bytesPerSecond) {
  blockAlign_ = layout.blockAlign;
  rate_ = layout.sampleRate;
  bytesPerSecond_ = static_cast<int64_t>(layout.sampleRate) * layout.blockAlign;
  followTimes_ = blockAlign_ > 0 && rate_ > 0 && bytesPerSecond == bytesPerSecond_;
}

bool SoundClock::Place(int64_t time, size_t bytes, Placement& out) {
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

int64_t SoundClock::TimeOf(int64_t bytes) const {
  return bytes / bytesPerSecond_ * kUnitsPerSecond + bytes % bytesPerSecond_ * kUnitsPerSecond / bytesPerSecond_;
}

int64_t SoundClock::FramesIn(int64_t span) const {
  return span / kUnitsPerSecond * rate_ + (span % kUnitsPerSecond * rate_ + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

HRESULT AudioStreamEncoder::Open(const StreamPlan& plan, const wm::MediaType& input) {
  SoundLayout layout;
  RETURN_IF_FAILED(DescribeSound(input.Record(), layout));
  inputLayout_ = layout;
  // DescribeSound has checked that the format block reaches this far.
  DWORD bytesPerSecond = 0;
  std::memcpy(&bytesPerSecond, input.format.data() + offsetof(WAVEFORMATEX, nAvgBytesPerSec),
              sizeof bytesPerSecond);
  clock_.Open(layout, bytesPerSecond);
  RETURN_IF_FAILED(
      SoundConverter::Create(layout, static_cast<int>(plan.audio.sampleRate), plan.audio.channels, converter_));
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

int64_t AudioStreamEncoder::SampleDuration(size_t bytes) const {
  if (inputLayout_.blockAlign <= 0 || inputLayout_.sampleRate <= 0) return 0;
  const int64_t frames = static_cast<int64_t>(bytes / static_cast<size_t>(inputLayout_.blockAlign));
  return frames / inputLayout_.sampleRate * 10000000 + frames % inputLayout_.sampleRate * 10000000 / inputLayout_.sampleRate;
}

HRESULT AudioStreamEncoder::Admit(int64_t time, size_t bytes, SamplePlacement& out) {
  return clock_.Place(time, bytes, out) ? S_OK : E_INVALIDARG;
}

HRESULT AudioStreamEncoder::Push(const uint8_t* data, size_t size, int64_t time, const SamplePlacement& placement,
                                 wm::ComPtr<INSSBuffer>&) {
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

HRESULT AudioStreamEncoder::Finish() {
  if (finished_) return S_OK;
  finished_ = true;
  sound_.clear();
  RETURN_IF_FAILED(converter_->Flush(sound_));
  return EncodeAndSend(sound_, true);
}

StreamIntake AudioStreamEncoder::Intake() const {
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

int64_t AudioStreamEncoder::EndTime() const {
  if (!started_) return kNoEndTime;
  return startTime_ + samplesIn_ / sampleRate_ * 10000000 + samplesIn_ % sampleRate_ * 10000000 / sampleRate_;
}

size_t AudioStreamEncoder::PieceBytes(const SoundLayout& layout, int64_t streamRate) {
  const int64_t frames = std::clamp<int64_t>(kPieceFrames * layout.sampleRate / streamRate, 1, kPieceFrames);
  return static_cast<size_t>(frames) * static_cast<size_t>(layout.blockAlign);
}

// A buffer goes through the converter and the encoder a piece at a time, so
// however long it is, the stream holds one piece of it converted and not a
// copy of all of it.
HRESULT AudioStreamEncoder::ConvertAndSend(const uint8_t* data, size_t size) {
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
HRESULT AudioStreamEncoder::FillSilence(int64_t frames) {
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

HRESULT AudioStreamEncoder::EncodeAndSend(const std::vector<int16_t>& samples, bool flush) {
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
// time of the sound heard once it has arrived, from the first sample's time
// on; the packets that bring out none of the input (the priming ones) go at
// that time too, so the stream starts there and readers keep it in step with
// the pictures.
void AudioStreamEncoder::Shift(std::vector<EncodedFrame>& out) const {
  const int64_t delay = encoder_->HeardDelay();
  for (EncodedFrame& f : out) {
    const int64_t begin = std::max<int64_t>(f.presentationTime - delay, 0);
    const int64_t end = std::max<int64_t>(f.presentationTime + f.duration - delay, 0);
    f.presentationTime = startTime_ + begin;
    f.duration = end - begin;
  }
}

}  // namespace rt
