// The audio and video streams of a custom profile, through the fake runtime:
// which codec format the audio search picks, what the stream configurations
// are given, and that every failure comes back with everything released.
#include "custom_profile_support.h"

#include "platform/com_ptr.h"
#include "custom_profile/custom_profile.h"
#include "profiles/codec_enum.h"
#include "platform/win_calls.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr HRESULT kScripted = E_ABORT;

fake::StreamSetup WmaFormat(DWORD bitRate, WORD channels = 2, DWORD rate = 44100,
                           WORD bits = 16) {
  fake::MediaType type = fake::WmaStreamType(channels, rate, bitRate / 8);
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.format.data(), sizeof wave);
  wave.wBitsPerSample = bits;
  std::memcpy(type.format.data(), &wave, sizeof wave);
  return fake::AudioStream(bitRate, type);
}

AsfAudioDesc Wanted(DWORD bitRate, WORD channels = 2, DWORD rate = 44100, WORD bits = 16) {
  AsfAudioDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.size = sizeof desc;
  desc.format.nChannels = channels;
  desc.format.nSamplesPerSec = rate;
  desc.format.wBitsPerSample = bits;
  desc.bitRate = bitRate;
  return desc;
}

// A video codec format with a picture and rectangles of its own, so the
// fields that must keep the codec's values can be told apart.
fake::StreamSetup WmvFormat() {
  fake::MediaType type = fake::WmvStreamType(320, 240, 333333);
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.format.data(), sizeof info);
  info.rcSource.left = 4;
  info.rcSource.top = 2;
  info.rcTarget.left = 8;
  info.rcTarget.top = 6;
  info.dwBitErrorRate = 17;
  info.bmiHeader.biSizeImage = 230400;
  std::memcpy(type.format.data(), &info, sizeof info);
  return fake::VideoStream(250000, type);
}

class CustomStreams : public fake::FakeRuntimeTest {
 protected:
  // Codec information and an empty profile, as the profile building holds them.
  void Open() {
    ASSERT_EQ(AcquireCodecInfo(codecInfo.put()), S_OK);
    wm::ComPtr<IWMProfileManager> manager;
    ASSERT_EQ(codecInfo.queryTo(manager), S_OK);
    ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, profile.put()), S_OK);
  }
  void Close() {
    profile.reset();
    codecInfo.reset();
  }
  void TearDown() override {
    Close();
    wm::platform_test::SetCoCreateInstanceResult(S_OK);
    fake::FakeRuntimeTest::TearDown();
  }

  HRESULT Find(const AsfAudioDesc& desc, DWORD* codec, DWORD* format) {
    return FindAudioFormat(codecInfo.get(), &desc, codec, format);
  }
  HRESULT BuildAudio(IWMStreamConfig** config, DWORD codec = 0, DWORD format = 0) {
    return BuildAudioStream(config, codecInfo.get(), profile.get(), 1578, codec, format, FALSE, 0,
                            0x409);
  }
  HRESULT BuildVideo(IWMStreamConfig** config, DWORD framesPerSecond = 30,
                     DWORD keyFrameSeconds = 0) {
    return BuildVideoStream(config, codecInfo.get(), profile.get(), 0, 400000, 3000, 640, 480,
                            framesPerSecond, 100, keyFrameSeconds, FALSE, 0x409);
  }

  // Fails each failable call of a stream build in turn, after `script` and
  // Open: the build gives the failing call's result and no stream, except
  // where the failing call is one of the tolerated; everything is released
  // every time.
  template <class Script, class Build>
  void SweepStreamBuild(Script script, Build build, const std::vector<fake::Fn>& tolerated) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      fake::Reset();
      script();
      Open();
      fake::FailNthCall(fake::FailableCallCount() + n, kScripted);
      IWMStreamConfig* config = nullptr;
      const HRESULT hr = build(&config);
      std::optional<fake::Call> failed = fake::FailedCall();
      wm::ComPtr<IWMStreamConfig> held;
      held.attach(config);
      const bool isTolerated =
          failed && std::find(tolerated.begin(), tolerated.end(), failed->method) != tolerated.end();
      if (!failed || isTolerated) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_NE(config, nullptr);
      } else {
        EXPECT_EQ(hr, kScripted) << failed->method;
        EXPECT_EQ(config, nullptr);
      }
      held.reset();
      Close();
      fake::ExpectAllReleased();
      if (!failed) break;
    }
  }

  wm::ComPtr<IWMCodecInfo3> codecInfo;
  wm::ComPtr<IWMProfile> profile;
};

