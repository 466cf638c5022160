// The one place where a caller (the exactness tests) overrules the
// encoder's decisions. Each call gets what the encoder decided and may
// change it; the encoder then codes what the hook leaves, so the decisions
// themselves have no forced cases inside them.
#pragma once

#include "runtime/codecs/wmv3/transform.h"

#include <cstdint>

namespace rt::wmv3 {

enum class MbMode : uint8_t { kSkip, kInter, kIntra };

// A macroblock of a P picture: its mode and, for kInter, the vector in
// quarter samples (the searched one unless the hook sets another). With
// fourMv each luma block has its own vector (kInter: blockMvX/Y, which
// the encoder fills with its search or the one vector; kSkip: each
// block's predictor); an intra macroblock ignores it.
struct MbDecision {
  MbMode mode = MbMode::kInter;
  int mvX = 0, mvY = 0;
  bool fourMv = false;
  int blockMvX[4] = {0, 0, 0, 0}, blockMvY[4] = {0, 0, 0, 0};
  // For kInter: whether its residual is coded (else the prediction alone).
  bool residual = true;
};

// The code tables a picture header selects.
enum class CodeTable : uint8_t {
  kAc,   // TRANSACFRM 0..2
  kAc2,  // TRANSACFRM2 0..2 (I pictures)
  kDc,   // TRANSDCTAB 0..1
  kMv,   // MVTAB 0..3 (P)
  kCbp,  // CBPTAB 0..3 (P)
};

// The skip plane's coding modes (P pictures).
enum SkipPlaneMode : int {
  kPlaneRaw = 0,
  kPlaneRowSkip = 1,
  kPlaneColumnSkip = 2,
  kPlaneNorm2 = 3,
  kPlaneNorm6 = 4,
  kPlaneDiff2 = 5,
  kPlaneDiff6 = 6,
  kPlaneModes = 7,
};

class DecisionHook {
 public:
  virtual ~DecisionHook() = default;
  // Whether a picture after the first is an I picture.
  virtual void PictureType(bool& key) {}
  // A table index, chosen in the order the header sends them; a value out
  // of the table's range leaves the encoder's.
  virtual void Table(CodeTable table, int& index) {}
  // The skip plane's mode; the encoder then picks its polarity.
  virtual void SkipPlane(int& mode) {}
  // The same for the plane of four-vector macroblocks, sent when a picture
  // has any.
  virtual void FourMvPlane(int& mode) {}
  // The mode of a P picture's macroblock, in raster order.
  virtual void Macroblock(int mbX, int mbY, MbDecision& decision) {}
  // AC prediction of an intra macroblock.
  virtual void AcPrediction(int mbX, int mbY, bool& on) {}
  // The transform of block n (0..5) of an inter macroblock with a residual,
  // with the variable-size transform on (any type, also one the settings
  // leave untried); the levels then decide which halves or quarters are
  // coded.
  virtual void Transform(int mbX, int mbY, int block, TransformType& type) {}
};

}  // namespace rt::wmv3
