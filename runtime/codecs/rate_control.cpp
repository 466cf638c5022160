#include "runtime/codecs/rate_control.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace rt {
namespace {

constexpr double kUnitsPerSecond = 1e7;
// Before the segment's first predicted picture, one is expected to take this
// share of its key picture's bits at the same scale (moving content; a still
// picture's take less, and the first of them says so).
constexpr double kPredictedShareOfKey = 0.08;
// Before a segment's first key picture is coded, its bits x scale per unit
// of complexity are taken as this (the measure of picture_measures.h; a
// miss is coded again, see the encoders).
constexpr double kKeyCoefficientPrior = 0.45;
// How much of what the last predicted picture showed the model takes on.
constexpr double kLearnRate = 0.5;
// Before a segment's first predicted picture, one is expected to take this
// many bits x scale per unit of its difference from the picture before...
constexpr double kPredictedCoefficientPrior = 0.4;
// ...and this many bits per macroblock whatever the scale (a skipped
// macroblock's, with its share of the picture's header): the most a
// predicted picture's overhead is ever taken to be.
constexpr double kSkippedMacroblockBits = 5;
// Predicted pictures that take less than this many times as much at the
// finer looked scale as at the coarser are a still picture's.
constexpr double kStillPictureRatio = 1.3;

// A predicted picture is expected to take up to this many times its
// estimate when the bucket's headroom is judged: they cannot be coded again.
constexpr double kPredictedSafety = 1.5;
// Predicted pictures move at most this many levels from the last one, unless
// the bucket needs more: steadier quality, the plan's aim kept over the
// segment.
constexpr int kMostLevelStep = 2;
// They come finer one level at a time, this many pictures apart: each step
// codes again what the pictures before left out, and a quick descent
// overshoots what the segment can pay for...
constexpr int kMostFinerStep = 1;
constexpr int kPicturesBetweenFinerSteps = 3;
// ...unless the plan at the level they are at spends less than this share of
// what the segment may (a scene much easier than the one before).
constexpr double kFarBelowPlan = 0.7;
// A cut's key picture is coded at most this many levels coarser than the
// pictures before it.
constexpr int kMostKeyStep = 3;
// What coding a predicted picture finer than the one before is taken to
// cost, as a share of the key picture's bits between the two scales, before
// the segment has shown it; and the bounds of what it learns.
constexpr double kRefinementWeightPrior = 0.75;
constexpr double kLeastRefinementWeight = 0.5;
constexpr double kMostRefinementWeight = 4;
// What a picture coded beyond the coarsest scale is taken to take before
// the segment has coded one, bits per macroblock: a key picture's DC alone
// (a code for each block's DC and the macroblock's coded blocks), a skipped
// predicted picture's header and skip plane (at most).
constexpr double kBeyondKeyMacroblockBits = 40;
constexpr double kBeyondPredictedMacroblockBits = 1;
// A predicted picture with its vectors alone: each macroblock's skip bit and
// a vector's code with the flag that nothing follows (at most; a vector its
// neighbours predict is a skip).
constexpr double kVectorsOnlyMacroblockBits = 8;
// ...coded only where it takes at most this many pictures' share of the rate.
constexpr double kMostVectorsShares = 3;

}  // namespace

double LeakyBucket::FullnessAt(int64_t time) const {
  if (time <= time_) return fullness_;
  const double drained = static_cast<double>(bitrate_) * static_cast<double>(time - time_) / kUnitsPerSecond;
  return std::max(0.0, fullness_ - drained);
}

void LeakyBucket::Pour(double bits, int64_t time) {
  fullness_ = FullnessAt(time) + bits;
  time_ = std::max(time_, time);
}

RateControl::RateControl(RateControlConfig config)
    : config_(std::move(config)),
      bucket_(config_.bitrate, static_cast<double>(config_.bitrate) * static_cast<double>(config_.bufferMs) / 1000) {
  if (config_.scales.empty()) config_.scales.push_back(1);
  if (config_.frameTime <= 0) config_.frameTime = 1;
}

