// Saves at the edges of what an index covers, through the exports: a save
// ended with nothing delivered, and saves with a long gap between their first
// and last sample (up to the file's time limit). Each file must read cleanly
// with the independent readers; a file with media gets an index whose
// interval keeps it no larger than its data asks for, and one without any
// gets no index and does not claim to be seekable.
#include "asf_api/library_state.h"
#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace interop;

namespace {

constexpr LONGLONG kUnitsPerSecond = 10000000;
constexpr LONGLONG kDay = 86400 * kUnitsPerSecond;

uint64_t LittleEndianAt(const std::vector<uint8_t>& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

std::vector<uint8_t> FileBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the file says of its index, read from its bytes.
struct IndexView {
  bool seekable = false;       // the File Properties' flag
  std::optional<uint64_t> simpleIntervalMs, indexIntervalMs;
  uint64_t entries = 0;        // of the Simple Index, or the Index Object's first block
};

IndexView ViewIndex(const std::string& file) {
  // The File Properties' flags: 88 bytes into the object, whose GUID begins
  // with A1 DC AB 8C.
  static const uint8_t kFileProperties[4] = {0xA1, 0xDC, 0xAB, 0x8C};
  const std::vector<uint8_t> bytes = FileBytes(file);
  IndexView view;
  for (size_t i = 30; i + 92 <= bytes.size() && i < 4096; ++i) {
    if (std::equal(kFileProperties, kFileProperties + 4, bytes.begin() + i)) {
      view.seekable = (LittleEndianAt(bytes, i + 88, 4) & 2) != 0;
      break;
    }
  }
  uint64_t at = 0;
  for (const auto& [guid, size] : TopLevelObjects(file)) {
    if (guid == kSimpleIndexGuid && at + 56 <= bytes.size()) {
      // GUID, size, File ID, interval (100 ns), max packet count, entry count.
      view.simpleIntervalMs = LittleEndianAt(bytes, at + 40, 8) / 10000;
      view.entries = LittleEndianAt(bytes, at + 52, 4);
    } else if (guid == kIndexGuid && at + 34 <= bytes.size()) {
      // GUID, size, interval (ms), specifier count, block count, specifiers,
      // then the first block's entry count.
      view.indexIntervalMs = LittleEndianAt(bytes, at + 24, 4);
      const uint64_t specifiers = LittleEndianAt(bytes, at + 28, 2);
      const uint64_t block = at + 34 + 4 * specifiers;
      if (LittleEndianAt(bytes, at + 30, 4) > 0 && block + 4 <= bytes.size())
        view.entries = LittleEndianAt(bytes, block, 4);
    }
    at += size;
  }
  return view;
}

// What a reader printed when it did not read the file cleanly; empty when it did.
std::string FfprobeComplaints(const std::string& file) {
  std::string out;
  const int status = RunCommand("ffprobe -v error -show_format -show_streams -count_frames " + Quote(file) +
                                " 2>&1 >/dev/null", &out);
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

std::string DecodeComplaints(const std::string& file) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -f null - 2>&1", &out);
  return out;
}

// What gst-discoverer-1.0 printed of an error; empty when it found none (it
// exits with 0 either way).
std::string DiscovererError(const std::string& file) {
  std::string out;
  const int status = RunCommand("gst-discoverer-1.0 -t 120 " + Quote(file) + " 2>&1", &out);
  if (status != 0) return "exit " + std::to_string(status) + ": " + out;
  const size_t error = out.find("An error was encountered");
  if (error == std::string::npos) return "";
  const size_t line = out.find('\n', error);
  return line == std::string::npos ? "(no text)" : out.substr(line + 1, out.find('\n', line + 1) - line - 1);
}

// GStreamer's answer for any ASF file without a payload: it exposes a stream
// only once it has met data of it, so a file without media has no stream
// (ffmpeg's own empty ASF files get the same answer). On a busy machine it
// now and then reports no error at all for the same file: either is its own.
constexpr const char* kNoPayloadAnswer = " The stream is of a different type than handled by this element.";

// The pictures ffmpeg gives after seeking to `seconds`.
int PicturesAfterSeeking(const std::string& file, double seconds) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i " + Quote(file) +
                 " -map 0:v:0 -f framemd5 - 2>&1", &out);
  int pictures = 0;
  for (size_t at = 0; (at = out.find("\n0,", at)) != std::string::npos; ++at) ++pictures;
  return pictures;
}

enum class Kind { kWmv, kSound };

struct Case {
  const char* name;
  Kind kind;
  std::vector<LONGLONG> times;  // of the pictures (WMV) or sound chunks delivered
  // The interval the index must have; nullopt: no index, not seekable.
  std::optional<uint64_t> intervalMs;
  bool longerInterval = false;  // a longer one than a second, its value not fixed here
  // ffmpeg, seeking to a second before the last picture, shows it. (It
  // shows none after seeking in a file 49 days long, with or without an
  // index.)
  bool ffmpegSeeks = false;
};

