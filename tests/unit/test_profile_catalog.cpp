// The catalogue of system profiles: which profiles reach which list, in what
// order, what a failing enumeration leaves behind, and the cursor it shows.
#include "fake_fixture.h"

#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "profiles/profile_catalog.h"
#include "platform/win_calls.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitCursor = 32514;
constexpr int kArrowCursor = 32512;

fake::ProfileSetup VideoOnly(std::u16string name) {
  return fake::ProfileSetup{std::move(name), {fake::VideoStream()}};
}
fake::ProfileSetup TwoAudio(std::u16string name) {
  return fake::ProfileSetup{std::move(name), {fake::AudioStream(), fake::AudioStream()}};
}
fake::ProfileSetup ThreeStreams(std::u16string name) {
  return fake::ProfileSetup{std::move(name),
                           {fake::AudioStream(), fake::VideoStream(), fake::AudioStream()}};
}
fake::ProfileSetup OtherMajorType(std::u16string name) {
  fake::StreamSetup script = fake::AudioStream();
  script.type = GUID{0x73747874, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  return fake::ProfileSetup{std::move(name), {script}};
}

std::vector<std::string> Names(bool audioList) {
  std::vector<std::string> names;
  for (int i = 0; i < CatalogCount(audioList); ++i) names.emplace_back(CatalogName(audioList, i));
  return names;
}

std::vector<DWORD> Indices(bool audioList) {
  const AsfProfileCatalog& catalog = ProfileCatalog();
  std::vector<DWORD> indices;
  for (int i = 0; i < CatalogCount(audioList); ++i)
    indices.push_back(audioList ? catalog.wmaProfileIndex[i] : catalog.wmvProfileIndex[i]);
  return indices;
}

std::vector<int> CursorLog() {
  std::vector<int> log;
  for (int i = 0; i < wm::platform_test::CursorLogSize(); ++i)
    log.push_back(wm::platform_test::CursorLogEntry(i));
  return log;
}

// True when every element of part appears in whole, in the same order.
template <class T>
bool IsSubsequence(const std::vector<T>& part, const std::vector<T>& whole) {
  size_t j = 0;
  for (const T& x : part) {
    while (j < whole.size() && whole[j] != x) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

class ProfileCatalogTest : public fake::FakeRuntimeTest {
 protected:
  void SetUp() override {
    FakeRuntimeTest::SetUp();
    wm::platform_test::ResetCursorLog();
  }
  // Video and audio-only profiles, and ones that fit neither list, mixed.
  void ScriptMixedProfiles() {
    fake::script().systemProfiles = {
        fake::AudioVideoProfile(u"Video A"), fake::AudioProfile(u"Audio A"),
        TwoAudio(u"Two audio"),              fake::AudioVideoProfile(u"Video B"),
        VideoOnly(u"Video only"),            ThreeStreams(u"Three streams"),
        OtherMajorType(u"Other type"),       fake::AudioProfile(u"Audio B"),
    };
  }
};

TEST_F(ProfileCatalogTest, BeforeInitEveryListIsEmpty) {
  for (bool audioList : {false, true}) {
    EXPECT_EQ(CatalogCount(audioList), 0);
    for (int index : {-1, 0, 1, 99, 100}) EXPECT_EQ(CatalogName(audioList, index), nullptr);
  }
}

TEST_F(ProfileCatalogTest, ProfilesGoToTheListTheirStreamsFit) {
  ScriptMixedProfiles();
  EXPECT_EQ(CatalogInit(), 1);
  EXPECT_EQ(Names(false), (std::vector<std::string>{"Video A", "Video B"}));
  EXPECT_EQ(Indices(false), (std::vector<DWORD>{0, 3}));
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Audio A", "Audio B"}));
  EXPECT_EQ(Indices(true), (std::vector<DWORD>{1, 7}));
  // Version 7.0 profiles are the ones listed.
  auto versions = fake::CallsOf(fake::Fn::IWMProfileManager_SetSystemProfileVersion);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].args, (std::vector<long long>{WMT_VER_7_0}));
  EXPECT_EQ(GetFailCode(), 0);
}

TEST_F(ProfileCatalogTest, ReadingTheListsAsksNothingOfTheRuntime) {
  ScriptMixedProfiles();
  ASSERT_EQ(CatalogInit(), 1);
  size_t calls = fake::Calls().size();
  Names(false);
  Names(true);
  CatalogName(false, 5);
  EXPECT_EQ(fake::Calls().size(), calls);
}

TEST_F(ProfileCatalogTest, OnlyAudioProfilesGiveZeroButKeepTheAudioList) {
  fake::script().systemProfiles = {fake::AudioProfile(u"Audio A"), fake::AudioProfile(u"Audio B")};
  EXPECT_EQ(CatalogInit(), 0);
  EXPECT_EQ(CatalogCount(false), 0);
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Audio A", "Audio B"}));
}

TEST_F(ProfileCatalogTest, NamePositionsOutsideTheListGiveNull) {
  ScriptMixedProfiles();
  ASSERT_EQ(CatalogInit(), 1);
  for (bool audioList : {false, true}) {
    for (int index : {-1, 2, 3, -2147483647 - 1, 2147483647})
      EXPECT_EQ(CatalogName(audioList, index), nullptr) << index;
    EXPECT_NE(CatalogName(audioList, 1), nullptr);
  }
}

TEST_F(ProfileCatalogTest, AFullListKeepsReplacingItsLastEntry) {
  std::vector<fake::ProfileSetup> profiles;
  for (int i = 0; i < 103; ++i)
    profiles.push_back(fake::AudioVideoProfile(u"V" + std::u16string(1, u'A' + i % 26) +
                                               std::u16string(i / 26 + 1, u'x')));
  fake::script().systemProfiles = profiles;
  CatalogInit();
  ASSERT_EQ(CatalogCount(false), kMaxCatalogProfiles);
  const AsfProfileCatalog& catalog = ProfileCatalog();
  for (int i = 0; i < 99; ++i) EXPECT_EQ(catalog.wmvProfileIndex[i], static_cast<DWORD>(i));
  EXPECT_EQ(catalog.wmvProfileIndex[99], 102u);
  EXPECT_EQ(std::string(CatalogName(false, 99)), "VYxxxx");  // profile 102: 'A' + 24, four x
}

TEST_F(ProfileCatalogTest, ASecondInitRewritesTheListsInPlace) {
  fake::script().systemProfiles = {fake::AudioVideoProfile(u"A much longer first name"),
                                   fake::AudioProfile(u"Audio")};
  ASSERT_EQ(CatalogInit(), 1);
  fake::script().systemProfiles = {fake::AudioVideoProfile(u"Short"),
                                   fake::AudioProfile(u"Audio")};
  ASSERT_EQ(CatalogInit(), 1);
  ASSERT_EQ(CatalogInit(), 1);
  EXPECT_EQ(Names(false), (std::vector<std::string>{"Short"}));
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Audio"}));
}

// A name whose ANSI form does not fit its 260-byte entry is cut at a character
// boundary (the system code page is UTF-8 here).
TEST_F(ProfileCatalogTest, ANameTooLongForItsEntryIsCutAtACharacterBoundary) {
  struct Case {
    std::u16string name;
    std::string expected;
  };
  const std::u16string emoji = u"\U0001F600";
  std::u16string emojis;
  for (int i = 0; i < 100; ++i) emojis += emoji;
  std::string emojisUtf8;
  for (int i = 0; i < 64; ++i) emojisUtf8 += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {std::u16string(259, u'n'), std::string(259, 'n')},
      {std::u16string(400, u'n'), std::string(259, 'n')},
      // two bytes each: 129 whole characters fit in 259 bytes
      {std::u16string(200, u'\u00E9'), [] {
         std::string s;
         for (int i = 0; i < 129; ++i) s += "\xC3\xA9";
         return s;
       }()},
      // a surrogate pair is never split: 1 + 64 * 4 = 257 bytes
      {u"a" + emojis, "a" + emojisUtf8},
  };
  for (const Case& c : cases) {
    fake::Reset();
    fake::script().systemProfiles = {fake::AudioVideoProfile(c.name), fake::AudioProfile(u"A")};
    ASSERT_EQ(CatalogInit(), 1);
    ASSERT_NE(CatalogName(false, 0), nullptr);
    EXPECT_EQ(std::string(CatalogName(false, 0)), c.expected);
    fake::ExpectAllReleased();
  }
}

