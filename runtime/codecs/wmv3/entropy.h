// Entropy coding: the variable-length codes of the macroblock layer (DC
// differentials, run-level AC coefficients with their escapes, vector
// differentials, coded-block patterns) and the bit planes of the picture
// layer. Each writer works on a BitWriter or on a BitCounter, so the table
// choices count exactly the bits the picture will take.
#pragma once

#include "runtime/codecs/wmv3/bit_writer.h"
#include "runtime/codecs/wmv3/picture_state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt::wmv3 {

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

// The largest DC differential the escape can carry.
int MaxDcDiff(int pq);

// A plane of one bit per macroblock, raster order.
struct SkipPlane {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  int At(int x, int y) const { return bits[size_t(y) * width + x]; }
};

// decode012: 0 -> "0", 1 -> "10", 2 -> "11".
template <class Sink>
void Put012(Sink& w, int v);

// INVERT, IMODE and the plane's bits (none for raw: those go in the
// macroblocks).
template <class Sink>
void PutPlane(Sink& w, const SkipPlane& plane, int mode, bool invert);

// One macroblock of an I or a P picture, as the analysis left it.
template <class Sink>
void PutIMb(Sink& w, const PictureState& s, int mbX, int mbY, const MbData& mb, const Tables& t, EscapeState& esc);
template <class Sink>
void PutPMb(Sink& w, const PictureState& s, const MbData& mb, const Tables& t, EscapeState& esc);

// The AC coding sets of TRANSACFRM (or TRANSACFRM2) index `index`.
int IntraSet(int index, int pqIndex);
int InterSet(int index, int pqIndex);
// The bits of a coded block's AC levels in coding set `set`.
size_t BlockAcBits(const BlockData& bd, int set, EscapeState& esc);
// The TTMB and TTBLK tables a P picture's PQUANT selects.
inline int TransformTableIndex(int pq) { return (pq > 4) + (pq > 12); }
// The SUBBLKPAT code of a 4x4 block whose coded quarters are `quarters`
// (bit q for quarter q, at least one).
const Vlc& SubBlockPatternCode(int pq, uint8_t quarters);
inline size_t SubBlockPatternBits(int pq, uint8_t quarters) { return SubBlockPatternCode(pq, quarters).len; }
// What the picture's first escape-3 coefficient adds: the field sizes.
int EscapeHeaderBits(int pq);

// The table choice counts each table's bits from the symbols it codes
// alone: every other part of the picture costs the same whichever index is
// chosen. The AC coefficients of the coded blocks are collected once as
// (last, run, level) events, by the kind of set that codes them (the intra
// sets for intra luma blocks, the inter sets for the rest).
struct AcEvents {
  std::vector<uint32_t> intraKind, interKind;
};
void CollectAcEvents(const PictureState& s, AcEvents& out);
// The bits of the events in coding set `set`, the escape-3 field sizes
// left out; escape3 tells whether any event needs them.
size_t AcBits(const std::vector<uint32_t>& events, int set, int pq, bool& escape3);
// The DC differentials of the intra macroblocks, the vector data of the
// coded P macroblocks, and their coded-block patterns, in one table.
size_t DcBits(const PictureState& s, int table);
size_t MvBits(const PictureState& s, int table);
size_t CbpBits(const PictureState& s, int table);

}  // namespace rt::wmv3