// The media type the last SetMediaType call handed to the runtime.
fake::MediaType LastMediaTypeSet() {
  std::vector<fake::Call> calls = fake::CallsOf(fake::Fn::IWMStreamConfig_SetMediaType);
  if (calls.empty() || !calls.back().mediaType) return {};
  return *calls.back().mediaType;
}

// ---- the audio format search -------------------------------------------------

TEST_F(CustomStreams, AudioSearchTakesTheFirstFormatThatMatchesInWholeKilobits) {
  const DWORD kNone = 99;
  struct Case {
    const char* what;
    std::vector<fake::CodecRow> codecs;
    AsfAudioDesc desc;
    HRESULT result;
    DWORD codec;
    DWORD format;
  } cases[] = {
      {"64000 takes a format of 64999", {Codec(u"A", {WmaFormat(63999), WmaFormat(64999)})},
       Wanted(64000), S_OK, 0, 1},
      {"64500 takes a format of 64000", {Codec(u"A", {WmaFormat(64000)})}, Wanted(64500), S_OK, 0, 0},
      {"63999 is not 64000", {Codec(u"A", {WmaFormat(63999)})}, Wanted(64000), E_FAIL, kNone, kNone},
      {"the lower codec wins",
       {Codec(u"A", {WmaFormat(32000)}), Codec(u"B", {WmaFormat(64000)}),
        Codec(u"C", {WmaFormat(64000)})},
       Wanted(64000), S_OK, 1, 0},
      {"within a codec the lower format wins", {Codec(u"A", {WmaFormat(64100), WmaFormat(64000)})},
       Wanted(64000), S_OK, 0, 0},
      {"channels, rate and sample size all decide",
       {Codec(u"A", {WmaFormat(64000, 1), WmaFormat(64000, 2, 48000), WmaFormat(64000, 2, 44100, 8),
                     WmaFormat(64000)})},
       Wanted(64000), S_OK, 0, 3},
      {"a codec without formats is skipped", {Codec(u"A", {}), Codec(u"B", {WmaFormat(64000)})},
       Wanted(64000), S_OK, 1, 0},
      {"an all-zero description matches nothing", {Codec(u"A", {WmaFormat(0)})}, Wanted(0, 0, 0, 0),
       E_FAIL, kNone, kNone},
      {"no audio codecs", {}, Wanted(64000), E_FAIL, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    fake::script().audioCodecs = c.codecs;
    Open();
    DWORD codec = kNone;
    DWORD format = kNone;
    EXPECT_EQ(Find(c.desc, &codec, &format), c.result);
    EXPECT_EQ(codec, c.codec);
    EXPECT_EQ(format, c.format);
    Close();
    fake::ExpectAllReleased();
  }
}

TEST_F(CustomStreams, AudioSearchNeverMatchesAFormatThatIsNoWaveFormat) {
  fake::StreamSetup notWave = WmaFormat(64000);
  notWave.mediaType.record.formattype = WMFORMAT_VideoInfo;
  fake::StreamSetup shortBlock = WmaFormat(64000);
  shortBlock.mediaType.format.resize(12);
  shortBlock.mediaType.record.cbFormat = 12;
  fake::script().audioCodecs = {Codec(u"A", {notWave, shortBlock}), Codec(u"B", {WmaFormat(64000)})};
  Open();
  DWORD codec = 99, format = 99;
  EXPECT_EQ(Find(Wanted(64000), &codec, &format), S_OK);
  EXPECT_EQ(codec, 1u);
  EXPECT_EQ(format, 0u);
}

TEST_F(CustomStreams, AudioSearchSkipsACodecWhoseSettingsCannotBeApplied) {
  fake::script().audioCodecs = {Codec(u"A", {WmaFormat(64000)}), Codec(u"B", {WmaFormat(64000)})};
  fake::FailCall(fake::Fn::IWMProfileManager_SetCodecEnumerationSetting, E_FAIL, 1);
  Open();
  DWORD codec = 99, format = 99;
  EXPECT_EQ(Find(Wanted(64000), &codec, &format), S_OK);
  EXPECT_EQ(codec, 1u);
}

TEST_F(CustomStreams, AudioSearchEnumeratesVariableBitRateFormatsWithNoPassCount) {
  fake::CodecRow codec = Codec(u"A", {WmaFormat(32000)});
  codec.vbrFormats = {WmaFormat(64000)};
  fake::script().audioCodecs = {codec};
  Open();
  AsfAudioDesc desc = Wanted(64000);
  desc.vbrEnabled = TRUE;
  DWORD codecIndex = 99, format = 99;
  ASSERT_EQ(Find(desc, &codecIndex, &format), S_OK);
  EXPECT_EQ(format, 0u);
  std::vector<fake::Call> settings = fake::CallsOf(fake::Fn::IWMProfileManager_SetCodecEnumerationSetting);
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0].text, u"_VBRENABLED");
  EXPECT_EQ(settings[0].bytes, (std::vector<BYTE>{1, 0, 0, 0}));
  EXPECT_EQ(settings[1].text, u"_PASSESUSED");
  EXPECT_EQ(settings[1].bytes, (std::vector<BYTE>{0, 0, 0, 0}));
}

