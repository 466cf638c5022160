// Sound comes out of the file at the time it went in: a click the host
// delivers at a known time is heard at that time in ffmpeg's decode, counted
// from the time of the host's first sample, and nothing at the start is lost
// to the codec's overlapping frames.
#include "test_writer_support.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace writer_test;
using interop::Quote;
using interop::RunCommand;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kClickSamples = 44;  // 1 ms

// Silence with a click (1 ms of a 4 kHz tone) starting at each of clickMs.
std::vector<int16_t> Clicks(int samples, const std::vector<int>& clickMs) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples) * kChannels, 0);
  for (int ms : clickMs) {
    const int first = ms * kRate / 1000;
    for (int i = 0; i < kClickSamples && first + i < samples; ++i) {
      const auto value = static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * 4000.0 * i / kRate)));
      for (int c = 0; c < kChannels; ++c) pcm[static_cast<size_t>(first + i) * kChannels + c] = value;
    }
  }
  return pcm;
}

// The decoded sound (mono) and the presentation time of its first sample,
// seconds after the file's stream start (which is the host's first sample).
struct Decoded {
  std::vector<int16_t> samples;
  double firstTime = NAN;
};

Decoded Decode(const std::string& file) {
  Decoded out;
  std::string text;
  RunCommand("ffprobe -v error -select_streams a:0 -show_entries frame=pts_time -of csv=p=0 -read_intervals %+#1 " +
                 Quote(file),
             &text);
  out.firstTime = std::atof(text.c_str());
  const std::string raw = file + ".raw";
  RunCommand("ffmpeg -v error -y -i " + Quote(file) + " -map 0:a:0 -ac 1 -f s16le " + Quote(raw));
  std::ifstream in(raw, std::ios::binary);
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), 2)) out.samples.push_back(s);
  return out;
}

// Time (ms, from the stream's start) of the loudest decoded sample within
// `aroundMs` +- 40 ms.
double LoudestMs(const Decoded& d, double aroundMs) {
  const double firstMs = d.firstTime * 1000;
  long best = -1;
  int bestValue = -1;
  for (long i = 0; i < static_cast<long>(d.samples.size()); ++i) {
    const double ms = firstMs + i * 1000.0 / kRate;
    if (std::abs(ms - aroundMs) > 40) continue;
    if (std::abs(int(d.samples[i])) > bestValue) bestValue = std::abs(int(d.samples[i])), best = i;
  }
  return best < 0 || bestValue < 2000 ? NAN : firstMs + best * 1000.0 / kRate;
}

struct TimingCase {
  const char* name;
  bool withVideo;
  WORD formatTag;
};

class WriterSoundTiming : public ::testing::TestWithParam<TimingCase> {};

const TimingCase kTimingCases[] = {
    {"AudioOnly", false, 0x0161}, {"WithPictures", true, 0x0161}, {"Wma1AudioOnly", false, 0x0160}};

TEST_P(WriterSoundTiming, ClickIsHeardWhenTheHostDeliveredIt) {
  const TimingCase& c = GetParam();
  const std::string dir = interop::TempDir("writer-sound-timing");
  const std::string file = dir + (c.withVideo ? "/clicks.wmv" : "/clicks.wma");
  SaveSettings settings;
  settings.audio->formatTag = c.formatTag;
  if (c.withVideo) settings.video = VideoSettings{};
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(file, settings, writer), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  const std::vector<int> clicksMs = {10, 700};
  const int seconds = 1;
  const std::vector<int16_t> pcm = Clicks(seconds * kRate, clicksMs);
  const DWORD videoInput = 1;
  int frames = 0;
  // Sound in chunks of 100 ms, each followed by the pictures up to its end.
  for (int first = 0; first < seconds * kRate; first += kRate / 10) {
    const auto* begin = reinterpret_cast<const uint8_t*>(pcm.data() + static_cast<size_t>(first) * kChannels);
    std::vector<uint8_t> chunk(begin, begin + kRate / 10 * kChannels * 2);
    ASSERT_EQ(WriteBytes(writer.get(), 0, chunk, int64_t{first} * 10000000 / kRate), S_OK);
    const int64_t chunkEnd = int64_t{first + kRate / 10} * 10000000 / kRate;
    while (c.withVideo && frames * settings.video->frameTime < chunkEnd) {
      ASSERT_EQ(WriteBytes(writer.get(), videoInput, PatternFrame(settings.videoLayout, 320, 240, frames),
                           frames * settings.video->frameTime),
                S_OK);
      ++frames;
    }
  }
  ASSERT_EQ(writer->EndWriting(), S_OK);
  writer = {};

  const Decoded decoded = Decode(file);
  ASSERT_FALSE(decoded.samples.empty());
  for (int ms : clicksMs)
    EXPECT_NEAR(LoudestMs(decoded, ms + 0.5), ms + 0.5, 1.0) << c.name << ": click at " << ms << " ms";
  // The file lasts as long as the media delivered, within one sound frame.
  const double delivered = std::max<double>(seconds, frames * settings.video.value_or(VideoSettings{}).frameTime / 1e7);
  std::string duration;
  RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file), &duration);
  EXPECT_GE(std::atof(duration.c_str()), delivered - 0.001) << c.name;
  EXPECT_LE(std::atof(duration.c_str()), delivered + 2048.0 / kRate) << c.name;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WriterSoundTiming, ::testing::ValuesIn(kTimingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
