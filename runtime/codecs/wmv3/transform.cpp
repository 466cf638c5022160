#include "runtime/codecs/wmv3/transform.h"

#include "runtime/codecs/wmv3/dsp.h"

#include <algorithm>
#include <cmath>

namespace rt::wmv3 {

void InverseTransform8x8(const int32_t coeffs[64], int32_t out[64]) {
  int32_t e[64];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      int32_t s = 0;
      for (int u = 0; u < 8; ++u) s += coeffs[v * 8 + u] * kTransformRows[u][x];
      e[v * 8 + x] = (s + 4) >> 3;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int32_t s = 0;
      for (int v = 0; v < 8; ++v) s += kTransformRows[v][y] * e[v * 8 + x];
      out[y * 8 + x] = (s + 64 + (y >= 4 ? 1 : 0)) >> 7;
    }
}

void ForwardTransformExact8x8(const int32_t in[64], int32_t out[64]) { Dsp().forward8x8(in, out); }

void ForwardTransform8x8(const int32_t in[64], double out[64]) {
  int32_t exact[64];
  ForwardTransformExact8x8(in, exact);
  for (int i = 0; i < 64; ++i) out[i] = ForwardCoefficient(exact[i], i);
}

}  // namespace rt::wmv3
