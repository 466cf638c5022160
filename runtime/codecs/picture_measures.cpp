#include "runtime/codecs/picture_measures.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace rt {
namespace {

// The sums are far below 2^63: as signed integers they convert to double
// exactly alike on every build (an unsigned 64-bit conversion would take a
// correction step in x87 arithmetic on 32-bit x86, whose precision a host
// sets).
double ToDouble(uint64_t sum) { return static_cast<double>(static_cast<int64_t>(sum)); }

}  // namespace

double KeyComplexity(const uint8_t* luma, int stride, int width, int height) {
  uint64_t sum = 0;
  for (int y = 0; y + 1 < height; y += 2) {
    const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* below = row + stride;
    uint32_t across = 0;
    for (int x = 1; x < width; ++x)
      across += static_cast<uint32_t>(std::abs(row[x] - row[x - 1]) + std::abs(row[x] - below[x]));
    sum += across;
  }
  return ToDouble(sum) + static_cast<double>(width) * static_cast<double>(height / 2);
}

double PredictedComplexity(const uint8_t* luma, int stride, const uint8_t* previous, int width, int height) {
  uint64_t sum = 0;
  for (int y = 0; y < height; y += 2) {
    const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* before = previous + static_cast<ptrdiff_t>(y / 2) * width;
    uint32_t difference = 0;
    for (int x = 0; x < width; ++x) difference += static_cast<uint32_t>(std::abs(row[x] - before[x]));
    sum += difference;
  }
  return ToDouble(sum) + static_cast<double>(width) * static_cast<double>((height + 1) / 2) / 4;
}

void KeepEveryOtherRow(const uint8_t* luma, int stride, int width, int height, uint8_t* out) {
  for (int y = 0; y < height; y += 2)
    std::memcpy(out + static_cast<ptrdiff_t>(y / 2) * width, luma + static_cast<ptrdiff_t>(y) * stride,
                static_cast<size_t>(width));
}

}  // namespace rt
