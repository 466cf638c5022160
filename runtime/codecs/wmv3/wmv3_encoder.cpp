// The WMV3 encoder core. Each picture is first analysed in raster order
// (every prediction a decoder makes is causal, so decisions, levels and the
// reconstruction are settled there), then the code tables are chosen by
// counting bits, then the picture is written.
#include "runtime/codecs/wmv3/wmv3_encoder.h"

#include "runtime/codecs/wmv3/bit_writer.h"
#include "runtime/codecs/wmv3/tables/wmv3_tables.h"
#include "runtime/codecs/wmv3/wmv3_dsp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace rt::wmv3 {
namespace {

constexpr int kMaxSize = 4096;
// MV range without EXTENDED_MV, quarter samples: x in [-256, 255], y in [-128, 127].
constexpr int kRangeX = 256;
constexpr int kRangeY = 128;

inline uint8_t Clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int WrapMv(int v, int r) { return ((v + r) & (2 * r - 1)) - r; }
inline int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Counts bits the way BitWriter writes them.
class BitCounter {
 public:
  void Put(uint32_t, int bits) { count_ += size_t(bits); }
  void Put(const Vlc& code) { count_ += code.len; }
  void PutBit(uint32_t) { ++count_; }
  size_t Bits() const { return count_; }

