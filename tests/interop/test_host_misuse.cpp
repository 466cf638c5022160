// Hosts that misuse the exports, with the built-in runtime: handles used after
// their end, file names that are not text, and names of things that are not
// files. The sanitizer build runs these too, where any touch of freed memory
// fails the test; a call that would block on a FIFO is cut short by an alarm,
// so such a fault fails the test instead of hanging it.
#include "interop_util.h"

#include "asf_api/library_state.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

using namespace interop;

namespace {

// Ends the test process with SIGALRM when the guarded calls take longer than
// `seconds`: the calls under it must never wait on anything.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

constexpr unsigned kAtOnce = 20;  // far beyond any call that does not wait

class HostMisuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(AsfInit(), 1); }
  void SetUp() override {
    dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    MakePcmType(audio, 44100, 2);
    MakeRgb24Type(video, 160, 120, 333333);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  // An audio-only save of a short tone into `name`, ended.
  void SaveSound(const std::string& name) {
    AsfSaver* save = SaveAsfStart2(name.c_str(), 0, &audio.type, nullptr, 1);
    ASSERT_NE(save, nullptr) << name;
    EXPECT_EQ(FeedSave(save, nullptr, audio, 0.3).failedCalls, 0);
    EXPECT_EQ(SaveAsfEnd2(save), 1);
  }

  std::string MakeFifo(const std::string& leaf) {
    const std::string path = dir + "/" + leaf;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    return path;
  }

  static bool IsFifo(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  }

  std::string dir;
  AudioType audio;
  VideoType video;
};

TEST_F(HostMisuse, AnEndedHandleReachesNothingInAnyExport) {
  const std::string file = dir + "/ended.wmv";
  AsfSaver* save = SaveAsfStart2(file.c_str(), 0, &audio.type, &video.type, 0);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(FeedSave(save, &video, audio, 0.5).failedCalls, 0);
  const std::vector<uint8_t> frame = PatternFrameDib(160, 120, 0);
  const std::vector<uint8_t> tone = ToneSamples(44100, 2, 0, 4410);
  // An empty sound buffer is no failure: the writer takes it.
  EXPECT_EQ(SaveAsfUpdateAudio2(save, tone.data(), 0, 5000000), 1);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  EXPECT_EQ(SaveAsfUpdateVideo2(save, frame.data(), static_cast<int>(frame.size()), 0), 0);
  EXPECT_EQ(SaveAsfUpdateAudio2(save, tone.data(), static_cast<int>(tone.size()), 0), 0);
  EXPECT_EQ(AsfVideoFast2(save), 0);
  EXPECT_EQ(SaveAsfEnd2(save), 0);  // ended twice

  // A later save is not reached by the old handle either.
  const std::string next = dir + "/next.wmv";
  AsfSaver* later = SaveAsfStart2(next.c_str(), 0, &audio.type, &video.type, 0);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(SaveAsfUpdateVideo2(save, frame.data(), static_cast<int>(frame.size()), 0), 0);
  EXPECT_EQ(SaveAsfEnd2(save), 0);
  EXPECT_EQ(FeedSave(later, &video, audio, 0.5).failedCalls, 0);
  EXPECT_EQ(SaveAsfEnd2(later), 1);

  // The default save ends once too.
  const std::string byDefault = dir + "/default.wmv";
  ASSERT_EQ(SaveAsfStart(byDefault.c_str(), 0, &audio.type, &video.type), 1);
  EXPECT_EQ(FeedDefaultSave(&video, audio, 0.5).failedCalls, 0);
  EXPECT_EQ(SaveAsfEnd(), 1);
  EXPECT_EQ(SaveAsfEnd(), 0);
  EXPECT_EQ(SaveAsfUpdateVideo(frame.data(), static_cast<int>(frame.size())), 0);
  EXPECT_EQ(AsfVideoFast(), 0);

  // Each file is the one its first end completed.
  for (const std::string& name : {file, next, byDefault}) {
    SCOPED_TRACE(name);
    AsfContentDesc desc{};
    desc.size = sizeof desc;
    EXPECT_EQ(AsfGetAttributeFromFile(name.c_str(), &desc), 1);
    EXPECT_TRUE(HasTopLevelObject(name, kSimpleIndexGuid));
  }
  EXPECT_EQ(GetFailCode(), 0);
}

