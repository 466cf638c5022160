// The WMV3 encoder core. Each picture is first analysed in raster order
// (every prediction a decoder makes is causal, so decisions, levels and the
// reconstruction are settled there: mode_decision.cpp, intra.cpp,
// inter.cpp, motion_search.cpp), then the picture layer chooses the code
// tables by counting bits and writes the picture (picture_layer.cpp,
// entropy.cpp).
#include "runtime/codecs/wmv3/wmv3_encoder.h"

#include "runtime/codecs/wmv3/bit_writer.h"
#include "runtime/codecs/wmv3/picture_state.h"
#include "runtime/codecs/wmv3/tuning.h"
#include "runtime/codecs/wmv3/wavefront.h"

#include <algorithm>
#include <utility>

namespace rt::wmv3 {
namespace {

constexpr int kMaxSize = 4096;

}  // namespace

std::unique_ptr<Encoder> Encoder::Create(const EncoderSettings& s) {
  if (s.width < 1 || s.width > kMaxSize || s.height < 1 || s.height > kMaxSize) return nullptr;
  if (s.pqIndex < 1 || s.pqIndex > 31 || s.keyInterval < 1 || s.searchRange < 0) return nullptr;
  if (s.bufferFullness < 0 || s.bufferFullness > 127) return nullptr;
  if (s.threads < 1 || s.threads > kMostThreads) return nullptr;
  auto state = std::make_unique<PictureState>();
  state->settings = s;
  state->settings.searchRange = std::min(s.searchRange, kMaxSearchRange);
  state->mbWidth = (s.width + 15) / 16;
  state->mbHeight = (s.height + 15) / 16;
  state->AllocFrame(state->source);
  state->AllocFrame(state->recon);
  state->AllocFrame(state->reference);
  if (s.overlap)
    for (int p = 0; p < 3; ++p) {
      const size_t samples = size_t(p ? 64 : 256) * state->mbWidth * state->mbHeight;
      state->intraSamples[p].assign(samples, 0);
      state->prefiltered[p].assign(samples, 0);
    }
  // More threads than rows would only wait.
  const int threads = std::min(s.threads, state->mbHeight);
  state->rowScratch.resize(size_t(threads));
  std::unique_ptr<Wavefront> rows;
  if (threads > 1) rows = std::make_unique<Wavefront>(threads, state->mbHeight);
  return std::unique_ptr<Encoder>(new Encoder(std::move(state), std::move(rows)));
}

Encoder::Encoder(std::unique_ptr<PictureState> state, std::unique_ptr<Wavefront> rows)
    : state_(std::move(state)), rows_(std::move(rows)) {}
Encoder::~Encoder() = default;

std::array<uint8_t, 4> Encoder::SequenceHeader() const { return SequenceHeaderBytes(state_->settings); }

const Frame& Encoder::Reconstruction() const { return state_->recon; }

void Encoder::SetQuantiser(int pqIndex) { state_->settings.pqIndex = std::clamp(pqIndex, 1, 31); }

void Encoder::SetQuantiser(int pqIndex, bool halfQp, bool nonUniform) {
  SetQuantiser(pqIndex);
  state_->settings.halfQp = halfQp;
  state_->settings.nonUniform = nonUniform;
}

void Encoder::SetIntraDcOnly(bool on) { state_->settings.intraDcOnly = on; }

void Encoder::SetBufferFullness(int fullness) { state_->settings.bufferFullness = std::clamp(fullness, 0, 127); }

void Encoder::Encode(const uint8_t* const planes[3], const int strides[3], bool forceKey, DecisionHook* hook,
                     EncodedPicture& out) {
  PictureState& s = *state_;
  s.LoadSource(planes, strides);
  bool key = forceKey || s.pictures == 0 || s.sinceKey >= s.settings.keyInterval;
  if (hook && s.pictures > 0) hook->PictureType(key);
  if (key) s.sinceKey = 0;
  ++s.sinceKey;
  std::swap(s.reference, s.recon);
  if (key) {
    s.previousMvX.clear();
    s.previousMvY.clear();
  } else if (!s.mvX.empty() && s.pictures > 0) {
    s.previousMvX.swap(s.mvX);
    s.previousMvY.swap(s.mvY);
  }
  s.ResetGrids();
  s.ChooseQuantiser(key);
  if (s.OverlapOn()) s.PrefilterSource(key);
  out = EncodedPicture{};
  out.key = key;
  BitWriter w;
  if (key) {
    s.rnd = 1;
    s.AnalyseIPicture(hook, rows_.get());
    if (s.OverlapOn()) s.SmoothIntraEdges();
    s.WriteI(hook, w);
    out.intra = s.mbWidth * s.mbHeight;
  } else {
    s.rnd ^= 1;
    s.PrepareReference();
    s.AnalysePPicture(hook, rows_.get());
    if (s.OverlapOn()) s.SmoothIntraEdges();
    for (const MbData& mb : s.mbs)
      (mb.mode == MbMode::kSkip ? out.skipped : mb.mode == MbMode::kIntra ? out.intra : out.inter)++;
    s.WriteP(hook, w);
    out.skipPlane = s.planeMode;
    out.skipPlaneInverted = s.planeInverted;
    out.fourMvPlane = s.fourMvPlaneMode;
    for (const MbData& mb : s.mbs) out.fourMv += mb.fourMv;
  }
  std::copy(s.escapes, s.escapes + 3, out.escapes);
  for (const MbData& mb : s.mbs) out.acPredicted += mb.mode == MbMode::kIntra && mb.acPred;
  out.data = w.Bytes();
  ++s.pictures;
}

}  // namespace rt::wmv3
