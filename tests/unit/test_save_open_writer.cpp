// Opening the writer of a save through the fake runtime.
#include "save_test_fixture.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Calls AsfSaver::OpenWriter on a bare saver and checks the HRESULT it returns, the fail code it
// records, and the state left in the saver and in the fake writer. The Open helpers build a
// profile from a fake setup and pass it on with the host's media types; faults and scripted
// behaviour have to be arranged before they are called. Together the tests pin the order of the
// opening: arguments are checked before a writer exists, inputs are recognised before the file is
// named, and media types are applied after that.
class OpenWriterTest : public SaveTest {
 protected:
  HRESULT Open(const char* name, const fake::ProfileSetup& setup, const WM_MEDIA_TYPE* audioType,
               const WM_MEDIA_TYPE* videoType) {
    // This reference to the profile ends when the helper returns, so anything the saver needs from
    // the profile later has to be held by the saver or the writer.
    wm::ComPtr<IWMProfile> profile;
    profile.attach(fake::NewProfile(setup));
    return saver->OpenWriter(name, profile.get(), audioType, videoType);
  }
  HRESULT Open() { return Open("out.wmv", fake::AudioVideoProfile(u"AV"), audio.get(), video.get()); }
  // The saver is a fixture member and would otherwise live until after TearDown, so the runtime
  // objects it still holds would be counted as leaks.
  void TearDown() override {
    saver.reset();  // before the audit
    SaveTest::TearDown();
  }

  std::unique_ptr<AsfSaver> saver = std::make_unique<AsfSaver>();
};

TEST_F(OpenWriterTest, OpensTheWriterWithTheHostsTypesAndName) {
  ASSERT_EQ(Open("dir/out.wmv", fake::AudioVideoProfile(u"AV"), audio.get(), video.get()), S_OK);
  EXPECT_STREQ(saver->FileName(), "dir/out.wmv");
  EXPECT_EQ(saver->NextAudioTime(), 0);
  EXPECT_EQ(saver->NextVideoTime(), 0);
  EXPECT_EQ(saver->AudioInput(), 0u);
  EXPECT_EQ(saver->VideoInput(), 1u);
  EXPECT_EQ(saver->HasVideoType(), 1);
  EXPECT_EQ(saver->IsAutoIndexing(), 0);

  fake::WriterView writer = fake::LastWriter();
  EXPECT_EQ(writer.outputFilename, u"dir/out.wmv");
  ASSERT_EQ(writer.inputTypes.size(), 2u);
  ASSERT_TRUE(writer.inputTypes[0] && writer.inputTypes[1]);
  EXPECT_EQ(writer.inputTypes[0]->format, audio.format());
  EXPECT_EQ(writer.inputTypes[1]->format, video.format());
  EXPECT_FALSE(writer.began);  // beginning is the caller's step
}

TEST_F(OpenWriterTest, KeepsCopiesOfTheHostsFormatBlocks) {
  ASSERT_EQ(Open(), S_OK);
  // The host may free or change its records once the start returns.
  std::vector<BYTE> original = audio.format();
  // Overwriting the host's blocks exposes a saver that kept only their pointers: the comparison
  // below would then meet 0xEE bytes instead of the saved original.
  std::memset(audio.format().data(), 0xEE, audio.format().size());
  std::memset(video.format().data(), 0xEE, video.format().size());
  ASSERT_TRUE(saver->AudioFormat() && saver->VideoFormat());
  // The stored record must point at the saver's own block; a plain copy of the host's record would
  // still carry the host's pointer.
  EXPECT_EQ(saver->AudioType().pbFormat, saver->AudioFormat());
  EXPECT_EQ(saver->VideoType().pbFormat, saver->VideoFormat());
  EXPECT_EQ(std::memcmp(saver->AudioFormat(), original.data(), original.size()), 0);
  EXPECT_TRUE(IsEqualGuid(saver->AudioType().majortype, WMMEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGuid(saver->VideoType().formattype, WMFORMAT_VideoInfo));
}

TEST_F(OpenWriterTest, RefusedArgumentsCreateNothing) {
  std::string longName(ASFSAVE_TEXT_FIELD, 'a');  // 260 characters: no room for the terminator
  struct Case {
    const char* label;
    const char* name;
    bool profile;
  } cases[] = {
      {"no file name", nullptr, true},
      {"no profile", "out.wmv", false},
      {"file name of 260 characters", longName.c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The first recorded code stays until it is reset, so without this a later case could pass on
    // the -7 left by an earlier one.
    asf_test::ResetLibraryState();
    fake::ClearCalls();
    wm::ComPtr<IWMProfile> profile;
    if (c.profile) profile.attach(fake::NewProfile(fake::AudioVideoProfile(u"AV")));
    AsfSaver fresh;
    EXPECT_EQ(fresh.OpenWriter(c.name, profile.get(), audio.get(), video.get()), E_FAIL);
    EXPECT_EQ(GetFailCode(), -7);
    // A failing WMCreateWriter records -7 as well, so only the call count shows that the arguments
    // were refused before the runtime was asked for a writer.
    EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateWriter), 0);
  }
}

