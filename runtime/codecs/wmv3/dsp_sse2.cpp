// SSE2 versions of the functions in dsp.h, the same results as the plain
// C++ ones. The 32-bit build targets SSE2 throughout (CMakeLists.txt), the
// 64-bit one has it always; the processor is still asked at run time.
#include "runtime/codecs/wmv3/dsp.h"

#include "runtime/codecs/wmv3/transform.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>
#include <utility>
#endif

namespace rt::wmv3 {

#if defined(__SSE2__)
namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Eight samples widened to 16 bits.
inline __m128i Load8Wide(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Eight entries of T, at(0) .. at(7), as 16-bit lanes.
template <class At>
inline __m128i TransformVector(At at) {
  return _mm_setr_epi16(int16_t(at(0)), int16_t(at(1)), int16_t(at(2)), int16_t(at(3)), int16_t(at(4)), int16_t(at(5)),
                        int16_t(at(6)), int16_t(at(7)));
}

// Rows of four 32-bit partial sums of eight vectors, added across: the sum
// of each.
inline __m128i AddAcross(const __m128i m[4]) {
  const __m128i m01 = _mm_add_epi32(_mm_unpacklo_epi32(m[0], m[1]), _mm_unpackhi_epi32(m[0], m[1]));
  const __m128i m23 = _mm_add_epi32(_mm_unpacklo_epi32(m[2], m[3]), _mm_unpackhi_epi32(m[2], m[3]));
  return _mm_add_epi32(_mm_unpacklo_epi64(m01, m23), _mm_unpackhi_epi64(m01, m23));
}

// The two halves of a register of two 64-bit sums, added.
inline int SumOfHalves(__m128i s) { return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8))); }

int Sad16x16(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride, int limit) {
  if (limit <= 0) return 0;
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; y += 4) {
    const __m128i s0 = _mm_sad_epu8(Load16(a + y * aStride), Load16(b + y * bStride));
    const __m128i s1 = _mm_sad_epu8(Load16(a + (y + 1) * aStride), Load16(b + (y + 1) * bStride));
    const __m128i s2 = _mm_sad_epu8(Load16(a + (y + 2) * aStride), Load16(b + (y + 2) * bStride));
    const __m128i s3 = _mm_sad_epu8(Load16(a + (y + 3) * aStride), Load16(b + (y + 3) * bStride));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_add_epi32(s0, s1), _mm_add_epi32(s2, s3)));
    if (y < 12 && SumOfHalves(sum) >= limit) break;
  }
  return SumOfHalves(sum);
}

// Two rows of eight in one register.
inline __m128i LoadTwoRows8(const uint8_t* p, ptrdiff_t stride) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

int Sad8x8(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2)
    sum = _mm_add_epi32(sum,
                        _mm_sad_epu8(LoadTwoRows8(a + y * aStride, aStride), LoadTwoRows8(b + y * bStride, bStride)));
  return SumOfHalves(sum);
}

// Sixteen samples' squared differences, summed in pairs into four 32-bit
// lanes (each difference within -255 .. 255, so a pair's sum fits).
inline __m128i SquaredDifferences16(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

inline int SumOfLanes(__m128i s) {
  s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 4)));
}

int Ssd16x16(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y)
    sum = _mm_add_epi32(sum, SquaredDifferences16(Load16(a + y * aStride), Load16(b + y * bStride)));
  return SumOfLanes(sum);
}

int Ssd8x8(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2)
    sum = _mm_add_epi32(
        sum, SquaredDifferences16(LoadTwoRows8(a + y * aStride, aStride), LoadTwoRows8(b + y * bStride, bStride)));
  return SumOfLanes(sum);
}

