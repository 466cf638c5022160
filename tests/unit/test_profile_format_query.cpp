// The profile format queries: which list a position reads, which stream's
// format comes back, and that a failed query leaves the caller's records as
// they were.
#include "fake_fixture.h"

#include "asf_api/library_state.h"
#include "asf_api/operations.h"

#include <cstring>
#include <string>

namespace {

bool SameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

fake::StreamSetup VideoOf(LONG width, LONG height, LONGLONG frameTime) {
  return fake::VideoStream(300000, fake::WmvStreamType(width, height, frameTime));
}
fake::StreamSetup AudioOf(DWORD samplesPerSec, DWORD bytesPerSec) {
  return fake::AudioStream(64000, fake::WmaStreamType(2, samplesPerSec, bytesPerSec));
}

class ProfileFormatQueryTest : public fake::FakeRuntimeTest {
 protected:
  // System profiles: 0 video, 1 audio-only, 2 video (video stream first).
  // Video list: {0, 2}; audio-only list: {1}.
  void ScriptCatalogue() {
    fake::script().systemProfiles = {
        {u"Video 320", {AudioOf(22050, 2000), VideoOf(320, 240, 666666)}},
        {u"Audio 44", {AudioOf(44100, 8000)}},
        {u"Video 640", {VideoOf(640, 480, 333333), AudioOf(48000, 16000)}},
    };
  }
  void Init() {
    ScriptCatalogue();
    ASSERT_EQ(CatalogInit(), 1);
  }
  void SetUp() override {
    FakeRuntimeTest::SetUp();
    ResetOutputs();
  }
  void ResetOutputs() {
    std::memset(&bitmap_, 0xA5, sizeof bitmap_);
    std::memset(&wave_, 0xA5, sizeof wave_);
    std::memcpy(&untouchedBitmap_, &bitmap_, sizeof bitmap_);
    std::memcpy(&untouchedWave_, &wave_, sizeof wave_);
  }
  bool BitmapUntouched() const { return SameBytes(&bitmap_, &untouchedBitmap_, sizeof bitmap_); }
  bool WaveUntouched() const { return SameBytes(&wave_, &untouchedWave_, sizeof wave_); }

