// The encoder's hot loops behind one table of functions: a plain C++
// version of each, which defines the result, and faster versions that give
// the same result, chosen for the processor at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt::wmv3 {

// The widest row a bicubic call is given: a whole reference picture and
// the 16 samples around it each side.
inline constexpr int kMaxBicubicWidth = 4096 + 32;

// The bicubic filter of each quarter-sample position (0 the whole sample),
// the shift of a one-dimensional pass, and the half of it that each
// dimension of a two-dimensional one takes.
inline constexpr int kBicubicTaps[4][4] = {{0, 0, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
inline constexpr int kBicubicShift[4] = {0, 6, 4, 6};
inline constexpr int kBicubicHalfShift[4] = {0, 5, 1, 5};

using BicubicFunction = void (*)(const uint8_t* src, ptrdiff_t srcStride, int w, int h, int rnd, uint8_t* dst,
                                 ptrdiff_t dstStride);
struct DspFunctions {
  // The SAD of two 16x16 blocks, four rows at a time, stopping after the
  // four where the sum reaches limit (a caller only needs to know that it
  // did: the sum is then that of the rows so far).
  int (*sad16x16)(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride, int limit);
  // The SAD of two 8x8 blocks.
  int (*sad8x8)(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride);
  // The sum of squared differences of two 16x16 and of two 8x8 blocks.
  int (*ssd16x16)(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride);
  int (*ssd8x8)(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride);
  // T X T' of an 8x8 block of samples or residuals, each within -255 ..
  // 255, exactly (ForwardTransformExact8x8).
  void (*forward8x8)(const int32_t in[64], int32_t out[64]);
  // The exact inverse transform (InverseTransform8x8) of dequantised
  // coefficients.
  void (*inverse8x8)(const int32_t coeffs[64], int32_t out[64]);
  // T X T' of one half of an 8x8 block for the 8x4 (rows of in, stride 8,
  // 4 of them) and the 4x8 transform (4 columns of 8 rows), each value within
  // -255 .. 255, exactly (ForwardTransformHalfExact): out at 8 * row +
  // column inside the half, zero elsewhere.
  void (*forward8x4)(const int32_t* in, int32_t out[64]);
  void (*forward4x8)(const int32_t* in, int32_t out[64]);
  // Bit i set where |exact[i]| >= below[i]: the coefficients a quantiser
  // cannot tell are zero from their bounds.
  uint64_t (*aboveBounds)(const int32_t exact[64], const int32_t below[64]);
  // Bit i set where levels[i] is not zero, for count levels (32 or 64).
  uint64_t (*nonzeroLevels)(const int16_t* levels, int count);
  // out = src - pred over an 8x8 block.
  void (*residual8x8)(const uint8_t* src, ptrdiff_t srcStride, const uint8_t* pred, ptrdiff_t predStride,
                      int32_t out[64]);
  // The bilinear chroma prediction of an 8x8 block at eighth-sample
  // position (fx, fy), each 0 .. 7, from src (reading 9 rows and columns),
  // rounded by bias.
  void (*chroma8x8)(const uint8_t* src, ptrdiff_t srcStride, int fx, int fy, int bias, uint8_t out[64]);
  // The bicubic prediction at quarter-sample position hm + 4 * vm, w x h
  // samples (w a multiple of 16, at most kMaxBicubicWidth) from src, with
  // the picture's rounding control. It reads from 1 row and column before
  // src to 2 after the block, and may read up to 16 more columns to the
  // right: the caller's padding covers them.
  BicubicFunction bicubic[16];
};

// The functions for this processor.
const DspFunctions& Dsp();
// The plain C++ versions.
const DspFunctions& DspReference();
// The SSE2 versions, or null where the build or the processor has none.
const DspFunctions* DspSse2();
// The SSE2 versions with the AVX2 ones where there are any, or null where
// the build or the processor has none (or the system does not save their
// registers).
const DspFunctions* DspAvx2();
// Puts the AVX2 functions of dsp_avx2.cpp into table, false where the
// build has none; only for DspAvx2, which asks the processor first.
bool TakeAvx2(DspFunctions& table);

}  // namespace rt::wmv3
