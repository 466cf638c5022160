// Audio encoders over libavcodec's WMA encoders (the codec table's rows
// name which). They take whole frames of planar float sound; the host's
// interleaved 16-bit samples are gathered here until a frame is full.
#include "runtime/codecs/av_handles.h"
#include "runtime/codecs/codecs.h"
#include "platform/hresult_flow.h"
#include "runtime/codecs/open_new.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <mutex>
#include <new>

namespace rt {

void av::QuietLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
// A decoder gives out a frame's sound with the packet after the one that
// carries it, and never gives out the first frame's: the encoder takes one
// frame of silence first, and the input's first sample is heard from
// packet 2 on.
constexpr int kPrimingFrames = 1;
constexpr int kHeardAfterPackets = 1;

class WmaEncoder final : public AudioEncoder {
 public:
  HRESULT Open(const AudioEncoderConfig& config, const CodecRow& row) {
    const auto id = static_cast<AVCodecID>(row.avCodecId);
    if (id == AV_CODEC_ID_NONE) return E_INVALIDARG;
    if (config.channels < 1 || config.channels > 2 || config.sampleRate == 0 ||
        config.sampleRate > 48000 || config.bitrate == 0)
      return E_INVALIDARG;
    av::QuietLogOnce();
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) return E_FAIL;
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) return E_OUTOFMEMORY;
    context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context_->sample_rate = static_cast<int>(config.sampleRate);
    av_channel_layout_default(&context_->ch_layout, config.channels);
    context_->bit_rate = config.bitrate;
    context_->time_base = AVRational{1, context_->sample_rate};
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) return E_INVALIDARG;
    if (context_->frame_size <= 0 || context_->block_align <= 0) return E_FAIL;
    if (config.blockAlign != 0 && config.blockAlign != context_->block_align) return E_INVALIDARG;
    channels_ = config.channels;
    sampleRate_ = config.sampleRate;
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return E_OUTOFMEMORY;
    frame_->format = context_->sample_fmt;
    frame_->nb_samples = context_->frame_size;
    frame_->sample_rate = context_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0) return E_OUTOFMEMORY;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
    // The priming frame: decoders do not give out the sound of the first
    // frame they are given, so it carries silence rather than the input.
    pending_.assign(static_cast<size_t>(kPrimingFrames) * FrameSamples() * channels_, 0);
    return S_OK;
  }

  int FrameSamples() const override { return context_->frame_size; }
  int PrimingSamples() const override { return kPrimingFrames * FrameSamples(); }
  int64_t HeardDelay() const override {
    return TimeOfSample(int64_t{kPrimingFrames + kHeardAfterPackets} * FrameSamples());
  }
  WORD BlockAlign() const override { return static_cast<WORD>(context_->block_align); }

  std::vector<uint8_t> ExtraData() const override {
    const uint8_t* p = context_->extradata;
    return p ? std::vector<uint8_t>(p, p + context_->extradata_size) : std::vector<uint8_t>{};
  }

  HRESULT Encode(const int16_t* samples, int samplesPerChannel,
                 std::vector<EncodedFrame>& out) override {
    if (flushed_) return E_UNEXPECTED;
    if (samplesPerChannel < 0) return E_INVALIDARG;
    if (samplesPerChannel == 0) return S_OK;
    if (!samples) return E_POINTER;
    try {
      inputSamples_ += samplesPerChannel;
      pending_.insert(pending_.end(), samples,
                      samples + static_cast<size_t>(samplesPerChannel) * channels_);
      return EncodeWholeFrames(out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT Flush(std::vector<EncodedFrame>& out) override {
    if (flushed_) return S_OK;
    flushed_ = true;
    try {
      if (inputSamples_ == 0) return S_OK;  // no sound, no packets (not even the priming one)
      const size_t frameValues = static_cast<size_t>(FrameSamples()) * channels_;
      // The last partial frame is padded with silence. Decoders give out
      // the last frame at the end of the stream, so nothing more is needed.
      const size_t padded = (pending_.size() + frameValues - 1) / frameValues * frameValues;
      pending_.resize(padded, 0);
      RETURN_IF_FAILED(EncodeWholeFrames(out));
      if (avcodec_send_frame(context_.get(), nullptr) < 0) return E_FAIL;
      return ReceivePackets(out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  HRESULT EncodeWholeFrames(std::vector<EncodedFrame>& out) {
    const int frameSamples = FrameSamples();
    const size_t frameValues = static_cast<size_t>(frameSamples) * channels_;
    size_t consumed = 0;
    while (pending_.size() - consumed >= frameValues) {
      if (av_frame_make_writable(frame_.get()) < 0) return E_OUTOFMEMORY;
      const int16_t* in = pending_.data() + consumed;
      for (int ch = 0; ch < channels_; ++ch) {
        float* plane = reinterpret_cast<float*>(frame_->data[ch]);
        for (int i = 0; i < frameSamples; ++i) plane[i] = in[i * channels_ + ch] / 32768.0f;
      }
      frame_->pts = samplesIn_;
      samplesIn_ += frameSamples;
      consumed += frameValues;
      if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return E_FAIL;
      RETURN_IF_FAILED(ReceivePackets(out));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return S_OK;
  }

  HRESULT ReceivePackets(std::vector<EncodedFrame>& out) {
    for (;;) {
      int r = avcodec_receive_packet(context_.get(), packet_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      // Every packet must be exactly nBlockAlign bytes: the file's format
      // tells readers to cut the stream at that size.
      if (packet_->size != context_->block_align) {
        av_packet_unref(packet_.get());
        return E_FAIL;
      }
      EncodedFrame frame;
      frame.data.assign(packet_->data, packet_->data + packet_->size);
      frame.presentationTime = TimeOfSample(samplesOut_);
      samplesOut_ += FrameSamples();
      frame.duration = TimeOfSample(samplesOut_) - frame.presentationTime;
      frame.keyFrame = true;
      av_packet_unref(packet_.get());
      out.push_back(std::move(frame));
    }
  }

  int64_t TimeOfSample(int64_t sample) const {
    return sample / sampleRate_ * kUnitsPerSecond + sample % sampleRate_ * kUnitsPerSecond / sampleRate_;
  }

  av::ContextPtr context_;
  av::FramePtr frame_;
  av::PacketPtr packet_;
  std::vector<int16_t> pending_;  // interleaved samples not yet a whole frame
  int channels_ = 0;
  int64_t sampleRate_ = 0;
  int64_t samplesIn_ = 0;   // per channel, sent to the encoder (priming included)
  int64_t inputSamples_ = 0;  // per channel, given to Encode
  int64_t samplesOut_ = 0;  // per channel, covered by packets handed out
  bool flushed_ = false;
};

}  // namespace

HRESULT CreateLavcAudioEncoder(const CodecRow& row, const AudioEncoderConfig& config,
                               std::unique_ptr<AudioEncoder>& out) {
  return OpenNew<WmaEncoder>(out, config, row);
}

}  // namespace rt
