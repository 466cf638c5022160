// Motion search: the decoder's vector prediction (median of the
// neighbours, pulled back near the picture, hybrid prediction), the vector
// a skipped macroblock gets, and the search of a macroblock's vector.
#include "runtime/codecs/wmv3/dsp.h"
#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tuning.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace rt::wmv3 {

// The predictor from the blocks above (A), above right or left (B) and
// left (C), as the decoder forms it on the grid of luma blocks: for a
// macroblock with one vector from its first block's neighbours (B the
// above-right macroblock's lower left block, the above-left one's lower
// right at the right edge), for block n of a four-vector macroblock from
// that block's, inside the macroblock too.
MvPrediction PictureState::PredictMv(int mbX, int mbY, int block, const Mv* current) const {
  MvPrediction p;
  const bool one = block < 0;
  const int n = one ? 0 : block;
  const int gx = 2 * mbX + (n & 1), gy = 2 * mbY + (n >> 1);
  const bool aValid = mbY > 0 || n >= 2;
  // A block's B is inside the picture even one macroblock wide.
  const bool bValid = aValid && (!one || mbWidth > 1);
  const bool cValid = mbX > 0 || (n & 1);
  int bOffset;
  if (one) bOffset = mbX == mbWidth - 1 ? -1 : 2;
  else if (n == 0) bOffset = mbX > 0 ? -1 : 1;
  else if (n == 1) bOffset = mbX == mbWidth - 1 ? -1 : 1;
  else bOffset = n == 2 ? 1 : -1;
  // A block's vector and whether it is intra; this macroblock's own blocks
  // from `current`.
  auto at = [&](int x, int y, int& ox, int& oy, bool& intra) {
    if (x >> 1 == mbX && y >> 1 == mbY) {
      const Mv& v = current[(y & 1) * 2 + (x & 1)];
      ox = v.x;
      oy = v.y;
      intra = false;
      return;
    }
    intra = mbIntra[size_t(y >> 1) * mbWidth + (x >> 1)] != 0;
    const Mv& v = blockMv[size_t(y) * GridWidth(0) + x];
    ox = intra ? 0 : v.x;
    oy = intra ? 0 : v.y;
  };
  int ax = 0, ay = 0, bx = 0, by = 0, cx = 0, cy = 0;
  bool aIntra = false, bIntra = false, cIntra = false;
  if (aValid) at(gx, gy - 1, ax, ay, aIntra);
  if (bValid) at(gx + bOffset, gy - 1, bx, by, bIntra);
  if (cValid) at(gx - 1, gy, cx, cy, cIntra);
  int px = 0, py = 0;
  if (aValid) {
    px = ax;
    py = ay;
  } else if (cValid) {
    px = cx;
    py = cy;
  } else if (bValid) {
    px = bx;
    py = by;
  }
  if (int(aValid) + int(bValid) + int(cValid) > 1) {
    px = Median3(ax, bx, cx);
    py = Median3(ay, by, cy);
  }
  // Pull the predictor back to point at most a little outside the picture
  // (a block's a little less far than a macroblock's).
  const int qx = (mbX << 6) + (n & 1) * 32, qy = (mbY << 6) + (n >> 1) * 32;
  const int low = one ? -60 : -28;
  const int limX = (mbWidth << 6) - 4, limY = (mbHeight << 6) - 4;
  if (qx + px < low) px = low - qx;
  if (qy + py < low) py = low - qy;
  if (qx + px > limX) px = limX - qx;
  if (qy + py > limY) py = limY - qy;
  if (aValid && cValid) {
    int sum = aIntra ? std::abs(px) + std::abs(py) : std::abs(px - ax) + std::abs(py - ay);
    if (sum <= 32) sum = cIntra ? std::abs(px) + std::abs(py) : std::abs(px - cx) + std::abs(py - cy);
    if (sum > 32) {
      p.hybrid = true;
      p.ax = ax;
      p.ay = ay;
      p.cx = cx;
      p.cy = cy;
    }
  }
  p.x = px;
  p.y = py;
  return p;
}

SkipVector PictureState::SkipVectorOf(int mbX, int mbY, const MvPrediction& pred, int block) const {
  SkipVector v{pred.x, pred.y, -1};
  if (pred.hybrid) {
    auto sad = [&](int x, int y) {
      x = WrapMv(x, kRangeX);
      y = WrapMv(y, kRangeY);
      return block < 0 ? LumaSad(mbX, mbY, x, y) : BlockSad(mbX, mbY, block, x, y);
    };
    v.hybrid = sad(pred.ax, pred.ay) <= sad(pred.cx, pred.cy) ? 1 : 0;
    v.x = v.hybrid ? pred.ax : pred.cx;
    v.y = v.hybrid ? pred.ay : pred.cy;
  }
  v.x = WrapMv(v.x, kRangeX);
  v.y = WrapMv(v.y, kRangeY);
  return v;
}

