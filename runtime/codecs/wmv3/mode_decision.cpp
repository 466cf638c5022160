// Mode decision: each macroblock of a picture, in raster order, analysed
// and settled (levels and reconstruction), so that every prediction the
// decoder makes from its neighbours is known when the next one is decided.
// A P macroblock is decided first (skip, inter or intra, and its vector),
// then the hook may overrule the decision, then it is coded as decided.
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
      if (hook) hook->Macroblock(mx, my, d);
      CodePMb(mx, my, pred, skip, d, hook, mbs[size_t(my) * mbWidth + mx]);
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

// Intra when the searched vector's SAD costs more than intra. Else the
// searched vector, unless the skip vector predicts as well for its bits
// and needs no residual: then a skip.
MbDecision PictureState::DecidePMb(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip) {
  MbDecision d;
  int cost = 0;
  SearchMv(mbX, mbY, pred, skip, d.mvX, d.mvY, cost);
  if (cost > IntraCost(mbX, mbY)) {
    d.mode = MbMode::kIntra;
    return d;
  }
  d.mode = MbMode::kInter;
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
    CodeInterMb(mbX, mbY, skip.x, skip.y, false, mb);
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
  CodeInterMb(mbX, mbY, mx, my, true, mb);
  mb.mode = MbMode::kInter;
  mb.mv[0] = {mx, my};
  mb.dmv[0] = {dmx, dmy};
  mb.hybrid[0] = int8_t(hybrid);
  if (dmx == 0 && dmy == 0 && mb.cbp == 0) mb.mode = MbMode::kSkip;  // a zero differential alone is a skip
  MarkInter(mbX, mbY, mx, my);
}

}  // namespace rt::wmv3
