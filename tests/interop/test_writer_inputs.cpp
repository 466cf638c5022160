// What hosts deliver: every picture layout and sound format the writer
// takes, converted to the stream's format, checked by decoding the file.
#include "writer_support.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace writer_test;
using interop::Quote;
using interop::RunCommand;

namespace {

struct PictureCase {
  Layout layout;
  int width, height;  // of the input; the stream is 320x240
  double minPsnr;
};

class WriterPictureInputs : public ::testing::TestWithParam<PictureCase> {};

// A flipped, mirrored or colour-swapped picture stays near 20 dB; these
// pass at about 47 dB (24-bit DIBs, converted by the fast path that rounds
// down like ffmpeg's own conversion of them: 42 dB; 5-bit colours: 37 dB),
// scaled ones at 40 and 27 dB.
const PictureCase kPictureCases[] = {
    {Layout::kRgb24, 320, 240, 40},  {Layout::kRgb24TopDown, 320, 240, 40}, {Layout::kRgb32, 320, 240, 44},
    {Layout::kRgb555, 320, 240, 34}, {Layout::kRgb565, 320, 240, 34},       {Layout::kI420, 320, 240, 44},
    {Layout::kIyuv, 320, 240, 44},   {Layout::kYv12, 320, 240, 44},         {Layout::kYuy2, 320, 240, 44},
    {Layout::kUyvy, 320, 240, 44},   {Layout::kNv12, 320, 240, 44},
    // Scaled to the stream's size; rows of 3 x 162 bytes are padded to 488.
    {Layout::kRgb24, 640, 480, 36},  {Layout::kRgb24, 162, 120, 24},        {Layout::kYuy2, 640, 480, 36},
};

TEST_P(WriterPictureInputs, PictureDecodesAsDelivered) {
  const PictureCase& c = GetParam();
  const std::string dir = interop::TempDir("writer-picture");
  const std::string file = dir + "/picture.wmv";
  SaveSettings settings;
  settings.video = VideoSettings{};
  settings.video->bitrate = 1000000;
  settings.seconds = 0.5;
  settings.videoLayout = c.layout;
  settings.videoInput = VideoInputType(c.layout, c.width, c.height, settings.video->frameTime);
  SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.begin, S_OK) << LayoutName(c.layout);
  ASSERT_EQ(saved.end, S_OK);
  ASSERT_EQ(saved.failedWrites, 0);

  auto decoded = interop::DecodeVideoRgb(file, 320, 240);
  ASSERT_EQ(decoded.size(), 15u);
  // A scaled picture is compared at its first frame, before the pattern
  // moves by steps of the input's size.
  const int frames = c.width == 320 ? 15 : 1;
  double sum = 0;
  for (int i = 0; i < frames; ++i) {
    auto source = interop::PatternFrameRgb(320, 240, i);
    sum += interop::Psnr(decoded[i].data(), source.data(), source.size());
  }
  EXPECT_GE(sum / frames, c.minPsnr) << LayoutName(c.layout) << " " << c.width << "x" << c.height;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WriterPictureInputs, ::testing::ValuesIn(kPictureCases));

struct SoundCase {
  int sampleRate, channels, bits;
};

class WriterSoundInputs : public ::testing::TestWithParam<SoundCase> {};

const SoundCase kSoundCases[] = {{44100, 2, 16}, {48000, 2, 16}, {22050, 1, 8}, {8000, 1, 16}, {11025, 2, 8}};

// The decoded tone of the stream (44.1 kHz stereo): its length and pitch
// tell whether the sound was resampled and mixed right.
TEST_P(WriterSoundInputs, ToneKeepsItsLengthAndPitch) {
  const SoundCase& c = GetParam();
  const std::string dir = interop::TempDir("writer-sound");
  const std::string file = dir + "/sound.wma";
  SaveSettings settings;
  settings.seconds = 2.0;
  settings.audioChunkFrames = 1001;  // odd sizes: the converter carries partial frames
  settings.audioInput = PcmInputType(c.sampleRate, c.channels, c.bits);
  SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.begin, S_OK);
  ASSERT_EQ(saved.end, S_OK);

  const std::string pcm = dir + "/decoded.raw";
  RunCommand("ffmpeg -v error -y -i " + Quote(file) + " -f s16le -ac 1 " + Quote(pcm));
  std::ifstream in(pcm, std::ios::binary);
  std::vector<int16_t> samples;
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), 2)) samples.push_back(s);
  EXPECT_NEAR(static_cast<double>(samples.size()), 88200, 2 * 2048 + 1);
  // Zero crossings over the middle second: 880 for a 440 Hz tone.
  int crossings = 0;
  for (size_t i = 22050 + 1; i < 22050 + 44100 && i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 880, 10) << c.sampleRate << " Hz, " << c.channels << " ch, " << c.bits << " bit";
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterSoundInputs, ::testing::ValuesIn(kSoundCases));

}  // namespace
