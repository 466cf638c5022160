// The encoder's tuning constants, each with the reason for its value. They
// steer decisions only: any value gives streams that decode exactly.
#pragma once

namespace rt::wmv3 {

// Intra AC levels round down by a third of a step: a level of one that
// rounding alone makes costs more bits than the error it removes.
inline constexpr double kIntraDeadZone = 0.33;
// Inter residual rounds down more than intra: the next picture predicts
// from this one, so small residual levels buy less than their bits.
inline constexpr double kInterDeadZone = 0.4;
// What each dead zone gains from the lowest to the highest frequency. An
// intra block's fine detail narrows it: the pictures predicted from it
// keep that detail without paying for it again. The inter dead zone stays
// flat: wider or narrower at the high end, it lost on the corpus.
inline constexpr double kIntraDeadZoneSlope = -0.1;
inline constexpr double kInterDeadZoneSlope = 0.0;

// AC prediction is estimated as the levels' sizes plus this for each
// nonzero level, about what a run-level code adds for it.
inline constexpr int kAcPredNonzeroCost = 2;
// and is taken only when it saves more than this, the flag's bit and the
// estimate's slack.
inline constexpr int kAcPredMinSaving = 2;

// An estimate of an intra macroblock's cost against the inter SAD: its SAD
// around the mean plus what its DC levels and the larger AC levels of a
// coarse quantiser cost beyond an inter macroblock's.
inline constexpr int kIntraCostPerPq = 20;
inline constexpr int kIntraCostBias = 200;
// Intra is coded on trial only where the searched vector's cost exceeds
// this share of the estimate: below it intra wins few trials, and those by
// little, while the trials are a large part of a P picture's work.
inline constexpr int kIntraTrialNumerator = 5, kIntraTrialDenominator = 8;

// About what a smaller transform's type costs over the whole block's: a
// TTBLK code, or the longer TTMB.
inline constexpr int kTransformTypeBits = 3;

// The weight of a bit against the squared error (intra against inter) is
// this times the squared quantiser step: the slope of a uniform
// quantiser's rate-distortion curve at the levels the dead zones leave.
inline constexpr double kRdLambdaPerSquaredStep = 0.17;
// A vector's bits weigh against the SAD at the quantiser step times this:
// well under the square root of the squared-error weight, since a vector
// that predicts better also leaves fewer residual bits, which the SAD does
// not count.
inline constexpr double kMvLambdaPerStep = 0.1;
// The integer search window at most, samples each way around the
// predictor; the search never leaves the vector range without EXTENDED_MV.
inline constexpr int kMaxSearchRange = 31;
// A candidate vector whose SAD is below this many quantiser steps predicts
// about as well as a search would find: its residual quantises to little.
inline constexpr int kEarlyStopSadPerStep = 32;
// Four vectors are searched only where the one vector's SAD exceeds this
// many quantiser steps: below it the residual quantises to little, and the
// blocks' vectors cost more bits than they save;
inline constexpr int kFourMvMinSadPerStep = 16;
// and where the largest of its blocks' SADs exceeds the smallest by more
// than this (percent of it): where they are even, the residual is detail
// or noise that no block's own vector predicts better.
inline constexpr int kFourMvUnevenPercent = 150;
// A four-vector macroblock's trial adds about this for its bit in the
// plane of four-vector macroblocks.
inline constexpr int kFourMvPlaneBits = 1;
// The diamond walk stops after this many steps per sample of the range, so
// a flat or noisy picture cannot keep it walking.
inline constexpr int kDiamondStepsPerSample = 4;

}  // namespace rt::wmv3