TEST_F(OpenWriterTest, FileNameOf259CharactersFits) {
  // 259 characters and the terminator fill the 260-character field exactly, one character below
  // the refused length.
  std::string name(ASFSAVE_TEXT_FIELD - 1, 'a');
  EXPECT_EQ(Open(name.c_str(), fake::AudioVideoProfile(u"AV"), audio.get(), video.get()), S_OK);
  EXPECT_EQ(std::string(saver->FileName()), name);
}

// Every runtime call of the opening fails once in turn.
TEST_F(OpenWriterTest, FaultSweepGivesTheFailingCallsResultAndCode) {
  // Calls in neither this table nor the harmless list still fail the opening with their own
  // result, but it records no code for them. The sweep of SaveAsfStart2 sees -4 for such calls,
  // for example IWMWriter_GetInputCount, because the start adds it.
  const std::map<fake::Fn, int> codes = {
      {fake::Fn::WMCreateWriter, -7},
      {fake::Fn::IWMWriter_SetProfile, -8},
      {fake::Fn::IWMInputMediaProps_SetMediaType, -16},
      {fake::Fn::IWMWriter_SetInputProps, -16},
  };
  // Calls whose failure does not fail the opening: the sink query.
  const std::vector<fake::Fn> harmless = {
      fake::Fn::IWMWriter_QueryInterface_IWMWriterAdvanced, fake::Fn::IWMWriter_GetSinkCount,
      fake::Fn::IWMWriter_GetSink,
      fake::Fn::IWMWriterSink_QueryInterface_IWMWriterFileSink3, fake::Fn::IWMWriterSink_GetAutoIndexing};
  int sweptRuns = 0;
  // Each run needs a new saver, since the previous run destroyed its own. The checks sit in the
  // action rather than in the last callback because they need the HRESULT and a saver that is
  // still alive.
  SweepFaults([&] { saver = std::make_unique<AsfSaver>(); },
              [&] {
                HRESULT hr = Open();
                // Empty when no call failed in this run; neither branch below then checks
                // anything.
                std::optional<fake::Call> failed = fake::FailedCall();
                bool isHarmless = failed && std::find(harmless.begin(), harmless.end(),
                                                      failed->method) != harmless.end();
                if (isHarmless) {
                  EXPECT_EQ(hr, S_OK);
                  EXPECT_EQ(saver->IsAutoIndexing(), 0);
                  EXPECT_EQ(GetFailCode(), 0);
                } else if (failed) {
                  EXPECT_EQ(hr, kInjected);
                  auto code = codes.find(failed->method);
                  EXPECT_EQ(GetFailCode(), code == codes.end() ? 0 : code->second);
                }
                saver.reset();  // the caller destroys the saver, which lets go of all of it
                ++sweptRuns;
              },
              [](const fake::Call&) {});
  // Guards against a sweep that ends early: with too few runs the checks above would pass without
  // having covered the opening's calls.
  EXPECT_GE(sweptRuns, 15);
}

TEST_F(OpenWriterTest, AnInputNeitherAudioNorVideoIsRefused) {
  const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Replaces the inputs the writer would report, so the second one has a major type that is
  // neither audio nor video.
  fake::script().writerInputs = std::vector<GUID>{WMMEDIATYPE_Audio, other};
  EXPECT_EQ(Open(), E_FAIL);
  EXPECT_EQ(GetFailCode(), -9);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetOutputFilename), 0);
}

TEST_F(OpenWriterTest, AProfileWithoutAudioInputIsRefused) {
  // Audio is required while video is optional: the reverse case, an audio-only profile, opens
  // successfully in a test further down.
  fake::ProfileSetup videoOnly{u"V", {fake::VideoStream()}};
  EXPECT_EQ(Open("out.wmv", videoOnly, audio.get(), video.get()), E_FAIL);
  EXPECT_EQ(GetFailCode(), -10);
}

TEST_F(OpenWriterTest, AFileNameThatDoesNotConvertIsRefused) {
  // With 0 conversions allowed to succeed, the first one fails, which is that of the file name.
  wm::platform_test::FailTextConversionAfter(0);
  EXPECT_EQ(Open(), E_UNEXPECTED);
  EXPECT_EQ(GetFailCode(), -11);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetOutputFilename), 0);
}

TEST_F(OpenWriterTest, NoAudioTypeIsRefusedAfterTheWriterIsNamed) {
  EXPECT_EQ(Open("out.wmv", fake::AudioVideoProfile(u"AV"), nullptr, video.get()), E_UNEXPECTED);
  EXPECT_EQ(GetFailCode(), -11);
  // A missing audio type gives the same result and code as a name that does not convert. The two
  // differ in how far the opening got: here the writer already has its name.
  EXPECT_EQ(fake::LastWriter().outputFilename, u"out.wmv");
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetInputProps), 0);
}

TEST_F(OpenWriterTest, AnEarlierCodeStays) {
  // SetProfile would record -8, but the first code wins. The returned HRESULT still tells of the
  // new failure.
  RecordFailCode(-3);
  fake::FailCall(fake::Fn::IWMWriter_SetProfile, kInjected);
  EXPECT_EQ(Open(), kInjected);
  EXPECT_EQ(GetFailCode(), -3);
}

