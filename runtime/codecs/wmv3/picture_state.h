// The state every coding tool of the encoder works on: the settings, the
// source, reconstruction and reference pictures, and the picture being
// coded, macroblock by macroblock. Each tool's functions are defined in the
// tool's own file (named beside them below); the analysis decides and
// reconstructs, the picture layer then writes what it decided.
#pragma once

#include "runtime/codecs/wmv3/bit_writer.h"
#include "runtime/codecs/wmv3/decision_hook.h"
#include "runtime/codecs/wmv3/motion_comp.h"
#include "runtime/codecs/wmv3/transform.h"
#include "runtime/codecs/wmv3/wavefront.h"
#include "runtime/codecs/wmv3/wmv3_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt::wmv3 {

// MV range without EXTENDED_MV, quarter samples: x in [-256, 255], y in [-128, 127].
inline constexpr int kRangeX = 256;
inline constexpr int kRangeY = 128;

inline uint8_t Clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int WrapMv(int v, int r) { return ((v + r) & (2 * r - 1)) - r; }
inline int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

struct Mv {
  int x = 0, y = 0;
};

struct BlockData {
  int16_t levels[64];  // coded levels in scan order (intra: index 0 unused)
  int dcDiff = 0;      // intra
  bool coded = false;  // intra: AC coded; inter: any level
  TransformType transform = TransformType::k8x8;
  uint8_t subBlocks = 0;  // the coded halves or quarters of a smaller transform
};

// What the format can vary per macroblock and per block. With one vector
// per macroblock, mv[0], dmv[0] and hybrid[0] hold it for all four blocks.
struct MbData {
  MbMode mode = MbMode::kInter;
  bool fourMv = false;
  Mv mv[4];   // the vectors the decoder derives
  Mv dmv[4];  // their coded differentials
  int8_t hybrid[4] = {-1, -1, -1, -1};  // the HYBRIDPRED bits, -1 when none is read
  bool acPred = false;
  int cbp = 0;  // bit 5 - n for block n
  BlockData blocks[6];
};

// The code tables of a picture, as its header selects them.
struct Tables {
  int ac = 0, ac2 = 0, dc = 0, mv = 0, cbp = 0;
};

// An intra block analysed: its levels before prediction and how its DC is
// predicted.
struct IntraBlock {
  int dc = 0;
  int q[64];  // natural order true levels
  uint64_t nonzero = 0;  // bit i where q[i] (i > 0) is not zero
  int dcPred = 0;
  int dir = 1;  // 1 left, 0 top
  bool predAvail = false;
};

// A P macroblock's vector predictor, and its two candidates when the
// decoder reads a HYBRIDPRED bit.
struct MvPrediction {
  int x = 0, y = 0;
  bool hybrid = false;
  int ax = 0, ay = 0, cx = 0, cy = 0;
};

// The vector a skipped macroblock gets: the predictor, or with hybrid
// prediction the better of the two neighbours.
struct SkipVector {
  int x = 0, y = 0;
  int hybrid = -1;
};

