// Files written through the writer's interfaces, checked by independent
// readers: ffprobe/ffmpeg, GStreamer's demuxer, mediainfo and exiftool.
#include "writer_support.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace writer_test;
using interop::Quote;
using interop::RunCommand;

namespace {

// A missing key gives NAN, which compares false with everything, so an EXPECT_NEAR on it fails
// instead of passing on a default of 0.
double Number(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? NAN : std::atof(it->second.c_str());
}

// Returned as a copy, because the list that was probed ends with this function. Without a stream
// of the type the map is empty, and the tests' lookups with [] then read empty strings that fail
// their comparisons.
std::map<std::string, std::string> StreamOfType(const std::string& file, const std::string& type) {
  const auto streams = interop::ProbeStreams(file);
  const auto* stream = interop::StreamOfType(streams, type);
  return stream ? *stream : std::map<std::string, std::string>{};
}

// Mean PSNR of the decoded pictures against the pattern they were made from.
double MeanPsnr(const std::string& file, int width, int height, int frames) {
  auto decoded = interop::DecodeVideoRgb(file, width, height);
  // Lost pictures count as 0 dB rather than being left out of the mean, so a short decode of the
  // save cannot pass on the quality of the pictures that are left. Pictures beyond `frames` are
  // not looked at.
  if (static_cast<int>(decoded.size()) < frames) return 0;
  double sum = 0;
  for (int i = 0; i < frames; ++i) {
    auto source = interop::PatternFrameRgb(width, height, i);
    sum += interop::Psnr(decoded[i].data(), source.data(), source.size());
  }
  return sum / frames;
}

// The same pictures through ffmpeg's own encoder of the same codec and rate,
// given the writer's input: the DIB's BGR pixels, rows in display order.
double ReferencePsnr(const std::string& dir, int width, int height, int frames, int bitrate) {
  const std::string raw = dir + "/source.bgr", ref = dir + "/reference.wmv";
  {
    // The stream lives in its own block so that it is flushed and closed before ffmpeg opens the
    // raw file.
    std::ofstream out(raw, std::ios::binary);
    // A DIB row is padded to a multiple of four bytes: 322 pixels take 966 bytes and a stride of
    // 968. The stride finds the row, but only width * 3 bytes of it are written, since ffmpeg's
    // raw bgr24 has no padding.
    const int stride = (width * 3 + 3) & ~3;
    for (int i = 0; i < frames; ++i) {
      auto dib = interop::PatternFrameDib(width, height, i);
      // The DIB is stored bottom row first, so the last row in memory is the top of the picture.
      for (int y = height - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(dib.data() + static_cast<size_t>(y) * stride), width * 3);
    }
  }
  // The raw file has no header, so its pixel format, size and rate must be given before -i, where
  // they describe the input.
  RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(width) + "x" +
             std::to_string(height) + " -r 30 -i " + Quote(raw) + " -c:v wmv2 -b:v " + std::to_string(bitrate) +
             " " + Quote(ref));
  return MeanPsnr(ref, width, height, frames);
}

std::string Discover(const std::string& file) {
  std::string text;
  RunCommand("gst-discoverer-1.0 -v " + Quote(file), &text);
  return text;
}

// Default settings save sound alone, as the WMA test uses them. Setting the video adds a second
// stream, so these saves hold both.
SaveSettings VideoSave(double seconds) {
  SaveSettings settings;
  settings.video = VideoSettings{};
  settings.seconds = seconds;
  return settings;
}

}  // namespace

