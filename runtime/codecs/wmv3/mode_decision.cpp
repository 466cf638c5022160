// Mode decision: each macroblock of a picture, in raster order or on the
// threads of a wavefront (wavefront.h) that settles the same neighbours
// first, analysed and settled (levels and reconstruction), so that every
// prediction the decoder makes from its neighbours is known when the next
// one is decided.
// A P macroblock is decided first (skip, inter or intra, and its vector),
// then the hook may overrule the decision, then it is coded as decided.
#include "runtime/codecs/wmv3/dsp.h"
#include "runtime/codecs/wmv3/entropy.h"
#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tuning.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rt::wmv3 {
namespace {

// The reconstructed samples of one macroblock, luma then the two chroma
// blocks.
struct MbSamples {
  uint8_t y[256], u[64], v[64];
};

void KeepMbSamples(PictureState& s, int mbX, int mbY, MbSamples& out) {
  uint8_t* to[3] = {out.y, out.u, out.v};
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane ? 8 : 16, stride = s.Stride(plane);
    const uint8_t* from = s.PlaneData(s.recon, plane) + size_t(mbY) * size * stride + size_t(mbX) * size;
    for (int y = 0; y < size; ++y) std::memcpy(to[plane] + y * size, from + size_t(y) * stride, size_t(size));
  }
}

void RestoreMbSamples(PictureState& s, int mbX, int mbY, const MbSamples& kept) {
  const uint8_t* from[3] = {kept.y, kept.u, kept.v};
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane ? 8 : 16, stride = s.Stride(plane);
    uint8_t* to = s.PlaneData(s.recon, plane) + size_t(mbY) * size * stride + size_t(mbX) * size;
    for (int y = 0; y < size; ++y) std::memcpy(to + size_t(y) * stride, from[plane] + y * size, size_t(size));
  }
}

}  // namespace

void PictureState::AnalyseIPicture(DecisionHook* hook, Wavefront* rows) {
  auto mb = [&](int mx, int my) { CodeIntraMb(mx, my, true, hook, mbs[size_t(my) * mbWidth + mx]); };
  if (rows && !hook) {
    rows->Run(mbWidth, mbHeight, mb);
    return;
  }
  for (int my = 0; my < mbHeight; ++my)
    for (int mx = 0; mx < mbWidth; ++mx) mb(mx, my);
}

void PictureState::AnalysePPicture(DecisionHook* hook, Wavefront* rows) {
  if (rows && !hook) {
    rows->Run(mbWidth, mbHeight, [this](int mx, int my) { AnalysePMb(mx, my, nullptr); });
    return;
  }
  for (int my = 0; my < mbHeight; ++my)
    for (int mx = 0; mx < mbWidth; ++mx) AnalysePMb(mx, my, hook);
}

void PictureState::AnalysePMb(int mx, int my, DecisionHook* hook) {
  const MvPrediction pred = PredictMv(mx, my);
  const SkipVector skip = SkipVectorOf(mx, my, pred);
  MbDecision d = DecidePMb(mx, my, pred, skip);
  MbData& mb = mbs[size_t(my) * mbWidth + mx];
  const RowScratch& row = ScratchOf(my);
  if (hook) {
    hook->Macroblock(mx, my, d);
    CodePMb(mx, my, pred, skip, d, hook, mb);
  } else if (row.trialKept) {
    mb = row.trial;  // the reconstruction and grids already hold it
  } else {
    CodePMb(mx, my, pred, skip, d, nullptr, mb);
  }
}

// What an intra macroblock costs against an inter one's SAD.
int PictureState::IntraCost(int mbX, int mbY) const {
  const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
  // The sum and the SAD around the mean as SADs against one row repeated.
  uint8_t row[16] = {};
  const int sum = Dsp().sad16x16(src, LumaStrideOf(), row, 0, INT_MAX);
  std::fill(row, row + 16, uint8_t((sum + 128) >> 8));
  const int sad = Dsp().sad16x16(src, LumaStrideOf(), row, 0, INT_MAX);
  return sad + kIntraCostPerPq * pq + kIntraCostBias;
}

double PictureState::RdLambda() const {
  const double step = QuantiserStep();
  return kRdLambdaPerSquaredStep * step * step;
}

int64_t PictureState::MbSsd(int mbX, int mbY) const {
  // At most 384 * 255 * 255: 32 bits hold it.
  int32_t ssd = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane ? 8 : 16, stride = Stride(plane);
    const size_t start = size_t(mbY) * size * stride + size_t(mbX) * size;
    const uint8_t* a = PlaneData(source, plane) + start;
    const uint8_t* b = PlaneData(recon, plane) + start;
    ssd += plane ? Dsp().ssd8x8(a, stride, b, stride) : Dsp().ssd16x16(a, stride, b, stride);
  }
  return ssd;
}

