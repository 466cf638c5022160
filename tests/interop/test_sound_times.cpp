// Sound through the exports keeps all of itself however the library times it:
// a host whose audio type says 0 bytes per second gets durations of -1 from
// the library, so its default-save times run backwards; the writer then counts
// the sound on as it comes instead of following those times.
#include "interop_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

}  // namespace
