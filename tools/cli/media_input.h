// The tool's inputs, read with libavformat (and libavdevice's devices) and
// decoded with libavcodec, and turned into what a save takes: I420 pictures of
// one size, each at its own time or picked at a fixed frame rate, upright as
// the display matrix says, and 16-bit interleaved PCM at the save's rate and
// channel count.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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

// One input as the command line names it, with the options bound to it.
struct InputSpec {
  // What the input may give: "-i" anything, "--video"/"--audio" one kind.
  enum class Takes { kAny, kVideo, kAudio };
  std::string path;    // "-" is standard input
  std::string format;  // a demuxer or device ("-f"); empty lets libavformat guess
  std::vector<std::pair<std::string, std::string>> demuxerOptions;  // "-video_size 640x480" ...
  int64_t startUs = 0;    // "-ss": the input's zero, from its first sample
  bool autorotate = true;  // honour the display matrix
  Takes takes = Takes::kAny;
  std::string option = "-i";  // how it was given, for messages

  std::string Shown() const;  // "standard input", "'in.mp4'", "lavfi 'sine'"
  // A device gives one kind only, and opening it twice would find it busy:
  // a camera or a screen is asked for pictures only, a sound device for sound.
  bool MayGive(bool video) const;
  // A file on disk (the output must not be one of these); devices and
  // generated sources are not.
  bool IsFile() const;
};

// A frame rate as a fraction; {0, 1} where none is known or wanted.
struct Rate {
  int num = 0, den = 1;
  bool Known() const { return num > 0 && den > 0; }
  double Value() const { return Known() ? static_cast<double>(num) / den : 0; }
};

// One stream of one input, demuxed and decoded. Each input is opened once
// per stream it gives, so neither stream waits on the other's queue.
class DecodedStream {
 public:
  enum class Kind { kVideo, kAudio };
  // Throws CliError when the input cannot be opened. Found() is false when
  // the input has no stream of that kind.
  DecodedStream(const InputSpec& input, Kind kind);
  ~DecodedStream();
  DecodedStream(const DecodedStream&) = delete;
  DecodedStream& operator=(const DecodedStream&) = delete;

  bool Found() const { return stream_ >= 0; }
  // The next decoded frame. *units is its time from the input's zero (its
  // first sample, moved on by -ss) in 100 ns units, exact to the rounding;
  // *seconds the same in seconds, *duration its own length in seconds.
  // A frame without a time follows the previous one. False at the end, or
  // when the input fails (Error() then says why).
  bool Next(AVFrame* frame, int64_t* units, double* seconds, double* duration);
  // Whether the last frame Next gave starts before `us` microseconds from
  // the zero, compared exactly in the stream's own time base.
  bool LastBefore(int64_t us) const;
  const std::string& Error() const { return error_; }
  AVCodecContext* Codec() const { return codec_; }
  AVFormatContext* Format() const { return format_; }
  int StreamIndex() const { return stream_; }
  const InputSpec& Input() const { return input_; }
  // The stream's display matrix (nine 16.16 values), or null.
  const int32_t* DisplayMatrix() const { return hasMatrix_ ? matrix_ : nullptr; }
  // The length the input declares from its zero on (after -ss), in seconds;
  // 0 when it does not say (a pipe, a device) or -ss is past its end.
  double DeclaredSeconds() const;
  // Whether the input declares a length and -ss starts at or past its end.
  bool StartsPastTheEnd() const;

 private:
  void Open(Kind kind);
  void SeekToStart();
  void Release();
  bool Decode(AVFrame* frame);
  InputSpec input_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  bool draining_ = false, ended_ = false;
  int64_t zeroUs_ = 0;  // the input's start plus -ss, in microseconds
  int64_t lastTs_ = 0, lastEndTs_ = 0;  // in the stream's time base
  bool haveLast_ = false;
  int32_t matrix_[9] = {};
  bool hasMatrix_ = false;
  std::string error_;
};

// Which way the stored picture is turned to be shown upright, as the
// transpose and flip filters of the field do it: output (x, y) takes the
// stored pixel at column (transpose ? y : x), row (transpose ? x : y), each
// counted from the far side where flipped.
struct Orientation {
  bool transpose = false, flipColumns = false, flipRows = false;
  bool Identity() const { return !transpose && !flipColumns && !flipRows; }
};
// The orientation a display matrix asks for; rotations other than quarter
// turns are left as stored.
Orientation OrientationOf(const int32_t* matrix);

// Pictures converted to I420 of a given size.
class VideoInput {
 public:
  explicit VideoInput(const InputSpec& input);
  ~VideoInput();
  bool Found() const { return stream_.Found(); }
  // The source as it is shown (turned upright unless --no-autorotate): size,
  // display aspect ratio, frame rate (unknown when the input does not say).
  int SourceWidth() const;
  int SourceHeight() const;
  void SourceDisplayRatio(int* x, int* y) const;
  Rate SourceRate() const;
  // A quarter or half turn (or a mirror) the display matrix asks for.
  bool Turned() const { return !orientation_.Identity(); }
  double SourceSeconds() const { return stream_.DeclaredSeconds(); }
  int64_t StartUs() const { return stream_.Input().startUs; }
  bool StartsPastTheEnd() const { return stream_.StartsPastTheEnd(); }

  // `pick` known: pictures at that rate, each the last input picture due by
  // its time (pictures repeat when the input's rate is lower, and are left
  // out when it is higher). Unknown: every input picture at its own time.
  // Pictures from `limitUs` on (0: no limit) are not given.
  void SetOutput(int width, int height, Rate pick, int64_t limitUs);
  // The next picture in `i420` (width*height luma, then the two quarter
  // planes) and its time in 100 ns units from the zero in *units; null at the
  // end. The buffer stays valid until the next call.
  const std::vector<uint8_t>* Next(int64_t* units);
  const std::string& Error() const { return stream_.Error(); }
  size_t FrameBytes() const { return picture_.size(); }

 private:
  bool ReadNext();
  const std::vector<uint8_t>* Picked(int64_t* units);
  const std::vector<uint8_t>* EachPicture(int64_t* units);
  bool Convert();
  DecodedStream stream_;
  Orientation orientation_;
  AVFrame* current_ = nullptr;
  AVFrame* next_ = nullptr;
  bool haveCurrent_ = false, haveNext_ = false, ended_ = false, converted_ = false;
  double currentEnd_ = 0, nextTime_ = 0, nextEnd_ = 0;
  int64_t nextUnits_ = 0, lastUnits_ = -1;
  bool nextBeyond_ = false;  // the next picture is at or past the limit
  int width_ = 0, height_ = 0;
  Rate pick_;
  int64_t limitUs_ = 0;
  long long index_ = 0;  // the next output picture, when picking
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> picture_, stored_;  // stored_: the scaled picture before it is turned
};

// Sound as 16-bit interleaved PCM at a given rate and channel count.
class AudioInput {
 public:
  explicit AudioInput(const InputSpec& input);
  ~AudioInput();
  bool Found() const { return stream_.Found(); }
  int SourceRate() const;
  int SourceChannels() const;
  double SourceSeconds() const { return stream_.DeclaredSeconds(); }
  int64_t StartUs() const { return stream_.Input().startUs; }
  bool StartsPastTheEnd() const { return stream_.StartsPastTheEnd(); }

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
  long long dropFrames_ = 0;  // sound before the zero, left out
};

}  // namespace cli