// The first pass in 16 bits (its sums, at most 96 * 255, fit), row k of
// T X as eight columns; the second pairs products in 32 bits and adds each
// row's four partial sums across.
void Forward8x8(const int32_t in[64], int32_t out[64]) {
  __m128i x[8];
  for (int y = 0; y < 8; ++y)
    x[y] = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y + 4)));
  __m128i rows[8];
  for (int l = 0; l < 8; ++l) rows[l] = TransformVector([l](int i) { return kTransformRows[l][i]; });
  for (int k = 0; k < 8; ++k) {
    __m128i a = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y)
      a = _mm_add_epi16(a, _mm_mullo_epi16(x[y], _mm_set1_epi16(int16_t(kTransformRows[k][y]))));
    for (int half = 0; half < 2; ++half) {
      __m128i m[4];
      for (int j = 0; j < 4; ++j) m[j] = _mm_madd_epi16(a, rows[4 * half + j]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k + 4 * half), AddAcross(m));
    }
  }
}

// In 16 bits where the coefficients allow: each column of T sums to 90 in
// magnitude, so coefficients within 2912 keep the first pass's results in
// 16 bits; larger ones (rare: the finest quantisers' largest levels) take
// the plain version.
void Inverse8x8(const int32_t coeffs[64], int32_t out[64]) {
  constexpr int kLimit = 2912;
  __m128i c[8];
  __m128i big = _mm_setzero_si128();
  for (int v = 0; v < 8; ++v) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v + 4));
    const __m128i limit = _mm_set1_epi32(kLimit), negLimit = _mm_set1_epi32(-kLimit);
    big = _mm_or_si128(big, _mm_or_si128(_mm_cmpgt_epi32(lo, limit), _mm_cmplt_epi32(lo, negLimit)));
    big = _mm_or_si128(big, _mm_or_si128(_mm_cmpgt_epi32(hi, limit), _mm_cmplt_epi32(hi, negLimit)));
    c[v] = _mm_packs_epi32(lo, hi);
  }
  if (_mm_movemask_epi8(big)) {
    DspReference().inverse8x8(coeffs, out);
    return;
  }
  // First pass: row v of e is c_v against the columns of T.
  __m128i columns[8];
  for (int x = 0; x < 8; ++x)
    columns[x] = TransformVector([x](int i) { return kTransformRows[i][x]; });
  __m128i e[8];
  for (int v = 0; v < 8; ++v) {
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      __m128i m[4];
      for (int j = 0; j < 4; ++j) m[j] = _mm_madd_epi16(c[v], columns[4 * h + j]);
      half[h] = _mm_srai_epi32(_mm_add_epi32(AddAcross(m), _mm_set1_epi32(4)), 3);
    }
    e[v] = _mm_packs_epi32(half[0], half[1]);
  }
  // Second pass: row y of out is the rows of e weighed by column y of T,
  // pairs of rows at a time in 32 bits.
  __m128i pairsLo[4], pairsHi[4];
  for (int k = 0; k < 4; ++k) {
    pairsLo[k] = _mm_unpacklo_epi16(e[2 * k], e[2 * k + 1]);
    pairsHi[k] = _mm_unpackhi_epi16(e[2 * k], e[2 * k + 1]);
  }
  for (int y = 0; y < 8; ++y) {
    __m128i lo = _mm_set1_epi32(64 + (y >= 4 ? 1 : 0)), hi = lo;
    for (int k = 0; k < 4; ++k) {
      const __m128i t = _mm_set1_epi32(int32_t(uint32_t(uint16_t(kTransformRows[2 * k][y])) |
                                               uint32_t(uint16_t(kTransformRows[2 * k + 1][y])) << 16));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(pairsLo[k], t));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(pairsHi[k], t));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_srai_epi32(lo, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y + 4), _mm_srai_epi32(hi, 7));
  }
}

inline __m128i LoadRow16(const int32_t* p) {
  return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
}
// Two 16-bit factors in each 32-bit lane, the first in the low half.
inline __m128i PairOf(int a, int b) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}
inline void Zero4(int32_t* p) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_setzero_si128()); }

