// Custom saves through the exports write Windows Media Video 9 of the Simple
// profile: at every system profile's picture size and rate, on content cut
// every second, each packet decodes cleanly, each picture is at its place
// and time and the declared bucket holds; and the players play such a file
// to its end. The system profiles' own starts keep their codec.
#include "bucket_check.h"
#include "interop_util.h"
#include "rate_content.h"
#include "video_packets.h"
#include "writer_support.h"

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

constexpr uint32_t kWmv3 = 0x33564D57;  // 'WMV3'
constexpr double kSeconds = 3.0;

// One entry of the video list, as a host sees it through the exports, and
// the video bit rate its profile names.
struct ListedProfile {
  int index = -1;
  std::string name;
  int width = 0, height = 0;
  LONGLONG frameTime = 0;
  WAVEFORMATEX wave{};
  DWORD videoBitrate = 0;
};

DWORD VideoBitrateOfProfileNamed(const std::string& name) {
  wm::ComPtr<IWMProfileManager> manager = writer_test::SystemProfileManager();
  DWORD count = 0;
  if (!manager || FAILED(manager->GetSystemProfileCount(&count))) return 0;
  for (DWORD p = 0; p < count; ++p) {
    wm::ComPtr<IWMProfile> profile = writer_test::SystemProfile(p);
    WCHAR wide[256] = {};
    DWORD length = 256;
    if (!profile || FAILED(profile->GetName(wide, &length))) continue;
    std::string narrow;
    for (const WCHAR* c = wide; *c; ++c) narrow.push_back(static_cast<char>(*c));
    if (narrow != name) continue;
    wm::ComPtr<IWMStreamConfig> video = writer_test::FirstStreamOf(profile.get(), WMMEDIATYPE_Video);
    DWORD bitrate = 0;
    return video && SUCCEEDED(video->GetBitrate(&bitrate)) ? bitrate : 0;
  }
  return 0;
}

std::vector<ListedProfile> VideoList() {
  std::vector<ListedProfile> out;
  if (AsfInit() != 1) return out;
  for (int i = 0; i < AsfGetProfileCountForWMV(); ++i) {
    ListedProfile p;
    p.index = i;
    BITMAPINFOHEADER bitmap{};
    if (AsfGetProfileVideoFormat(i, &bitmap, &p.frameTime) != 1 || AsfGetProfileAudioFormat(i, &p.wave, 0) != 1)
      continue;
    p.name = AsfGetProfileNameForWMV(i);
    p.width = bitmap.biWidth;
    p.height = std::abs(bitmap.biHeight);
    p.videoBitrate = VideoBitrateOfProfileNamed(p.name);
    out.push_back(p);
  }
  return out;
}

// The stereo format the audio query offers at the rate, nearest the bit rate.
AsfAudioDesc StereoFormat(DWORD rate, DWORD bitRate) {
  int count = 0;
  AsfAudioDesc best{};
  if (AsfQuerySupportAudioFormat(nullptr, &count) != S_OK || count <= 0) return best;
  std::vector<AsfAudioDesc> descs(static_cast<size_t>(count));
  for (AsfAudioDesc& d : descs) {
    std::memset(&d, 0, sizeof d);
    d.size = sizeof d;
  }
  if (AsfQuerySupportAudioFormat(descs.data(), &count) != S_OK) return best;
  long bestDistance = -1;
  for (const AsfAudioDesc& d : descs) {
    if (d.format.nSamplesPerSec != rate) continue;
    const long distance = std::labs(static_cast<long>(d.bitRate) - static_cast<long>(bitRate));
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = d;
    }
  }
  return best;
}

struct Saved {
  bool started = false;
  bool ended = false;
  FeedResult fed;
};

