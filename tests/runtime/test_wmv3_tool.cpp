// The wmv3_encode tool run as a user runs it: Y4M in, RCV out, decoded by
// the ffmpeg command line, whose pictures must equal the tool's
// reconstruction byte for byte; and the inputs and options it must refuse.
#include "interop_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

#ifdef ASFSAVE_SANITIZED_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

enum class Content { kMoving, kNoise, kCuts };

// One 4:2:0 picture of the content at time t.
std::vector<uint8_t> Picture(Content content, int width, int height, int t, std::mt19937& rng) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<uint8_t> out;
  out.reserve(size_t(width) * height + 2 * size_t(cw) * ch);
  std::uniform_int_distribution<int> noise(0, 255);
  const int scene = content == Content::kCuts ? t / 4 : 0;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? cw : width, h = p ? ch : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double v;
        if (content == Content::kNoise) {
          v = noise(rng);
        } else if (p == 0) {
          const int sx = x + 2 * t + 41 * scene, sy = y + t + 13 * scene;
          v = 128 + 90 * std::sin(sx / (4.0 + scene)) * std::cos(sy / 7.0) + (((sx / 5 + sy / 3) & 1) ? 30 : -30);
        } else {
          v = (p == 1 ? 100 : 160) + ((x * 5 - y * 3 + 2 * t + 37 * scene) % 60) - 30;
        }
        out.push_back(uint8_t(v < 0 ? 0 : v > 255 ? 255 : v));
      }
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Y4m(Content content, int width, int height, int pictures, const std::string& rate) {
  std::string text = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" + rate +
                     " Ip A1:1 C420jpeg\n";
  std::mt19937 rng(7);
  for (int t = 0; t < pictures; ++t) {
    const std::vector<uint8_t> pic = Picture(content, width, height, t, rng);
    text += "FRAME\n";
    text.append(pic.begin(), pic.end());
  }
  return text;
}

// The tool's output, stderr included.
int RunTool(const std::string& arguments, std::string* output = nullptr) {
  return interop::RunCommand("{ " + interop::Quote(ASFSAVE_WMV3_ENCODE) + " " + arguments + " 2>&1; }", output);
}

struct ToolCase {
  int width, height;
  Content content;
  int pictures;
  const char* rate;
  const char* options;
};

TEST(Wmv3Tool, FfmpegDecodesWhatTheToolReconstructs) {
  const ToolCase cases[] = {
      {33, 17, Content::kMoving, 12, "30:1", "--keyint 5"},
      {17, 33, Content::kNoise, 8, "25:1", "--qp 3"},
      {1, 1, Content::kMoving, 6, "30000:1001", ""},
      {16, 16, Content::kCuts, 12, "24:1", "--qp 14 --keyint 300"},
      {100, 70, Content::kCuts, 16, "30000:1001", "--qp 9"},
      {98, 66, Content::kCuts, 12, "30:1", "--qp 12 --keyint 6 --overlap"},
      {35, 9, Content::kNoise, 4, "15:1", "--qp 31 --keyint 1"},
      {2, 47, Content::kMoving, 6, "50:1", "--qp 1"},
  };
  const std::string dir = interop::TempDir("wmv3-tool");
  for (const ToolCase& c : cases) {
    if (kSanitized && c.pictures > 10) continue;
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(name + " " + c.options);
    const std::string y4m = dir + "/" + name + ".y4m", rcv = dir + "/" + name + ".rcv", recon = dir + "/" + name + ".yuv",
                      decoded = dir + "/" + name + "-decoded.yuv";
    WriteFile(y4m, Y4m(c.content, c.width, c.height, c.pictures, c.rate));
    std::string log;
    ASSERT_EQ(RunTool(interop::Quote(y4m) + " " + interop::Quote(rcv) + " --recon " + interop::Quote(recon) + " " +
                          c.options,
                      &log),
              0)
        << log;
    // ffmpeg ends its read of the layout with an input/output error line,
    // its way of saying the file is over; its status is still 0.
    ASSERT_EQ(interop::RunCommand("ffmpeg -v error -y -i " + interop::Quote(rcv) + " -pix_fmt yuv420p -f rawvideo " +
                                  interop::Quote(decoded)),
              0);
    const std::string mine = ReadFile(recon), theirs = ReadFile(decoded);
    const size_t pictureBytes = size_t(c.width) * c.height + 2 * size_t((c.width + 1) / 2) * ((c.height + 1) / 2);
    EXPECT_EQ(mine.size(), pictureBytes * c.pictures);
    EXPECT_EQ(theirs.size(), mine.size());
    EXPECT_TRUE(theirs == mine) << "the decoded pictures differ from the reconstruction";
  }
}