// Codes the macroblock as d into a scratch macroblock (whatever it leaves
// in the reconstruction and the grids, the final coding overwrites) and
// weighs its distortion against its bits in the last P picture's tables.
double PictureState::TrialCost(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip,
                               const MbDecision& d) {
  MbData& trial = ScratchOf(mbY).trial;
  trial = MbData{};
  CodePMb(mbX, mbY, pred, skip, d, nullptr, trial);
  BitCounter bits;
  EscapeState esc;
  esc.pq = pq;
  esc.sent = true;
  PutPMb(bits, *this, trial, rdTables, esc);
  return double(MbSsd(mbX, mbY)) + RdLambda() * double(bits.Bits());
}

// The searched vector; intra instead where the two coded on trial weigh
// less as intra in distortion plus lambda times bits (tried only where the
// estimate of intra comes near the searched vector's cost). A skip only
// after the searched vector: when the skip vector predicts as well for its
// bits and needs no residual. A skip that drops a residual is not weighed
// the same way: its error stays in every picture predicted from it, which
// one picture's distortion does not see.
// Four vectors are searched only where the one vector leaves a large
// residual that differs from block to block, and coded on trial only where
// the blocks' own vectors predict better for their bits; the trial weighs
// them against the one vector as intra is weighed.
MbDecision PictureState::DecidePMb(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip) {
  MbData& trial = ScratchOf(mbY).trial;
  bool& trialKept = ScratchOf(mbY).trialKept;
  MbDecision d;
  int cost = 0;
  trialKept = false;
  SearchMv(mbX, mbY, pred, skip, d.mvX, d.mvY, cost);
  for (int n = 0; n < 4; ++n) {
    d.blockMvX[n] = d.mvX;
    d.blockMvY[n] = d.mvY;
  }
  double interCost = -1;
  if (cost * kIntraTrialDenominator > IntraCost(mbX, mbY) * kIntraTrialNumerator) {
    MbDecision intra = d;
    intra.mode = MbMode::kIntra;
    interCost = TrialCost(mbX, mbY, pred, skip, d);
    // The vector's trial is kept aside, so that the usual winner need not
    // be coded again after the intra one.
    const MbData inter = trial;
    MbSamples interSamples;
    KeepMbSamples(*this, mbX, mbY, interSamples);
    if (TrialCost(mbX, mbY, pred, skip, intra) < interCost) {
      trialKept = true;  // intra, coded last
      return intra;
    }
    // What CodePMb leaves of the vector's coding: the reconstruction, the
    // macroblock and the grids its vector marks (the intra trial's AC
    // levels stay, as a coding after it leaves them).
    trial = inter;
    RestoreMbSamples(*this, mbX, mbY, interSamples);
    MarkInter(mbX, mbY, inter.mv[0].x, inter.mv[0].y);
    trialKept = true;
  }
  // Not in a picture one macroblock wide, where decoders have disagreed on
  // which neighbours predict a block's vector.
  int sads[4];
  if (settings.fourMv && mbWidth > 1 && cost > kFourMvMinSadPerStep * QuantiserStep() &&
      BlocksDiffer(mbX, mbY, d.mvX, d.mvY, sads)) {
    MbDecision four = d;
    four.fourMv = true;
    if (SearchBlockMvs(mbX, mbY, four, sads, cost) < cost) {
      // The one vector on trial after the four where it has not been yet,
      // so that the usual winner need not be coded again.
      const bool oneLast = interCost < 0;
      const double fourCost = TrialCost(mbX, mbY, pred, skip, four) + RdLambda() * kFourMvPlaneBits;
      if (oneLast) interCost = TrialCost(mbX, mbY, pred, skip, d);
      if (fourCost < interCost) {
        trialKept = !oneLast;
        return four;
      }
      trialKept = oneLast;
    }
    // What a caller that forces four vectors gets.
    std::copy(four.blockMvX, four.blockMvX + 4, d.blockMvX);
    std::copy(four.blockMvY, four.blockMvY + 4, d.blockMvY);
  }
  const bool searchedIsSkip = d.mvX == skip.x && d.mvY == skip.y;
  if ((searchedIsSkip || LumaSad(mbX, mbY, skip.x, skip.y) <= cost) && ResidualIsZero(mbX, mbY, skip.x, skip.y)) {
    d.mode = MbMode::kSkip;
    trialKept = false;
  }
  return d;
}

