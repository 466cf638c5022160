#include "runtime/codecs/rate_driven.h"

#include "platform/hresult_flow.h"
#include "runtime/codecs/picture_measures.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace rt {
namespace {

// A key picture coded at a level this far from what its own size then asks
// for is coded again (it starts a fresh coder, so that costs nothing else).
constexpr int kRecodeLevels = 2;
// The pictures before each segment coded on the side to learn what its
// pictures cost: a key picture and a predicted one at the eighth level
// (mid-range), and one more at the sixteenth, which shows how fast the bits
// fall with the level.
constexpr int kLookLevels[RateDrivenPictures::kLookPictures] = {7, 7, 15};

RateControlConfig RateConfigOf(const VideoEncoderConfig& config, std::vector<double> scales, bool beyondCoarsest,
                               bool vectorsOnly) {
  RateControlConfig rate;
  rate.bitrate = config.bitrate;
  rate.bufferMs = config.bufferWindowMs ? config.bufferWindowMs : 1000;
  rate.frameTime = config.avgTimePerFrame;
  rate.scales = std::move(scales);
  rate.macroblocks = int64_t{(config.width + 15) / 16} * ((config.height + 15) / 16);
  rate.beyondCoarsest = beyondCoarsest;
  rate.predictedVectorsOnly = vectorsOnly;
  return rate;
}

double Bits(const EncodedFrame& frame) { return 8.0 * static_cast<double>(frame.data.size()); }

}  // namespace

RateDrivenPictures::RateDrivenPictures(const VideoEncoderConfig& config, std::vector<double> scales,
                                       bool beyondCoarsest, bool vectorsOnly)
    : width_(config.width),
      height_(config.height),
      frameTime_(config.avgTimePerFrame),
      scales_(scales),
      rate_(RateConfigOf(config, std::move(scales), beyondCoarsest, vectorsOnly)),
      lookedBefore_(static_cast<size_t>(config.width) * static_cast<size_t>((config.height + 1) / 2)),
      codedBefore_(lookedBefore_.size()) {
  rate_.StartSegment(0, kDefaultKeyFrameSpacing);
}

double RateDrivenPictures::Differs(const uint8_t* luma, int stride, std::vector<uint8_t>& before, bool& hasBefore) {
  if (hasBefore) return PredictedComplexityAndKeep(luma, stride, before.data(), width_, height_);
  KeepEveryOtherRow(luma, stride, width_, height_, before.data());
  hasBefore = true;
  return -1;
}

void RateDrivenPictures::StartSegment(int64_t start, int64_t end) {
  rate_.StartSegment(start, end);
  if (look_.pictures == kLookPictures) rate_.Prime(LookedPriors());
  look_ = Looked{};
  // The picture before the segment's first is the last one looked at; not
  // shown any, the segment knows none (what this lane coded before is
  // another segment's).
  std::swap(codedBefore_, lookedBefore_);
  hasCodedBefore_ = hasLookedBefore_;
  hasLookedBefore_ = false;
  startsSegment_ = true;
}

RateControl::Priors RateDrivenPictures::LookedPriors() const {
  RateControl::Priors priors;
  priors.keyCoefficient = look_.key;
  priors.finerLevel = kLookLevels[1];
  priors.coarserLevel = kLookLevels[2];
  priors.finerBits = look_.bits[1];
  priors.coarserBits = look_.bits[2];
  priors.predictedComplexity = std::max(look_.difference / 2, 1.0);
  return priors;
}

HRESULT RateDrivenPictures::Look(Coder& coder, const uint8_t* const planes[3], const int strides[3]) {
  const int64_t n = look_.pictures;
  if (n >= kLookPictures || static_cast<size_t>(kLookLevels[n]) >= scales_.size()) return S_OK;
  const bool key = n == 0;
  const double difference = Differs(planes[0], strides[0], lookedBefore_, hasLookedBefore_);
  EncodedFrame frame;
  RETURN_IF_FAILED(coder.Code(true, planes, strides, kLookLevels[n], key, frame));
  ++look_.pictures;
  if (key) {
    look_.key = Bits(frame) * Scale(kLookLevels[0]) / KeyComplexity(planes[0], strides[0], width_, height_);
  } else {
    look_.bits[n] = Bits(frame);
    look_.difference += std::max(difference, 1.0);
  }
  return S_OK;
}

