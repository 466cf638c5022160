// Reading and decoding the inputs with libavformat and libavcodec, picture
// conversion with libswscale, sound conversion with libswresample.
#include "media_input.h"

#include "cli.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace cli {
namespace {

const volatile std::sig_atomic_t* interruptFlag = nullptr;

int Interrupted(void*) { return interruptFlag && *interruptFlag ? 1 : 0; }

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Sound that starts this long after the input's start is preceded by
// silence; later than this, the input is taken as broken and it is not.
constexpr double kMaxLeadSeconds = 600;

}  // namespace

void SetInputInterruptFlag(const volatile std::sig_atomic_t* flag) { interruptFlag = flag; }

// ---- one decoded stream ------------------------------------------------------------

DecodedStream::DecodedStream(const std::string& path, const char* format, Kind kind) : path_(path) {
  try {
    Open(format, kind);
  } catch (...) {
    Release();  // the destructor does not run for a constructor that throws
    throw;
  }
}

void DecodedStream::Open(const char* format, Kind kind) {
  const std::string& path = path_;
  const bool stdinput = path == "-";
  const std::string shown = stdinput ? "standard input" : "'" + path + "'";
  format_ = avformat_alloc_context();
  packet_ = av_packet_alloc();
  if (!format_ || !packet_) throw CliError("out of memory opening " + shown);
  format_->interrupt_callback.callback = Interrupted;
  const AVInputFormat* inputFormat = format ? av_find_input_format(format) : nullptr;
  AVDictionary* options = nullptr;
  // A WAV header written to a pipe cannot know the length of what follows.
  if (stdinput && format && std::string(format) == "wav") av_dict_set(&options, "ignore_length", "1", 0);
  // "file:" keeps a colon in a path from being read as a protocol.
  const std::string url = stdinput ? "pipe:0" : "file:" + path;
  int r = avformat_open_input(&format_, url.c_str(), inputFormat, &options);
  av_dict_free(&options);
  if (r < 0) {
    format_ = nullptr;  // freed by the failed open
    throw CliError("cannot open input " + shown + ": " + AvError(r));
  }
  r = avformat_find_stream_info(format_, nullptr);
  if (r < 0) throw CliError("cannot read the streams of input " + shown + ": " + AvError(r));
  const AVMediaType type = kind == Kind::kVideo ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const AVCodec* decoder = nullptr;
  int found = av_find_best_stream(format_, type, -1, -1, &decoder, 0);
  // A cover picture of a sound file is no video.
  if (found >= 0 && format_->streams[found]->disposition & AV_DISPOSITION_ATTACHED_PIC) found = AVERROR_STREAM_NOT_FOUND;
  if (found == AVERROR_DECODER_NOT_FOUND)
    throw CliError("no decoder for the " + std::string(kind == Kind::kVideo ? "video" : "sound") +
                   " of input " + shown);
  if (found < 0) return;  // no stream of this kind
  stream_ = found;
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  AVStream* stream = format_->streams[stream_];
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0)
    throw CliError("cannot set up the decoder of input " + shown);
  codec_->pkt_timebase = stream->time_base;
  if (kind == Kind::kVideo) codec_->thread_count = 0;  // as many as the machine has
  r = avcodec_open2(codec_, decoder, nullptr);
  if (r < 0) throw CliError("cannot open the decoder of input " + shown + ": " + AvError(r));
  if (format_->start_time != AV_NOPTS_VALUE) origin_ = static_cast<double>(format_->start_time) / AV_TIME_BASE;
}

DecodedStream::~DecodedStream() { Release(); }

