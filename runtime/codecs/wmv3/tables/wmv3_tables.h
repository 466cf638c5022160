// The code tables of the WMV3 bitstream (progressive I and P pictures of the
// Simple and Main profiles), compiled in. Each array names the table of the
// format it holds and the decoder symbol its numbers were checked against;
// the exactness tests prove them by decoding.
#pragma once

#include <cstdint>

namespace rt::wmv3 {

// One variable-length code: `len` bits of `code`, most significant first.
struct Vlc {
  uint32_t code;
  uint8_t len;
};

struct RunLevel {
  uint8_t run;
  uint8_t level;
};

inline constexpr int kAcSets = 8;
inline constexpr int kAcMaxSymbols = 186;

// The AC coding sets in the order the picture header's indexes select them.
enum AcSet : int {
  kHighMotionIntra = 0,
  kHighMotionInter = 1,
  kLowMotionIntra = 2,
  kLowMotionInter = 3,
  kMidRateIntra = 4,
  kMidRateInter = 5,
  kHighRateIntra = 6,
  kHighRateInter = 7,
};

extern const uint16_t kAcSymbols[kAcSets];
extern const Vlc kAcVlc[kAcSets][kAcMaxSymbols];
extern const uint8_t kAcFirstLast[kAcSets];
extern const RunLevel kAcRunLevel[kAcSets][kAcMaxSymbols - 1];
extern const uint8_t kAcDeltaLevel[kAcSets][31];
extern const uint8_t kAcDeltaLevelLast[kAcSets][44];
extern const int8_t kAcDeltaRun[kAcSets][57];
extern const int8_t kAcDeltaRunLast[kAcSets][10];

inline constexpr int kDcEscape = 119;
extern const Vlc kDcLuma[2][120];
extern const Vlc kDcChroma[2][120];

extern const Vlc kCbpcyI[64];
extern const Vlc kCbpcyP[4][64];
extern const Vlc kMvDiff[4][73];

extern const Vlc kImode[7];
extern const Vlc kNorm2[4];
extern const Vlc kNorm6[64];

extern const uint8_t kScan8x8[4][64];
// The scans of the halves of a smaller transform in Simple and Main
// profile: an 8x4 half (4 rows of 8) and a 4x8 half (8 rows of 4), as
// positions in the 8x8 block (decoder: ff_wmv2_scantableA, ff_wmv2_scantableB).
extern const uint8_t kScan8x4[32];
extern const uint8_t kScan4x8[32];
// The scan of a 4x4 quarter, as positions in the 8x8 block from the
// quarter's first sample (decoder: ff_vc1_simple_progressive_4x4_zz).
extern const uint8_t kScan4x4[16];
// TTMB, by (PQUANT > 4) + (PQUANT > 12): symbols 0..7 give the first coded
// block's type and the rest are sent per block, 8..15 the type of every
// block (decoder: ff_vc1_ttmb_codes/bits).
extern const Vlc kTtmb[3][16];
// TTBLK and the transform type (the TTMB symbol 0..7) each of its symbols
// stands for (decoder: ff_vc1_ttblk_codes/bits, ff_vc1_ttblk_to_tt).
extern const Vlc kTtblk[3][8];
extern const uint8_t kTtblkType[3][8];
// SUBBLKPAT of a 4x4 block, by the same table index: symbol p - 1 for the
// pattern p of its coded quarters, quarter 0 the highest of the four bits
// (decoder: ff_vc1_subblkpat_codes/bits).
extern const Vlc kSubblkPat[3][15];
extern const uint8_t kDcScale[32];
extern const int16_t kDcEdgePredictor[32];

}  // namespace rt::wmv3
