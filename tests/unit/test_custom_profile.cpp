// Building a custom profile from a save's stream descriptions, through the
// fake runtime: the streams it holds, the video codec chosen by name, the
// frame-rate rule, and every failure with everything released.
#include "custom_profile_support.h"

#include "platform/com_ptr.h"
#include "custom_profile/custom_profile.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr HRESULT kScripted = E_ABORT;

fake::CodecRow AudioCodec() {
  return Codec(u"Windows Media Audio 9.2",
               {fake::AudioStream(32040, fake::WmaStreamType(2, 44100, 4000)),
                fake::AudioStream(64040, fake::WmaStreamType(2, 44100, 8000))});
}

fake::CodecRow VideoCodec(std::u16string name) {
  return Codec(std::move(name), {fake::VideoStream(250000, fake::WmvStreamType(320, 240, 333333))});
}

IWMProfile* const kUntouched = reinterpret_cast<IWMProfile*>(static_cast<uintptr_t>(0x5A5A));

class CustomProfile : public fake::FakeRuntimeTest {
 protected:
  void SetUp() override {
    fake::FakeRuntimeTest::SetUp();
    Script({VideoCodec(u"Windows Media Video 9")});
    // As a new save holds them: zeroed, each of its full size.
    std::memset(&audioDesc, 0, sizeof audioDesc);
    std::memset(&videoDesc, 0, sizeof videoDesc);
    audioDesc.size = sizeof audioDesc;
    videoDesc.size = sizeof videoDesc;
    audioDesc.format.nChannels = 2;
    audioDesc.format.nSamplesPerSec = 44100;
    audioDesc.format.wBitsPerSample = 16;
    audioDesc.bitRate = 64000;
    videoDesc.width = 640;
    videoDesc.height = 480;
    videoDesc.frameRate = 29.97;
    videoDesc.bitRate = 500000;
  }
  static void Script(std::vector<fake::CodecRow> videoCodecs) {
    fake::script().audioCodecs = {AudioCodec()};
    fake::script().videoCodecs = std::move(videoCodecs);
  }

  // Builds and keeps the profile; false when the build failed (the result is
  // in `result`, and the out-parameter must be as it was).
  bool Build(bool hasVideo) {
    IWMProfile* out = kUntouched;
    result = BuildCustomProfile(audioDesc, hasVideo ? &videoDesc : nullptr, &out);
    if (FAILED(result)) {
      EXPECT_EQ(out, kUntouched) << "written on failure";
      return false;
    }
    profile.attach(out);
    return true;
  }
  wm::ComPtr<IWMStreamConfig> Stream(DWORD index) {
    wm::ComPtr<IWMStreamConfig> config;
    EXPECT_EQ(profile->GetStream(index, config.put()), S_OK);
    return config;
  }
  void TearDown() override {
    profile.reset();
    fake::FakeRuntimeTest::TearDown();
  }

  AsfAudioDesc audioDesc;
  AsfVideoDesc videoDesc;
  HRESULT result = S_OK;
  wm::ComPtr<IWMProfile> profile;
};

