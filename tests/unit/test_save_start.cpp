// Starting saves from system profiles (SaveAsfStart2, SaveAsfStart21) through
// the fake runtime.
#include "save_test_fixture.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Starts saves through the exported functions and reads back from the fake's call log and last
// writer which system profile was loaded, what the writer was given and whether writing began.
// SetUp loads a catalogue in which system profiles 0 and 2 have video and 1 and 3 are audio only,
// and the expected profile numbers rest on that layout. A start that succeeds hands over a save
// that the test must end itself. Failing starts are judged by a null handle together with the
// recorded fail code, which keeps the first value it gets.
class StartTest : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    LoadCatalogue();
  }
  // The system profile index the start loaded, or -1.
  static long long LoadedProfile() {
    std::vector<fake::Call> loads = fake::CallsOf(fake::Fn::IWMProfileManager_LoadSystemProfile);
    return loads.size() == 1 ? loads[0].args[0] : -1;
  }
  static DWORD DwordAttribute(const std::u16string& name) {
    fake::WriterView writer = fake::LastWriter();
    auto found = writer.attributes.find(name);
    // A missing attribute or one that is not four bytes long gives a value no test expects, so the
    // comparison fails instead of reading bytes that are not there.
    if (found == writer.attributes.end() || found->second.value.size() != 4) return 0xDEADBEEF;
    DWORD value;
    std::memcpy(&value, found->second.value.data(), 4);
    return value;
  }
};

TEST_F(StartTest, StartsWritingWithTheChosenVersion7Profile) {
  AsfSaver* save = SaveAsfStart2("out.wmv", 1, audio.get(), video.get(), 0);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(LoadedProfile(), 2);  // the second video profile
  std::vector<fake::Call> version = fake::CallsOf(fake::Fn::IWMProfileManager_SetSystemProfileVersion);
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0].args[0], WMT_VER_7_0);
  EXPECT_TRUE(fake::LastWriter().began);
  EXPECT_EQ(fake::LastWriter().outputFilename, u"out.wmv");
  EXPECT_EQ(GetFailCode(), 0);
  EXPECT_EQ(SaveAsfEnd2(save), 1);
}