// Fail each runtime call of the search in turn: a failing format call ends
// the search with its result; a codec whose settings or count fail is only
// skipped. Nothing is written on failure and nothing stays referenced.
TEST_F(CustomStreams, AudioSearchFaultSweep) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    fake::Reset();
    fake::script().audioCodecs = {Codec(u"A", {WmaFormat(32000), WmaFormat(64000)})};
    Open();
    const int openingCalls = fake::FailableCallCount();
    fake::FailNthCall(openingCalls + n, kScripted);
    DWORD codec = 99, format = 99;
    const HRESULT hr = Find(Wanted(64000), &codec, &format);
    std::optional<fake::Call> failed = fake::FailedCall();
    Close();
    fake::ExpectAllReleased();
    if (!failed) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_GT(n, 4);
      break;
    }
    const bool skipsCodec = failed->method == fake::Fn::IWMProfileManager_SetCodecEnumerationSetting ||
                            failed->method == fake::Fn::IWMProfileManager_GetCodecFormatCount;
    EXPECT_EQ(hr, skipsCodec ? E_FAIL : kScripted) << failed->method;
    EXPECT_EQ(codec, 99u);
    EXPECT_EQ(format, 99u);
  }
}

// ---- the audio stream ------------------------------------------------------------

TEST_F(CustomStreams, AudioStreamTakesTheFormatsOwnBitRateTypeAndTheLanguage) {
  fake::script().audioCodecs = {Codec(u"A", {WmaFormat(32000), WmaFormat(64040)})};
  Open();
  wm::ComPtr<IWMStreamConfig> config;
  ASSERT_EQ(BuildAudio(config.put(), 0, 1), S_OK);
  DWORD bitRate = 0, window = 0;
  ASSERT_EQ(config->GetBitrate(&bitRate), S_OK);
  ASSERT_EQ(config->GetBufferWindow(&window), S_OK);
  EXPECT_EQ(bitRate, 64040u);
  EXPECT_EQ(window, 1578u);
  fake::MediaType set = LastMediaTypeSet();
  EXPECT_EQ(set.format, WmaFormat(64040).mediaType.format);
  EXPECT_TRUE(IsEqualGuid(set.record.subtype, WMMEDIASUBTYPE_WMAudioV2));
  EXPECT_EQ(LanguageOf(config.get()), u"en-us");
  std::vector<fake::Call> vbr = fake::CallsOf(fake::Fn::IWMStreamConfig_SetProperty);
  ASSERT_EQ(vbr.size(), 1u);
  EXPECT_EQ(vbr[0].text, u"_VBRENABLED");
  EXPECT_EQ(vbr[0].bytes, (std::vector<BYTE>{0, 0, 0, 0}));
  // Not added: numbering and adding are the profile building's.
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMProfile_AddStream), 0);
}