// A custom save of the profile's picture size, frame rate and video bit
// rate, with its sound's rate, of `seconds` of content cut every second.
Saved CustomSaveOf(const ListedProfile& p, const std::string& file, double seconds) {
  Saved saved;
  AsfAudioDesc audioDesc = StereoFormat(p.wave.nSamplesPerSec, 64000);
  EXPECT_EQ(audioDesc.format.nSamplesPerSec, p.wave.nSamplesPerSec);
  AsfVideoDesc videoDesc{};
  videoDesc.size = sizeof videoDesc;
  videoDesc.width = p.width;
  videoDesc.height = p.height;
  videoDesc.frameRate = 1e7 / static_cast<double>(p.frameTime);
  videoDesc.bitRate = p.videoBitrate;
  VideoType video;
  MakeRgb24Type(video, p.width, p.height, p.frameTime);
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  AsfCustomParams params;
  std::memset(&params, 0, sizeof params);
  std::strcpy(params.fileName, file.c_str());
  params.audioInputType = &audio.type;
  params.videoInputType = &video.type;
  params.audioDesc = &audioDesc;
  params.videoDesc = &videoDesc;
  AsfSaver* save = SaveAsfStart3(&params);
  saved.started = save != nullptr;
  if (!save) return saved;
  const int fps = static_cast<int>(std::lround(videoDesc.frameRate));
  saved.fed = FeedSave(save, &video, audio, seconds, 4410,
                       [&](int n) { return writer_test::CutsPicture(p.width, p.height, fps, n); });
  saved.ended = SaveAsfEnd2(save) == 1;
  return saved;
}

// The pictures pan, so no picture is the one before it again; a decoded
// picture that is comes from a predicted picture skipped whole. The encoder
// does that only where even its cheapest coded picture (the vectors alone)
// would take the bucket over or the save past its rate: so either the
// bucket is nearly full there (past half its size even with the largest
// predicted picture of the file poured in), or the save carries close to
// its declared rate (every segment ends where it started, so over the save
// the rate is all there is to spend).
constexpr double kCarriesItsRate = 0.9;

void ExpectSkippedWholeOnlyForTheBucket(const VideoPackets& got, const bucket::StreamCheck& stream) {
  ASSERT_EQ(stream.objects.size(), got.packets.size());
  const double bucketBits = static_cast<double>(stream.declaredBitrate) * stream.windowMs / 1000;
  double largestPredicted = 0;
  for (const bucket::MediaObject& object : stream.objects)
    if (!object.keyFrame) largestPredicted = std::max(largestPredicted, 8.0 * object.size);
  const double share = stream.carriedBitrate / static_cast<double>(stream.declaredBitrate);
  ::testing::Test::RecordProperty("carried_percent_of_rate", static_cast<int>(100 * share));
  double fullness = 0;
  int64_t drainedTo = 0;
  int skipped = 0, needless = 0;
  std::string first;
  for (size_t n = 0; n < stream.objects.size(); ++n) {
    const bucket::MediaObject& object = stream.objects[n];
    fullness = std::max(0.0, fullness - static_cast<double>(object.timeMs - drainedTo) * stream.declaredBitrate / 1000);
    drainedTo = object.timeMs;
    const bool repeated = n > 0 && !got.packets[n].key && got.packets[n].picture != 0 &&
                          got.packets[n].picture == got.packets[n - 1].picture;
    if (repeated) {
      ++skipped;
      if (fullness + largestPredicted < bucketBits / 2 && share < kCarriesItsRate) {
        if (!needless++)
          first = "picture " + std::to_string(n) + " with the bucket " +
                  std::to_string(static_cast<int>(100 * fullness / bucketBits)) + " % full";
      }
    }
    fullness += 8.0 * object.size;
  }
  ::testing::Test::RecordProperty("skipped_whole", skipped);
  EXPECT_EQ(needless, 0) << needless << " of " << got.packets.size()
                         << " pictures skipped whole where the bucket had room and the save carried "
                         << static_cast<int>(100 * share) << " % of its rate, the first " << first;
}

