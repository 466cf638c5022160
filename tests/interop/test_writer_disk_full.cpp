// A full disk while the writer writes: the failure reaches the host (the
// next WriteSample or EndWriting), the threads end, and the file that is
// left holds whole packets under a final header, so every reader takes it.
// The disk is made full with a file size limit in a child process
// (interop::RunWithFileSizeLimit).
#include "writer_support.h"

#include "runtime/asf/asf_layout.h"
#include "interop_util.h"
#include "platform/random_access_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace writer_test;

namespace {

struct ChildSave {
  HRESULT begin = E_FAIL;
  HRESULT end = E_FAIL;
  int videoFrames = 0;
  int failedWrites = 0;
  int threadsAfter = 0;  // threads of the process once the writer is gone
  bool exited = false;
};

SaveSettings TwentySeconds() {
  SaveSettings settings;
  settings.video = VideoSettings{};
  settings.seconds = 20;
  return settings;
}

// Runs the save in a child whose files may not grow past `limit` bytes.
ChildSave SaveWithSizeLimit(const std::string& file, uint64_t limit) {
  ChildSave result;
  const bool ran = interop::RunWithFileSizeLimit(limit, [&] {
    ChildSave saved;
    {
      const SaveResult s = RunSave(file, TwentySeconds());
      saved.begin = s.begin;
      saved.end = s.end;
      saved.videoFrames = s.videoFrames;
      saved.failedWrites = s.failedWrites;
    }
    saved.threadsAfter = interop::ThreadsOfThisProcess();
    saved.exited = true;
    return saved;
  }, result);
  return ran ? result : ChildSave{};
}

uint64_t HeaderAndDataStart(const std::string& file) {
  // The Header Object's size, then the Data Object's fixed part.
  std::ifstream in(file, std::ios::binary);
  uint8_t head[24] = {};
  in.read(reinterpret_cast<char*>(head), 24);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= uint64_t{head[16 + i]} << (8 * i);
  return size + asf::kDataObjectHeaderSize;
}

// The File Properties Object's flags and packet count, or -1 when it is not found.
struct FileProperties {
  int64_t flags = -1;
  int64_t packets = -1;
};
FileProperties ReadFileProperties(const std::string& file) {
  static const uint8_t kGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,  // File Properties Object
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> head(64 * 1024);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  auto at = std::search(head.begin(), head.end(), std::begin(kGuid), std::end(kGuid));
  FileProperties p;
  const size_t start = static_cast<size_t>(at - head.begin());
  if (at == head.end() || start + 104 > head.size()) return p;
  auto number = [&](size_t offset, int bytes) {
    int64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= int64_t{head[start + offset + i]} << (8 * i);
    return v;
  };
  p.packets = number(56, 8);
  p.flags = number(88, 4);
  return p;
}

// What a reader sees: no complaint from ffmpeg over the whole file.
std::string DecodeComplaints(const std::string& file) {
  std::string text;
  interop::RunCommand("ffmpeg -v error -i " + interop::Quote(file) + " -f null - 2>&1", &text);
  return text;
}

TEST(WriterDiskFull, EveryPointOfTheSaveReportsItAndLeavesWholePackets) {
  const std::string dir = interop::TempDir("writer-disk-full");
  // The same save on a roomy disk, for its size.
  const std::string roomy = dir + "/roomy.wmv";
  const SaveResult complete = RunSave(roomy, TwentySeconds());
  ASSERT_EQ(complete.end, S_OK);
  const uint64_t fullSize = std::filesystem::file_size(roomy);

  struct Case {
    const char* name;
    uint64_t limit;
    bool begins;
  };
  const Case cases[] = {
      {"while the header is written", 100, false},
      {"in the middle of the data", 300 * 1024, true},
      {"at the end", fullSize - 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/limited.wmv";
    std::filesystem::remove(file);
    const ChildSave saved = SaveWithSizeLimit(file, c.limit);
    ASSERT_TRUE(saved.exited);
    EXPECT_EQ(saved.threadsAfter, 1) << "threads left running";
    if (!c.begins) {
      EXPECT_EQ(saved.begin, WM_E_DISK_FULL);
      continue;
    }
    ASSERT_EQ(saved.begin, S_OK);
    // The host hears of it: a write fails, or at least the end does.
    EXPECT_EQ(saved.end, WM_E_DISK_FULL);
    if (c.limit < fullSize / 2) {
      EXPECT_GT(saved.failedWrites, 0);
    }
    const uint64_t size = std::filesystem::file_size(file);
    EXPECT_LE(size, c.limit);
    const uint64_t dataStart = HeaderAndDataStart(file);
    ASSERT_GE(size, dataStart);
    EXPECT_EQ((size - dataStart) % asf::kDefaultPacketSize, 0u) << "a partial packet is left";
    const FileProperties properties = ReadFileProperties(file);
    EXPECT_EQ(properties.flags, 0) << "no longer broadcast; seekable only once the indexer indexes it";
    EXPECT_EQ(static_cast<uint64_t>(properties.packets), (size - dataStart) / asf::kDefaultPacketSize);
    EXPECT_EQ(DecodeComplaints(file), "");
    const auto streams = interop::ProbeStreams(file);
    const auto* video = interop::StreamOfType(streams, "video");
    ASSERT_NE(video, nullptr);
    const int pictures = std::atoi(video->at("nb_read_frames").c_str());
    EXPECT_GT(pictures, 0);
    EXPECT_LT(pictures, complete.videoFrames);
    // A final header: the duration is there, and it is that of the pictures kept.
    const double duration = std::atof(interop::ProbeFormat(file)["duration"].c_str());
    EXPECT_NEAR(duration, pictures / 30.0, 1.0);
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// A start that fails inside the header leaves no file it created: every
// limit short of the header and the Data Object's start fails BeginWriting
// with the disk's failure and removes what was written. What was there
// before is not the start's to remove: a file stays, as the open and the
// header's writes left it, and so does a link to nowhere (the file the open
// made behind it cannot be told from one that was there).
TEST(WriterDiskFull, AStartThatFailsInTheHeaderLeavesNoFileItCreated) {
  const std::string dir = interop::TempDir("writer-start-full");
  const std::string roomy = dir + "/roomy.wmv";
  ASSERT_EQ(RunSave(roomy, TwentySeconds()).end, S_OK);
  const uint64_t headerEnd = HeaderAndDataStart(roomy);
  ASSERT_GT(headerEnd, 200u);

  enum class Before { kNothing, kFile, kLinkToNowhere };
  const std::string file = dir + "/limited.wmv";
  const std::string target = dir + "/target.wmv";
  for (const uint64_t limit : {uint64_t{1}, uint64_t{100}, headerEnd / 2, headerEnd - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    for (const Before before : {Before::kNothing, Before::kFile, Before::kLinkToNowhere}) {
      SCOPED_TRACE(before == Before::kNothing ? "nothing there" : before == Before::kFile ? "a file there" : "a link there");
      std::filesystem::remove(file);
      std::filesystem::remove(target);
      if (before == Before::kFile) std::ofstream(file, std::ios::binary) << std::string(5000, 'x');
      if (before == Before::kLinkToNowhere) std::filesystem::create_symlink(target, file);
      const ChildSave saved = SaveWithSizeLimit(file, limit);
      ASSERT_TRUE(saved.exited);
      EXPECT_EQ(saved.begin, WM_E_DISK_FULL);
      EXPECT_EQ(saved.threadsAfter, 1) << "threads left running";
      switch (before) {
        case Before::kNothing:
          EXPECT_FALSE(std::filesystem::exists(file)) << std::filesystem::file_size(file) << " bytes left";
          break;
        case Before::kFile:
          ASSERT_TRUE(std::filesystem::exists(file));
          EXPECT_LE(std::filesystem::file_size(file), limit);
          break;
        case Before::kLinkToNowhere:
          EXPECT_TRUE(std::filesystem::is_symlink(file));
          EXPECT_TRUE(std::filesystem::exists(target));
          break;
      }
    }
  }
  // The first limit at which the start succeeds keeps its file.
  std::filesystem::remove(file);
  const ChildSave started = SaveWithSizeLimit(file, headerEnd);
  ASSERT_TRUE(started.exited);
  EXPECT_EQ(started.begin, S_OK);
  EXPECT_EQ(started.end, WM_E_DISK_FULL);
  EXPECT_EQ(std::filesystem::file_size(file), headerEnd);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// The system's other answers when space runs out, a full quota (EDQUOT) and
// a full disk (ENOSPC), given by the file primitive's seam where the size
// limit above gives EFBIG: the host hears the same full disk, at the start
// or at the end, and the file keeps whole packets.
TEST(WriterDiskFull, AFullQuotaReachesTheHostAsAFullDisk) {
  struct WritesFailPast {
    WritesFailPast(uint64_t limit, int error) { wm::FailWritesPastForTests(limit, error); }
    ~WritesFailPast() { wm::FailWritesPastForTests(0, 0); }
  };
  const std::string dir = interop::TempDir("writer-quota-full");
  const std::string file = dir + "/limited.wmv";
  for (const int error : {EDQUOT, ENOSPC}) {
    SCOPED_TRACE(error == EDQUOT ? "EDQUOT" : "ENOSPC");
    for (const uint64_t limit : {uint64_t{100}, uint64_t{300 * 1024}}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      std::filesystem::remove(file);
      SaveResult saved;
      {
        const WritesFailPast full(limit, error);
        saved = RunSave(file, TwentySeconds());
      }
      if (limit == 100) {
        EXPECT_EQ(saved.begin, WM_E_DISK_FULL);
        EXPECT_FALSE(std::filesystem::exists(file)) << "the failed start left its file";
        continue;
      }
      ASSERT_EQ(saved.begin, S_OK);
      EXPECT_EQ(saved.end, WM_E_DISK_FULL);
      EXPECT_GT(saved.failedWrites, 0);
      const uint64_t size = std::filesystem::file_size(file);
      EXPECT_LE(size, limit);
      const uint64_t dataStart = HeaderAndDataStart(file);
      ASSERT_GE(size, dataStart);
      EXPECT_EQ((size - dataStart) % asf::kDefaultPacketSize, 0u) << "a partial packet is left";
      EXPECT_EQ(static_cast<uint64_t>(ReadFileProperties(file).packets), (size - dataStart) / asf::kDefaultPacketSize);
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
