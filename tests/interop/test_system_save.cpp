// Saves from system profiles through the exports and the built-in runtime,
// checked by independent readers.
#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace interop;

namespace {

// These tests record synthetic pictures and sound through the library's exports, then judge the
// finished files with outside tools such as ffmpeg, GStreamer, MediaInfo and ExifTool. The video
// tests take a profile from the library's own list and shape their input pictures to its size and
// frame time; the audio-only test picks one by position. A save must be started, fed and ended
// before its file is probed, because the duration and index checks concern the completed file. The
// library is initialised once for the suite, while the tests each write into a directory of their
// own.
struct ProfileChoice {
  int index = -1;
  BITMAPINFOHEADER bitmap{};
  LONGLONG frameDuration = 0;
  WAVEFORMATEX wave{};
};

// The WMV profile a test records with: the largest picture no wider than
// maxWidth, so that picture checks are meaningful and the test stays fast.
ProfileChoice ChooseVideoProfile(int maxWidth) {
  // An index of -1 means nothing chosen yet, and it is also what the caller gets when no profile
  // fits, so callers assert index >= 0 before using the formats.
  ProfileChoice best;
  for (int i = 0; i < AsfGetProfileCountForWMV(); ++i) {
    ProfileChoice c;
    c.index = i;
    if (!AsfGetProfileVideoFormat(i, &c.bitmap, &c.frameDuration)) continue;
    if (!AsfGetProfileAudioFormat(i, &c.wave, 0)) continue;
    if (c.bitmap.biWidth > maxWidth || c.frameDuration <= 0) continue;
    // The comparison is strict, so the first of several equally wide profiles wins. With maxWidth
    // 352 and widths 160, 320, 320, 640 in that order, 160 is taken first, the first 320 replaces
    // it, the second 320 does not, and 640 was already skipped.
    if (best.index < 0 || c.bitmap.biWidth > best.bitmap.biWidth) best = c;
  }
  return best;
}

// Estimates the pitch of the first sound stream by counting sign changes in its decoded samples.
// ffmpeg mixes to one channel and resamples to 44100 Hz, so 44100 samples are one second whatever
// rate the file has; sampleRateOut therefore reports that decoding rate, not the file's own.
double ZeroCrossingFrequency(const std::string& file, int* sampleRateOut) {
  std::string raw = file + ".pcm";
  RunCommand("ffmpeg -v error -y -i " + Quote(file) + " -map 0:a:0 -ac 1 -ar 44100 -f s16le " + Quote(raw));
  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> pcm;
  // Samples are read straight into an int16_t, which matches ffmpeg's s16le output only on a
  // little-endian host.
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), 2)) pcm.push_back(s);
  std::filesystem::remove(raw);
  if (sampleRateOut) *sampleRateOut = 44100;
  if (pcm.size() < 44100) return 0;
  // Skip the codec's start-up and look at one steady second.
  size_t begin = 4410, end = begin + 44100;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i)
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  // A tone crosses zero twice in a cycle, so 880 crossings in the one-second window give 440 Hz.
  return crossings / 2.0;
}

// Decoded picture i is compared with a freshly generated source picture i, so a picture lost early
// shifts the later pairs and pulls the average down. Pictures missing at the end do not lower it,
// because only the decoded ones are averaged; the frame count has to be checked separately.
double AveragePsnr(const std::string& file, int width, int height, int frames) {
  auto decoded = DecodeVideoRgb(file, width, height);
  if (decoded.empty()) return 0;
  double sum = 0;
  int n = std::min<int>(frames, static_cast<int>(decoded.size()));
  for (int i = 0; i < n; ++i) {
    auto source = PatternFrameRgb(width, height, i);
    sum += Psnr(decoded[i].data(), source.data(), source.size());
  }
  return sum / n;
}

