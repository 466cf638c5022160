// Reading and decoding the inputs with libavformat and libavcodec, picture
// conversion with libswscale, sound conversion with libswresample.
#include "media_input.h"

#include "cli.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>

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

constexpr AVRational kUnits = {1, 10000000};  // the library's 100 ns

void RegisterDevices() {
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

// The category of a named format: a device of one kind, or anything else.
AVClassCategory CategoryOf(const std::string& format) {
  if (format.empty()) return AV_CLASS_CATEGORY_NA;
  RegisterDevices();
  const AVInputFormat* f = av_find_input_format(format.c_str());
  return f && f->priv_class ? f->priv_class->category : AV_CLASS_CATEGORY_NA;
}

bool NeedsNoFile(const std::string& format) {
  if (format.empty()) return false;
  RegisterDevices();
  const AVInputFormat* f = av_find_input_format(format.c_str());
  return f && (f->flags & AVFMT_NOFILE);
}

// The stream's display matrix, where the container gives one.
const int32_t* StreamDisplayMatrix(const AVStream* stream) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* data = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                         stream->codecpar->nb_coded_side_data,
                                                         AV_PKT_DATA_DISPLAYMATRIX);
  return data && data->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data->data) : nullptr;
#else
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  return data && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data) : nullptr;
#endif
}

// One plane turned: output (x, y) from the stored plane as `o` says.
void OrientPlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, const Orientation& o) {
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      int column = o.transpose ? y : x;
      int row = o.transpose ? x : y;
      if (o.flipColumns) column = sw - 1 - column;
      if (o.flipRows) row = sh - 1 - row;
      dst[static_cast<size_t>(y) * dw + x] = src[static_cast<size_t>(row) * sw + column];
    }
  }
}

}  // namespace

std::string InputSpec::Shown() const {
  if (path == "-") return "standard input";
  if (!format.empty() && !IsFile()) return format + " '" + path + "'";
  return "'" + path + "'";
}

bool InputSpec::MayGive(bool video) const {
  const AVClassCategory category = CategoryOf(format);
  if (category == AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT) return video;
  if (category == AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT) return !video;
  return true;
}

bool InputSpec::IsFile() const { return path == "-" || !NeedsNoFile(format); }

Orientation OrientationOf(const int32_t* matrix) {
  Orientation o;
  if (!matrix) return o;
  const double rotation = av_display_rotation_get(matrix);  // counterclockwise
  if (std::isnan(rotation)) return o;
  double theta = -std::round(rotation);
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  // The same turns the field's players make for the same matrix: a mirrored
  // quarter turn is told apart by the sign of its second row's first value.
  if (std::fabs(theta - 90) < 1) {
    o.transpose = true;
    o.flipRows = matrix[3] <= 0;  // clockwise; else transposed only
  } else if (std::fabs(theta - 180) < 1) {
    o.flipColumns = o.flipRows = true;
  } else if (std::fabs(theta - 270) < 1) {
    o.transpose = true;
    o.flipColumns = true;  // counterclockwise
    o.flipRows = matrix[3] < 0;
  }
  return o;
}

void SetInputInterruptFlag(const volatile std::sig_atomic_t* flag) { interruptFlag = flag; }

// ---- one decoded stream ------------------------------------------------------------

DecodedStream::DecodedStream(const InputSpec& input, Kind kind) : input_(input) {
  try {
    Open(kind);
  } catch (...) {
    Release();  // the destructor does not run for a constructor that throws
    throw;
  }
}

void DecodedStream::Open(Kind kind) {
  RegisterDevices();
  const bool stdinput = input_.path == "-";
  const std::string shown = input_.Shown();
  format_ = avformat_alloc_context();
  packet_ = av_packet_alloc();
  if (!format_ || !packet_) throw CliError("out of memory opening " + shown);
  format_->interrupt_callback.callback = Interrupted;
  const AVInputFormat* inputFormat = nullptr;
  if (!input_.format.empty()) {
    inputFormat = av_find_input_format(input_.format.c_str());
    if (!inputFormat)
      UsageError("-f " + input_.format + ": no such input format or device (ffmpeg -formats and ffmpeg -devices "
                 "list them)");
  }
  AVDictionary* options = nullptr;
  for (const auto& [name, value] : input_.demuxerOptions) av_dict_set(&options, name.c_str(), value.c_str(), 0);
  // A WAV header written to a pipe cannot know the length of what follows.
  if (stdinput && input_.format == "wav") av_dict_set(&options, "ignore_length", "1", 0);
  // "file:" keeps a colon in a path from being read as a protocol; a device
  // or a generated source takes its name as it is.
  const std::string url = stdinput ? "pipe:0"
                          : inputFormat && (inputFormat->flags & AVFMT_NOFILE) ? input_.path
                                                                              : "file:" + input_.path;
  int r = avformat_open_input(&format_, url.c_str(), inputFormat, &options);
  const AVDictionaryEntry* unused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string unusedName = unused ? unused->key : "";
  av_dict_free(&options);
  if (r < 0) {
    format_ = nullptr;  // freed by the failed open
    throw CliError("cannot open input " + shown + ": " + AvError(r));
  }
  if (!unusedName.empty())
    UsageError("-" + unusedName + " is no option of input " + shown + " (" + format_->iformat->name + ")");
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
  if (const int32_t* matrix = StreamDisplayMatrix(stream)) {
    std::copy(matrix, matrix + 9, matrix_);
    hasMatrix_ = true;
  }
  // The zero is the input's first sample, of whichever stream comes first,
  // so the streams of one input keep their distance.
  zeroUs_ = (format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0) + input_.startUs;
  if (input_.startUs > 0) SeekToStart();
}