class CustomWmv3 : public ::testing::Test {
 protected:
  void SetUp() override { dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(CustomWmv3, EveryProfilesSizeAndRateDecodesCleanlyInTimeWithinItsBucket) {
  const std::vector<ListedProfile> list = VideoList();
  ASSERT_FALSE(list.empty());
  for (const ListedProfile& p : list) {
#ifdef ASFSAVE_SANITIZED_BUILD
    // The smallest pictures, and the size that is no whole number of
    // macroblocks.
    if (p.width > 240) continue;
#endif
    SCOPED_TRACE(p.name);
    ASSERT_GT(p.videoBitrate, 0u);
    const std::string file = dir + "/profile-" + std::to_string(p.index) + ".wmv";
    const Saved saved = CustomSaveOf(p, file, kSeconds);
    ASSERT_TRUE(saved.started);
    ASSERT_TRUE(saved.ended);
    ASSERT_EQ(saved.fed.failedCalls, 0);
    const int delivered = saved.fed.videoFrames;

    // WMV3 of the Simple profile: the fourcc, and PROFILE, the top two bits
    // of the sequence header (0 Simple); ffprobe names the same.
    const VideoPackets got = DecodeVideoPackets(file);
    ASSERT_EQ(got.problem, "");
    EXPECT_EQ(got.codecName, "wmv3");
    EXPECT_EQ(got.codecTag, kWmv3);
    ASSERT_EQ(got.extradata.size(), 4u);
    EXPECT_EQ(got.extradata[0] >> 6, 0);
    EXPECT_EQ(got.width, p.width);
    EXPECT_EQ(got.height, p.height);
    const auto streams = ProbeStreams(file, false);
    const auto* video = StreamOfType(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->count("profile") ? video->at("profile") : "", "Simple");

    // Every picture delivered, a key picture first, each at its time, each
    // decoding cleanly.
    ASSERT_EQ(got.packets.size(), size_t(delivered));
    EXPECT_TRUE(got.packets[0].key);
    for (int n = 0; n < delivered; ++n) {
      SCOPED_TRACE("picture " + std::to_string(n));
      const VideoPacket& packet = got.packets[size_t(n)];
      EXPECT_NEAR(static_cast<double>(packet.ptsMs), n * static_cast<double>(p.frameTime) / 1e4, 1.0);
      EXPECT_EQ(packet.problem, "");
    }
    EXPECT_NEAR(std::stod(ProbeFormat(file).at("duration")), kSeconds, 0.15);

    const bucket::FileCheck checked = bucket::CheckFile(file);
    ASSERT_TRUE(checked.ok) << checked.error;
    ASSERT_TRUE(checked.FirstVideo());
    EXPECT_EQ(checked.FirstVideo()->declaredBitrate, p.videoBitrate);
    EXPECT_LE(checked.FirstVideo()->replay.excess, 0.05) << Describe(*checked.FirstVideo());
    ExpectSkippedWholeOnlyForTheBucket(got, *checked.FirstVideo());
  }
}

// The starts from a system profile write the codec the profile names.
TEST_F(CustomWmv3, TheSystemProfilesStartsKeepWmv8) {
  const std::vector<ListedProfile> list = VideoList();
  ASSERT_FALSE(list.empty());
  const ListedProfile& p = list.front();
  VideoType video;
  MakeRgb24Type(video, p.width, p.height, p.frameTime);
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  struct Case {
    const char* start;
    AsfSaver* (*run)(const std::string& file, int index, const AudioType& audio, const VideoType& video);
  };
  const Case cases[] = {
      {"SaveAsfStart2",
       [](const std::string& f, int i, const AudioType& a, const VideoType& v) {
         return SaveAsfStart2(f.c_str(), i, &a.type, &v.type, 0);
       }},
      {"SaveAsfStart21",
       [](const std::string& f, int i, const AudioType& a, const VideoType& v) {
         return SaveAsfStart21(f.c_str(), i, &a.type, &v.type, 16, 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string file = dir + "/" + c.start + ".wmv";
    AsfSaver* save = c.run(file, p.index, audio, video);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(FeedSave(save, &video, audio, 1.0).failedCalls, 0);
    ASSERT_EQ(SaveAsfEnd2(save), 1);
    const VideoPackets got = DecodeVideoPackets(file);
    ASSERT_EQ(got.problem, "");
    EXPECT_EQ(got.codecName, "wmv2");
    EXPECT_EQ(got.Problems(), 0);
  }
  // The default save, which SaveAsfStart begins.
  const std::string file = dir + "/SaveAsfStart.wmv";
  ASSERT_EQ(SaveAsfStart(file.c_str(), p.index, &audio.type, &video.type), 1);
  EXPECT_EQ(FeedDefaultSave(&video, audio, 1.0).failedCalls, 0);
  ASSERT_EQ(SaveAsfEnd(), 1);
  EXPECT_EQ(DecodeVideoPackets(file).codecName, "wmv2");
}

// ffprobe, GStreamer (asfdemux and avdec_wmv3), VLC and MPlayer play a
// custom save to its end, every picture decoded and nothing reported
// broken. A player that is not installed skips its part (scripts/setup.sh
// installs them all).
TEST_F(CustomWmv3, PlayersPlayACustomSaveToItsEnd) {
  const std::vector<ListedProfile> list = VideoList();
  const ListedProfile* chosen = nullptr;
  for (const ListedProfile& p : list)
    if (p.width == 320 && p.height == 240 && p.frameTime == 333333 && !chosen) chosen = &p;
  ASSERT_NE(chosen, nullptr) << "no 320x240 30 fps profile";
  const std::string file = dir + "/custom.wmv";
  const Saved saved = CustomSaveOf(*chosen, file, kSeconds);
  ASSERT_TRUE(saved.started && saved.ended);
  const int delivered = saved.fed.videoFrames;
  ASSERT_GT(delivered, 0);

  const auto streams = ProbeStreams(file);
  const auto* video = StreamOfType(streams, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->at("codec_name"), "wmv3");
  EXPECT_EQ(video->at("nb_read_frames"), std::to_string(delivered));

  std::vector<std::string> missing;
  const Playback gst = GstPlay(file, "avdec_wmv3");
  if (!gst.available) {
    missing.push_back("GStreamer's avdec_wmv3 (gstreamer1.0-libav)");
  } else {
    SCOPED_TRACE("GStreamer");
    EXPECT_TRUE(gst.reachedEnd) << gst.log;
    EXPECT_EQ(gst.pictures, delivered);
    EXPECT_EQ(gst.problem, "");
  }
  const Playback vlc = VlcPlay(file);
  if (!vlc.available) {
    missing.push_back("VLC");
  } else {
    SCOPED_TRACE("VLC");
    EXPECT_TRUE(vlc.reachedEnd) << vlc.log;
    EXPECT_NE(vlc.log.find("killing decoder fourcc `WMV3'"), std::string::npos) << "its WMV3 decoder ran";
    // VLC 3 counts a picture more than once in its decoded count (WMV8
    // files alike), so the count only bounds what was decoded.
    EXPECT_GE(vlc.pictures, delivered);
    EXPECT_EQ(vlc.problem, "");
  }
  const Playback mplayer = MplayerPlay(file);
  if (!mplayer.available) {
    missing.push_back("MPlayer");
  } else {
    SCOPED_TRACE("MPlayer");
    EXPECT_TRUE(mplayer.reachedEnd) << mplayer.log;
    // Its counter stops at the picture before the last one (it does so for
    // WMV8 files too).
    EXPECT_GE(mplayer.pictures, delivered - 1);
    EXPECT_LE(mplayer.pictures, delivered);
    EXPECT_EQ(mplayer.problem, "");
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    GTEST_SKIP() << "not installed: " << names;
  }
}

}  // namespace
