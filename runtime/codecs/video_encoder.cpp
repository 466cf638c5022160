// Video encoders over libavcodec's WMV2 and WMV1 encoders: one packet per
// frame, no reordering, a constant bit rate held by the encoder's rate
// control within the stream's buffer window.
#include "av_handles.h"
#include "codecs.h"
#include "open_new.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <climits>
#include <cstring>
#include <deque>
#include <new>

namespace rt {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int kLongestOwnInterval = 600;  // what the encoders accept

AVCodecID VideoCodecId(DWORD fourcc) {
  if (fourcc == kFourccWmv2) return AV_CODEC_ID_WMV2;
  if (fourcc == kFourccWmv1) return AV_CODEC_ID_WMV1;
  return AV_CODEC_ID_NONE;
}

// The WMV1 bitstream repeats the bit rate in each key frame, in whole units
// of 1024 bit/s, and whether pictures carry a per-macroblock table bit
// depends on it being above 50 * 1024. The encoder tests its exact bit rate,
// the decoder the rounded one: between the two (51201 to 52223 bit/s) they
// disagree and the pictures would not decode, so such a rate is run at
// 51200. (WMV2 carries that bit whatever the bit rate.)
int64_t EncoderBitrate(AVCodecID id, DWORD bitrate) {
  constexpr int64_t kTableThreshold = 50 * 1024;
  if (id == AV_CODEC_ID_WMV1 && bitrate > kTableThreshold && bitrate < kTableThreshold + 1024)
    return kTableThreshold;
  return bitrate;
}

class WmvEncoder final : public VideoEncoder {
 public:
  HRESULT Open(const VideoEncoderConfig& config) {
    AVCodecID id = VideoCodecId(config.fourcc);
    if (id == AV_CODEC_ID_NONE) return E_INVALIDARG;
    // The encoders work on whole chroma samples: even sizes only.
    if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2 ||
        config.width > 4096 || config.height > 4096)
      return E_INVALIDARG;
    if (config.avgTimePerFrame <= 0 || config.bitrate == 0 || config.maxKeyFrameSpacing < 0)
      return E_INVALIDARG;
    av::QuietLogOnce();
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) return E_FAIL;
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) return E_OUTOFMEMORY;
    AVCodecContext& c = *context_;
    c.width = config.width;
    c.height = config.height;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    // The frame time as a rational the encoder's headers can hold.
    int num = 0, den = 0;
    av_reduce(&num, &den, config.avgTimePerFrame, kUnitsPerSecond, 65535);
    if (num <= 0 || den <= 0) return E_INVALIDARG;
    c.time_base = AVRational{num, den};
    c.framerate = AVRational{den, num};
    c.bit_rate = EncoderBitrate(id, config.bitrate);
    // Constant bit rate: the peak is the average, within the buffer window.
    int64_t windowMs = config.bufferWindowMs ? config.bufferWindowMs : 1000;
    int64_t bufferBits = c.bit_rate * windowMs / 1000;
    if (bufferBits > INT_MAX) bufferBits = INT_MAX;
    c.rc_buffer_size = static_cast<int>(bufferBits);
    c.rc_max_rate = c.bit_rate;
    c.max_b_frames = 0;
    // Key frames come where the caller asks for them (the writer starts each
    // key frame interval with one) and where a cut makes one pay; the
    // encoder's own interval is the longest it takes, so it never adds one
    // a few pictures after a cut.
    c.gop_size = kLongestOwnInterval;
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) return E_INVALIDARG;
    avgTimePerFrame_ = config.avgTimePerFrame;
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return E_OUTOFMEMORY;
    frame_->format = c.pix_fmt;
    frame_->width = c.width;
    frame_->height = c.height;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
    return S_OK;
  }

  std::vector<uint8_t> ExtraData() const override {
    const uint8_t* p = context_->extradata;
    return p ? std::vector<uint8_t>(p, p + context_->extradata_size) : std::vector<uint8_t>{};
  }

  HRESULT Encode(const uint8_t* const planes[3], const int strides[3], int64_t presentationTime, bool keyFrame,
                 std::vector<EncodedFrame>& out) override {
    if (flushed_) return E_UNEXPECTED;
    if (!planes || !strides || !planes[0] || !planes[1] || !planes[2]) return E_POINTER;
    try {
      if (av_frame_make_writable(frame_.get()) < 0) return E_OUTOFMEMORY;
      CopyPlane(planes[0], strides[0], 0, context_->width, context_->height);
      CopyPlane(planes[1], strides[1], 1, context_->width / 2, context_->height / 2);
      CopyPlane(planes[2], strides[2], 2, context_->width / 2, context_->height / 2);
      frame_->pts = framesIn_++;
      // The picture's own type forces a key frame; left open, the encoder
      // chooses (a cut may still become one).
      frame_->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      // Frames leave in input order; their own times go with them.
      times_.push_back(presentationTime);
      if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return E_FAIL;
      return ReceivePackets(out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT Flush(std::vector<EncodedFrame>& out) override {
    if (flushed_) return S_OK;
    flushed_ = true;
    try {
      if (avcodec_send_frame(context_.get(), nullptr) < 0) return E_FAIL;
      return ReceivePackets(out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  void CopyPlane(const uint8_t* source, int stride, int plane, int width, int height) {
    uint8_t* target = frame_->data[plane];
    for (int y = 0; y < height; ++y)
      std::memcpy(target + static_cast<ptrdiff_t>(y) * frame_->linesize[plane],
                  source + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(width));
  }

  HRESULT ReceivePackets(std::vector<EncodedFrame>& out) {
    for (;;) {
      int r = avcodec_receive_packet(context_.get(), packet_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      EncodedFrame frame;
      frame.data.assign(packet_->data, packet_->data + packet_->size);
      frame.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      frame.duration = avgTimePerFrame_;
      if (!times_.empty()) {
        frame.presentationTime = times_.front();
        times_.pop_front();
      }
      av_packet_unref(packet_.get());
      out.push_back(std::move(frame));
    }
  }

  av::ContextPtr context_;
  av::FramePtr frame_;
  av::PacketPtr packet_;
  std::deque<int64_t> times_;  // presentation times of frames not yet out
  int64_t avgTimePerFrame_ = 0;
  int64_t framesIn_ = 0;
  bool flushed_ = false;
};

}  // namespace

HRESULT VideoEncoder::Create(const VideoEncoderConfig& config, std::unique_ptr<VideoEncoder>& out) {
  return OpenNew<WmvEncoder>(out, config);
}

}  // namespace rt
