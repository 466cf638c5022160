// Intra coding: the blocks of I pictures and of intra macroblocks in P
// pictures, with DC and AC prediction from the neighbouring blocks and the
// I picture's coded-block prediction.
#include "runtime/codecs/wmv3/entropy.h"
#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tables/wmv3_tables.h"
#include "runtime/codecs/wmv3/tuning.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace rt::wmv3 {
namespace {

// Where each natural position comes in each of the four scans (made after
// the constant-initialised scan tables).
const std::array<std::array<uint8_t, 64>, 4> kScanPositions = [] {
  std::array<std::array<uint8_t, 64>, 4> at{};
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 64; ++i) at[size_t(s)][kScan8x8[s][i]] = uint8_t(i);
  return at;
}();

// The first row and the first column less DC, as bits of natural positions.
constexpr uint64_t kFirstRow = 0xfe;
constexpr uint64_t kFirstColumn = 0x0101010101010100;

}  // namespace

// Analyses one intra block: its levels and its DC prediction, by the
// decoder's rules for I pictures or for intra macroblocks in P pictures
// (availability of intra neighbours).
void PictureState::AnalyseIntraBlock(int mbX, int mbY, int n, bool iPicture, IntraBlock& b) {
  int plane, x0, y0, bx, by;
  BlockPos(mbX, mbY, n, plane, x0, y0);
  Cell(mbX, mbY, n, plane, bx, by);
  const int stride = Stride(plane);
  int32_t px[64];
  const int offset = SignedIntra(iPicture) ? 128 : 0;
  if (OverlapOn()) {
    const int16_t* src = prefiltered[plane].data();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) px[y * 8 + x] = src[(y0 + y) * stride + x0 + x] - offset;
  } else {
    const uint8_t* src = PlaneData(source, plane);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) px[y * 8 + x] = src[(y0 + y) * stride + x0 + x] - offset;
  }
  int32_t exact[64];
  ForwardTransformExact8x8(px, exact);
  const int scale = kDcScale[pq];
  const int step = QuantiserStep();
  EscapeState esc;
  esc.pq = pq;
  b.dc = int(std::lround(ForwardCoefficient(exact[0], 0) / scale));
  b.nonzero = QuantiseExactBlock(exact, intraZero, step, esc.MaxLevel(), b.q) & ~uint64_t(1);
  b.q[0] = 0;
  if (iPicture && settings.intraDcOnly) {
    std::fill(b.q + 1, b.q + 64, 0);
    b.nonzero = 0;
  }

  // DC prediction.
  const int gw = GridWidth(plane);
  auto dcAt = [&](int cx, int cy) { return dcGrid[plane][size_t(cy) * gw + cx]; };
  if (iPicture) {
    int a = by > 0 ? dcAt(bx, by - 1) : 0;
    int bb = (by > 0 && bx > 0) ? dcAt(bx - 1, by - 1) : 0;
    int c = bx > 0 ? dcAt(bx - 1, by) : 0;
    // Signed blocks predict zero at the edges, as a mid-grey neighbour.
    const int edge = OverlapOn() ? 0 : kDcEdgePredictor[scale];
    if (mbY == 0 && n != 2 && n != 3) a = bb = edge;
    if (mbX == 0 && n != 1 && n != 3) bb = c = edge;
    if (std::abs(a - bb) <= std::abs(bb - c)) {
      b.dcPred = c;
      b.dir = 1;
    } else {
      b.dcPred = a;
      b.dir = 0;
    }
    b.predAvail = true;  // out-of-picture neighbours predict zeros
  } else {
    auto intraAt = [&](int cx, int cy) { return intraGrid[plane][size_t(cy) * gw + cx] != 0; };
    const bool aAvail = (n == 2 || n == 3 || mbY > 0) && intraAt(bx, by - 1);
    const bool cAvail = (n == 1 || n == 3 || mbX > 0) && intraAt(bx - 1, by);
    const int a = aAvail ? dcAt(bx, by - 1) : 0;
    const int c = cAvail ? dcAt(bx - 1, by) : 0;
    const int bb = (aAvail && cAvail) ? dcAt(bx - 1, by - 1) : 0;
    if (cAvail && (!aAvail || std::abs(a - bb) <= std::abs(bb - c))) {
      b.dcPred = c;
      b.dir = 1;
    } else if (aAvail) {
      b.dcPred = a;
      b.dir = 0;
    } else {
      b.dcPred = 0;
      b.dir = 1;
    }
    if (!aAvail) b.dir = 1;
    if (!cAvail) b.dir = 0;
    b.predAvail = aAvail || cAvail;
  }
  const int maxDiff = MaxDcDiff(pq);
  b.dc = std::clamp(b.dc, b.dcPred - maxDiff, b.dcPred + maxDiff);
}

