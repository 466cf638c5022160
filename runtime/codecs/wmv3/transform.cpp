#include "runtime/codecs/wmv3/transform.h"

#include "runtime/codecs/wmv3/dsp.h"

#include <algorithm>
#include <cmath>

namespace rt::wmv3 {

void InverseTransform8x8(const int32_t coeffs[64], int32_t out[64]) { Dsp().inverse8x8(coeffs, out); }

void ForwardTransformExact8x8(const int32_t in[64], int32_t out[64]) { Dsp().forward8x8(in, out); }

void ForwardTransform8x8(const int32_t in[64], double out[64]) {
  int32_t exact[64];
  ForwardTransformExact8x8(in, exact);
  for (int i = 0; i < 64; ++i) out[i] = ForwardCoefficient(exact[i], i);
}

}  // namespace rt::wmv3
