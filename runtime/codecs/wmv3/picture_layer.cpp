// The picture and sequence layers: the sequence header, each picture's
// header with the code tables of fewest bits, the skip plane, and the
// macroblocks as the analysis left them.
#include "runtime/codecs/wmv3/entropy.h"
#include "runtime/codecs/wmv3/picture_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rt::wmv3 {

namespace {

// The table index of fewest bits (the first of equals), then as the hook
// leaves it.
template <class Fn>
int Cheapest(DecisionHook* hook, CodeTable table, int count, Fn bitsOf) {
  int best = 0;
  size_t bestBits = SIZE_MAX;
  for (int i = 0; i < count; ++i) {
    const size_t b = bitsOf(i);
    if (b < bestBits) {
      bestBits = b;
      best = i;
    }
  }
  if (hook) {
    int forced = best;
    hook->Table(table, forced);
    if (forced >= 0 && forced < count) best = forced;
  }
  return best;
}

// The skip plane's mode and polarity of fewest bits, over every mode or
// over `only`'s polarities.
void CheapestPlane(const SkipPlane& plane, int only, int& mode, bool& invert) {
  mode = kPlaneRaw;
  invert = false;
  size_t best = SIZE_MAX;
  for (int m = 0; m < kPlaneModes; ++m) {
    if (only >= 0 && m != only) continue;
    for (bool inv : {false, true}) {
      if (m == kPlaneRaw && inv) continue;  // the decoder ignores INVERT there
      BitCounter bc;
      PutPlane(bc, plane, m, inv);
      const size_t bits = bc.Bits() + (m == kPlaneRaw ? plane.bits.size() : 0);
      if (bits < best) {
        best = bits;
        mode = m;
        invert = inv;
      }
    }
  }
}

}  // namespace

void PictureState::AllocFrame(Frame& f) const {
  f.width = settings.width;
  f.height = settings.height;
  f.mbWidth = mbWidth;
  f.mbHeight = mbHeight;
  f.y.assign(size_t(256) * mbWidth * mbHeight, 0);
  f.u.assign(size_t(64) * mbWidth * mbHeight, 0);
  f.v.assign(size_t(64) * mbWidth * mbHeight, 0);
}

void PictureState::LoadSource(const uint8_t* const planes[3], const int strides[3]) {
  for (int p = 0; p < 3; ++p) {
    const int w = p ? (settings.width + 1) / 2 : settings.width;
    const int h = p ? (settings.height + 1) / 2 : settings.height;
    const int pw = p ? 8 * mbWidth : 16 * mbWidth, ph = p ? 8 * mbHeight : 16 * mbHeight;
    uint8_t* dst = PlaneData(source, p);
    for (int y = 0; y < ph; ++y) {
      const uint8_t* row = planes[p] + size_t(std::min(y, h - 1)) * size_t(strides[p]);
      uint8_t* out = dst + size_t(y) * pw;
      std::memcpy(out, row, size_t(w));
      std::memset(out + w, row[w - 1], size_t(pw - w));
    }
  }
}

void PictureState::ResetGrids() {
  for (int p = 0; p < 3; ++p) {
    const size_t n = size_t(GridWidth(p)) * GridHeight(p);
    dcGrid[p].assign(n, 0);
    intraGrid[p].assign(n, 0);
    acGrid[p].assign(n, {});
  }
  codedGrid.assign(size_t(GridWidth(0)) * GridHeight(0), 0);
  mvX.assign(size_t(mbWidth) * mbHeight, 0);
  mvY.assign(size_t(mbWidth) * mbHeight, 0);
  mbIntra.assign(size_t(mbWidth) * mbHeight, 0);
  blockMv.assign(size_t(GridWidth(0)) * GridHeight(0), Mv{});
  mbs.assign(size_t(mbWidth) * mbHeight, MbData{});
}


