#include "runtime/codecs/wmv3/entropy.h"

#include "runtime/codecs/wmv3/dsp.h"
#include "runtime/codecs/wmv3/tables/wmv3_tables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace rt::wmv3 {
namespace {

// (last, run, level) -> symbol of each coding set, or -1.
class AcIndex {
 public:
  static const AcIndex& Get() {
    static const AcIndex index;
    return index;
  }
  int Symbol(int set, int last, int run, int level) const {
    if (run >= kRuns || level > maxLevel_[set][last] || level < 1) return -1;
    return map_[set][last][run][level];
  }

 private:
  static constexpr int kRuns = 64;
  static constexpr int kLevels = 64;
  AcIndex() {
    std::memset(map_, -1, sizeof map_);
    for (int s = 0; s < kAcSets; ++s) {
      maxLevel_[s][0] = maxLevel_[s][1] = 0;
      for (int i = 0; i < kAcSymbols[s] - 1; ++i) {
        const int last = i >= kAcFirstLast[s] ? 1 : 0;
        const RunLevel rl = kAcRunLevel[s][i];
        if (rl.run < kRuns && rl.level < kLevels) {
          map_[s][last][rl.run][rl.level] = int16_t(i);
          maxLevel_[s][last] = std::max<int>(maxLevel_[s][last], rl.level);
        }
      }
    }
  }
  int16_t map_[kAcSets][2][kRuns][kLevels];
  int maxLevel_[kAcSets][2];
};

}  // namespace

template <class Sink>
void Put012(Sink& w, int v) {
  if (v == 0) {
    w.PutBit(0);
  } else {
    w.PutBit(1);
    w.PutBit(uint32_t(v - 1));
  }
}

int IntraSet(int index, int pqIndex) {
  return index == 0 ? (pqIndex <= 8 ? kHighRateIntra : kLowMotionIntra) : index == 1 ? kHighMotionIntra : kMidRateIntra;
}
int InterSet(int index, int pqIndex) {
  return index == 0 ? (pqIndex <= 8 ? kHighRateInter : kLowMotionInter) : index == 1 ? kHighMotionInter : kMidRateInter;
}

int EscapeHeaderBits(int pq) { return (pq < 8 ? 3 + 2 : 6) + 2; }

namespace {

template <class Sink>
void PutAc(Sink& w, int set, int last, int run, int level, EscapeState& esc) {
  const AcIndex& index = AcIndex::Get();
  const uint32_t sign = level < 0 ? 1 : 0;
  const int a = std::abs(level);
  const int sym = index.Symbol(set, last, run, a);
  if (sym >= 0) {
    w.Put(kAcVlc[set][sym]);
    w.PutBit(sign);
    return;
  }
  const Vlc& escape = kAcVlc[set][kAcSymbols[set] - 1];
  // Mode 1: the level less the largest level of this run.
  const int maxRunLevel = last ? (run < 44 ? kAcDeltaLevelLast[set][run] : 0) : (run < 31 ? kAcDeltaLevel[set][run] : 0);
  if (maxRunLevel > 0 && a > maxRunLevel) {
    const int s1 = index.Symbol(set, last, run, a - maxRunLevel);
    if (s1 >= 0) {
      w.Put(escape);
      w.PutBit(1);
      ++esc.escapes[0];
      w.Put(kAcVlc[set][s1]);
      w.PutBit(sign);
      return;
    }
  }
  // Mode 2: the run less the largest run of this level, less one.
  const int maxLevelRun = last ? (a < 10 ? kAcDeltaRunLast[set][a] : -1) : (a < 57 ? kAcDeltaRun[set][a] : -1);
  if (maxLevelRun >= 0 && run > maxLevelRun) {
    const int s2 = index.Symbol(set, last, run - maxLevelRun - 1, a);
    if (s2 >= 0) {
      w.Put(escape);
      w.Put(1, 2);  // "01"
      ++esc.escapes[1];
      w.Put(kAcVlc[set][s2]);
      w.PutBit(sign);
      return;
    }
  }
  // Mode 3: fixed-length run and level.
  w.Put(escape);
  w.Put(0, 2);  // "00"
  ++esc.escapes[2];
  w.PutBit(uint32_t(last));
  if (!esc.sent) {  // EscapeHeaderBits
    if (esc.pq < 8) {
      w.Put(0, 3);  // 0: the size follows in two bits, 8 + n
      w.Put(uint32_t(esc.levelBits() - 8), 2);
    } else {
      w.Put(0, 6);  // six zeros: the longest, 8
    }
    w.Put(uint32_t(EscapeState::kRunBits - 3), 2);
    esc.sent = true;
  }
  w.Put(uint32_t(run), EscapeState::kRunBits);
  w.PutBit(sign);
  w.Put(uint32_t(a), esc.levelBits());
}

// The bits PutAc writes for each (last, run, level) of every set once the
// escape-3 field sizes are out, at both sizes of an escape-3 level (the
// quantisers below 8 and the rest), and the escape mode it takes (0 none), taken
// from PutAc itself so that counting stays exactly what writing writes.
class AcBitTable {
 public:
  static constexpr int kLevels = 64;
  static const AcBitTable& Get() {
    static const AcBitTable table;
    return table;
  }
  uint8_t bits[2][kAcSets][2][64][kLevels];
  uint8_t mode[kAcSets][2][64][kLevels];

