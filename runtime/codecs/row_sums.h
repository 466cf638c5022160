// The sums over rows of luma that the cut detector and the rate control's
// picture measures take for every picture: a plain C++ version of each,
// which defines the result, and an SSE2 version that gives the same result,
// chosen for the processor at run time. Integer sums, the same on every
// machine.
#pragma once

#include <cstdint>

namespace rt {

struct RowSumFunctions {
  // The sum of |a[i] - b[i]| over n samples.
  uint32_t (*rowSad)(const uint8_t* a, const uint8_t* b, int n);
  // The means of `blocks` blocks of 4 x 4 samples side by side, the first at
  // `luma` (rows `stride` apart), each the block's sum divided by 16.
  void (*blockMeans4x4)(const uint8_t* luma, int stride, int blocks, uint8_t* out);
};

// The functions for this processor.
const RowSumFunctions& RowSums();
// The plain C++ versions.
const RowSumFunctions& RowSumsReference();
// The SSE2 versions, or null where the build or the processor has none.
const RowSumFunctions* RowSumsSse2();

}  // namespace rt