  BITMAPINFOHEADER bitmap_, untouchedBitmap_;
  WAVEFORMATEX wave_, untouchedWave_;
  LONGLONG frameTime_ = 0x1234;
};

TEST_F(ProfileFormatQueryTest, VideoFormatOfEachVideoEntry) {
  Init();
  ASSERT_EQ(QueryProfileVideoFormat(0, &bitmap_, &frameTime_), 1);
  EXPECT_EQ(bitmap_.biWidth, 320);
  EXPECT_EQ(bitmap_.biHeight, 240);
  EXPECT_EQ(bitmap_.biSize, 40u);
  EXPECT_EQ(bitmap_.biCompression, 0x32564D57u);
  EXPECT_EQ(frameTime_, 666666);
  ASSERT_EQ(QueryProfileVideoFormat(1, &bitmap_, &frameTime_), 1);
  EXPECT_EQ(bitmap_.biWidth, 640);
  EXPECT_EQ(frameTime_, 333333);
  // The profile is loaded afresh by its system-profile index each time.
  auto loads = fake::CallsOf(fake::Fn::IWMProfileManager_LoadSystemProfile);
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(loads.back().args, (std::vector<long long>{2}));
}

TEST_F(ProfileFormatQueryTest, AudioFormatFromEitherList) {
  Init();
  ASSERT_EQ(QueryProfileAudioFormat(0, &wave_, 0), 1);  // audio of video profile 0
  EXPECT_EQ(wave_.nSamplesPerSec, 22050u);
  EXPECT_EQ(wave_.wFormatTag, 0x161);
  EXPECT_EQ(wave_.nChannels, 2);
  ASSERT_EQ(QueryProfileAudioFormat(0, &wave_, 1), 1);  // audio-only profile 1
  EXPECT_EQ(wave_.nSamplesPerSec, 44100u);
  ASSERT_EQ(QueryProfileAudioFormat(1, &wave_, 0), 1);  // audio of video profile 2
  EXPECT_EQ(wave_.nSamplesPerSec, 48000u);
  ASSERT_EQ(QueryProfileAudioFormat(0, &wave_, 7), 1);  // any nonzero picks the audio-only list
  EXPECT_EQ(wave_.nSamplesPerSec, 44100u);
}

// Positions out of their list, an empty catalogue and null outputs give 0
// before the runtime is asked anything.
TEST_F(ProfileFormatQueryTest, RefusedPositionsAndOutputsAskNothing) {
  struct Case {
    const char* what;
    bool init;
    int (*query)(BITMAPINFOHEADER*, LONGLONG*, WAVEFORMATEX*);
  };
  const Case cases[] = {
      {"video before init", false, [](BITMAPINFOHEADER* b, LONGLONG* t, WAVEFORMATEX*) {
         return QueryProfileVideoFormat(0, b, t);
       }},
      {"audio before init", false, [](BITMAPINFOHEADER*, LONGLONG*, WAVEFORMATEX* w) {
         return QueryProfileAudioFormat(0, w, 1);
       }},
      {"video at -1", true, [](BITMAPINFOHEADER* b, LONGLONG* t, WAVEFORMATEX*) {
         return QueryProfileVideoFormat(-1, b, t);
       }},
      {"video at the count", true, [](BITMAPINFOHEADER* b, LONGLONG* t, WAVEFORMATEX*) {
         return QueryProfileVideoFormat(2, b, t);
       }},
      {"audio-only list at a video-list position", true,
       [](BITMAPINFOHEADER*, LONGLONG*, WAVEFORMATEX* w) { return QueryProfileAudioFormat(1, w, 1); }},
      {"null bitmap", true, [](BITMAPINFOHEADER*, LONGLONG* t, WAVEFORMATEX*) {
         return QueryProfileVideoFormat(0, nullptr, t);
       }},
      {"null frame time", true, [](BITMAPINFOHEADER* b, LONGLONG*, WAVEFORMATEX*) {
         return QueryProfileVideoFormat(0, b, nullptr);
       }},
      {"null wave format", true, [](BITMAPINFOHEADER*, LONGLONG*, WAVEFORMATEX*) {
         return QueryProfileAudioFormat(0, nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asf_test::ResetProfileCatalog();
    fake::Reset();
    if (c.init) Init();
    size_t calls = fake::Calls().size();
    LONGLONG frameTime = 77;
    EXPECT_EQ(c.query(&bitmap_, &frameTime, &wave_), 0);
    EXPECT_EQ(fake::Calls().size(), calls);
    EXPECT_TRUE(BitmapUntouched());
    EXPECT_TRUE(WaveUntouched());
    EXPECT_EQ(frameTime, 77);
  }
}

// The profile the runtime hands out may differ from the one listed: whatever
// stream does not match leaves the outputs alone.
TEST_F(ProfileFormatQueryTest, StreamsThatDoNotMatchLeaveTheOutputsAlone) {
  struct Case {
    const char* what;
    void (*change)(fake::ProfileSetup&);
  };
  const Case cases[] = {
      {"no streams", [](fake::ProfileSetup& p) { p.streams.clear(); }},
      {"video stream without a video info header",
       [](fake::ProfileSetup& p) { p.streams[1].mediaType.record.formattype = WMFORMAT_WaveFormatEx; }},
      {"video info header cut short", [](fake::ProfileSetup& p) {
         p.streams[1].mediaType.format.resize(sizeof(VIDEOINFOHEADER) - 1);
       }},
      {"no format block", [](fake::ProfileSetup& p) { p.streams[1].mediaType.format.clear(); }},
      {"audio only", [](fake::ProfileSetup& p) { p.streams.pop_back(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asf_test::ResetProfileCatalog();
    fake::Reset();
    Init();
    c.change(fake::script().systemProfiles[0]);
    ResetOutputs();
    LONGLONG frameTime = 77;
    EXPECT_EQ(QueryProfileVideoFormat(0, &bitmap_, &frameTime), 0);
    EXPECT_TRUE(BitmapUntouched());
    EXPECT_EQ(frameTime, 77);
    fake::ExpectAllReleased();
  }
}

TEST_F(ProfileFormatQueryTest, ShortWaveFormatIsNotHandedOut) {
  Init();
  fake::script().systemProfiles[1].streams[0].mediaType.format.resize(sizeof(WAVEFORMATEX) - 1);
  EXPECT_EQ(QueryProfileAudioFormat(0, &wave_, 1), 0);
  EXPECT_TRUE(WaveUntouched());
}

// Each runtime call of the video query failing once: the result it gives,
// with outputs untouched on 0 and every object released.
TEST_F(ProfileFormatQueryTest, FailingCallsOfTheVideoQuery) {
  struct Case {
    fake::Fn method;
    int nth;
    int result;
  };
  // Profile 0 lists its audio stream first, so the video stream is the second.
  const Case cases[] = {
      {fake::Fn::WMCreateProfileManager, 1, 0},
      {fake::Fn::IWMProfileManager_QueryInterface_IWMProfileManager2, 1, 0},
      {fake::Fn::IWMProfileManager_SetSystemProfileVersion, 1, 1},
      {fake::Fn::IWMProfileManager_LoadSystemProfile, 1, 0},
      {fake::Fn::IWMProfile_GetStreamCount, 1, 0},
      {fake::Fn::IWMProfile_GetStream, 1, 0},
      {fake::Fn::IWMProfile_GetStream, 2, 0},
      {fake::Fn::IWMStreamConfig_GetStreamType, 1, 1},  // the audio stream: not a match anyway
      {fake::Fn::IWMStreamConfig_GetStreamType, 2, 0},
      {fake::Fn::IWMStreamConfig_QueryInterface_IWMMediaProps, 1, 0},
      {fake::Fn::IWMStreamConfig_GetMediaType, 1, 0},  // size
      {fake::Fn::IWMStreamConfig_GetMediaType, 2, 0},  // fill
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fake::NameOf(c.method)) + " #" + std::to_string(c.nth));
    asf_test::ResetProfileCatalog();
    fake::Reset();
    Init();
    fake::Reset();  // count calls from the query on
    ScriptCatalogue();
    fake::FailCall(c.method, E_FAIL, c.nth);
    ResetOutputs();
    LONGLONG frameTime = 77;
    EXPECT_EQ(QueryProfileVideoFormat(0, &bitmap_, &frameTime), c.result);
    EXPECT_TRUE(fake::FailedCall().has_value()) << fake::LogText();
    if (c.result == 0) {
      EXPECT_TRUE(BitmapUntouched());
      EXPECT_EQ(frameTime, 77);
    } else {
      EXPECT_EQ(frameTime, 666666);
    }
    fake::ExpectAllReleased();
  }
  EXPECT_EQ(GetFailCode(), 0);
}

// Every call of both queries failing in turn: a result of 1 only with the
// right format, 0 only with the outputs untouched, every object released.
TEST_F(ProfileFormatQueryTest, FaultSweepOfBothQueries) {
  for (bool audio : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(audio ? "audio" : "video") + " query, failing call " +
                   std::to_string(n));
      asf_test::ResetProfileCatalog();
      fake::Reset();
      Init();
      fake::Reset();
      ScriptCatalogue();
      fake::FailNthCall(n);
      ResetOutputs();
      LONGLONG frameTime = 77;
      int result = audio ? QueryProfileAudioFormat(1, &wave_, 0)
                         : QueryProfileVideoFormat(1, &bitmap_, &frameTime);
      if (result == 1) {
        if (audio) EXPECT_EQ(wave_.nSamplesPerSec, 48000u);
        else EXPECT_EQ(bitmap_.biWidth, 640);
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(BitmapUntouched());
        EXPECT_TRUE(WaveUntouched());
        EXPECT_EQ(frameTime, 77);
      }
      fake::ExpectAllReleased();
      if (!fake::FailedCall()) {
        EXPECT_EQ(result, 1);
        break;
      }
      ASSERT_LT(n, 100) << "the sweep does not end";
    }
  }
}

}  // namespace