// The neighbour's levels that AC prediction in direction dir adds, at the
// natural positions of the first column (left) or first row (top).
void PictureState::AcPredictors(int mbX, int mbY, int n, int dir, int pred[8]) const {
  int plane, bx, by;
  Cell(mbX, mbY, n, plane, bx, by);
  const int gw = GridWidth(plane);
  std::fill(pred, pred + 8, 0);
  if (dir == 1) {
    if (bx == 0) return;
    const auto& c = acGrid[plane][size_t(by) * gw + bx - 1];
    for (int k = 1; k < 8; ++k) pred[k] = c[8 + k];
  } else {
    if (by == 0) return;
    const auto& c = acGrid[plane][size_t(by - 1) * gw + bx];
    for (int k = 1; k < 8; ++k) pred[k] = c[k];
  }
}

// Settles block n of an intra macroblock: coded levels, the grids, and the
// reconstruction.
void PictureState::FinishIntraBlock(int mbX, int mbY, int n, bool iPicture, bool acPred, const IntraBlock& b,
                                    BlockData& out) {
  int plane, bx, by, x0, y0;
  Cell(mbX, mbY, n, plane, bx, by);
  BlockPos(mbX, mbY, n, plane, x0, y0);
  const int gw = GridWidth(plane);
  // The levels less the neighbour's first row or column where AC
  // prediction adds it (at natural position k or 8 k).
  const bool usePred = acPred && b.predAvail;
  int pred[8] = {};
  if (usePred) AcPredictors(mbX, mbY, n, b.dir, pred);
  const int predStep = b.dir == 1 ? 8 : 1;
  // Only the nonzero levels and the predicted row or column can leave a
  // nonzero residual.
  const int scan = iPicture ? (acPred ? (b.dir == 0 ? 2 : 3) : 1) : 0;
  const uint64_t predicted = !usePred ? 0 : b.dir == 1 ? kFirstColumn : kFirstRow;
  std::fill(out.levels, out.levels + 64, int16_t(0));
  out.coded = false;
  for (uint64_t left = b.nonzero | predicted; left; left &= left - 1) {
    const int i = std::countr_zero(left);
    const int res = predicted >> i & 1 ? b.q[i] - pred[i / predStep] : b.q[i];
    out.levels[kScanPositions[size_t(scan)][size_t(i)]] = int16_t(res);
    if (res) out.coded = true;
  }
  out.dcDiff = b.dc - b.dcPred;
  dcGrid[plane][size_t(by) * gw + bx] = b.dc;
  intraGrid[plane][size_t(by) * gw + bx] = 1;
  auto& ac = acGrid[plane][size_t(by) * gw + bx];
  for (int k = 1; k < 8; ++k) {
    ac[k] = int16_t(b.q[k]);
    ac[8 + k] = int16_t(b.q[k * 8]);
  }
  // Reconstruction from the true levels.
  const int step = QuantiserStep();
  int32_t coeffs[64], r[64];
  if (b.nonzero) {
    std::fill(coeffs, coeffs + 64, 0);
    coeffs[0] = b.dc * kDcScale[pq];
    for (uint64_t left = b.nonzero; left; left &= left - 1) {
      const int i = std::countr_zero(left);
      coeffs[i] = Dequantise(b.q[i], step, LevelOffset());
    }
    InverseTransform8x8(coeffs, r);
  } else {
    InverseTransformDc8x8(b.dc * kDcScale[pq], r);
  }
  uint8_t* dst = PlaneData(recon, plane);
  const int stride = Stride(plane);
  const int offset = SignedIntra(iPicture) ? 128 : 0;
  if (OverlapOn()) {
    // Smoothed once the picture is coded; till then the reconstruction
    // holds the block unsmoothed, for the trials' distortion.
    int16_t* samples = intraSamples[plane].data();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) samples[(y0 + y) * stride + x0 + x] = int16_t(r[y * 8 + x]);
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[(y0 + y) * stride + x0 + x] = Clip8(r[y * 8 + x] + offset);
}

