// Our own WMV3 encoder core (progressive I and P pictures of the Simple and
// Main profiles): one picture in, one picture's bitstream out, and the
// reconstruction a decoder makes of it, sample for sample. It uses only
// tools both profiles allow: the uniform quantiser or per picture the
// non-uniform one, the half step, 8x8 transforms and in P pictures 8x4,
// 4x8 and 4x4 ones per block (VSTRANSFORM), overlap smoothing of intra
// block edges (OVERLAP), one vector per macroblock or one per luma block
// (mixed-vector pictures) with quarter-sample bicubic prediction; no loop
// filter, no B pictures.
#pragma once

#include "runtime/codecs/wmv3/decision_hook.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace rt::wmv3 {

struct PictureState;
class Wavefront;

// The most threads one encoder analyses a picture on.
inline constexpr int kMostThreads = 16;

// Whether the encoder uses the variable-size transform unless told: it
// pays on every moving content of the corpus.
inline constexpr bool kVariableTransformByDefault = true;
// Whether the encoder tries the 4x4 transform beside the 8x4 and 4x8 ones:
// it pays on the moving contents of the corpus, most on fine detail.
inline constexpr bool kTransform4x4ByDefault = true;
// Whether the sequence allows overlap smoothing (it applies to pictures at
// PQUANT 9 and above). Off: it gains on soft textures but loses on sharp
// synthetic edges and on noise.
inline constexpr bool kOverlapByDefault = false;
// Whether the encoder may give a macroblock four vectors unless told.
inline constexpr bool kFourMvByDefault = true;

struct EncoderSettings {
  int width = 0;   // 1 .. 4096
  int height = 0;  // 1 .. 4096
  int pqIndex = 8;  // 1 .. 31
  bool halfQp = false;  // the half step, for PQINDEX 1 .. 8
  int keyInterval = 1;  // a key picture every N pictures (1: every one)
  bool simpleProfile = false;  // PROFILE Simple, else Main
  int searchRange = 16;  // integer motion search, samples each way
  // VSTRANSFORM: inter blocks of P pictures may take an 8x4 or 4x8
  // transform, chosen per block.
  bool variableTransform = kVariableTransformByDefault;
  // With the variable-size transform, the encoder also weighs the 4x4
  // transform per block (a hook may force it either way).
  bool transform4x4 = kTransform4x4ByDefault;
  // OVERLAP: the decoder smooths the edges between intra blocks of every
  // picture at PQUANT 9 and above.
  bool overlap = kOverlapByDefault;
  // I pictures send every block's DC alone (each AC level zero): the least
  // a key picture can take, for one the stream's bucket has no room for.
  bool intraDcOnly = false;
  // What the I picture header's BF carries: the decoder's buffer fullness
  // before the picture, in 128ths of the buffer (0 .. 127).
  int bufferFullness = 0;
  // QUANTIZER explicit: each picture's PQUANTIZER says whether it is coded
  // with the non-uniform quantiser (`nonUniform`), else every picture is
  // uniform.
  bool explicitQuantizer = false;
  bool nonUniform = false;
  // Four vectors per macroblock (a mixed-vector P picture) where the
  // rate-distortion trial prefers them to one.
  bool fourMv = kFourMvByDefault;
  // The threads that analyse each picture, the caller's among them
  // (1 .. kMostThreads): the bytes and the reconstruction are the same for
  // any count.
  int threads = 1;
};

// A macroblock-aligned picture: visible width x height inside
// 16 * mbWidth x 16 * mbHeight luma samples, 4:2:0.
struct Frame {
  int width = 0, height = 0;
  int mbWidth = 0, mbHeight = 0;
  std::vector<uint8_t> y, u, v;
  int LumaStride() const { return 16 * mbWidth; }
  int ChromaStride() const { return 8 * mbWidth; }
};

struct EncodedPicture {
  std::vector<uint8_t> data;
  bool key = false;
  int skipped = 0, intra = 0, inter = 0;  // macroblocks of each kind
  int escapes[3] = {0, 0, 0};  // AC coefficients sent with escape mode 1, 2, 3
  int acPredicted = 0;  // intra macroblocks sent with AC prediction
  int skipPlane = -1;   // P: the skip plane's mode (SkipPlaneMode)
  bool skipPlaneInverted = false;
  int fourMv = 0;           // P: macroblocks with four vectors (skipped ones too)
  int fourMvPlane = -1;     // P with any: the four-vector plane's mode
};

class Encoder {
 public:
  // Null when the settings are out of range.
  static std::unique_ptr<Encoder> Create(const EncoderSettings& settings);
  ~Encoder();

  // The 4 bytes of the sequence header (the format block's codec data).
  std::array<uint8_t, 4> SequenceHeader() const;

  // Codes the next picture, given as visible I420 planes. forceKey makes it
  // an I picture and restarts the key interval there; hook, when not null,
  // may overrule the encoder's decisions in it.
  void Encode(const uint8_t* const planes[3], const int strides[3], bool forceKey, DecisionHook* hook,
              EncodedPicture& out);

  // The PQINDEX (1 .. 31) the next pictures are coded at, in place of the
  // settings' (each picture's header carries its own).
  void SetQuantiser(int pqIndex);
  // With the half step (PQINDEX 1 .. 8) and, with QUANTIZER explicit, the
  // non-uniform quantiser or not.
  void SetQuantiser(int pqIndex, bool halfQp, bool nonUniform);
  // Whether the next I pictures send their DC alone, and the buffer
  // fullness their headers carry (EncoderSettings).
  void SetIntraDcOnly(bool on);
  void SetBufferFullness(int fullness);

  // The decoder's picture after the last Encode (macroblock-aligned).
  const Frame& Reconstruction() const;

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

 private:
  Encoder(std::unique_ptr<PictureState> state, std::unique_ptr<Wavefront> rows);
  std::unique_ptr<PictureState> state_;
  std::unique_ptr<Wavefront> rows_;  // null for one thread
};

// The sequence header for these tools (PROFILE, FASTUVMC 1, RES_FASTTX and
// RES_RTM_FLAG 1, QUANTIZER uniform or explicit, VSTRANSFORM and OVERLAP as the
// settings say, everything else off); the first form for the default tools.
std::array<uint8_t, 4> SequenceHeaderBytes(bool simpleProfile);
std::array<uint8_t, 4> SequenceHeaderBytes(const EncoderSettings& settings);

}  // namespace rt::wmv3