void PictureState::WriteI(DecisionHook* hook, BitWriter& w) {
  // Luma AC in TRANSACFRM2's set, chroma in TRANSACFRM's; the escape
  // field sizes once if either needs them.
  AcEvents events;
  CollectAcEvents(*this, events);
  size_t luma[3], chroma[3];
  bool lumaEscape[3], chromaEscape[3];
  for (int i = 0; i < 3; ++i) {
    luma[i] = AcBits(events.intraKind, IntraSet(i, pqIndex), pq, lumaEscape[i]);
    chroma[i] = AcBits(events.interKind, InterSet(i, pqIndex), pq, chromaEscape[i]);
  }
  const size_t header = size_t(EscapeHeaderBits(pq));
  Tables t;
  t.ac2 = Cheapest(hook, CodeTable::kAc2, 3,
                   [&](int i) { return luma[i] + (lumaEscape[i] || chromaEscape[t.ac] ? header : 0); });
  t.ac = Cheapest(hook, CodeTable::kAc, 3,
                  [&](int i) { return chroma[i] + (lumaEscape[t.ac2] || chromaEscape[i] ? header : 0); });
  t.dc = Cheapest(hook, CodeTable::kDc, 2, [&](int i) { return DcBits(*this, i); });
  w.Put(uint32_t(pictures & 3), 2);  // FRMCNT
  w.PutBit(0);                       // PTYPE: I
  w.Put(uint32_t(settings.bufferFullness), 7);  // BF
  w.Put(uint32_t(pqIndex), 5);
  if (pqIndex <= 8) w.PutBit(halfQp ? 1 : 0);
  if (settings.explicitQuantizer) w.PutBit(nonUniform ? 0 : 1);  // PQUANTIZER: 1 uniform
  Put012(w, t.ac);
  Put012(w, t.ac2);
  w.PutBit(uint32_t(t.dc));
  EscapeState esc;
  esc.pq = pq;
  for (int my = 0; my < mbHeight; ++my)
    for (int mx = 0; mx < mbWidth; ++mx) PutIMb(w, *this, mx, my, mbs[size_t(my) * mbWidth + mx], t, esc);
  std::copy(esc.escapes, esc.escapes + 3, escapes);
}

void PictureState::WriteP(DecisionHook* hook, BitWriter& w) {
  AcEvents events;
  CollectAcEvents(*this, events);
  size_t ac[3];
  for (int i = 0; i < 3; ++i) {
    bool intraEscape = false, interEscape = false;
    ac[i] = AcBits(events.intraKind, IntraSet(i, pqIndex), pq, intraEscape) +
            AcBits(events.interKind, InterSet(i, pqIndex), pq, interEscape) +
            (intraEscape || interEscape ? size_t(EscapeHeaderBits(pq)) : 0);
  }
  Tables t;
  t.ac = Cheapest(hook, CodeTable::kAc, 3, [&](int i) { return ac[i]; });
  t.dc = Cheapest(hook, CodeTable::kDc, 2, [&](int i) { return DcBits(*this, i); });
  t.mv = Cheapest(hook, CodeTable::kMv, 4, [&](int i) { return MvBits(*this, i); });
  t.cbp = Cheapest(hook, CodeTable::kCbp, 4, [&](int i) { return CbpBits(*this, i); });
  rdTables = t;

  // The skip plane in the mode (and polarity) that takes the fewest bits,
  // unless the hook sets the mode.
  SkipPlane plane;
  plane.width = mbWidth;
  plane.height = mbHeight;
  plane.bits.resize(size_t(mbWidth) * mbHeight);
  for (size_t i = 0; i < mbs.size(); ++i) plane.bits[i] = mbs[i].mode == MbMode::kSkip ? 1 : 0;
  int mode = kPlaneRaw;
  bool invert = false;
  CheapestPlane(plane, -1, mode, invert);
  if (hook) {
    int forced = mode;
    hook->SkipPlane(forced);
    if (forced != mode && forced >= 0 && forced < kPlaneModes) CheapestPlane(plane, forced, mode, invert);
  }
  // A picture with any four-vector macroblock is a mixed-vector one, and
  // sends which they are in a plane of its own before the skip plane.
  SkipPlane fourMvPlane = plane;
  bool mixed = false;
  for (size_t i = 0; i < mbs.size(); ++i) {
    fourMvPlane.bits[i] = mbs[i].fourMv ? 1 : 0;
    mixed |= mbs[i].fourMv;
  }
  int fourMvMode = -1;
  bool fourMvInvert = false;
  if (mixed) {
    CheapestPlane(fourMvPlane, -1, fourMvMode, fourMvInvert);
    if (hook) {
      int forced = fourMvMode;
      hook->FourMvPlane(forced);
      if (forced != fourMvMode && forced >= 0 && forced < kPlaneModes)
        CheapestPlane(fourMvPlane, forced, fourMvMode, fourMvInvert);
    }
  }

  w.Put(uint32_t(pictures & 3), 2);  // FRMCNT
  w.PutBit(1);                       // PTYPE: P
  w.Put(uint32_t(pqIndex), 5);
  if (pqIndex <= 8) w.PutBit(halfQp ? 1 : 0);
  if (settings.explicitQuantizer) w.PutBit(nonUniform ? 0 : 1);  // PQUANTIZER: 1 uniform
  // MVMODE, quarter samples, bicubic: one vector, or mixed (its codes
  // swap places at the coarse quantisers).
  if (!mixed)
    w.Put(1, pq <= 12 ? 1 : 2);
  else
    w.Put(pq <= 12 ? 1 : 0, pq <= 12 ? 2 : 4);
  if (mixed) PutPlane(w, fourMvPlane, fourMvMode, fourMvInvert);
  PutPlane(w, plane, mode, invert);
  planeMode = mode;
  planeInverted = invert;
  fourMvPlaneMode = fourMvMode;
  w.Put(uint32_t(t.mv), 2);
  w.Put(uint32_t(t.cbp), 2);
  if (settings.variableTransform) w.PutBit(0);  // TTMBF: the types per macroblock
  Put012(w, t.ac);
  w.PutBit(uint32_t(t.dc));
  EscapeState esc;
  esc.pq = pq;
  size_t lastStart = 0;
  const bool anyRaw = mode == kPlaneRaw || fourMvMode == kPlaneRaw;
  for (const MbData& mb : mbs) {
    lastStart = w.Bits();
    if (fourMvMode == kPlaneRaw) w.PutBit(mb.fourMv ? 1 : 0);
    if (mode == kPlaneRaw) w.PutBit(mb.mode == MbMode::kSkip ? 1 : 0);
    PutPMb(w, *this, mb, t, esc);
  }
  // With a raw plane the decoder wants more than one bit left before each
  // macroblock, also the last.
  if (anyRaw && w.Bytes().size() * 8 - lastStart <= 1) w.Put(0, 8);
  std::copy(esc.escapes, esc.escapes + 3, escapes);
}