 private:
  AcBitTable() {
    for (int fine = 0; fine < 2; ++fine)
      for (int s = 0; s < kAcSets; ++s)
        for (int last = 0; last < 2; ++last)
          for (int run = 0; run < 64; ++run)
            for (int level = 1; level < kLevels; ++level) {
              BitCounter bc;
              EscapeState esc;
              esc.pq = fine ? 1 : 8;
              esc.sent = true;
              PutAc(bc, s, last, run, level, esc);
              bits[fine][s][last][run][level] = uint8_t(bc.Bits());
              mode[s][last][run][level] = uint8_t(esc.escapes[0] ? 1 : esc.escapes[1] ? 2 : esc.escapes[2] ? 3 : 0);
            }
  }
};

// PutAc's count: the table where it holds the level, PutAc beyond.
inline void CountAc(const AcBitTable& table, BitCounter& w, int set, int last, int run, int level, EscapeState& esc) {
  const int a = std::abs(level);
  if (a >= AcBitTable::kLevels) {
    PutAc(w, set, last, run, level, esc);
    return;
  }
  w.Put(0, table.bits[esc.pq < 8][set][last][run][a]);
  if (const int mode = table.mode[set][last][run][a]) {
    ++esc.escapes[mode - 1];
    if (mode == 3 && !esc.sent) {
      w.Put(0, EscapeHeaderBits(esc.pq));
      esc.sent = true;
    }
  }
}

// Levels in scan order from `start`; the last nonzero one ends the block.
template <class Sink>
void PutBlockAc(Sink& w, int set, const int16_t levels[64], int start, EscapeState& esc, int end = 64) {
  uint64_t left = Dsp().nonzeroLevels(levels, end) >> start << start;
  [[maybe_unused]] const AcBitTable* table = nullptr;
  if constexpr (std::is_same_v<Sink, BitCounter>) table = &AcBitTable::Get();
  for (int previous = start - 1; left;) {
    const int i = std::countr_zero(left);
    left &= left - 1;
    if constexpr (std::is_same_v<Sink, BitCounter>) {
      CountAc(*table, w, set, left ? 0 : 1, i - previous - 1, levels[i], esc);
    } else {
      PutAc(w, set, left ? 0 : 1, i - previous - 1, levels[i], esc);
    }
    previous = i;
  }
}

template <class Sink>
void PutDc(Sink& w, int diff, bool chroma, int dcTable, int pq) {
  const Vlc* table = chroma ? kDcChroma[dcTable] : kDcLuma[dcTable];
  if (diff == 0) {
    w.Put(table[0]);
    return;
  }
  const int m = (pq == 1 || pq == 2) ? 3 - pq : 0;
  const int a = std::abs(diff);
  const int code = (a + (1 << m) - 1) >> m;
  if (code >= kDcEscape) {
    w.Put(table[kDcEscape]);
    w.Put(uint32_t(a), 8 + m);
  } else {
    w.Put(table[code]);
    if (m) w.Put(uint32_t(a + (1 << m) - 1 - (code << m)), m);
  }
  w.PutBit(diff < 0 ? 1 : 0);
}

}  // namespace

int MaxDcDiff(int pq) {
  const int m = (pq == 1 || pq == 2) ? 3 - pq : 0;
  return (1 << (8 + m)) - 1;
}

