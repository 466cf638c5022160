// A full disk as the host sees it through the exports: while the header is
// written the start returns null and leaves no file; in the data or at the end a delivery call
// or SaveAsfEnd2 returns 0 and the file left reads up to its last complete
// packet; while the index is appended the media is complete, so the end
// returns 1 with the indexing's failure code recorded and the file plays as
// it did before. Each save runs in a child process whose files may not grow
// past a limit; the child also checks that no thread is left behind.
#include "asf_api/library_state.h"
#include "interop_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace interop;

namespace {

struct Outcome {
  bool started = false;
  int failedCalls = 0;  // delivery calls that returned 0
  int end = -1;         // SaveAsfEnd2's result
  int failCode = 0;
  int threadsAfter = 0;
  bool finished = false;
};

// 20 s at the smallest WMV profile, delivered as hosts do, into `file`
// whose size may not pass `limit` (0: no limit).
Outcome SaveInChild(const std::string& file, uint64_t limit) {
  Outcome outcome;
  const bool ran = RunWithFileSizeLimit(limit, [&] {
    asf_test::ResetLibraryState();
    Outcome o;
    BITMAPINFOHEADER bitmap{};
    LONGLONG frameDuration = 0;
    WAVEFORMATEX wave{};
    if (AsfInit() == 1 && AsfGetProfileVideoFormat(0, &bitmap, &frameDuration) &&
        AsfGetProfileAudioFormat(0, &wave, 0)) {
      VideoType video;
      MakeRgb24Type(video, bitmap.biWidth, std::abs(bitmap.biHeight), frameDuration);
      AudioType audio;
      MakePcmType(audio, static_cast<int>(wave.nSamplesPerSec), wave.nChannels);
      AsfSaver* save = SaveAsfStart2(file.c_str(), 0, &audio.type, &video.type, 0);
      o.started = save != nullptr;
      if (save) {
        o.failedCalls = FeedSave(save, &video, audio, 20.0).failedCalls;
        o.end = SaveAsfEnd2(save);
      }
    }
    o.failCode = GetFailCode();
    o.threadsAfter = ThreadsOfThisProcess();
    o.finished = true;
    return o;
  }, outcome);
  return ran ? outcome : Outcome{};
}

int PicturesIn(const std::string& file) {
  const auto streams = ProbeStreams(file);
  const auto* video = StreamOfType(streams, "video");
  return video ? std::atoi(video->at("nb_read_frames").c_str()) : -1;
}

std::string Complaints(const std::string& file) {
  std::string text;
  RunCommand("ffmpeg -v error -i " + Quote(file) + " -f null - 2>&1", &text);
  return text;
}

TEST(DiskFull, TheHostIsToldAndTheFileReadsUpToItsLastPacket) {
  const std::string dir = TempDir("disk-full");
  const std::string roomy = dir + "/roomy.wmv";
  const Outcome complete = SaveInChild(roomy, 0);
  ASSERT_TRUE(complete.finished);
  ASSERT_EQ(complete.end, 1);
  ASSERT_EQ(complete.failedCalls, 0);
  EXPECT_EQ(complete.threadsAfter, 1);
  const uint64_t indexedSize = std::filesystem::file_size(roomy);
  ASSERT_TRUE(HasTopLevelObject(roomy, kSimpleIndexGuid));
  uint64_t indexSize = 0;
  for (const auto& [guid, size] : TopLevelObjects(roomy))
    if (guid == kSimpleIndexGuid) indexSize += size;
  const uint64_t mediaSize = indexedSize - indexSize;
  const int allPictures = PicturesIn(roomy);

  // The Header Object and the Data Object's fixed 50 bytes: what the start writes.
  const auto objects = TopLevelObjects(roomy);
  ASSERT_FALSE(objects.empty());
  const uint64_t headerEnd = objects.front().second + 50;
  for (const uint64_t limit : {uint64_t{100}, headerEnd - 1}) {
    SCOPED_TRACE("while the header is written, limit " + std::to_string(limit));
    const std::string file = dir + "/header.wmv";
    const Outcome o = SaveInChild(file, limit);
    ASSERT_TRUE(o.finished);
    EXPECT_FALSE(o.started);
    EXPECT_EQ(o.threadsAfter, 1);
    // Not a file of duration 0 for the host to find: the start made it, so
    // the failed start removes it.
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  for (const auto& [name, limit] : {std::pair<const char*, uint64_t>{"in the middle of the data", 100 * 1024},
                                    std::pair<const char*, uint64_t>{"at the end of the data", mediaSize - 100}}) {
    SCOPED_TRACE(name);
    const std::string file = dir + "/data.wmv";
    std::filesystem::remove(file);
    const Outcome o = SaveInChild(file, limit);
    ASSERT_TRUE(o.finished);
    ASSERT_TRUE(o.started);
    EXPECT_EQ(o.end, 0) << "SaveAsfEnd2 must report the lost data";
    if (limit < mediaSize / 2) {
      EXPECT_GT(o.failedCalls, 0) << "the delivery calls after the failure";
    }
    EXPECT_EQ(o.threadsAfter, 1);
    EXPECT_EQ(Complaints(file), "");
    const int pictures = PicturesIn(file);
    EXPECT_GT(pictures, 0);
    EXPECT_LT(pictures, allPictures);
  }
  {
    SCOPED_TRACE("while the index is appended");
    const std::string file = dir + "/index.wmv";
    const Outcome o = SaveInChild(file, mediaSize + indexSize / 2);
    ASSERT_TRUE(o.finished);
    ASSERT_TRUE(o.started);
    EXPECT_EQ(o.failedCalls, 0);
    EXPECT_EQ(o.end, 1) << "the media is all there";
    EXPECT_EQ(o.failCode, static_cast<int>(FailCode::kIndexing));
    EXPECT_EQ(o.threadsAfter, 1);
    // As before the index: every picture, no index, nothing appended.
    EXPECT_EQ(std::filesystem::file_size(file), mediaSize);
    EXPECT_FALSE(HasTopLevelObject(file, kSimpleIndexGuid));
    EXPECT_EQ(Complaints(file), "");
    EXPECT_EQ(PicturesIn(file), allPictures);
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
