// AVX2 versions of the bicubic filter of dsp.h, sixteen columns a pass
// where the SSE2 ones take eight, of the forward 8x8 transform, two rows
// of coefficients a pass, and of the 16x16 SAD, two rows a pass; the same
// results as the plain C++ ones.
// Only this file is built for AVX2, and nothing in it runs unless the
// processor has AVX2 and the system saves its registers (dsp.cpp asks).
#include "runtime/codecs/wmv3/dsp.h"

#include "runtime/codecs/wmv3/transform.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstring>
#include <utility>
#endif

namespace rt::wmv3 {

#if defined(__AVX2__)
namespace {

// Sixteen samples widened to 16 bits.
inline __m256i Load16Wide(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Sixteen 16-bit results, each within 0 .. 255 after the clip, stored as
// bytes in their order (the pack works within each half of the register).
inline void Store16Clipped(uint8_t* d, __m256i r) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
}


// The taps over 16-bit samples, in 16 bits: the largest sum, 67 * 255, fits.
template <int m>
inline __m256i Taps16(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
  __m256i r = _mm256_mullo_epi16(s0, _mm256_set1_epi16(int16_t(kBicubicTaps[m][0])));
  r = _mm256_add_epi16(r, _mm256_mullo_epi16(s1, _mm256_set1_epi16(int16_t(kBicubicTaps[m][1]))));
  r = _mm256_add_epi16(r, _mm256_mullo_epi16(s2, _mm256_set1_epi16(int16_t(kBicubicTaps[m][2]))));
  return _mm256_add_epi16(r, _mm256_mullo_epi16(s3, _mm256_set1_epi16(int16_t(kBicubicTaps[m][3]))));
}

// Eight samples widened to 16 bits, and the taps over them.
inline __m128i Load8Wide(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
template <int m>
inline __m128i Taps8(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
  __m128i r = _mm_mullo_epi16(s0, _mm_set1_epi16(int16_t(kBicubicTaps[m][0])));
  r = _mm_add_epi16(r, _mm_mullo_epi16(s1, _mm_set1_epi16(int16_t(kBicubicTaps[m][1]))));
  r = _mm_add_epi16(r, _mm_mullo_epi16(s2, _mm_set1_epi16(int16_t(kBicubicTaps[m][2]))));
  return _mm_add_epi16(r, _mm_mullo_epi16(s3, _mm_set1_epi16(int16_t(kBicubicTaps[m][3]))));
}

inline __m256i PairOf(int a, int b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// The second pass of two dimensions over the intermediate row, in 32 bits:
// sixteen results from t[0 .. 18], given as t[0 .. 15] (v0) and that row
// from t[1], t[2] and t[3] on, in order (the unpacks and the pack both work
// within each half of the register).
template <int m>
inline __m256i SecondPass(__m256i v0, __m256i v1, __m256i v2, __m256i v3, __m256i bias) {
  const __m256i c01 = PairOf(kBicubicTaps[m][0], kBicubicTaps[m][1]), c23 = PairOf(kBicubicTaps[m][2], kBicubicTaps[m][3]);
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v0, v1), c01),
                                _mm256_madd_epi16(_mm256_unpacklo_epi16(v2, v3), c23));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v0, v1), c01),
                                _mm256_madd_epi16(_mm256_unpackhi_epi16(v2, v3), c23));
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, bias), 7);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, bias), 7);
  return _mm256_packs_epi32(lo, hi);
}

template <int hm, int vm>
void Bicubic(const uint8_t* src, ptrdiff_t st, int w, int h, int rnd, uint8_t* dst, ptrdiff_t dstStride) {
  if constexpr (!hm && !vm) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, src + y * st, size_t(w));
  } else if constexpr (hm && vm) {
    constexpr int shift = (kBicubicHalfShift[hm] + kBicubicHalfShift[vm]) >> 1;
    const __m256i bias1 = _mm256_set1_epi16(int16_t((1 << (shift - 1)) + rnd - 1));
    const __m256i bias2 = _mm256_set1_epi32(64 - rnd);
    // The intermediate row, from the column before the block, sixteen
    // columns at a time kept in registers: the second pass takes each with
    // the first half of the next (of the last, the three columns after the
    // block), so no row goes through memory.
    auto first = [&](const uint8_t* s) {
      const __m256i r =
          Taps16<vm>(Load16Wide(s), Load16Wide(s + st), Load16Wide(s + 2 * st), Load16Wide(s + 3 * st));
      return _mm256_srai_epi16(_mm256_add_epi16(r, bias1), shift);
    };
    auto firstEight = [&](const uint8_t* s) {
      const __m128i r = Taps8<vm>(Load8Wide(s), Load8Wide(s + st), Load8Wide(s + 2 * st), Load8Wide(s + 3 * st));
      return _mm256_castsi128_si256(_mm_srai_epi16(_mm_add_epi16(r, _mm256_castsi256_si128(bias1)), shift));
    };
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + (y - 1) * st - 1;
      uint8_t* d = dst + y * dstStride;
      __m256i v0 = first(s);
      for (int x = 0; x < w; x += 16) {
        const __m256i next = x + 16 < w ? first(s + x + 16) : firstEight(s + x + 16);
        // Within each half: columns x + 8 .. x + 15 then the next eight.
        const __m256i across = _mm256_permute2x128_si256(v0, next, 0x21);
        Store16Clipped(d + x, SecondPass<hm>(v0, _mm256_alignr_epi8(across, v0, 2), _mm256_alignr_epi8(across, v0, 4),
                                             _mm256_alignr_epi8(across, v0, 6), bias2));
        v0 = next;
      }
    }
  } else {
    constexpr int m = vm ? vm : hm;
    constexpr int sh = kBicubicShift[m];
    const __m256i bias = _mm256_set1_epi16(int16_t(vm ? (1 << (sh - 1)) - (1 - rnd) : (1 << (sh - 1)) - rnd));
    const ptrdiff_t step = vm ? st : 1;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + y * st - step;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < w; x += 16) {
        const uint8_t* p = s + x;
        const __m256i r =
            Taps16<m>(Load16Wide(p), Load16Wide(p + step), Load16Wide(p + 2 * step), Load16Wide(p + 3 * step));
        Store16Clipped(d + x, _mm256_srai_epi16(_mm256_add_epi16(r, bias), sh));
      }
    }
  }
}

