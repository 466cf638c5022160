// Video encoders over libavcodec's WMV2 and WMV1 encoders: one packet per
// frame, no reordering, the stream's declared rate and buffer held by our
// own rate control (rate_control.h).
#include "runtime/codecs/av_handles.h"
#include "runtime/codecs/codecs.h"
#include "runtime/codecs/open_new.h"
#include "runtime/codecs/rate_driven.h"
#include "platform/hresult_flow.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

namespace rt {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int kLongestOwnInterval = 600;  // what the encoders accept
constexpr int kNoOwnCuts = 1000000000;    // a scene-change threshold no picture reaches
// The edge the encoders draw around each of their own pictures, in samples.
constexpr int kEncoderEdge = 16;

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

// The levels the rate control chooses from: the quantisers 1 to 31, and
// beyond the coarsest, where a picture still costs more than the bucket
// admits, further savings: lone coefficients dropped (the elimination
// thresholds), then the picture softened a little before it is coded, in
// steps. A picture is never skipped: every one is coded.
constexpr int kCoarsestQuantiser = 31;
constexpr int kEliminationThreshold = 6;
constexpr int kSofteningSteps = 3;
constexpr int kLevels = kCoarsestQuantiser + 1 + kSofteningSteps;
// What each saving beyond quantiser 31 is taken to be worth, as a quantiser
// scale (the rate control learns the rest from what the pictures take).
constexpr double kSavingScales[1 + kSofteningSteps] = {36, 42, 50, 60};
// Bits per picture element at which the encoder's noise reduction starts:
// below it, detail that would cost the quantiser 31 goes first.
constexpr double kNoiseReductionBitsPerPixel = 0.05;
constexpr int kNoiseReduction = 4000;

std::vector<double> LevelScales() {
  std::vector<double> scales;
  for (int q = 1; q <= kCoarsestQuantiser; ++q) scales.push_back(q);
  for (double scale : kSavingScales) scales.push_back(scale);
  return scales;
}

// A gentle low-pass of one plane into another: [1 2 1] / 4 across and down,
// mixed with the picture by `weight` (of 4).
void Soften(const uint8_t* source, int stride, uint8_t* target, int targetStride, int width, int height, int weight,
            std::vector<uint16_t>& rows) {
  rows.resize(static_cast<size_t>(width) * 3);
  uint16_t* across[3] = {rows.data(), rows.data() + width, rows.data() + 2 * width};
  auto filterRow = [&](int y, uint16_t* out) {
    const uint8_t* r = source + static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * stride;
    out[0] = static_cast<uint16_t>(3 * r[0] + r[std::min(1, width - 1)]);
    for (int x = 1; x < width - 1; ++x) out[x] = static_cast<uint16_t>(r[x - 1] + 2 * r[x] + r[x + 1]);
    if (width > 1) out[width - 1] = static_cast<uint16_t>(r[width - 2] + 3 * r[width - 1]);
  };
  filterRow(-1, across[0]);
  filterRow(0, across[1]);
  for (int y = 0; y < height; ++y) {
    filterRow(y + 1, across[2]);
    const uint8_t* original = source + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* out = target + static_cast<ptrdiff_t>(y) * targetStride;
    for (int x = 0; x < width; ++x) {
      const int low = (across[0][x] + 2 * across[1][x] + across[2][x] + 8) >> 4;
      out[x] = static_cast<uint8_t>((low * weight + original[x] * (4 - weight) + 2) >> 2);
    }
    std::rotate(across, across + 1, across + 3);
  }
}

// Kept in step for a codec context: the frames it takes turns with, and the
// options it was last given.
struct CodecState {
  av::ContextPtr context;
  av::FramePtr frames[2];
  int64_t turn = 0;
  int64_t pictures = 0;  // coded since it was opened
  bool eliminating = false;
};

// Each picture is coded at the quantiser the stream's rate control chooses
// (a fixed-quantiser encoder, the picture's own quality). Every key frame
// starts a fresh encoder: what a segment holds depends on its own pictures
// alone, and a key picture that missed its size is coded once more.
class WmvEncoder final : public RateDrivenEncoder {
 public:
  HRESULT Open(const VideoEncoderConfig& config, const CodecRow& row) {
    const auto id = static_cast<AVCodecID>(row.avCodecId);
    if (id == AV_CODEC_ID_NONE) return E_INVALIDARG;
    // The encoders work on whole chroma samples: even sizes only.
    if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2 ||
        config.width > 4096 || config.height > 4096)
      return E_INVALIDARG;
    if (config.avgTimePerFrame <= 0 || config.bitrate == 0 || config.maxKeyFrameSpacing < 0)
      return E_INVALIDARG;
    av::QuietLogOnce();
    codec_ = avcodec_find_encoder(id);
    if (!codec_) return E_FAIL;
    id_ = id;
    config_ = config;
    // The frame time as a rational the encoder's headers can hold.
    av_reduce(&timeNum_, &timeDen_, config.avgTimePerFrame, kUnitsPerSecond, 65535);
    if (timeNum_ <= 0 || timeDen_ <= 0) return E_INVALIDARG;
    packet_.reset(av_packet_alloc());
    if (!packet_) return E_OUTOFMEMORY;
    RETURN_IF_FAILED(OpenContext(coder_));
    DriveBy(config, LevelScales());
    return S_OK;
  }

