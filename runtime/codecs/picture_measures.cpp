#include "runtime/codecs/picture_measures.h"

#include "runtime/codecs/row_sums.h"

#include <cstddef>
#include <cstring>

namespace rt {
namespace {

// The sums are far below 2^63: as signed integers they convert to double
// exactly alike on every build (an unsigned 64-bit conversion would take a
// correction step in x87 arithmetic on 32-bit x86, whose precision a host
// sets).
double ToDouble(uint64_t sum) { return static_cast<double>(static_cast<int64_t>(sum)); }

double PredictedOf(uint64_t sum, int width, int height) {
  return ToDouble(sum) + static_cast<double>(width) * static_cast<double>((height + 1) / 2) / 4;
}

}  // namespace

double KeyComplexity(const uint8_t* luma, int stride, int width, int height) {
  const RowSumFunctions& sums = RowSums();
  uint64_t sum = 0;
  for (int y = 0; y + 1 < height; y += 2) {
    const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* below = row + stride;
    // Each sample from the second on, against its left neighbour and the one below.
    if (width > 1) sum += uint32_t{sums.rowSad(row + 1, row, width - 1) + sums.rowSad(row + 1, below + 1, width - 1)};
  }
  return ToDouble(sum) + static_cast<double>(width) * static_cast<double>(height / 2);
}

double PredictedComplexity(const uint8_t* luma, int stride, const uint8_t* previous, int width, int height) {
  const RowSumFunctions& sums = RowSums();
  uint64_t sum = 0;
  for (int y = 0; y < height; y += 2)
    sum += sums.rowSad(luma + static_cast<ptrdiff_t>(y) * stride, previous + static_cast<ptrdiff_t>(y / 2) * width,
                       width);
  return PredictedOf(sum, width, height);
}

double PredictedComplexityAndKeep(const uint8_t* luma, int stride, uint8_t* kept, int width, int height) {
  const RowSumFunctions& sums = RowSums();
  uint64_t sum = 0;
  for (int y = 0; y < height; y += 2) {
    const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* before = kept + static_cast<ptrdiff_t>(y / 2) * width;
    sum += sums.rowSad(row, before, width);
    std::memcpy(before, row, static_cast<size_t>(width));
  }
  return PredictedOf(sum, width, height);
}

void KeepEveryOtherRow(const uint8_t* luma, int stride, int width, int height, uint8_t* out) {
  for (int y = 0; y < height; y += 2)
    std::memcpy(out + static_cast<ptrdiff_t>(y / 2) * width, luma + static_cast<ptrdiff_t>(y) * stride,
                static_cast<size_t>(width));
}

}  // namespace rt