std::u16string NameOf(IWMStreamConfig* config, HRESULT (WMAPI IWMStreamConfig::*get)(WCHAR*, WORD*)) {
  WCHAR text[64] = {};
  WORD length = 64;
  if (FAILED((config->*get)(text, &length))) return u"?";
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

std::optional<std::vector<BYTE>> PropertyOf(IWMStreamConfig* config, const char16_t* name,
                                            WMT_ATTR_DATATYPE* type) {
  wm::ComPtr<IWMPropertyVault> vault;
  if (FAILED(config->QueryInterface(wm::IID_IWMPropertyVault, vault.putVoid()))) return std::nullopt;
  BYTE value[64] = {};
  DWORD size = sizeof value;
  if (FAILED(vault->GetPropertyByName(reinterpret_cast<const WCHAR*>(name), type, value, &size)))
    return std::nullopt;
  return std::vector<BYTE>(value, value + size);
}

// The codec index the video stream's format was fetched from.
std::optional<long long> VideoCodecUsed() {
  for (const fake::Call& c : fake::CallsOf(fake::Fn::IWMProfileManager_GetCodecFormat)) {
    if (IsEqualGuid(c.guid, WMMEDIATYPE_Video)) return c.args[0];
  }
  return std::nullopt;
}

bool AnyVideoStreamCreated() {
  for (const fake::Call& c : fake::CallsOf(fake::Fn::IWMProfile_CreateNewStream)) {
    if (IsEqualGuid(c.guid, WMMEDIATYPE_Video)) return true;
  }
  return false;
}

TEST_F(CustomProfile, AudioOnlyProfileHasStreamOneAndLooksUpNoVideoCodec) {
  ASSERT_TRUE(Build(false)) << std::hex << result;
  std::vector<fake::Call> created = fake::CallsOf(fake::Fn::IWMProfileManager_CreateEmptyProfile);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].args[0], 0x00090000);
  DWORD count = 0;
  ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  wm::ComPtr<IWMStreamConfig> audio = Stream(0);
  WORD number = 0;
  DWORD bitRate = 0, window = 0;
  ASSERT_EQ(audio->GetStreamNumber(&number), S_OK);
  ASSERT_EQ(audio->GetBitrate(&bitRate), S_OK);
  ASSERT_EQ(audio->GetBufferWindow(&window), S_OK);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(NameOf(audio.get(), &IWMStreamConfig::GetStreamName), u"Audio Stream");
  EXPECT_EQ(NameOf(audio.get(), &IWMStreamConfig::GetConnectionName), u"Audio");
  EXPECT_EQ(bitRate, 64040u);  // the chosen format's own, not the 64000 asked for
  EXPECT_EQ(window, 1578u);
  EXPECT_EQ(LanguageOf(audio.get()), u"en-us");
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMProfileManager_GetCodecName), 0);
  EXPECT_FALSE(VideoCodecUsed());
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMProfile_SetName), 0);
}