TEST_F(CustomStreams, AudioStreamArgumentChecksMakeNoRuntimeCall) {
  Open();
  const int before = fake::FailableCallCount();
  wm::ComPtr<IWMStreamConfig> config;
  EXPECT_EQ(BuildAudioStream(nullptr, codecInfo.get(), profile.get(), 1578, 0, 0, FALSE, 0, 0x409),
            E_POINTER);
  EXPECT_EQ(BuildAudioStream(config.put(), codecInfo.get(), nullptr, 1578, 0, 0, FALSE, 0, 0x409),
            E_INVALIDARG);
  EXPECT_EQ(fake::FailableCallCount(), before);
}

// The property vault is the one tolerated failure of the audio stream: its
// query and its setting may both fail. Every other failure is returned.
TEST_F(CustomStreams, AudioStreamFaultSweep) {
  SweepStreamBuild([] { fake::script().audioCodecs = {Codec(u"A", {WmaFormat(64000)})}; },
                   [this](IWMStreamConfig** config) { return BuildAudio(config); },
                   {fake::Fn::IWMStreamConfig_QueryInterface_IWMPropertyVault,
                    fake::Fn::IWMStreamConfig_SetProperty});
}

TEST_F(CustomStreams, StreamLanguageNeedsTheMultiLanguageObject) {
  // As on a Windows thread where the host did not initialise COM.
  const HRESULT kNotInitialised = static_cast<HRESULT>(0x800401F0L);
  wm::platform_test::SetCoCreateInstanceResult(kNotInitialised);
  fake::script().audioCodecs = {Codec(u"A", {WmaFormat(64000)})};
  Open();
  wm::ComPtr<IWMStreamConfig> config;
  EXPECT_EQ(BuildAudio(config.put()), kNotInitialised);
  EXPECT_FALSE(config);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMStreamConfig_SetLanguage), 0);
}

TEST_F(CustomStreams, FetchedFormatSharesTheCallersCodecInformationOrMakesItsOwn) {
  fake::script().audioCodecs = {Codec(u"A", {WmaFormat(64000)})};
  Open();
  const int managersBefore = fake::CallCount(fake::Fn::WMCreateProfileManager);
  WM_MEDIA_TYPE* type = nullptr;
  wm::ComPtr<IWMStreamConfig> format;
  ASSERT_EQ(FetchCodecFormat(&type, codecInfo.get(), format.put(), WMMEDIATYPE_Audio, 0, 0, FALSE, 0),
            S_OK);
  MediaTypeBuffer owned(type);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateProfileManager), managersBefore);
  EXPECT_TRUE(format);
  EXPECT_TRUE(IsEqualGuid(type->formattype, WMFORMAT_WaveFormatEx));
  EXPECT_EQ(type->pbFormat, reinterpret_cast<BYTE*>(type + 1));

  // Without codec information it makes its own, which its release frees.
  type = nullptr;
  ASSERT_EQ(FetchCodecFormat(&type, nullptr, nullptr, WMMEDIATYPE_Audio, 0, 0, FALSE, 0), S_OK);
  owned.reset(type);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateProfileManager), managersBefore + 1);

  // A format that does not exist: no buffer is handed out.
  type = reinterpret_cast<WM_MEDIA_TYPE*>(&owned);
  EXPECT_TRUE(FAILED(FetchCodecFormat(&type, codecInfo.get(), nullptr, WMMEDIATYPE_Audio, 0, 5,
                                      FALSE, 0)));
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(FetchCodecFormat(nullptr, codecInfo.get(), nullptr, WMMEDIATYPE_Audio, 0, 0, FALSE, 0),
            E_INVALIDARG);
}

// ---- the video stream ----------------------------------------------------------

TEST_F(CustomStreams, VideoFrameTimeFollowsTheIntegerFrameRate) {
  struct Case {
    DWORD framesPerSecond;
    LONGLONG avgTimePerFrame;
  } cases[] = {{30, 333333}, {24, 416666}, {7, 1428571}, {1, 10000000}, {10000000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framesPerSecond);
    fake::Reset();
    fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {WmvFormat()})};
    Open();
    wm::ComPtr<IWMStreamConfig> config;
    ASSERT_EQ(BuildVideo(config.put(), c.framesPerSecond), S_OK);
    fake::MediaType set = LastMediaTypeSet();
    ASSERT_NE(set.video(), nullptr);
    EXPECT_EQ(set.video()->AvgTimePerFrame, c.avgTimePerFrame);
    config.reset();
    Close();
    fake::ExpectAllReleased();
  }
}