// A host that ends its recording on one thread while its capture thread
// still delivers: every call either gets in before the end, and its picture
// is in the file, or is refused with 0. The file holds exactly the pictures
// that were accepted, and reads cleanly. Both the handle's and the default
// save's exports.
TEST_F(HostMisuse, ThreadsAnEndWhileAnotherThreadDeliversKeepsWhatWasAccepted) {
  constexpr int kRounds = 8;
  const std::vector<uint8_t> frame = PatternFrameDib(160, 120, 3);
  const std::vector<uint8_t> tone = ToneSamples(44100, 2, 0, 4410);
  std::mt19937 random(11);
  for (int round = 0; round < kRounds; ++round) {
    const bool byDefault = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (byDefault ? ", default save" : ""));
    const std::string file = dir + "/race" + std::to_string(round) + ".wmv";
    AsfSaver* save = nullptr;
    if (byDefault) {
      ASSERT_EQ(SaveAsfStart(file.c_str(), 0, &audio.type, &video.type), 1);
    } else {
      save = SaveAsfStart2(file.c_str(), 0, &audio.type, &video.type, 0);
      ASSERT_NE(save, nullptr);
    }
    std::atomic<int> pictures{0};
    std::thread capture([&] {
      for (LONGLONG n = 0, audioAt = 0;; ) {
        const bool sound = byDefault ? AsfVideoFast() == 1 : AsfVideoFast2(save) == 1;
        if (sound) {
          const int ok = byDefault ? SaveAsfUpdateAudio(tone.data(), static_cast<int>(tone.size()))
                                   : SaveAsfUpdateAudio2(save, tone.data(), static_cast<int>(tone.size()),
                                                         audioAt);
          if (ok != 1) return;
          audioAt += 1000000;
        } else {
          const int size = static_cast<int>(frame.size());
          const int ok = byDefault ? SaveAsfUpdateVideo(frame.data(), size)
                                   : SaveAsfUpdateVideo2(save, frame.data(), size, n * 333333);
          if (ok != 1) return;
          ++pictures;
          ++n;
        }
      }
    });
    // Some pictures first, so the file is never empty; then the end at a
    // moment of its own.
    while (pictures.load() < 3) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    EXPECT_EQ(byDefault ? SaveAsfEnd() : SaveAsfEnd2(save), 1);
    capture.join();

    EXPECT_EQ(PictureTimes(file).size(), static_cast<size_t>(pictures.load()));
    EXPECT_TRUE(HasTopLevelObject(file, kSimpleIndexGuid));
    std::string errors;
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file) +
                             " 2>&1 >/dev/null",
                         &errors),
              0);
    EXPECT_EQ(errors, "");
    if (HasFailure()) break;
  }
  EXPECT_EQ(GetFailCode(), 0);
}

TEST_F(HostMisuse, NamesThatDifferOnlyInBytesThatAreNotTextGiveTwoFiles) {
  const std::string leaves[] = {"take\xFE.wma", "take\xFF.wma"};
  for (const std::string& leaf : leaves) SaveSound(dir + "/" + leaf);

  std::set<std::string> found;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        found.insert(entry->d_name);
    }
    ::closedir(listing);
  }
  EXPECT_EQ(found, (std::set<std::string>{leaves[0], leaves[1]}));
  for (const std::string& leaf : leaves) {
    const std::string name = dir + "/" + leaf;
    AsfContentDesc desc{};
    desc.size = sizeof desc;
    EXPECT_EQ(AsfGetAttributeFromFile(name.c_str(), &desc), 1);
    // Indexed at the end: the indexer opened the same bytes.
    EXPECT_TRUE(HasTopLevelObject(name, kIndexGuid));
  }
  EXPECT_EQ(GetFailCode(), 0);
}

