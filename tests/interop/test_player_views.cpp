// Saves through the exports as players and tag readers show them: the
// picture's shape the host asked for, the length, and the sound's rate and
// channels. The tools come with scripts/setup.sh; a missing one fails the
// test rather than skipping it.
#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>

using namespace interop;

namespace {

// The position in the video list of the system profile with this picture size.
int VideoProfileOfSize(int width, int height, BITMAPINFOHEADER& bitmap, LONGLONG& frameDuration,
                       WAVEFORMATEX& wave) {
  for (int i = 0; i < AsfGetProfileCountForWMV(); ++i) {
    if (!AsfGetProfileVideoFormat(i, &bitmap, &frameDuration) || !AsfGetProfileAudioFormat(i, &wave, 0)) continue;
    if (bitmap.biWidth == width && std::abs(bitmap.biHeight) == height) return i;
  }
  return -1;
}

class PlayerViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(AsfInit(), 1); }
  void SetUp() override { dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  // A save of `seconds` from the video profile of that size, with the display
  // aspect ratio x:y given to SaveAsfStart21, of pictures of the input size
  // (the profile's when 0); the pictures delivered.
  int SaveWithRatio(const std::string& file, int width, int height, int x, int y, double seconds,
                    int inputWidth = 0, int inputHeight = 0) {
    BITMAPINFOHEADER bitmap{};
    LONGLONG frameDuration = 0;
    WAVEFORMATEX wave{};
    const int index = VideoProfileOfSize(width, height, bitmap, frameDuration, wave);
    EXPECT_GE(index, 0) << "no " << width << "x" << height << " profile";
    if (index < 0) return -1;
    VideoType video;
    MakeRgb24Type(video, inputWidth ? inputWidth : width, inputHeight ? inputHeight : height, frameDuration);
    AudioType audio;
    MakePcmType(audio, 44100, 2);
    AsfSaver* save = SaveAsfStart21(file.c_str(), index, &audio.type, &video.type, x, y);
    EXPECT_NE(save, nullptr);
    if (!save) return -1;
    const FeedResult fed = FeedSave(save, &video, audio, seconds);
    EXPECT_EQ(fed.failedCalls, 0);
    EXPECT_EQ(SaveAsfEnd2(save), 1);
    return fed.videoFrames;
  }

  std::string dir;
};

// GStreamer's view of a file's video: its picture size and pixel aspect ratio
// (gst-discoverer-1.0 -v), and the display shape they make; 0 when it gave none.
struct GstVideoView {
  int width = 0, height = 0, pixelX = 0, pixelY = 0;
  double displayAspect = 0;
  std::string log;
};
GstVideoView GstView(const std::string& file) {
  GstVideoView view;
  RunCommand("gst-discoverer-1.0 -v " + Quote(file) + " 2>&1", &view.log);
  const size_t video = view.log.find("video #");
  if (video == std::string::npos) return view;
  auto number = [&](const char* key, int& value) {
    const size_t at = view.log.find(key, video);
    if (at != std::string::npos) value = std::atoi(view.log.c_str() + at + std::strlen(key));
    return at;
  };
  number("Width: ", view.width);
  number("Height: ", view.height);
  const size_t ratio = number("Pixel aspect ratio: ", view.pixelX);
  if (ratio == std::string::npos) return view;
  const size_t slash = view.log.find('/', ratio);
  if (slash != std::string::npos) view.pixelY = std::atoi(view.log.c_str() + slash + 1);
  if (view.height > 0 && view.pixelY > 0)
    view.displayAspect = static_cast<double>(view.width) * view.pixelX / (static_cast<double>(view.height) * view.pixelY);
  return view;
}

