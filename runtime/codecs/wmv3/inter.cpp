// Inter coding: a macroblock's prediction from the reference and its
// residual, quantised and reconstructed as the decoder adds it.
#include "runtime/codecs/wmv3/dsp.h"
#include "runtime/codecs/wmv3/entropy.h"
#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tables/wmv3_tables.h"
#include "runtime/codecs/wmv3/tuning.h"

#include <algorithm>
#include <array>
#include <bit>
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
  for (RowScratch& row : rowScratch) row.lumaPredictions.mbX = -1;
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
  s.PredictLumaMb(mbX, mbY, mx, my, p.y);
  PredictMbChroma(s, mbX, mbY, mx, my, p);
}

void PredictFourMvMb(const PictureState& s, int mbX, int mbY, const Mv mv[4], MbPrediction& p) {
  int xs[4], ys[4];
  for (int n = 0; n < 4; ++n) {
    PredictLumaBlock(s.refPlanes[0], mbX, mbY, n, mv[n].x, mv[n].y, s.rnd, p.y);
    xs[n] = mv[n].x;
    ys[n] = mv[n].y;
  }
  PredictMbChroma(s, mbX, mbY, ChromaVectorOf(xs), ChromaVectorOf(ys), p);
}

// Returns the positions of the nonzero levels (bit i for q[i]).
uint64_t ResidualLevels(const PictureState& s, int mbX, int mbY, int n, const MbPrediction& p, int q[64],
                        int32_t* residual = nullptr) {
  int plane, x0, y0;
  BlockPos(mbX, mbY, n, plane, x0, y0);
  int pstride;
  const uint8_t* pred = p.Block(n, pstride);
  const uint8_t* src = s.PlaneData(s.source, plane);
  const int stride = s.Stride(plane);
  int32_t local[64];
  int32_t* px = residual ? residual : local;
  Dsp().residual8x8(src + y0 * stride + x0, stride, pred, pstride, px);
  int32_t exact[64];
  ForwardTransformExact8x8(px, exact);
  EscapeState esc;
  esc.pq = s.pq;
  return QuantiseExactBlock(exact, s.interZero, s.QuantiserStep(), esc.MaxLevel(), q);
}

}  // namespace

bool PictureState::ResidualIsZero(int mbX, int mbY, int mx, int my) const {
  // Chroma is predicted only once the luma blocks have no level.
  MbPrediction p;
  PredictLumaMb(mbX, mbY, mx, my, p.y);
  for (int n = 0; n < 6; ++n) {
    if (n == 4) PredictMbChroma(*this, mbX, mbY, mx, my, p);
    int q[64];
    if (ResidualLevels(*this, mbX, mbY, n, p, q)) return false;
  }
  return true;
}