void PictureState::CodePMb(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip, const MbDecision& d,
                           DecisionHook* hook, MbData& mb) {
  if (d.mode == MbMode::kIntra) {
    CodeIntraMb(mbX, mbY, false, hook, mb);
    mb.fourMv = false;
    return;
  }
  if (d.fourMv) {
    CodeFourMvMb(mbX, mbY, d, hook, mb);
    return;
  }
  mb.fourMv = false;
  if (d.mode == MbMode::kSkip) {
    CodeInterMb(mbX, mbY, skip.x, skip.y, false, hook, mb);
    mb.mode = MbMode::kSkip;
    mb.mv[0] = {skip.x, skip.y};
    mb.hybrid[0] = int8_t(skip.hybrid);
    MarkInter(mbX, mbY, skip.x, skip.y);
    return;
  }
  // The differential from the predictor (the nearer neighbour with hybrid
  // prediction), wrapped into the vector range as the decoder wraps it.
  int px = pred.x, py = pred.y, hybrid = -1;
  if (pred.hybrid) {
    const int da = std::abs(d.mvX - pred.ax) + std::abs(d.mvY - pred.ay);
    const int dc = std::abs(d.mvX - pred.cx) + std::abs(d.mvY - pred.cy);
    hybrid = da <= dc ? 1 : 0;
    px = hybrid ? pred.ax : pred.cx;
    py = hybrid ? pred.ay : pred.cy;
  }
  const int dmx = WrapMv(d.mvX - px, kRangeX), dmy = WrapMv(d.mvY - py, kRangeY);
  const int mx = WrapMv(px + dmx, kRangeX), my = WrapMv(py + dmy, kRangeY);
  CodeInterMb(mbX, mbY, mx, my, d.residual, hook, mb);
  mb.mode = MbMode::kInter;
  mb.mv[0] = {mx, my};
  mb.dmv[0] = {dmx, dmy};
  mb.hybrid[0] = int8_t(hybrid);
  if (dmx == 0 && dmy == 0 && mb.cbp == 0) mb.mode = MbMode::kSkip;  // a zero differential alone is a skip
  MarkInter(mbX, mbY, mx, my);
}

// Block by block in the decoder's order, each vector's differential from
// its predictor (the nearer neighbour with hybrid prediction), or for a
// skip the predictor itself. The coded-block pattern then says which luma
// blocks send vector data: those with a differential or with levels (a
// zero differential without levels has no code of its own).
void PictureState::CodeFourMvMb(int mbX, int mbY, const MbDecision& d, DecisionHook* hook, MbData& mb) {
  const bool skipped = d.mode == MbMode::kSkip;
  Mv mv[4], dmv[4];
  int8_t hybrid[4] = {-1, -1, -1, -1};
  for (int n = 0; n < 4; ++n) {
    const MvPrediction pred = PredictMv(mbX, mbY, n, mv);
    if (skipped) {
      const SkipVector v = SkipVectorOf(mbX, mbY, pred, n);
      mv[n] = {v.x, v.y};
      hybrid[n] = int8_t(v.hybrid);
      continue;
    }
    const int tx = d.blockMvX[n], ty = d.blockMvY[n];
    int px = pred.x, py = pred.y;
    if (pred.hybrid) {
      const int da = std::abs(tx - pred.ax) + std::abs(ty - pred.ay);
      const int dc = std::abs(tx - pred.cx) + std::abs(ty - pred.cy);
      hybrid[n] = da <= dc ? 1 : 0;
      px = hybrid[n] ? pred.ax : pred.cx;
      py = hybrid[n] ? pred.ay : pred.cy;
    }
    dmv[n] = {WrapMv(tx - px, kRangeX), WrapMv(ty - py, kRangeY)};
    mv[n] = {WrapMv(px + dmv[n].x, kRangeX), WrapMv(py + dmv[n].y, kRangeY)};
  }
  CodeInterMb(mbX, mbY, 0, 0, !skipped && d.residual, hook, mb, mv);
  mb.mode = skipped ? MbMode::kSkip : MbMode::kInter;
  mb.fourMv = true;
  int cbp = mb.cbp & 3;
  for (int n = 0; n < 4; ++n) {
    mb.mv[n] = mv[n];
    mb.dmv[n] = dmv[n];
    mb.hybrid[n] = hybrid[n];
    if (dmv[n].x || dmv[n].y || mb.blocks[n].coded) cbp |= 1 << (5 - n);
  }
  mb.cbp = cbp;
  if (cbp == 0) mb.mode = MbMode::kSkip;  // nothing sent but the vectors' predictors
  MarkInter(mbX, mbY, mv);
}

}  // namespace rt::wmv3