double DecodedStream::DeclaredSeconds() const {
  if (!format_ || format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return 0;
  return static_cast<double>(format_->duration) / AV_TIME_BASE;
}

void DecodedStream::Release() {
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  av_packet_free(&packet_);
}

bool DecodedStream::Decode(AVFrame* frame) {
  while (!ended_) {
    int r = avcodec_receive_frame(codec_, frame);
    if (r == 0) return true;
    if (r == AVERROR_EOF) break;
    if (r != AVERROR(EAGAIN)) {
      error_ = "decoding input '" + path_ + "' failed: " + AvError(r);
      break;
    }
    r = av_read_frame(format_, packet_);
    if (r < 0) {
      // The end, or a stop asked for; anything else is the input failing.
      if (r != AVERROR_EOF && r != AVERROR_EXIT && !Interrupted(nullptr))
        error_ = "reading input " + (path_ == "-" ? std::string("standard input") : "'" + path_ + "'") +
                 " failed: " + AvError(r);
      if (draining_) break;
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    // A damaged packet is left out, as players do; the decoder goes on.
    if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
  }
  ended_ = true;
  return false;
}

bool DecodedStream::Next(AVFrame* frame, double* seconds, double* duration) {
  if (stream_ < 0 || !Decode(frame)) return false;
  const AVRational timeBase = format_->streams[stream_]->time_base;
  const int64_t ts = frame->best_effort_timestamp;
  const double t = ts != AV_NOPTS_VALUE ? ts * av_q2d(timeBase) - origin_ : lastEnd_;
#if LIBAVUTIL_VERSION_MAJOR >= 58
  double d = frame->duration * av_q2d(timeBase);
#else
  double d = frame->pkt_duration * av_q2d(timeBase);
#endif
  if (d <= 0) {
    if (codec_->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0) {
      d = static_cast<double>(frame->nb_samples) / frame->sample_rate;
    } else {
      const AVRational rate = av_guess_frame_rate(format_, format_->streams[stream_], nullptr);
      d = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
    }
  }
  lastEnd_ = t + d;
  *seconds = t;
  *duration = d;
  return true;
}

// ---- pictures ----------------------------------------------------------------------

VideoInput::VideoInput(const std::string& path, const char* format)
    : stream_(path, format, DecodedStream::Kind::kVideo) {
  current_ = av_frame_alloc();
  next_ = av_frame_alloc();
  if (!current_ || !next_) throw CliError("out of memory");
}

VideoInput::~VideoInput() {
  av_frame_free(&current_);
  av_frame_free(&next_);
  sws_freeContext(sws_);
}

int VideoInput::SourceWidth() const { return Found() ? stream_.Codec()->width : 0; }
int VideoInput::SourceHeight() const { return Found() ? stream_.Codec()->height : 0; }

void VideoInput::SourceDisplayRatio(int* x, int* y) const {
  *x = *y = 0;
  if (!Found() || SourceWidth() <= 0 || SourceHeight() <= 0) return;
  AVRational sar = av_guess_sample_aspect_ratio(stream_.Format(), stream_.Format()->streams[stream_.StreamIndex()],
                                                nullptr);
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  av_reduce(x, y, static_cast<int64_t>(SourceWidth()) * sar.num, static_cast<int64_t>(SourceHeight()) * sar.den,
            65535);
}

double VideoInput::SourceFrameRate() const {
  if (!Found()) return 0;
  const AVRational rate =
      av_guess_frame_rate(stream_.Format(), stream_.Format()->streams[stream_.StreamIndex()], nullptr);
  return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
}

void VideoInput::SetOutput(int width, int height, double frameSeconds) {
  width_ = width;
  height_ = height;
  frameSeconds_ = frameSeconds;
  picture_.assign(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1)), 0);
  converted_ = false;
}

size_t VideoInput::FrameBytes() const { return picture_.size(); }

const std::vector<uint8_t>* VideoInput::Picture(long long index) {
  const double t = static_cast<double>(index) * frameSeconds_;
  // Each output time shows the last input picture due by then (times are
  // rounded to the nearest output frame): pictures repeat when the input's
  // rate is lower, and are left out when it is higher.
  while (!ended_) {
    if (!haveNext_) {
      double at = 0, duration = 0;
      if (!stream_.Next(next_, &at, &duration)) {
        ended_ = true;
        break;
      }
      haveNext_ = true;
      nextTime_ = at;
      nextEnd_ = at + duration;
    }
    if (haveCurrent_ && nextTime_ > t + frameSeconds_ / 2) break;
    std::swap(current_, next_);
    av_frame_unref(next_);
    haveCurrent_ = true;
    haveNext_ = false;
    converted_ = false;
    currentEnd_ = nextEnd_;
  }
  if (!haveCurrent_) return nullptr;
  // After the last picture the input lasts as long as that picture does.
  if (ended_ && t + frameSeconds_ / 2 >= currentEnd_) return nullptr;
  if (!converted_) {
    if (!Convert()) return nullptr;
    converted_ = true;
  }
  return &picture_;
}

