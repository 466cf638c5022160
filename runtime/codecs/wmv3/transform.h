// The 8x8 integer inverse transform a decoder computes, and a forward
// transform for analysis (its rounding does not matter: the picture is
// rebuilt from the quantised levels with the exact inverse). Every block
// records its transform type, so the 8x4, 4x8 and 4x4 sizes come in as one
// more type here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rt::wmv3 {

enum class TransformType : uint8_t { k8x8, k8x4, k4x8, k4x4 };

// coeffs and out in natural order, 8 * row + column; coefficients are the
// dequantised values (row = vertical frequency).
void InverseTransform8x8(const int32_t coeffs[64], int32_t out[64]);
void ForwardTransform8x8(const int32_t in[64], double out[64]);

// The level of one analysed coefficient at quantiser step `step`: rounded
// to the nearest level, less the dead zone, and at most maxLevel.
inline int QuantiseCoefficient(double c, int step, double deadZone, int maxLevel) {
  const double a = std::fabs(c) / step;
  int q = a > 0.5 ? int(a + 0.5 - deadZone) : 0;
  q = std::min(std::max(q, 0), maxLevel);
  return c < 0 ? -q : q;
}

// QuantiseCoefficient of every coefficient of a block. Most levels are
// zero: a coefficient below (0.45 + deadZone) steps is one (its quotient
// plus 0.5 - deadZone stays under 0.95 in any rounding), known without the
// division.
inline void QuantiseBlock(const double c[64], int step, double deadZone, int maxLevel, int q[64]) {
  const double zeroBelow = (0.45 + deadZone) * step;
  for (int i = 0; i < 64; ++i)
    q[i] = std::fabs(c[i]) < zeroBelow ? 0 : QuantiseCoefficient(c[i], step, deadZone, maxLevel);
}

}  // namespace rt::wmv3