 private:
  size_t count_ = 0;
};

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

// decode012: 0 -> "0", 1 -> "10", 2 -> "11".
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

// Per-picture state of the run-level coder: the escape-3 field sizes are sent
// with the picture's first escape-3 coefficient.
struct EscapeState {
  int pq = 1;
  bool sent = false;
  int escapes[3] = {0, 0, 0};  // coefficients sent with escape mode 1, 2, 3
  int levelBits() const { return pq < 8 ? 11 : 8; }
  static constexpr int kRunBits = 6;
  int MaxLevel() const { return (1 << levelBits()) - 1; }
};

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
  if (!esc.sent) {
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

// Levels in scan order from `start`; the last nonzero one ends the block.
template <class Sink>
void PutBlockAc(Sink& w, int set, const int16_t levels[64], int start, EscapeState& esc) {
  int lastPos = -1;
  for (int i = 63; i >= start; --i)
    if (levels[i]) {
      lastPos = i;
      break;
    }
  int run = 0;
  for (int i = start; i <= lastPos; ++i) {
    if (!levels[i]) {
      ++run;
      continue;
    }
    PutAc(w, set, i == lastPos ? 1 : 0, run, levels[i], esc);
    run = 0;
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

// The largest DC differential the escape can carry.
int MaxDcDiff(int pq) {
  const int m = (pq == 1 || pq == 2) ? 3 - pq : 0;
  return (1 << (8 + m)) - 1;
}

// --- bit planes (one bit per macroblock, raster order) ------------------------

// The modes as PictureChoices::skipPlane numbers them.
enum PlaneMode : int {
  kPlaneRaw = 0,
  kPlaneRowSkip = 1,
  kPlaneColumnSkip = 2,
  kPlaneNorm2 = 3,
  kPlaneNorm6 = 4,
  kPlaneDiff2 = 5,
  kPlaneDiff6 = 6,
  kPlaneModes = 7,
};
// Their IMODE symbols.
constexpr int kImodeOf[kPlaneModes] = {0, 5, 6, 1, 3, 2, 4};

struct SkipPlane {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  int At(int x, int y) const { return bits[size_t(y) * width + x]; }
};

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

int QuantAc(double c, int step, double deadZone, int maxLevel) {
  const double a = std::fabs(c) / step;
  int q = a > 0.5 ? int(a + 0.5 - deadZone) : 0;
  q = std::min(std::max(q, 0), maxLevel);
  return c < 0 ? -q : q;
}

struct BlockData {
  int16_t levels[64];  // coded levels in scan order (intra: index 0 unused)
  int dcDiff = 0;      // intra
  bool coded = false;  // intra: AC coded; inter: any level
};

struct MbData {
  MbMode mode = MbMode::kInter;
  int mvX = 0, mvY = 0;    // the vector the decoder derives
  int dmvX = 0, dmvY = 0;  // its coded differential
  int hybrid = -1;         // the HYBRIDPRED bit, -1 when none is read
  bool acPred = false;
  int cbp = 0;             // bit 5 - n for block n
  BlockData blocks[6];
};

// Block n of a macroblock: plane (0 luma, 1 Cb, 2 Cr) and position.
void BlockPos(int mbX, int mbY, int n, int& plane, int& x, int& y) {
  if (n < 4) {
    plane = 0;
    x = mbX * 16 + (n & 1) * 8;
    y = mbY * 16 + (n >> 1) * 8;
  } else {
    plane = n - 3;
    x = mbX * 8;
    y = mbY * 8;
  }
}

}  // namespace

struct Encoder::State {
  EncoderSettings settings;
  int mbWidth = 0, mbHeight = 0;
  Frame source;  // the picture being coded, padded by edge repetition
  Frame recon;
  Frame reference;
  int64_t pictures = 0;
  int sinceKey = 0;
  int rnd = 1;

  // Per picture.
  std::vector<MbData> mbs;
  // DC levels of intra blocks (0 for inter), coded-block bits, first row and
  // column levels for AC prediction, on the 8x8-block grids of each plane.
  std::vector<int> dcGrid[3];
  std::vector<uint8_t> codedGrid;  // luma, I pictures
  std::vector<uint8_t> intraGrid[3];
  std::vector<std::array<int16_t, 16>> acGrid[3];  // [0..7] first row, [8..15] first column
  std::vector<int> mvX, mvY;                       // per macroblock
  std::vector<uint8_t> mbIntra;

  int pq = 8;
  bool halfQp = false;
  int planeMode = -1;  // what the last P picture's skip plane was sent as
  bool planeInverted = false;

  int GridWidth(int plane) const { return plane ? mbWidth : 2 * mbWidth; }
  int GridHeight(int plane) const { return plane ? mbHeight : 2 * mbHeight; }
  uint8_t* PlaneData(Frame& f, int plane) { return plane == 0 ? f.y.data() : plane == 1 ? f.u.data() : f.v.data(); }
  const uint8_t* PlaneData(const Frame& f, int plane) const {
    return plane == 0 ? f.y.data() : plane == 1 ? f.u.data() : f.v.data();
  }
  int Stride(int plane) const { return plane ? 8 * mbWidth : 16 * mbWidth; }
  PlaneRef Ref(const Frame& f, int plane) const {
    PlaneRef r;
    r.data = PlaneData(f, plane);
    r.width = plane ? 8 * mbWidth : 16 * mbWidth;
    r.height = plane ? 8 * mbHeight : 16 * mbHeight;
    r.stride = r.width;
    return r;
  }

  void AllocFrame(Frame& f) const {
    f.width = settings.width;
    f.height = settings.height;
    f.mbWidth = mbWidth;
    f.mbHeight = mbHeight;
    f.y.assign(size_t(256) * mbWidth * mbHeight, 0);
    f.u.assign(size_t(64) * mbWidth * mbHeight, 0);
    f.v.assign(size_t(64) * mbWidth * mbHeight, 0);
  }

  void LoadSource(const uint8_t* const planes[3], const int strides[3]) {
    for (int p = 0; p < 3; ++p) {
      const int w = p ? (settings.width + 1) / 2 : settings.width;
      const int h = p ? (settings.height + 1) / 2 : settings.height;
      const int pw = p ? 8 * mbWidth : 16 * mbWidth, ph = p ? 8 * mbHeight : 16 * mbHeight;
      uint8_t* dst = PlaneData(source, p);
      for (int y = 0; y < ph; ++y) {
        const uint8_t* row = planes[p] + size_t(std::min(y, h - 1)) * size_t(strides[p]);
        for (int x = 0; x < pw; ++x) dst[size_t(y) * pw + x] = row[std::min(x, w - 1)];
      }
    }
  }

  void ResetGrids() {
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
    mbs.assign(size_t(mbWidth) * mbHeight, MbData{});
  }

  // Grid cell of block n.
  void Cell(int mbX, int mbY, int n, int& plane, int& bx, int& by) const {
    if (n < 4) {
      plane = 0;
      bx = 2 * mbX + (n & 1);
      by = 2 * mbY + (n >> 1);
    } else {
      plane = n - 3;
      bx = mbX;
      by = mbY;
    }
  }

  // --- intra blocks (I pictures and intra macroblocks of P pictures) ------

  // Quantises one intra block and reconstructs it; the DC prediction and AC
  // prediction follow the decoder's rules for I pictures (edgeRules) or for
  // intra macroblocks in P pictures (availability of intra neighbours).
  // Returns the AC-prediction saving estimate for this block.
  struct IntraBlock {
    int dc = 0;
    int q[64];  // natural order true levels
    int dcPred = 0;
    int dir = 1;  // 1 left, 0 top
    bool predAvail = false;
  };

  void AnalyseIntraBlock(int mbX, int mbY, int n, bool iPicture, IntraBlock& b) {
    int plane, x0, y0, bx, by;
    BlockPos(mbX, mbY, n, plane, x0, y0);
    Cell(mbX, mbY, n, plane, bx, by);
    const uint8_t* src = PlaneData(source, plane);
    const int stride = Stride(plane);
    int32_t px[64];
    const int offset = iPicture ? 0 : 128;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) px[y * 8 + x] = src[(y0 + y) * stride + x0 + x] - offset;
    double d[64];
    ForwardTransform8x8(px, d);
    const int scale = kDcScale[pq];
    const int step = 2 * pq + (halfQp ? 1 : 0);
    EscapeState esc;
    esc.pq = pq;
    b.dc = int(std::lround(d[0] / scale));
    b.q[0] = 0;
    for (int i = 1; i < 64; ++i) b.q[i] = QuantAc(d[i], step, 0.33, esc.MaxLevel());

    // DC prediction.
    const int gw = GridWidth(plane);
    auto dcAt = [&](int cx, int cy) { return dcGrid[plane][size_t(cy) * gw + cx]; };
    if (iPicture) {
      int a = by > 0 ? dcAt(bx, by - 1) : 0;
      int bb = (by > 0 && bx > 0) ? dcAt(bx - 1, by - 1) : 0;
      int c = bx > 0 ? dcAt(bx - 1, by) : 0;
      const int edge = kDcEdgePredictor[scale];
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
  void AcPredictors(int mbX, int mbY, int n, int dir, int pred[8]) const {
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
  void FinishIntraBlock(int mbX, int mbY, int n, bool iPicture, bool acPred, const IntraBlock& b, BlockData& out) {
    int plane, bx, by, x0, y0;
    Cell(mbX, mbY, n, plane, bx, by);
    BlockPos(mbX, mbY, n, plane, x0, y0);
    const int gw = GridWidth(plane);
    int res[64];
    std::copy(b.q, b.q + 64, res);
    const bool usePred = acPred && b.predAvail;
    if (usePred) {
      int pred[8];
      AcPredictors(mbX, mbY, n, b.dir, pred);
      for (int k = 1; k < 8; ++k) {
        if (b.dir == 1)
          res[k * 8] -= pred[k];
        else
          res[k] -= pred[k];
      }
    }
    const uint8_t* scan = iPicture ? kScan8x8[acPred ? (b.dir == 0 ? 2 : 3) : 1] : kScan8x8[0];
    std::fill(out.levels, out.levels + 64, int16_t(0));
    out.coded = false;
    for (int i = 1; i < 64; ++i) {
      out.levels[i] = int16_t(res[scan[i]]);
      if (res[scan[i]]) out.coded = true;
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
    const int step = 2 * pq + (halfQp ? 1 : 0);
    int32_t coeffs[64], r[64];
    coeffs[0] = b.dc * kDcScale[pq];
    for (int i = 1; i < 64; ++i) coeffs[i] = b.q[i] * step;
    InverseTransform8x8(coeffs, r);
    uint8_t* dst = PlaneData(recon, plane);
    const int stride = Stride(plane);
    const int offset = iPicture ? 0 : 128;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) dst[(y0 + y) * stride + x0 + x] = Clip8(r[y * 8 + x] + offset);
  }

  void CodeIntraMb(int mbX, int mbY, bool iPicture, int acPredChoice, MbData& mb) {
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
    bool acPred = false;
    if (acPredChoice >= 0) {
      acPred = acPredChoice != 0;
    } else {
      // The first row or column costs less when its neighbour predicts it.
      int with = 0, without = 0;
      for (int n = 0; n < 6; ++n) {
        if (!blocks[n].predAvail) continue;
        int pred[8];
        AcPredictors(mbX, mbY, n, blocks[n].dir, pred);
        for (int k = 1; k < 8; ++k) {
          const int v = blocks[n].dir == 1 ? blocks[n].q[k * 8] : blocks[n].q[k];
          without += std::abs(v) + (v ? 2 : 0);
          with += std::abs(v - pred[k]) + (v - pred[k] ? 2 : 0);
        }
      }
      acPred = with + 2 < without;
    }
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
  int PredictedCbpBit(int bx, int by) const {
    const int gw = GridWidth(0);
    auto at = [&](int x, int y) -> int { return (x < 0 || y < 0) ? 0 : codedGrid[size_t(y) * gw + x]; };
    const int a = at(bx - 1, by), b = at(bx - 1, by - 1), c = at(bx, by - 1);
    return b == c ? a : c;
  }

  // --- P pictures ----------------------------------------------------------

  struct MvPrediction {
    int x = 0, y = 0;
    bool hybrid = false;
    int ax = 0, ay = 0, cx = 0, cy = 0;
  };

  MvPrediction PredictMv(int mbX, int mbY) const {
    MvPrediction p;
    const bool aValid = mbY > 0;
    const bool bValid = aValid && mbWidth > 1;
    const bool cValid = mbX > 0;
    auto mv = [&](int x, int y, int& ox, int& oy) {
      const size_t i = size_t(y) * mbWidth + x;
      ox = mvX[i];
      oy = mvY[i];
    };
    int ax = 0, ay = 0, bx = 0, by = 0, cx = 0, cy = 0;
    if (aValid) mv(mbX, mbY - 1, ax, ay);
    if (bValid) mv(mbX + (mbX == mbWidth - 1 ? -1 : 1), mbY - 1, bx, by);
    if (cValid) mv(mbX - 1, mbY, cx, cy);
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
    // Pull the predictor back to point at most a little outside the picture.
    const int qx = mbX << 6, qy = mbY << 6;
    const int limX = (mbWidth << 6) - 4, limY = (mbHeight << 6) - 4;
    if (qx + px < -60) px = -60 - qx;
    if (qy + py < -60) py = -60 - qy;
    if (qx + px > limX) px = limX - qx;
    if (qy + py > limY) py = limY - qy;
    if (aValid && cValid) {
      const bool aIntra = mbIntra[size_t(mbY - 1) * mbWidth + mbX] != 0;
      const bool cIntra = mbIntra[size_t(mbY) * mbWidth + mbX - 1] != 0;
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

  int LumaSad(int mbX, int mbY, int mx, int my) const {
    uint8_t pred[256];
    PredictLuma(Ref(reference, 0), mbX, mbY, mx, my, rnd, pred);
    const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
    int sad = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) sad += std::abs(int(src[y * LumaStrideOf() + x]) - pred[y * 16 + x]);
    return sad;
  }
  int LumaStrideOf() const { return 16 * mbWidth; }

  // Integer SAD straight from the reference, edges repeated.
  int IntegerSad(int mbX, int mbY, int dx, int dy, int limit) const {
    const PlaneRef ref = Ref(reference, 0);
    const int x0 = std::clamp(mbX * 16 + dx, -16, ref.width), y0 = std::clamp(mbY * 16 + dy, -16, ref.height);
    const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
    const bool inside = x0 >= 0 && y0 >= 0 && x0 + 16 <= ref.width && y0 + 16 <= ref.height;
    int sad = 0;
    for (int y = 0; y < 16 && sad < limit; ++y) {
      if (inside) {
        const uint8_t* r = ref.data + size_t(y0 + y) * ref.stride + x0;
        for (int x = 0; x < 16; ++x) sad += std::abs(int(src[y * LumaStrideOf() + x]) - r[x]);
      } else {
        for (int x = 0; x < 16; ++x) sad += std::abs(int(src[y * LumaStrideOf() + x]) - ref.At(x0 + x, y0 + y));
      }
    }
    return sad;
  }

  static int MvCost(int dx, int dy, int lambda) {
    auto bits = [](int d) {
      int a = std::abs(d), b = 1;
      while (a) {
        a >>= 1;
        b += 2;
      }
      return b;
    };
    return lambda * (bits(dx) + bits(dy));
  }

  void SearchMv(int mbX, int mbY, const MvPrediction& pred, int& bestX, int& bestY, int& bestSad) const {
    const int lambda = std::max(1, pq / 2);
    const int range = settings.searchRange;
    auto clampX = [&](int v) { return std::clamp(v, std::max(-kRangeX, -range * 4), std::min(kRangeX - 1, range * 4)); };
    auto clampY = [&](int v) { return std::clamp(v, std::max(-kRangeY, -range * 4), std::min(kRangeY - 1, range * 4)); };
    // Integer stage: the zero vector and the predictor, then a small diamond.
    int bx = 0, by = 0, best = INT_MAX;
    auto tryInt = [&](int ix, int iy) {
      const int mx = clampX(ix * 4) & ~3, my = clampY(iy * 4) & ~3;
      const int cost = IntegerSad(mbX, mbY, mx >> 2, my >> 2, best) + MvCost(mx - pred.x, my - pred.y, lambda);
      if (cost < best) {
        best = cost;
        bx = mx >> 2;
        by = my >> 2;
      }
    };
    tryInt(0, 0);
    tryInt((pred.x + 2) >> 2, (pred.y + 2) >> 2);
    for (int iter = 0; iter < 4 * range; ++iter) {
      const int cx = bx, cy = by;
      static constexpr int kDiamond[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      for (const auto& d : kDiamond) tryInt(cx + d[0], cy + d[1]);
      if (bx == cx && by == cy) break;
    }
    // Half, then quarter samples, with the bicubic filter.
    int mx = bx * 4, my = by * 4;
    best = LumaSad(mbX, mbY, mx, my) + MvCost(mx - pred.x, my - pred.y, lambda);
    for (int stepSize : {2, 1}) {
      const int cx = mx, cy = my;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy) continue;
          const int tx = clampX(cx + dx * stepSize), ty = clampY(cy + dy * stepSize);
          const int cost = LumaSad(mbX, mbY, tx, ty) + MvCost(tx - pred.x, ty - pred.y, lambda);
          if (cost < best) {
            best = cost;
            mx = tx;
            my = ty;
          }
        }
    }
    bestX = mx;
    bestY = my;
    bestSad = best;
  }

  // Inter residual of the macroblock for vector (mx, my): levels and the
  // reconstruction into recon.
  void CodeInterMb(int mbX, int mbY, int mx, int my, bool allowResidual, MbData& mb) {
    uint8_t predY[256], predU[64], predV[64];
    PredictLuma(Ref(reference, 0), mbX, mbY, mx, my, rnd, predY);
    const bool fastUvMc = true;
    PredictChroma(Ref(reference, 1), mbX, mbY, mx, my, rnd, fastUvMc, predU);
    PredictChroma(Ref(reference, 2), mbX, mbY, mx, my, rnd, fastUvMc, predV);
    const int step = 2 * pq + (halfQp ? 1 : 0);
    EscapeState esc;
    esc.pq = pq;
    mb.cbp = 0;
    for (int n = 0; n < 6; ++n) {
      int plane, x0, y0;
      BlockPos(mbX, mbY, n, plane, x0, y0);
      const uint8_t* pred = n < 4 ? predY + (n >> 1) * 8 * 16 + (n & 1) * 8 : (n == 4 ? predU : predV);
      const int pstride = n < 4 ? 16 : 8;
      const uint8_t* src = PlaneData(source, plane);
      const int stride = Stride(plane);
      int q[64] = {};
      BlockData& bd = mb.blocks[n];
      std::fill(bd.levels, bd.levels + 64, int16_t(0));
      bd.coded = false;
      if (allowResidual) {
        int32_t px[64];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) px[y * 8 + x] = src[(y0 + y) * stride + x0 + x] - pred[y * pstride + x];
        double d[64];
        ForwardTransform8x8(px, d);
        for (int i = 0; i < 64; ++i) q[i] = QuantAc(d[i], step, 0.4, esc.MaxLevel());
        for (int i = 0; i < 64; ++i) {
          bd.levels[i] = int16_t(q[kScan8x8[0][i]]);
          if (q[kScan8x8[0][i]]) bd.coded = true;
        }
      }
      if (bd.coded) mb.cbp |= 1 << (5 - n);
      int32_t r[64] = {};
      if (bd.coded) {
        int32_t coeffs[64];
        for (int i = 0; i < 64; ++i) coeffs[i] = q[i] * step;
        InverseTransform8x8(coeffs, r);
      }
      uint8_t* dst = PlaneData(recon, plane);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[(y0 + y) * stride + x0 + x] = Clip8(pred[y * pstride + x] + r[y * 8 + x]);
    }
  }

  void MarkInter(int mbX, int mbY, int mx, int my) {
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

  int IntraCost(int mbX, int mbY) const {
    const uint8_t* src = source.y.data() + size_t(mbY) * 16 * LumaStrideOf() + mbX * 16;
    int sum = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) sum += src[y * LumaStrideOf() + x];
    const int mean = (sum + 128) >> 8;
    int sad = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) sad += std::abs(src[y * LumaStrideOf() + x] - mean);
    return sad + 20 * pq + 200;
  }

  // acPred: the AC prediction of an intra macroblock, -1 by cost.
  void AnalysePMb(int mbX, int mbY, const MbChoice* choice, int acPred, MbData& mb) {
    const MbMode forced = choice ? choice->mode : MbMode::kAuto;
    if (choice && choice->acPred >= 0) acPred = choice->acPred;
    if (forced == MbMode::kIntra) {
      CodeIntraMb(mbX, mbY, false, acPred, mb);
      return;
    }
    const MvPrediction pred = PredictMv(mbX, mbY);
    // The skip candidate: the predictor, or with hybrid prediction the
    // better of the two neighbours.
    int skipX = pred.x, skipY = pred.y, skipHybrid = -1;
    if (pred.hybrid) {
      const int sa = LumaSad(mbX, mbY, WrapMv(pred.ax, kRangeX), WrapMv(pred.ay, kRangeY));
      const int sc = LumaSad(mbX, mbY, WrapMv(pred.cx, kRangeX), WrapMv(pred.cy, kRangeY));
      skipHybrid = sa <= sc ? 1 : 0;
      skipX = skipHybrid ? pred.ax : pred.cx;
      skipY = skipHybrid ? pred.ay : pred.cy;
    }
    skipX = WrapMv(skipX, kRangeX);
    skipY = WrapMv(skipY, kRangeY);
    if (forced == MbMode::kSkip) {
      CodeInterMb(mbX, mbY, skipX, skipY, false, mb);
      mb.mode = MbMode::kSkip;
      mb.mvX = skipX;
      mb.mvY = skipY;
      mb.hybrid = skipHybrid;
      MarkInter(mbX, mbY, skipX, skipY);
      return;
    }
    int mx, my, sad;
    if (choice && choice->forceVector) {
      mx = choice->mvX;
      my = choice->mvY;
      sad = 0;
    } else {
      SearchMv(mbX, mbY, pred, mx, my, sad);
      if (forced == MbMode::kAuto && sad > IntraCost(mbX, mbY)) {
        CodeIntraMb(mbX, mbY, false, acPred, mb);
        return;
      }
    }
    // The differential from the predictor (the nearer neighbour with hybrid
    // prediction), wrapped into the vector range as the decoder wraps it.
    int px = pred.x, py = pred.y, hybrid = -1;
    if (pred.hybrid) {
      const int da = std::abs(mx - pred.ax) + std::abs(my - pred.ay);
      const int dc = std::abs(mx - pred.cx) + std::abs(my - pred.cy);
      hybrid = da <= dc ? 1 : 0;
      px = hybrid ? pred.ax : pred.cx;
      py = hybrid ? pred.ay : pred.cy;
    }
    const int dmx = WrapMv(mx - px, kRangeX), dmy = WrapMv(my - py, kRangeY);
    mx = WrapMv(px + dmx, kRangeX);
    my = WrapMv(py + dmy, kRangeY);
    if (forced == MbMode::kAuto) {
      // Skip when the predictor's own picture needs no residual.
      MbData skipMb;
      CodeInterMb(mbX, mbY, skipX, skipY, true, skipMb);
      if (skipMb.cbp == 0) {
        mb = skipMb;
        mb.mode = MbMode::kSkip;
        mb.mvX = skipX;
        mb.mvY = skipY;
        mb.hybrid = skipHybrid;
        MarkInter(mbX, mbY, skipX, skipY);
        return;
      }
    }
    CodeInterMb(mbX, mbY, mx, my, true, mb);
    mb.mode = MbMode::kInter;
    mb.mvX = mx;
    mb.mvY = my;
    mb.dmvX = dmx;
    mb.dmvY = dmy;
    mb.hybrid = hybrid;
    if (dmx == 0 && dmy == 0 && mb.cbp == 0) mb.mode = MbMode::kSkip;  // a zero differential alone is a skip
    MarkInter(mbX, mbY, mx, my);
  }

  // --- writing -------------------------------------------------------------

  template <class Sink>
  void PutMvData(Sink& w, int mvTable, int dx, int dy, bool hasCoeffs, bool intra) const {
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

  struct Tables {
    int ac = 0, ac2 = 0, dc = 0, mv = 0, cbp = 0;
  };

  template <class Sink>
  void PutIMb(Sink& w, int mbX, int mbY, const MbData& mb, const Tables& t, EscapeState& esc) const {
    int cbp = mb.cbp;
    for (int n = 0; n < 4; ++n) {
      const int bit = (cbp >> (5 - n)) & 1;
      const int predBit = PredictedCbpBitAt(mbX, mbY, n);
      cbp ^= (bit ^ (bit ^ predBit)) << (5 - n);  // send bit ^ prediction
    }
    w.Put(kCbpcyI[cbp]);
    w.PutBit(mb.acPred ? 1 : 0);
    for (int n = 0; n < 6; ++n) {
      PutDc(w, mb.blocks[n].dcDiff, n >= 4, t.dc, pq);
      if (mb.blocks[n].coded)
        PutBlockAc(w, n < 4 ? IntraSet(t.ac2, settings.pqIndex) : InterSet(t.ac, settings.pqIndex), mb.blocks[n].levels, 1,
                   esc);
    }
  }

  // The coded-block prediction as the decoder sees it while decoding: the
  // grid holds this picture's final bits.
  int PredictedCbpBitAt(int mbX, int mbY, int n) const {
    return PredictedCbpBit(2 * mbX + (n & 1), 2 * mbY + (n >> 1));
  }

  template <class Sink>
  void PutPMb(Sink& w, const MbData& mb, const Tables& t, EscapeState& esc) const {
    if (mb.mode == MbMode::kSkip) {
      if (mb.hybrid >= 0) w.PutBit(uint32_t(mb.hybrid));
      return;
    }
    if (mb.mode == MbMode::kIntra) {
      PutMvData(w, t.mv, 0, 0, mb.cbp != 0, true);
      w.PutBit(mb.acPred ? 1 : 0);
      if (mb.cbp) w.Put(kCbpcyP[t.cbp][mb.cbp]);
      for (int n = 0; n < 6; ++n) {
        PutDc(w, mb.blocks[n].dcDiff, n >= 4, t.dc, pq);
        if (mb.blocks[n].coded)
          PutBlockAc(w, n < 4 ? IntraSet(t.ac, settings.pqIndex) : InterSet(t.ac, settings.pqIndex), mb.blocks[n].levels,
                     1, esc);
      }
      return;
    }
    PutMvData(w, t.mv, mb.dmvX, mb.dmvY, mb.cbp != 0, false);
    if (mb.hybrid >= 0) w.PutBit(uint32_t(mb.hybrid));
    if (mb.cbp) {
      w.Put(kCbpcyP[t.cbp][mb.cbp]);
      for (int n = 0; n < 6; ++n)
        if (mb.blocks[n].coded) PutBlockAc(w, InterSet(t.ac, settings.pqIndex), mb.blocks[n].levels, 0, esc);
    }
  }

  // Picks each table index by the bits it takes, one dimension at a time.
  template <class Fn>
  int Cheapest(int forced, int count, Fn bitsOf) const {
    if (forced >= 0 && forced < count) return forced;
    int best = 0;
    size_t bestBits = SIZE_MAX;
    for (int i = 0; i < count; ++i) {
      const size_t b = bitsOf(i);
      if (b < bestBits) {
        bestBits = b;
        best = i;
      }
    }
    return best;
  }

  EscapeState WriteI(const PictureChoices* c, BitWriter& w) {
    Tables t;
    auto countAll = [&](const Tables& tt) {
      BitCounter bc;
      EscapeState esc;
      esc.pq = pq;
      for (int my = 0; my < mbHeight; ++my)
        for (int mx = 0; mx < mbWidth; ++mx) PutIMb(bc, mx, my, mbs[size_t(my) * mbWidth + mx], tt, esc);
      return bc.Bits();
    };
    t.ac2 = Cheapest(c ? c->acTable2 : -1, 3, [&](int i) { Tables tt = t; tt.ac2 = i; return countAll(tt); });
    t.ac = Cheapest(c ? c->acTable : -1, 3, [&](int i) { Tables tt = t; tt.ac = i; return countAll(tt); });
    t.dc = Cheapest(c ? c->dcTable : -1, 2, [&](int i) { Tables tt = t; tt.dc = i; return countAll(tt); });
    w.Put(uint32_t(pictures & 3), 2);  // FRMCNT
    w.PutBit(0);                       // PTYPE: I
    w.Put(0, 7);                       // BF
    w.Put(uint32_t(settings.pqIndex), 5);
    if (settings.pqIndex <= 8) w.PutBit(halfQp ? 1 : 0);
    Put012(w, t.ac);
    Put012(w, t.ac2);
    w.PutBit(uint32_t(t.dc));
    EscapeState esc;
    esc.pq = pq;
    for (int my = 0; my < mbHeight; ++my)
      for (int mx = 0; mx < mbWidth; ++mx) PutIMb(w, mx, my, mbs[size_t(my) * mbWidth + mx], t, esc);
    return esc;
  }

  EscapeState WriteP(const PictureChoices* c, BitWriter& w) {
    Tables t;
    auto countAll = [&](const Tables& tt) {
      BitCounter bc;
      EscapeState esc;
      esc.pq = pq;
      for (const MbData& mb : mbs) PutPMb(bc, mb, tt, esc);
      return bc.Bits();
    };
    t.ac = Cheapest(c ? c->acTable : -1, 3, [&](int i) { Tables tt = t; tt.ac = i; return countAll(tt); });
    t.dc = Cheapest(c ? c->dcTable : -1, 2, [&](int i) { Tables tt = t; tt.dc = i; return countAll(tt); });
    t.mv = Cheapest(c ? c->mvTable : -1, 4, [&](int i) { Tables tt = t; tt.mv = i; return countAll(tt); });
    t.cbp = Cheapest(c ? c->cbpTable : -1, 4, [&](int i) { Tables tt = t; tt.cbp = i; return countAll(tt); });

    // The skip plane in the mode (and polarity) that takes the fewest bits,
    // unless a test forces the mode.
    SkipPlane plane;
    plane.width = mbWidth;
    plane.height = mbHeight;
    plane.bits.resize(size_t(mbWidth) * mbHeight);
    for (size_t i = 0; i < mbs.size(); ++i) plane.bits[i] = mbs[i].mode == MbMode::kSkip ? 1 : 0;
    const int forcedMode = c ? c->skipPlane : -1;
    int mode = kPlaneRaw;
    bool invert = false;
    size_t best = SIZE_MAX;
    for (int m = 0; m < kPlaneModes; ++m) {
      if (forcedMode >= 0 && forcedMode < kPlaneModes && m != forcedMode) continue;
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

    w.Put(uint32_t(pictures & 3), 2);  // FRMCNT
    w.PutBit(1);                       // PTYPE: P
    w.Put(uint32_t(settings.pqIndex), 5);
    if (settings.pqIndex <= 8) w.PutBit(halfQp ? 1 : 0);
    if (pq <= 12)
      w.PutBit(1);  // MVMODE: one vector, quarter samples, bicubic
    else
      w.Put(1, 2);
    PutPlane(w, plane, mode, invert);
    planeMode = mode;
    planeInverted = invert;
    w.Put(uint32_t(t.mv), 2);
    w.Put(uint32_t(t.cbp), 2);
    Put012(w, t.ac);
    w.PutBit(uint32_t(t.dc));
    EscapeState esc;
    esc.pq = pq;
    size_t lastStart = 0;
    for (const MbData& mb : mbs) {
      lastStart = w.Bits();
      if (mode == kPlaneRaw) w.PutBit(mb.mode == MbMode::kSkip ? 1 : 0);
      PutPMb(w, mb, t, esc);
    }
    // With a raw plane the decoder wants more than one bit left before each
    // macroblock, also the last.
    if (mode == kPlaneRaw && w.Bytes().size() * 8 - lastStart <= 1) w.Put(0, 8);
    return esc;
  }
};

std::array<uint8_t, 4> SequenceHeaderBytes(bool simpleProfile) {
  BitWriter w;
  w.Put(simpleProfile ? 0 : 1, 2);  // PROFILE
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
  w.PutBit(0);                      // VSTRANSFORM
  w.PutBit(0);                      // RES_TRANSTAB
  w.PutBit(0);                      // OVERLAP
  w.PutBit(0);                      // SYNCMARKER
  w.PutBit(0);                      // RANGERED
  w.Put(0, 3);                      // MAXBFRAMES
  w.Put(3, 2);                      // QUANTIZER: uniform
  w.PutBit(0);                      // FINTERPFLAG
  w.PutBit(1);                      // RES_RTM_FLAG
  std::array<uint8_t, 4> out{};
  std::copy(w.Bytes().begin(), w.Bytes().end(), out.begin());
  return out;
}

std::unique_ptr<Encoder> Encoder::Create(const EncoderSettings& s) {
  if (s.width < 1 || s.width > kMaxSize || s.height < 1 || s.height > kMaxSize) return nullptr;
  if (s.pqIndex < 1 || s.pqIndex > 31 || s.keyInterval < 1 || s.searchRange < 0) return nullptr;
  auto state = std::make_unique<State>();
  state->settings = s;
  state->settings.searchRange = std::min(s.searchRange, 31);
  state->mbWidth = (s.width + 15) / 16;
  state->mbHeight = (s.height + 15) / 16;
  state->AllocFrame(state->source);
  state->AllocFrame(state->recon);
  state->AllocFrame(state->reference);
  state->pq = s.pqIndex;
  state->halfQp = s.halfQp && s.pqIndex <= 8;
  return std::unique_ptr<Encoder>(new Encoder(std::move(state)));
}

Encoder::Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Encoder::~Encoder() = default;

std::array<uint8_t, 4> Encoder::SequenceHeader() const { return SequenceHeaderBytes(state_->settings.simpleProfile); }

const Frame& Encoder::Reconstruction() const { return state_->recon; }

void Encoder::Encode(const uint8_t* const planes[3], const int strides[3], bool forceKey, const PictureChoices* choices,
                     EncodedPicture& out) {
  State& s = *state_;
  s.LoadSource(planes, strides);
  bool key = forceKey || s.pictures == 0 || s.sinceKey >= s.settings.keyInterval;
  if (choices && choices->type >= 0 && s.pictures > 0) key = choices->type == 0;
  if (key) s.sinceKey = 0;
  ++s.sinceKey;
  std::swap(s.reference, s.recon);
  s.ResetGrids();
  const bool forcedMbs = choices && choices->mbs.size() == size_t(s.mbWidth) * s.mbHeight;
  out = EncodedPicture{};
  out.key = key;
  BitWriter w;
  if (key) {
    s.rnd = 1;
    for (int my = 0; my < s.mbHeight; ++my)
      for (int mx = 0; mx < s.mbWidth; ++mx) {
        const size_t i = size_t(my) * s.mbWidth + mx;
        int acPred = choices ? choices->acPred : -1;
        if (forcedMbs && choices->mbs[i].acPred >= 0) acPred = choices->mbs[i].acPred;
        s.CodeIntraMb(mx, my, true, acPred, s.mbs[i]);
      }
    const EscapeState esc = s.WriteI(choices, w);
    std::copy(esc.escapes, esc.escapes + 3, out.escapes);
    out.intra = s.mbWidth * s.mbHeight;
  } else {
    s.rnd ^= 1;
    for (int my = 0; my < s.mbHeight; ++my)
      for (int mx = 0; mx < s.mbWidth; ++mx) {
        const size_t i = size_t(my) * s.mbWidth + mx;
        s.AnalysePMb(mx, my, forcedMbs ? &choices->mbs[i] : nullptr, choices ? choices->acPred : -1, s.mbs[i]);
        const MbMode m = s.mbs[i].mode;
        (m == MbMode::kSkip ? out.skipped : m == MbMode::kIntra ? out.intra : out.inter)++;
      }
    const EscapeState esc = s.WriteP(choices, w);
    std::copy(esc.escapes, esc.escapes + 3, out.escapes);
    out.skipPlane = s.planeMode;
    out.skipPlaneInverted = s.planeInverted;
  }
  for (const MbData& mb : s.mbs) out.acPredicted += mb.mode == MbMode::kIntra && mb.acPred;
  out.data = w.Bytes();
  ++s.pictures;
}

}  // namespace rt::wmv3