void RateControl::StartSegment(int64_t start, int64_t end) {
  bucket_.Reset(kPlannedFullness * bucket_.Size(), start);
  segmentEnd_ = std::max(end, start + config_.frameTime);
  keyCoefficient_ = kKeyCoefficientPrior;
  predictedCoefficient_ = 0;
  predictedComplexity_ = 0;
  keyScaledBits_ = 0;
  predictedOverhead_ = 0;
  lastPredictedBits_ = 0;
  lastPredictedComplexity_ = 0;
  refinementWeight_ = kRefinementWeightPrior;
  exponent_ = kLinearExponent;
  lastLevel_ = -1;
  afterKey_ = false;
  const double macroblocks = static_cast<double>(config_.macroblocks);
  beyondKeyBits_ = kBeyondKeyMacroblockBits * macroblocks;
  beyondPredictedBits_ = kBeyondPredictedMacroblockBits * macroblocks;
  vectorsOnlyBits_ = kVectorsOnlyMacroblockBits * macroblocks;
  codedCredit_ = 0;
  vectorsCredit_ = 0;
  vectorsOnlyCoded_ = false;
}

void RateControl::Prime(const Priors& priors) {
  if (priors.keyCoefficient > 0) keyCoefficient_ = priors.keyCoefficient;
  if (priors.finerBits <= 0 || priors.coarserBits <= 0 || priors.predictedComplexity <= 0) return;
  predictedOverhead_ = std::min(kOverheadShare * std::min(priors.finerBits, priors.coarserBits), OverheadPrior());
  // How steeply the pictures' bits fall with the scale: the exponent whose
  // ratio between the two looked scales comes nearest the pictures' own.
  const double finer = std::max(priors.finerBits - predictedOverhead_, 1.0);
  const double coarser = std::max(priors.coarserBits - predictedOverhead_, 1.0);
  const double ratio = finer / coarser;
  const double step = Scale(priors.coarserLevel) / Scale(priors.finerLevel);
  // Pictures that cost about the same at both scales (a still picture's
  // skipped macroblocks) cost the same at any: what little else they take
  // says nothing of how it falls.
  exponent_ = 0;
  stillFrom_ = Scale(priors.finerLevel);
  if (priors.finerBits > kStillPictureRatio * priors.coarserBits)
    for (int e = 1; e < kExponents; ++e)
      if (ratio > (Power(step, e - 1) + Power(step, e)) / 2) exponent_ = e;
  predictedComplexity_ = priors.predictedComplexity;
  predictedCoefficient_ = coarser * PredictedScale(priors.coarserLevel) / priors.predictedComplexity;
}

double RateControl::Scale(int level) const { return config_.scales[static_cast<size_t>(level)]; }

// scale ^ (kExponentHalves[e] / 2), by square roots and products alone.
double RateControl::Power(double scale, int e) {
  const double root = std::sqrt(scale);
  double power = 1;
  for (int half = 0; half < kExponentHalves[e]; ++half) power *= root;
  return power;
}

// A still picture's predicted pictures cost the same at every scale from
// the finer looked one up; finer than that they go as the scale does.
double RateControl::PredictedScale(int level) const {
  if (exponent_ == 0) return std::min(Scale(level) / stillFrom_, 1.0);
  return Power(Scale(level), exponent_);
}

double RateControl::Expected(PictureKind kind, double complexity, int level) const {
  if (Beyond(level)) {
    if (kind == PictureKind::Key) return beyondKeyBits_;
    return VectorsOnly(level) ? vectorsOnlyBits_ : beyondPredictedBits_;
  }
  if (kind == PictureKind::Key) return keyCoefficient_ * complexity / Scale(level);
  return predictedCoefficient_ * complexity / PredictedScale(level) + predictedOverhead_;
}

