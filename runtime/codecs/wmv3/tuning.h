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

// AC prediction is estimated as the levels' sizes plus this for each
// nonzero level, about what a run-level code adds for it.
inline constexpr int kAcPredNonzeroCost = 2;
// and is taken only when it saves more than this, the flag's bit and the
// estimate's slack.
inline constexpr int kAcPredMinSaving = 2;

// An intra macroblock's cost against the inter SAD: its SAD around the mean
// plus what its DC levels and the larger AC levels of a coarse quantiser
// cost beyond an inter macroblock's.
inline constexpr int kIntraCostPerPq = 20;
inline constexpr int kIntraCostBias = 200;

// A vector's bits weigh against the SAD at the quantiser over this: a
// coarse quantiser makes a SAD unit cheaper against a bit.
inline constexpr int kMvLambdaDivisor = 2;
// The integer search window at most, samples each way around the
// predictor; the search never leaves the vector range without EXTENDED_MV.
inline constexpr int kMaxSearchRange = 31;
// A candidate vector whose SAD is below this many quantiser steps predicts
// about as well as a search would find: its residual quantises to little.
inline constexpr int kEarlyStopSadPerStep = 32;
// The diamond walk stops after this many steps per sample of the range, so
// a flat or noisy picture cannot keep it walking.
inline constexpr int kDiamondStepsPerSample = 4;

}  // namespace rt::wmv3
