#include "runtime/codecs/wmv3/motion_comp.h"

#include <algorithm>

namespace rt::wmv3 {
namespace {

inline uint8_t Clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The four taps of the bicubic filter for a quarter (1), half (2) or
// three-quarter (3) position; s points at the sample before the position.
inline int Taps(int m, int s0, int s1, int s2, int s3) {
  if (m == 1) return -4 * s0 + 53 * s1 + 18 * s2 - 3 * s3;
  if (m == 2) return -s0 + 9 * s1 + 9 * s2 - s3;
  return -3 * s0 + 18 * s1 + 53 * s2 - 4 * s3;
}
constexpr int kShift[4] = {0, 6, 4, 6};  // of a one-dimensional pass
constexpr int kHalfShift[4] = {0, 5, 1, 5};

}  // namespace

void PredictLuma(const PlaneRef& ref, int mbX, int mbY, int mvX, int mvY, int rnd, uint8_t out[256]) {
  const int x0 = std::clamp(mbX * 16 + (mvX >> 2), -16, ref.width);
  const int y0 = std::clamp(mbY * 16 + (mvY >> 2), -16, ref.height);
  const int hm = mvX & 3, vm = mvY & 3;
  // The window from (x0 - 1, y0 - 1), 19 x 19 samples.
  int w[19][19];
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 19; ++x) w[y][x] = ref.At(x0 - 1 + x, y0 - 1 + y);
  if (!hm && !vm) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) out[y * 16 + x] = uint8_t(w[y + 1][x + 1]);
    return;
  }
  if (hm && vm) {
    const int shift = (kHalfShift[hm] + kHalfShift[vm]) >> 1;
    const int bias = (1 << (shift - 1)) + rnd - 1;
    int tmp[16][19];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 19; ++x)
        tmp[y][x] = (Taps(vm, w[y][x], w[y + 1][x], w[y + 2][x], w[y + 3][x]) + bias) >> shift;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        out[y * 16 + x] = Clip8((Taps(hm, tmp[y][x], tmp[y][x + 1], tmp[y][x + 2], tmp[y][x + 3]) + 64 - rnd) >> 7);
    return;
  }
  if (vm) {
    const int r = 1 - rnd, sh = kShift[vm];
    const int bias = (1 << (sh - 1)) - r;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        out[y * 16 + x] = Clip8((Taps(vm, w[y][x + 1], w[y + 1][x + 1], w[y + 2][x + 1], w[y + 3][x + 1]) + bias) >> sh);
    return;
  }
  const int sh = kShift[hm];
  const int bias = (1 << (sh - 1)) - rnd;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      out[y * 16 + x] = Clip8((Taps(hm, w[y + 1][x], w[y + 1][x + 1], w[y + 1][x + 2], w[y + 1][x + 3]) + bias) >> sh);
}

void PredictChroma(const PlaneRef& ref, int mbX, int mbY, int mvX, int mvY, int rnd, bool fastUvMc,
                   uint8_t out[64]) {
  int uvX = (mvX + ((mvX & 3) == 3)) >> 1;
  int uvY = (mvY + ((mvY & 3) == 3)) >> 1;
  if (fastUvMc) {
    uvX += uvX < 0 ? (uvX & 1) : -(uvX & 1);
    uvY += uvY < 0 ? (uvY & 1) : -(uvY & 1);
  }
  const int x0 = std::clamp(mbX * 8 + (uvX >> 2), -8, ref.width);
  const int y0 = std::clamp(mbY * 8 + (uvY >> 2), -8, ref.height);
  const int fx = (uvX & 3) << 1, fy = (uvY & 3) << 1;
  const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, d = fx * fy;
  const int bias = rnd ? 28 : 32;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      out[y * 8 + x] = uint8_t((a * ref.At(x0 + x, y0 + y) + b * ref.At(x0 + x + 1, y0 + y) +
                                c * ref.At(x0 + x, y0 + y + 1) + d * ref.At(x0 + x + 1, y0 + y + 1) + bias) >> 6);
}

}  // namespace rt::wmv3