// The SAD of the bicubic prediction; at integer and half-sample positions
// read from the prepared planes, which hold the same prediction.
int PictureState::LumaSad(int mbX, int mbY, int mx, int my) const {
  const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
  const int hm = mx & 3, vm = my & 3;
  if (!(hm & 1) && !(vm & 1)) {
    const PaddedPlane& plane = !hm && !vm ? refPlanes[0] : halfPlanes[!hm ? 1 : !vm ? 0 : 2];
    const int x0 = LumaBlockStart(mbX, mx, plane.width), y0 = LumaBlockStart(mbY, my, plane.height);
    return Dsp().sad16x16(src, LumaStrideOf(), plane.Row(y0) + x0, plane.stride, INT_MAX);
  }
  LumaPredictions& kept = ScratchOf(mbY).lumaPredictions;
  if (kept.mbX != mbX || kept.mbY != mbY) {
    kept.mbX = mbX;
    kept.mbY = mbY;
    kept.count = kept.next = 0;
  }
  for (int i = 0; i < kept.count; ++i)
    if (kept.mv[i].x == mx && kept.mv[i].y == my) return Dsp().sad16x16(src, LumaStrideOf(), kept.y[i], 16, INT_MAX);
  const int slot = kept.next;
  kept.next = (kept.next + 1) % LumaPredictions::kSlots;
  kept.count = std::min(kept.count + 1, int(LumaPredictions::kSlots));
  kept.mv[slot] = {mx, my};
  PredictLuma(refPlanes[0], mbX, mbY, mx, my, rnd, kept.y[slot]);
  return Dsp().sad16x16(src, LumaStrideOf(), kept.y[slot], 16, INT_MAX);
}

void PictureState::PredictLumaMb(int mbX, int mbY, int mx, int my, uint8_t out[256]) const {
  const int hm = mx & 3, vm = my & 3;
  if (!(hm & 1) && !(vm & 1)) {
    const PaddedPlane& plane = !hm && !vm ? refPlanes[0] : halfPlanes[!hm ? 1 : !vm ? 0 : 2];
    const int x0 = LumaBlockStart(mbX, mx, plane.width), y0 = LumaBlockStart(mbY, my, plane.height);
    for (int y = 0; y < 16; ++y) std::memcpy(out + 16 * y, plane.Row(y0 + y) + x0, 16);
    return;
  }
  const LumaPredictions& kept = ScratchOf(mbY).lumaPredictions;
  if (kept.mbX == mbX && kept.mbY == mbY)
    for (int i = 0; i < kept.count; ++i)
      if (kept.mv[i].x == mx && kept.mv[i].y == my) {
        std::memcpy(out, kept.y[i], 256);
        return;
      }
  PredictLuma(refPlanes[0], mbX, mbY, mx, my, rnd, out);
}

// The same for luma block n with its own vector.
int PictureState::BlockSad(int mbX, int mbY, int n, int mx, int my) const {
  const int ox = (n & 1) * 8, oy = (n >> 1) * 8;
  const uint8_t* src = source.y.data() + size_t(mbY * 16 + oy) * LumaStrideOf() + mbX * 16 + ox;
  const int hm = mx & 3, vm = my & 3;
  if (!(hm & 1) && !(vm & 1)) {
    const PaddedPlane& plane = !hm && !vm ? refPlanes[0] : halfPlanes[!hm ? 1 : !vm ? 0 : 2];
    const int x0 = LumaBlockStart(mbX, ox, mx, plane.width), y0 = LumaBlockStart(mbY, oy, my, plane.height);
    return Dsp().sad8x8(src, LumaStrideOf(), plane.Row(y0) + x0, plane.stride);
  }
  uint8_t pred[256];
  PredictLumaBlock(refPlanes[0], mbX, mbY, n, mx, my, rnd, pred);
  return Dsp().sad8x8(src, LumaStrideOf(), pred + oy * 16 + ox, 16);
}

// Integer SAD straight from the reference, stopping once it reaches limit
// (a larger SAD is never chosen).
int PictureState::IntegerSad(int mbX, int mbY, int dx, int dy, int limit) const {
  const PaddedPlane& ref = refPlanes[0];
  const int x0 = std::clamp(mbX * 16 + dx, -16, ref.width), y0 = std::clamp(mbY * 16 + dy, -16, ref.height);
  const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
  return Dsp().sad16x16(src, LumaStrideOf(), ref.Row(y0) + x0, ref.stride, limit);
}

int PictureState::MvLambda() const { return std::max(1, int(kMvLambdaPerStep * QuantiserStep() + 0.5)); }