// The catalogue code is the same whichever runtime answers; what can differ is
// which calls fail. One table of the failures and what the lists keep.
TEST_F(ProfileCatalogTest, FailuresEndOrSkipAsTheirCallDecides) {
  struct Case {
    fake::Fn method;
    int nth;
    int init;
    std::vector<std::string> video;
    std::vector<std::string> audio;
  };
  const std::vector<std::string> allVideo{"Video A", "Video B"};
  const std::vector<std::string> allAudio{"Audio A", "Audio B"};
  const Case cases[] = {
      {fake::Fn::WMCreateProfileManager, 1, 0, {}, {}},
      {fake::Fn::IWMProfileManager_QueryInterface_IWMProfileManager2, 1, 0, {}, {}},
      {fake::Fn::IWMProfileManager_GetSystemProfileCount, 1, 0, {}, {}},
      // the version setting's result does not matter
      {fake::Fn::IWMProfileManager_SetSystemProfileVersion, 1, 1, allVideo, allAudio},
      // loading or naming profile 3 ends the enumeration; earlier entries stay
      {fake::Fn::IWMProfileManager_LoadSystemProfile, 4, 1, {"Video A"}, {"Audio A"}},
      {fake::Fn::IWMProfile_GetName, 7, 1, {"Video A"}, {"Audio A"}},  // size query of profile 3
      {fake::Fn::IWMProfile_GetName, 8, 1, {"Video A"}, {"Audio A"}},  // fill of profile 3
      {fake::Fn::IWMProfileManager_LoadSystemProfile, 1, 0, {}, {}},
      // a profile whose streams cannot be examined is left out; the rest follow
      {fake::Fn::IWMProfile_GetStreamCount, 1, 1, {"Video B"}, allAudio},
      {fake::Fn::IWMProfile_GetStream, 1, 1, {"Video B"}, allAudio},
      // a stream whose type cannot be read counts as neither audio nor video
      {fake::Fn::IWMStreamConfig_GetStreamType, 1, 1, {"Video B"}, allAudio},
      {fake::Fn::IWMStreamConfig_GetStreamType, 3, 1, allVideo, {"Audio B"}},  // profile 1's only stream
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fake::NameOf(c.method)) + " #" + std::to_string(c.nth));
    asf_test::ResetProfileCatalog();
    fake::Reset();
    ScriptMixedProfiles();
    fake::FailCall(c.method, E_FAIL, c.nth);
    EXPECT_EQ(CatalogInit(), c.init);
    EXPECT_TRUE(fake::FailedCall().has_value()) << fake::LogText();
    EXPECT_EQ(Names(false), c.video);
    EXPECT_EQ(Names(true), c.audio);
    fake::ExpectAllReleased();
  }
  EXPECT_EQ(GetFailCode(), 0);
}

