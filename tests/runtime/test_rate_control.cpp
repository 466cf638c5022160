// The rate control against a model encoder whose pictures cost their
// complexity over the quantiser's scale (times a factor of the content the
// rate control does not know): segments keep within the bucket and end at
// the planned fullness; key pictures that would overflow it are coded
// coarser;
// pictures that cost nothing leave the bucket empty, never below; a
// segment's choices depend on nothing before it; and where even the
// coarsest scale costs more than the rate, an encoder with a level beyond
// it codes some predicted pictures there, spread out, and keeps the bucket.
#include "runtime/codecs/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using rt::LeakyBucket;
using rt::PictureKind;
using rt::RateControl;

constexpr int64_t kFrameTime = 333333;
constexpr int64_t kSecond = 10000000;
// What a picture coded beyond the coarsest scale takes, whatever it is.
constexpr double kBeyondBits = 100;

TEST(LeakyBucket, DrainsAtTheRateAndNeverBelowEmpty) {
  LeakyBucket bucket(1000, 3000);
  bucket.Reset(500, 0);
  EXPECT_DOUBLE_EQ(bucket.FullnessAt(kSecond / 10), 400);  // 100 bits drained in 0.1 s
  EXPECT_DOUBLE_EQ(bucket.FullnessAt(-5), 500);            // an earlier time drains nothing
  EXPECT_DOUBLE_EQ(bucket.FullnessAt(kSecond), 0);         // empty, not -500
  bucket.Pour(2000, kSecond / 2);
  EXPECT_DOUBLE_EQ(bucket.Fullness(), 2000);
  bucket.Pour(300, kSecond / 2);  // two pictures at one time
  EXPECT_DOUBLE_EQ(bucket.Fullness(), 2300);
}

std::vector<double> Scales() {
  std::vector<double> scales;
  for (int q = 1; q <= 31; ++q) scales.push_back(q);
  return scales;
}

// A picture of the model content: its kind, the complexity the rate control
// is told, and what it really costs per unit of complexity at scale 1.
struct ModelPicture {
  PictureKind kind;
  double complexity;
  double cost;
};
using Content = std::function<ModelPicture(int n)>;

struct Trace {
  std::vector<int> levels;
  double worst = 0;    // most fullness after a picture, of the buffer
  double lowest = 1;   // least fullness before a picture, of the buffer
  double endFullness = 0;
  double bits = 0;
};

// One segment of `seconds` from `start`, coded by `rate`.
// `vectorsBits`: what a predicted picture with its vectors alone takes.
Trace CodeSegment(RateControl& rate, const Content& content, int64_t start, int seconds,
                  const RateControl::Priors* priors = nullptr, double vectorsBits = 0) {
  Trace trace;
  const int pictures = seconds * 30;
  const int64_t end = start + seconds * kSecond;
  rate.StartSegment(start, end);
  if (priors) rate.Prime(*priors);
  const std::vector<double> scales = Scales();
  for (int n = 0; n < pictures; ++n) {
    const int64_t time = start + n * kFrameTime;
    const ModelPicture p = content(n);
    trace.lowest = std::min(trace.lowest, rate.Bucket().FullnessAt(time) / rate.Bucket().Size());
    const int level = rate.ChooseLevel(p.kind, p.complexity, time);
    const double bits = rate.VectorsOnly(level) && p.kind == PictureKind::Predicted ? vectorsBits
                        : rate.Beyond(level) ? kBeyondBits
                                             : p.cost * p.complexity / scales[static_cast<size_t>(level)];
    rate.Learn(p.kind, p.complexity, level, bits);
    rate.Account(bits, time);
    trace.levels.push_back(level);
    trace.bits += bits;
    trace.worst = std::max(trace.worst, rate.Bucket().Fullness() / rate.Bucket().Size());
  }
  trace.endFullness = rate.Bucket().FullnessAt(end) / rate.Bucket().Size();
  return trace;
}

RateControl MakeRateControl(int64_t bitrate, int64_t bufferMs, bool beyondCoarsest = false, bool vectorsOnly = false) {
  rt::RateControlConfig config;
  config.bitrate = bitrate;
  config.bufferMs = bufferMs;
  config.frameTime = kFrameTime;
  config.scales = Scales();
  config.beyondCoarsest = beyondCoarsest;
  config.predictedVectorsOnly = vectorsOnly;
  return RateControl(config);
}

