// Files written through the writer's interfaces, checked by independent
// readers: ffprobe/ffmpeg, GStreamer's demuxer, mediainfo and exiftool.
#include "test_writer_support.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace writer_test;
using interop::Quote;
using interop::RunCommand;

namespace {

double Number(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? NAN : std::atof(it->second.c_str());
}

std::map<std::string, std::string> StreamOfType(const std::string& file, const std::string& type) {
  for (auto& s : interop::ProbeStreams(file))
    if (s["codec_type"] == type) return s;
  return {};
}

// Mean PSNR of the decoded pictures against the pattern they were made from.
double MeanPsnr(const std::string& file, int width, int height, int frames) {
  auto decoded = interop::DecodeVideoRgb(file, width, height);
  if (static_cast<int>(decoded.size()) < frames) return 0;
  double sum = 0;
  for (int i = 0; i < frames; ++i) {
    auto source = interop::PatternFrameRgb(width, height, i);
    sum += interop::Psnr(decoded[i].data(), source.data(), source.size());
  }
  return sum / frames;
}

// The same pictures through ffmpeg's own encoder of the same codec and rate.
double ReferencePsnr(const std::string& dir, int width, int height, int frames, int bitrate) {
  const std::string raw = dir + "/source.rgb", ref = dir + "/reference.wmv";
  {
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < frames; ++i) {
      auto rgb = interop::PatternFrameRgb(width, height, i);
      out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
  }
  RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " + std::to_string(width) + "x" +
             std::to_string(height) + " -r 30 -i " + Quote(raw) + " -c:v wmv2 -b:v " + std::to_string(bitrate) +
             " " + Quote(ref));
  return MeanPsnr(ref, width, height, frames);
}

std::string Discover(const std::string& file) {
  std::string text;
  RunCommand("gst-discoverer-1.0 -v " + Quote(file), &text);
  return text;
}

SaveSpec VideoSave(double seconds) {
  SaveSpec spec;
  spec.video = VideoSpec{};
  spec.seconds = seconds;
  return spec;
}

}  // namespace

TEST(WriterFiles, WmvIsReadByEveryReaderWithItsFramesPicturesAndAttributes) {
  const std::string dir = interop::TempDir("writer-wmv");
  const std::string file = dir + "/clip.wmv";
  SaveSpec spec = VideoSave(3.0);
  spec.attributes = {StringAttribute(u"Title", u"Clip title"), StringAttribute(u"Author", u"Clip author"),
                     StringAttribute(u"Copyright", u"Clip copyright"),
                     StringAttribute(u"Description", u"Clip description"), StringAttribute(u"Rating", u"Clip rating"),
                     DwordAttribute(u"AspectRatioX", 4), DwordAttribute(u"AspectRatioY", 3)};
  SaveResult saved = RunSave(file, spec);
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
  EXPECT_NEAR(Number(interop::ProbeFormat(file), "duration"), 3.0, 1.0 / 30 + 1e-6);

  // Flipped pictures or swapped colours would cost far more than 0.5 dB.
  const double ours = MeanPsnr(file, 320, 240, 90);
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
  EXPECT_EQ(info.substr(0, info.find_last_not_of("\n") + 1), "WMV2|320|240|90") << info;

  auto tags = interop::ExifTags(file);
  EXPECT_EQ(tags["Title"], "Clip title");
  EXPECT_EQ(tags["Author"], "Clip author");
  EXPECT_EQ(tags["Copyright"], "Clip copyright");
  EXPECT_EQ(tags["Description"], "Clip description");
  EXPECT_EQ(tags["Rating"], "Clip rating");
  EXPECT_EQ(tags["AspectRatioX"], "4");
  EXPECT_EQ(tags["AspectRatioY"], "3");
  if (!HasFailure()) std::filesystem::remove_all(dir);
}