TEST_F(CustomStreams, VideoStreamReshapesTheCodecsFirstFormat) {
  fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {WmvFormat(), fake::VideoStream()})};
  Open();
  wm::ComPtr<IWMStreamConfig> config;
  ASSERT_EQ(BuildVideo(config.put(), 30, 4), S_OK);

  fake::MediaType set = LastMediaTypeSet();
  ASSERT_NE(set.video(), nullptr);
  const VIDEOINFOHEADER& info = *set.video();
  // The picture size in all three places; everything else as the codec has it.
  EXPECT_EQ(info.rcSource.right, 640);
  EXPECT_EQ(info.rcTarget.right, 640);
  EXPECT_EQ(info.bmiHeader.biWidth, 640);
  EXPECT_EQ(info.rcSource.bottom, 480);
  EXPECT_EQ(info.rcTarget.bottom, 480);
  EXPECT_EQ(info.bmiHeader.biHeight, 480);
  EXPECT_EQ(info.rcSource.left, 4);
  EXPECT_EQ(info.rcSource.top, 2);
  EXPECT_EQ(info.rcTarget.left, 8);
  EXPECT_EQ(info.rcTarget.top, 6);
  EXPECT_EQ(info.dwBitErrorRate, 17u);
  EXPECT_EQ(info.bmiHeader.biSizeImage, 230400u);
  EXPECT_EQ(info.bmiHeader.biCompression, 0x32564D57u);
  EXPECT_TRUE(IsEqualGuid(set.record.subtype, WMMEDIASUBTYPE_WMV2));
  // The stream's and the media type's bit rate are both the one asked for.
  EXPECT_EQ(info.dwBitRate, 400000u);
  DWORD bitRate = 0, window = 0;
  ASSERT_EQ(config->GetBitrate(&bitRate), S_OK);
  ASSERT_EQ(config->GetBufferWindow(&window), S_OK);
  EXPECT_EQ(bitRate, 400000u);
  EXPECT_EQ(window, 3000u);

  ASSERT_EQ(fake::CallsOf(fake::Fn::IWMStreamConfig_SetQuality).size(), 1u);
  EXPECT_EQ(fake::CallsOf(fake::Fn::IWMStreamConfig_SetQuality)[0].args[0], 100);
  ASSERT_EQ(fake::CallsOf(fake::Fn::IWMStreamConfig_SetMaxKeyFrameSpacing).size(), 1u);
  EXPECT_EQ(fake::CallsOf(fake::Fn::IWMStreamConfig_SetMaxKeyFrameSpacing)[0].args[0], 40000000);
  std::vector<fake::Call> vbr = fake::CallsOf(fake::Fn::IWMStreamConfig_SetProperty);
  ASSERT_EQ(vbr.size(), 1u);
  EXPECT_EQ(vbr[0].text, u"_VBRENABLED");
  EXPECT_EQ(vbr[0].bytes, (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(LanguageOf(config.get()), u"en-us");
  // Only the first format is read.
  for (const fake::Call& c : fake::CallsOf(fake::Fn::IWMProfileManager_GetCodecFormat))
    EXPECT_EQ(c.args[1], 0);
}

TEST_F(CustomStreams, VideoKeyFrameSpacingOfZeroSecondsIsZero) {
  fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {WmvFormat()})};
  Open();
  wm::ComPtr<IWMStreamConfig> config;
  ASSERT_EQ(BuildVideo(config.put(), 30, 0), S_OK);
  ASSERT_EQ(fake::CallsOf(fake::Fn::IWMStreamConfig_SetMaxKeyFrameSpacing).size(), 1u);
  EXPECT_EQ(fake::CallsOf(fake::Fn::IWMStreamConfig_SetMaxKeyFrameSpacing)[0].args[0], 0);
}