TEST_F(HostMisuse, TheReaderRefusesWhatIsNotAFileAtOnce) {
  // Nobody holds the FIFO open: an open that waited would wait for ever.
  const std::string fifo = MakeFifo("pipe.wma");
  const std::string names[] = {fifo, dir, "/dev/null", "/dev/zero"};
  Watchdog guard(kAtOnce);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    AsfContentDesc desc;
    std::memset(&desc, 0xAB, sizeof desc);
    desc.size = sizeof desc;
    EXPECT_EQ(AsfGetAttributeFromFile(name.c_str(), &desc), 0);
    EXPECT_EQ(static_cast<unsigned char>(desc.title[0]), 0xAB);  // the block untouched
  }
  EXPECT_TRUE(IsFifo(fifo));
}

TEST_F(HostMisuse, AnOutputNameThatIsNoFileIsRefusedAtTheStart) {
  const std::string fifo = MakeFifo("pipe.wma");
  const std::string names[] = {fifo, dir, "/dev/null"};
  Watchdog guard(kAtOnce);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SaveAsfStart2(name.c_str(), 0, &audio.type, nullptr, 1), nullptr);
    EXPECT_EQ(SaveAsfStart2(name.c_str(), 0, &audio.type, &video.type, 0), nullptr);
  }
  EXPECT_TRUE(IsFifo(fifo));
}

TEST_F(HostMisuse, TheIndexerFindingAFifoWhereTheFileWasDoesNotWait) {
  // The save's file is replaced by a FIFO while the save runs: its writer
  // completes the file it has open, and the indexing by name fails at once.
  const std::string file = dir + "/take.wma";
  AsfSaver* save = SaveAsfStart2(file.c_str(), 0, &audio.type, nullptr, 1);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(FeedSave(save, nullptr, audio, 0.3).failedCalls, 0);
  const std::string fifo = MakeFifo("pipe");
  ASSERT_EQ(std::rename(fifo.c_str(), file.c_str()), 0);
  {
    Watchdog guard(kAtOnce);
    // The media went into the file complete; only its index is missing.
    EXPECT_EQ(SaveAsfEnd2(save), 1);
  }
  EXPECT_EQ(GetFailCode(), -20);
  EXPECT_TRUE(IsFifo(file));
}

// Times at the ends of the 64-bit range: before the start is the start, past
// what the file holds is refused for that sample alone, and the save ends
// well. The sanitizer build catches any overflow on the way.
TEST_F(HostMisuse, TimesAtTheEndsOfTheRange) {
  const std::string file = dir + "/times.wmv";
  AsfSaver* save = SaveAsfStart2(file.c_str(), 0, &audio.type, &video.type, 0);
  ASSERT_NE(save, nullptr);
  const std::vector<uint8_t> picture = PatternFrameDib(160, 120, 0);
  const std::vector<uint8_t> sound = ToneSamples(44100, 2, 0, 4410);
  const int pictureBytes = static_cast<int>(picture.size()), soundBytes = static_cast<int>(sound.size());
  struct Row {
    LONGLONG time;
    int expected;
  };
  for (const Row& row : {Row{INT64_MIN, 1}, Row{-1, 1}, Row{INT64_MAX, 0}, Row{INT64_MAX - 1, 0}}) {
    SCOPED_TRACE(std::to_string(row.time));
    EXPECT_EQ(SaveAsfUpdateVideo2(save, picture.data(), pictureBytes, row.time), row.expected);
    EXPECT_EQ(SaveAsfUpdateAudio2(save, sound.data(), soundBytes, row.time), row.expected);
  }
  EXPECT_EQ(SaveAsfUpdateVideo2(save, picture.data(), pictureBytes, 333333), 1);
  EXPECT_EQ(SaveAsfEnd2(save), 1);
  const auto streams = ProbeStreams(file);
  const auto* pictures = StreamOfType(streams, "video");
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(pictures->at("nb_read_frames"), "3");
}

}  // namespace
