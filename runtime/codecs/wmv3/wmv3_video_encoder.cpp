// The WMV3 video encoder the writer opens. Rate control is not there yet:
// the whole stream is coded at one quantiser, chosen from the bits each
// picture element may take.
//
// Every key picture starts a fresh core, so what a segment holds depends
// only on its own pictures: two encoders given the same pictures with key
// frames at the same places give the same packets, whatever each coded
// before, and a stream put together from segments of different encoders
// (lanes) decodes from each key frame on.
#include "runtime/codecs/wmv3/wmv3_video_encoder.h"

#include "runtime/codecs/open_new.h"
#include "runtime/codecs/wmv3/rate_control.h"
#include "runtime/codecs/wmv3/wmv3_encoder.h"

#include <climits>
#include <new>

namespace rt {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int kMaxSize = 4096;

class Wmv3VideoEncoder final : public VideoEncoder {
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
    // The core never adds a key picture by counting: the caller places them.
    settings_.keyInterval = INT_MAX;
    avgTimePerFrame_ = config.avgTimePerFrame;
    if (!wmv3::Encoder::Create(settings_)) return E_INVALIDARG;
    return S_OK;
  }

  std::vector<uint8_t> ExtraData() const override {
    const std::array<uint8_t, 4> header = wmv3::SequenceHeaderBytes(settings_.simpleProfile);
    return std::vector<uint8_t>(header.begin(), header.end());
  }

  HRESULT Encode(const uint8_t* const planes[3], const int strides[3], int64_t presentationTime, bool keyFrame,
                 std::vector<EncodedFrame>& out) override {
    if (flushed_) return E_UNEXPECTED;
    if (!planes || !strides || !planes[0] || !planes[1] || !planes[2]) return E_POINTER;
    try {
      // A key picture starts from nothing: a new core, its picture count,
      // rounding and key interval all at their start.
      if (keyFrame || !core_) {
        core_.reset();
        core_ = wmv3::Encoder::Create(settings_);
        if (!core_) return E_FAIL;
      }
      wmv3::EncodedPicture picture;
      core_->Encode(planes, strides, keyFrame, nullptr, picture);
      EncodedFrame frame;
      frame.data = std::move(picture.data);
      frame.presentationTime = presentationTime;
      frame.duration = avgTimePerFrame_;
      frame.keyFrame = picture.key;
      out.push_back(std::move(frame));
      return S_OK;
    } catch (const std::bad_alloc&) {
      // The next picture must not lean on a half-coded one.
      core_.reset();
      return E_OUTOFMEMORY;
    }
  }

  // Each key picture starts a fresh core: nothing before it counts.
  VideoWarmUp WarmUp() const override { return VideoWarmUp{}; }

  HRESULT Flush(std::vector<EncodedFrame>&) override {
    // Pictures leave as they are coded: nothing is held back.
    flushed_ = true;
    return S_OK;
  }

 private:
  wmv3::EncoderSettings settings_;
  std::unique_ptr<wmv3::Encoder> core_;
  int64_t avgTimePerFrame_ = 0;
  bool flushed_ = false;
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
