// Sound through the exports keeps all of itself however the library times it:
// a host whose audio type says 0 bytes per second gets durations of -1 from
// the library, so its default-save times run backwards; the writer then counts
// the sound on as it comes instead of following those times. And at any rate
// the input type allows, however short: a sound of fewer samples than the
// resampler's filter spans (seconds at a few hertz, milliseconds sped down
// from 48 kHz) is in the file whole.
#include "asf_api/library_state.h"
#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace interop;

namespace {

// Seconds of sound a decoder gives out of the file.
double DecodedSeconds(const std::string& file) {
  const auto streams = ProbeStreams(file, false);
  const auto* sound = StreamOfType(streams, "audio");
  if (!sound) return 0;
  const std::string raw = file + ".pcm";
  RunCommand("ffmpeg -v error -y -i " + Quote(file) + " -map 0:a:0 -ac 1 -f s16le " + Quote(raw));
  if (!std::filesystem::exists(raw)) return 0;
  const auto bytes = std::filesystem::file_size(raw);
  std::filesystem::remove(raw);
  return bytes / 2.0 / std::atof(sound->at("sample_rate").c_str());
}

struct Row {
  const char* name;
  bool byteRateOf0;
  bool defaultSave;  // else explicit times, the host's own
};

class SoundThroughTheExports : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(AsfInit(), 1); }
};