  std::vector<uint8_t> ExtraData() const override {
    const AVCodecContext& c = *coder_.context;
    return c.extradata ? std::vector<uint8_t>(c.extradata, c.extradata + c.extradata_size) : std::vector<uint8_t>{};
  }

 private:
  HRESULT Code(bool side, const uint8_t* const planes[3], const int strides[3], int level, bool key,
               EncodedFrame& out) override {
    return EncodeAt(side ? lookCoder_ : coder_, planes, strides, level, key, out);
  }

  HRESULT OpenContext(CodecState& coder) {
    coder.context.reset(avcodec_alloc_context3(codec_));
    if (!coder.context) return E_OUTOFMEMORY;
    AVCodecContext& c = *coder.context;
    c.width = config_.width;
    c.height = config_.height;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = AVRational{timeNum_, timeDen_};
    c.framerate = AVRational{timeDen_, timeNum_};
    // The bitstream carries the bit rate; the pictures' own quantisers
    // decide what they take.
    c.bit_rate = EncoderBitrate(id_, config_.bitrate);
    c.flags |= AV_CODEC_FLAG_QSCALE;
    c.max_b_frames = 0;
    c.qmin = 1;
    c.qmax = kCoarsestQuantiser;
    const double bitsPerPixel = static_cast<double>(config_.bitrate) * static_cast<double>(config_.avgTimePerFrame) /
                                (static_cast<double>(kUnitsPerSecond) * config_.width * config_.height);
    if (bitsPerPixel < kNoiseReductionBitsPerPixel)
      av_opt_set_int(c.priv_data, "noise_reduction", kNoiseReduction, 0);
    // Key frames come only where the caller asks for them (the encoder's
    // own cut detection is off; its own interval the longest it takes).
    av_opt_set_int(c.priv_data, "sc_threshold", kNoOwnCuts, 0);
    c.gop_size = kLongestOwnInterval;
    if (avcodec_open2(coder.context.get(), codec_, nullptr) < 0) return E_INVALIDARG;
    coder.eliminating = false;
    coder.pictures = 0;
    for (av::FramePtr& frame : coder.frames) {
      if (frame) continue;
      frame.reset(av_frame_alloc());
      if (!frame || !AllocateFrame(c, *frame)) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // One picture at `level`, its one packet into `frame`. A key picture
  // starts a fresh encoder.
  HRESULT EncodeAt(CodecState& coder, const uint8_t* const planes[3], const int strides[3], int level, bool keyFrame,
                   EncodedFrame& frame) {
    if (!coder.context || (keyFrame && coder.pictures > 0)) RETURN_IF_FAILED(OpenContext(coder));
    AVCodecContext& c = *coder.context;
    const bool eliminate = level >= kCoarsestQuantiser;
    if (eliminate != coder.eliminating) {
      const int threshold = eliminate ? kEliminationThreshold : 0;
      av_opt_set_int(c.priv_data, "luma_elim_threshold", threshold, 0);
      av_opt_set_int(c.priv_data, "chroma_elim_threshold", threshold, 0);
      coder.eliminating = eliminate;
    }
    softening_ = std::max(level - kCoarsestQuantiser, 0);
    // The encoder may keep the last picture until the next one comes in:
    // the two frames take turns, so neither is copied to be written.
    AVFrame& input = *coder.frames[coder.turn++ % 2];
    if (!av_frame_is_writable(&input)) {
      av_frame_unref(&input);
      if (!AllocateFrame(c, input)) return E_OUTOFMEMORY;
    }
    CopyPlane(input, planes[0], strides[0], 0, config_.width, config_.height);
    CopyPlane(input, planes[1], strides[1], 1, config_.width / 2, config_.height / 2);
    CopyPlane(input, planes[2], strides[2], 2, config_.width / 2, config_.height / 2);
    input.pts = coder.pictures++;
    input.pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    input.quality = (std::min(level, kCoarsestQuantiser - 1) + 1) * FF_QP2LAMBDA;
    if (avcodec_send_frame(&c, &input) < 0) return E_FAIL;
    const int r = avcodec_receive_packet(&c, packet_.get());
    if (r < 0) return E_FAIL;
    frame.data.assign(packet_->data, packet_->data + packet_->size);
    frame.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_.get());
    return S_OK;
  }

  // A frame laid out as the encoder lays out its own pictures (rows as long
  // as those of a picture with the edges it draws around its references),
  // so that it takes ours as they are instead of copying each into one of
  // its own. Should the layout differ, the encoder copies, as it would
  // anyway.
  static bool AllocateFrame(AVCodecContext& c, AVFrame& frame) {
    int width = c.width + 2 * kEncoderEdge, height = c.height + 2 * kEncoderEdge;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(&c, &width, &height, align);
    int linesize[4] = {};
    for (int tries = 0; tries < 16; ++tries) {
      if (av_image_fill_linesizes(linesize, c.pix_fmt, width) < 0) return false;
      if (linesize[0] % align[0] == 0 && linesize[1] % align[1] == 0 && linesize[2] % align[2] == 0) break;
      width += width & ~(width - 1);
    }
    frame.format = c.pix_fmt;
    frame.width = linesize[0];
    frame.height = c.height;
    const bool allocated = av_frame_get_buffer(&frame, align[0]) >= 0;
    frame.width = c.width;
    return allocated;
  }

  void CopyPlane(AVFrame& frame, const uint8_t* source, int stride, int plane, int width, int height) {
    uint8_t* target = frame.data[plane];
    if (softening_ > 0) {
      // Luma in every step, the colour planes from the second on.
      const int weight = plane == 0 ? std::min(softening_ + 1, 4) : softening_ - 1;
      if (weight > 0) return Soften(source, stride, target, frame.linesize[plane], width, height, weight, rows_);
    }
    for (int y = 0; y < height; ++y)
      std::memcpy(target + static_cast<ptrdiff_t>(y) * frame.linesize[plane],
                  source + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(width));
  }

  const AVCodec* codec_ = nullptr;
  AVCodecID id_ = AV_CODEC_ID_NONE;
  VideoEncoderConfig config_;
  int timeNum_ = 0, timeDen_ = 0;
  CodecState coder_;       // the stream's pictures
  CodecState lookCoder_;   // the pictures before a segment, looked at on the side
  std::vector<uint16_t> rows_;  // the softening's filtered rows
  int softening_ = 0;  // 0 to kSofteningSteps, of the picture being coded
  av::PacketPtr packet_;
};

}  // namespace

HRESULT CreateLavcVideoEncoder(const CodecRow& row, const VideoEncoderConfig& config,
                               std::unique_ptr<VideoEncoder>& out) {
  return OpenNew<WmvEncoder>(out, config, row);
}

}  // namespace rt
