// Video encoders over libavcodec's WMV2 and WMV1 encoders: one packet per
// frame, no reordering, a constant bit rate held by the encoder's rate
// control within the stream's buffer window.
#include "runtime/codecs/av_handles.h"
#include "runtime/codecs/codecs.h"
#include "runtime/codecs/open_new.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <new>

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

// Below what the coarsest quantiser (31) holds, a picture still costs more
// than its share: then the encoder drops lone coefficients (the elimination
// thresholds) and the pictures are softened a little before they are coded,
// in steps, until the quantiser comes off 31 again. A picture is never
// skipped: every one is coded.
constexpr int kCoarsestQuantiser = 31;
constexpr int kEliminationThreshold = 6;
constexpr int kSofteningSteps = 3;
// Bits per picture element at which the encoder's noise reduction starts:
// below it, detail that would cost the quantiser 31 goes first.
constexpr double kNoiseReductionBitsPerPixel = 0.05;
constexpr int kNoiseReduction = 4000;
// The rate control aims a little below the stream's rate: its buffer model
// lets it run a few per cent above its aim over a save.
constexpr int kAimPerMille = 1000;
// How far (of the buffer window) an encoder may run ahead of its share of
// the rate before its finest quantiser is raised (see HoldShare).
constexpr double kHoldAt = 0.25;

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

