/*
 * Holds the plain C++ block-matching, transform, residual and prediction routines, and picks which
 * table of such routines the program runs. The plain routines fix the exact results, down to
 * rounding and the order of passes, that the SSE2 and AVX2 tables must reproduce. Callers ask
 * Dsp(), which on its first call tries the AVX2 table, then the SSE2 one, then the plain one, and
 * keeps that choice. The AVX2 table is built on a copy of the SSE2 one, so it exists only where
 * SSE2 does.
 */
#include "runtime/codecs/wmv3/dsp.h"

#include "runtime/codecs/wmv3/transform.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace rt::wmv3 {
namespace {

// The bicubic taps have negative outer weights, so a filtered value can leave the byte range: at
// the half position, samples 0, 255, 255, 0 give (4590 + 8) >> 4 = 287, stored as 255.
inline uint8_t Clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The limit is tested only before each group of four rows, so a result at or above it may be a
// partial sum; a limit of 0 or less returns 0 without reading a sample.
int Sad16x16(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride, int limit) {
  int sad = 0;
  for (int y = 0; y < 16 && sad < limit; y += 4)
    for (int row = y; row < y + 4; ++row)
      for (int x = 0; x < 16; ++x) sad += std::abs(int(a[row * aStride + x]) - int(b[row * bStride + x]));
  return sad;
}

int Sad8x8(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
  int sad = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) sad += std::abs(int(a[y * aStride + x]) - int(b[y * bStride + x]));
  return sad;
}

template <int size>
int Ssd(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
  int ssd = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int d = int(a[y * aStride + x]) - int(b[y * bStride + x]);
      ssd += d * d;
    }
  return ssd;
}

// The first pass's sums are at most 96 * 255 in size (96 the largest sum of
// a row's magnitudes), the second's 96 times that.
void Forward8x8(const int32_t in[64], int32_t out[64]) {
  int32_t a[64];
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 8; ++x) {
      int32_t s = 0;
      for (int y = 0; y < 8; ++y) s += kTransformRows[k][y] * in[y * 8 + x];
      a[k * 8 + x] = s;
    }
  for (int k = 0; k < 8; ++k)
    for (int l = 0; l < 8; ++l) {
      int32_t s = 0;
      for (int x = 0; x < 8; ++x) s += a[k * 8 + x] * kTransformRows[l][x];
      out[k * 8 + l] = s;
    }
}

// Rows are transformed first and rounded by 3 bits, then columns by 7. Because of the rounding in
// between, swapping the passes would change results.
void Inverse8x8(const int32_t coeffs[64], int32_t out[64]) {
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
      // The lower four rows round with 65 instead of 64: a sum of 63 gives 0 in row 3 but 1 in row
      // 4.
      out[y * 8 + x] = (s + 64 + (y >= 4 ? 1 : 0)) >> 7;
    }
}

void Forward8x4(const int32_t* in, int32_t out[64]) {
  int32_t rows[4][8];
  for (int y = 0; y < 4; ++y)
    for (int l = 0; l < 8; ++l) {
      int32_t sum = 0;
      for (int x = 0; x < 8; ++x) sum += in[8 * y + x] * kTransformRows[l][x];
      rows[y][l] = sum;
    }
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 8; ++l)
      out[8 * k + l] = kTransformRows4[k][0] * rows[0][l] + kTransformRows4[k][1] * rows[1][l] +
                       kTransformRows4[k][2] * rows[2][l] + kTransformRows4[k][3] * rows[3][l];
  // Only four rows of coefficients exist; the rest is cleared so that out is a full 64-entry block
  // whatever it held before.
  std::fill(out + 32, out + 64, 0);
}

void Forward4x8(const int32_t* in, int32_t out[64]) {
  int32_t rows[8][4];
  for (int y = 0; y < 8; ++y)
    for (int l = 0; l < 4; ++l) {
      const int32_t* row = in + 8 * y;
      rows[y][l] = kTransformRows4[l][0] * row[0] + kTransformRows4[l][1] * row[1] + kTransformRows4[l][2] * row[2] +
                   kTransformRows4[l][3] * row[3];
    }
  for (int k = 0; k < 8; ++k)
    for (int l = 0; l < 8; ++l) {
      int32_t sum = 0;
      // rows has just four columns, so the right half of out takes the zero sum without indexing
      // past them.
      if (l < 4)
        for (int y = 0; y < 8; ++y) sum += kTransformRows[k][y] * rows[y][l];
      out[8 * k + l] = sum;
    }
}

// A bound of 0 or less sets its bit even for a zero coefficient.
uint64_t AboveBounds(const int32_t exact[64], const int32_t below[64]) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t e = exact[i] < 0 ? -exact[i] : exact[i];
    if (e >= below[i]) mask |= uint64_t(1) << i;
  }
  return mask;
}

uint64_t NonzeroLevels(const int16_t* levels, int count) {
  uint64_t mask = 0;
  for (int i = 0; i < count; ++i)
    if (levels[i]) mask |= uint64_t(1) << i;
  return mask;
}

