// Inter coding: a macroblock's prediction from the reference and its
// residual, quantised and reconstructed as the decoder adds it.
#include "runtime/codecs/wmv3/entropy.h"
#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tables/wmv3_tables.h"
#include "runtime/codecs/wmv3/tuning.h"

#include <algorithm>
#include <cstring>

namespace rt::wmv3 {

void PictureState::PrepareReference() {
  for (int p = 0; p < 3; ++p) {
    PaddedPlane& plane = refPlanes[p];
    if (plane.samples.empty()) plane.Allocate(p ? 8 * mbWidth : 16 * mbWidth, p ? 8 * mbHeight : 16 * mbHeight,
                                              p ? kChromaPad : kLumaPad);
    plane.FillFrom(PlaneData(reference, p), Stride(p));
  }
  static constexpr int kHalf[3][2] = {{2, 0}, {0, 2}, {2, 2}};
  for (int k = 0; k < 3; ++k) PredictLumaPlane(refPlanes[0], kHalf[k][0], kHalf[k][1], rnd, halfPlanes[k]);
}

// Inter residual of the macroblock for vector (mx, my): levels and the
// reconstruction into recon.
namespace {

struct MbPrediction {
  uint8_t y[256], u[64], v[64];
  // Block n's prediction and its stride.
  const uint8_t* Block(int n, int& stride) const {
    stride = n < 4 ? 16 : 8;
    return n < 4 ? y + (n >> 1) * 8 * 16 + (n & 1) * 8 : (n == 4 ? u : v);
  }
};

// The prediction of the macroblock for vector (mx, my) and the levels of
// block n's residual, in natural order.
void PredictMbChroma(const PictureState& s, int mbX, int mbY, int mx, int my, MbPrediction& p) {
  const bool fastUvMc = true;
  PredictChroma(s.refPlanes[1], mbX, mbY, mx, my, s.rnd, fastUvMc, p.u);
  PredictChroma(s.refPlanes[2], mbX, mbY, mx, my, s.rnd, fastUvMc, p.v);
}

void PredictMb(const PictureState& s, int mbX, int mbY, int mx, int my, MbPrediction& p) {
  PredictLuma(s.refPlanes[0], mbX, mbY, mx, my, s.rnd, p.y);
  PredictMbChroma(s, mbX, mbY, mx, my, p);
}

void ResidualLevels(const PictureState& s, int mbX, int mbY, int n, const MbPrediction& p, int q[64]) {
  int plane, x0, y0;
  BlockPos(mbX, mbY, n, plane, x0, y0);
  int pstride;
  const uint8_t* pred = p.Block(n, pstride);
  const uint8_t* src = s.PlaneData(s.source, plane);
  const int stride = s.Stride(plane);
  int32_t px[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) px[y * 8 + x] = src[(y0 + y) * stride + x0 + x] - pred[y * pstride + x];
  int32_t exact[64];
  ForwardTransformExact8x8(px, exact);
  EscapeState esc;
  esc.pq = s.pq;
  QuantiseExactBlock(exact, s.interZero, s.QuantiserStep(), esc.MaxLevel(), q);
}

}  // namespace

bool PictureState::ResidualIsZero(int mbX, int mbY, int mx, int my) const {
  // Chroma is predicted only once the luma blocks have no level.
  MbPrediction p;
  PredictLuma(refPlanes[0], mbX, mbY, mx, my, rnd, p.y);
  for (int n = 0; n < 6; ++n) {
    if (n == 4) PredictMbChroma(*this, mbX, mbY, mx, my, p);
    int q[64];
    ResidualLevels(*this, mbX, mbY, n, p, q);
    for (int i = 0; i < 64; ++i)
      if (q[i]) return false;
  }
  return true;
}

void PictureState::CodeInterMb(int mbX, int mbY, int mx, int my, bool allowResidual, MbData& mb) {
  MbPrediction p;
  PredictMb(*this, mbX, mbY, mx, my, p);
  const int step = QuantiserStep();
  mb.cbp = 0;
  for (int n = 0; n < 6; ++n) {
    int plane, x0, y0;
    BlockPos(mbX, mbY, n, plane, x0, y0);
    int pstride;
    const uint8_t* pred = p.Block(n, pstride);
    const int stride = Stride(plane);
    BlockData& bd = mb.blocks[n];
    int q[64];
    int any = 0;
    if (allowResidual) {
      ResidualLevels(*this, mbX, mbY, n, p, q);
      for (int i = 0; i < 64; ++i) any |= q[i];
    }
    bd.coded = any != 0;
    uint8_t* dst = PlaneData(recon, plane) + y0 * stride + x0;
    if (!bd.coded) {
      std::fill(bd.levels, bd.levels + 64, int16_t(0));
      for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, pred + y * pstride, 8);
      continue;
    }
    mb.cbp |= 1 << (5 - n);
    for (int i = 0; i < 64; ++i) bd.levels[i] = int16_t(q[kScan8x8[0][i]]);
    int32_t coeffs[64], r[64];
    for (int i = 0; i < 64; ++i) coeffs[i] = q[i] * step;
    InverseTransform8x8(coeffs, r);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip8(pred[y * pstride + x] + r[y * 8 + x]);
  }
}

// Records an inter macroblock's vector for the next predictions, and that
// its blocks predict no intra neighbour.
void PictureState::MarkInter(int mbX, int mbY, int mx, int my) {
  const size_t i = size_t(mbY) * mbWidth + mbX;
  mvX[i] = mx;
  mvY[i] = my;
  mbIntra[i] = 0;
  for (int n = 0; n < 6; ++n) {
    int plane, bx, by;
    Cell(mbX, mbY, n, plane, bx, by);
    const size_t c = size_t(by) * GridWidth(plane) + bx;
    dcGrid[plane][c] = 0;
    intraGrid[plane][c] = 0;
  }
}

}  // namespace rt::wmv3