// Contents: a key picture every `keyEvery` pictures; the predicted pictures
// cost `predicted` per unit, stepping to `later` from picture `from` on (a
// scene that becomes much harder or easier than the model has learnt).
Content Moving(double key, double predicted, int keyEvery = 90, int from = 1 << 30, double later = 0) {
  return [=](int n) {
    const bool isKey = n % keyEvery == 0;
    const double cost = isKey ? key : (n >= from ? later : predicted);
    return ModelPicture{isKey ? PictureKind::Key : PictureKind::Predicted, isKey ? 400000.0 : 100000.0, cost};
  };
}

struct Case {
  std::string name;
  Content content;
  int64_t bitrate;
  // What the segment spends at least, of its rate: a scene that turns easy
  // comes finer a step at a time (each step codes the picture again), and
  // leaves some of its rate unspent.
  double leastSpent = 0.9;
};

class SegmentPlan : public ::testing::TestWithParam<Case> {};

// Contents the rate can carry: the segment spends its rate (at most 10 %
// more), keeps below the buffer, and ends at or below the planned fullness.
TEST_P(SegmentPlan, KeepsTheBucketAndEndsWhereItStarted) {
  RateControl rate = MakeRateControl(GetParam().bitrate, 3000);
  const Trace trace = CodeSegment(rate, GetParam().content, 0, 3);
  const double planned = 3.0 * GetParam().bitrate;
  EXPECT_LE(trace.worst, RateControl::kCeiling + 0.02);
  EXPECT_LE(trace.bits / planned, 1.1);
  EXPECT_GE(trace.bits / planned, GetParam().leastSpent);
  EXPECT_LE(trace.endFullness, RateControl::kPlannedFullness + 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, SegmentPlan,
    ::testing::Values(Case{"Steady", Moving(2.0, 0.5), 1000000},
                      Case{"CutsEverySecond", Moving(2.0, 0.5, 30), 1000000},
                      // Predicted pictures ten times as costly from the half.
                      Case{"TurnsHard", Moving(2.0, 0.3, 90, 45, 3.0), 1000000},
                      Case{"TurnsEasy", Moving(2.0, 3.0, 90, 30, 0.3), 1000000, 0.8},
                      Case{"SmallBuffer", Moving(2.0, 0.5), 300000}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A key picture known to cost ten buffers at the finest level is chosen a
// level at which it fits below the ceiling, and no coarser than that needs;
// one that overflows even at the coarsest gets the coarsest (nothing coarser
// exists: the bucket then overflows).
TEST(RateControl, KeyPicturesThatWouldOverflowAreCodedCoarser) {
  RateControl rate = MakeRateControl(300000, 3000);
  const double buffer = rate.Bucket().Size();
  rate.StartSegment(0, 3 * kSecond);
  rate.Learn(PictureKind::Key, 1e6, 0, 10 * buffer);
  const int level = rate.ChooseLevel(PictureKind::Key, 1e6, 0);
  const std::vector<double> scales = Scales();
  EXPECT_LE(10 * buffer / scales[static_cast<size_t>(level)],
            (RateControl::kCeiling - RateControl::kPlannedFullness) * buffer);

  rate.Learn(PictureKind::Key, 1e6, 30, 2 * buffer);
  EXPECT_EQ(rate.ChooseLevel(PictureKind::Key, 1e6, 0), 30);
  EXPECT_TRUE(rate.Overflows(2 * buffer, 0));
}

// Pictures that cost next to nothing: the finest level, and the bucket
// empties without going below empty.
TEST(RateControl, PicturesThatCostNothingLeaveTheBucketEmpty) {
  RateControl rate = MakeRateControl(1000000, 3000);
  const Trace still = CodeSegment(rate, Moving(0.01, 0.0001), 0, 3);
  EXPECT_EQ(still.levels.back(), 0);
  EXPECT_EQ(still.endFullness, 0);
  EXPECT_GE(still.lowest, 0);
}

// A segment coded after others makes the same choices as the same segment
// coded by a fresh rate control: lanes may code it in any order.
TEST(RateControl, SegmentsDependOnTheirOwnPicturesAlone) {
  RateControl fresh = MakeRateControl(600000, 3000);
  RateControl used = MakeRateControl(600000, 3000);
  CodeSegment(used, Moving(5.0, 2.0, 20), 0, 3);
  CodeSegment(used, Moving(0.5, 0.1), 3 * kSecond, 3);
  const Trace a = CodeSegment(fresh, Moving(2.0, 0.5, 45), 6 * kSecond, 3);
  const Trace b = CodeSegment(used, Moving(2.0, 0.5, 45), 6 * kSecond, 3);
  EXPECT_EQ(a.levels, b.levels);
}

// Predicted pictures that cost twice the rate at the coarsest scale: about
// half of them are coded beyond it, never many in a row, the others at the
// coarsest scale or next to it (what a picture beyond costs teaches the
// model nothing, so the others do not come finer on the strength of it);
// the segment keeps the bucket and ends where it started. A content the
// rate carries never goes beyond; a key picture goes beyond only when the
// bucket has no room for it at the coarsest scale.
TEST(RateControl, BeyondTheCoarsestOnlyWhatThePlanCannotPayFor) {
  RateControl rate = MakeRateControl(300000, 3000, true);
  ASSERT_EQ(rate.Levels(), 32);
  // What the pictures before the segment showed, as the encoders look.
  RateControl::Priors priors;
  priors.keyCoefficient = 2.0;
  priors.finerLevel = 7;
  priors.coarserLevel = 15;
  priors.finerBits = 6.2 * 100000 / 8;
  priors.coarserBits = 6.2 * 100000 / 16;
  priors.predictedComplexity = 100000;
  const Trace trace = CodeSegment(rate, Moving(2.0, 6.2), 0, 3, &priors);
  int beyond = 0, run = 0, longestRun = 0, finest = 31;
  for (size_t n = 1; n < trace.levels.size(); ++n) {
    const bool isBeyond = rate.Beyond(trace.levels[n]);
    beyond += isBeyond;
    run = isBeyond ? run + 1 : 0;
    longestRun = std::max(longestRun, run);
    if (n > 30) finest = std::min(finest, trace.levels[n]);
  }
  EXPECT_GT(beyond, 89 / 4);
  EXPECT_LT(beyond, 89 * 3 / 4);
  EXPECT_LE(longestRun, 3);
  EXPECT_GE(finest, 28);
  EXPECT_LE(trace.worst, RateControl::kCeiling + 0.02);
  EXPECT_LE(trace.endFullness, RateControl::kPlannedFullness + 0.05);

  RateControl carried = MakeRateControl(1000000, 3000, true);
  for (int level : CodeSegment(carried, Moving(2.0, 0.5), 0, 3).levels) EXPECT_FALSE(carried.Beyond(level));

  RateControl keys = MakeRateControl(300000, 3000, true);
  const double buffer = keys.Bucket().Size();
  keys.StartSegment(0, 3 * kSecond);
  keys.Learn(PictureKind::Key, 1e6, 20, 0.5 * buffer);
  EXPECT_FALSE(keys.Beyond(keys.ChooseLevel(PictureKind::Key, 1e6, 0)));
  keys.Learn(PictureKind::Key, 1e6, 30, 2 * buffer);
  EXPECT_TRUE(keys.Beyond(keys.ChooseLevel(PictureKind::Key, 1e6, 0)));
}

// With the level of the vectors alone between the coarsest scale and the
// whole skip: a segment the coarsest scale cannot pay for codes its other
// predicted pictures with their vectors, none skipped whole, while the plan
// pays for those; where it pays for fewer even of them, they take turns with
// pictures skipped whole, as many as it pays for, and the segment still
// keeps its bucket and its plan.
TEST(RateControl, TheVectorsAloneBeforeAnyPictureSkippedWhole) {
  RateControl::Priors priors;
  priors.keyCoefficient = 2.0;
  priors.finerLevel = 7;
  priors.coarserLevel = 15;
  priors.finerBits = 6.2 * 100000 / 8;
  priors.coarserBits = 6.2 * 100000 / 16;
  priors.predictedComplexity = 100000;
  struct Case {
    double vectorsBits;  // per picture; the rate pays 10000
    bool anySkipped;
  };
  for (const Case c : {Case{3000, false}, Case{14000, true}}) {
    SCOPED_TRACE(c.vectorsBits);
    RateControl rate = MakeRateControl(300000, 3000, true, true);
    ASSERT_EQ(rate.Levels(), 33);
    const Trace trace = CodeSegment(rate, Moving(2.0, 6.2), 0, 3, &priors, c.vectorsBits);
    int vectors = 0, skipped = 0;
    for (size_t n = 1; n < trace.levels.size(); ++n) {
      vectors += rate.VectorsOnly(trace.levels[n]);
      skipped += rate.Beyond(trace.levels[n]) && !rate.VectorsOnly(trace.levels[n]);
    }
    EXPECT_GT(vectors, 89 / 4);
    EXPECT_EQ(skipped > 0, c.anySkipped) << skipped;
    EXPECT_LE(trace.worst, RateControl::kCeiling + 0.02);
    EXPECT_LE(trace.endFullness, RateControl::kPlannedFullness + 0.05);
  }
}

}  // namespace