namespace {

// --- bit planes (one bit per macroblock, raster order) ------------------------

// Their IMODE symbols.
constexpr int kImodeOf[kPlaneModes] = {0, 5, 6, 1, 3, 2, 4};


// Rows of [x0, x1) x [y0, y1): a 0 for a row of zeros, else 1 and its bits.
template <class Sink>
void PutRowSkip(Sink& w, const SkipPlane& p, int x0, int x1, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    bool any = false;
    for (int x = x0; x < x1; ++x) any |= p.At(x, y) != 0;
    w.PutBit(any ? 1 : 0);
    if (any)
      for (int x = x0; x < x1; ++x) w.PutBit(uint32_t(p.At(x, y)));
  }
}
template <class Sink>
void PutColumnSkip(Sink& w, const SkipPlane& p, int x0, int x1, int y0, int y1) {
  for (int x = x0; x < x1; ++x) {
    bool any = false;
    for (int y = y0; y < y1; ++y) any |= p.At(x, y) != 0;
    w.PutBit(any ? 1 : 0);
    if (any)
      for (int y = y0; y < y1; ++y) w.PutBit(uint32_t(p.At(x, y)));
  }
}

// Pairs in raster order over the whole plane, an odd first bit alone.
template <class Sink>
void PutNorm2(Sink& w, const SkipPlane& p) {
  const size_t n = p.bits.size();
  size_t i = 0;
  if (n & 1) w.PutBit(p.bits[i++]);
  for (; i < n; i += 2) w.Put(kNorm2[p.bits[i] | p.bits[i + 1] << 1]);
}

// Tiles of six: 2 wide and 3 high when the height is a multiple of three
// and the width is not, the odd first column then column-skipped; else 3
// wide and 2 high, the leftover first columns column-skipped and an odd
// first row row-skipped.
template <class Sink>
void PutNorm6(Sink& w, const SkipPlane& p) {
  const int wd = p.width, ht = p.height;
  if (ht % 3 == 0 && wd % 3 != 0) {
    for (int y = 0; y < ht; y += 3)
      for (int x = wd & 1; x < wd; x += 2)
        w.Put(kNorm6[p.At(x, y) | p.At(x + 1, y) << 1 | p.At(x, y + 1) << 2 | p.At(x + 1, y + 1) << 3 |
                     p.At(x, y + 2) << 4 | p.At(x + 1, y + 2) << 5]);
    if (wd & 1) PutColumnSkip(w, p, 0, 1, 0, ht);
    return;
  }
  for (int y = ht & 1; y < ht; y += 2)
    for (int x = wd % 3; x < wd; x += 3)
      w.Put(kNorm6[p.At(x, y) | p.At(x + 1, y) << 1 | p.At(x + 2, y) << 2 | p.At(x, y + 1) << 3 |
                   p.At(x + 1, y + 1) << 4 | p.At(x + 2, y + 1) << 5]);
  const int x0 = wd % 3;
  if (x0) PutColumnSkip(w, p, 0, x0, 0, ht);
  if (ht & 1) PutRowSkip(w, p, x0, wd, 0, 1);
}

}  // namespace

// INVERT, IMODE and the plane's bits (none for raw: those go in the
// macroblocks). The normal modes send the plane inverted when `invert`;
// the differential modes send each bit against its prediction from the
// left and upper neighbours, the polarity standing in where they disagree.
template <class Sink>
void PutPlane(Sink& w, const SkipPlane& plane, int mode, bool invert) {
  w.PutBit(invert ? 1 : 0);
  w.Put(kImode[kImodeOf[mode]]);
  if (mode == kPlaneRaw) return;
  SkipPlane coded = plane;
  const int wd = plane.width, ht = plane.height;
  if (mode == kPlaneDiff2 || mode == kPlaneDiff6) {
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < wd; ++x) {
        int pred;
        if (x == 0 && y == 0)
          pred = invert;
        else if (y == 0)
          pred = plane.At(x - 1, 0);
        else if (x == 0)
          pred = plane.At(0, y - 1);
        else
          pred = plane.At(x - 1, y) != plane.At(x, y - 1) ? int(invert) : plane.At(x - 1, y);
        coded.bits[size_t(y) * wd + x] = uint8_t(plane.At(x, y) ^ pred);
      }
  } else if (invert) {
    for (uint8_t& b : coded.bits) b ^= 1;
  }
  switch (mode) {
    case kPlaneRowSkip: PutRowSkip(w, coded, 0, wd, 0, ht); break;
    case kPlaneColumnSkip: PutColumnSkip(w, coded, 0, wd, 0, ht); break;
    case kPlaneNorm2:
    case kPlaneDiff2: PutNorm2(w, coded); break;
    default: PutNorm6(w, coded); break;
  }
}