// A file is sought to the key picture before the start; what comes before
// the start is then decoded and left out. Where it cannot be sought (a pipe,
// a device), everything before the start is read and left out.
void DecodedStream::SeekToStart() {
  if (!format_->pb || !(format_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return;
  avformat_seek_file(format_, -1, INT64_MIN, zeroUs_, zeroUs_, 0);
}

DecodedStream::~DecodedStream() { Release(); }

double DecodedStream::DeclaredSeconds() const {
  if (!format_ || format_->duration == AV_NOPTS_VALUE || format_->duration <= input_.startUs) return 0;
  return static_cast<double>(format_->duration - input_.startUs) / AV_TIME_BASE;
}

bool DecodedStream::StartsPastTheEnd() const {
  return format_ && format_->duration != AV_NOPTS_VALUE && input_.startUs > 0 && format_->duration <= input_.startUs;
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
      error_ = "decoding input " + input_.Shown() + " failed: " + AvError(r);
      break;
    }
    r = av_read_frame(format_, packet_);
    if (r < 0) {
      // The end, or a stop asked for; anything else is the input failing.
      if (r != AVERROR_EOF && r != AVERROR_EXIT && !Interrupted(nullptr))
        error_ = "reading input " + input_.Shown() + " failed: " + AvError(r);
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

bool DecodedStream::Next(AVFrame* frame, int64_t* units, double* seconds, double* duration) {
  if (stream_ < 0 || !Decode(frame)) return false;
  const AVRational timeBase = format_->streams[stream_]->time_base;
  int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = haveLast_ ? lastEndTs_ : av_rescale_q(zeroUs_, AV_TIME_BASE_Q, timeBase);
#if LIBAVUTIL_VERSION_MAJOR >= 58
  int64_t d = frame->duration;
#else
  int64_t d = frame->pkt_duration;
#endif
  if (d <= 0) {
    if (codec_->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0) {
      d = av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, timeBase);
    } else {
      const AVRational rate = av_guess_frame_rate(format_, format_->streams[stream_], nullptr);
      d = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), timeBase) : 0;
    }
  }
  lastTs_ = ts;
  lastEndTs_ = ts + std::max<int64_t>(d, 0);
  haveLast_ = true;
  *units = av_rescale_q(ts, timeBase, kUnits) - av_rescale_q(zeroUs_, AV_TIME_BASE_Q, kUnits);
  *seconds = static_cast<double>(*units) / kUnits.den;
  *duration = static_cast<double>(d) * av_q2d(timeBase);
  return true;
}

bool DecodedStream::LastBefore(int64_t us) const {
  return av_compare_ts(lastTs_, format_->streams[stream_]->time_base, zeroUs_ + us, AV_TIME_BASE_Q) < 0;
}

// ---- pictures ----------------------------------------------------------------------

VideoInput::VideoInput(const InputSpec& input) : stream_(input, DecodedStream::Kind::kVideo) {
  current_ = av_frame_alloc();
  next_ = av_frame_alloc();
  if (!current_ || !next_) throw CliError("out of memory");
  if (input.autorotate) orientation_ = OrientationOf(stream_.DisplayMatrix());
}

VideoInput::~VideoInput() {
  av_frame_free(&current_);
  av_frame_free(&next_);
  sws_freeContext(sws_);
}

int VideoInput::SourceWidth() const {
  return !Found() ? 0 : orientation_.transpose ? stream_.Codec()->height : stream_.Codec()->width;
}

int VideoInput::SourceHeight() const {
  return !Found() ? 0 : orientation_.transpose ? stream_.Codec()->width : stream_.Codec()->height;
}

void VideoInput::SourceDisplayRatio(int* x, int* y) const {
  *x = *y = 0;
  const int storedWidth = Found() ? stream_.Codec()->width : 0, storedHeight = Found() ? stream_.Codec()->height : 0;
  if (storedWidth <= 0 || storedHeight <= 0) return;
  AVRational sar = av_guess_sample_aspect_ratio(stream_.Format(), stream_.Format()->streams[stream_.StreamIndex()],
                                                nullptr);
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  av_reduce(x, y, static_cast<int64_t>(storedWidth) * sar.num, static_cast<int64_t>(storedHeight) * sar.den, 65535);
  if (orientation_.transpose) std::swap(*x, *y);
}

