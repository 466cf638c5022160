// Mode decision: each macroblock of a picture, in raster order, analysed
// and settled (levels and reconstruction), so that every prediction the
// decoder makes from its neighbours is known when the next one is decided.
// A P macroblock is decided first (skip, inter or intra, and its vector),
// then the hook may overrule the decision, then it is coded as decided.
#include "runtime/codecs/wmv3/entropy.h"
#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tuning.h"

#include <cstdlib>

namespace rt::wmv3 {

void PictureState::AnalyseIPicture(DecisionHook* hook) {
  for (int my = 0; my < mbHeight; ++my)
    for (int mx = 0; mx < mbWidth; ++mx) CodeIntraMb(mx, my, true, hook, mbs[size_t(my) * mbWidth + mx]);
}

void PictureState::AnalysePPicture(DecisionHook* hook) {
  for (int my = 0; my < mbHeight; ++my)
    for (int mx = 0; mx < mbWidth; ++mx) {
      const MvPrediction pred = PredictMv(mx, my);
      const SkipVector skip = SkipVectorOf(mx, my, pred);
      MbDecision d = DecidePMb(mx, my, pred, skip);
      MbData& mb = mbs[size_t(my) * mbWidth + mx];
      if (hook) {
        hook->Macroblock(mx, my, d);
        CodePMb(mx, my, pred, skip, d, hook, mb);
      } else if (trialKept) {
        mb = trial;  // the reconstruction and grids already hold it
      } else {
        CodePMb(mx, my, pred, skip, d, nullptr, mb);
      }
    }
}

// What an intra macroblock costs against an inter one's SAD.
int PictureState::IntraCost(int mbX, int mbY) const {
  const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
  int sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += src[y * LumaStrideOf() + x];
  const int mean = (sum + 128) >> 8;
  int sad = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sad += std::abs(src[y * LumaStrideOf() + x] - mean);
  return sad + kIntraCostPerPq * pq + kIntraCostBias;
}

double PictureState::RdLambda() const {
  const double step = QuantiserStep();
  return kRdLambdaPerSquaredStep * step * step;
}

int64_t PictureState::MbSsd(int mbX, int mbY) const {
  int64_t ssd = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane ? 8 : 16, stride = Stride(plane);
    const size_t start = size_t(mbY) * size * stride + size_t(mbX) * size;
    const uint8_t* a = PlaneData(source, plane) + start;
    const uint8_t* b = PlaneData(recon, plane) + start;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const int d = a[y * stride + x] - b[y * stride + x];
        ssd += d * d;
      }
  }
  return ssd;
}

// Codes the macroblock as d into a scratch macroblock (whatever it leaves
// in the reconstruction and the grids, the final coding overwrites) and
// weighs its distortion against its bits in the last P picture's tables.
double PictureState::TrialCost(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip,
                               const MbDecision& d) {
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
MbDecision PictureState::DecidePMb(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip) {
  MbDecision d;
  int cost = 0;
  trialKept = false;
  SearchMv(mbX, mbY, pred, skip, d.mvX, d.mvY, cost);
  if (cost * kIntraTrialDenominator > IntraCost(mbX, mbY) * kIntraTrialNumerator) {
    MbDecision intra = d;
    intra.mode = MbMode::kIntra;
    const double interCost = TrialCost(mbX, mbY, pred, skip, d);
    if (TrialCost(mbX, mbY, pred, skip, intra) < interCost) {
      trialKept = true;  // intra, coded last
      return intra;
    }
  }
  const bool searchedIsSkip = d.mvX == skip.x && d.mvY == skip.y;
  if ((searchedIsSkip || LumaSad(mbX, mbY, skip.x, skip.y) <= cost) && ResidualIsZero(mbX, mbY, skip.x, skip.y))
    d.mode = MbMode::kSkip;
  return d;
}

void PictureState::CodePMb(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip, const MbDecision& d,
                           DecisionHook* hook, MbData& mb) {
  if (d.mode == MbMode::kIntra) {
    CodeIntraMb(mbX, mbY, false, hook, mb);
    return;
  }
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

}  // namespace rt::wmv3
