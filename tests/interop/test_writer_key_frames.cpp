// The same pictures make the same key frames however many lanes encode them:
// the stream's key frame plan comes from its settings alone, and the lanes
// cut only on its boundaries. Saved with 1, 2, 4 and 7 lanes, content full
// of cuts (inside segments as well as on their boundaries) at 640x480 and
// 1280x720 (and at the small sizes of the system profiles) has a key frame
// at every boundary of the plan and at every cut,
// and nowhere else: the cuts are found in the pictures in stream order, not
// by the encoders, so every lane count writes the same key frames.
#include "writer_support.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace writer_test;

namespace {

uint32_t Hash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Scenes of 11 to 70 pictures, so the cuts fall anywhere in the 90-picture
// segments; each scene a panning checkerboard and ramp of its own, bottom-up
// RGB24 DIB rows.
class Scenes {
 public:
  Scenes(int width, int height, int pictures) : width_(width), height_(height) {
    for (int n = 0; n < pictures; n += 11 + static_cast<int>(Hash(n, 1) % 60)) starts_.push_back(n);
  }

  bool StartsScene(int n) const { return std::binary_search(starts_.begin(), starts_.end(), n); }

  std::vector<uint8_t> Dib(int n) const {
    int scene = 0;
    while (scene + 1 < static_cast<int>(starts_.size()) && starts_[scene + 1] <= n) ++scene;
    const int square = 8 + static_cast<int>(Hash(scene, 2) % 40), base = 30 + static_cast<int>(Hash(scene, 3) % 160);
    const int dx = 1 + static_cast<int>(Hash(scene, 4) % 4), t = n - starts_[size_t(scene)];
    const size_t stride = (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> dib(stride * height_);
    for (int y = 0; y < height_; ++y) {
      uint8_t* row = dib.data() + stride * (height_ - 1 - y);
      for (int x = 0; x < width_; ++x) {
        const int check = ((x + dx * t) / square + y / square) % 2 ? 40 : -40;
        const int level = std::clamp(base + check + (x + y) * 48 / (width_ + height_), 0, 255);
        row[3 * x] = static_cast<uint8_t>(level);
        row[3 * x + 1] = static_cast<uint8_t>(255 - level);
        row[3 * x + 2] = static_cast<uint8_t>((level + 96 * (scene % 3)) & 255);
      }
    }
    return dib;
  }

 private:
  int width_, height_;
  std::vector<int> starts_;  // first picture of each scene
};

// The pictures whose packets the file marks as key frames, in the file's order.
std::vector<int> KeyFrames(const std::string& file, int* pictures) {
  std::string text;
  interop::RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                          interop::Quote(file),
                      &text);
  std::istringstream lines(text);
  std::vector<int> keys;
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n)
    if (line.find('K') != std::string::npos) keys.push_back(n);
  *pictures = n;
  return keys;
}

std::string List(const std::vector<int>& v) {
  std::string s;
  for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n);
  return s;
}

TEST(WriterKeyFrames, OneTwoFourAndSevenLanesPutTheKeyFramesAtTheSamePicturesAndEveryCut) {
  struct Size {
    int width, height;
    DWORD bitrate;
  };
#ifdef ASFSAVE_SANITIZED_BUILD
  const Size sizes[] = {{640, 480, 1000000}};
  constexpr double kSeconds = 10;
#else
  const Size sizes[] = {{176, 144, 100000}, {320, 240, 300000}, {640, 480, 1000000}, {1280, 720, 2000000}};
  constexpr double kSeconds = 22;  // eight segments of the default 3 s: every lane of seven takes one
#endif
  const std::string dir = interop::TempDir("writer-key-frames");
  for (const Size& size : sizes) {
    SaveSettings settings;
    VideoSettings video;
    video.width = size.width;
    video.height = size.height;
    video.bitrate = size.bitrate;
    settings.video = video;
    settings.seconds = kSeconds;
    const int pictures = static_cast<int>(kSeconds * 30);
    const Scenes scenes(size.width, size.height, pictures);
    settings.videoFrames = [&](int n) { return scenes.Dib(n); };
    std::vector<int> first;
    for (int lanes : {1, 2, 4, 7}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + std::to_string(lanes) +
                   " lanes");
      settings.videoLanes = lanes;
      const std::string file = dir + "/lanes" + std::to_string(lanes) + ".wmv";
      const SaveResult saved = RunSave(file, settings);
      ASSERT_EQ(saved.end, S_OK);
      int inFile = 0;
      const std::vector<int> keys = KeyFrames(file, &inFile);
      ASSERT_EQ(inFile, pictures);
      // Every 3 s boundary of the plan and every cut starts with a key frame,
      // and no other picture does.
      std::vector<int> expected;
      for (int n = 0; n < pictures; ++n)
        if (n % 90 == 0 || scenes.StartsScene(n)) expected.push_back(n);
      EXPECT_EQ(List(keys), List(expected));
      if (lanes == 1)
        first = keys;
      else
        EXPECT_EQ(List(keys), List(first)) << "the key frames against one lane's";
      RecordProperty(std::to_string(size.width) + "_lanes" + std::to_string(lanes), List(keys));
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
