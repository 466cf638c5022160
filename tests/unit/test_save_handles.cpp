// Save handles as careless hosts use them, through the fake runtime: ended,
// never given out, ended twice, kept after the save is gone while later saves
// come and go, and saves started and ended on several threads at once.
#include "save_test_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <thread>

namespace {

class HandleTest : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    LoadCatalogue();
  }
  void TearDown() override {
    asf_test::LimitSaveGenerations(0);
    SaveTest::TearDown();
  }
  AsfSaver* Start() { return SaveAsfStart2("out.wmv", 0, audio.get(), video.get(), 0); }

  // Every export that takes a handle, given `handle`: each must refuse it
  // without a runtime call.
  void ExpectRefusedEverywhere(AsfSaver* handle) {
    fake::ClearCalls();
    EXPECT_EQ(SaveAsfUpdateVideo2(handle, frame.data(), 64, 777), 0);
    EXPECT_EQ(SaveAsfUpdateAudio2(handle, sound.data(), 4410, 777), 0);
    EXPECT_EQ(AsfVideoFast2(handle), 0);
    EXPECT_EQ(SaveAsfEnd2(handle), 0);
    EXPECT_EQ(fake::CallNames().size(), 0u) << fake::LogText();
  }

  std::vector<BYTE> frame = std::vector<BYTE>(64, 0x5A);
  std::vector<BYTE> sound = std::vector<BYTE>(4410, 0x11);
};

TEST_F(HandleTest, AnEndedHandleReachesNothingAndEndsOnce) {
  AsfSaver* save = Start();
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(SaveAsfUpdateVideo2(save, frame.data(), 64, 0), 1);
  EXPECT_EQ(SaveAsfEnd2(save), 1);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_EndWriting), 1);
  ExpectRefusedEverywhere(save);  // SaveAsfEnd2 among them: the second end
  EXPECT_EQ(GetFailCode(), 0);
  EXPECT_EQ(asf_test::LiveSaveCount(), 0);
}

TEST_F(HandleTest, ValuesNeverGivenOutReachNothing) {
  AsfSaver* live = Start();
  ASSERT_NE(live, nullptr);
  const uintptr_t value = reinterpret_cast<uintptr_t>(live);
  AsfSaver* const made[] = {
      Saver(live),  // the object's own address is no handle
      reinterpret_cast<AsfSaver*>(1),
      reinterpret_cast<AsfSaver*>(value + 1),
      reinterpret_cast<AsfSaver*>(value ^ (uintptr_t{1} << 20)),
      reinterpret_cast<AsfSaver*>(UINTPTR_MAX),
  };
  for (AsfSaver* handle : made) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
    ExpectRefusedEverywhere(handle);
  }
  // The real handle is untouched by all of that.
  EXPECT_EQ(Saver(live)->NextVideoTime(), 0);
  EXPECT_EQ(SaveAsfUpdateVideo2(live, frame.data(), 64, 0), 1);
  EXPECT_EQ(SaveAsfEnd2(live), 1);
}

TEST_F(HandleTest, AStaleHandleNeverReachesALaterSave) {
  // Later saves are often allocated where an ended one was; the handle of the
  // ended one still reaches none of them.
  std::set<AsfSaver*> handles;
  AsfSaver* previous = nullptr;
  for (int i = 0; i < 50; ++i) {
    AsfSaver* save = Start();
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(handles.insert(save).second) << "handle given out twice";
    if (previous) {
      ExpectRefusedEverywhere(previous);
      EXPECT_EQ(Saver(save)->NextVideoTime(), 0);
      EXPECT_EQ(Saver(save)->NextAudioTime(), 0);
    }
    EXPECT_EQ(SaveAsfEnd2(save), 1);
    previous = save;
  }
}

