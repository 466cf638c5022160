#include "runtime/codecs/wmv3/motion_comp.h"

#include "runtime/codecs/wmv3/dsp.h"

#include <algorithm>
#include <cstring>

namespace rt::wmv3 {
namespace {

// The w x h samples of the prediction at fractional position (hm, vm) from
// (x0, y0) of ref.
void Bicubic(const PaddedPlane& ref, int x0, int y0, int w, int h, int hm, int vm, int rnd, uint8_t* dst,
             ptrdiff_t dstStride) {
  Dsp().bicubic[hm + 4 * vm](ref.Row(y0) + x0, ref.stride, w, h, rnd, dst, dstStride);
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
  Bicubic(ref, x0, y0, 16, 16, mvX & 3, mvY & 3, rnd, out, 16);
}

void PredictLumaBlock(const PaddedPlane& ref, int mbX, int mbY, int n, int mvX, int mvY, int rnd, uint8_t out[256]) {
  const int x0 = LumaBlockStart(mbX, (n & 1) * 8, mvX, ref.width);
  const int y0 = LumaBlockStart(mbY, (n >> 1) * 8, mvY, ref.height);
  // The filter's rows are 16 wide at least; the block keeps its left half.
  uint8_t rows[16 * 8];
  Bicubic(ref, x0, y0, 16, 8, mvX & 3, mvY & 3, rnd, rows, 16);
  uint8_t* dst = out + (n >> 1) * 8 * 16 + (n & 1) * 8;
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * 16, rows + y * 16, 8);
}

int ChromaVectorOf(const int v[4]) {
  const int lo = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
  const int hi = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
  return (v[0] + v[1] + v[2] + v[3] - lo - hi) / 2;  // rounds toward zero, as the decoder's division
}

void PredictLumaPlane(const PaddedPlane& ref, int hm, int vm, int rnd, PaddedPlane& out) {
  constexpr int kAround = 16;
  if (out.width != ref.width || out.height != ref.height || out.pad != kAround)
    out.Allocate(ref.width, ref.height, kAround);
  const int w = ref.width + 2 * kAround, h = ref.height + 2 * kAround;
  Bicubic(ref, -kAround, -kAround, w, h, hm, vm, rnd, out.Row(-kAround) - kAround, out.stride);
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
  Dsp().chroma8x8(ref.Row(y0) + x0, ref.stride, fx, fy, rnd ? 28 : 32, out);
}

}  // namespace rt::wmv3
