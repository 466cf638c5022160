// Our own WMV3 encoder core (progressive I and P pictures of the Simple and
// Main profiles): one picture in, one picture's bitstream out, and the
// reconstruction a decoder makes of it, sample for sample. It uses only
// tools both profiles allow: uniform quantiser, 8x8 transforms, one vector
// per macroblock with quarter-sample bicubic prediction; no loop filter, no
// overlap smoothing, no B pictures.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace rt::wmv3 {

struct EncoderSettings {
  int width = 0;   // 1 .. 4096
  int height = 0;  // 1 .. 4096
  int pqIndex = 8;  // 1 .. 31
  bool halfQp = false;  // the half step, for PQINDEX 1 .. 8
  int keyInterval = 1;  // a key picture every N pictures (1: every one)
  bool simpleProfile = false;  // PROFILE Simple, else Main
  int searchRange = 16;  // integer motion search, samples each way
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

// Decisions a test may force; anything left at its default is the encoder's.
enum class MbMode : uint8_t { kAuto, kSkip, kInter, kIntra };
struct MbChoice {
  MbMode mode = MbMode::kAuto;
  bool forceVector = false;  // kInter: code exactly this vector (quarter samples)
  int mvX = 0, mvY = 0;
  int acPred = -1;  // intra: -1 by cost, 0 off, 1 on
};
struct PictureChoices {
  int type = -1;       // -1 by the key interval; 0 I, 1 P
  int acTable = -1;    // TRANSACFRM 0..2
  int acTable2 = -1;   // TRANSACFRM2 0..2 (I pictures)
  int dcTable = -1;    // TRANSDCTAB 0..1
  int mvTable = -1;    // MVTAB 0..3 (P)
  int cbpTable = -1;   // CBPTAB 0..3 (P)
  int skipPlane = -1;  // -1 the smallest; 0 raw, 1 row skip, 2 column skip, 3 Norm-2,
                       // 4 Norm-6, 5 Diff-2, 6 Diff-6 (P)
  int acPred = -1;     // -1 by cost, 0 off, 1 on, for every intra macroblock
  std::vector<MbChoice> mbs;  // empty, or mbWidth * mbHeight in raster order
};

struct EncodedPicture {
  std::vector<uint8_t> data;
  bool key = false;
  int skipped = 0, intra = 0, inter = 0;  // macroblocks of each kind
  int escapes[3] = {0, 0, 0};  // AC coefficients sent with escape mode 1, 2, 3
  int acPredicted = 0;  // intra macroblocks sent with AC prediction
  int skipPlane = -1;   // P: the skip plane's mode, as PictureChoices numbers them
  bool skipPlaneInverted = false;
};

class Encoder {
 public:
  // Null when the settings are out of range.
  static std::unique_ptr<Encoder> Create(const EncoderSettings& settings);
  ~Encoder();

  // The 4 bytes of the sequence header (the format block's codec data).
  std::array<uint8_t, 4> SequenceHeader() const;

  // Codes the next picture, given as visible I420 planes. forceKey makes it
  // an I picture and restarts the key interval there.
  void Encode(const uint8_t* const planes[3], const int strides[3], bool forceKey,
              const PictureChoices* choices, EncodedPicture& out);

  // The decoder's picture after the last Encode (macroblock-aligned).
  const Frame& Reconstruction() const;

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

 private:
  struct State;
  explicit Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The sequence header for these tools (PROFILE, FASTUVMC 1, RES_FASTTX and
// RES_RTM_FLAG 1, uniform quantiser, everything else off).
std::array<uint8_t, 4> SequenceHeaderBytes(bool simpleProfile);

}  // namespace rt::wmv3