// Rows of four 32-bit partial sums of four vectors, added across, in each
// half of the register: the sum of each.
inline __m256i AddAcross(const __m256i m[4]) {
  const __m256i m01 = _mm256_add_epi32(_mm256_unpacklo_epi32(m[0], m[1]), _mm256_unpackhi_epi32(m[0], m[1]));
  const __m256i m23 = _mm256_add_epi32(_mm256_unpacklo_epi32(m[2], m[3]), _mm256_unpackhi_epi32(m[2], m[3]));
  return _mm256_add_epi32(_mm256_unpacklo_epi64(m01, m23), _mm256_unpackhi_epi64(m01, m23));
}

// As the SSE2 version (the first pass in 16 bits, the second pairing
// products in 32), with rows k and k + 1 of T X in the two halves.
void Forward8x8(const int32_t in[64], int32_t out[64]) {
  __m256i x[8];
  for (int y = 0; y < 8; ++y) {
    const __m128i row = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y + 4)));
    x[y] = _mm256_broadcastsi128_si256(row);
  }
  __m256i rows[8];
  for (int l = 0; l < 8; ++l) {
    const __m128i r = _mm_setr_epi16(int16_t(kTransformRows[l][0]), int16_t(kTransformRows[l][1]),
                                     int16_t(kTransformRows[l][2]), int16_t(kTransformRows[l][3]),
                                     int16_t(kTransformRows[l][4]), int16_t(kTransformRows[l][5]),
                                     int16_t(kTransformRows[l][6]), int16_t(kTransformRows[l][7]));
    rows[l] = _mm256_broadcastsi128_si256(r);
  }
  for (int k = 0; k < 8; k += 2) {
    __m256i a = _mm256_setzero_si256();
    for (int y = 0; y < 8; ++y) {
      const __m256i t = _mm256_setr_m128i(_mm_set1_epi16(int16_t(kTransformRows[k][y])),
                                          _mm_set1_epi16(int16_t(kTransformRows[k + 1][y])));
      a = _mm256_add_epi16(a, _mm256_mullo_epi16(x[y], t));
    }
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      __m256i m[4];
      for (int j = 0; j < 4; ++j) m[j] = _mm256_madd_epi16(a, rows[4 * h + j]);
      half[h] = AddAcross(m);
    }
    // Row k from the low halves, row k + 1 from the high ones.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), _mm256_permute2x128_si256(half[0], half[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k + 8),
                        _mm256_permute2x128_si256(half[0], half[1], 0x31));
  }
}

// Rows y and y + 1 of sixteen samples in one register.
inline __m256i LoadTwoRows16(const uint8_t* p, ptrdiff_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

inline int SumOfQuarters(__m256i s) {
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)));
}

// As the SSE2 version, two rows a pass.
int Sad16x16(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride, int limit) {
  if (limit <= 0) return 0;
  __m256i sum = _mm256_setzero_si256();
  for (int y = 0; y < 16; y += 4) {
    const __m256i s0 =
        _mm256_sad_epu8(LoadTwoRows16(a + y * aStride, aStride), LoadTwoRows16(b + y * bStride, bStride));
    const __m256i s1 = _mm256_sad_epu8(LoadTwoRows16(a + (y + 2) * aStride, aStride),
                                       LoadTwoRows16(b + (y + 2) * bStride, bStride));
    sum = _mm256_add_epi32(sum, _mm256_add_epi32(s0, s1));
    if (y < 12 && SumOfQuarters(sum) >= limit) break;
  }
  return SumOfQuarters(sum);
}

struct BicubicTable {
  BicubicFunction at[16];
};

template <int... positions>
constexpr BicubicTable Avx2Table(std::integer_sequence<int, positions...>) {
  return {{&Bicubic<(positions & 3), (positions >> 2)>...}};
}
constexpr BicubicTable kAvx2 = Avx2Table(std::make_integer_sequence<int, 16>{});

}  // namespace

bool TakeAvx2(DspFunctions& table) {
  table.sad16x16 = &Sad16x16;
  table.forward8x8 = &Forward8x8;
  for (int i = 0; i < 16; ++i) table.bicubic[i] = kAvx2.at[i];
  return true;
}

#else

bool TakeAvx2(DspFunctions&) { return false; }

#endif

}  // namespace rt::wmv3
