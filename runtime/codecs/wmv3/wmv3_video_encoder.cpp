// The WMV3 video encoder the writer opens. Each picture is coded at the
// level the stream's rate control chooses (rate_driven.h): PQINDEX 1 .. 31
// with the uniform quantiser, then coarser than that the non-uniform one
// (QUANTIZER explicit, each picture saying which); beyond the coarsest,
// where the bucket or the segment's plan has no room for the picture even
// there, a predicted picture keeps its vectors and codes no residual, past
// that it is skipped whole, and a key picture sends its DC alone. Each I
// picture's header carries the bucket's planned fullness.
//
// Every key picture starts a fresh core, so what a segment holds depends
// only on its own pictures: two encoders given the same pictures with key
// frames at the same places give the same packets, whatever each coded
// before, and a stream put together from segments of different encoders
// (lanes) decodes from each key frame on.
#include "runtime/codecs/wmv3/wmv3_video_encoder.h"

#include "runtime/codecs/open_new.h"
#include "runtime/codecs/rate_driven.h"
#include "runtime/codecs/wmv3/decision_hook.h"
#include "runtime/codecs/wmv3/rate_control.h"
#include "runtime/codecs/wmv3/wmv3_encoder.h"

#include <algorithm>
#include <climits>

namespace rt {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int kMaxSize = 4096;
constexpr int kPqIndices = 31;
// BF counts the buffer in these parts.
constexpr int kFullnessParts = 128;
// The threads a picture's rows are analysed on at most: beyond them the
// rows mostly wait for each other.
constexpr int kMostPictureThreads = 8;

// The non-uniform quantiser at a PQINDEX codes a picture in about as many
// bits as the uniform one at this many times the index (its levels lie
// half a step further out: more coefficients quantise to zero). At the
// same rate the uniform one shows more, so the non-uniform one is a level
// only where it is coarser than uniform PQINDEX 31: from 21 on.
constexpr double kNonUniformScale = 1.55;
constexpr int kFinestNonUniform = 21;

struct Quantiser {
  int pqIndex = 1;
  bool nonUniform = false;
  double Scale() const { return nonUniform ? kNonUniformScale * pqIndex : pqIndex; }
};

// The rate control's levels, finest first: PQINDEX 1 .. 31 uniform (the
// step is the index itself), then 21 .. 31 non-uniform. The half step is no
// level: between its index and the next it codes on the same curve of
// rate and quality, and the finer steps it would add where the ladder is
// already fine only unsettle the level's moves. The two levels beyond them
// (noise at a low rate) code the residual away: a predicted picture's
// macroblocks with their vectors alone, then all skipped (the picture before
// shown again); a key picture's DC alone, at PQINDEX 31, at either.
const std::vector<Quantiser>& Levels() {
  static const std::vector<Quantiser> levels = [] {
    std::vector<Quantiser> out;
    for (int pq = 1; pq <= kPqIndices; ++pq) out.push_back({pq, false});
    for (int pq = kFinestNonUniform; pq <= kPqIndices; ++pq) out.push_back({pq, true});
    return out;
  }();
  return levels;
}

std::vector<double> LevelScales() {
  std::vector<double> scales;
  for (const Quantiser& q : Levels()) scales.push_back(q.Scale());
  return scales;
}

// The fullness as BF carries it: the parts of the buffer it fills, rounded
// down (a decoder that trusts it waits no longer than it must).
int FullnessParts(double share) {
  return std::clamp(static_cast<int>(share * kFullnessParts), 0, kFullnessParts - 1);
}

// Every macroblock of a predicted picture skipped.
class SkipEverything final : public wmv3::DecisionHook {
 public:
  void Macroblock(int, int, wmv3::MbDecision& decision) override { decision.mode = wmv3::MbMode::kSkip; }
};

// Every macroblock of a predicted picture with its prediction alone: the
// searched vectors kept (an intra macroblock's too) and no residual, so the
// picture still moves as its source does.
class VectorsAlone final : public wmv3::DecisionHook {
 public:
  void Macroblock(int, int, wmv3::MbDecision& decision) override {
    if (decision.mode == wmv3::MbMode::kIntra) decision.mode = wmv3::MbMode::kInter;
    decision.residual = false;
  }
};

class Wmv3VideoEncoder final : public RateDrivenEncoder {
 public:
  HRESULT Open(const VideoEncoderConfig& config, bool simpleProfile) {
    if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2 ||
        config.width > kMaxSize || config.height > kMaxSize)
      return E_INVALIDARG;
    if (config.avgTimePerFrame <= 0 || config.bitrate == 0 || config.maxKeyFrameSpacing < 0) return E_INVALIDARG;
    settings_.width = config.width;
    settings_.height = config.height;
    settings_.pqIndex = Wmv3QuantiserFor(config);
    settings_.simpleProfile = simpleProfile;
    settings_.explicitQuantizer = true;
    // The core never adds a key picture by counting: the caller places them.
    settings_.keyInterval = INT_MAX;
    if (!wmv3::Encoder::Create(settings_)) return E_INVALIDARG;
    DriveBy(config, LevelScales(), true, true);
    return S_OK;
  }