// The ratio reaches the file for the whole file (as the library writes it,
// for the host's pictures) and for the video stream, which is where the
// players look, as the ratio of the coded pictures.
TEST_F(PlayerViews, PlayersShowTheAspectRatioOfStart21AndTheLength) {
  struct Case {
    int width, height;            // the profile's pictures
    int inputWidth, inputHeight;  // the host's
    int x, y;
    const char* shown;  // as MediaInfo and ffprobe name it
  };
  // Square pixels stretched wide, a picture whose pixels are narrower than
  // they are tall, and pictures the writer scales to the profile's size.
  const Case cases[] = {{320, 240, 320, 240, 16, 9, "16:9"},
                        {720, 480, 720, 480, 4, 3, "4:3"},
                        {640, 480, 640, 480, 16, 9, "16:9"},
                        {320, 240, 1280, 720, 16, 9, "16:9"}};
  constexpr double kSeconds = 2.0;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.inputWidth) + "x" + std::to_string(c.inputHeight) + "-to-" +
                             std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(name + " shown " + c.shown);
    const std::string file = dir + "/ratio-" + name + ".wmv";
    const int frames = SaveWithRatio(file, c.width, c.height, c.x, c.y, kSeconds, c.inputWidth, c.inputHeight);
    ASSERT_GT(frames, 0);
    const double aspect = static_cast<double>(c.x) / c.y;

    // The frame count from ffprobe, which counts them.
    auto streams = ProbeStreams(file);
    const auto* v = StreamOfType(streams, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("nb_read_frames"), std::to_string(frames));
    EXPECT_EQ(v->at("display_aspect_ratio"), c.shown);
    EXPECT_NEAR(std::stod(ProbeFormat(file).at("duration")), kSeconds, 0.15);

    const PlayerView vlc = VlcView(file);
    ASSERT_TRUE(vlc.opened) << "VLC (scripts/setup.sh installs it) did not read the file:\n" << vlc.log;
    EXPECT_NEAR(vlc.lengthSeconds, kSeconds, 0.15);
    EXPECT_NEAR(vlc.displayAspect, aspect, 0.01) << vlc.log;

    const PlayerView mplayer = MplayerView(file);
    ASSERT_TRUE(mplayer.opened) << "MPlayer (scripts/setup.sh installs it) did not read the file:\n" << mplayer.log;
    EXPECT_NEAR(mplayer.lengthSeconds, kSeconds, 0.15);
    EXPECT_NEAR(mplayer.displayAspect, aspect, 0.01) << mplayer.log;

    std::string info;
    ASSERT_EQ(RunCommand("mediainfo --Inform='Video;%DisplayAspectRatio/String%|%Duration%' " + Quote(file), &info), 0);
    const size_t bar = info.find('|');
    ASSERT_NE(bar, std::string::npos) << info;
    EXPECT_EQ(info.substr(0, bar), c.shown);
    EXPECT_NEAR(std::atof(info.c_str() + bar + 1), kSeconds * 1000, 150) << info;

    const GstVideoView gst = GstView(file);
    EXPECT_EQ(gst.width, c.width) << gst.log;
    EXPECT_NEAR(gst.displayAspect, aspect, 0.01) << gst.log;

    // The whole file's attributes, as the library computes them from the
    // host's pictures: x * height : y * width.
    auto tags = ExifTagValues(file);
    const auto& xs = tags["AspectRatioX"];
    const auto& ys = tags["AspectRatioY"];
    EXPECT_NE(std::find(xs.begin(), xs.end(), std::to_string(c.x * c.inputHeight)), xs.end());
    EXPECT_NE(std::find(ys.begin(), ys.end(), std::to_string(c.y * c.inputWidth)), ys.end());

    // The readers of the other tests still read the header.
    std::string out;
    EXPECT_EQ(RunCommand("exiftool -validate -warning " + Quote(file), &out), 0) << out;
  }
}

// Tag readers that keep one set of sound properties take the last stream's:
// they must be the sound's, for a file with pictures as for one without.
TEST_F(PlayerViews, TagReadersShowTheSoundOfAWmvAndAWma) {
  BITMAPINFOHEADER bitmap{};
  LONGLONG frameDuration = 0;
  WAVEFORMATEX videoFileWave{};
  ASSERT_GE(VideoProfileOfSize(320, 240, bitmap, frameDuration, videoFileWave), 0);
  const std::string wmv = dir + "/sound.wmv";
  ASSERT_GT(SaveWithRatio(wmv, 320, 240, 4, 3, 1.5), 0);

  // The first audio-only profile is mono, unlike the video profile's sound.
  WAVEFORMATEX audioFileWave{};
  ASSERT_EQ(AsfGetProfileAudioFormat(0, &audioFileWave, 1), 1);
  const std::string wma = dir + "/sound.wma";
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  AsfSaver* save = SaveAsfStart2(wma.c_str(), 0, &audio.type, nullptr, 1);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(FeedSave(save, nullptr, audio, 1.5).failedCalls, 0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  for (const auto& [file, wave] : {std::pair{wmv, videoFileWave}, std::pair{wma, audioFileWave}}) {
    SCOPED_TRACE(file);
    const SoundTags tags = MutagenSound(file);
    ASSERT_GT(tags.sampleRate, 0) << "mutagen (scripts/setup.sh installs python3-mutagen) gave: " << tags.output;
    EXPECT_EQ(tags.sampleRate, static_cast<int>(wave.nSamplesPerSec));
    EXPECT_EQ(tags.channels, wave.nChannels);
    EXPECT_NEAR(tags.lengthSeconds, 1.5, 0.15);
  }
}

// An indexed WMA: its Index Object comes with the Index Parameters Object in
// the header. VLC 3 reads neither (it seeks by the Simple Index of a video
// stream only, or else by the bit rate), so what can be seen of it is that
// the file plays to its length with nothing reported broken.
TEST_F(PlayerViews, PlayersReadAnIndexedWmaToItsLength) {
  const std::string file = dir + "/indexed.wma";
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  AsfSaver* save = SaveAsfStart2(file.c_str(), AsfGetProfileCountForWMA() / 2, &audio.type, nullptr, 1);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(FeedSave(save, nullptr, audio, 2.5).failedCalls, 0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);
  ASSERT_TRUE(HasTopLevelObject(file, kIndexGuid));

  const PlayerView vlc = VlcView(file);
  ASSERT_TRUE(vlc.opened) << vlc.log;
  EXPECT_NEAR(vlc.lengthSeconds, 2.5, 0.15);
  EXPECT_EQ(vlc.log.find("asf demux error"), std::string::npos) << vlc.log;
  EXPECT_EQ(vlc.log.find("asf stream error"), std::string::npos) << vlc.log;
  const PlayerView mplayer = MplayerView(file);
  ASSERT_TRUE(mplayer.opened) << mplayer.log;
  EXPECT_NEAR(mplayer.lengthSeconds, 2.5, 0.15);
}

}  // namespace