// Codes an intra macroblock: its blocks' levels, the grids the next
// predictions read, and the reconstruction.
void PictureState::CodeIntraMb(int mbX, int mbY, bool iPicture, DecisionHook* hook, MbData& mb) {
  IntraBlock blocks[6];
  // The DC predictions of the blocks inside this macroblock depend on the
  // earlier blocks' DC, so each block's DC is stored as it is analysed.
  for (int n = 0; n < 6; ++n) {
    AnalyseIntraBlock(mbX, mbY, n, iPicture, blocks[n]);
    int plane, bx, by;
    Cell(mbX, mbY, n, plane, bx, by);
    dcGrid[plane][size_t(by) * GridWidth(plane) + bx] = blocks[n].dc;
    intraGrid[plane][size_t(by) * GridWidth(plane) + bx] = 1;
  }
  // The first row or column costs less when its neighbour predicts it.
  int with = 0, without = 0;
  for (int n = 0; n < 6; ++n) {
    if (!blocks[n].predAvail) continue;
    int pred[8];
    AcPredictors(mbX, mbY, n, blocks[n].dir, pred);
    for (int k = 1; k < 8; ++k) {
      const int v = blocks[n].dir == 1 ? blocks[n].q[k * 8] : blocks[n].q[k];
      without += std::abs(v) + (v ? kAcPredNonzeroCost : 0);
      with += std::abs(v - pred[k]) + (v - pred[k] ? kAcPredNonzeroCost : 0);
    }
  }
  bool acPred = with + kAcPredMinSaving < without;
  if (hook) hook->AcPrediction(mbX, mbY, acPred);
  mb.mode = MbMode::kIntra;
  mb.acPred = acPred;
  mb.cbp = 0;
  for (int n = 0; n < 6; ++n) {
    FinishIntraBlock(mbX, mbY, n, iPicture, acPred, blocks[n], mb.blocks[n]);
    if (mb.blocks[n].coded) mb.cbp |= 1 << (5 - n);
  }
  if (iPicture) {
    for (int n = 0; n < 4; ++n) {
      int plane, bx, by;
      Cell(mbX, mbY, n, plane, bx, by);
      codedGrid[size_t(by) * GridWidth(0) + bx] = mb.blocks[n].coded ? 1 : 0;
    }
  }
  const size_t i = size_t(mbY) * mbWidth + mbX;
  mvX[i] = mvY[i] = 0;
  mbIntra[i] = 1;
}

// Coded-block prediction of the I picture's CBPCY: the luma bits are sent
// as differences from it.
int PictureState::PredictedCbpBit(int bx, int by) const {
  const int gw = GridWidth(0);
  auto at = [&](int x, int y) -> int { return (x < 0 || y < 0) ? 0 : codedGrid[size_t(y) * gw + x]; };
  const int a = at(bx - 1, by), b = at(bx - 1, by - 1), c = at(bx, by - 1);
  return b == c ? a : c;
}

}  // namespace rt::wmv3