TEST_F(HandleTest, NoHandleIsGivenOutTwiceEvenWhenTheyRunOut) {
  // As if each slot of the registry had given out all but one of its handles.
  asf_test::LimitSaveGenerations(1);
  std::set<AsfSaver*> handles;
  for (;;) {
    AsfSaver* save = Start();
    if (!save) break;
    ASSERT_TRUE(handles.insert(save).second) << "handle given out twice";
    ASSERT_EQ(SaveAsfEnd2(save), 1);
    ASSERT_LT(handles.size(), 100000u) << "handles never run out";
  }
  EXPECT_GE(handles.size(), 1000u);  // room for far more saves at once than a host runs
  // With none left, a start creates nothing and records nothing.
  fake::ClearCalls();
  EXPECT_EQ(Start(), nullptr);
  EXPECT_EQ(SaveAsfStart("default.wmv", 0, audio.get(), video.get()), 0);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateWriter), 0);
  EXPECT_EQ(GetFailCode(), 0);
  for (AsfSaver* handle : {*handles.begin(), *handles.rbegin()}) ExpectRefusedEverywhere(handle);

  asf_test::LimitSaveGenerations(0);
  AsfSaver* again = Start();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(handles.count(again), 0u);
  EXPECT_EQ(SaveAsfEnd2(again), 1);
}

TEST_F(HandleTest, TheDefaultSaveEndsOnceAndItsHandleWithIt) {
  ASSERT_EQ(SaveAsfStart("first.wmv", 0, audio.get(), video.get()), 1);
  AsfSaver* first = DefaultSave();
  EXPECT_EQ(SaveAsfEnd(), 1);
  EXPECT_EQ(SaveAsfEnd(), 0);
  ASSERT_EQ(SaveAsfStart("second.wmv", 0, audio.get(), video.get()), 1);
  EXPECT_NE(DefaultSave(), first);
  // The first default save's handle reaches neither it nor the second one.
  ExpectRefusedEverywhere(first);
  EXPECT_EQ(Saver(DefaultSave())->NextVideoTime(), 0);
  EXPECT_EQ(SaveAsfUpdateVideo(frame.data(), 64), 1);
  EXPECT_EQ(SaveAsfEnd(), 1);
}

// Saves started, fed and ended on several threads at once: each thread
// reaches its own saves only, and its ended handles reach nothing, while the
// other threads start and end saves of their own.
TEST_F(HandleTest, ThreadsEachReachTheirOwnSavesOnly) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<BYTE> picture(64, static_cast<BYTE>(t));
      AsfSaver* ended = nullptr;
      for (int round = 0; round < kRounds; ++round) {
        AsfSaver* save = Start();
        if (!save) {
          ++wrong;
          continue;
        }
        const LONGLONG time = (t + 1) * 1000000LL + round;
        if (SaveAsfUpdateVideo2(save, picture.data(), 64, time) != 1) ++wrong;
        if (Saver(save)->NextVideoTime() != time + 333333) ++wrong;
        if (ended && (SaveAsfUpdateVideo2(ended, picture.data(), 64, 5) != 0 ||
                      AsfVideoFast2(ended) != 0 || SaveAsfEnd2(ended) != 0))
          ++wrong;
        if (SaveAsfEnd2(save) != 1) ++wrong;
        ended = save;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(asf_test::LiveSaveCount(), 0);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_EndWriting), kThreads * kRounds);
}

// A host that ends a save on one thread while another thread still calls
// into it: each call either runs whole before the end or is refused with 0,
// never reaches the ended save, and every sample the calls reported as
// written reached the writer before it ended writing. WriteSample takes a
// while here, so most ends come while a call is inside the library.
struct RacingCall {
  const char* name;
  bool defaultSave;  // started with SaveAsfStart and ended with SaveAsfEnd
  bool delivers;     // each 1 stands for one sample written
  bool ends;         // an end of its own: its 1 is the save's end
  // One call on the save (its handle, or null for the default save), its
  // result; `n` counts the calls.
  std::function<int(AsfSaver* save, int n, const std::vector<BYTE>& bytes)> call;
};