namespace {

// A block's residual coded with one transform: its levels (8x8 in scan
// order, a smaller transform's halves at 0 and 32 or its quarters 16 apart
// in theirs), the coded halves or quarters, the dequantised coefficients (a
// smaller transform's only once rebuilt), the squared error they leave and,
// once rebuilt, the residual the decoder adds.
struct CodedResidual {
  TransformType type = TransformType::k8x8;
  int16_t levels[64];
  uint8_t halves = 0;
  bool any = false;
  int32_t coeffs[64];
  double distortion = 0;
  int32_t r[64];
};

int64_t SumOfSquares(const int32_t px[64]) {
  int64_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += px[i] * px[i];
  return sum;
}

// A 4x4 transform's quarters, as CodeResidual does the halves: levels at
// 16 * quarter in the quarter's scan (their coefficients made by Rebuild).
void CodeQuarters(const PictureState& s, const int32_t px[64], int maxLevel, CodedResidual& out) {
  const int step = s.QuantiserStep();
  double removed = 0;
  for (int quarter = 0; quarter < 4; ++quarter) {
    int32_t exact[64];
    ForwardTransformQuarterExact(quarter, px, exact);
    bool coded = false;
    for (int i = 0; i < 16; ++i) {
      const int inQuarter = kScan4x4[i];
      const int32_t e = exact[inQuarter] < 0 ? -exact[inQuarter] : exact[inQuarter];
      int q = 0;
      if (e >= s.halfZero.below4x4[inQuarter]) {
        const double c = QuarterCoefficient(exact[inQuarter], inQuarter);
        q = QuantiseCoefficient(c, step, kInterDeadZone, maxLevel, s.halfZero.offset);
        if (q) {
          const double d = c - double(s.Dequantised(q));
          removed += (c * c - d * d) * QuarterDivisor(inQuarter) / (1024.0 * 1024.0);
        }
      }
      out.levels[16 * quarter + i] = int16_t(q);
      coded |= q != 0;
    }
    if (coded) out.halves |= uint8_t(1 << quarter);
  }
  out.any = out.halves != 0;
  out.distortion = double(SumOfSquares(px)) - removed;
}

// The 8x8 transform is rebuilt at once (its inverse is fast, and it is
// the usual choice); a smaller one's squared error is found from its
// coefficients alone (the transforms keep the energy: the samples' sum of
// squares less what each coded level takes away), and Rebuild makes its
// residual once it is chosen.
// Where each position of an 8x8 block comes in its scan (the scan tables
// are constant-initialised, so this is made after them).
const std::array<uint8_t, 64> kScanPosition8x8 = [] {
  std::array<uint8_t, 64> at{};
  for (int i = 0; i < 64; ++i) at[kScan8x8[0][i]] = uint8_t(i);
  return at;
}();

// nonzero8x8: the positions of q8x8's nonzero levels (bit i for q8x8[i]).
void CodeResidual(const PictureState& s, TransformType type, const int32_t px[64], const int q8x8[64],
                  uint64_t nonzero8x8, CodedResidual& out) {
  const int step = s.QuantiserStep();
  out.type = type;
  out.halves = 0;
  out.any = false;
  if (type == TransformType::k8x8) {
    // The residual is only read where a level is coded; a block of DC
    // alone is rebuilt without the whole inverse.
    std::fill(out.levels, out.levels + 64, int16_t(0));
    out.any = nonzero8x8 != 0;
    if (!out.any) {
      out.distortion = double(SumOfSquares(px));
      return;
    }
    if (nonzero8x8 == 1) {
      out.levels[kScanPosition8x8[0]] = int16_t(q8x8[0]);
      out.coeffs[0] = s.Dequantised(q8x8[0]);
      InverseTransformDc8x8(out.coeffs[0], out.r);
    } else {
      std::fill(out.coeffs, out.coeffs + 64, 0);
      for (uint64_t left = nonzero8x8; left; left &= left - 1) {
        const int i = std::countr_zero(left);
        out.levels[kScanPosition8x8[size_t(i)]] = int16_t(q8x8[i]);
        out.coeffs[i] = s.Dequantised(q8x8[i]);
      }
      InverseTransform8x8(out.coeffs, out.r);
    }
    int64_t ssd = 0;
    for (int i = 0; i < 64; ++i) ssd += (px[i] - out.r[i]) * (px[i] - out.r[i]);
    out.distortion = double(ssd);
    return;
  }
  EscapeState esc;
  esc.pq = s.pq;
  if (type == TransformType::k4x4) {
    CodeQuarters(s, px, esc.MaxLevel(), out);
    return;
  }
  const uint8_t* scan = type == TransformType::k8x4 ? kScan8x4 : kScan4x8;
  const int32_t* below = type == TransformType::k8x4 ? s.halfZero.below8x4 : s.halfZero.below4x8;
  double removed = 0;
  // Only the coefficients above their bounds are scaled, in scan order (the
  // order `removed` sums them in).
  const uint64_t inHalfPositions = type == TransformType::k8x4 ? 0xffffffffu : 0x0f0f0f0f0f0f0f0fu;
  std::fill(out.levels, out.levels + 64, int16_t(0));
  for (int half = 0; half < 2; ++half) {
    int32_t exact[64];
    ForwardTransformHalfExact(type, half, px, exact);
    bool coded = false;
    uint64_t open = Dsp().aboveBounds(exact, below) & inHalfPositions;
    for (int i = 0; i < 32 && open; ++i) {
      const int inHalf = scan[i];
      if (!(open >> inHalf & 1)) continue;
      open &= ~(uint64_t(1) << inHalf);
      const double c = HalfCoefficient(type, exact[inHalf], inHalf);
      const int q = QuantiseCoefficient(c, step, kInterDeadZone, esc.MaxLevel(), s.halfZero.offset);
      if (!q) continue;
      const double d = c - double(s.Dequantised(q));
      removed += (c * c - d * d) * HalfDivisor(type, inHalf) / (1024.0 * 1024.0);
      out.levels[32 * half + i] = int16_t(q);
      coded = true;
    }
    if (coded) out.halves |= uint8_t(1 << half);
  }
  out.any = out.halves != 0;
  out.distortion = double(SumOfSquares(px)) - removed;
}

void Rebuild(const PictureState& s, CodedResidual& c) {
  if (c.type == TransformType::k8x8) return;
  std::fill(c.coeffs, c.coeffs + 64, 0);
  std::fill(c.r, c.r + 64, 0);
  if (c.type == TransformType::k4x4) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      if (!(c.halves & (1 << quarter))) continue;
      const int off = QuarterOffset(quarter);
      for (int i = 0; i < 16; ++i) c.coeffs[off + kScan4x4[i]] = s.Dequantised(c.levels[16 * quarter + i]);
      InverseTransformQuarter(quarter, c.coeffs, c.r);
    }
    return;
  }
  const uint8_t* scan = c.type == TransformType::k8x4 ? kScan8x4 : kScan4x8;
  for (int half = 0; half < 2; ++half) {
    if (!(c.halves & (1 << half))) continue;
    const int off = HalfOffset(c.type, half);
    for (int i = 0; i < 32; ++i) c.coeffs[off + scan[i]] = s.Dequantised(c.levels[32 * half + i]);
    InverseTransformHalf(c.type, half, c.coeffs, c.r);
  }
}