TEST_F(StartTest, RefusedArgumentsCreateAndRecordNothing) {
  struct Case {
    const char* label;
    bool emptyCatalogue;
    bool onlyAudioProfiles;
    const char* name;
    bool withAudio;
    bool withVideo;
    int fromAudioList;
  } cases[] = {
      {"audio list before AsfInit", true, false, "out.wma", true, false, 1},
      {"video list before AsfInit", true, false, "out.wmv", true, true, 0},
      {"no file name", false, false, nullptr, true, true, 0},
      {"no media type at all", false, false, "out.wmv", false, false, 0},
      {"video list empty", false, true, "out.wmv", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp has already loaded a catalogue; the cases before AsfInit need it empty again.
    asf_test::ResetProfileCatalog();
    fake::Reset();
    if (!c.emptyCatalogue) {
      fake::script().systemProfiles = {fake::AudioProfile(u"Audio")};
      // Without this profile the video list stays empty, and the start must refuse rather than
      // fall back on the audio list.
      if (!c.onlyAudioProfiles) fake::script().systemProfiles.push_back(fake::AudioVideoProfile(u"Video"));
      AsfInit();
    }
    // AsfInit makes runtime calls of its own, which would spoil the check that the refused start
    // made none.
    fake::ClearCalls();
    EXPECT_EQ(SaveAsfStart2(c.name, 0, c.withAudio ? audio.get() : nullptr,
                            c.withVideo ? video.get() : nullptr, c.fromAudioList),
              nullptr);
    EXPECT_EQ(fake::CallNames().size(), 0u) << fake::LogText();
    EXPECT_EQ(GetFailCode(), 0);
  }
}

TEST_F(StartTest, IndexOutsideTheListTakesTheNearestEnd) {
  struct Case {
    int index;
    int fromAudioList;
    long long systemProfile;
  } cases[] = {{99, 0, 2}, {-5, 0, 0}, {2, 0, 2}, {99, 1, 3}, {-1, 1, 1}, {0, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " list " << c.fromAudioList);
    fake::ClearCalls();
    AsfSaver* save = SaveAsfStart2("out.wmv", c.index, audio.get(), video.get(), c.fromAudioList);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(LoadedProfile(), c.systemProfile);
    SaveAsfEnd2(save);
  }
}

TEST_F(StartTest, FaultSweepOfSaveAsfStart2) {
  // The opening records nothing for the calls listed with -4, as its own sweep shows, so that code
  // comes from the start. For -7, -8 and -16 the opening has recorded its code first, and the
  // start's does not replace it.
  const std::map<fake::Fn, int> codes = {
      {fake::Fn::WMCreateProfileManager, -21},
      {fake::Fn::IWMProfileManager_QueryInterface_IWMProfileManager2, -21},
      {fake::Fn::IWMProfileManager_LoadSystemProfile, -3},
      {fake::Fn::WMCreateWriter, -7},
      {fake::Fn::IWMWriter_SetProfile, -8},
      {fake::Fn::IWMWriter_GetInputCount, -4},
      {fake::Fn::IWMWriter_GetInputProps, -4},
      {fake::Fn::IWMInputMediaProps_GetType, -4},
      {fake::Fn::IWMWriter_SetOutputFilename, -4},
      {fake::Fn::IWMInputMediaProps_SetMediaType, -16},
      {fake::Fn::IWMWriter_SetInputProps, -16},
      {fake::Fn::IWMWriter_BeginWriting, 0},  // a refused beginning records nothing
  };
  SweepFaults([&] { LoadCatalogue(); },
              [&] {
                AsfSaver* save = SaveAsfStart2("out.wmv", 0, audio.get(), video.get(), 0);
                // Read before the save is ended below: should the fault fall on a call of the
                // ending, this is still empty and the start must have succeeded.
                std::optional<fake::Call> failed = fake::FailedCall();
                if (!failed) {
                  ASSERT_NE(save, nullptr);
                } else if (auto code = codes.find(failed->method); code != codes.end()) {
                  EXPECT_EQ(save, nullptr);
                  EXPECT_EQ(GetFailCode(), code->second);
                } else {
                  // The version setting and the sink query cannot fail a start.
                  EXPECT_NE(save, nullptr) << failed->method;
                  EXPECT_EQ(GetFailCode(), 0);
                }
                if (save) SaveAsfEnd2(save);
              },
              [](const fake::Call&) {});
}

TEST_F(StartTest, AnEarlierCodeOutlivesTheStartsOwn) {
  // The failing load would record -3 on its own; the earlier -13 has to survive it.
  RecordFailCode(-13);
  fake::FailCall(fake::Fn::IWMProfileManager_LoadSystemProfile, kInjected);
  EXPECT_EQ(SaveAsfStart2("out.wmv", 0, audio.get(), video.get(), 0), nullptr);
  EXPECT_EQ(GetFailCode(), -13);
}

TEST_F(StartTest, VideoTypeAloneFailsAfterTheWriterIsNamed) {
  // One media type is enough to pass the argument check, so the missing audio type is noticed only
  // inside the opening, once a writer exists.
  EXPECT_EQ(SaveAsfStart2("out.wmv", 0, nullptr, video.get(), 0), nullptr);
  EXPECT_EQ(GetFailCode(), -11);
  EXPECT_EQ(fake::LastWriter().outputFilename, u"out.wmv");
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_BeginWriting), 0);
}

TEST_F(StartTest, TwoStartsGiveTwoIndependentSavesNeitherOfThemDefault) {
  AsfSaver* first = SaveAsfStart2("a.wmv", 0, audio.get(), video.get(), 0);
  AsfSaver* second = SaveAsfStart2("b.wmv", 0, audio.get(), video.get(), 0);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(DefaultSave(), nullptr);
  // Updates without a handle go to the default save; as neither start made one, the sound is
  // refused although two saves are running.
  EXPECT_EQ(SaveAsfUpdateAudio(audio.format().data(), 4), 0);
  std::vector<BYTE> frame(16);
  EXPECT_EQ(SaveAsfUpdateVideo2(first, frame.data(), 16, 5000), 1);
  // The next time is the given time plus 333333, here 338333. The second save still stands at 0,
  // so the two share no clock.
  EXPECT_EQ(Saver(first)->NextVideoTime(), 5000 + 333333);
  EXPECT_EQ(Saver(second)->NextVideoTime(), 0);
  EXPECT_EQ(SaveAsfEnd2(first), 1);
  EXPECT_EQ(SaveAsfEnd2(second), 1);
}