TEST_F(CustomProfile, VideoProfileAddsAConstantBitRateVideoStreamTwo) {
  ASSERT_TRUE(Build(true)) << std::hex << result;
  DWORD count = 0;
  ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  WORD number = 0;
  ASSERT_EQ(Stream(0)->GetStreamNumber(&number), S_OK);
  EXPECT_EQ(number, 1);

  wm::ComPtr<IWMStreamConfig> video = Stream(1);
  DWORD bitRate = 0, window = 0;
  ASSERT_EQ(video->GetStreamNumber(&number), S_OK);
  ASSERT_EQ(video->GetBitrate(&bitRate), S_OK);
  ASSERT_EQ(video->GetBufferWindow(&window), S_OK);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(NameOf(video.get(), &IWMStreamConfig::GetStreamName), u"Video Stream");
  EXPECT_EQ(NameOf(video.get(), &IWMStreamConfig::GetConnectionName), u"Video");
  EXPECT_EQ(bitRate, 500000u);
  EXPECT_EQ(window, 3000u);
  EXPECT_EQ(LanguageOf(video.get()), u"en-us");

  wm::ComPtr<IWMVideoMediaProps> props;
  ASSERT_EQ(video->QueryInterface(wm::IID_IWMVideoMediaProps, props.putVoid()), S_OK);
  DWORD quality = 0;
  LONGLONG spacing = -1;
  ASSERT_EQ(props->GetQuality(&quality), S_OK);
  ASSERT_EQ(props->GetMaxKeyFrameSpacing(&spacing), S_OK);
  EXPECT_EQ(quality, 100u);
  EXPECT_EQ(spacing, 0);

  WMT_ATTR_DATATYPE type{};
  EXPECT_EQ(PropertyOf(video.get(), u"_VBRENABLED", &type), (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(type, WMT_TYPE_BOOL);
  // The wide "SP" with its terminator: 6 bytes.
  EXPECT_EQ(PropertyOf(video.get(), u"_DECODERCOMPLEXITYPROFILE", &type),
            (std::vector<BYTE>{'S', 0, 'P', 0, 0, 0}));
  EXPECT_EQ(type, WMT_TYPE_STRING);

  // The media type the video stream was given carries the host's picture.
  std::vector<fake::Call> set = fake::CallsOf(fake::Fn::IWMStreamConfig_SetMediaType);
  ASSERT_FALSE(set.empty());
  ASSERT_TRUE(set.back().mediaType && set.back().mediaType->video());
  EXPECT_EQ(set.back().mediaType->video()->bmiHeader.biWidth, 640);
  EXPECT_EQ(set.back().mediaType->video()->bmiHeader.biHeight, 480);
  EXPECT_EQ(set.back().mediaType->video()->dwBitRate, 500000u);
}

TEST_F(CustomProfile, VideoCodecIsChosenByNameExactFirstThenByFamily) {
  struct Case {
    const char* what;
    std::vector<std::u16string> names;
    HRESULT result;
    long long codec;
  } cases[] = {
      {"the exact name", {u"Windows Media Video 9"}, S_OK, 0},
      {"the exact name in another letter case", {u"Other", u"windows media VIDEO 9"}, S_OK, 1},
      {"the exact name wins over an earlier family member",
       {u"Windows Media Video 9 Advanced Profile", u"Windows Media Video 9"}, S_OK, 1},
      {"else the first of the family", {u"Other", u"Windows Media Video 8", u"Windows Media Video 7"},
       S_OK, 1},
      {"the family name is matched in its letter case", {u"windows media video 8"}, E_FAIL, -1},
      {"no video codec of the family", {u"Some Video Codec"}, E_FAIL, -1},
      {"no video codecs at all", {}, E_FAIL, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    std::vector<fake::CodecRow> codecs;
    for (const std::u16string& name : c.names) codecs.push_back(VideoCodec(name));
    Script(codecs);
    EXPECT_EQ(Build(true), SUCCEEDED(c.result));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(VideoCodecUsed().value_or(-1), c.codec);
    profile.reset();
    fake::ExpectAllReleased();
  }
}

TEST_F(CustomProfile, FailingExactLookupFallsBackOnTheFamilyLookup) {
  fake::FailCall(fake::Fn::IWMProfileManager_GetCodecName, kScripted, 1);
  ASSERT_TRUE(Build(true)) << std::hex << result;
  EXPECT_EQ(VideoCodecUsed().value_or(-1), 0);

  // A failure in the family lookup is the build's result.
  profile.reset();
  fake::Reset();
  Script({VideoCodec(u"Windows Media Video 8")});
  fake::FailCall(fake::Fn::IWMProfileManager_GetCodecName, kScripted, 3);
  EXPECT_FALSE(Build(true));
  EXPECT_EQ(result, kScripted);
}

// The integer frame rate is frameRate + 0.1 truncated; the media type's
// frame time is 10,000,000 divided by it. The sums of 1.9, 29.9 and 63.9 lie a
// hair below the next integer and round up to it as doubles.
TEST_F(CustomProfile, FrameRateRuleGivesTheFrameTime) {
  struct Case {
    double frameRate;
    LONGLONG avgTimePerFrame;
  } cases[] = {{29.97, 333333}, {23.976, 416666}, {7.5, 1428571}, {14.85, 714285},
               {30.0, 333333},  {25.0, 400000},   {0.95, 10000000}, {1.9, 5000000},
               {29.9, 333333},  {63.9, 156250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameRate);
    fake::Reset();
    Script({VideoCodec(u"Windows Media Video 9")});
    videoDesc.frameRate = c.frameRate;
    ASSERT_TRUE(Build(true)) << std::hex << result;
    std::vector<fake::Call> set = fake::CallsOf(fake::Fn::IWMStreamConfig_SetMediaType);
    ASSERT_TRUE(!set.empty() && set.back().mediaType && set.back().mediaType->video());
    EXPECT_EQ(set.back().mediaType->video()->AvgTimePerFrame, c.avgTimePerFrame);
    profile.reset();
    fake::ExpectAllReleased();
  }
}

// Below 0.9 frames a second the integer rate is 0: there is no frame time,
// and the build fails before a video stream exists, as it does for rates
// that are no number or too high to give a frame time.
TEST_F(CustomProfile, FrameRateWithoutAFrameTimeFailsTheBuild) {
  const double kRates[] = {0.85, 0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity(),
                           1e300, 10000001.0};
  for (double rate : kRates) {
    SCOPED_TRACE(rate);
    fake::Reset();
    Script({VideoCodec(u"Windows Media Video 9")});
    videoDesc.frameRate = rate;
    EXPECT_FALSE(Build(true));
    EXPECT_EQ(result, E_INVALIDARG);
    EXPECT_FALSE(AnyVideoStreamCreated());
    fake::ExpectAllReleased();
  }
}

TEST_F(CustomProfile, AudioSearchWithoutMatchFailsBeforeAnyVideoStep) {
  audioDesc.format.nSamplesPerSec = 8000;
  EXPECT_FALSE(Build(true));
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMProfileManager_GetCodecName), 0);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMProfile_CreateNewStream), 0);
}