// Distortion plus lambda times the levels' bits (and the type's, roughly).
double ResidualCost(const PictureState& s, const CodedResidual& c) {
  BlockData bd;
  std::copy(c.levels, c.levels + 64, bd.levels);
  bd.coded = c.any;
  bd.transform = c.type;
  bd.subBlocks = c.halves;
  EscapeState esc;
  esc.pq = s.pq;
  esc.sent = true;
  size_t bits = BlockAcBits(bd, InterSet(s.rdTables.ac, s.pqIndex), esc) +
                (c.type == TransformType::k8x8 ? 0 : kTransformTypeBits);
  if (c.type == TransformType::k4x4 && c.any) bits += SubBlockPatternBits(s.pq, c.halves);
  return c.distortion + s.RdLambda() * double(bits);
}

}  // namespace

void PictureState::CodeInterMb(int mbX, int mbY, int mx, int my, bool allowResidual, DecisionHook* hook,
                               MbData& mb, const Mv* blockMvs) {
  MbPrediction p;
  if (blockMvs)
    PredictFourMvMb(*this, mbX, mbY, blockMvs, p);
  else
    PredictMb(*this, mbX, mbY, mx, my, p);
  mb.cbp = 0;
  for (int n = 0; n < 6; ++n) {
    int plane, x0, y0;
    BlockPos(mbX, mbY, n, plane, x0, y0);
    int pstride;
    const uint8_t* pred = p.Block(n, pstride);
    const int stride = Stride(plane);
    BlockData& bd = mb.blocks[n];
    bd.transform = TransformType::k8x8;
    bd.subBlocks = 0;
    uint8_t* dst = PlaneData(recon, plane) + y0 * stride + x0;
    // A block without a level at 8x8 is left uncoded unless a hook may
    // force another type on it.
    CodedResidual whole, smaller[3];
    CodedResidual* chosen = &whole;
    if (allowResidual) {
      int32_t px[64];
      int q[64];
      const uint64_t nonzero = ResidualLevels(*this, mbX, mbY, n, p, q, px);
      if (nonzero || hook) CodeResidual(*this, TransformType::k8x8, px, q, nonzero, whole);
      if (settings.variableTransform && whole.any) {
        // The smaller transforms where they cost less than the whole block.
        double bestCost = ResidualCost(*this, whole);
        const TransformType kSmaller[3] = {TransformType::k8x4, TransformType::k4x8, TransformType::k4x4};
        for (int k = 0; k < (settings.transform4x4 ? 3 : 2); ++k) {
          CodeResidual(*this, kSmaller[k], px, q, nonzero, smaller[k]);
          if (!smaller[k].any) continue;
          const double cost = ResidualCost(*this, smaller[k]);
          if (cost < bestCost) {
            bestCost = cost;
            chosen = &smaller[k];
          }
        }
      }
      if (settings.variableTransform && hook) {
        TransformType forced = chosen->type;
        hook->Transform(mbX, mbY, n, forced);
        if (forced != chosen->type) {
          chosen = &whole;
          CodeResidual(*this, forced, px, q, nonzero, whole);
        }
      }
    }
    CodedResidual& best = *chosen;
    Rebuild(*this, best);
    bd.coded = best.any;
    if (!bd.coded) {
      std::fill(bd.levels, bd.levels + 64, int16_t(0));
      for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, pred + y * pstride, 8);
      continue;
    }
    mb.cbp |= 1 << (5 - n);
    bd.transform = best.type;
    bd.subBlocks = best.halves;
    std::copy(best.levels, best.levels + 64, bd.levels);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip8(pred[y * pstride + x] + best.r[y * 8 + x]);
  }
}

// Records an inter macroblock's vector for the next predictions, and that
// its blocks predict no intra neighbour.
void PictureState::MarkInter(int mbX, int mbY, int mx, int my) {
  const Mv same[4] = {{mx, my}, {mx, my}, {mx, my}, {mx, my}};
  MarkInter(mbX, mbY, same);
}

// The macroblock's own vector, for the next picture's search and the
// neighbours' candidates, is its chroma's.
void PictureState::MarkInter(int mbX, int mbY, const Mv blockMvs[4]) {
  const size_t i = size_t(mbY) * mbWidth + mbX;
  int xs[4], ys[4];
  for (int n = 0; n < 4; ++n) {
    xs[n] = blockMvs[n].x;
    ys[n] = blockMvs[n].y;
    blockMv[size_t(2 * mbY + (n >> 1)) * GridWidth(0) + 2 * mbX + (n & 1)] = blockMvs[n];
  }
  mvX[i] = ChromaVectorOf(xs);
  mvY[i] = ChromaVectorOf(ys);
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