class SystemSave : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(AsfInit(), 1); }
  void SetUp() override { dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override {
    // A failed test leaves its files in place, so they can still be examined.
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(SystemSave, TypicalVideoSaveIsIndexedAndDecodesToTheSource) {
  ProfileChoice p = ChooseVideoProfile(352);
  ASSERT_GE(p.index, 0) << "no small WMV profile in the catalogue";
  const int w = p.bitmap.biWidth, h = std::abs(p.bitmap.biHeight);
  VideoType video;
  MakeRgb24Type(video, w, h, p.frameDuration);
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  std::string file = dir + "/typical.wmv";

  AsfSaver* save = SaveAsfStart2(file.c_str(), p.index, &audio.type, &video.type, 0);
  ASSERT_NE(save, nullptr);
  FeedResult fed = FeedSave(save, &video, audio, 3.0);
  EXPECT_EQ(fed.failedCalls, 0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  auto streams = ProbeStreams(file);
  // Exactly one picture and one sound stream are expected; the lookups below return pointers,
  // which are asserted before they are read.
  ASSERT_EQ(streams.size(), 2u);
  const auto* v = StreamOfType(streams, "video");
  const auto* a = StreamOfType(streams, "audio");
  ASSERT_TRUE(v && a);
  EXPECT_TRUE(v->at("codec_name") == "wmv2" || v->at("codec_name") == "wmv1") << v->at("codec_name");
  EXPECT_EQ(std::stoi(v->at("width")), w);
  EXPECT_EQ(std::stoi(v->at("height")), h);
  EXPECT_EQ(std::stoi(v->at("nb_read_frames")), fed.videoFrames);
  EXPECT_TRUE(a->at("codec_name") == "wmav2" || a->at("codec_name") == "wmav1") << a->at("codec_name");
  // The input is always 44100 Hz stereo, but the file must carry the rate and channel count of the
  // profile.
  EXPECT_EQ(std::stoul(a->at("sample_rate")), p.wave.nSamplesPerSec);
  EXPECT_EQ(std::stoi(a->at("channels")), p.wave.nChannels);

  double duration = std::stod(ProbeFormat(file).at("duration"));
  EXPECT_NEAR(duration, 3.0, 0.15);
  EXPECT_TRUE(HasTopLevelObject(file, kSimpleIndexGuid));

  EXPECT_GT(AveragePsnr(file, w, h, fed.videoFrames), 24.0);
  // The 3% tolerance is 13.2 Hz, so results from about 426.8 to 453.2 Hz pass.
  EXPECT_NEAR(ZeroCrossingFrequency(file, nullptr), 440.0, 440.0 * 0.03);
}

TEST_F(SystemSave, DefaultSaveRecordsEndsAndStartsAgain) {
  ProfileChoice p = ChooseVideoProfile(352);
  ASSERT_GE(p.index, 0);
  const int w = p.bitmap.biWidth, h = std::abs(p.bitmap.biHeight);
  VideoType video;
  MakeRgb24Type(video, w, h, p.frameDuration);
  AudioType audio;
  MakePcmType(audio, 22050, 1);
  std::string first = dir + "/first.wmv", second = dir + "/second.wmv";

  ASSERT_EQ(SaveAsfStart(first.c_str(), p.index, &audio.type, &video.type), 1);
  // Only one default save can be open. The refused start must also leave the first save usable,
  // since the feeding below goes on into it.
  EXPECT_EQ(SaveAsfStart(second.c_str(), p.index, &audio.type, &video.type), 0);
  FeedResult fed = FeedDefaultSave(&video, audio, 2.0, 2205);
  EXPECT_EQ(fed.failedCalls, 0);
  EXPECT_EQ(AsfEnd(), 1);  // leaves the default save open
  ASSERT_EQ(SaveAsfEnd(), 1);
  EXPECT_EQ(SaveAsfEnd(), 0);
  EXPECT_EQ(SaveAsfUpdateVideo(nullptr, 0), 0);

  // The default save can be started again after its end, without another AsfInit even though
  // AsfEnd was called in between.
  ASSERT_EQ(SaveAsfStart(second.c_str(), p.index, &audio.type, &video.type), 1);
  FeedResult fed2 = FeedDefaultSave(&video, audio, 1.0, 2205);
  ASSERT_EQ(SaveAsfEnd(), 1);

  // Each file is held to its own frame count and length, so pictures landing in the wrong save
  // would show.
  for (auto [file, frames, seconds] : {std::tuple{first, fed.videoFrames, 2.0},
                                       std::tuple{second, fed2.videoFrames, 1.0}}) {
    auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 2u) << file;
    EXPECT_EQ(std::stoi(StreamOfType(streams, "video")->at("nb_read_frames")), frames) << file;
    EXPECT_NEAR(std::stod(ProbeFormat(file).at("duration")), seconds, 0.15) << file;
  }
}

TEST_F(SystemSave, AspectRatioOfStart21IsInTheHeader) {
  ProfileChoice p = ChooseVideoProfile(352);
  ASSERT_GE(p.index, 0);
  const int w = p.bitmap.biWidth, h = std::abs(p.bitmap.biHeight);
  VideoType video;
  MakeRgb24Type(video, w, h, p.frameDuration);
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  std::string file = dir + "/ratio.wmv";
  AsfSaver* save = SaveAsfStart21(file.c_str(), p.index, &audio.type, &video.type, 4, 3);
  ASSERT_NE(save, nullptr);
  FeedSave(save, &video, audio, 1.0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  // The values as given for the whole file, and the same ratio (reduced) for
  // the video stream, where players look for it.
  auto tags = ExifTagValues(file);
  const auto& xs = tags["AspectRatioX"];
  const auto& ys = tags["AspectRatioY"];
  ASSERT_EQ(xs.size(), 2u);
  ASSERT_EQ(ys.size(), 2u);
  // The display ratio is stored as a pixel ratio: 4:3 divided by w:h is 4h:3w. For a 352x288
  // picture that is 1152:1056, which reduces to 12:11.
  EXPECT_NE(std::find(xs.begin(), xs.end(), std::to_string(4 * h)), xs.end());
  EXPECT_NE(std::find(ys.begin(), ys.end(), std::to_string(3 * w)), ys.end());
  // Cross-multiplying compares the ratios exactly, with no rounding, so the reduced pair passes
  // too: 12 * 1056 and 11 * 1152 are both 12672.
  for (size_t i = 0; i < xs.size(); ++i)
    EXPECT_EQ(std::stoll(xs[i]) * 3 * w, std::stoll(ys[i]) * 4 * h) << xs[i] << ":" << ys[i];
}

TEST_F(SystemSave, AudioOnlyListGivesAnIndexedWma) {
  ASSERT_GT(AsfGetProfileCountForWMA(), 0);
  int index = AsfGetProfileCountForWMA() / 2;
  WAVEFORMATEX wave{};
  // The final 1 selects the audio-only list, and the start below passes the same flag, so index
  // means the same profile in both calls.
  ASSERT_EQ(AsfGetProfileAudioFormat(index, &wave, 1), 1);
  AudioType audio;
  MakePcmType(audio, 48000, 2);
  std::string file = dir + "/audio.wma";
  AsfSaver* save = SaveAsfStart2(file.c_str(), index, &audio.type, nullptr, 1);
  ASSERT_NE(save, nullptr);
  FeedResult fed = FeedSave(save, nullptr, audio, 2.5, 4800);
  EXPECT_EQ(fed.failedCalls, 0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  auto streams = ProbeStreams(file);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("codec_type"), "audio");
  // The sound goes in at 48000 Hz, yet the file must show the rate of the chosen profile.
  EXPECT_EQ(std::stoul(streams[0].at("sample_rate")), wave.nSamplesPerSec);
  EXPECT_NEAR(std::stod(ProbeFormat(file).at("duration")), 2.5, 0.15);
  EXPECT_TRUE(HasTopLevelObject(file, kIndexGuid) || HasTopLevelObject(file, kSimpleIndexGuid));
  std::string gst;
  EXPECT_EQ(RunCommand("gst-discoverer-1.0 " + Quote(file), &gst), 0) << gst;
}

TEST_F(SystemSave, IndependentReadersAcceptTheFile) {
  ProfileChoice p = ChooseVideoProfile(352);
  ASSERT_GE(p.index, 0);
  const int w = p.bitmap.biWidth, h = std::abs(p.bitmap.biHeight);
  VideoType video;
  MakeRgb24Type(video, w, h, p.frameDuration);
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  std::string file = dir + "/readers.wmv";
  AsfSaver* save = SaveAsfStart2(file.c_str(), p.index, &audio.type, &video.type, 0);
  ASSERT_NE(save, nullptr);
  FeedSave(save, &video, audio, 2.0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  std::string gst;
  ASSERT_EQ(RunCommand("gst-discoverer-1.0 " + Quote(file), &gst), 0) << gst;
  // This looks only for the width somewhere in the output; the MediaInfo check below ties width
  // and height together.
  EXPECT_NE(gst.find(std::to_string(w)), std::string::npos) << gst;
  std::string info;
  ASSERT_EQ(RunCommand("mediainfo --Inform='Video;%Width%x%Height%' " + Quote(file), &info), 0);
  EXPECT_NE(info.find(std::to_string(w) + "x" + std::to_string(h)), std::string::npos) << info;
  std::string exif;
  EXPECT_EQ(RunCommand("exiftool -validate -warning " + Quote(file), &exif), 0) << exif;
}

// Saves on several threads at once, each handle used by its own thread.
TEST_F(SystemSave, ThreadsSeveralSavesAtOnceGiveValidFiles) {
  ProfileChoice p = ChooseVideoProfile(352);
  ASSERT_GE(p.index, 0);
  const int w = p.bitmap.biWidth, h = std::abs(p.bitmap.biHeight);
  constexpr int kSaves = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and nothing is
  // reallocated. The elements begin at 0, so a save that fails to start leaves ended[i] at 0 and
  // fails the check after the join.
  std::vector<int> frames(kSaves), ended(kSaves);
  for (int i = 0; i < kSaves; ++i) {
    // The index is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and must outlive them.
    threads.emplace_back([&, i] {
      VideoType video;
      MakeRgb24Type(video, w, h, p.frameDuration);
      AudioType audio;
      MakePcmType(audio, 44100, 2);
      std::string file = dir + "/thread" + std::to_string(i) + ".wmv";
      AsfSaver* save = SaveAsfStart2(file.c_str(), p.index, &audio.type, &video.type, 0);
      if (!save) return;
      frames[i] = FeedSave(save, &video, audio, 1.5).videoFrames;
      ended[i] = SaveAsfEnd2(save);
    });
  }
  // Joining comes first: the results may be read, and the captured locals destroyed, only once the
  // threads have finished.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSaves; ++i) {
    std::string file = dir + "/thread" + std::to_string(i) + ".wmv";
    EXPECT_EQ(ended[i], 1) << file;
    auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 2u) << file;
    EXPECT_EQ(std::stoi(StreamOfType(streams, "video")->at("nb_read_frames")), frames[i]) << file;
    EXPECT_TRUE(HasTopLevelObject(file, kSimpleIndexGuid)) << file;
  }
}

}  // namespace