// Block n of a macroblock: plane (0 luma, 1 Cb, 2 Cr) and position.
inline void BlockPos(int mbX, int mbY, int n, int& plane, int& x, int& y) {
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

// About the bits of a vector differential (quarter samples), times lambda.
int MvCost(int dx, int dy, int lambda);

struct PictureState {
  EncoderSettings settings;
  int mbWidth = 0, mbHeight = 0;
  Frame source;  // the picture being coded, padded by edge repetition
  Frame recon;
  Frame reference;
  // The reference padded for motion compensation, and its luma predicted
  // at the half-sample positions (2, 0), (0, 2) and (2, 2) with this
  // picture's rounding, for the search (inter.cpp, P pictures).
  PaddedPlane refPlanes[3];
  PaddedPlane halfPlanes[3];
  // The quarter-sample luma predictions the search made for one
  // macroblock, by vector, for its coding to take again (cleared with each
  // reference; motion_search.cpp fills it, inter.cpp reads it).
  struct LumaPredictions {
    static constexpr int kSlots = 16;
    int mbX = -1, mbY = -1, count = 0, next = 0;
    Mv mv[kSlots];
    uint8_t y[kSlots][256];
  };
  // What the analysis of a row keeps between the calls for one macroblock:
  // the search's predictions, and the last macroblock coded on trial and
  // whether the decision taken is it (so the macroblock need not be coded
  // again).
  struct RowScratch {
    LumaPredictions lumaPredictions;
    MbData trial;
    bool trialKept = false;
  };
  // One per analysing thread. The rows under way at once are consecutive
  // and at most one per thread (wavefront.h), so row y's is its own at
  // y modulo their count.
  mutable std::vector<RowScratch> rowScratch = std::vector<RowScratch>(1);
  RowScratch& ScratchOf(int mbY) const { return rowScratch[size_t(mbY) % rowScratch.size()]; }
  int64_t pictures = 0;
  int sinceKey = 0;
  int rnd = 1;

  // The picture's quantiser (rate_control.cpp).
  int pqIndex = 8;
  int pq = 8;  // PQUANT
  bool halfQp = false;
  bool nonUniform = false;  // PQUANTIZER 0 (with QUANTIZER explicit)
  ZeroBounds intraZero, interZero;  // for the picture's step and the dead zones
  HalfZeroBounds halfZero;          // inter, the smaller transforms

  // Per picture.
  std::vector<MbData> mbs;
  // DC levels of intra blocks (0 for inter), coded-block bits, first row and
  // column levels for AC prediction, on the 8x8-block grids of each plane.
  std::vector<int> dcGrid[3];
  std::vector<uint8_t> codedGrid;  // luma, I pictures
  std::vector<uint8_t> intraGrid[3];
  std::vector<std::array<int16_t, 16>> acGrid[3];  // [0..7] first row, [8..15] first column
  std::vector<int> mvX, mvY;                       // per macroblock
  // The vector of each luma block (the 8x8 grid) as the decoder keeps it
  // for the next predictions; an intra macroblock's read as zero.
  std::vector<Mv> blockMv;
  // The last P picture's vectors (empty after an I picture): the search
  // starts from the co-located one.
  std::vector<int> previousMvX, previousMvY;
  std::vector<uint8_t> mbIntra;
  // With overlap smoothing, the intra blocks' signed samples as the inverse
  // transform leaves them, before smoothing (overlap.cpp).
  std::vector<int16_t> intraSamples[3];
  // and the source with the smoothing undone across the edges it will
  // smooth, which intra blocks are then coded from.
  std::vector<int16_t> prefiltered[3];

  int escapes[3] = {0, 0, 0};  // AC coefficients the last picture sent with escape mode 1, 2, 3
  Tables rdTables;  // the last P picture's, for the bits of a trial
  int planeMode = -1;  // what the last P picture's skip plane was sent as
  bool planeInverted = false;
  int fourMvPlaneMode = -1;  // and its four-vector plane, -1 when it had none

  // --- the pictures and grids -------------------------------------------

  int GridWidth(int plane) const { return plane ? mbWidth : 2 * mbWidth; }
  int GridHeight(int plane) const { return plane ? mbHeight : 2 * mbHeight; }
  uint8_t* PlaneData(Frame& f, int plane) { return plane == 0 ? f.y.data() : plane == 1 ? f.u.data() : f.v.data(); }
  const uint8_t* PlaneData(const Frame& f, int plane) const {
    return plane == 0 ? f.y.data() : plane == 1 ? f.u.data() : f.v.data();
  }
  int Stride(int plane) const { return plane ? 8 * mbWidth : 16 * mbWidth; }
  int LumaStrideOf() const { return 16 * mbWidth; }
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
  int QuantiserStep() const { return 2 * pq + (halfQp ? 1 : 0); }
  // Whether the decoder smooths this picture's intra block edges; its intra
  // blocks are then coded around 128 also in I pictures, as they always are
  // in P pictures.
  bool OverlapOn() const { return settings.overlap && pq >= 9; }
  bool SignedIntra(bool iPicture) const { return !iPicture || OverlapOn(); }
  // How much further from zero than level x step a level's value lies.
  int LevelOffset() const { return nonUniform ? pq : 0; }
  int Dequantised(int level) const { return Dequantise(level, QuantiserStep(), LevelOffset()); }

  // picture_layer.cpp
  void AllocFrame(Frame& f) const;
  void LoadSource(const uint8_t* const planes[3], const int strides[3]);
  void ResetGrids();
  void WriteI(DecisionHook* hook, BitWriter& w);
  void WriteP(DecisionHook* hook, BitWriter& w);

  // rate_control.cpp
  void ChooseQuantiser(bool key);

  // mode_decision.cpp: on the wavefront's threads, or without one (or with
  // a hook, whose calls come in raster order) on the caller's.
  void AnalyseIPicture(DecisionHook* hook, Wavefront* rows);
  void AnalysePPicture(DecisionHook* hook, Wavefront* rows);
  void AnalysePMb(int mbX, int mbY, DecisionHook* hook);
  int IntraCost(int mbX, int mbY) const;
  MbDecision DecidePMb(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip);
  // The rate-distortion weight of a bit against the squared error.
  double RdLambda() const;
  int64_t MbSsd(int mbX, int mbY) const;
  double TrialCost(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip, const MbDecision& d);
  void CodePMb(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip, const MbDecision& d,
               DecisionHook* hook, MbData& mb);

  // overlap.cpp: smooths the picture's intra block edges once every
  // macroblock is coded, and puts the intra blocks into the reconstruction.
  void SmoothIntraEdges();
  void PrefilterSource(bool iPicture);

  // intra.cpp
  void AnalyseIntraBlock(int mbX, int mbY, int n, bool iPicture, IntraBlock& b);
  void AcPredictors(int mbX, int mbY, int n, int dir, int pred[8]) const;
  void FinishIntraBlock(int mbX, int mbY, int n, bool iPicture, bool acPred, const IntraBlock& b, BlockData& out);
  void CodeIntraMb(int mbX, int mbY, bool iPicture, DecisionHook* hook, MbData& mb);
  int PredictedCbpBit(int bx, int by) const;
  // The coded-block prediction as the decoder sees it while decoding: the
  // grid holds this picture's final bits.
  int PredictedCbpBitAt(int mbX, int mbY, int n) const {
    return PredictedCbpBit(2 * mbX + (n & 1), 2 * mbY + (n >> 1));
  }

  // motion_search.cpp
  // The macroblock's predictor (block -1), or luma block n's in a
  // four-vector macroblock whose blocks before n have the vectors `current`.
  MvPrediction PredictMv(int mbX, int mbY, int block = -1, const Mv* current = nullptr) const;
  SkipVector SkipVectorOf(int mbX, int mbY, const MvPrediction& pred, int block = -1) const;
  int LumaSad(int mbX, int mbY, int mx, int my) const;
  int BlockSad(int mbX, int mbY, int n, int mx, int my) const;
  // Each luma block's vector, refined around the macroblock's vector (d's)
  // against its own predictor, given each block's SAD for that vector; the
  // sum of the blocks' SAD plus vector costs (refined to quarter samples
  // only when it comes below limit).
  int SearchBlockMvs(int mbX, int mbY, MbDecision& d, const int startSads[4], int limit) const;
  // Whether the vector's residual differs from block to block (each
  // block's SAD into sads).
  bool BlocksDiffer(int mbX, int mbY, int mx, int my, int sads[4]) const;
  // The luma prediction of the macroblock for a vector: from the prepared
  // planes or the search's predictions where they hold it.
  void PredictLumaMb(int mbX, int mbY, int mx, int my, uint8_t out[256]) const;
  int IntegerSad(int mbX, int mbY, int dx, int dy, int limit) const;
  void SearchMv(int mbX, int mbY, const MvPrediction& pred, const SkipVector& skip, int& bestX, int& bestY,
                int& bestSad) const;
  // The weight of a vector's bits against the SAD, and the SAD below which
  // a candidate vector is taken without walking the diamond.
  int MvLambda() const;
  int EarlyStopSad() const;

  // inter.cpp
  void PrepareReference();
  // With blockMvs, each luma block is predicted with its own vector and
  // chroma with ChromaVectorOf them (mx, my are then ignored).
  void CodeInterMb(int mbX, int mbY, int mx, int my, bool allowResidual, DecisionHook* hook, MbData& mb,
                   const Mv* blockMvs = nullptr);
  // Whether the vector's prediction leaves every residual level zero.
  bool ResidualIsZero(int mbX, int mbY, int mx, int my) const;
  void MarkInter(int mbX, int mbY, int mx, int my);
  void MarkInter(int mbX, int mbY, const Mv blockMvs[4]);
  // mode_decision.cpp: a four-vector macroblock as decided, its vectors'
  // differentials and hybrid bits per block.
  void CodeFourMvMb(int mbX, int mbY, const MbDecision& d, DecisionHook* hook, MbData& mb);
};

}  // namespace rt::wmv3