Rate VideoInput::SourceRate() const {
  if (!Found()) return {};
  const AVRational rate =
      av_guess_frame_rate(stream_.Format(), stream_.Format()->streams[stream_.StreamIndex()], nullptr);
  return rate.num > 0 && rate.den > 0 ? Rate{rate.num, rate.den} : Rate{};
}

void VideoInput::SetOutput(int width, int height, Rate pick, int64_t limitUs) {
  width_ = width;
  height_ = height;
  pick_ = pick;
  limitUs_ = limitUs;
  picture_.assign(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1)), 0);
  if (Turned()) stored_.assign(picture_.size(), 0);
  converted_ = false;
}

// The next input picture from the zero on, into next_.
bool VideoInput::ReadNext() {
  for (;;) {
    int64_t units = 0;
    double at = 0, duration = 0;
    if (!stream_.Next(next_, &units, &at, &duration)) return false;
    if (stream_.LastBefore(0)) {
      av_frame_unref(next_);
      continue;
    }
    nextUnits_ = units;
    nextTime_ = at;
    nextEnd_ = at + duration;
    nextBeyond_ = limitUs_ > 0 && !stream_.LastBefore(limitUs_);
    return true;
  }
}

const std::vector<uint8_t>* VideoInput::Next(int64_t* units) {
  return pick_.Known() ? Picked(units) : EachPicture(units);
}

const std::vector<uint8_t>* VideoInput::EachPicture(int64_t* units) {
  while (!ended_) {
    if (!ReadNext() || nextBeyond_) {
      ended_ = true;
      break;
    }
    // A picture at a time already given cannot follow it in the file.
    if (nextUnits_ <= lastUnits_) {
      av_frame_unref(next_);
      continue;
    }
    std::swap(current_, next_);
    av_frame_unref(next_);
    lastUnits_ = nextUnits_;
    if (!Convert()) {
      ended_ = true;
      break;
    }
    *units = lastUnits_;
    return &picture_;
  }
  return nullptr;
}

const std::vector<uint8_t>* VideoInput::Picked(int64_t* units) {
  const AVRational frame = {pick_.den, pick_.num};
  if (limitUs_ > 0 && av_compare_ts(index_, frame, limitUs_, AV_TIME_BASE_Q) >= 0) return nullptr;
  const double frameSeconds = av_q2d(frame);
  const double t = static_cast<double>(index_) * frameSeconds;
  // Each output time shows the last input picture due by then (times are
  // rounded to the nearest output frame).
  while (!ended_) {
    if (!haveNext_) {
      if (!ReadNext()) {
        ended_ = true;
        break;
      }
      haveNext_ = true;
    }
    if (haveCurrent_ && nextTime_ > t + frameSeconds / 2) break;
    std::swap(current_, next_);
    av_frame_unref(next_);
    haveCurrent_ = true;
    haveNext_ = false;
    converted_ = false;
    currentEnd_ = nextEnd_;
  }
  if (!haveCurrent_) return nullptr;
  // After the last picture the input lasts as long as that picture does.
  if (ended_ && t + frameSeconds / 2 >= currentEnd_) return nullptr;
  if (!converted_) {
    if (!Convert()) return nullptr;
    converted_ = true;
  }
  *units = av_rescale_q(index_, frame, kUnits);
  ++index_;
  return &picture_;
}

bool VideoInput::Convert() {
  // A turned picture is scaled at its stored orientation, then turned.
  const bool turned = Turned();
  const int width = turned && orientation_.transpose ? height_ : width_;
  const int height = turned && orientation_.transpose ? width_ : height_;
  std::vector<uint8_t>& target = turned ? stored_ : picture_;
  sws_ = sws_getCachedContext(sws_, current_->width, current_->height, static_cast<AVPixelFormat>(current_->format),
                              width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  if (av_image_fill_arrays(planes, strides, target.data(), AV_PIX_FMT_YUV420P, width, height, 1) < 0) return false;
  if (sws_scale(sws_, current_->data, current_->linesize, 0, current_->height, planes, strides) <= 0) return false;
  if (!turned) return true;
  uint8_t* out[4] = {};
  int outStrides[4] = {};
  if (av_image_fill_arrays(out, outStrides, picture_.data(), AV_PIX_FMT_YUV420P, width_, height_, 1) < 0)
    return false;
  for (int p = 0; p < 3; ++p) {
    const int shift = p == 0 ? 0 : 1;
    OrientPlane(planes[p], strides[p], -((-height) >> shift), out[p], outStrides[p], -((-height_) >> shift),
                orientation_);
  }
  return true;
}

// ---- sound -------------------------------------------------------------------------

AudioInput::AudioInput(const InputSpec& input) : stream_(input, DecodedStream::Kind::kAudio) {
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
    int64_t units = 0;
    double at = 0, duration = 0;
    if (!stream_.Next(frame_, &units, &at, &duration)) {
      ended_ = true;
      if (swr_) Convert(nullptr);  // what the resampler still holds
      break;
    }
    if (!started_) {
      started_ = true;
      // Sound that starts after the zero is preceded by silence, sound from
      // before it is left out, so it keeps in step with the pictures.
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