class WmvEncoder final : public VideoEncoder {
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
    c.bit_rate = EncoderBitrate(id, static_cast<DWORD>(std::max<int64_t>(1, int64_t{config.bitrate} * kAimPerMille / 1000)));
    // Constant bit rate: the peak is the average, within the buffer window
    // the header declares. The buffer starts half full, so the first
    // seconds do not spend what the rest of the save then lacks.
    int64_t windowMs = config.bufferWindowMs ? config.bufferWindowMs : 1000;
    int64_t bufferBits = int64_t{config.bitrate} * windowMs / 1000;
    if (bufferBits > INT_MAX) bufferBits = INT_MAX;
    c.rc_buffer_size = static_cast<int>(bufferBits);
    c.rc_initial_buffer_occupancy = static_cast<int>(bufferBits / 2);
    c.rc_max_rate = c.bit_rate;
    c.max_b_frames = 0;
    c.qmin = 1;
    av_opt_set_int(c.priv_data, "lmin", FF_QP2LAMBDA, 0);
    const double bitsPerPixel = static_cast<double>(config.bitrate) * config.avgTimePerFrame /
                                (static_cast<double>(kUnitsPerSecond) * config.width * config.height);
    if (bitsPerPixel < kNoiseReductionBitsPerPixel)
      av_opt_set_int(c.priv_data, "noise_reduction", kNoiseReduction, 0);
    // Key frames come only where the caller asks for them: at each key
    // frame interval and at the cuts it finds in the pictures in stream
    // order. The encoder's own cut detection would judge against what it
    // encoded before, which depends on how the stream's pictures were
    // shared out between encoders, so it is off; its own interval is the
    // longest it takes.
    av_opt_set_int(c.priv_data, "sc_threshold", kNoOwnCuts, 0);
    c.gop_size = kLongestOwnInterval;
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) return E_INVALIDARG;
    avgTimePerFrame_ = config.avgTimePerFrame;
    const int64_t spacing = config.maxKeyFrameSpacing > 0 ? config.maxKeyFrameSpacing : kDefaultKeyFrameSpacing;
    warmUpPictures_ = std::clamp<int64_t>(spacing / config.avgTimePerFrame, 1, kLongestOwnInterval);
    share_ = static_cast<double>(c.bit_rate) * config.avgTimePerFrame / kUnitsPerSecond;
    window_ = static_cast<double>(bufferBits);
    packet_.reset(av_packet_alloc());
    if (!packet_) return E_OUTOFMEMORY;
    for (av::FramePtr& frame : frames_) {
      frame.reset(av_frame_alloc());
      if (!frame || !AllocateFrame(*frame)) return E_OUTOFMEMORY;
    }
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
      // The encoder may keep the last picture until the next one comes in:
      // the two frames take turns, so neither is copied to be written.
      AVFrame& frame = *frames_[framesIn_ % 2];
      if (!av_frame_is_writable(&frame)) {
        av_frame_unref(&frame);
        if (!AllocateFrame(frame)) return E_OUTOFMEMORY;
      }
      CopyPlane(frame, planes[0], strides[0], 0, context_->width, context_->height);
      CopyPlane(frame, planes[1], strides[1], 1, context_->width / 2, context_->height / 2);
      CopyPlane(frame, planes[2], strides[2], 2, context_->width / 2, context_->height / 2);
      frame.pts = framesIn_++;
      // The picture's own type forces a key frame; left open, the encoder
      // chooses (a cut may still become one).
      frame.pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      // Frames leave in input order; their own times go with them.
      times_.push_back(presentationTime);
      if (avcodec_send_frame(context_.get(), &frame) < 0) return E_FAIL;
      return ReceivePackets(out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // A fresh encoder's rate control spends too much at first and catches up
  // later; it takes a whole key frame interval to settle. Its account of
  // what it spent against its share carries over too: what the warm-up
  // spent beyond its share offsets what the segment's first key frame then
  // overspends.
  VideoWarmUp WarmUp() const override { return VideoWarmUp{warmUpPictures_, true}; }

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
  // A frame laid out as the encoder lays out its own pictures (rows as long
  // as those of a picture with the edges it draws around its references),
  // so that it takes ours as they are instead of copying each into one of
  // its own. Should the layout differ, the encoder copies, as it would
  // anyway.
  bool AllocateFrame(AVFrame& frame) const {
    const AVCodecContext& c = *context_;
    int width = c.width + 2 * kEncoderEdge, height = c.height + 2 * kEncoderEdge;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context_.get(), &width, &height, align);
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

  HRESULT ReceivePackets(std::vector<EncodedFrame>& out) {
    for (;;) {
      int r = avcodec_receive_packet(context_.get(), packet_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      EncodedFrame frame;
      frame.data.assign(packet_->data, packet_->data + packet_->size);
      frame.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      frame.duration = avgTimePerFrame_;
      Follow(*packet_);
      if (!times_.empty()) {
        frame.presentationTime = times_.front();
        times_.pop_front();
      }
      av_packet_unref(packet_.get());
      out.push_back(std::move(frame));
    }
  }

  // After each picture: while the quantiser stays at 31, cut further; once
  // it comes off, ease back.
  void Follow(const AVPacket& packet) {
    size_t size = 0;
    const uint8_t* stats = av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!stats || size < 5) return;
    const int quantiser = (static_cast<int>(AV_RL32(stats)) + FF_QP2LAMBDA / 2) / FF_QP2LAMBDA;
    HoldShare(stats[4], quantiser, packet.size);
    if (stats[4] != AV_PICTURE_TYPE_P) return;
    saturated_ = quantiser >= kCoarsestQuantiser ? saturated_ + 1 : 0;
    relaxed_ = quantiser <= kCoarsestQuantiser - 4 ? relaxed_ + 1 : 0;
    int level = cutting_;
    if (saturated_ >= 8) level = std::min(level + 1, kSofteningSteps + 1), saturated_ = 0;
    if (relaxed_ >= 30) level = std::max(level - 1, 0), relaxed_ = 0;
    if (level == cutting_) return;
    cutting_ = level;
    const int threshold = cutting_ > 0 ? kEliminationThreshold : 0;
    av_opt_set_int(context_->priv_data, "luma_elim_threshold", threshold, 0);
    av_opt_set_int(context_->priv_data, "chroma_elim_threshold", threshold, 0);
    softening_ = std::max(cutting_ - 1, 0);
  }

  // The encoder's own rate control lets a picture spend whatever its
  // buffer holds above half full. On a still picture, whose predicted
  // pictures cost next to nothing, it keeps the buffer full and spends it on
  // coding the same picture again and again a little finer, and it keeps
  // the finest quantiser even where that alone costs more than the rate:
  // each lane ran up to a window over its share (a still texture 17 %
  // above its rate over 10 s, a small picture 40 %). So each encoder keeps
  // its own account of the bits it has spent against its share of the rate
  // (banking at most half a window, as its buffer starts). While it is
  // ahead of its share no picture is coded finer than the last key frame;
  // further ahead than kHoldAt of a window, every picture coded at that
  // floor that still costs more than its share makes the floor one coarser
  // (moving pictures, coded above the floor, are left to the encoder's own
  // rate control). Once the lane is back within its share the floor comes
  // down again, a step a picture (all at once, the next picture would code
  // the whole still picture finer in one expensive step).
  void HoldShare(int type, int quantiser, int bytes) {
    const double spent = 8.0 * bytes;
    ahead_ = std::max(ahead_ + spent - share_, -window_ / 2);
    if (type == AV_PICTURE_TYPE_I) keyQuantiser_ = quantiser;
    int floor = floor_;
    if (ahead_ <= 0)
      floor -= 1;
    else
      floor = std::max(floor, keyQuantiser_) +
              (ahead_ > window_ * kHoldAt && spent > share_ && quantiser <= floor_ ? 1 : 0);
    floor = std::clamp(floor, 1, kCoarsestQuantiser);
    if (floor == floor_) return;
    floor_ = floor;
    av_opt_set_int(context_->priv_data, "lmin", int64_t{floor_} * FF_QP2LAMBDA, 0);
  }

  av::ContextPtr context_;
  std::vector<uint16_t> rows_;  // the softening's filtered rows
  int cutting_ = 0;    // 0: none; 1: coefficients eliminated; more: softened as well
  int softening_ = 0;  // 0 to kSofteningSteps
  int saturated_ = 0;  // P pictures in a row at the coarsest quantiser
  int relaxed_ = 0;    // P pictures in a row well below it
  double share_ = 0;   // bits per picture at the stream's rate
  double window_ = 0;  // bits of the buffer window
  double ahead_ = 0;   // bits spent beyond the share so far (below 0: credit)
  int keyQuantiser_ = 1;  // of the last key frame
  int floor_ = 1;         // the finest quantiser now allowed
  av::FramePtr frames_[2];
  av::PacketPtr packet_;
  std::deque<int64_t> times_;  // presentation times of frames not yet out
  int64_t avgTimePerFrame_ = 0;
  int64_t warmUpPictures_ = 1;  // one key frame interval
  int64_t framesIn_ = 0;
  bool flushed_ = false;
};

}  // namespace

HRESULT CreateLavcVideoEncoder(const CodecRow& row, const VideoEncoderConfig& config,
                               std::unique_ptr<VideoEncoder>& out) {
  return OpenNew<WmvEncoder>(out, config, row);
}

}  // namespace rt
