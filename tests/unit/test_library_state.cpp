// The process-wide state behind the exports: the first failure code and the
// default save.
#include "save_test_fixture.h"

#include <atomic>
#include <thread>

namespace {

using LibraryStateTest = SaveTest;

TEST_F(LibraryStateTest, AFreshLibraryHasNothing) {
  EXPECT_EQ(AsfGetProfileCount(), 0);
  EXPECT_EQ(AsfGetProfileCountForWMV(), 0);
  EXPECT_EQ(AsfGetProfileCountForWMA(), 0);
  EXPECT_EQ(AsfGetProfileName(0), nullptr);
  BYTE data[4] = {};
  EXPECT_EQ(SaveAsfUpdateVideo(data, 4), 0);
  EXPECT_EQ(SaveAsfUpdateAudio(data, 4), 0);
  EXPECT_EQ(AsfVideoFast(), 0);
  EXPECT_EQ(SaveAsfEnd(), 0);
  EXPECT_EQ(AsfEnd(), 1);
  EXPECT_EQ(GetFailCode(), 0);
  EXPECT_EQ(fake::CallNames().size(), 0u);
}

TEST_F(LibraryStateTest, TheFirstCodeStays) {
  RecordFailCode(-8);
  RecordFailCode(-3);
  RecordFailCode(-21);
  EXPECT_EQ(GetFailCode(), -8);
}

TEST_F(LibraryStateTest, OneCodeWinsWhenSavesFailAtTheSameTime) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int code = -1; code >= -16; --code) {
    threads.emplace_back([&go, code] {
      while (!go) std::this_thread::yield();
      RecordFailCode(code);
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  int winner = GetFailCode();
  EXPECT_LE(winner, -1);
  EXPECT_GE(winner, -16);
  RecordFailCode(-20);
  EXPECT_EQ(GetFailCode(), winner);
}

TEST_F(LibraryStateTest, AFailedStartThenAFailedEndKeepTheStartsCode) {
  LoadCatalogue();
  fake::FailCall(fake::Fn::IWMProfileManager_LoadSystemProfile, kInjected);
  EXPECT_EQ(SaveAsfStart2("a.wmv", 0, audio.get(), video.get(), 0), nullptr);
  EXPECT_EQ(GetFailCode(), -3);
  AsfSaver* save = SaveAsfStart2("b.wmv", 0, audio.get(), video.get(), 0);
  ASSERT_NE(save, nullptr);
  fake::FailCall(fake::Fn::IWMWriter_EndWriting, kInjected);
  EXPECT_EQ(SaveAsfEnd2(save), 0);
  EXPECT_EQ(GetFailCode(), -3);
}

TEST_F(LibraryStateTest, OneDefaultSaveAtATime) {
  LoadCatalogue();
  ASSERT_EQ(SaveAsfStart("first.wmv", 0, audio.get(), video.get()), 1);
  AsfSaver* first = DefaultSave();
  ASSERT_NE(first, nullptr);
  fake::ClearCalls();
  // A second start is refused without a runtime call, and the first goes on.
  EXPECT_EQ(SaveAsfStart("second.wmv", 0, audio.get(), video.get()), 0);
  EXPECT_EQ(fake::CallNames().size(), 0u);
  EXPECT_EQ(DefaultSave(), first);
  std::vector<BYTE> frame(64);
  EXPECT_EQ(SaveAsfUpdateVideo(frame.data(), 64), 1);
  EXPECT_EQ(Saver(first)->NextVideoTime(), 333333);

  EXPECT_EQ(SaveAsfEnd(), 1);
  EXPECT_EQ(DefaultSave(), nullptr);
  EXPECT_EQ(SaveAsfUpdateVideo(frame.data(), 64), 0);
  EXPECT_EQ(AsfVideoFast(), 0);
  ASSERT_EQ(SaveAsfStart("third.wmv", 0, audio.get(), video.get()), 1);
  EXPECT_EQ(fake::LastWriter().outputFilename, u"third.wmv");
  EXPECT_EQ(SaveAsfEnd(), 1);
}

TEST_F(LibraryStateTest, AFailedStartLeavesNoDefaultSave) {
  LoadCatalogue();
  fake::FailCall(fake::Fn::IWMWriter_BeginWriting, kInjected);
  EXPECT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 0);
  EXPECT_EQ(DefaultSave(), nullptr);
  EXPECT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 1);
  EXPECT_EQ(SaveAsfEnd(), 1);
}

TEST_F(LibraryStateTest, AsfEndLeavesTheDefaultSaveTheCatalogueAndTheCode) {
  LoadCatalogue();
  RecordFailCode(-9);
  ASSERT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 1);
  EXPECT_EQ(AsfEnd(), 1);
  EXPECT_NE(DefaultSave(), nullptr);
  EXPECT_EQ(AsfGetProfileCountForWMV(), 2);
  EXPECT_EQ(GetFailCode(), -9);
  std::vector<BYTE> sound(4410);
  EXPECT_EQ(SaveAsfUpdateAudio(sound.data(), 4410), 1);
  EXPECT_EQ(AsfVideoFast(), 0);  // audio at 250,000, video at 0
  EXPECT_EQ(SaveAsfEnd(), 1);
}

}  // namespace