std::string CaseName(const Case& c) {
  std::string name;
  for (const char* p = c.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

const Case kCases[] = {
    {"an empty WMV save", Kind::kWmv, {}, std::nullopt},
    {"an empty sound save", Kind::kSound, {}, std::nullopt},
    // (Sound cannot leave such gaps: the writer fills at most minutes with
    // silence. The Index Object's longer interval is the indexer's tests'.)
    {"a WMV save over 2 hours", Kind::kWmv, {0, 7200 * kUnitsPerSecond}, 1000, false, true},
    {"a WMV save over 20,000 s", Kind::kWmv, {0, 20000 * kUnitsPerSecond}, std::nullopt, true, true},
    {"a WMV save over 49 days", Kind::kWmv, {0, 49 * kDay}, std::nullopt, true},
};

class IndexExtent : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(AsfInit(), 1); }
  void SetUp() override {
    asf_test::ResetLibraryState();
    dir = TempDir("index-extent-" + CaseName(GetParam()));
    MakePcmType(audio, 44100, 2);
    MakeRgb24Type(video, 160, 120, 333333);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  std::string dir;
  AudioType audio;
  VideoType video;
};

TEST_P(IndexExtent, TheFileReadsCleanlyAndItsIndexCoversItAll) {
  const Case& c = GetParam();
  const std::string file = dir + (c.kind == Kind::kWmv ? "/save.wmv" : "/save.wma");
  AsfSaver* save = c.kind == Kind::kWmv ? SaveAsfStart2(file.c_str(), 0, &audio.type, &video.type, 0)
                                        : SaveAsfStart2(file.c_str(), 0, &audio.type, nullptr, 1);
  ASSERT_NE(save, nullptr);
  const std::vector<uint8_t> picture = PatternFrameDib(160, 120, 0);
  const std::vector<uint8_t> sound = ToneSamples(44100, 2, 0, 4410);
  for (LONGLONG time : c.times) {
    SCOPED_TRACE(time);
    if (c.kind == Kind::kWmv) {
      EXPECT_EQ(SaveAsfUpdateVideo2(save, picture.data(), static_cast<int>(picture.size()), time), 1);
    } else {
      EXPECT_EQ(SaveAsfUpdateAudio2(save, sound.data(), static_cast<int>(sound.size()), time), 1);
    }
  }
  EXPECT_EQ(SaveAsfEnd2(save), 1);
  EXPECT_EQ(GetFailCode(), 0) << "an index is written wherever there is media to index";

  EXPECT_EQ(FfprobeComplaints(file), "");
  EXPECT_EQ(DecodeComplaints(file), "");
  const std::string gstError = DiscovererError(file);
  if (c.times.empty()) {
    EXPECT_TRUE(gstError.empty() || gstError == kNoPayloadAnswer) << gstError;
  } else {
    EXPECT_EQ(gstError, "");
  }

  const IndexView view = ViewIndex(file);
  const bool indexed = c.intervalMs || c.longerInterval;
  EXPECT_EQ(view.seekable, indexed) << "seekable exactly when indexed";
  const std::optional<uint64_t>& interval = c.kind == Kind::kWmv ? view.simpleIntervalMs : view.indexIntervalMs;
  const std::optional<uint64_t>& other = c.kind == Kind::kWmv ? view.indexIntervalMs : view.simpleIntervalMs;
  EXPECT_FALSE(other.has_value()) << "the other kind of index";
  ASSERT_EQ(interval.has_value(), indexed);
  if (!indexed) return;
  if (c.intervalMs) {
    EXPECT_EQ(*interval, *c.intervalMs);
  }
  if (c.longerInterval) {
    EXPECT_GT(*interval, 1000u);
    EXPECT_EQ(*interval % 1000, 0u) << "whole seconds";
  }
  // Entries reach the last sample (its time plus the preroll, below 5 s).
  const uint64_t lastMs = static_cast<uint64_t>(c.times.back() / 10000);
  EXPECT_GE((view.entries - 1) * *interval, lastMs);
  EXPECT_LT((view.entries - 1) * *interval, lastMs + 5000 + *interval);
  if (c.ffmpegSeeks) {
    EXPECT_EQ(PicturesAfterSeeking(file, c.times.back() / 1e7 - 1), 1);
  }
  // Smaller than the file's media, as an index must be.
  EXPECT_LT(view.entries * 6, std::filesystem::file_size(file));
}

INSTANTIATE_TEST_SUITE_P(Saves, IndexExtent, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

}  // namespace
