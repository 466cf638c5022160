#include "runtime/codecs/wmv3/motion_comp.h"

#include <algorithm>
#include <cstring>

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

// The w x h samples of the prediction at fractional position (hm, vm) from
// (x0, y0) of ref; tmp holds h * (w + 3) values for the two-pass case.
void Bicubic(const PaddedPlane& ref, int x0, int y0, int w, int h, int hm, int vm, int rnd, uint8_t* dst,
             ptrdiff_t dstStride, int* tmp) {
  const ptrdiff_t st = ref.stride;
  if (!hm && !vm) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, ref.Row(y0 + y) + x0, size_t(w));
    return;
  }
  if (hm && vm) {
    const int shift = (kHalfShift[hm] + kHalfShift[vm]) >> 1;
    const int bias = (1 << (shift - 1)) + rnd - 1;
    const int tw = w + 3;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = ref.Row(y0 + y - 1) + x0 - 1;
      int* t = tmp + y * tw;
      for (int x = 0; x < tw; ++x) t[x] = (Taps(vm, s[x], s[x + st], s[x + 2 * st], s[x + 3 * st]) + bias) >> shift;
    }
    for (int y = 0; y < h; ++y) {
      const int* t = tmp + y * tw;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < w; ++x) d[x] = Clip8((Taps(hm, t[x], t[x + 1], t[x + 2], t[x + 3]) + 64 - rnd) >> 7);
    }
    return;
  }
  if (vm) {
    const int r = 1 - rnd, sh = kShift[vm];
    const int bias = (1 << (sh - 1)) - r;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = ref.Row(y0 + y - 1) + x0;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < w; ++x) d[x] = Clip8((Taps(vm, s[x], s[x + st], s[x + 2 * st], s[x + 3 * st]) + bias) >> sh);
    }
    return;
  }
  const int sh = kShift[hm];
  const int bias = (1 << (sh - 1)) - rnd;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = ref.Row(y0 + y) + x0 - 1;
    uint8_t* d = dst + y * dstStride;
    for (int x = 0; x < w; ++x) d[x] = Clip8((Taps(hm, s[x], s[x + 1], s[x + 2], s[x + 3]) + bias) >> sh);
  }
}

}  // namespace

void PaddedPlane::Allocate(int w, int h, int p) {
  width = w;
  height = h;
  pad = p;
  stride = w + 2 * p;
  samples.assign(size_t(stride) * size_t(h + 2 * p), 0);
}

void PaddedPlane::FillFrom(const uint8_t* src, int srcStride) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = Row(y);
    std::memcpy(row, src + size_t(y) * size_t(srcStride), size_t(width));
    std::memset(row - pad, row[0], size_t(pad));
    std::memset(row + width, row[width - 1], size_t(pad));
  }
  for (int y = 1; y <= pad; ++y) {
    std::memcpy(Row(-y) - pad, Row(0) - pad, size_t(stride));
    std::memcpy(Row(height - 1 + y) - pad, Row(height - 1) - pad, size_t(stride));
  }
}

void PredictLuma(const PaddedPlane& ref, int mbX, int mbY, int mvX, int mvY, int rnd, uint8_t out[256]) {
  const int x0 = LumaBlockStart(mbX, mvX, ref.width);
  const int y0 = LumaBlockStart(mbY, mvY, ref.height);
  int tmp[16 * 19];
  Bicubic(ref, x0, y0, 16, 16, mvX & 3, mvY & 3, rnd, out, 16, tmp);
}

void PredictLumaPlane(const PaddedPlane& ref, int hm, int vm, int rnd, PaddedPlane& out) {
  constexpr int kAround = 16;
  out.Allocate(ref.width, ref.height, kAround);
  const int w = ref.width + 2 * kAround, h = ref.height + 2 * kAround;
  std::vector<int> tmp(size_t(w + 3) * size_t(h));
  Bicubic(ref, -kAround, -kAround, w, h, hm, vm, rnd, out.Row(-kAround) - kAround, out.stride, tmp.data());
}

void PredictChroma(const PaddedPlane& ref, int mbX, int mbY, int mvX, int mvY, int rnd, bool fastUvMc,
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
  for (int y = 0; y < 8; ++y) {
    const uint8_t* s0 = ref.Row(y0 + y) + x0;
    const uint8_t* s1 = ref.Row(y0 + y + 1) + x0;
    for (int x = 0; x < 8; ++x)
      out[y * 8 + x] = uint8_t((a * s0[x] + b * s0[x + 1] + c * s1[x] + d * s1[x + 1] + bias) >> 6);
  }
}

}  // namespace rt::wmv3