bool VideoInput::Convert() {
  sws_ = sws_getCachedContext(sws_, current_->width, current_->height, static_cast<AVPixelFormat>(current_->format),
                              width_, height_, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  if (av_image_fill_arrays(planes, strides, picture_.data(), AV_PIX_FMT_YUV420P, width_, height_, 1) < 0)
    return false;
  return sws_scale(sws_, current_->data, current_->linesize, 0, current_->height, planes, strides) > 0;
}

// ---- sound -------------------------------------------------------------------------

AudioInput::AudioInput(const std::string& path, const char* format)
    : stream_(path, format, DecodedStream::Kind::kAudio) {
  frame_ = av_frame_alloc();
  if (!frame_) throw CliError("out of memory");
}

AudioInput::~AudioInput() {
  av_frame_free(&frame_);
  swr_free(&swr_);
  if (fifo_) av_audio_fifo_free(fifo_);
}

int AudioInput::SourceRate() const { return Found() ? stream_.Codec()->sample_rate : 0; }
int AudioInput::SourceChannels() const { return Found() ? stream_.Codec()->ch_layout.nb_channels : 0; }

void AudioInput::SetOutput(int rate, int channels) {
  rate_ = rate;
  channels_ = channels;
  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels, rate);
  if (!fifo_) throw CliError("out of memory");
}

bool AudioInput::Convert(const AVFrame* frame) {
  if (!swr_) {
    AVChannelLayout in{}, out{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&in, &frame->ch_layout);
    av_channel_layout_default(&out, channels_);
    const int r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, rate_, &in,
                                      static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(swr_) < 0) return false;
  }
  const int room = swr_get_out_samples(swr_, frame ? frame->nb_samples : 0);
  if (room <= 0) return true;
  std::vector<int16_t> converted(static_cast<size_t>(room) * channels_);
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(converted.data())};
  const int made = swr_convert(swr_, outPlanes, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                               frame ? frame->nb_samples : 0);
  if (made < 0) return false;
  int skip = static_cast<int>(std::min<long long>(dropFrames_, made));
  dropFrames_ -= skip;
  if (made > skip) {
    void* data[1] = {converted.data() + static_cast<size_t>(skip) * channels_};
    if (av_audio_fifo_write(fifo_, data, made - skip) < made - skip) return false;
  }
  return true;
}

bool AudioInput::Fill(int frames) {
  while (!ended_ && av_audio_fifo_size(fifo_) < frames) {
    double at = 0, duration = 0;
    if (!stream_.Next(frame_, &at, &duration)) {
      ended_ = true;
      if (swr_) Convert(nullptr);  // what the resampler still holds
      break;
    }
    if (!started_) {
      started_ = true;
      // Sound that starts after the input's start is preceded by silence,
      // sound from before it is left out, so it keeps in step with the pictures.
      const long long lead = std::llround(std::min(at, kMaxLeadSeconds) * rate_);
      if (lead > 0) {
        std::vector<int16_t> silence(static_cast<size_t>(rate_) * channels_, 0);
        for (long long left = lead; left > 0; left -= rate_) {
          void* data[1] = {silence.data()};
          av_audio_fifo_write(fifo_, data, static_cast<int>(std::min<long long>(left, rate_)));
        }
      } else {
        dropFrames_ = -lead;
      }
    }
    if (!Convert(frame_)) {
      ended_ = true;
      return false;
    }
    av_frame_unref(frame_);
  }
  return true;
}

int AudioInput::Read(int16_t* out, int frames) {
  if (!fifo_) return 0;
  Fill(frames);
  const int n = std::min(frames, av_audio_fifo_size(fifo_));
  if (n <= 0) return 0;
  void* data[1] = {out};
  return av_audio_fifo_read(fifo_, data, n);
}

}  // namespace cli