TEST_F(StartTest, SaveAsfStart21ChoosesTheListByTheVideoType) {
  // There is no list argument here: a null video type selects the audio list. The same index 1
  // therefore gives system profile 3 now and 2 in the second start.
  AsfSaver* audioOnly = SaveAsfStart21("out.wma", 1, audio.get(), nullptr, 4, 3);
  ASSERT_NE(audioOnly, nullptr);
  EXPECT_EQ(LoadedProfile(), 3);  // the second audio-only profile
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetAttribute), 0);  // no picture, no ratio
  SaveAsfEnd2(audioOnly);

  fake::ClearCalls();
  AsfSaver* withVideo = SaveAsfStart21("out.wmv", 1, audio.get(), video.get(), 4, 3);
  ASSERT_NE(withVideo, nullptr);
  EXPECT_EQ(LoadedProfile(), 2);
  SaveAsfEnd2(withVideo);
}

TEST_F(StartTest, SaveAsfStart21WritesThePixelAspectRatio) {
  HostType dvd(fake::RgbVideoType(720, 480));
  AsfSaver* save = SaveAsfStart21("out.wmv", 0, audio.get(), dvd.get(), 4, 3);
  ASSERT_NE(save, nullptr);
  // The picture's 4:3 is divided by its size in pixels: X is 4 * 480 = 1920 and Y is 3 * 720 =
  // 2160. The pair is written as it is, not reduced to 8:9.
  EXPECT_EQ(DwordAttribute(u"AspectRatioX"), 1920u);
  EXPECT_EQ(DwordAttribute(u"AspectRatioY"), 2160u);
  // Written before writing begins.
  std::vector<fake::Fn> names = fake::CallNames();
  auto attribute = std::find(names.begin(), names.end(), fake::Fn::IWMWriter_SetAttribute);
  auto begin = std::find(names.begin(), names.end(), fake::Fn::IWMWriter_BeginWriting);
  EXPECT_LT(attribute - names.begin(), begin - names.begin());
  SaveAsfEnd2(save);
}

TEST_F(StartTest, SaveAsfStart21SucceedsWhenTheRatioIsRefused) {
  fake::FailEveryCall(fake::Fn::IWMWriter_SetAttribute, kInjected);
  AsfSaver* save = SaveAsfStart21("out.wmv", 0, audio.get(), video.get(), 4, 3);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_SetAttribute), 2);  // both tried
  // A start can succeed and still leave a code behind, so a nonzero GetFailCode alone does not
  // mean that there is no save.
  EXPECT_EQ(GetFailCode(), -14);
  SaveAsfEnd2(save);
}

TEST_F(StartTest, FaultSweepOfSaveAsfStart21) {
  SweepFaults([&] { LoadCatalogue(); },
              [&] {
                AsfSaver* save = SaveAsfStart21("out.wmv", 0, audio.get(), video.get(), 16, 9);
                std::optional<fake::Call> failed = fake::FailedCall();
                // The ratio's calls cannot fail the start; everything else is
                // as for SaveAsfStart2.
                bool ratioCall = failed && (failed->method == fake::Fn::IWMWriter_SetAttribute ||
                                            failed->method == fake::Fn::IWMWriter_QueryInterface_IWMHeaderInfo);
                if (ratioCall) {
                  EXPECT_NE(save, nullptr);
                  // Without the header interface the ratio is dropped and nothing is recorded;
                  // only a refused attribute leaves -14.
                  EXPECT_EQ(GetFailCode(), failed->method == fake::Fn::IWMWriter_SetAttribute ? -14 : 0);
                }
                if (save) SaveAsfEnd2(save);
              },
              [](const fake::Call&) {});
}

}  // namespace