int RateControl::ChooseLevel(PictureKind kind, double complexity, int64_t time) {
  const int levels = Levels();
  const double before = bucket_.FullnessAt(time);
  const double ceiling = kCeiling * bucket_.Size() - before;
  // What the segment may still spend, this picture included, to end at the
  // planned fullness; and how many pictures share it.
  const int64_t left = std::max<int64_t>(segmentEnd_ - time, 0);
  const double drains = static_cast<double>(config_.bitrate) * static_cast<double>(left) / kUnitsPerSecond;
  const double budget = kPlannedFullness * bucket_.Size() - before + drains;
  const int64_t pictures = std::max<int64_t>((left + config_.frameTime / 2) / config_.frameTime, 1);
  const double others = static_cast<double>(pictures - 1);
  // Predicted pictures are expected to take what the last ones did; before
  // the segment's first, what the priors make of how much the pictures
  // differ (or, not knowing that either, a share of the key picture).
  const bool knowsPredicted = predictedCoefficient_ > 0;
  const double differs = kind == PictureKind::Predicted ? complexity : keyDifference_;
  double othersComplexity = differs;
  if (knowsPredicted && predictedComplexity_ > 0)
    othersComplexity =
        kind == PictureKind::Predicted ? (predictedComplexity_ + complexity) / 2 : predictedComplexity_;
  auto inverse = [&](int level) { return 1 / Scale(level); };
  // A predicted picture coded at a scale sends its vectors too: it takes at
  // least what the segment's last one with its vectors alone took.
  const double leastPredicted = vectorsOnlyCoded_ ? vectorsOnlyBits_ : 0;
  auto guessed = [&](double difference, int level) {
    if (knowsPredicted) return Expected(PictureKind::Predicted, difference, level);
    if (difference >= 0) return kPredictedCoefficientPrior * difference / PredictedScale(level) + OverheadPrior();
    const double key =
        kind == PictureKind::Key ? Expected(PictureKind::Key, complexity, level) : keyScaledBits_ * inverse(level);
    return kPredictedShareOfKey * key;
  };
  auto predicted = [&](double difference, int level) { return std::max(guessed(difference, level), leastPredicted); };
  auto own = [&](int level) {
    if (kind == PictureKind::Key || Beyond(level)) return Expected(kind, complexity, level);
    return predicted(complexity, level) + Refinement(level);
  };
  auto rest = [&](int level) { return others * predicted(othersComplexity, level); };
  const double safety = kind == PictureKind::Predicted ? kPredictedSafety : 1.0;
  // The finest level the bucket admits for this picture...
  int lowest = 0;
  while (lowest + 1 < levels && own(lowest) * safety > ceiling) ++lowest;
  // ...and the finest at which the segment keeps to its plan, at most the
  // coarsest scale: the level beyond it is for the bucket alone (a picture
  // coded there loses what it shows, which the plan's aim does not weigh).
  int level = lowest;
  while (level + 1 < ScaledLevels() && own(level) + rest(level) > budget) ++level;
  // A key picture within a segment (a cut) is coded no coarser than a few
  // levels above the pictures before it, unless the bucket needs it: the
  // predicted pictures after it then pay for it, as they come.
  // Not where the pictures after it could then not keep to the plan even at
  // the coarsest scale (after a flash coded fine, say).
  if (kind == PictureKind::Key && lastLevel_ >= 0) {
    const int stepped = std::max(lastLevel_ + kMostKeyStep, lowest);
    const int coarsest = ScaledLevels() - 1;
    if (stepped < level && (!config_.beyondCoarsest || own(stepped) + rest(coarsest) <= budget)) level = stepped;
  }
  if (kind == PictureKind::Predicted && lastLevel_ >= 0) {
    // The first predicted picture after a key picture is coded no finer than
    // it: it is predicted from it, and it is the one whose cost the model
    // knows least. Far below the plan, the pictures come finer two levels a
    // picture.
    const bool farBelow = own(lastLevel_) + rest(lastLevel_) < kFarBelowPlan * budget;
    const bool mayRefine = !afterKey_ && (farBelow || sinceFiner_ >= kPicturesBetweenFinerSteps);
    const int finest = mayRefine ? lastLevel_ - (farBelow ? kMostLevelStep : kMostFinerStep) : lastLevel_;
    level = std::clamp(level, finest, lastLevel_ + kMostLevelStep);
  }
  level = std::clamp(std::max(level, lowest), 0, levels - 1);
  if (kind == PictureKind::Predicted && config_.beyondCoarsest && level < levels - 1) {
    // Past the coarsest scale, or at it over the plan: a picture is coded
    // at the coarsest scale only if it has earned it, each earning the share
    // of the segment's pictures the plan pays for there; the others are
    // coded at the cheapest level past it (with their vectors alone, where
    // the encoder has that level and the bucket room for it), and those too
    // only as many as the plan pays for. Not knowing yet what a predicted
    // picture takes, none is coded at the coarsest scale (a guess too low
    // would take the bucket past its size, and the picture cannot be coded
    // again).
    const int coarsest = ScaledLevels() - 1;
    const int skipped = levels - 1;
    // A picture with its vectors alone that takes several pictures' share of
    // the rate is worth less than the pictures it takes it from: past that,
    // skipped whole. (And where the bucket has no room for it.)
    const double vectorsBits = own(ScaledLevels());
    const double share =
        static_cast<double>(config_.bitrate) * static_cast<double>(config_.frameTime) / kUnitsPerSecond;
    const bool vectorsPay = vectorsBits <= kMostVectorsShares * share && vectorsBits * safety <= ceiling;
    const int cheapest = vectorsPay ? ScaledLevels() : skipped;
    const double count = static_cast<double>(pictures);
    const double each = count * Expected(PictureKind::Predicted, complexity, cheapest);
    const double allSkipped = count * beyondPredictedBits_;
    if (level > coarsest) return CheapestPaid(cheapest, skipped, each, allSkipped, budget, count);
    const double all = own(coarsest) + rest(coarsest);
    if (level != coarsest || all <= budget) return level;
    if (!knowsPredicted) return CheapestPaid(cheapest, skipped, each, allSkipped, budget, count);
    if (all > each) {
      // (Its turn kept while the plan cannot pay for it, as CheapestPaid's.)
      codedCredit_ += std::clamp((budget - each) / (all - each), 0.0, 1.0);
      const bool paid = own(coarsest) + allSkipped * (count - 1) / count <= budget;
      if (codedCredit_ < 1 || !paid) return CheapestPaid(cheapest, skipped, each, allSkipped, budget, count);
      codedCredit_ -= 1;
    }
  }
  return level;
}

