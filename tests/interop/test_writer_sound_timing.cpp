// Sound comes out of the file at the time it went in: a click the host
// delivers at a known time is heard at that time in ffmpeg's decode, counted
// from the time of the host's first sample, and nothing at the start is lost
// to the codec's overlapping frames. Sound follows the host's times across
// gaps and repeats, and in every order a host delivers the two streams both
// reach the file whole, at their times.
#include "writer_support.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// --- sound that follows its times ---------------------------------------------

namespace {

int BytesPerSecond(int bits) { return kRate * kChannels * bits / 8; }

// Silence with clicks, or a quiet 440 Hz tone under them (`background` its
// amplitude), as the host's bytes of 16 or 8 bits.
std::vector<uint8_t> ClickBytes(double seconds, const std::vector<int>& clickMs, int background = 0, int bits = 16) {
  std::vector<int16_t> pcm = Clicks(static_cast<int>(seconds * kRate), clickMs);
  for (size_t i = 0; background && i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(pcm[i] + std::lround(background * std::sin(2 * M_PI * 440.0 * (i / kChannels) / kRate)));
  std::vector<uint8_t> bytes(pcm.size() * bits / 8);
  if (bits == 16) std::memcpy(bytes.data(), pcm.data(), bytes.size());
  for (size_t i = 0; bits == 8 && i < pcm.size(); ++i) bytes[i] = static_cast<uint8_t>((pcm[i] >> 8) + 128);
  return bytes;
}

enum class Times { kExact, kMilliseconds };
enum class Edit { kNone, kGap, kRepeat };

// One buffer as the host delivers it: bytes [offset, offset + size) of its
// sound at `time`.
struct Buffer {
  size_t offset = 0, size = 0;
  int64_t time = 0;
};

int64_t TimeOfByte(size_t offset, int bytesPerSecond, Times times) {
  const int64_t exact = static_cast<int64_t>(offset) * 10000000 / bytesPerSecond;
  return times == Times::kExact ? exact : (exact + 5000) / 10000 * 10000;
}

// The host's sound in buffers of `chunk` bytes. With a gap, the buffers that
// start in [from, to) never come; with a repeat, they come again once the
// first buffer after them has come.
std::vector<Buffer> Plan(size_t total, size_t chunk, int bytesPerSecond, Times times, Edit edit = Edit::kNone,
                         int64_t from = 0, int64_t to = 0) {
  std::vector<Buffer> plan, again;
  bool repeated = false;
  for (size_t offset = 0; offset < total; offset += chunk) {
    const Buffer b{offset, std::min(chunk, total - offset), TimeOfByte(offset, bytesPerSecond, times)};
    const int64_t exact = TimeOfByte(offset, bytesPerSecond, Times::kExact);
    const bool inside = exact >= from && exact < to;
    if (edit == Edit::kGap && inside) continue;
    if (edit == Edit::kRepeat && inside) again.push_back(b);
    plan.push_back(b);
    if (edit == Edit::kRepeat && !repeated && exact < to && exact + int64_t(b.size) * 10000000 / bytesPerSecond >= to) {
      plan.insert(plan.end(), again.begin(), again.end());
      repeated = true;
    }
  }
  return plan;
}

HRESULT Deliver(IWMWriter* writer, DWORD input, const std::vector<uint8_t>& sound, const Buffer& b) {
  return WriteBytes(writer, input, std::vector<uint8_t>(sound.begin() + b.offset, sound.begin() + b.offset + b.size),
                    b.time);
}

// The loudest decoded sample more than `clearMs` away from every one of
// clickMs.
int LoudestElsewhere(const Decoded& d, const std::vector<double>& clickMs, double clearMs) {
  const double firstMs = d.firstTime * 1000;
  int loudest = 0;
  for (size_t i = 0; i < d.samples.size(); ++i) {
    const double ms = firstMs + i * 1000.0 / kRate;
    if (std::any_of(clickMs.begin(), clickMs.end(), [&](double c) { return std::abs(ms - c) <= clearMs; })) continue;
    loudest = std::max(loudest, std::abs(int(d.samples[i])));
  }
  return loudest;
}

struct FollowCase {
  const char* name;
  size_t chunk;  // bytes per buffer
  Times times;
  Edit edit;
  int background;       // amplitude of the tone under the clicks
  bool byteRateAgrees;  // false: the input says 0 bytes per second
  double withinMs;      // how close to its time each click is heard
  int bits = 16;
};

const std::vector<int> kClicksMs = {2000, 4200, 7000};
constexpr double kSeconds = 10;
constexpr int64_t kFrom = 40000000, kTo = 45000000;  // 4.0 to 4.5 s

// 4096 bytes are 23 ms. Of the buffers sent again, the last overlaps what
// the stream holds by less than 40 ms, as a jittering host's would: it is
// kept, and the sound after it runs that much late.
const FollowCase kFollowCases[] = {
    {"Smooth", 4096, Times::kExact, Edit::kNone, 0, true, 1},
    {"HalfSecondGapAt4s", 4096, Times::kExact, Edit::kGap, 0, true, 1},
    // Silence of 8 bits is 0x80.
    {"HalfSecondGapIn8BitSound", 2048, Times::kExact, Edit::kGap, 0, true, 1, 8},
    {"From4To4_5sTwice", 4096, Times::kExact, Edit::kRepeat, 0, true, 40},
    {"TimesRoundedToTheMillisecond", 4096, Times::kMilliseconds, Edit::kNone, 0, true, 1},
    {"GapWithTimesRoundedToTheMillisecond", 4096, Times::kMilliseconds, Edit::kGap, 0, true, 1},
    {"RepeatInBuffersOf100ms", 17640, Times::kExact, Edit::kRepeat, 0, true, 1},
    // 100 ms and a byte: all but one in four buffers end inside a sample
    // frame, and the frames of those sent again are dropped whole.
    {"RepeatOfBuffersThatSplitFrames", 17641, Times::kExact, Edit::kRepeat, 1000, true, 1},
    // Times that do not come from the count are not followed: all the sound
    // is kept, end to end, as it came.
    {"GapWithAByteRateOf0", 4096, Times::kExact, Edit::kGap, 0, false, 1},
    {"RepeatWithAByteRateOf0", 4096, Times::kExact, Edit::kRepeat, 0, false, 1},
};

class WriterSoundFollowsTimes : public ::testing::TestWithParam<FollowCase> {};

TEST_P(WriterSoundFollowsTimes, ClickIsHeardAtItsTime) {
  const FollowCase& c = GetParam();
  const std::string dir = interop::TempDir("writer-sound-follows");
  const std::string file = dir + "/follows.wma";
  SaveSettings settings;
  settings.audioInput = PcmInputType(kRate, kChannels, c.bits);
  if (!c.byteRateAgrees) {
    const DWORD zero = 0;
    std::memcpy(settings.audioInput->format.data() + offsetof(WAVEFORMATEX, nAvgBytesPerSec), &zero, sizeof zero);
  }
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(file, settings, writer), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  const int bytesPerSecond = BytesPerSecond(c.bits);
  const std::vector<uint8_t> sound = ClickBytes(kSeconds, kClicksMs, c.background, c.bits);
  const std::vector<Buffer> plan = Plan(sound.size(), c.chunk, bytesPerSecond, c.times, c.edit, kFrom, kTo);
  for (const Buffer& b : plan) ASSERT_EQ(Deliver(writer.get(), 0, sound, b), S_OK) << "buffer at " << b.time;
  ASSERT_EQ(writer->EndWriting(), S_OK);
  writer = {};

  // Where the clicks delivered are heard: each at its time, or, counted
  // on, each delivery where the count of the bytes before it puts it.
  std::vector<double> heard;
  for (int ms : kClicksMs) {
    const size_t at = static_cast<size_t>(ms) * kRate / 1000 * kChannels * c.bits / 8;
    size_t counted = 0;
    for (const Buffer& b : plan) {
      if (at >= b.offset && at < b.offset + b.size) {
        heard.push_back(c.byteRateAgrees ? ms + 0.5 : (counted + at - b.offset) * 1000.0 / bytesPerSecond + 0.5);
        if (c.byteRateAgrees) break;
      }
      counted += b.size;
    }
  }
  size_t carried = 0;
  for (const Buffer& b : plan) carried += b.size;
  const double seconds = c.byteRateAgrees ? kSeconds : carried / double(bytesPerSecond);

  const Decoded decoded = Decode(file);
  ASSERT_FALSE(decoded.samples.empty());
  ASSERT_EQ(heard.size(), c.edit == Edit::kGap ? 2u : c.edit == Edit::kRepeat && !c.byteRateAgrees ? 4u : 3u);
  for (double ms : heard) EXPECT_NEAR(LoudestMs(decoded, ms), ms, c.withinMs) << "click to be heard at " << ms << " ms";
  // Nothing else is loud: no click twice, none where it should not be, no
  // bytes out of step.
  EXPECT_LT(LoudestElsewhere(decoded, heard, c.withinMs + 25), c.background + 1500);
  EXPECT_NEAR(decoded.samples.size() / double(kRate), seconds, 2048.0 / kRate);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, WriterSoundFollowsTimes, ::testing::ValuesIn(kFollowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A gap is filled with silence up to 5 minutes; a buffer further ahead of
// where its stream has got to is refused alone (the save goes on), so a wild
// time never means endless silence. Sound whose times are not followed
// takes any time.
TEST(WriterSoundGaps, BeyondFiveMinutesABufferIsRefusedAlone) {
  constexpr int64_t kSecond = 10000000;
  constexpr int64_t kFiveMinutes = 300 * kSecond;
  // The save's preroll is its 3000 ms buffer window: the last time the
  // file's millisecond fields hold.
  constexpr int64_t kLatest = (int64_t{UINT32_MAX} - 3000) * 10000;
  struct Row {
    const char* name;
    bool byteRateAgrees;
    int64_t second;  // the second buffer's time; the first is at 0
    HRESULT expected;
    double seconds;  // how long the file's sound lasts
  };
  const Row rows[] = {
      {"just past five minutes", true, kSecond / 10 + kFiveMinutes + kSecond / 10, E_INVALIDARG, 0.2},
      {"near the last time the file holds", true, kLatest - kSecond, E_INVALIDARG, 0.2},
      {"just within five minutes", true, kSecond / 10 + kFiveMinutes - kSecond / 10, S_OK, 300.1},
      {"a byte rate of 0", false, kSecond / 10 + 2 * kFiveMinutes, S_OK, 0.3},
  };
  const std::string dir = interop::TempDir("writer-sound-gaps");
  const std::vector<uint8_t> tenth = ClickBytes(0.1, {});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir + "/gaps.wma";
    SaveSettings settings;
    settings.audioInput = PcmInputType(kRate, kChannels, 16);
    if (!row.byteRateAgrees) {
      const DWORD zero = 0;
      std::memcpy(settings.audioInput->format.data() + offsetof(WAVEFORMATEX, nAvgBytesPerSec), &zero, sizeof zero);
    }
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(ConfigureWriter(file, settings, writer), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    ASSERT_EQ(WriteBytes(writer.get(), 0, tenth, 0), S_OK);
    EXPECT_EQ(WriteBytes(writer.get(), 0, tenth, row.second), row.expected);
    // The stream goes on where it was.
    EXPECT_EQ(WriteBytes(writer.get(), 0, tenth, kSecond / 10), S_OK);
    EXPECT_EQ(writer->EndWriting(), S_OK);
    writer = {};
    const auto streams = interop::ProbeStreams(file, false);
    const auto* sound = interop::StreamOfType(streams, "audio");
    ASSERT_NE(sound, nullptr);
    EXPECT_NEAR(std::atof(sound->at("duration").c_str()), row.seconds, 0.06);
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace

// --- every delivery order --------------------------------------------------------

namespace {

enum class Order { kPicturesFirst, kSoundFirst, kBursts, kPaced };

struct OrderCase {
  const char* name;
  Order order;
  bool writtenEarly;  // the muxer's limits so low that it writes a leading stream without the other
  bool pictureGap;    // the pictures from 3.0 to 3.5 s never come
};

const OrderCase kOrderCases[] = {
    {"PicturesFirst", Order::kPicturesFirst, false, false},
    {"PicturesFirstWrittenEarly", Order::kPicturesFirst, true, false},
    {"SoundFirst", Order::kSoundFirst, false, false},
    {"SoundFirstWrittenEarly", Order::kSoundFirst, true, false},
    {"BurstsOf3s", Order::kBursts, false, false},
    {"BurstsOf3sWrittenEarly", Order::kBursts, true, false},
    {"PacedAsVideoFastSays", Order::kPaced, false, false},
    {"PacedWithAGapInThePictures", Order::kPaced, false, true},
    {"SoundFirstWithAGapInThePicturesWrittenEarly", Order::kSoundFirst, true, true},
};

class WriterDeliveryOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(WriterDeliveryOrder, EveryPictureAndAllTheSoundAtTheirTimes) {
  const OrderCase& c = GetParam();
  constexpr double kSeconds = 8;
  const std::string dir = interop::TempDir("writer-delivery-order");
  const std::string file = dir + "/order.wmv";
  SaveSettings settings;
  settings.video = VideoSettings{};
  const int64_t frameTime = settings.video->frameTime;
  if (c.writtenEarly) {
    settings.muxerLimits.forceBytes = 64u << 10;
    settings.muxerLimits.forceFrames = 16;
    settings.muxerLimits.forceSpan = 10000000;
  }
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(file, settings, writer), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);

  std::vector<int64_t> pictures;
  for (int64_t n = 0; n * frameTime < kSeconds * 1e7; ++n)
    if (!c.pictureGap || n * frameTime < 30000000 || n * frameTime >= 35000000) pictures.push_back(n * frameTime);
  const std::vector<int> clicksMs = {500, 1700, 2900, 4100, 5300, 6500, 7700};
  const std::vector<uint8_t> sound = ClickBytes(kSeconds, clicksMs);
  const std::vector<Buffer> buffers = Plan(sound.size(), 4096, BytesPerSecond(16), Times::kExact);

  // The order: (true, i) is picture i, (false, j) sound buffer j.
  std::vector<std::pair<bool, size_t>> order;
  auto picturesIn = [&](int64_t from, int64_t to) {
    for (size_t i = 0; i < pictures.size(); ++i)
      if (pictures[i] >= from && pictures[i] < to) order.push_back({true, i});
  };
  auto soundIn = [&](int64_t from, int64_t to) {
    for (size_t j = 0; j < buffers.size(); ++j)
      if (buffers[j].time >= from && buffers[j].time < to) order.push_back({false, j});
  };
  switch (c.order) {
    case Order::kPicturesFirst: picturesIn(0, INT64_MAX), soundIn(0, INT64_MAX); break;
    case Order::kSoundFirst: soundIn(0, INT64_MAX), picturesIn(0, INT64_MAX); break;
    case Order::kBursts:
      for (int64_t from = 0; from < kSeconds * 1e7; from += 30000000)
        picturesIn(from, from + 30000000), soundIn(from, from + 30000000);
      break;
    case Order::kPaced:
      // Sound while its next time is at or before the pictures' next time.
      for (size_t i = 0, j = 0; i < pictures.size() || j < buffers.size();) {
        const bool sound = j < buffers.size() && (i == pictures.size() || buffers[j].time <= pictures[i]);
        order.push_back({!sound, sound ? j++ : i++});
      }
      break;
  }
  for (const auto& [picture, k] : order) {
    if (picture) {
      ASSERT_EQ(WriteBytes(writer.get(), 1, PatternFrame(settings.videoLayout, 320, 240, int(pictures[k] / frameTime)),
                           pictures[k]),
                S_OK);
    } else {
      ASSERT_EQ(Deliver(writer.get(), 0, sound, buffers[k]), S_OK);
    }
  }
  ASSERT_EQ(writer->EndWriting(), S_OK);
  writer = {};

  const std::vector<double> times = interop::PictureTimes(file);
  ASSERT_EQ(times.size(), pictures.size());
  for (size_t i = 0; i < times.size(); ++i) ASSERT_NEAR(times[i], pictures[i] / 1e7, 0.0015) << "picture " << i;
  const auto streams = interop::ProbeStreams(file);
  const auto* video = interop::StreamOfType(streams, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(std::atoi(video->at("nb_read_frames").c_str()), int(pictures.size())) << "pictures decoded";

  const Decoded decoded = Decode(file);
  std::vector<double> heard;
  for (int ms : clicksMs) {
    heard.push_back(ms + 0.5);
    EXPECT_NEAR(LoudestMs(decoded, ms + 0.5), ms + 0.5, 1.0) << "click at " << ms << " ms";
  }
  EXPECT_LT(LoudestElsewhere(decoded, heard, 25), 1500);
  EXPECT_NEAR(decoded.samples.size() / double(kRate), kSeconds, 2048.0 / kRate);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Orders, WriterDeliveryOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The end's check that the file carries exactly the sound the stream took
// holds at every ratio of the host's rate to the stream's, with gaps filled
// and repeats dropped: a save that lost nothing never fails it.
TEST(WriterSoundCount, EveryRateRatioPassesTheEndsCheck) {
  struct Row {
    int hostRate, streamRate, channels;
  };
  const Row rows[] = {{384000, 8000, 1}, {384000, 48000, 2}, {8000, 48000, 2}, {192000, 11025, 1},
                      {44100, 8000, 1},  {8000, 8000, 1},    {12345, 44100, 2}, {44100, 44100, 2}};
  const std::string dir = interop::TempDir("writer-sound-count");
  for (const Row& r : rows) {
    for (bool edits : {false, true}) {
      SCOPED_TRACE(std::to_string(r.hostRate) + " Hz into " + std::to_string(r.streamRate) + " Hz" +
                   (edits ? ", with gaps and repeats" : ""));
      SaveSettings settings;
      settings.audio->sampleRate = r.streamRate;
      settings.audio->channels = r.channels;
      settings.audio->bitrate = 24000;
      settings.audioInput = PcmInputType(r.hostRate, 2, 16);
      wm::ComPtr<IWMWriter> writer;
      ASSERT_EQ(ConfigureWriter(dir + "/count.wma", settings, writer), S_OK);
      ASSERT_EQ(writer->BeginWriting(), S_OK);
      // Buffers of 997 frames, by number: with edits, a gap, a repeat, a gap.
      const std::vector<int64_t> smooth = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
      const std::vector<int64_t> edited = {0, 1, 2, 3, 10, 11, 12, 5, 6, 7, 13, 14, 30, 31};
      constexpr int kFrames = 997;
      for (int64_t n : edits ? edited : smooth)
        ASSERT_EQ(WriteBytes(writer.get(), 0, ToneFrames(r.hostRate, 2, 16, n * kFrames, kFrames),
                             n * kFrames * 10000000 / r.hostRate),
                  S_OK);
      EXPECT_EQ(writer->EndWriting(), S_OK);
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
