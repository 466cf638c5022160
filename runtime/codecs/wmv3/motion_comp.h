// Motion compensation as a decoder computes it: the bicubic quarter-sample
// luma and bilinear chroma prediction of a macroblock from the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt::wmv3 {

// A plane with `pad` samples around it, outside which nothing is read.
// FillFrom repeats the edge samples into the padding, which is what a
// decoder sees around its reference, so the predictions read it without
// clamping each sample.
struct PaddedPlane {
  int width = 0, height = 0, pad = 0, stride = 0;
  std::vector<uint8_t> samples;

  void Allocate(int w, int h, int p);
  void FillFrom(const uint8_t* src, int srcStride);
  const uint8_t* Row(int y) const { return samples.data() + size_t(y + pad) * size_t(stride) + size_t(pad); }
  uint8_t* Row(int y) { return samples.data() + size_t(y + pad) * size_t(stride) + size_t(pad); }
};

// The padding a reference needs: a luma block starts at most 16 samples
// outside the picture and its filter reads 1 before and 2 after it; a
// chroma block starts at most 8 outside and reads one after.
inline constexpr int kLumaPad = 32;
inline constexpr int kChromaPad = 16;

// Luma prediction of the 16x16 macroblock at (mbX, mbY) with a quarter-sample
// vector, bicubic, with the picture's rounding control; ref padded by
// kLumaPad.
void PredictLuma(const PaddedPlane& ref, int mbX, int mbY, int mvX, int mvY, int rnd, uint8_t out[256]);
// Luma prediction of block n (0..3) of the macroblock with the block's own
// vector, written where the block lies in a macroblock's prediction
// (out, stride 16). The decoder pulls the block's start back to the same
// bounds as a macroblock's.
void PredictLumaBlock(const PaddedPlane& ref, int mbX, int mbY, int n, int mvX, int mvY, int rnd, uint8_t out[256]);
// Where block n's prediction starts, across (offset 0 or 8) or down.
inline int LumaBlockStart(int mb, int offset, int mv, int size) {
  const int p = mb * 16 + offset + (mv >> 2);
  return p < -16 ? -16 : p > size ? size : p;
}
// The vector a four-vector macroblock's chroma is predicted with, as for a
// macroblock's one vector: of the four, the mean of the middle two.
int ChromaVectorOf(const int v[4]);
// Chroma prediction of the 8x8 blocks for a luma vector (FASTUVMC rounding
// when fastUvMc); ref padded by kChromaPad.
void PredictChroma(const PaddedPlane& ref, int mbX, int mbY, int mvX, int mvY, int rnd, bool fastUvMc,
                   uint8_t out[64]);

// The whole picture predicted at one fractional position (quarter samples
// hm, vm), 16 samples around it: at (x, y) what PredictLuma gives for a
// block starting there, so a search reads it in place of predicting each
// block. out is sized here when it is not yet.
void PredictLumaPlane(const PaddedPlane& ref, int hm, int vm, int rnd, PaddedPlane& out);

// Where PredictLuma's block for this vector starts: the decoder pulls a
// vector pointing far outside the picture back to 16 samples outside it.
inline int LumaBlockStart(int mb, int mv, int size) {
  const int p = mb * 16 + (mv >> 2);
  return p < -16 ? -16 : p > size ? size : p;
}

}  // namespace rt::wmv3