// Where even every picture with its vectors alone takes the segment past its
// plan, they take turns with pictures skipped whole, as many of them as the
// plan pays for. A picture's turn is kept while the plan cannot pay for it
// with the others skipped whole: one coded late in the segment would leave
// it past its plan, and the next segment starts where this one should have
// ended.
int RateControl::CheapestPaid(int cheapest, int skipped, double allCheapest, double allSkipped, double budget,
                              double count) {
  if (cheapest == skipped || allCheapest <= budget || allCheapest <= allSkipped) return cheapest;
  vectorsCredit_ += std::clamp((budget - allSkipped) / (allCheapest - allSkipped), 0.0, 1.0);
  const double one = allCheapest / count, oneSkipped = allSkipped / count;
  if (vectorsCredit_ < 1 || one + allSkipped - oneSkipped > budget) return skipped;
  vectorsCredit_ -= 1;
  return cheapest;
}

double RateControl::OverheadPrior() const { return kSkippedMacroblockBits * static_cast<double>(config_.macroblocks); }

void RateControl::KeyPictureDiffers(double difference) { keyDifference_ = difference; }

// A predicted picture coded finer than the one before also codes again what
// that one left out: as much as the key picture would have taken between the
// two scales (a still picture's, all of it).
double RateControl::Refinement(int level) const {
  if (lastLevel_ < 0 || level >= lastLevel_) return 0;
  return refinementWeight_ * keyScaledBits_ * (1 / Scale(level) - 1 / Scale(lastLevel_));
}