namespace {

template <class Sink>
void PutMvData(Sink& w, int mvTable, int dx, int dy, bool hasCoeffs, bool intra) {
  static constexpr int kSize[6] = {0, 2, 3, 4, 5, 8};
  static constexpr int kOffset[6] = {0, 1, 3, 7, 15, 31};
  auto cls = [](int d, int& extra, int& bits) {
    const int a = std::abs(d);
    extra = 0;
    bits = 0;
    if (!a) return 0;
    for (int c = 1; c < 6; ++c) {
      if (a >= kOffset[c] && a <= kOffset[c] + (1 << (kSize[c] - 1)) - 1) {
        extra = ((a - kOffset[c]) << 1) | (d < 0 ? 1 : 0);
        bits = kSize[c];
        return c;
      }
    }
    return -1;
  };
  int index, ex = 0, bx = 0, ey = 0, by = 0;
  if (intra) {
    index = 36;
  } else {
    const int cx = cls(dx, ex, bx), cy = cls(dy, ey, by);
    index = (cx < 0 || cy < 0 || (cx == 5 && cy == 5)) ? 35 : 6 * cy + cx;
  }
  w.Put(kMvDiff[mvTable][index - 1 + (hasCoeffs ? 37 : 0)]);
  if (index == 35) {
    w.Put(uint32_t(dx) & 511u, 9);  // k_x - 1 + 1 bits, quarter samples
    w.Put(uint32_t(dy) & 255u, 8);
  } else if (index != 36) {
    if (bx) w.Put(uint32_t(ex), bx);
    if (by) w.Put(uint32_t(ey), by);
  }
}

}  // namespace

template <class Sink>
void PutIMb(Sink& w, const PictureState& s, int mbX, int mbY, const MbData& mb, const Tables& t, EscapeState& esc) {
  int cbp = mb.cbp;
  for (int n = 0; n < 4; ++n) {
    const int bit = (cbp >> (5 - n)) & 1;
    const int predBit = s.PredictedCbpBitAt(mbX, mbY, n);
    cbp ^= (bit ^ (bit ^ predBit)) << (5 - n);  // send bit ^ prediction
  }
  w.Put(kCbpcyI[cbp]);
  w.PutBit(mb.acPred ? 1 : 0);
  for (int n = 0; n < 6; ++n) {
    PutDc(w, mb.blocks[n].dcDiff, n >= 4, t.dc, s.pq);
    if (mb.blocks[n].coded)
      PutBlockAc(w, n < 4 ? IntraSet(t.ac2, s.pqIndex) : InterSet(t.ac, s.pqIndex), mb.blocks[n].levels, 1,
                 esc);
  }
}

namespace {

int TransformSymbol(const BlockData& bd) {
  switch (bd.transform) {
    case TransformType::k8x4: return bd.subBlocks == 3 ? 3 : bd.subBlocks == 1 ? 2 : 1;
    case TransformType::k4x8: return bd.subBlocks == 3 ? 6 : bd.subBlocks == 1 ? 5 : 4;
    case TransformType::k4x4: return 7;
    default: return 0;
  }
}

// The transform type of an inter block with levels: the macroblock's first
// coded block sends TTMB (one type for all its blocks when every one is
// 8x8, else this block's type), each later one its own TTBLK; a 4x4 block
// then its SUBBLKPAT.
template <class Sink>
void PutTransformType(Sink& w, int pq, const BlockData& bd, bool first, bool allWhole) {
  const int table = TransformTableIndex(pq);
  if (first) {
    w.Put(kTtmb[table][allWhole ? 8 : TransformSymbol(bd)]);
  } else if (!allWhole) {
    const int symbol = TransformSymbol(bd);
    for (int i = 0; i < 8; ++i)
      if (kTtblkType[table][i] == symbol) {
        w.Put(kTtblk[table][i]);
        break;
      }
  }
  if (bd.transform == TransformType::k4x4) w.Put(SubBlockPatternCode(pq, bd.subBlocks));
}

// A coded block's levels: the whole block, or its coded halves or quarters.
template <class Sink>
void PutInterBlockAc(Sink& w, int set, const BlockData& bd, EscapeState& esc) {
  if (bd.transform == TransformType::k8x8) {
    PutBlockAc(w, set, bd.levels, 0, esc);
    return;
  }
  const int parts = bd.transform == TransformType::k4x4 ? 4 : 2, size = 64 / parts;
  for (int part = 0; part < parts; ++part)
    if (bd.subBlocks & (1 << part)) PutBlockAc(w, set, bd.levels + size * part, 0, esc, size);
}

}  // namespace