std::array<uint8_t, 4> SequenceHeaderBytes(bool simpleProfile) {
  EncoderSettings s;
  s.simpleProfile = simpleProfile;
  return SequenceHeaderBytes(s);
}

std::array<uint8_t, 4> SequenceHeaderBytes(const EncoderSettings& settings) {
  BitWriter w;
  w.Put(settings.simpleProfile ? 0 : 1, 2);  // PROFILE
  w.PutBit(0);                      // RES_Y411
  w.PutBit(0);                      // RES_SPRITE
  w.Put(0, 3);                      // FRMRTQ_POSTPROC
  w.Put(0, 5);                      // BITRTQ_POSTPROC
  w.PutBit(0);                      // LOOPFILTER
  w.PutBit(0);                      // RES_X8
  w.PutBit(0);                      // MULTIRES
  w.PutBit(1);                      // RES_FASTTX: the integer transform
  w.PutBit(1);                      // FASTUVMC
  w.PutBit(0);                      // EXTENDED_MV
  w.Put(0, 2);                      // DQUANT
  w.PutBit(settings.variableTransform ? 1 : 0);  // VSTRANSFORM
  w.PutBit(0);                      // RES_TRANSTAB
  w.PutBit(settings.overlap ? 1 : 0);  // OVERLAP
  w.PutBit(0);                      // SYNCMARKER
  w.PutBit(0);                      // RANGERED
  w.Put(0, 3);                      // MAXBFRAMES
  w.Put(settings.explicitQuantizer ? 1 : 3, 2);  // QUANTIZER: explicit per picture, or uniform
  w.PutBit(0);                      // FINTERPFLAG
  w.PutBit(1);                      // RES_RTM_FLAG
  std::array<uint8_t, 4> out{};
  std::copy(w.Bytes().begin(), w.Bytes().end(), out.begin());
  return out;
}

}  // namespace rt::wmv3