// After a predicted picture coded coarser than the one before it: whether
// its bits fell about as the exponent says; if they fell far less (or far
// more), the exponent one step down (up). True when it changed.
bool RateControl::FitExponent(int level, double complexity, double bits) {
  const double before = std::max(lastPredictedBits_ - predictedOverhead_, 1.0) / lastPredictedComplexity_;
  const double now = std::max(bits - predictedOverhead_, 1.0) / complexity;
  const double fell = before / now;
  const double expected = PredictedScale(level) / PredictedScale(lastLevel_);
  if (expected <= 1) return false;
  int exponent = exponent_;
  if (fell * fell < expected && exponent_ > 0) --exponent;
  else if (fell > expected * expected && exponent_ + 1 < kExponents) ++exponent;
  if (exponent == exponent_) return false;
  exponent_ = exponent;
  if (exponent_ == 0) stillFrom_ = Scale(lastLevel_);
  return true;
}

void RateControl::Learn(PictureKind kind, double complexity, int level, double bits) {
  if (complexity <= 0) return;
  if (Beyond(level)) {
    // Nothing of how the picture's bits go with its measure or the scale:
    // the pictures after it are chosen as after one at the coarsest scale.
    if (kind == PictureKind::Key) {
      beyondKeyBits_ = bits;
    } else if (VectorsOnly(level)) {
      vectorsOnlyBits_ = bits;
      vectorsOnlyCoded_ = true;
    } else {
      beyondPredictedBits_ = bits;
    }
    afterKey_ = kind == PictureKind::Key;
    sinceFiner_ = afterKey_ ? 0 : sinceFiner_ + 1;
    lastLevel_ = ScaledLevels() - 1;
    return;
  }
  const double observed = bits * Scale(level) / complexity;
  if (kind == PictureKind::Key) {
    // A key picture is known by the latest one: the next is most likely the
    // same scene, or a new one the measure accounts for.
    keyCoefficient_ = observed;
    keyScaledBits_ = bits * Scale(level);
    lastLevel_ = level;
    afterKey_ = true;
    sinceFiner_ = 0;
    return;
  }
  // A picture coded finer than the one before paid for the refinement as
  // well: what a predicted picture costs is learnt from the others. Part of
  // it does not shrink with the scale (the picture's header, its skipped
  // macroblocks): taken as most of the least a predicted picture took.
  if (level < lastLevel_ && predictedCoefficient_ > 0) {
    // How far the refinement's estimate was off, learnt for the next.
    const double estimate = Refinement(level);
    const double extra = bits - Expected(PictureKind::Predicted, complexity, level);
    if (estimate > 0)
      refinementWeight_ = std::clamp(refinementWeight_ * (1 + kLearnRate * (extra / estimate - 1)),
                                     kLeastRefinementWeight, kMostRefinementWeight);
  } else {
    const double least =
        predictedOverhead_ > 0 ? std::min(predictedOverhead_, kOverheadShare * bits) : kOverheadShare * bits;
    predictedOverhead_ = std::min(least, OverheadPrior());
    const bool refit =
        level > lastLevel_ && !afterKey_ && lastPredictedBits_ > 0 && FitExponent(level, complexity, bits);
    const double scaled = std::max(bits - predictedOverhead_, 1.0) * PredictedScale(level) / complexity;
    predictedCoefficient_ = predictedCoefficient_ > 0 && !refit
                                ? predictedCoefficient_ + kLearnRate * (scaled - predictedCoefficient_)
                                : scaled;
  }
  lastPredictedBits_ = bits;
  lastPredictedComplexity_ = complexity;
  predictedComplexity_ =
      predictedComplexity_ > 0 ? predictedComplexity_ + kLearnRate * (complexity - predictedComplexity_) : complexity;
  sinceFiner_ = level < lastLevel_ ? 1 : sinceFiner_ + 1;
  lastLevel_ = level;
  afterKey_ = false;
}

void RateControl::Account(double bits, int64_t time) { bucket_.Pour(bits, time); }

bool RateControl::Overflows(double bits, int64_t time) const {
  return bucket_.FullnessAt(time) + bits > kCeiling * bucket_.Size();
}

}  // namespace rt
