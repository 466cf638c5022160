/*
 * Computes test pictures pixel by pixel from an integer hash of scene and position, so equal
 * arguments give equal bytes and no state is kept between calls. The picture functions share one
 * buffer layout, with rows padded to four bytes, the bottom row first and blue, green, red within
 * a pixel. The measuring function takes such a buffer, strips the padding, turns the rows over and
 * lets ffmpeg compare it with a written file.
 */
#include "rate_content.h"

#include "interop_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace writer_test {

namespace {

// Unsigned arithmetic wraps, so negative cell numbers converted to uint32_t are valid input. The
// shifts fold high bits into low ones, because callers use both ends: some take a remainder,
// others the top bits.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Rounds a row up to a multiple of four bytes: width 5 needs 15 bytes, and (15 + 3) & ~3 gives 16.
size_t StrideOf(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }

}  // namespace

std::vector<uint8_t> CutsPicture(int width, int height, int fps, int n) {
  // The scene number seeds the choices below, so they hold for fps pictures and change together.
  // Grain is 2 to 5 pixels, never zero, as it divides below.
  const int scene = n / fps, grain = 2 + static_cast<int>(Hash(scene, 1, 1) % 4);
  const int dx = 1 + static_cast<int>(Hash(scene, 2, 2) % 3), dy = static_cast<int>(Hash(scene, 3, 3) % 2);
  const int base = 40 + static_cast<int>(Hash(scene, 4, 4) % 120);
  const size_t stride = StrideOf(width);
  std::vector<uint8_t> dib(stride * height);
  for (int y = 0; y < height; ++y) {
    // y counts from the top while memory starts at the bottom: with height 4, y = 0 lands in the
    // fourth row.
    uint8_t* row = dib.data() + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const int u = (x + dx * n) / grain, v = (y + dy * n) / grain;
      const int texture = static_cast<int>(Hash(scene, u, v) >> 26) - 32;  // -32 to 31
      const int gradient = base + (x * 64 / width) - (y * 48 / height);
      // The clamp matters at the dark end: base 40 at the bottom left can give 40 - 47 - 32 = -39.
      const int level = std::clamp(gradient + texture, 0, 255);
      row[3 * x] = static_cast<uint8_t>(level);
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(level + (u + v) % 3 * 8 - 8, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(255 - level / 2);
    }
  }
  return dib;
}

std::vector<uint8_t> FieldsPicture(int width, int height, int fps, int n) {
  // t restarts at each cut, and pan and zoom with it: at 15 fps, n = 31 is scene 1, t = 1.
  const int scene = n / (2 * fps), t = n % (2 * fps);
  // The ground in units of a 1280-wide picture's pixels: every size sees the
  // same fields pass at the same share of the picture per second.
  const double toGround = 1280.0 / width;
  const double panX = 8.37 + Hash(scene, 5, 5) % 6, panY = static_cast<int>(Hash(scene, 6, 6) % 9) - 4.3;
  // Over a scene of 30 pictures this reaches about 1.09 or 0.92 at t = 29.
  const double zoom = std::pow(Hash(scene, 7, 7) % 2 ? 1.003 : 0.997, t);
  const int fieldW = 24 + static_cast<int>(Hash(scene, 8, 8) % 40), fieldH = 20 + static_cast<int>(Hash(scene, 9, 9) % 40);
  // Ground left of or above the centre can be negative. Floor puts -5 / 24 in cell -1, where
  // truncation would join it to cell 0 and make a field of double width. The step through int is
  // needed because converting a negative double straight to unsigned is undefined.
  auto cellOf = [](double v, double size) { return static_cast<uint32_t>(static_cast<int>(std::floor(v / size))); };
  const size_t stride = StrideOf(width);
  std::vector<uint8_t> dib(stride * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + stride * (height - 1 - y);
    const double gy = (y - height / 2) * toGround * zoom + panY * t;
    for (int x = 0; x < width; ++x) {
      const double gx = (x - width / 2) * toGround * zoom + panX * t;
      // Fields in bands of three rows, each band's columns shifted.
      const uint32_t field = Hash(scene, cellOf(gx, fieldW) + 7u * cellOf(gy, 3.0 * fieldH), cellOf(gy, fieldH));
      // Grain of the ground at the picture's own pixel size.
      const int grain = static_cast<int>(Hash(scene + 100, cellOf(gx, toGround), cellOf(gy, toGround)) % 11) - 5;
      row[3 * x] = static_cast<uint8_t>(std::clamp(40 + static_cast<int>(field % 160) + grain, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(60 + static_cast<int>((field >> 8) % 140) + grain, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(30 + static_cast<int>((field >> 16) % 120) + grain, 0, 255));
    }
  }
  return dib;
}

std::vector<uint8_t> StillPicture(int width, int height) {
  const size_t stride = StrideOf(width);
  std::vector<uint8_t> dib(stride * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const int weave = static_cast<int>(14 * std::sin(x * 2.1) * std::sin(y * 1.7));
      // The top four bits give 0 to 15, so the grain runs from -8 to 7.
      const int grain = static_cast<int>(Hash(x, y, 9) >> 28) - 8;
      const int level = std::clamp(60 + x * 120 / width + y * 40 / height + weave + grain, 0, 255);
      row[3 * x] = static_cast<uint8_t>(level);
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(level + weave / 2, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(255 - level / 2);
    }
  }
  return dib;
}

double MeanLumaPsnrAgainstStill(const std::string& file, const std::vector<uint8_t>& still, int width, int height,
                                const std::string& dir) {
  const std::string source = dir + "/still.bgr";
  {
    std::vector<uint8_t> topDown;
    const size_t stride = StrideOf(width);
    // Walks memory from its last row, the top of the picture, and copies only width * 3 bytes,
    // since ffmpeg's raw video input expects no row padding.
    for (int y = height - 1; y >= 0; --y)
      topDown.insert(topDown.end(), still.begin() + stride * y, still.begin() + stride * y + width * 3);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(topDown.data()),
                                                  static_cast<std::streamsize>(topDown.size()));
  }
  std::string stats;
  // The single raw picture is looped without end, so shortest=1 is what stops the filter when the
  // file's video ends. The per-picture statistics go to standard output, which RunCommand
  // collects.
  interop::RunCommand("ffmpeg -v error -i " + interop::Quote(file) + " -f rawvideo -pix_fmt bgr24 -video_size " +
                          std::to_string(width) + "x" + std::to_string(height) + " -i " + interop::Quote(source) +
                          " -lavfi \"[0:v]format=yuv420p[m];[1:v]format=yuv420p,loop=loop=-1:size=1[r];"
                          "[m][r]psnr=shortest=1:stats_file=-\" -f null -",
                      &stats);
  std::istringstream statLines(stats);
  double sum = 0;
  int frames = 0;
  for (std::string l; std::getline(statLines, l);) {
    const size_t at = l.find("psnr_y:");
    if (at != std::string::npos) sum += std::atof(l.c_str() + at + 7), ++frames;
  }
  // NAN also avoids dividing by zero, and it fails an ordered comparison with a threshold in
  // either direction.
  return frames ? sum / frames : NAN;
}

}  // namespace writer_test