int PictureState::EarlyStopSad() const { return kEarlyStopSadPerStep * QuantiserStep(); }

// About the bits of a vector differential, weighed by lambda.
int MvCost(int dx, int dy, int lambda) {
  // One bit and two for each bit of the magnitude.
  auto bits = [](int d) { return 1 + 2 * std::bit_width(unsigned(std::abs(d))); };
  return lambda * (bits(dx) + bits(dy));
}

// The vector of least SAD plus vector cost, in a window centred on the
// predictor: the best of the candidates (the zero vector, the predictor,
// the neighbours' and the co-located vectors), an integer diamond from there
// unless that candidate already predicts well, then half and quarter samples
// around it and the candidates' own fractional positions.
void PictureState::SearchMv(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip, int& bestX,
                            int& bestY, int& bestSad) const {
  const int lambda = MvLambda();
  const int range = settings.searchRange * 4;
  const int loX = std::max(-kRangeX, pred.x - range), hiX = std::min(kRangeX - 1, pred.x + range);
  const int loY = std::max(-kRangeY, pred.y - range), hiY = std::min(kRangeY - 1, pred.y + range);
  auto clampX = [&](int v) { return std::clamp(v, loX, hiX); };
  auto clampY = [&](int v) { return std::clamp(v, loY, hiY); };

  // The candidates, in quarter samples.
  Mv candidates[8];
  int count = 0;
  candidates[count++] = {0, 0};
  candidates[count++] = {pred.x, pred.y};
  candidates[count++] = {skip.x, skip.y};
  const size_t here = size_t(mbY) * mbWidth + mbX;
  if (mbX > 0) candidates[count++] = {mvX[here - 1], mvY[here - 1]};
  if (mbY > 0) candidates[count++] = {mvX[here - mbWidth], mvY[here - mbWidth]};
  if (mbY > 0 && mbX + 1 < mbWidth) candidates[count++] = {mvX[here - mbWidth + 1], mvY[here - mbWidth + 1]};
  if (!previousMvX.empty()) candidates[count++] = {previousMvX[here], previousMvY[here]};

  // Integer stage.
  int bx = 0, by = 0, best = INT_MAX;
  // A SAD that reaches best less the vector's cost is never chosen: the
  // sum stops there.
  // A vector tried once is not tried again (the candidates repeat each
  // other, the diamond's steps overlap): its cost was not below the best
  // then, and the best only falls. One bit for each integer vector of the
  // window, at most 2 * kMaxSearchRange + 1 each way.
  uint64_t tried[2 * kMaxSearchRange + 2] = {};
  auto tryInt = [&](int ix, int iy) {
    const int mx = clampX(ix * 4) & ~3, my = clampY(iy * 4) & ~3;
    uint64_t& row = tried[(my >> 2) - (loY >> 2)];
    const uint64_t bit = uint64_t(1) << ((mx >> 2) - (loX >> 2));
    if (row & bit) return;
    row |= bit;
    const int mvCost = MvCost(mx - pred.x, my - pred.y, lambda);
    const int cost = IntegerSad(mbX, mbY, mx >> 2, my >> 2, best - mvCost) + mvCost;
    if (cost < best) {
      best = cost;
      bx = mx >> 2;
      by = my >> 2;
    }
  };
  for (int i = 0; i < count; ++i) tryInt((candidates[i].x + 2) >> 2, (candidates[i].y + 2) >> 2);
  if (best > EarlyStopSad()) {
    for (int iter = 0; iter < kDiamondStepsPerSample * settings.searchRange; ++iter) {
      const int cx = bx, cy = by;
      static constexpr int kDiamond[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      for (const auto& d : kDiamond) tryInt(cx + d[0], cy + d[1]);
      if (bx == cx && by == cy) break;
    }
  }
  // Half, then quarter samples, with the bicubic filter.
  int mx = bx * 4, my = by * 4;
  best = LumaSad(mbX, mbY, mx, my) + MvCost(mx - pred.x, my - pred.y, lambda);
  auto tryFraction = [&](int tx, int ty) {
    const int cost = LumaSad(mbX, mbY, tx, ty) + MvCost(tx - pred.x, ty - pred.y, lambda);
    if (cost < best) {
      best = cost;
      mx = tx;
      my = ty;
    }
    return cost;
  };
  // Every half sample around the integer vector (read from the prepared
  // planes); of the quarter samples, each predicted on its own, the four
  // beside the best half sample and the one diagonal between the better
  // two: that close, the cost rises about evenly each way, so the other
  // diagonals are hardly ever the least.
  const int hx = mx, hy = my;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx || dy) tryFraction(clampX(hx + 2 * dx), clampY(hy + 2 * dy));
  const int qx = mx, qy = my;
  const int left = tryFraction(clampX(qx - 1), clampY(qy)), right = tryFraction(clampX(qx + 1), clampY(qy));
  const int up = tryFraction(clampX(qx), clampY(qy - 1)), down = tryFraction(clampX(qx), clampY(qy + 1));
  tryFraction(clampX(qx + (left <= right ? -1 : 1)), clampY(qy + (up <= down ? -1 : 1)));
  // The predictor and the skip vector where they are fractional: a vector
  // equal to them costs the fewest bits.
  for (int i = 1; i < 3; ++i) {
    const Mv& c = candidates[i];
    if (((c.x | c.y) & 3) && c.x == clampX(c.x) && c.y == clampY(c.y) && (c.x != mx || c.y != my))
      tryFraction(c.x, c.y);
  }
  bestX = mx;
  bestY = my;
  bestSad = best;
}

