// Sample times anywhere in the 64-bit range: before the start of the file is
// its start, past what the file's millisecond fields hold is refused (the
// sample alone: the save goes on), and nothing on the way overflows.
#include "writer_support.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

using namespace writer_test;

namespace {

TEST(WriterTimes, EdgesOfTheRangeAreWrittenAtZeroOrRefused) {
  // The preroll of this save is its 3000 ms buffer window; the last time a
  // payload's 32-bit millisecond field holds, with it, is this. A sample
  // must end by then (a picture lasts 1/30 s, the sound 0.1 s).
  constexpr int64_t kLatest = (int64_t{UINT32_MAX} - 3000) * 10000 + 9999;
  struct Row {
    int64_t time;
    HRESULT expected;
  };
  const Row rows[] = {
      {INT64_MIN, S_OK}, {-1, S_OK}, {0, S_OK}, {kLatest - 10000000, S_OK}, {kLatest, E_INVALIDARG}, {INT64_MAX, E_INVALIDARG},
  };
  const std::string dir = interop::TempDir("writer-times");
  SaveSettings settings;
  settings.video = VideoSettings{};
  for (DWORD input : {0u, 1u}) {
    for (const Row& row : rows) {
      SCOPED_TRACE("input " + std::to_string(input) + " at " + std::to_string(row.time));
      const std::string file = dir + "/times.wmv";
      wm::ComPtr<IWMWriter> writer;
      ASSERT_EQ(ConfigureWriter(file, settings, writer), S_OK);
      ASSERT_EQ(writer->BeginWriting(), S_OK);
      const std::vector<uint8_t> sample =
          input == 1 ? PatternFrame(Layout::kRgb24, 320, 240, 0) : ToneFrames(44100, 2, 16, 0, 4410);
      EXPECT_EQ(WriteBytes(writer.get(), input, sample, row.time), row.expected);
      // A refused sample is not a failure of the save.
      EXPECT_EQ(WriteBytes(writer.get(), input, sample, 0), S_OK);
      EXPECT_EQ(writer->EndWriting(), S_OK);
      const auto streams = interop::ProbeStreams(file);
      ASSERT_EQ(streams.size(), 2u);
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
