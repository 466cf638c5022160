// The key frame plan: where segments start, from the stream's key frame
// spacing, its frame time and the pictures' times alone.
#include "runtime/writer/key_frame_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Checks which pictures start a segment and how a requested key frame spacing becomes an interval.
// Each table row gives a spacing, a frame time and a picture clock; a fresh plan is asked about
// the pictures in order, and the indexes it accepts are compared with the expected ones. Times
// count 100 ns units.
constexpr int64_t k30 = 333333;  // 1/30 s as hosts give it
constexpr int64_t k15 = 666666;

struct Case {
  const char* name;
  int64_t spacing, frameTime;
  int pictures;
  std::function<int64_t(int)> time;  // of picture n
  std::vector<int> starts;           // the pictures that start segments
};

// Needs one plan for the whole run, asked once per picture in order, because its answers depend on
// earlier pictures.
std::vector<int> Starts(const Case& c) {
  rt::KeyFramePlan plan(c.spacing, c.frameTime);
  std::vector<int> out;
  for (int n = 0; n < c.pictures; ++n)
    if (plan.StartsSegment(c.time(n))) out.push_back(n);
  return out;
}

// Boundaries are multiples of the interval on the stream's clock, not counted from the first
// picture: times starting at 10 s split at 12 s, picture 60. A time just short still counts, as 90
// * 333333 = 29999970 does for 30000000. After times go back, boundaries already passed don't
// split again until 6 s, picture 280.
TEST(KeyFramePlan, SegmentsStartAtThePicturesThatReachEachBoundary) {
  // The inner lambda copies frameTime, since it runs after the outer call has returned.
  const auto every = [](int64_t frameTime) { return [=](int n) { return n * frameTime; }; };
  const Case cases[] = {
      {"3 s at 30 frames/s, times rounded down", 30000000, k30, 300, every(k30), {0, 90, 180, 270}},
      {"3 s at 30 frames/s, exact times", 30000000, k30, 300,
       [](int n) { return static_cast<int64_t>(std::llround(n * 1e7 / 30)); }, {0, 90, 180, 270}},
      {"no spacing asked: the default 3 s", 0, k30, 200, every(k30), {0, 90, 180}},
      {"1 s at 15 frames/s", 10000000, k15, 46, every(k15), {0, 15, 30, 45}},
      // 7.5 pictures an interval: the boundaries stay on the stream's time,
      // they do not drift by counting pictures.
      {"0.5 s at 15 frames/s", 5000000, k15, 31, every(k15), {0, 8, 15, 23, 30}},
      {"a spacing below one frame: every picture", 1000, k30, 4, every(k30), {0, 1, 2, 3}},
      {"times up to a millisecond off their frame", 30000000, k30, 200,
       [](int n) { return n * k30 + (n % 3 - 1) * 10000; }, {0, 90, 180}},
      {"a host whose times start at 10 s", 30000000, k30, 160, [](int n) { return 100000000 + n * k30; },
       {0, 60, 150}},
      {"a gap of 10 s after 30 pictures", 30000000, k30, 150,
       [](int n) { return n < 30 ? n * k30 : 100000000 + (n - 30) * k30; }, {0, 30, 90}},
      {"times that go back to 0 after 3.3 s", 30000000, k30, 300,
       [](int n) { return n < 100 ? n * k30 : (n - 100) * k30; }, {0, 90, 280}},
      {"pictures at twice the frame time", 30000000, k30, 100, every(2 * k30), {0, 45, 90}},
  };
  for (const Case& c : cases) EXPECT_EQ(Starts(c), c.starts) << c.name;
}

// Zero or negative spacing gives the default 3 s. Frames round down: 5000000 / 666666 is 7.
TEST(KeyFramePlan, IntervalIsTheSpacingWithinOneFrameAndTenThousand) {
  struct Row {
    int64_t spacing, frameTime, interval, frames;
  };
  const Row rows[] = {
      {30000000, k30, 30000000, 90},  {0, k30, 30000000, 90},       {10000000, k15, 10000000, 15},
      {1, k30, k30, 1},               {-5, k30, 30000000, 90},      {INT64_MAX, k30, 10000 * k30, 10000},
      {5000000, k15, 5000000, 7},
  };
  for (const Row& r : rows) {
    const rt::KeyFramePlan plan(r.spacing, r.frameTime);
    EXPECT_EQ(plan.Interval(), r.interval) << r.spacing << " at " << r.frameTime;
    EXPECT_EQ(plan.IntervalFrames(), r.frames) << r.spacing << " at " << r.frameTime;
  }
}

}  // namespace