TEST(WriterFiles, WmvIsReadByEveryReaderWithItsFramesPicturesAndAttributes) {
  const std::string dir = interop::TempDir("writer-wmv");
  const std::string file = dir + "/clip.wmv";
  SaveSettings settings = VideoSave(3.0);
  // The values spelled out as bytes are little-endian and fill the whole width of their type:
  // eight bytes for the QWORD, two for the WORD, four for the BOOL.
  settings.attributes = {StringAttribute(u"Title", u"Clip title"), StringAttribute(u"Author", u"Clip author"),
                     StringAttribute(u"Copyright", u"Clip copyright"),
                     StringAttribute(u"Description", u"Clip description"), StringAttribute(u"Rating", u"Clip rating"),
                     DwordAttribute(u"AspectRatioX", 4), DwordAttribute(u"AspectRatioY", 3),
                     {u"TestQword", WMT_TYPE_QWORD, {0x00, 0x10, 0, 0x10, 0, 0, 0, 0}},
                     {u"TestWord", WMT_TYPE_WORD, {0x34, 0x12}},
                     {u"TestBool", WMT_TYPE_BOOL, {1, 0, 0, 0}},
                     {u"TestBinary", WMT_TYPE_BINARY, {1, 2, 3}}};
  SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.begin, S_OK);
  ASSERT_EQ(saved.end, S_OK);
  ASSERT_EQ(saved.failedWrites, 0);
  ASSERT_EQ(saved.videoFrames, 90);

  auto video = StreamOfType(file, "video");
  auto audio = StreamOfType(file, "audio");
  EXPECT_EQ(video["codec_name"], "wmv2");
  EXPECT_EQ(video["width"], "320");
  EXPECT_EQ(video["height"], "240");
  EXPECT_EQ(video["nb_read_frames"], "90");
  EXPECT_EQ(audio["codec_name"], "wmav2");
  EXPECT_EQ(audio["sample_rate"], "44100");
  EXPECT_EQ(audio["channels"], "2");
  // One picture's time either way, since the end may be counted from the start or the end of the
  // last picture, and a microsecond for rounding in the printed text.
  EXPECT_NEAR(Number(interop::ProbeFormat(file), "duration"), 3.0, 1.0 / 30 + 1e-6);

  // Flipped pictures or swapped colours would cost far more than 0.5 dB.
  const double ours = MeanPsnr(file, 320, 240, 90);
  // The bound is relative: ffmpeg's result shows what the codec can reach on this pattern at this
  // rate, so no fixed figure has to be kept in step with the pattern.
  const double reference = ReferencePsnr(dir, 320, 240, 90, 500000);
  EXPECT_GE(ours, reference - 0.5) << "ours " << ours << " dB, ffmpeg's " << reference << " dB";

  const std::string discovered = Discover(file);
  EXPECT_NE(discovered.find("video/x-wmv"), std::string::npos) << discovered;
  EXPECT_NE(discovered.find("audio/x-wma"), std::string::npos) << discovered;
  // The frame rate comes from the stream's average time per frame.
  EXPECT_NE(discovered.find("Frame rate: 10000000/333333"), std::string::npos) << discovered;
  EXPECT_NE(discovered.find("Duration: 0:00:03"), std::string::npos) << discovered;

  std::string info;
  RunCommand("mediainfo --Inform='Video;%Format%|%Width%|%Height%|%FrameCount%' " + Quote(file), &info);
  // Trailing newlines are cut off. On empty output find_last_not_of gives npos, npos + 1 wraps to
  // 0, and the comparison fails on an empty string without substr throwing.
  EXPECT_EQ(info.substr(0, info.find_last_not_of("\n") + 1), "WMV2|320|240|90") << info;

  auto tags = interop::ExifTags(file);
  EXPECT_EQ(tags["Title"], "Clip title");
  EXPECT_EQ(tags["Author"], "Clip author");
  EXPECT_EQ(tags["Copyright"], "Clip copyright");
  EXPECT_EQ(tags["Description"], "Clip description");
  EXPECT_EQ(tags["Rating"], "Clip rating");
  EXPECT_EQ(tags["AspectRatioX"], "4");
  EXPECT_EQ(tags["AspectRatioY"], "3");
  // Typed values keep their types: ffmpeg shows the numbers they hold (of a
  // QWORD only the lower 32 bits).
  auto format = interop::ProbeFormat(file);
  // The bytes 00 10 00 10 read little-endian are 0x10001000, which is 268439552. The upper four
  // bytes are zero, so the lower half is the whole value.
  EXPECT_EQ(format["TAG:TestQword"], "268439552");
  // 34 12 is 0x1234, which is 4660; swapped bytes would show as 13330.
  EXPECT_EQ(format["TAG:TestWord"], "4660");
  EXPECT_EQ(format["TAG:TestBool"], "1");
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