TEST_F(OpenWriterTest, AudioOnlyProfileWithAVideoTypeKeepsTheTypeAndSetsNoVideoInput) {
  ASSERT_EQ(Open("out.wma", fake::AudioProfile(u"A"), audio.get(), video.get()), S_OK);
  // HasVideoType tells whether the host passed a video type, not whether the profile has a video
  // input; VideoInputProps below answers the latter.
  EXPECT_EQ(saver->HasVideoType(), 1);
  ASSERT_TRUE(saver->VideoFormat());
  EXPECT_FALSE(saver->VideoInputProps());
  std::vector<fake::Call> set = fake::CallsOf(fake::Fn::IWMWriter_SetInputProps);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args[0], 0);
}

TEST_F(OpenWriterTest, VideoInputWithoutVideoTypeKeepsTheProfilesType) {
  ASSERT_EQ(Open("out.wmv", fake::AudioVideoProfile(u"AV"), audio.get(), nullptr), S_OK);
  EXPECT_EQ(saver->HasVideoType(), 0);
  EXPECT_FALSE(saver->VideoFormat());
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetInputProps), 1);
  // Empty means that no type was ever set on input 1, so the writer goes on with the one from the
  // profile.
  EXPECT_FALSE(fake::LastWriter().inputTypes[1].has_value());
}

TEST_F(OpenWriterTest, InputNumbersAreWhereTheInputsWereFound) {
  // Reverses the usual order, so a saver that assumed audio at 0 and video at 1 would set each
  // type on the wrong input.
  fake::script().writerInputs = std::vector<GUID>{WMMEDIATYPE_Video, WMMEDIATYPE_Audio};
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(saver->AudioInput(), 1u);
  EXPECT_EQ(saver->VideoInput(), 0u);
  std::vector<fake::Call> set = fake::CallsOf(fake::Fn::IWMWriter_SetInputProps);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].args[0], 1);  // audio first, at its own input number
  ASSERT_TRUE(set[0].mediaType.has_value());
  EXPECT_TRUE(IsEqualGuid(set[0].mediaType->record.majortype, WMMEDIATYPE_Audio));
  // Video follows as the second call although its input number is the lower one.
  EXPECT_EQ(set[1].args[0], 0);
}

TEST_F(OpenWriterTest, AudioTypeWithoutFormatBlockOwnsNoCopy) {
  HostType bare(fake::PcmAudioType());
  // Only the size is cleared and the pointer is left in place, so the saver has to go by cbFormat
  // and null its own pointer rather than copy the host's.
  bare.record().cbFormat = 0;
  ASSERT_EQ(Open("out.wmv", fake::AudioVideoProfile(u"AV"), bare.get(), video.get()), S_OK);
  EXPECT_FALSE(saver->AudioFormat());
  EXPECT_EQ(saver->AudioType().pbFormat, nullptr);  // nothing points into the host's memory
}

TEST_F(OpenWriterTest, TypeAnnouncingABlockItDoesNotHaveIsRefused) {
  HostType broken(fake::PcmAudioType());
  // cbFormat keeps its nonzero size, so copying the block would read through a null pointer. The
  // type has to be refused before it reaches the input.
  broken.record().pbFormat = nullptr;
  EXPECT_EQ(Open("out.wmv", fake::AudioVideoProfile(u"AV"), broken.get(), video.get()), E_INVALIDARG);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMInputMediaProps_SetMediaType), 0);
}

TEST_F(OpenWriterTest, AutoIndexingAsTheFirstSinkReportsIt) {
  struct Case {
    const char* label;
    DWORD sinks;
    bool fileSink3;
    BOOL reported;
    bool getFails;
    BOOL expected;
  } cases[] = {
      {"file sink that indexes", 1, true, TRUE, false, 1},
      {"file sink that does not index", 1, true, FALSE, false, 0},
      {"sink of another kind", 1, false, TRUE, false, 0},
      {"no sink", 0, true, TRUE, false, 0},
      {"GetAutoIndexing fails", 1, true, TRUE, true, 0},
  };
  // Whatever keeps the answer from being read counts as 0 and never fails the opening. With 0,
  // SaveAsfEnd2 runs the indexer itself; with 1 it leaves the indexing to the sink.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Script settings and the standing failure of GetAutoIndexing would otherwise carry over into
    // the next case.
    fake::Reset();
    fake::script().sinkCount = c.sinks;
    fake::script().sinkIsFileSink3 = c.fileSink3;
    fake::script().autoIndexing = c.reported;
    if (c.getFails) fake::FailEveryCall(fake::Fn::IWMWriterSink_GetAutoIndexing, kInjected);
    saver = std::make_unique<AsfSaver>();
    EXPECT_EQ(Open(), S_OK);
    EXPECT_EQ(saver->IsAutoIndexing(), c.expected);
    // Has to come before the release check, since an open saver still holds the writer and its
    // inputs.
    saver.reset();
    fake::ExpectAllReleased();
  }
}

}  // namespace