// An inter macroblock's transform types and levels.
template <class Sink>
void PutInterLevels(Sink& w, const PictureState& s, const MbData& mb, const Tables& t, EscapeState& esc);

template <class Sink>
void PutPMb(Sink& w, const PictureState& s, const MbData& mb, const Tables& t, EscapeState& esc) {
  if (mb.mode == MbMode::kSkip) {
    for (int n = 0; n < (mb.fourMv ? 4 : 1); ++n)
      if (mb.hybrid[n] >= 0) w.PutBit(uint32_t(mb.hybrid[n]));
    return;
  }
  if (mb.mode == MbMode::kIntra) {
    PutMvData(w, t.mv, 0, 0, mb.cbp != 0, true);
    w.PutBit(mb.acPred ? 1 : 0);
    if (mb.cbp) w.Put(kCbpcyP[t.cbp][mb.cbp]);
    for (int n = 0; n < 6; ++n) {
      PutDc(w, mb.blocks[n].dcDiff, n >= 4, t.dc, s.pq);
      if (mb.blocks[n].coded)
        PutBlockAc(w, n < 4 ? IntraSet(t.ac, s.pqIndex) : InterSet(t.ac, s.pqIndex), mb.blocks[n].levels,
                   1, esc);
    }
    return;
  }
  if (mb.fourMv) {
    // The pattern first, then each luma block's vector data (where its bit
    // is set) and hybrid bit, then the levels as with one vector.
    w.Put(kCbpcyP[t.cbp][mb.cbp]);
    for (int n = 0; n < 4; ++n) {
      if ((mb.cbp >> (5 - n)) & 1) PutMvData(w, t.mv, mb.dmv[n].x, mb.dmv[n].y, mb.blocks[n].coded, false);
      if (mb.hybrid[n] >= 0) w.PutBit(uint32_t(mb.hybrid[n]));
    }
  } else {
    PutMvData(w, t.mv, mb.dmv[0].x, mb.dmv[0].y, mb.cbp != 0, false);
    if (mb.hybrid[0] >= 0) w.PutBit(uint32_t(mb.hybrid[0]));
  }
  PutInterLevels(w, s, mb, t, esc);
}

template <class Sink>
void PutInterLevels(Sink& w, const PictureState& s, const MbData& mb, const Tables& t, EscapeState& esc) {
  bool anyCoded = false;
  for (int n = 0; n < 6; ++n) anyCoded |= mb.blocks[n].coded;
  if (anyCoded) {
    if (!mb.fourMv) w.Put(kCbpcyP[t.cbp][mb.cbp]);
    const bool perBlockTypes = s.settings.variableTransform;
    bool allWhole = true;
    for (int n = 0; n < 6; ++n)
      if (mb.blocks[n].coded && mb.blocks[n].transform != TransformType::k8x8) allWhole = false;
    bool first = true;
    for (int n = 0; n < 6; ++n) {
      const BlockData& bd = mb.blocks[n];
      if (!bd.coded) continue;
      if (perBlockTypes) PutTransformType(w, s.pq, bd, first, allWhole);
      first = false;
      PutInterBlockAc(w, InterSet(t.ac, s.pqIndex), bd, esc);
    }
  }
}


// --- table choice ---------------------------------------------------------

namespace {

constexpr uint32_t PackEvent(int last, int run, int a) {
  return uint32_t(last) | uint32_t(run) << 1 | uint32_t(a) << 7;
}

void CollectBlock(const int16_t levels[64], int start, std::vector<uint32_t>& out, int end = 64) {
  uint64_t left = Dsp().nonzeroLevels(levels, end) >> start << start;
  for (int previous = start - 1; left;) {
    const int i = std::countr_zero(left);
    left &= left - 1;
    out.push_back(PackEvent(left ? 0 : 1, i - previous - 1, std::abs(levels[i])));
    previous = i;
  }
}

}  // namespace