TEST_F(CustomProfile, NamedFailuresAndTheOnesTolerated) {
  struct Case {
    fake::Fn method;
    int nth;
    HRESULT result;
  } cases[] = {
      {fake::Fn::WMCreateProfileManager, 1, kScripted},
      {fake::Fn::IWMProfileManager_QueryInterface_IWMCodecInfo3, 1, kScripted},
      {fake::Fn::IWMProfileManager_CreateEmptyProfile, 1, kScripted},
      {fake::Fn::IWMProfile_QueryInterface_IWMProfile3, 1, kScripted},
      {fake::Fn::IWMProfileManager_GetCodecInfoCount, 1, kScripted},
      // The only audio codec cannot be enumerated: no format matches.
      {fake::Fn::IWMProfileManager_SetCodecEnumerationSetting, 1, E_FAIL},
      {fake::Fn::IWMStreamConfig_SetStreamNumber, 1, kScripted},
      {fake::Fn::IWMStreamConfig_SetStreamName, 2, kScripted},
      {fake::Fn::IWMStreamConfig_SetConnectionName, 2, kScripted},
      {fake::Fn::IWMProfile_AddStream, 1, kScripted},
      {fake::Fn::IWMProfile_AddStream, 2, kScripted},
      // Property vaults: the audio stream's, the video stream's, the decoder profile's.
      {fake::Fn::IWMStreamConfig_QueryInterface_IWMPropertyVault, 1, S_OK},
      {fake::Fn::IWMStreamConfig_QueryInterface_IWMPropertyVault, 2, S_OK},
      {fake::Fn::IWMStreamConfig_QueryInterface_IWMPropertyVault, 3, S_OK},
      // The audio "_VBRENABLED", the video one, then "_DECODERCOMPLEXITYPROFILE".
      {fake::Fn::IWMStreamConfig_SetProperty, 1, S_OK},
      {fake::Fn::IWMStreamConfig_SetProperty, 2, kScripted},
      {fake::Fn::IWMStreamConfig_SetProperty, 3, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fake::NameOf(c.method)) + " #" + std::to_string(c.nth));
    fake::Reset();
    Script({VideoCodec(u"Windows Media Video 9")});
    fake::FailCall(c.method, kScripted, c.nth);
    EXPECT_EQ(Build(true), SUCCEEDED(c.result));
    EXPECT_EQ(result, c.result);
    ASSERT_TRUE(fake::FailedCall().has_value()) << fake::LogText();
    if (SUCCEEDED(c.result)) {
      DWORD count = 0;
      EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
      EXPECT_EQ(count, 2u);
    }
    profile.reset();
    fake::ExpectAllReleased();
  }
}

// Fail each call of a video build in turn: the build either completes (a
// tolerated failure) or fails without writing the out-parameter, and
// nothing it obtained stays referenced.
TEST_F(CustomProfile, FaultSweep) {
  int tolerated = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    fake::Reset();
    Script({VideoCodec(u"Windows Media Video 9")});
    fake::FailNthCall(n, kScripted);
    const bool built = Build(true);
    std::optional<fake::Call> failed = fake::FailedCall();
    if (!failed) {
      // The build made fewer than n calls: every one of them has been failed.
      EXPECT_TRUE(built);
      EXPECT_GT(n, 30);
      break;
    }
    if (built) {
      DWORD count = 0;
      EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
      EXPECT_EQ(count, 2u);
      ++tolerated;
    } else {
      EXPECT_TRUE(result == kScripted || result == E_FAIL) << failed->method;
    }
    profile.reset();
    fake::ExpectAllReleased();
  }
  EXPECT_GT(tolerated, 0);
}

}  // namespace
