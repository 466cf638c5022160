// The tool's inputs, read with libavformat and decoded with libavcodec, and
// turned into what a save takes: I420 pictures of one size at the save's
// frame rate (pictures repeated or left out as the times say), and 16-bit
// interleaved PCM at the save's rate and channel count.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct AVAudioFifo;

namespace cli {

// Reading stops (as at the end of the input) once *flag is nonzero: a
// blocked read of a pipe is given up when a signal interrupts it.
void SetInputInterruptFlag(const volatile std::sig_atomic_t* flag);

// One stream of one input, demuxed and decoded. Each input is opened once
// per stream it gives, so neither stream waits on the other's queue.
class DecodedStream {
 public:
  enum class Kind { kVideo, kAudio };
  // path "-" reads standard input in `format` ("yuv4mpegpipe", "wav"); null
  // lets libavformat guess. Throws CliError when the input cannot be opened.
  // Found() is false when the input has no stream of that kind.
  DecodedStream(const std::string& path, const char* format, Kind kind);
  ~DecodedStream();
  DecodedStream(const DecodedStream&) = delete;
  DecodedStream& operator=(const DecodedStream&) = delete;

  bool Found() const { return stream_ >= 0; }
  // The next decoded frame, its time in seconds from the input's start in
  // *seconds (the previous frame's end when it carries no time). False at
  // the end, or when the input fails (Error() then says why).
  // *duration is the frame's own length in seconds.
  bool Next(AVFrame* frame, double* seconds, double* duration);
  const std::string& Error() const { return error_; }
  AVCodecContext* Codec() const { return codec_; }
  AVFormatContext* Format() const { return format_; }
  int StreamIndex() const { return stream_; }
  double Origin() const { return origin_; }
  // The length the input declares, in seconds; 0 when it does not say (a pipe).
  double DeclaredSeconds() const;

 private:
  void Open(const char* format, Kind kind);
  void Release();
  bool Decode(AVFrame* frame);
  std::string path_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  bool draining_ = false, ended_ = false;
  double origin_ = 0;  // the input's start time, seconds
  double lastEnd_ = 0;
  std::string error_;
};

// Pictures at a fixed frame rate, converted to I420 of a given size.
class VideoInput {
 public:
  VideoInput(const std::string& path, const char* format);
  ~VideoInput();
  bool Found() const { return stream_.Found(); }
  // The source as it comes: size, display aspect ratio, frame rate (0 when
  // the input does not say).
  int SourceWidth() const;
  int SourceHeight() const;
  void SourceDisplayRatio(int* x, int* y) const;
  double SourceFrameRate() const;
  double SourceSeconds() const { return stream_.DeclaredSeconds(); }

  void SetOutput(int width, int height, double frameSeconds);
  // The picture of output frame `index`, at index * frameSeconds from the
  // input's start, in `i420` (width*height luma, then the two quarter
  // planes). False once the input has no picture for that time.
  // Null when there is none; the buffer stays valid until the next call.
  const std::vector<uint8_t>* Picture(long long index);
  const std::string& Error() const { return stream_.Error(); }
  size_t FrameBytes() const;

 private:
  bool Convert();
  DecodedStream stream_;
  AVFrame* current_ = nullptr;
  AVFrame* next_ = nullptr;
  bool haveCurrent_ = false, haveNext_ = false, ended_ = false, converted_ = false;
  double currentEnd_ = 0, nextTime_ = 0, nextEnd_ = 0;
  int width_ = 0, height_ = 0;
  double frameSeconds_ = 0;
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> picture_;
};

// Sound as 16-bit interleaved PCM at a given rate and channel count.
class AudioInput {
 public:
  AudioInput(const std::string& path, const char* format);
  ~AudioInput();
  bool Found() const { return stream_.Found(); }
  int SourceRate() const;
  int SourceChannels() const;
  double SourceSeconds() const { return stream_.DeclaredSeconds(); }

  void SetOutput(int rate, int channels);
  // Up to `frames` sample frames into `out`; fewer only at the end of the
  // input, 0 once it is used up.
  int Read(int16_t* out, int frames);
  const std::string& Error() const { return stream_.Error(); }

 private:
  bool Fill(int frames);
  bool Convert(const AVFrame* frame);  // null drains the resampler
  DecodedStream stream_;
  AVFrame* frame_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  int rate_ = 0, channels_ = 0;
  bool started_ = false, ended_ = false;
  long long dropFrames_ = 0;  // sound before the input's start, left out
};

}  // namespace cli
