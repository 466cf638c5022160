// Motion compensation as a decoder computes it: the bicubic quarter-sample
// luma and bilinear chroma prediction of a macroblock from the reference.
#pragma once

#include <cstdint>

namespace rt::wmv3 {

// A plane of a macroblock-aligned picture; reads outside it repeat its edge,
// which is what a decoder sees around its reference.
struct PlaneRef {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  uint8_t At(int x, int y) const {
    x = x < 0 ? 0 : x >= width ? width - 1 : x;
    y = y < 0 ? 0 : y >= height ? height - 1 : y;
    return data[y * stride + x];
  }
};

// Luma prediction of the 16x16 macroblock at (mbX, mbY) with a quarter-sample
// vector, bicubic, with the picture's rounding control.
void PredictLuma(const PlaneRef& ref, int mbX, int mbY, int mvX, int mvY, int rnd, uint8_t out[256]);
// Chroma prediction of the 8x8 blocks for a luma vector (FASTUVMC rounding
// when fastUvMc).
void PredictChroma(const PlaneRef& ref, int mbX, int mbY, int mvX, int mvY, int rnd, bool fastUvMc,
                   uint8_t out[64]);

}  // namespace rt::wmv3