TEST_P(SoundThroughTheExports, AllTheSoundDeliveredIsInTheFile) {
  const Row& row = GetParam();
  const std::string dir = TempDir(std::string("sound-exports-") + row.name);
  const std::string file = dir + "/sound.wmv";
  BITMAPINFOHEADER bitmap{};
  LONGLONG frameDuration = 0;
  ASSERT_EQ(AsfGetProfileVideoFormat(0, &bitmap, &frameDuration), 1);
  VideoType video;
  MakeRgb24Type(video, bitmap.biWidth, std::abs(bitmap.biHeight), frameDuration);
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  if (row.byteRateOf0) audio.wave.nAvgBytesPerSec = 0;
  constexpr double kSeconds = 3;
  FeedResult fed;
  if (row.defaultSave) {
    ASSERT_EQ(SaveAsfStart(file.c_str(), 0, &audio.type, &video.type), 1);
    fed = FeedDefaultSave(&video, audio, kSeconds);
    ASSERT_EQ(SaveAsfEnd(), 1);
  } else {
    AsfSaver* save = SaveAsfStart2(file.c_str(), 0, &audio.type, &video.type, 0);
    ASSERT_NE(save, nullptr);
    fed = FeedSave(save, &video, audio, kSeconds);
    ASSERT_EQ(SaveAsfEnd2(save), 1);
  }
  EXPECT_EQ(fed.failedCalls, 0);
  EXPECT_NEAR(DecodedSeconds(file), kSeconds, 0.1);
  const auto streams = ProbeStreams(file);
  const auto* pictures = StreamOfType(streams, "video");
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(std::atoi(pictures->at("nb_read_frames").c_str()), fed.videoFrames);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

const Row kRows[] = {
    {"DefaultSaveWithAByteRateOf0", true, true},
    {"ExplicitTimesWithAByteRateOf0", true, false},
    {"DefaultSave", false, true},
};

INSTANTIATE_TEST_SUITE_P(Hosts, SoundThroughTheExports, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a row's save starts: a system profile with video (its pictures
// delivered too), an audio-only system profile, or a custom save.
enum class Start { kVideoProfile, kAudioProfile, kCustom };

struct RateRow {
  const char* name;
  int rate;
  int channels;
  int bits;
  int frames;       // sample frames delivered
  int pieceFrames;  // frames per delivery; 0 for one buffer
  Start start;
  int index;        // the system profile, or the custom format's rate
  bool refused;     // the start returns null with an unusable input type
};

class SoundAtAnyRate : public ::testing::TestWithParam<RateRow> {
 protected:
  void SetUp() override {
    asf_test::ResetLibraryState();
    ASSERT_EQ(AsfInit(), 1);
  }
};

// A tone in the row's layout: 8-bit samples are unsigned around 128.
std::vector<uint8_t> RowSound(const RateRow& row) {
  const std::vector<uint8_t> tone = ToneSamples(row.rate > 0 ? row.rate : 1, row.channels, 0, row.frames, 0.3);
  if (row.bits == 16) return tone;
  std::vector<uint8_t> bytes(tone.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int16_t v;
    std::memcpy(&v, tone.data() + 2 * i, sizeof v);
    bytes[i] = static_cast<uint8_t>(128 + v / 256);
  }
  return bytes;
}

AsfSaver* StartRow(const RateRow& row, const std::string& file, const AudioType& audio, VideoType& video) {
  if (row.start == Start::kCustom) {
    static AsfAudioDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.size = sizeof desc;
    desc.format.wFormatTag = 0x161;
    desc.format.nChannels = 2;
    desc.format.nSamplesPerSec = static_cast<DWORD>(row.index);
    desc.format.wBitsPerSample = 16;
    desc.bitRate = row.index == 8000 ? 24000 : 64000;
    AsfCustomParams params;
    std::memset(&params, 0, sizeof params);
    std::strcpy(params.fileName, file.c_str());
    params.audioInputType = &audio.type;
    params.audioDesc = &desc;
    return SaveAsfStart3(&params);
  }
  if (row.start == Start::kAudioProfile) return SaveAsfStart2(file.c_str(), row.index, &audio.type, nullptr, 1);
  BITMAPINFOHEADER bitmap{};
  LONGLONG frameDuration = 0;
  if (AsfGetProfileVideoFormat(row.index, &bitmap, &frameDuration) != 1) return nullptr;
  MakeRgb24Type(video, bitmap.biWidth, std::abs(bitmap.biHeight), frameDuration);
  return SaveAsfStart2(file.c_str(), row.index, &audio.type, &video.type, 0);
}

TEST_P(SoundAtAnyRate, TheFileHoldsAllTheSoundOrTheStartRefusesIt) {
  const RateRow& row = GetParam();
  const std::string dir = TempDir(std::string("sound-rate-") + row.name);
  const std::string file = dir + "/sound.wmv";
  AudioType audio;
  MakePcmType(audio, row.rate, row.channels, row.bits);
  VideoType video;
  AsfSaver* save = StartRow(row, file, audio, video);
  if (row.refused) {
    EXPECT_EQ(save, nullptr);
    EXPECT_EQ(GetFailCode(), static_cast<int>(FailCode::kInputType));
    if (save) SaveAsfEnd2(save);
    if (!HasFailure()) std::filesystem::remove_all(dir);
    return;
  }
  ASSERT_NE(save, nullptr) << GetFailCode();
  const double seconds = static_cast<double>(row.frames) / row.rate;
  int failedCalls = 0;
  if (row.start == Start::kVideoProfile) {
    // Pictures that end no later than the sound, so that the file's
    // duration is the sound's.
    const int pictures = static_cast<int>(std::floor(seconds * 1e7 / video.info.AvgTimePerFrame + 1e-6));
    for (int n = 0; n < pictures; ++n) {
      const auto dib = PatternFrameDib(video.info.bmiHeader.biWidth, video.info.bmiHeader.biHeight, n);
      failedCalls += SaveAsfUpdateVideo2(save, dib.data(), static_cast<int>(dib.size()),
                                         n * video.info.AvgTimePerFrame) != 1;
    }
  }
  const std::vector<uint8_t> sound = RowSound(row);
  const int block = audio.wave.nBlockAlign;
  const int piece = row.pieceFrames > 0 ? row.pieceFrames : row.frames;
  for (int first = 0; first < row.frames; first += piece) {
    const int n = std::min(piece, row.frames - first);
    failedCalls += SaveAsfUpdateAudio2(save, sound.data() + static_cast<size_t>(first) * block, n * block,
                                       static_cast<LONGLONG>(first) * 10000000 / row.rate) != 1;
  }
  EXPECT_EQ(failedCalls, 0);
  EXPECT_EQ(SaveAsfEnd2(save), 1);
  EXPECT_EQ(GetFailCode(), 0);

  const auto streams = ProbeStreams(file, false);
  const auto* stream = StreamOfType(streams, "audio");
  ASSERT_NE(stream, nullptr);
  // The file's sound lasts as long as the input, to its millisecond times...
  EXPECT_NEAR(std::atof(stream->at("duration").c_str()), seconds, 0.0015);
  // ...and a decoder gives out all of it, and no more than the silence that
  // pads the last media object (at most 2048 samples at the stream's rate).
  const double decoded = DecodedSeconds(file);
  EXPECT_GE(decoded, seconds - 0.0005);
  EXPECT_LE(decoded, seconds + 2048.0 / std::atof(stream->at("sample_rate").c_str()));
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

const RateRow kRateRows[] = {
    // A rate of 0 is no sound: an unusable input type.
    {"ZeroHz", 0, 1, 16, 0, 0, Start::kAudioProfile, 0, true},
    {"ZeroHzCustom", 0, 2, 16, 0, 0, Start::kCustom, 8000, true},
    {"OneHz", 1, 1, 8, 2, 0, Start::kAudioProfile, 0, false},
    {"FiveHzVideoFrameByFrame", 5, 2, 16, 10, 1, Start::kVideoProfile, 0, false},
    {"ElevenHzCustom", 11, 1, 16, 22, 0, Start::kCustom, 8000, false},
    {"TwelveHzInPieces", 12, 2, 8, 24, 5, Start::kAudioProfile, 4, false},
    {"FifteenHz", 15, 1, 16, 30, 0, Start::kVideoProfile, 5, false},
    {"TwentyHzForTwoSeconds", 20, 2, 16, 40, 0, Start::kCustom, 48000, false},
    {"TwentyHzForASecond", 20, 1, 16, 20, 0, Start::kVideoProfile, 0, false},
    // Sped down six times, the filter spans about 200 input samples.
    {"TwoMillisecondsAt48kHz", 48000, 2, 16, 96, 0, Start::kCustom, 8000, false},
    {"TwoSecondsAt44kHzInPieces", 44100, 2, 16, 88200, 4410, Start::kAudioProfile, 4, false},
};

INSTANTIATE_TEST_SUITE_P(Rates, SoundAtAnyRate, ::testing::ValuesIn(kRateRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
