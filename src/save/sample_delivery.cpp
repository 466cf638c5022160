// Sample delivery: each call turns one host buffer into one runtime sample,
// written at the stream's next time, which then moves on by the sample's
// duration. AsfVideoFast tells whether the video has reached the audio.
#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "asf_api/save_registry.h"
#include "save/asf_saver.h"
#include "platform/win_calls.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The longest buffer whose byte count times 1000 still fits 32 bits, the
// range the duration formula was made for.
constexpr int kMaxMulDivLength = 2147483;

// Writes one sample of `length` bytes at the stream's next time, which then
// moves on by `duration` (wrapping: the host's times are its own business).
// A refused sample still takes its place in the stream's timing, so a host
// that carries on keeps its times; the host learns of the refusal from the
// result, 0. Only a sample that could not be made or filled, so that nothing
// reached the writer, leaves the time where it was.
int WriteTimedSample(IWMWriter* writer, DWORD input, LONGLONG& next, LONGLONG duration,
                     const BYTE* data, int length) {
  wm::ComPtr<INSSBuffer> sample;
  if (FAILED(writer->AllocateSample(static_cast<DWORD>(length), sample.put())) || !sample) return 0;
  BYTE* bytes = nullptr;
  if (FAILED(sample->GetBuffer(&bytes)) || (!bytes && length > 0)) return 0;
  if (length > 0) std::memcpy(bytes, data, static_cast<size_t>(length));
  // A sample whose length did not take would carry the wrong bytes. No
  // flags: the sample is marked neither as a clean point nor as a
  // discontinuity.
  const bool written =
      SUCCEEDED(sample->SetLength(static_cast<DWORD>(length))) &&
      SUCCEEDED(writer->WriteSample(input, static_cast<QWORD>(next), 0, sample.get()));
  next = static_cast<LONGLONG>(static_cast<uint64_t>(next) + static_cast<uint64_t>(duration));
  return written ? 1 : 0;
}

// length bytes at bytesPerSec, in 100-ns units, rounded to nearest. Within
// the formula's range exactly as MulDiv gives it (-1 for a byte rate of 0);
// longer buffers are worked out in 64 bits instead of overflowing.
LONGLONG AudioDuration(int length, DWORD bytesPerSec) {
  if (length <= kMaxMulDivLength) {
    return MulDiv(length * 1000, 10000, static_cast<int>(bytesPerSec));
  }
  if (bytesPerSec == 0) return -1;
  const uint64_t units = static_cast<uint64_t>(length) * 10000000u;
  return static_cast<LONGLONG>((units + bytesPerSec / 2) / bytesPerSec);
}

}  // namespace

int AsfSaver::WriteVideoSample(const BYTE* data, int length) noexcept {
  if (!data || length <= 0) return 0;
  // Pictures need an input of their own: in an audio-only file the video
  // input number is that of the sound.
  if (!videoInputProps || !writer) return 0;
  // The frame duration comes from the video input type; a save without one
  // has nothing to time frames by, and nothing is written.
  if (!videoFormat || videoType.cbFormat < sizeof(VIDEOINFOHEADER)) return 0;
  REFERENCE_TIME frameDuration = 0;
  std::memcpy(&frameDuration, videoFormat.get() + offsetof(VIDEOINFOHEADER, AvgTimePerFrame),
              sizeof frameDuration);
  return WriteTimedSample(writer.get(), videoInput, nextVideoTime, frameDuration, data, length);
}

int AsfSaver::WriteAudioSample(const BYTE* data, int length) noexcept {
  if (!data || length < 0) return 0;
  if (!audioInputProps || !writer) return 0;
  // The byte rate comes from the audio input type (a plain PCM wave format
  // without cbSize has it too); without it there is no duration.
  constexpr size_t kRateEnd = offsetof(WAVEFORMATEX, nAvgBytesPerSec) + sizeof(DWORD);
  if (!audioFormat || audioType.cbFormat < kRateEnd) return 0;
  DWORD bytesPerSec = 0;
  std::memcpy(&bytesPerSec, audioFormat.get() + offsetof(WAVEFORMATEX, nAvgBytesPerSec),
              sizeof bytesPerSec);
  return WriteTimedSample(writer.get(), audioInput, nextAudioTime,
                          AudioDuration(length, bytesPerSec), data, length);
}

int AsfSaver::DeliverVideo(LONGLONG time, const BYTE* data, int length) noexcept {
  // The time is taken before anything else is looked at: a refused call
  // still moves the stream's next time to it.
  nextVideoTime = time;
  return WriteVideoSample(data, length);
}

int AsfSaver::DeliverAudio(LONGLONG time, const BYTE* data, int length) noexcept {
  nextAudioTime = time;
  return WriteAudioSample(data, length);
}

// Each call holds its save for as long as it runs: an end on another thread
// waits for it, so the sample is either written before the end or refused.
int DeliverVideo(AsfSaver* handle, const BYTE* data, int length, LONGLONG time) {
  SaveLease save(handle);
  return save ? save->DeliverVideo(time, data, length) : 0;
}

int DeliverAudio(AsfSaver* handle, const BYTE* data, int length, LONGLONG time) {
  SaveLease save(handle);
  return save ? save->DeliverAudio(time, data, length) : 0;
}

int DeliverDefaultVideo(const BYTE* data, int length) {
  SaveLease save(DefaultSave());
  return save ? save->DeliverVideo(save->NextVideoTime(), data, length) : 0;
}

int DeliverDefaultAudio(const BYTE* data, int length) {
  SaveLease save(DefaultSave());
  return save ? save->DeliverAudio(save->NextAudioTime(), data, length) : 0;
}

int VideoFast(AsfSaver* handle) {
  SaveLease save(handle);
  return save && save->VideoFast() ? 1 : 0;
}
