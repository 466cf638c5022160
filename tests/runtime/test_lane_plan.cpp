// The lane plan: how many lanes and converter threads a video stream runs,
// how many pictures may wait and how long a lane warms up, from the stream's
// picture and key frame interval, the encoder's warm-up, the processors and
// the memory budget.
#include "runtime/writer/lane_plan.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t k30 = 333333;
constexpr int64_t k15 = 666666;

// One converted picture of the lanes (rows of whole 32-byte words).
size_t PictureBytes(int width, int height) {
  const auto aligned = [](int n) { return static_cast<size_t>((n + 31) / 32 * 32); };
  return aligned(width) * height + 2 * aligned(width / 2) * (height / 2);
}

struct Case {
  const char* name;
  rt::LaneRequest request;
  rt::LanePlan plan;
};

rt::LaneRequest Request(int width, int height, unsigned processors, int64_t frameTime = k30,
                        int64_t interval = 30000000, int64_t warmUp = -1) {
  rt::LaneRequest r;
  r.processors = processors;
  r.pictureBytes = PictureBytes(width, height);
  r.frameTime = frameTime;
  r.interval = interval;
  r.intervalFrames = interval / frameTime;
  r.warmUpPictures = warmUp >= 0 ? warmUp : r.intervalFrames;
  return r;
}

template <class Change>
rt::LaneRequest With(rt::LaneRequest r, Change change) {
  change(r);
  return r;
}

TEST(LanePlan, LanesConvertersBudgetAndWarmUp) {
  // 92 MiB hold 209 pictures of 640x480, 69 of 1280x720, 31 of 1920x1080;
  // 10 s hold 300 pictures at 30 frames/s. Lanes 2 to N hold (N - 1) / 2
  // segments of 90 pictures, within one and a half budgets.
  const Case cases[] = {
      {"640x480 on 15 processors: seven lanes, four converters", Request(640, 480, 15), {7, 4, 90, 209}},
      {"640x480 on 8: one lane per processor but two, no converters left", Request(640, 480, 8), {6, 0, 90, 209}},
      {"640x480 on 4", Request(640, 480, 4), {2, 0, 90, 209}},
      {"3 processors: two lanes, no converters", Request(640, 480, 3), {2, 0, 90, 209}},
      {"2 processors: two lanes", Request(640, 480, 2), {2, 0, 90, 209}},
      {"1 processor: one lane, a few pictures waiting", Request(640, 480, 1), {1, 0, 0, 4}},
      {"a processor count not known: one lane", Request(640, 480, 0), {1, 0, 0, 4}},
      {"1280x720 on 15: the budget holds three lanes", Request(1280, 720, 15), {3, 2, 90, 69}},
      {"1280x720 on 4", Request(1280, 720, 4), {2, 0, 90, 69}},
      {"1920x1080 on 15: two lanes", Request(1920, 1080, 15), {2, 2, 90, 31}},
      {"320x240 on 15: ten seconds bound the budget", Request(320, 240, 15), {7, 4, 90, 300}},
      {"15 frames/s: 45 pictures a segment, 150 in 10 s", Request(640, 480, 15, k15), {7, 4, 45, 150}},
      {"10 s key frames: three lanes would run 30 s ahead of the file", Request(160, 120, 15, k30, 100000000),
       {2, 2, 300, 300}},
      {"a memory budget of 16 MiB: fewer lanes, the same segments",
       With(Request(640, 480, 15), [](rt::LaneRequest& r) { r.waitingBytes = 16u << 20; }), {2, 2, 90, 36}},
      {"an encoder that wants no warm-up", Request(640, 480, 15, k30, 30000000, 0), {7, 4, 0, 209}},
      {"lanes asked for are run, whatever the budget",
       With(Request(1280, 720, 2), [](rt::LaneRequest& r) { r.lanes = 7; }), {7, 0, 90, 69}},
      {"one lane asked for",
       With(Request(640, 480, 15), [](rt::LaneRequest& r) { r.lanes = 1; }), {1, 2, 0, 4}},
      {"converters asked for hold a place each and one more",
       With(Request(640, 480, 1), [](rt::LaneRequest& r) { r.converters = 5; }), {1, 5, 0, 6}},
      {"no converters asked for",
       With(Request(640, 480, 15), [](rt::LaneRequest& r) { r.converters = 0; }), {7, 0, 90, 209}},
  };
  for (const Case& c : cases) {
    const rt::LanePlan plan = rt::PlanLanes(c.request);
    EXPECT_EQ(plan.lanes, c.plan.lanes) << c.name;
    EXPECT_EQ(plan.converters, c.plan.converters) << c.name;
    EXPECT_EQ(plan.warmUpPictures, c.plan.warmUpPictures) << c.name;
    EXPECT_EQ(plan.budget, c.plan.budget) << c.name;
    EXPECT_EQ(plan.pictureThreads, 1) << c.name;
  }
}

TEST(LanePlan, LanesAndThreadsForAnEncoderThatSpreadsAPicture) {
  // As many lanes as for any encoder, but at most six, the processors shared
  // out among them as threads, at most four a lane; threads asked for: the
  // lanes fill the processors but two with them, rounded up, two at least.
  auto spreading = [](rt::LaneRequest r, int most = 8) {
    r.mostPictureThreads = most;
    return r;
  };
  struct ThreadCase {
    const char* name;
    rt::LaneRequest request;
    int lanes, pictureThreads, converters;
    size_t budget;
  };
  const ThreadCase cases[] = {
      {"640x480 on 15 processors: six lanes of two threads", spreading(Request(640, 480, 15)), 6, 2, 3, 209},
      {"640x480 on 8: six lanes of one", spreading(Request(640, 480, 8)), 6, 1, 0, 209},
      {"640x480 on 4: two lanes of two", spreading(Request(640, 480, 4)), 2, 2, 0, 209},
      {"3 processors: two lanes of one", spreading(Request(640, 480, 3)), 2, 1, 0, 209},
      {"2 processors: two lanes of one", spreading(Request(640, 480, 2)), 2, 1, 0, 209},
      {"1 processor: one lane of one", spreading(Request(640, 480, 1)), 1, 1, 0, 4},
      {"an encoder that can use two threads", spreading(Request(640, 480, 15), 2), 6, 2, 3, 209},
      {"1920x1080 on 15: the budget holds two lanes, of four", spreading(Request(1920, 1080, 15)), 2, 4, 2, 31},
      {"lanes asked for share the processors",
       With(spreading(Request(640, 480, 15)), [](rt::LaneRequest& r) { r.lanes = 5; }), 5, 3, 3, 209},
      {"one lane asked for gets four threads",
       With(spreading(Request(640, 480, 15)), [](rt::LaneRequest& r) { r.lanes = 1; }), 1, 4, 2, 4},
      {"threads asked for, as far as the encoder goes",
       With(spreading(Request(640, 480, 15), 3), [](rt::LaneRequest& r) { r.pictureThreads = 6; }), 5, 3, 3, 209},
  };
  for (const ThreadCase& c : cases) {
    const rt::LanePlan plan = rt::PlanLanes(c.request);
    EXPECT_EQ(plan.lanes, c.lanes) << c.name;
    EXPECT_EQ(plan.pictureThreads, c.pictureThreads) << c.name;
    EXPECT_EQ(plan.converters, c.converters) << c.name;
    EXPECT_EQ(plan.budget, c.budget) << c.name;
  }
}

}  // namespace