TEST(WriterFiles, WmaIsReadByEveryReader) {
  const std::string dir = interop::TempDir("writer-wma");
  const std::string file = dir + "/sound.wma";
  SaveSettings settings;
  settings.audio->sampleRate = 32000;
  settings.audio->channels = 1;
  settings.audio->bitrate = 32000;
  settings.seconds = 3.0;
  settings.attributes = {StringAttribute(u"Title", u"Sound title")};
  SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.begin, S_OK);
  ASSERT_EQ(saved.end, S_OK);

  auto streams = interop::ProbeStreams(file);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["codec_name"], "wmav2");
  EXPECT_EQ(streams[0]["sample_rate"], "32000");
  EXPECT_EQ(streams[0]["channels"], "1");
  EXPECT_NEAR(Number(interop::ProbeFormat(file), "duration"), 3.0, 0.01);
  // The whole tone decodes: 3 s of samples, give or take a packet.
  std::string samples;
  RunCommand("ffmpeg -v error -i " + Quote(file) + " -f s16le -ac 1 - | wc -c", &samples);
  // Mono 16-bit sound has two bytes a sample, so half the byte count is the number of samples: 3 s
  // at 32000 Hz make 96000.
  EXPECT_NEAR(std::atof(samples.c_str()) / 2, 96000, 2048 + 1);

  const std::string discovered = Discover(file);
  EXPECT_NE(discovered.find("audio/x-wma"), std::string::npos) << discovered;
  EXPECT_NE(discovered.find("Duration: 0:00:03.0"), std::string::npos) << discovered;
  std::string info;
  RunCommand("mediainfo --Inform='Audio;%Format%|%SamplingRate%|%Channels%' " + Quote(file), &info);
  EXPECT_EQ(info.substr(0, info.find_last_not_of("\n") + 1), "WMA|32000|1") << info;
  EXPECT_EQ(interop::ExifTags(file)["Title"], "Sound title");
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

namespace {
// Pictures that keep the encoder busy: the pattern under fresh noise.
std::vector<uint8_t> BusyFrame(int width, int height, int frame) {
  std::vector<uint8_t> dib = interop::PatternFrameDib(width, height, frame);
  // Each picture starts from its own seed, so the noise cannot be predicted from the picture
  // before, yet every run makes the same pictures. The seed must not be 0, where the xorshift
  // below would stay for good.
  uint32_t seed = 2463534242u + static_cast<uint32_t>(frame) * 7919u;
  for (uint8_t& b : dib) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    // seed % 17 is 0 to 16, so the noise is -8 to 8. The sum is made in int, where it can leave
    // the byte's range, and then clamped: 250 + 8 becomes 255 instead of wrapping to 2.
    b = static_cast<uint8_t>(std::clamp(int(b) + int(seed % 17) - 8, 0, 255));
  }
  return dib;
}

// Bits per second of each stream's packets, by stream type.
std::map<std::string, double> StreamRates(const std::string& file, double seconds) {
  std::string text;
  RunCommand("ffprobe -v error -show_entries packet=codec_type,size -of csv=p=0 " + Quote(file), &text);
  std::map<std::string, double> bytes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto comma = line.find(',');
    // A line reads like "video,1234": the type up to the comma is the key, and the size after it
    // is added to that type's total.
    if (comma != std::string::npos) bytes[line.substr(0, comma)] += std::atof(line.c_str() + comma + 1);
  }
  // 500000 bytes over 10 s become 400000 bits per second.
  for (auto& [type, b] : bytes) b = b * 8 / seconds;
  return bytes;
}
}  // namespace

TEST(WriterFiles, EachStreamKeepsItsBitRateOverTenSeconds) {
  const std::string dir = interop::TempDir("writer-rate");
  const std::string file = dir + "/rate.wmv";
  SaveSettings settings = VideoSave(10.0);
  settings.video->bitrate = 400000;
  settings.audio->bitrate = 64000;
  // Noisy pictures give the encoder something to spend the rate on, which the lower bound below
  // depends on.
  settings.videoFrames = [](int frame) { return BusyFrame(320, 240, frame); };
  SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.end, S_OK);
  auto rates = StreamRates(file, 10.0);
  // Within 10 % either way, 360000 to 440000. A stream without packets reads as 0 and fails.
  EXPECT_NEAR(rates["video"], 400000, 40000);
  EXPECT_NEAR(rates["audio"], 64000, 6400);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