HRESULT RateDrivenPictures::Encode(Coder& coder, const uint8_t* const planes[3], const int strides[3], int64_t time,
                                   bool keyFrame, EncodedFrame& out) {
  // The first picture has nothing to be predicted from.
  keyFrame = keyFrame || pictures_ == 0;
  const PictureKind kind = keyFrame ? PictureKind::Key : PictureKind::Predicted;
  // A cut's difference says how far the scene moved, not how the new one
  // moves on: only a segment's first key picture is told it.
  const bool atCut = keyFrame && !startsSegment_;
  startsSegment_ = false;
  const double difference = Differs(planes[0], strides[0], codedBefore_, hasCodedBefore_);
  const double complexity =
      keyFrame ? KeyComplexity(planes[0], strides[0], width_, height_) : std::max(difference, 1.0);
  if (keyFrame) rate_.KeyPictureDiffers(atCut ? -1 : difference);
  int level = rate_.ChooseLevel(kind, complexity, time);
  if (keyFrame) coder.PlannedFullness(rate_.Bucket().FullnessAt(time) / rate_.Bucket().Size());
  RETURN_IF_FAILED(coder.Code(false, planes, strides, level, keyFrame, out));
  rate_.Learn(kind, complexity, level, Bits(out));
  if (keyFrame) {
    const int asked = rate_.ChooseLevel(kind, complexity, time);
    if (std::abs(asked - level) >= kRecodeLevels || (asked > level && rate_.Overflows(Bits(out), time))) {
      level = asked;
      RETURN_IF_FAILED(coder.Code(false, planes, strides, level, keyFrame, out));
      rate_.Learn(kind, complexity, level, Bits(out));
    }
  }
  rate_.Account(Bits(out), time);
  out.presentationTime = time;
  out.duration = frameTime_;
  ++pictures_;
  return S_OK;
}

void RateDrivenEncoder::DriveBy(const VideoEncoderConfig& config, std::vector<double> scales, bool beyondCoarsest,
                                bool vectorsOnly) {
  pictures_ = std::make_unique<RateDrivenPictures>(config, std::move(scales), beyondCoarsest, vectorsOnly);
}

namespace {
bool HasPlanes(const uint8_t* const planes[3], const int strides[3]) {
  return planes && strides && planes[0] && planes[1] && planes[2];
}
}  // namespace

HRESULT RateDrivenEncoder::Look(const uint8_t* const planes[3], const int strides[3]) {
  if (!HasPlanes(planes, strides)) return E_POINTER;
  try {
    return pictures_->Look(*this, planes, strides);
  } catch (const std::bad_alloc&) {
    Forget();
    return E_OUTOFMEMORY;
  }
}

HRESULT RateDrivenEncoder::Encode(const uint8_t* const planes[3], const int strides[3], int64_t presentationTime,
                                  bool keyFrame, std::vector<EncodedFrame>& out) {
  if (flushed_) return E_UNEXPECTED;
  if (!HasPlanes(planes, strides)) return E_POINTER;
  try {
    EncodedFrame frame;
    RETURN_IF_FAILED(pictures_->Encode(*this, planes, strides, presentationTime, keyFrame, frame));
    out.push_back(std::move(frame));
    return S_OK;
  } catch (const std::bad_alloc&) {
    Forget();
    return E_OUTOFMEMORY;
  }
}

HRESULT RateDrivenEncoder::Flush(std::vector<EncodedFrame>&) {
  flushed_ = true;
  return S_OK;
}

}  // namespace rt
