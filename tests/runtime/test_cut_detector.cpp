// The scene-cut detector on short picture sequences of the kinds a save
// meets: still scenes, pans, noise, fades, cuts and a flash. A cut must be
// found at its own picture and nowhere else.
#include "runtime/codecs/cut_detector.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Picture = std::vector<uint8_t>;
// Luma of picture n of a sequence, width x height, stride = width.
using Sequence = std::function<Picture(int n, int width, int height)>;

// The clamp comes before the cast because uint8_t would wrap. Scene 1 shifted by 117 reaches 40 +
// 180 * 436 / 384 + 15, about 259, in its top right corner, which must become 255 and not 3.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// A scene with structure at several scales, seen from `shift` pixels to
// the right; `scene` picks one of several unlike scenes.
Picture Scene(int scene, double shift, int width, int height, double gain = 1.0) {
  Picture p(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Only x is shifted, so a growing shift moves the content left and a pan is purely
      // horizontal.
      const double u = x + shift, v = y;
      double value = 0;
      switch (scene) {
        case 0: value = 128 + 90 * std::sin(u / 23.0) * std::cos(v / 17.0) + 20 * std::sin(u / 3.1 + v / 4.3); break;
        case 1: value = 40 + 180.0 * u / (width + 64.0) + 15 * std::cos(v / 2.7); break;
        // Squares of 40 pixels: u = 45, y = 10 gives 1 + 0, odd, so 200 - 150 = 50 before the
        // ripple. The cast truncates towards zero, so a negative shift would make the column
        // around 0 twice as wide.
        default: value = 200 - 150 * (((static_cast<int>(u) / 40) + (y / 40)) % 2) + 10 * std::sin(u * v / 50.0); break;
      }
      // The gain scales brightness and contrast together: at 1/45, the last picture of the fade, a
      // value of 210 becomes about 5.
      p[static_cast<size_t>(y) * width + x] = Clamp(value * gain);
    }
  }
  return p;
}

Picture Noise(int n, int width, int height) {
  // Seeding from n makes each picture unlike the one before, yet the same in every run.
  std::mt19937 random(static_cast<unsigned>(n) * 7919u + 1u);
  Picture p(static_cast<size_t>(width) * height);
  for (uint8_t& v : p) v = static_cast<uint8_t>(random() & 0xFF);
  return p;
}

struct CutCase {
  const char* name;
  int width, height, pictures;
  Sequence sequence;
  // Zero-based picture numbers in ascending order, as the test collects them.
  std::vector<int> cuts;
};

// GoogleTest finds this by argument lookup; without it a failure would print the struct's raw
// bytes.
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class CutDetectorTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutDetectorTest, FindsEachCutAtItsOwnPictureOnly) {
  const CutCase& c = GetParam();
  // One detector sees the whole sequence in order, since a cut is judged against what came before.
  rt::CutDetector detector(c.width, c.height);
  std::vector<int> found;
  for (int n = 0; n < c.pictures; ++n) {
    const Picture p = c.sequence(n, c.width, c.height);
    if (detector.IsCut(p.data(), c.width)) found.push_back(n);
  }
  // Comparing whole lists catches a missed, an extra and a late cut alike. No case lists picture
  // 0, so the first picture must not count as one.
  EXPECT_EQ(found, c.cuts);
}

// The flash counts twice, going in at 8 and coming back at 9. Noise counts only where it begins:
// after picture 10 each picture still differs from the last, but no further cut may be found.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CutDetectorTest,
    ::testing::Values(
        CutCase{"still", 320, 240, 30, [](int, int w, int h) { return Scene(0, 0, w, h); }, {}},
        CutCase{"slow pan", 320, 240, 60, [](int n, int w, int h) { return Scene(0, n * 2.0, w, h); }, {}},
        CutCase{"fast pan", 320, 240, 60, [](int n, int w, int h) { return Scene(0, n * 12.0, w, h); }, {}},
        CutCase{"noise", 320, 240, 40, Noise, {}},
        CutCase{"fade to black", 320, 240, 45,
                [](int n, int w, int h) { return Scene(2, 0, w, h, 1.0 - n / 45.0); }, {}},
        CutCase{"cuts between panning scenes", 320, 240, 60,
                [](int n, int w, int h) { return Scene(n < 20 ? 0 : n < 40 ? 1 : 2, n * 3.0, w, h); }, {20, 40}},
        CutCase{"a cut at the second picture", 176, 144, 10,
                [](int n, int w, int h) { return Scene(n == 0 ? 0 : 2, 0, w, h); }, {1}},
        CutCase{"a flash in a still scene", 640, 480, 20,
                [](int n, int w, int h) { return n == 8 ? Picture(static_cast<size_t>(w) * h, 250) : Scene(0, 0, w, h); },
                {8, 9}},
        CutCase{"noise after a still scene", 320, 240, 20,
                [](int n, int w, int h) { return n < 10 ? Scene(1, 0, w, h) : Noise(n, w, h); }, {10}},
        CutCase{"a size that is no multiple of the blocks", 100, 60, 20,
                [](int n, int w, int h) { return Scene(n < 10 ? 0 : 2, n, w, h); }, {10}},
        CutCase{"a picture smaller than a block", 6, 4, 12,
                [](int n, int w, int h) { return Picture(static_cast<size_t>(w) * h, n < 6 ? 20 : 220); }, {6}}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
      // Test names may hold only letters, digits and underscores and must differ within the suite,
      // so "slow pan" becomes "slow_pan".
      std::string name;
      for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