// Both passes' first sums fit 16 bits (96 * 255 across a row of T, 68 *
// 255 across one of the 4-point rows), the second ones are taken in 32.
void Forward8x4(const int32_t* in, int32_t out[64]) {
  __m128i rows[8];
  for (int l = 0; l < 8; ++l) rows[l] = TransformVector([l](int i) { return kTransformRows[l][i]; });
  __m128i r[4];
  for (int y = 0; y < 4; ++y) {
    const __m128i x = LoadRow16(in + 8 * y);
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      __m128i m[4];
      for (int j = 0; j < 4; ++j) m[j] = _mm_madd_epi16(x, rows[4 * h + j]);
      half[h] = AddAcross(m);
    }
    r[y] = _mm_packs_epi32(half[0], half[1]);
  }
  const __m128i lo01 = _mm_unpacklo_epi16(r[0], r[1]), hi01 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i lo23 = _mm_unpacklo_epi16(r[2], r[3]), hi23 = _mm_unpackhi_epi16(r[2], r[3]);
  for (int k = 0; k < 4; ++k) {
    const __m128i t01 = PairOf(kTransformRows4[k][0], kTransformRows4[k][1]);
    const __m128i t23 = PairOf(kTransformRows4[k][2], kTransformRows4[k][3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k),
                     _mm_add_epi32(_mm_madd_epi16(lo01, t01), _mm_madd_epi16(lo23, t23)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k + 4),
                     _mm_add_epi32(_mm_madd_epi16(hi01, t01), _mm_madd_epi16(hi23, t23)));
  }
  for (int i = 32; i < 64; i += 4) Zero4(out + i);
}

// The first pass takes a whole row of 8 against the 4-point rows widened
// to 8 with zeros, so that it reads only the row's own four columns' sums.
void Forward4x8(const int32_t* in, int32_t out[64]) {
  __m128i w[4];
  for (int l = 0; l < 4; ++l) w[l] = TransformVector([l](int i) { return i < 4 ? kTransformRows4[l][i] : 0; });
  __m128i r[8];
  for (int y = 0; y < 8; ++y) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y));
    const __m128i x = _mm_packs_epi32(lo, _mm_setzero_si128());
    __m128i m[4];
    for (int l = 0; l < 4; ++l) m[l] = _mm_madd_epi16(x, w[l]);
    r[y] = _mm_packs_epi32(AddAcross(m), _mm_setzero_si128());
  }
  __m128i pairs[4];
  for (int j = 0; j < 4; ++j) pairs[j] = _mm_unpacklo_epi16(r[2 * j], r[2 * j + 1]);
  for (int k = 0; k < 8; ++k) {
    __m128i sum = _mm_setzero_si128();
    for (int j = 0; j < 4; ++j)
      sum = _mm_add_epi32(sum,
                          _mm_madd_epi16(pairs[j], PairOf(kTransformRows[k][2 * j], kTransformRows[k][2 * j + 1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), sum);
    Zero4(out + 8 * k + 4);
  }
}

// |e| >= b as b - 1 < |e|, four at a time: a bound of 0 or below holds for
// every value (none of ours exceeds the 31 bits the compare needs).
uint64_t AboveBounds(const int32_t exact[64], const int32_t below[64]) {
  uint64_t mask = 0;
  const __m128i one = _mm_set1_epi32(1);
  for (int i = 0; i < 64; i += 16) {
    __m128i above[4];
    for (int j = 0; j < 4; ++j) {
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exact + i + 4 * j));
      const __m128i sign = _mm_srai_epi32(e, 31);
      const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(e, sign), sign);
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i + 4 * j));
      above[j] = _mm_cmpgt_epi32(magnitude, _mm_sub_epi32(b, one));
    }
    const __m128i packed =
        _mm_packs_epi16(_mm_packs_epi32(above[0], above[1]), _mm_packs_epi32(above[2], above[3]));
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(packed))) << i;
  }
  return mask;
}