void PrintTo(const RacingCall& racing, std::ostream* out) { *out << racing.name; }

class RacingEndTest : public HandleTest, public ::testing::WithParamInterface<RacingCall> {};

TEST_P(RacingEndTest, ThreadsACallRacingTheEndRunsWholeOrIsRefused) {
  const RacingCall& racing = GetParam();
  fake::script().writeSampleDelayUs = 200;
  std::mt19937 random(7);
  constexpr int kRounds = 60;
  const std::vector<BYTE> bytes(4410, 0x3C);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fake::ClearCalls();
    AsfSaver* save = nullptr;
    if (racing.defaultSave) {
      ASSERT_EQ(SaveAsfStart("out.wmv", 0, audio.get(), video.get()), 1);
    } else {
      save = Start();
      ASSERT_NE(save, nullptr);
    }
    std::atomic<int> written{0};
    std::thread caller([&] {
      for (int n = 0; racing.call(save, n, bytes) == 1; ++n) ++written;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    const int ended = racing.defaultSave ? SaveAsfEnd() : SaveAsfEnd2(save);
    caller.join();

    const std::vector<fake::Fn> calls = fake::CallNames();
    int endWriting = 0, samplesBeforeEnd = 0, samplesAfterEnd = 0;
    for (fake::Fn method : calls) {
      if (method == fake::Fn::IWMWriter_EndWriting) ++endWriting;
      if (method == fake::Fn::IWMWriter_WriteSample) ++(endWriting ? samplesAfterEnd : samplesBeforeEnd);
    }
    EXPECT_EQ(endWriting, 1);
    EXPECT_EQ(samplesAfterEnd, 0);
    if (racing.delivers) {
      EXPECT_EQ(samplesBeforeEnd, written.load());
    }
    // Of two ends of one save exactly one ends it; any other call leaves
    // the end to this thread.
    EXPECT_EQ(ended + (racing.ends ? written.load() : 0), 1);
    EXPECT_EQ(asf_test::LiveSaveCount(), 0);
    EXPECT_EQ(DefaultSave(), nullptr);
    if (HasFailure()) break;
  }
  fake::ExpectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(
    EveryExportThatTakesASave, RacingEndTest,
    ::testing::Values(
        RacingCall{"video", false, true, false,
                   [](AsfSaver* s, int n, const std::vector<BYTE>& b) {
                     return SaveAsfUpdateVideo2(s, b.data(), 64, n * 333333LL);
                   }},
        RacingCall{"audio", false, true, false,
                   [](AsfSaver* s, int n, const std::vector<BYTE>& b) {
                     return SaveAsfUpdateAudio2(s, b.data(), 4410, n * 250000LL);
                   }},
        RacingCall{"video fast", false, false, false,
                   [](AsfSaver* s, int, const std::vector<BYTE>&) { return AsfVideoFast2(s); }},
        RacingCall{"end", false, false, true,
                   [](AsfSaver* s, int n, const std::vector<BYTE>&) { return n == 0 ? SaveAsfEnd2(s) : 0; }},
        RacingCall{"default video", true, true, false,
                   [](AsfSaver*, int, const std::vector<BYTE>& b) { return SaveAsfUpdateVideo(b.data(), 64); }},
        RacingCall{"default audio", true, true, false,
                   [](AsfSaver*, int, const std::vector<BYTE>& b) { return SaveAsfUpdateAudio(b.data(), 4410); }},
        RacingCall{"default video fast", true, false, false,
                   [](AsfSaver*, int, const std::vector<BYTE>&) { return AsfVideoFast(); }},
        RacingCall{"default end", true, false, true,
                   [](AsfSaver*, int n, const std::vector<BYTE>&) { return n == 0 ? SaveAsfEnd() : 0; }}),
    [](const ::testing::TestParamInfo<RacingCall>& info) {
      std::string name;
      for (const char* c = info.param.name; *c; ++c)
        if (*c != ' ') name += *c;
      return name;
    });

}  // namespace