// Fail each call of the enumeration in turn: every object is released once,
// the lists hold only real entries in order, and the cursor goes back to the
// arrow.
TEST_F(ProfileCatalogTest, FaultSweepReleasesEverythingAndRestoresTheArrow) {
  ScriptMixedProfiles();
  ASSERT_EQ(CatalogInit(), 1);
  const auto fullVideo = Names(false);
  const auto fullAudio = Names(true);
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    asf_test::ResetProfileCatalog();
    fake::Reset();
    ScriptMixedProfiles();
    wm::platform_test::ResetCursorLog();
    fake::FailNthCall(n);
    int result = CatalogInit();
    EXPECT_EQ(result, CatalogCount(false) > 0 && CatalogCount(true) > 0 ? 1 : 0);
    EXPECT_TRUE(IsSubsequence(Names(false), fullVideo));
    EXPECT_TRUE(IsSubsequence(Names(true), fullAudio));
    EXPECT_EQ(CursorLog(), (std::vector<int>{kWaitCursor, kArrowCursor}));
    fake::ExpectAllReleased();
    if (!fake::FailedCall()) break;
    ASSERT_LT(n, 500) << "the sweep does not end";
  }
  EXPECT_EQ(GetFailCode(), 0);
}

// The exports without a list suffix are the video list's.
TEST_F(ProfileCatalogTest, ExportsReadTheListsTheyName) {
  ScriptMixedProfiles();
  ASSERT_EQ(AsfInit(), 1);
  EXPECT_EQ(AsfGetProfileCount(), 2);
  EXPECT_EQ(AsfGetProfileCountForWMV(), 2);
  EXPECT_EQ(AsfGetProfileCountForWMA(), 2);
  for (int i = -1; i <= 2; ++i) {
    EXPECT_EQ(AsfGetProfileName(i), AsfGetProfileNameForWMV(i)) << i;
    EXPECT_EQ(AsfGetProfileNameForWMV(i), CatalogName(false, i)) << i;
    EXPECT_EQ(AsfGetProfileNameForWMA(i), CatalogName(true, i)) << i;
  }
  EXPECT_STREQ(AsfGetProfileNameForWMA(1), "Audio B");
}

TEST_F(ProfileCatalogTest, TheHourglassShowsWhileProfilesAreLoaded) {
  ScriptMixedProfiles();
  ASSERT_EQ(CatalogInit(), 1);
  EXPECT_EQ(CursorLog(), (std::vector<int>{kWaitCursor, kArrowCursor}));
  wm::platform_test::ResetCursorLog();
  fake::Reset();
  fake::FailCall(fake::Fn::WMCreateProfileManager, E_OUTOFMEMORY);
  EXPECT_EQ(CatalogInit(), 0);
  EXPECT_EQ(CursorLog(), (std::vector<int>{kWaitCursor, kArrowCursor}));
}

// AsfInit from several threads at once: each rebuild runs whole, one after
// the other, so the lists are those of a single AsfInit, and the hourglass
// of one rebuild is not put back to the arrow by another still loading.
TEST_F(ProfileCatalogTest, ThreadsCallingInitAtOnceLeaveTheListsOfOneInit) {
  ScriptMixedProfiles();
  ASSERT_EQ(AsfInit(), 1);
  const std::vector<std::string> videoNames = Names(false), audioNames = Names(true);
  const std::vector<DWORD> videoIndices = Indices(false), audioIndices = Indices(true);
  wm::platform_test::ResetCursorLog();

  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r)
        if (AsfInit() != 1) failed.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Names(false), videoNames);
  EXPECT_EQ(Names(true), audioNames);
  EXPECT_EQ(Indices(false), videoIndices);
  EXPECT_EQ(Indices(true), audioIndices);
  std::vector<int> pairs;
  for (int i = 0; i < kThreads * kRounds; ++i) pairs.insert(pairs.end(), {kWaitCursor, kArrowCursor});
  EXPECT_EQ(CursorLog(), pairs);
  EXPECT_EQ(GetFailCode(), 0);
}

}  // namespace