uint64_t NonzeroLevels(const int16_t* levels, int count) {
  uint64_t mask = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < count; i += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i + 8)), zero);
    mask |= uint64_t(~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b))) & 0xffffu) << i;
  }
  return mask;
}

void Residual8x8(const uint8_t* src, ptrdiff_t srcStride, const uint8_t* pred, ptrdiff_t predStride, int32_t out[64]) {
  for (int y = 0; y < 8; ++y) {
    const __m128i d = _mm_sub_epi16(Load8Wide(src + y * srcStride), Load8Wide(pred + y * predStride));
    const __m128i sign = _mm_srai_epi16(d, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_unpacklo_epi16(d, sign));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y + 4), _mm_unpackhi_epi16(d, sign));
  }
}

// In 16 bits: the weights sum to 64, so the largest sum, 64 * 255 plus the
// bias, fits.
void Chroma8x8(const uint8_t* src, ptrdiff_t st, int fx, int fy, int bias, uint8_t out[64]) {
  const __m128i a = _mm_set1_epi16(int16_t((8 - fx) * (8 - fy))), b = _mm_set1_epi16(int16_t(fx * (8 - fy)));
  const __m128i c = _mm_set1_epi16(int16_t((8 - fx) * fy)), d = _mm_set1_epi16(int16_t(fx * fy));
  const __m128i round = _mm_set1_epi16(int16_t(bias));
  __m128i left = Load8Wide(src), right = Load8Wide(src + 1);
  for (int y = 0; y < 8; y += 2) {
    __m128i rows[2];
    for (int k = 0; k < 2; ++k) {
      const uint8_t* s1 = src + (y + k + 1) * st;
      const __m128i belowLeft = Load8Wide(s1), belowRight = Load8Wide(s1 + 1);
      __m128i sum = _mm_add_epi16(_mm_mullo_epi16(left, a), _mm_mullo_epi16(right, b));
      sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(belowLeft, c), _mm_mullo_epi16(belowRight, d)));
      rows[k] = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
      left = belowLeft;
      right = belowRight;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packus_epi16(rows[0], rows[1]));
  }
}

// The bicubic taps of a quarter (1), half (2) or three-quarter (3) position.

// Four rows or columns of eight 16-bit samples filtered, in 16 bits: the
// largest sum, 67 * 255, fits.
template <int m>
inline __m128i Taps16(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
  __m128i r = _mm_mullo_epi16(s0, _mm_set1_epi16(int16_t(kBicubicTaps[m][0])));
  r = _mm_add_epi16(r, _mm_mullo_epi16(s1, _mm_set1_epi16(int16_t(kBicubicTaps[m][1]))));
  r = _mm_add_epi16(r, _mm_mullo_epi16(s2, _mm_set1_epi16(int16_t(kBicubicTaps[m][2]))));
  return _mm_add_epi16(r, _mm_mullo_epi16(s3, _mm_set1_epi16(int16_t(kBicubicTaps[m][3]))));
}

// The second pass of two dimensions, over the intermediate row in 32 bits
// (the intermediate values fit 16 bits, their filtered sums do not): eight
// results from t[0 .. 10], given as t[0 .. 7] (a) and t[8 .. 15] (b).
template <int m>
inline __m128i SecondPass(__m128i a, __m128i b, __m128i bias) {
  const __m128i v0 = a;
  const __m128i v1 = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14));
  const __m128i v2 = _mm_or_si128(_mm_srli_si128(a, 4), _mm_slli_si128(b, 12));
  const __m128i v3 = _mm_or_si128(_mm_srli_si128(a, 6), _mm_slli_si128(b, 10));
  const __m128i c01 = _mm_set1_epi32(int32_t(uint32_t(uint16_t(kBicubicTaps[m][0])) | uint32_t(uint16_t(kBicubicTaps[m][1])) << 16));
  const __m128i c23 = _mm_set1_epi32(int32_t(uint32_t(uint16_t(kBicubicTaps[m][2])) | uint32_t(uint16_t(kBicubicTaps[m][3])) << 16));
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), c01),
                             _mm_madd_epi16(_mm_unpacklo_epi16(v2, v3), c23));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v0, v1), c01),
                             _mm_madd_epi16(_mm_unpackhi_epi16(v2, v3), c23));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, bias), 7);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, bias), 7);
  return _mm_packs_epi32(lo, hi);
}