TEST_F(CustomStreams, VideoFormatThatCannotBeReshapedIsRefused) {
  fake::StreamSetup wave = WmaFormat(64000);
  wave.type = WMMEDIATYPE_Video;
  fake::StreamSetup shortBlock = WmvFormat();
  shortBlock.mediaType.format.resize(sizeof(VIDEOINFOHEADER) - 1);
  shortBlock.mediaType.record.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
  for (const fake::StreamSetup& first : {wave, shortBlock}) {
    fake::Reset();
    fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {first, WmvFormat()})};
    Open();
    wm::ComPtr<IWMStreamConfig> config;
    EXPECT_EQ(BuildVideo(config.put()), E_UNEXPECTED);
    EXPECT_FALSE(config);
    EXPECT_EQ(fake::CallCount(fake::Fn::IWMStreamConfig_SetMediaType), 0);
    Close();
    fake::ExpectAllReleased();
  }
}

TEST_F(CustomStreams, VideoMediaTypeWithoutAFrameRateMakesNoRuntimeCall) {
  fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {WmvFormat()})};
  Open();
  const int before = fake::FailableCallCount();
  for (DWORD framesPerSecond : {0u, 10000001u}) {
    WM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(MakeVideoMediaType(&type, codecInfo.get(), 0, framesPerSecond, 640, 480, 400000, FALSE, 0),
              E_INVALIDARG);
    EXPECT_EQ(type, nullptr);
  }
  EXPECT_EQ(fake::FailableCallCount(), before);
}

TEST_F(CustomStreams, VideoStreamWithoutPropertyVaultIsBuiltWithoutTheSetting) {
  fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {WmvFormat()})};
  fake::FailEveryCall(fake::Fn::IWMStreamConfig_QueryInterface_IWMPropertyVault, E_NOINTERFACE);
  Open();
  wm::ComPtr<IWMStreamConfig> config;
  EXPECT_EQ(BuildVideo(config.put()), S_OK);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMStreamConfig_SetProperty), 0);
}

// Unlike the audio stream, a refused "_VBRENABLED" fails the video stream;
// only a missing property vault is tolerated.
TEST_F(CustomStreams, VideoStreamFaultSweep) {
  SweepStreamBuild(
      [] { fake::script().videoCodecs = {Codec(u"Windows Media Video 9", {WmvFormat()})}; },
      [this](IWMStreamConfig** config) { return BuildVideo(config); },
      {fake::Fn::IWMStreamConfig_QueryInterface_IWMPropertyVault});
}

// ---- the media type copy --------------------------------------------------------

TEST(CustomMediaTypeCopy, OneAllocationWithTheBlockBehindTheRecord) {
  fake::MediaType source = fake::WmvStreamType(176, 144, 666666);
  WM_MEDIA_TYPE record = source.record;
  record.pbFormat = source.format.data();
  // pUnk travels unchanged and is never touched: no object stands behind it.
  record.pUnk = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(0x1234));
  WM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(CopyMediaType(&copy, &record), S_OK);
  MediaTypeBuffer owned(copy);
  EXPECT_EQ(copy->pbFormat, reinterpret_cast<BYTE*>(copy + 1));
  EXPECT_EQ(copy->cbFormat, source.format.size());
  EXPECT_EQ(std::memcmp(copy->pbFormat, source.format.data(), source.format.size()), 0);
  EXPECT_EQ(copy->pUnk, record.pUnk);
  EXPECT_TRUE(IsEqualGuid(copy->subtype, record.subtype));

  record.cbFormat = 0;
  record.pbFormat = nullptr;
  WM_MEDIA_TYPE* empty = nullptr;
  ASSERT_EQ(CopyMediaType(&empty, &record), S_OK);
  MediaTypeBuffer ownedEmpty(empty);
  EXPECT_EQ(empty->cbFormat, 0u);

  EXPECT_EQ(CopyMediaType(nullptr, &record), E_POINTER);
  EXPECT_EQ(CopyMediaType(&empty, nullptr), E_POINTER);
  record.cbFormat = 8;  // a block announced but not there
  EXPECT_EQ(CopyMediaType(&empty, &record), E_INVALIDARG);
}

}  // namespace