void CollectAcEvents(const PictureState& s, AcEvents& out) {
  out.intraKind.clear();
  out.interKind.clear();
  for (const MbData& mb : s.mbs) {
    if (mb.mode == MbMode::kSkip) continue;
    const bool intra = mb.mode == MbMode::kIntra;
    for (int n = 0; n < 6; ++n) {
      const BlockData& bd = mb.blocks[n];
      if (!bd.coded) continue;
      std::vector<uint32_t>& kind = intra && n < 4 ? out.intraKind : out.interKind;
      if (bd.transform == TransformType::k8x8) {
        CollectBlock(bd.levels, intra ? 1 : 0, kind);
      } else {
        const int parts = bd.transform == TransformType::k4x4 ? 4 : 2, size = 64 / parts;
        for (int part = 0; part < parts; ++part)
          if (bd.subBlocks & (1 << part)) CollectBlock(bd.levels + size * part, 0, kind, size);
      }
    }
  }
}

size_t BlockAcBits(const BlockData& bd, int set, EscapeState& esc) {
  BitCounter bc;
  PutInterBlockAc(bc, set, bd, esc);
  return bc.Bits();
}

const Vlc& SubBlockPatternCode(int pq, uint8_t quarters) {
  // The pattern's bit 3 - q stands for quarter q.
  const int pattern = (quarters & 1) << 3 | (quarters & 2) << 1 | (quarters & 4) >> 1 | (quarters & 8) >> 3;
  return kSubblkPat[TransformTableIndex(pq)][pattern - 1];
}

size_t AcBits(const std::vector<uint32_t>& events, int set, int pq, bool& escape3) {
  BitCounter bc;
  EscapeState esc;
  esc.pq = pq;
  esc.sent = true;  // the header is counted by the caller, once for the picture
  const AcBitTable& table = AcBitTable::Get();
  for (uint32_t e : events) CountAc(table, bc, set, int(e & 1), int((e >> 1) & 63), int(e >> 7), esc);
  escape3 = esc.escapes[2] > 0;
  return bc.Bits();
}

size_t DcBits(const PictureState& s, int table) {
  BitCounter bc;
  for (const MbData& mb : s.mbs)
    if (mb.mode == MbMode::kIntra)
      for (int n = 0; n < 6; ++n) PutDc(bc, mb.blocks[n].dcDiff, n >= 4, table, s.pq);
  return bc.Bits();
}

size_t MvBits(const PictureState& s, int table) {
  BitCounter bc;
  for (const MbData& mb : s.mbs) {
    if (mb.mode == MbMode::kSkip) continue;
    if (!mb.fourMv) {
      PutMvData(bc, table, mb.dmv[0].x, mb.dmv[0].y, mb.cbp != 0, mb.mode == MbMode::kIntra);
      continue;
    }
    for (int n = 0; n < 4; ++n)
      if ((mb.cbp >> (5 - n)) & 1) PutMvData(bc, table, mb.dmv[n].x, mb.dmv[n].y, mb.blocks[n].coded, false);
  }
  return bc.Bits();
}

size_t CbpBits(const PictureState& s, int table) {
  size_t bits = 0;
  for (const MbData& mb : s.mbs)
    if (mb.mode != MbMode::kSkip && (mb.cbp || mb.fourMv)) bits += kCbpcyP[table][mb.cbp].len;
  return bits;
}

template void Put012(BitWriter&, int);
template void PutPlane(BitWriter&, const SkipPlane&, int, bool);
template void PutPlane(BitCounter&, const SkipPlane&, int, bool);
template void PutIMb(BitWriter&, const PictureState&, int, int, const MbData&, const Tables&, EscapeState&);
template void PutIMb(BitCounter&, const PictureState&, int, int, const MbData&, const Tables&, EscapeState&);
template void PutPMb(BitWriter&, const PictureState&, const MbData&, const Tables&, EscapeState&);
template void PutPMb(BitCounter&, const PictureState&, const MbData&, const Tables&, EscapeState&);

}  // namespace rt::wmv3