template <int hm, int vm>
void Bicubic(const uint8_t* src, ptrdiff_t st, int w, int h, int rnd, uint8_t* dst, ptrdiff_t dstStride) {
  if constexpr (!hm && !vm) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, src + y * st, size_t(w));
  } else if constexpr (hm && vm) {
    constexpr int shift = (kBicubicHalfShift[hm] + kBicubicHalfShift[vm]) >> 1;
    const __m128i bias1 = _mm_set1_epi16(int16_t((1 << (shift - 1)) + rnd - 1));
    const __m128i bias2 = _mm_set1_epi32(64 - rnd);
    // The intermediate row, from the column before the block to 5 after it
    // (w + 3 needed, rounded up to eight), eight columns at a time kept in
    // registers: the second pass takes each with the next, so no row goes
    // through memory.
    auto first = [&](const uint8_t* p) {
      const __m128i r = Taps16<vm>(Load8Wide(p), Load8Wide(p + st), Load8Wide(p + 2 * st), Load8Wide(p + 3 * st));
      return _mm_srai_epi16(_mm_add_epi16(r, bias1), shift);
    };
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + (y - 1) * st - 1;
      uint8_t* d = dst + y * dstStride;
      __m128i a = first(s);
      for (int x = 0; x < w; x += 16) {
        const __m128i b = first(s + x + 8), c = first(s + x + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_packus_epi16(SecondPass<hm>(a, b, bias2), SecondPass<hm>(b, c, bias2)));
        a = c;
      }
    }
  } else {
    constexpr int m = vm ? vm : hm;
    constexpr int sh = kBicubicShift[m];
    const __m128i bias = _mm_set1_epi16(int16_t(vm ? (1 << (sh - 1)) - (1 - rnd) : (1 << (sh - 1)) - rnd));
    // Vertical: rows y - 1 .. y + 2 of the same columns; horizontal: columns
    // x - 1 .. x + 2 of the same row.
    const ptrdiff_t step = vm ? st : 1;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + y * st - step;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < w; x += 16) {
        __m128i half[2];
        for (int k = 0; k < 2; ++k) {
          const uint8_t* p = s + x + 8 * k;
          const __m128i r =
              Taps16<m>(Load8Wide(p), Load8Wide(p + step), Load8Wide(p + 2 * step), Load8Wide(p + 3 * step));
          half[k] = _mm_srai_epi16(_mm_add_epi16(r, bias), sh);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(half[0], half[1]));
      }
    }
  }
}

template <int... positions>
constexpr DspFunctions Sse2Table(std::integer_sequence<int, positions...>) {
  return {&Sad16x16,   &Sad8x8,      &Ssd16x16,      &Ssd8x8,      &Forward8x8, &Inverse8x8, &Forward8x4,
          &Forward4x8, &AboveBounds, &NonzeroLevels, &Residual8x8, &Chroma8x8,
          {&Bicubic<(positions & 3), (positions >> 2)>...}};
}
constexpr DspFunctions kSse2 = Sse2Table(std::make_integer_sequence<int, 16>{});

}  // namespace

const DspFunctions* DspSse2() { return __builtin_cpu_supports("sse2") ? &kSse2 : nullptr; }

#else

const DspFunctions* DspSse2() { return nullptr; }

#endif

}  // namespace rt::wmv3