namespace {
// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit by itself).
int InChild(const std::function<int()>& body) {
  // Limits and signal settings made in `body` end with the child. _exit skips the exit handlers
  // and does not flush stdio buffers copied from the parent a second time.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double LastPacketTime(const std::string& file) {
  std::string text;
  RunCommand("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + Quote(file), &text);
  double last = -1;
  std::istringstream lines(text);
  std::string line;
  // The streams' packets are interleaved, so the last line need not hold the latest time and the
  // maximum is kept. A file without packets gives -1.
  while (std::getline(lines, line))
    if (!line.empty()) last = std::max(last, std::atof(line.c_str()));
  return last;
}
}  // namespace

TEST(WriterFiles, SaveKilledAfterTwoSecondsLeavesAReadableFile) {
  const std::string dir = interop::TempDir("writer-killed");
  const std::string file = dir + "/killed.wmv";
  // Forked here and not through InChild, which waits for the child to end: the parent needs the
  // pid to kill the save while it runs.
  pid_t pid = ::fork();
  if (pid == 0) {
    SaveSettings settings = VideoSave(3600.0);  // far more than two seconds can write
    RunSave(file, settings);
    ::_exit(0);
  }
  ::sleep(2);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Shows that the kill cut the save short; a save that had ended by itself would have exited
  // normally.
  ASSERT_TRUE(WIFSIGNALED(status));

  // EndWriting never ran, so the readers have only the header and packets that were written along
  // the way.
  auto streams = interop::ProbeStreams(file, false);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_GE(LastPacketTime(file), 1.0);
  // The pictures up to the last complete packet decode: at least a second of them.
  auto counted = interop::ProbeStreams(file, true);
  for (auto& stream : counted)
    if (stream["codec_type"] == "video") {
      EXPECT_GE(std::atoi(stream["nb_read_frames"].c_str()), 30);
    }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

TEST(WriterFiles, WriteErrorMakesEndWritingFail) {
  const std::string dir = interop::TempDir("writer-fsize");
  const std::string file = dir + "/limited.wmv";
  // The save runs in a child because the lowered limit would otherwise hold for all later tests.
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // 262144 bytes over 10 s are about 210 kbit/s, so the save meets the limit only if its streams
    // together carry more than that.
    rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    SaveSettings settings = VideoSave(10.0);
    SaveResult saved = RunSave(file, settings);
    // A failed start has its own status, so it is not mistaken for the late failure this test is
    // about.
    if (saved.begin != S_OK) return 2;
    return FAILED(saved.end) ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: EndWriting reported success, 2: BeginWriting failed";
  std::filesystem::remove_all(dir);
}

// Key frame intervals are encoded in turns by two encoders (on machines with
// the processors for it) and put back in order: every interval starts with a
// key frame, the pictures come out in time order and all of them decode.
TEST(WriterFiles, KeyFrameIntervalsComeOutInOrderStartingWithKeyFrames) {
  const std::string dir = interop::TempDir("writer-intervals");
  const std::string file = dir + "/intervals.wmv";
  // Twelve intervals of 30 pictures make the 360 counted below, with many joins between intervals
  // to get wrong.
  SaveSettings settings = VideoSave(12.0);
  settings.video->width = 160;
  settings.video->height = 120;
  settings.video->keyFrameSpacing = 10000000;  // 1 s: 30 pictures
  SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.end, S_OK);
  std::string text;
  RunCommand("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 " + Quote(file), &text);
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  double last = -1;
  while (std::getline(lines, line)) {
    // A line holds the time, a comma and the flags; atof stops at the comma, and a K among the
    // flags marks a key frame.
    const double pts = std::atof(line.c_str());
    const bool key = line.find('K') != std::string::npos;
    // Strictly later, so a repeated time fails as well as a step back. Starting from -1 lets the
    // first picture be at 0.
    EXPECT_GT(pts, last) << "picture " << n;
    // Pictures 0, 30, 60 and so on to 330 must be key frames; others may be.
    if (n % 30 == 0) {
      EXPECT_TRUE(key) << "picture " << n << " starts an interval";
    }
    last = pts;
    ++n;
  }
  EXPECT_EQ(n, 360);
  std::string errors;
  // ffmpeg's messages are sent to standard output, where `errors` collects them, so one complaint
  // about any picture fails the test.
  RunCommand("ffmpeg -v error -i " + Quote(file) + " -f null - 2>&1 | cat", &errors);
  EXPECT_EQ(errors, "");
  // Picture n is compared with pattern picture n, so intervals put back in the wrong order would
  // lower the mean even if their times ran on correctly.
  EXPECT_GE(MeanPsnr(file, 160, 120, 360), 35.0);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}