void Residual8x8(const uint8_t* src, ptrdiff_t srcStride, const uint8_t* pred, ptrdiff_t predStride, int32_t out[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[y * 8 + x] = src[y * srcStride + x] - pred[y * predStride + x];
}

// The four weights always sum to 64: fx = 2, fy = 4 gives 24, 8, 24 and 8. With a bias of 0 .. 63
// the result therefore stays within a byte and needs no clip. The ninth row and column are read
// even when their weights are 0.
void Chroma8x8(const uint8_t* src, ptrdiff_t st, int fx, int fy, int bias, uint8_t out[64]) {
  const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, d = fx * fy;
  for (int y = 0; y < 8; ++y) {
    const uint8_t* s0 = src + y * st;
    const uint8_t* s1 = s0 + st;
    for (int x = 0; x < 8; ++x)
      out[y * 8 + x] = uint8_t((a * s0[x] + b * s0[x + 1] + c * s1[x] + d * s1[x + 1] + bias) >> 6);
  }
}

// The four taps of the bicubic filter for a quarter (1), half (2) or
// three-quarter (3) position; s0 is the sample before the position.
template <int m>
inline int Taps(int s0, int s1, int s2, int s3) {
  constexpr const int* t = kBicubicTaps[m];
  return t[0] * s0 + t[1] * s1 + t[2] * s2 + t[3] * s3;
}

// Two dimensions filter vertically first, to an intermediate row, then
// horizontally; one dimension rounds by the rounding control.
template <int hm, int vm>
void Bicubic(const uint8_t* src, ptrdiff_t st, int w, int h, int rnd, uint8_t* dst, ptrdiff_t dstStride) {
  // The whole-sample position has all-zero taps, so it must be copied, not filtered.
  if constexpr (!hm && !vm) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, src + y * st, size_t(w));
  } else if constexpr (hm && vm) {
    // The first shift removes just enough gain for the second to be a fixed 7. Quarter taps sum to
    // 64 and half taps to 16, so quarter with half has a gain of 1024, taken off as 3 + 7 bits.
    constexpr int shift = (kBicubicHalfShift[hm] + kBicubicHalfShift[vm]) >> 1;
    const int bias = (1 << (shift - 1)) + rnd - 1;
    // Three extra columns feed the four horizontal taps of the last sample. The array is fixed, so
    // w must not exceed kMaxBicubicWidth. Its values stay unclipped, since clipping here would
    // alter the second pass.
    int t[kMaxBicubicWidth + 3];
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + (y - 1) * st - 1;
      for (int x = 0; x < w + 3; ++x) t[x] = (Taps<vm>(s[x], s[x + st], s[x + 2 * st], s[x + 3 * st]) + bias) >> shift;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < w; ++x) d[x] = Clip8((Taps<hm>(t[x], t[x + 1], t[x + 2], t[x + 3]) + 64 - rnd) >> 7);
    }
  } else if constexpr (vm) {
    constexpr int sh = kBicubicShift[vm];
    // The rounding control acts in opposite directions in the two one-dimensional cases: with a
    // shift of 4, rnd 0 and 1 give 7 and 8 here, but 8 and 7 in the horizontal case.
    const int bias = (1 << (sh - 1)) - (1 - rnd);
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + (y - 1) * st;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < w; ++x) d[x] = Clip8((Taps<vm>(s[x], s[x + st], s[x + 2 * st], s[x + 3 * st]) + bias) >> sh);
    }
  } else {
    constexpr int sh = kBicubicShift[hm];
    const int bias = (1 << (sh - 1)) - rnd;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + y * st - 1;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < w; ++x) d[x] = Clip8((Taps<hm>(s[x], s[x + 1], s[x + 2], s[x + 3]) + bias) >> sh);
    }
  }
}

template <int... positions>
constexpr DspFunctions ReferenceTable(std::integer_sequence<int, positions...>) {
  // Entries follow the member order of DspFunctions. Several neighbours share a signature, so a
  // swapped pair would still compile. In the bicubic part, index 6 is hm = 2, vm = 1.
  return {&Sad16x16,    &Sad8x8,      &Ssd<16>,     &Ssd<8>,        &Forward8x8, &Inverse8x8, &Forward8x4,
          &Forward4x8,  &AboveBounds, &NonzeroLevels, &Residual8x8, &Chroma8x8,
          {&Bicubic<(positions & 3), (positions >> 2)>...}};
}
constexpr DspFunctions kReference = ReferenceTable(std::make_integer_sequence<int, 16>{});

// AVX2 needs the processor's AVX2 and AVX flags, and the system's XSAVE
// with both the SSE and the AVX register state enabled in XCR0: without
// that, the upper halves of the registers are lost at a switch of threads.
bool ProcessorRunsAvx2() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // This test must come before xgetbv, which is an illegal instruction unless the system has
  // enabled XSAVE.
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return false;
  // Leaf 7 may be queried only if the processor reports a highest basic leaf of at least 7.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
#else
  return false;
#endif
}

const DspFunctions* MakeAvx2() {
  const DspFunctions* sse2 = DspSse2();
  if (!sse2 || !ProcessorRunsAvx2()) return nullptr;
  // Entries that TakeAvx2 does not replace, such as sad8x8 and inverse8x8, stay the SSE2 ones. The
  // table is static because its address outlives the call.
  static DspFunctions avx2 = *sse2;
  return TakeAvx2(avx2) ? &avx2 : nullptr;
}

const DspFunctions& Choose() {
  if (const DspFunctions* avx2 = DspAvx2()) return *avx2;
  if (const DspFunctions* sse2 = DspSse2()) return *sse2;
  return kReference;
}

}  // namespace

const DspFunctions& DspReference() { return kReference; }

const DspFunctions* DspAvx2() {
  // Initialised once, even with several threads calling, and a null result is kept as well.
  static const DspFunctions* const avx2 = MakeAvx2();
  return avx2;
}

const DspFunctions& Dsp() {
  static const DspFunctions& chosen = Choose();
  return chosen;
}

}  // namespace rt::wmv3
