#include "runtime/codecs/wmv3/transform.h"

#include <algorithm>
#include <cmath>

namespace rt::wmv3 {
namespace {

constexpr int kT8[8][8] = {
    {12, 12, 12, 12, 12, 12, 12, 12},     {16, 15, 9, 4, -4, -9, -15, -16},
    {16, 6, -6, -16, -16, -6, 6, 16},     {15, -4, -16, -9, 9, 16, 4, -15},
    {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
    {6, -16, 16, -6, -6, 16, -16, 6},     {4, -9, 15, -16, 16, -15, 9, -4},
};

}  // namespace

void InverseTransform8x8(const int32_t coeffs[64], int32_t out[64]) {
  int32_t e[64];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      int32_t s = 0;
      for (int u = 0; u < 8; ++u) s += coeffs[v * 8 + u] * kT8[u][x];
      e[v * 8 + x] = (s + 4) >> 3;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int32_t s = 0;
      for (int v = 0; v < 8; ++v) s += kT8[v][y] * e[v * 8 + x];
      out[y * 8 + x] = (s + 64 + (y >= 4 ? 1 : 0)) >> 7;
    }
}

void ForwardTransformExact8x8(const int32_t in[64], int32_t out[64]) {
  // At most 8 * 16 * 8 * 16 * 255 in size.
  int32_t a[64];
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 8; ++x) {
      int32_t s = 0;
      for (int y = 0; y < 8; ++y) s += kT8[k][y] * in[y * 8 + x];
      a[k * 8 + x] = s;
    }
  for (int k = 0; k < 8; ++k)
    for (int l = 0; l < 8; ++l) {
      int32_t s = 0;
      for (int x = 0; x < 8; ++x) s += a[k * 8 + x] * kT8[l][x];
      out[k * 8 + l] = s;
    }
}

void ForwardTransform8x8(const int32_t in[64], double out[64]) {
  int32_t exact[64];
  ForwardTransformExact8x8(in, exact);
  for (int i = 0; i < 64; ++i) out[i] = ForwardCoefficient(exact[i], i);
}

}  // namespace rt::wmv3