// Whether the vector's residual differs from block to block (each block's
// SAD into sads): an even one is detail or noise that the blocks' own
// vectors predict no better. At quarter samples from one macroblock
// prediction, a quarter of the work of four block ones.
bool PictureState::BlocksDiffer(int mbX, int mbY, int mx, int my, int sads[4]) const {
  if ((mx | my) & 1) {
    uint8_t pred[256];
    PredictLumaMb(mbX, mbY, mx, my, pred);
    const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
    for (int n = 0; n < 4; ++n) {
      const int ox = (n & 1) * 8, oy = (n >> 1) * 8;
      sads[n] = Dsp().sad8x8(src + oy * LumaStrideOf() + ox, LumaStrideOf(), pred + oy * 16 + ox, 16);
    }
  } else {
    for (int n = 0; n < 4; ++n) sads[n] = BlockSad(mbX, mbY, n, mx, my);
  }
  int lo = INT_MAX, hi = 0;
  for (int n = 0; n < 4; ++n) {
    lo = std::min(lo, sads[n]);
    hi = std::max(hi, sads[n]);
  }
  return int64_t(hi) * 100 > int64_t(lo) * kFourMvUnevenPercent;
}

// Block by block (each predictor needs the blocks before it): from the
// macroblock's vector and the block's predictor, a few integer steps and
// half samples, each step to the four points around and one diagonal;
// then, only when the blocks' vectors already weigh less than `limit`,
// quarter samples. The macroblock's search already found the
// region; a block only moves a little from it where the motion differs
// within the macroblock.
int PictureState::SearchBlockMvs(int mbX, int mbY, MbDecision& d, const int startSads[4], int limit) const {
  const int lambda = MvLambda();
  Mv current[4];
  int costs[4], sads[4];
  auto refine = [&](int n, std::initializer_list<int> steps) {
    const MvPrediction pred = PredictMv(mbX, mbY, n, current);
    int bx = current[n].x, by = current[n].y, bestSad = sads[n];
    int best = bestSad + MvCost(bx - pred.x, by - pred.y, lambda);
    const bool quarter = steps.size() == 1;
    // A point's cost, INT_MAX for the vector already best.
    auto consider = [&](int tx, int ty) {
      tx = std::clamp(tx, -kRangeX, kRangeX - 1);
      ty = std::clamp(ty, -kRangeY, kRangeY - 1);
      if (tx == bx && ty == by) return INT_MAX;
      const int sad = BlockSad(mbX, mbY, n, tx, ty);
      const int cost = sad + MvCost(tx - pred.x, ty - pred.y, lambda);
      if (cost < best) {
        best = cost;
        bestSad = sad;
        bx = tx;
        by = ty;
      }
      return cost;
    };
    if (!quarter) consider(pred.x, pred.y);
    // Each step as the macroblock's quarter samples: the four points beside
    // the best, then the diagonal between the better two.
    for (int stepSize : steps) {
      const int cx = bx, cy = by;
      const int left = consider(cx - stepSize, cy), right = consider(cx + stepSize, cy);
      const int up = consider(cx, cy - stepSize), down = consider(cx, cy + stepSize);
      consider(cx + (left <= right ? -stepSize : stepSize), cy + (up <= down ? -stepSize : stepSize));
    }
    current[n] = {bx, by};
    costs[n] = best;
    sads[n] = bestSad;
  };
  int total = 0;
  for (int n = 0; n < 4; ++n) {
    current[n] = {d.mvX, d.mvY};
    sads[n] = startSads[n];
    refine(n, {4, 4, 2});
    total += costs[n];
  }
  if (total < limit) {
    total = 0;
    for (int n = 0; n < 4; ++n) {
      refine(n, {1});
      total += costs[n];
    }
  }
  for (int n = 0; n < 4; ++n) {
    d.blockMvX[n] = current[n].x;
    d.blockMvY[n] = current[n].y;
  }
  return total;
}

}  // namespace rt::wmv3
