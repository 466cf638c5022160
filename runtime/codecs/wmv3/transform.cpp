#include "runtime/codecs/wmv3/transform.h"

#include "runtime/codecs/wmv3/dsp.h"

#include <algorithm>
#include <cmath>

namespace rt::wmv3 {

void InverseTransform8x8(const int32_t coeffs[64], int32_t out[64]) { Dsp().inverse8x8(coeffs, out); }

void InverseTransformDc8x8(int32_t dc, int32_t out[64]) {
  const int32_t row = (dc * kTransformRows[0][0] + 4) >> 3;
  const int32_t top = (kTransformRows[0][0] * row + 64) >> 7, bottom = (kTransformRows[0][0] * row + 65) >> 7;
  std::fill(out, out + 32, top);
  std::fill(out + 32, out + 64, bottom);
}

void ForwardTransformExact8x8(const int32_t in[64], int32_t out[64]) { Dsp().forward8x8(in, out); }

void ForwardTransform8x8(const int32_t in[64], double out[64]) {
  int32_t exact[64];
  ForwardTransformExact8x8(in, exact);
  for (int i = 0; i < 64; ++i) out[i] = ForwardCoefficient(exact[i], i);
}

namespace {

// The 8-point inverse of one line (stride apart), as the decoder's row pass
// (+4, >> 3) or column pass (+64, >> 7, the second half rounded up by one).
void Inverse8(const int32_t* s, int stride, int32_t* d, int dstride, bool columns) {
  const int bias = columns ? 64 : 4, shift = columns ? 7 : 3, up = columns ? 1 : 0;
  const int t1 = 12 * (s[0] + s[4 * stride]) + bias, t2 = 12 * (s[0] - s[4 * stride]) + bias;
  const int t3 = 16 * s[2 * stride] + 6 * s[6 * stride], t4 = 6 * s[2 * stride] - 16 * s[6 * stride];
  const int t5 = t1 + t3, t6 = t2 + t4, t7 = t2 - t4, t8 = t1 - t3;
  const int a = s[stride], b = s[3 * stride], c = s[5 * stride], e = s[7 * stride];
  const int u1 = 16 * a + 15 * b + 9 * c + 4 * e, u2 = 15 * a - 4 * b - 16 * c - 9 * e;
  const int u3 = 9 * a - 16 * b + 4 * c + 15 * e, u4 = 4 * a - 9 * b + 15 * c - 16 * e;
  d[0] = (t5 + u1) >> shift;
  d[dstride] = (t6 + u2) >> shift;
  d[2 * dstride] = (t7 + u3) >> shift;
  d[3 * dstride] = (t8 + u4) >> shift;
  d[4 * dstride] = (t8 - u4 + up) >> shift;
  d[5 * dstride] = (t7 - u3 + up) >> shift;
  d[6 * dstride] = (t6 - u2 + up) >> shift;
  d[7 * dstride] = (t5 - u1 + up) >> shift;
}

// The 4-point inverse of one line: row pass (+4, >> 3) or column pass
// (+64, >> 7).
void Inverse4(const int32_t* s, int stride, int32_t* d, int dstride, bool columns) {
  const int bias = columns ? 64 : 4, shift = columns ? 7 : 3;
  const int t1 = 17 * (s[0] + s[2 * stride]) + bias, t2 = 17 * (s[0] - s[2 * stride]) + bias;
  const int t3 = 22 * s[stride] + 10 * s[3 * stride], t4 = 22 * s[3 * stride] - 10 * s[stride];
  d[0] = (t1 + t3) >> shift;
  d[dstride] = (t2 - t4) >> shift;
  d[2 * dstride] = (t2 + t4) >> shift;
  d[3 * dstride] = (t1 - t3) >> shift;
}

}  // namespace

void InverseTransformHalf(TransformType type, int half, const int32_t coeffs[64], int32_t out[64]) {
  const int off = HalfOffset(type, half);
  int32_t rows[64];
  if (type == TransformType::k8x4) {
    for (int y = 0; y < 4; ++y) Inverse8(coeffs + off + 8 * y, 1, rows + off + 8 * y, 1, false);
    for (int x = 0; x < 8; ++x) Inverse4(rows + off + x, 8, out + off + x, 8, true);
  } else {
    for (int y = 0; y < 8; ++y) Inverse4(coeffs + off + 8 * y, 1, rows + off + 8 * y, 1, false);
    for (int x = 0; x < 4; ++x) Inverse8(rows + off + x, 8, out + off + x, 8, true);
  }
}

void ForwardTransformHalfExact(TransformType type, int half, const int32_t in[64], int32_t out[64]) {
  const int32_t* from = in + HalfOffset(type, half);
  if (type == TransformType::k8x4) {
    Dsp().forward8x4(from, out);
  } else {
    Dsp().forward4x8(from, out);
  }
}

void InverseTransformQuarter(int quarter, const int32_t coeffs[64], int32_t out[64]) {
  const int off = QuarterOffset(quarter);
  int32_t rows[64];
  for (int y = 0; y < 4; ++y) Inverse4(coeffs + off + 8 * y, 1, rows + off + 8 * y, 1, false);
  for (int x = 0; x < 4; ++x) Inverse4(rows + off + x, 8, out + off + x, 8, true);
}

void ForwardTransformQuarterExact(int quarter, const int32_t in[64], int32_t out[64]) {
  const int off = QuarterOffset(quarter);
  int32_t rows[4][4];
  for (int y = 0; y < 4; ++y)
    for (int l = 0; l < 4; ++l) {
      const int32_t* row = in + off + 8 * y;
      rows[y][l] = kTransformRows4[l][0] * row[0] + kTransformRows4[l][1] * row[1] + kTransformRows4[l][2] * row[2] +
                   kTransformRows4[l][3] * row[3];
    }
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 4; ++l)
      out[8 * k + l] = kTransformRows4[k][0] * rows[0][l] + kTransformRows4[k][1] * rows[1][l] +
                       kTransformRows4[k][2] * rows[2][l] + kTransformRows4[k][3] * rows[3][l];
}

void ForwardTransformHalf(TransformType type, int half, const int32_t in[64], double out[64]) {
  int32_t exact[64];
  ForwardTransformHalfExact(type, half, in, exact);
  const int off = HalfOffset(type, half);
  const int h = type == TransformType::k8x4 ? 4 : 8, w = type == TransformType::k8x4 ? 8 : 4;
  for (int k = 0; k < h; ++k)
    for (int l = 0; l < w; ++l) out[off + 8 * k + l] = HalfCoefficient(type, exact[8 * k + l], 8 * k + l);
}

}  // namespace rt::wmv3
