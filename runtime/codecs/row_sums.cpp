#include "runtime/codecs/row_sums.h"

#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt {
namespace {

uint32_t RowSadReference(const uint8_t* a, const uint8_t* b, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(std::abs(a[i] - b[i]));
  return sum;
}

void BlockMeans4x4Reference(const uint8_t* luma, int stride, int blocks, uint8_t* out) {
  for (int block = 0; block < blocks; ++block) {
    const uint8_t* first = luma + block * 4;
    unsigned sum = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) sum += first[static_cast<ptrdiff_t>(y) * stride + x];
    out[block] = static_cast<uint8_t>(sum / 16);
  }
}

constexpr RowSumFunctions kReference = {RowSadReference, BlockMeans4x4Reference};

#if defined(__SSE2__)

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The 64-bit halves' sums wrap to 32 bits as the plain version's sum does.
uint32_t RowSadSse2(const uint8_t* a, const uint8_t* b, int n) {
  __m128i sums = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= n; i += 16) sums = _mm_add_epi64(sums, _mm_sad_epu8(Load16(a + i), Load16(b + i)));
  uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  return sum + RowSadReference(a + i, b + i, n - i);
}

// Four blocks at once: the sum of bytes 0-3 and 8-11 of each row from one
// SAD against zero with the other bytes masked off, of bytes 4-7 and 12-15
// from another of the row shifted, four rows added (at most 16 x 255).
void BlockMeans4x4Sse2(const uint8_t* luma, int stride, int blocks, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set_epi32(0, -1, 0, -1);
  int block = 0;
  for (; block + 4 <= blocks; block += 4) {
    const uint8_t* first = luma + block * 4;
    __m128i even = zero, odd = zero;  // blocks 0 and 2, 1 and 3
    for (int y = 0; y < 4; ++y) {
      const __m128i row = Load16(first + static_cast<ptrdiff_t>(y) * stride);
      even = _mm_add_epi64(even, _mm_sad_epu8(_mm_and_si128(row, low), zero));
      odd = _mm_add_epi64(odd, _mm_sad_epu8(_mm_srli_epi64(row, 32), zero));
    }
    // 32-bit lanes: blocks 0, 1, 2, 3.
    const __m128i sums = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    const __m128i means = _mm_srli_epi32(sums, 4);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(means, zero), zero);
    const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    for (int i = 0; i < 4; ++i) out[block + i] = static_cast<uint8_t>(four >> (8 * i));
  }
  BlockMeans4x4Reference(luma + block * 4, stride, blocks - block, out + block);
}

constexpr RowSumFunctions kSse2 = {RowSadSse2, BlockMeans4x4Sse2};

#endif

}  // namespace

const RowSumFunctions& RowSumsReference() { return kReference; }

#if defined(__SSE2__)
const RowSumFunctions* RowSumsSse2() { return __builtin_cpu_supports("sse2") ? &kSse2 : nullptr; }
#else
const RowSumFunctions* RowSumsSse2() { return nullptr; }
#endif

const RowSumFunctions& RowSums() {
  static const RowSumFunctions* const chosen = [] {
    const RowSumFunctions* sse2 = RowSumsSse2();
    return sse2 ? sse2 : &kReference;
  }();
  return *chosen;
}

}  // namespace rt