  // Each picture's rows on several threads, the packets the same for any
  // count; a thread needs a row of its own.
  int MostPictureThreads() const override {
    return std::clamp((settings_.height + 15) / 16, 1, kMostPictureThreads);
  }
  void UsePictureThreads(int threads) override { settings_.threads = std::clamp(threads, 1, MostPictureThreads()); }

  std::vector<uint8_t> ExtraData() const override {
    const std::array<uint8_t, 4> header = wmv3::SequenceHeaderBytes(settings_);
    return std::vector<uint8_t>(header.begin(), header.end());
  }

 private:
  void Forget() override {
    core_.reset();
    lookCore_.reset();
  }

  // A key picture starts from nothing: a new core, its picture count,
  // rounding and key interval all at their start.
  HRESULT Code(bool side, const uint8_t* const planes[3], const int strides[3], int level, bool key,
               EncodedFrame& out) override {
    std::unique_ptr<wmv3::Encoder>& core = side ? lookCore_ : core_;
    if (key || !core) {
      core.reset();
      core = wmv3::Encoder::Create(settings_);
      if (!core) return E_FAIL;
    }
    const int scaled = static_cast<int>(Levels().size());
    const bool beyond = level >= scaled;
    const Quantiser q = beyond ? Quantiser{kPqIndices, false} : Levels()[static_cast<size_t>(level)];
    core->SetQuantiser(q.pqIndex, false, q.nonUniform);
    core->SetIntraDcOnly(key && beyond);
    core->SetBufferFullness(side ? 0 : fullness_);
    SkipEverything skip;
    VectorsAlone vectors;
    wmv3::DecisionHook* hook = nullptr;
    if (!key && beyond) hook = level == scaled ? static_cast<wmv3::DecisionHook*>(&vectors) : &skip;
    wmv3::EncodedPicture picture;
    core->Encode(planes, strides, key, hook, picture);
    out.data = std::move(picture.data);
    out.keyFrame = picture.key;
    return S_OK;
  }

  void PlannedFullness(double share) override { fullness_ = FullnessParts(share); }

  wmv3::EncoderSettings settings_;
  int fullness_ = 0;  // BF of the stream's next key picture
  std::unique_ptr<wmv3::Encoder> core_;      // the stream's pictures
  std::unique_ptr<wmv3::Encoder> lookCore_;  // the pictures before a segment, looked at on the side

};

}  // namespace

int Wmv3QuantiserFor(const VideoEncoderConfig& config) {
  if (config.width <= 0 || config.height <= 0 || config.avgTimePerFrame <= 0) return wmv3::FixedQuantiserFor(0);
  const double bitsPerPixel = double(config.bitrate) * double(config.avgTimePerFrame) /
                              (double(kUnitsPerSecond) * double(config.width) * double(config.height));
  return wmv3::FixedQuantiserFor(bitsPerPixel);
}

HRESULT CreateWmv3VideoEncoder(const VideoEncoderConfig& config, bool simpleProfile,
                               std::unique_ptr<VideoEncoder>& out) {
  return OpenNew<Wmv3VideoEncoder>(out, config, simpleProfile);
}

}  // namespace rt
