// The 8x8 integer inverse transform a decoder computes, and a forward
// transform for analysis (its rounding does not matter: the picture is
// rebuilt from the quantised levels with the exact inverse). Every block
// records its transform type, so the 8x4, 4x8 and 4x4 sizes come in as one
// more type here.
#pragma once

#include "runtime/codecs/wmv3/dsp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>

namespace rt::wmv3 {

enum class TransformType : uint8_t { k8x8, k8x4, k4x8, k4x4 };

// The rows of the 8-point transform T.
inline constexpr int kTransformRows[8][8] = {
    {12, 12, 12, 12, 12, 12, 12, 12},     {16, 15, 9, 4, -4, -9, -15, -16},
    {16, 6, -6, -16, -16, -6, 6, 16},     {15, -4, -16, -9, 9, 16, 4, -15},
    {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
    {6, -16, 16, -6, -6, 16, -16, 6},     {4, -9, 15, -16, 16, -15, 9, -4},
};

// coeffs and out in natural order, 8 * row + column; coefficients are the
// dequantised values (row = vertical frequency).
void InverseTransform8x8(const int32_t coeffs[64], int32_t out[64]);
// The same for a block whose only coefficient is DC: every sample of the
// top half one value, of the bottom half (rounded up by one more) another.
void InverseTransformDc8x8(int32_t dc, int32_t out[64]);

// The rows of the 4-point transform of the smaller sizes, and the squared
// norms of the rows of both.
inline constexpr int kTransformRows4[4][4] = {{17, 17, 17, 17}, {22, 10, -10, -22}, {17, -17, -17, 17}, {10, -22, 22, -10}};
inline constexpr double kNorm8[8] = {1152, 1156, 1168, 1156, 1152, 1156, 1168, 1156};
inline constexpr double kNorm4[4] = {1156, 1168, 1156, 1168};

// The halves of an 8x8 block that an 8x4 (top, bottom) or 4x8 (left,
// right) transform codes: both arrays in the 8x8 block's natural order,
// half 0 or 1 read and written in place, the rest untouched. The inverse is
// the decoder's, exactly; the forward one gives the coefficients that the
// inverse turns back into the samples.
void InverseTransformHalf(TransformType type, int half, const int32_t coeffs[64], int32_t out[64]);
void ForwardTransformHalf(TransformType type, int half, const int32_t in[64], double out[64]);
// The same in two parts, as for the 8x8 transform: T X T' of the half
// exactly in integers (zero outside the half), then a coefficient scaled on
// its own (at its position 8 * row + column inside the half).
void ForwardTransformHalfExact(TransformType type, int half, const int32_t in[64], int32_t out[64]);
inline double HalfDivisor(TransformType type, int i) {
  return type == TransformType::k8x4 ? kNorm4[i >> 3] * kNorm8[i & 7] : kNorm8[i >> 3] * kNorm4[i & 3];
}
inline double HalfCoefficient(TransformType type, int32_t exact, int i) {
  return 1024.0 * double(exact) / HalfDivisor(type, i);
}
// The quarters of a 4x4 transform (0 top left, 1 top right, 2 bottom left,
// 3 bottom right) the same way, the coefficients of ForwardTransformQuarterExact
// at 8 * row + column inside the quarter.
void InverseTransformQuarter(int quarter, const int32_t coeffs[64], int32_t out[64]);
void ForwardTransformQuarterExact(int quarter, const int32_t in[64], int32_t out[64]);
inline int QuarterOffset(int quarter) { return (quarter & 1) * 4 + (quarter & 2) * 16; }
inline double QuarterDivisor(int i) { return kNorm4[i >> 3] * kNorm4[i & 7]; }
inline double QuarterCoefficient(int32_t exact, int i) { return 1024.0 * double(exact) / QuarterDivisor(i); }
// ZeroBounds for the halves and quarters of the smaller transforms, at one
// dead zone; `offset` as ZeroBounds's.
struct HalfZeroBounds {
  int32_t below8x4[64] = {}, below4x8[64] = {}, below4x4[64] = {};
  int offset = 0;
  void Set(int step, double deadZone, int levelOffset = 0) {
    offset = levelOffset;
    const double zero = 0.999 * (0.45 + deadZone) * step + levelOffset;
    for (int i = 0; i < 64; ++i) {
      below8x4[i] = i < 32 ? int32_t(zero * HalfDivisor(TransformType::k8x4, i) / 1024.0) - 1 : 0;
      below4x8[i] = (i & 7) < 4 ? int32_t(zero * HalfDivisor(TransformType::k4x8, i) / 1024.0) - 1 : 0;
      below4x4[i] = i < 32 && (i & 7) < 4 ? int32_t(zero * QuarterDivisor(i) / 1024.0) - 1 : 0;
    }
  }
};
// Where half 0 or 1 of a smaller transform starts in the 8x8 block.
inline int HalfOffset(TransformType type, int half) { return half ? (type == TransformType::k8x4 ? 32 : 4) : 0; }
void ForwardTransform8x8(const int32_t in[64], double out[64]);

// The forward transform in two parts: T X T' exactly in integers, then each
// coefficient scaled on its own, so that a quantiser scales only those it
// cannot tell are zero. ForwardCoefficient(exact[i], i) is
// ForwardTransform8x8's out[i], bit for bit.
void ForwardTransformExact8x8(const int32_t in[64], int32_t out[64]);
// out = 1024 N^-1 T X T' N^-1 with N the squared norms of T's rows, so that
// the inverse gives X back: the divisor of coefficient k * 8 + l is
// N[k] * N[l], exact in a double.
inline constexpr std::array<double, 64> kForwardDivisor = [] {
  constexpr double kNorm[8] = {1152, 1156, 1168, 1156, 1152, 1156, 1168, 1156};
  std::array<double, 64> d{};
  for (int k = 0; k < 8; ++k)
    for (int l = 0; l < 8; ++l) d[size_t(k * 8 + l)] = kNorm[k] * kNorm[l];
  return d;
}();
inline double ForwardCoefficient(int32_t exact, int i) { return 1024.0 * double(exact) / kForwardDivisor[i]; }

// The level of one analysed coefficient at quantiser step `step`: rounded
// to the nearest level, less the dead zone, and at most maxLevel. With the
// non-uniform quantiser a level's value lies `offset` (PQUANT) further out,
// so that much less of the coefficient counts.
inline int QuantiseCoefficient(double c, int step, double deadZone, int maxLevel, int offset = 0) {
  const double a = std::max(std::fabs(c) - offset, 0.0) / step;
  int q = a > 0.5 ? int(a + 0.5 - deadZone) : 0;
  q = std::min(std::max(q, 0), maxLevel);
  return c < 0 ? -q : q;
}

// The dead zone of each coefficient at a step, and which coefficients of
// ForwardTransformExact8x8 it certainly quantises to zero: a coefficient
// below (0.45 + deadZone) steps is (its quotient plus 0.5 - deadZone stays
// under 0.95 in any rounding), and an exact value below `below` scales to
// less than that with room to spare for the scaling's rounding. The dead
// zone grows from `base` at DC by `slope` up to the highest frequency.
// `offset`: how much further out than level x step a level's value lies
// (PQUANT with the non-uniform quantiser, else 0).
struct ZeroBounds {
  double deadZone[64] = {};
  int32_t below[64] = {};
  int offset = 0;
  void Set(int step, double base, double slope, int levelOffset = 0) {
    offset = levelOffset;
    for (int i = 0; i < 64; ++i) {
      deadZone[i] = base + slope * double((i >> 3) + (i & 7)) / 14.0;
      const double zero = 0.999 * (0.45 + deadZone[i]) * step + levelOffset;
      below[i] = int32_t(zero * kForwardDivisor[size_t(i)] / 1024.0) - 1;
    }
  }
};

// QuantiseCoefficient of every coefficient ForwardTransformExact8x8 gives,
// with each position's dead zone, scaling and dividing only those that may
// not be zero. Returns the positions of the nonzero levels, bit i for q[i].
inline uint64_t QuantiseExactBlock(const int32_t exact[64], const ZeroBounds& bounds, int step, int maxLevel,
                                   int q[64]) {
  std::fill(q, q + 64, 0);
  uint64_t nonzero = 0;
  for (uint64_t open = Dsp().aboveBounds(exact, bounds.below); open; open &= open - 1) {
    const int i = std::countr_zero(open);
    q[i] = QuantiseCoefficient(ForwardCoefficient(exact[i], i), step, bounds.deadZone[i], maxLevel, bounds.offset);
    if (q[i]) nonzero |= uint64_t(1) << i;
  }
  return nonzero;
}

// The coefficient a decoder makes of a level: level x step, with the
// non-uniform quantiser `offset` (PQUANT) further from zero.
inline int Dequantise(int level, int step, int offset) {
  return level * step + (level > 0 ? offset : level < 0 ? -offset : 0);
}

}  // namespace rt::wmv3