TEST(Wmv3Tool, KeyPicturesTimesAndRateInTheLayout) {
  // Key pictures every --keyint, flagged; a whole rate as it is, another one
  // as millisecond times; the default interval is 3 s at the file's rate.
  const std::string dir = interop::TempDir("wmv3-tool-keys");
  struct Case {
    const char* rate;
    const char* options;
    int pictures;
    std::vector<int> keys;
    const char* firstTimes;  // ffprobe's pts_time of the first pictures
  } cases[] = {
      {"30:1", "--keyint 4", 10, {0, 4, 8}, "0.000000,0.033333,0.066667"},
      {"30000:1001", "--keyint 3", 7, {0, 3, 6}, "0.000000,0.033000,0.067000"},
      {"2:1", "", 14, {0, 6, 12}, "0.000000,0.500000,1.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.options);
    const std::string y4m = dir + "/in.y4m", rcv = dir + "/out.rcv";
    WriteFile(y4m, Y4m(Content::kMoving, 24, 20, c.pictures, c.rate));
    ASSERT_EQ(RunTool(interop::Quote(y4m) + " " + interop::Quote(rcv) + " " + c.options), 0);
    std::string text;
    ASSERT_EQ(interop::RunCommand("ffprobe -v error -show_entries packet=pts_time,flags -of csv=p=0 " + interop::Quote(rcv),
                                  &text),
              0);
    std::vector<int> keys;
    std::string times;
    int index = 0;
    for (size_t at = 0; at < text.size(); ++index) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      if (line.empty()) {
        --index;
        continue;
      }
      const size_t comma = line.find(',');
      if (line.find('K', comma) != std::string::npos) keys.push_back(index);
      if (index < 3) times += (times.empty() ? "" : ",") + line.substr(0, comma);
    }
    EXPECT_EQ(index, c.pictures);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(times, c.firstTimes);
  }
}

TEST(Wmv3Tool, BadInputsAndOptionsAreRefused) {
  const std::string dir = interop::TempDir("wmv3-tool-bad");
  const std::string good = Y4m(Content::kMoving, 18, 10, 2, "25:1");
  const std::string goodPath = dir + "/good.y4m";
  WriteFile(goodPath, good);
  auto header = [](const std::string& tags) { return "YUV4MPEG2 " + tags + "\nFRAME\n" + std::string(18 * 10 * 3 / 2, 'x'); };
  struct Case {
    const char* what;
    std::string input;   // written to bad.y4m; empty: the good file
    std::string options;
  } cases[] = {
      {"4:4:4", header("W18 H10 F25:1 Ip C444"), ""},
      {"4:2:2", header("W18 H10 F25:1 Ip C422"), ""},
      {"10 bits", header("W18 H10 F25:1 Ip C420p10"), ""},
      {"grey", header("W18 H10 F25:1 Ip Cmono"), ""},
      {"interlaced", header("W18 H10 F25:1 It C420jpeg"), ""},
      {"mixed interlacing", header("W18 H10 F25:1 Im C420jpeg"), ""},
      {"width 0", header("W0 H10 F25:1"), ""},
      {"height 0", header("W18 H0 F25:1"), ""},
      {"width over 4096", header("W4097 H10 F25:1"), ""},
      {"height over 4096", header("W18 H4097 F25:1"), ""},
      {"no size", header("F25:1 Ip"), ""},
      {"size not a number", header("W18x H10"), ""},
      {"rate 0:1", header("W18 H10 F0:1"), ""},
      {"not Y4M", "RIFF....AVI LIST", ""},
      {"no header line end", "YUV4MPEG2 W18 H10", ""},
      {"no pictures", "YUV4MPEG2 W18 H10 F25:1\n", ""},
      {"last picture cut short", good.substr(0, good.size() - 1), ""},
      {"picture header cut short", good + "FRA", ""},
      {"not a picture header", good + "JUNK\n", ""},
      {"qp 0", "", "--qp 0"},
      {"qp 32", "", "--qp 32"},
      {"qp not a number", "", "--qp 8x"},
      {"keyint 0", "", "--keyint 0"},
      {"keyint negative", "", "--keyint -3"},
      {"option without value", "", "--recon"},
      {"unknown option", "", "--fast"},
      {"a third file", "", "extra.rcv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string in = goodPath;
    if (!c.input.empty()) {
      in = dir + "/bad.y4m";
      WriteFile(in, c.input);
    }
    std::string log;
    EXPECT_NE(RunTool(interop::Quote(in) + " " + interop::Quote(dir + "/out.rcv") + " " + c.options, &log), 0);
    EXPECT_NE(log.find("wmv3_encode: "), std::string::npos) << log;
  }
  std::string log;
  EXPECT_NE(RunTool(interop::Quote(dir + "/missing.y4m") + " " + interop::Quote(dir + "/out.rcv"), &log), 0);
  EXPECT_NE(RunTool(interop::Quote(goodPath), &log), 0) << "no output named";
  EXPECT_NE(RunTool(interop::Quote(goodPath) + " " + interop::Quote(dir + "/no/such/folder/out.rcv"), &log), 0);
  // The good file itself is coded.
  EXPECT_EQ(RunTool(interop::Quote(goodPath) + " " + interop::Quote(dir + "/out.rcv"), &log), 0) << log;
}

}  // namespace
