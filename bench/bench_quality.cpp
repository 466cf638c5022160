// The picture quality corpus: six contents of 10 s at 640x480, 30 frames/s,
// each encoded at 300, 600, 1000 and 2000 kbps by four coders in the same
// run:
//   WMV9      a custom save through the exports (SaveAsfStart3), as the
//             built-in runtime chooses its codec (present when its codec
//             information offers "Windows Media Video 9");
//   WMV8      the same save with the built-in runtime installed behind the
//             seam less that row, so the save takes its fallback, the first
//             "Windows Media Video" codec: our WMV8 through our rate control;
//   wmv2      the ffmpeg command line, -c:v wmv2 -b:v R with its defaults;
//   x264      -c:v libx264 -preset medium -bf 0 -tune psnr -b:v R (its own
//             rate control, 4:2:0), as the ceiling, also at 150 kbps.
// Per content and rate it prints a table of the real rate of the video stream
// (its packets' bytes over its pictures' time), the worst excess over the
// leaky bucket the ASF file declares (the bucket checker of tests/support:
// how far its fullest moment goes over the buffer, as a share of it; wmv2's
// files declare none, so theirs is over a bucket of the asked rate and 3 s,
// the custom save's window), PSNR and
// SSIM of the luma (ffmpeg's psnr and ssim filters against the source); per
// content the BD-PSNR of WMV9 over WMV8 and over wmv2 and of WMV8 over wmv2 (a
// cubic fit of PSNR over log rate, over the real rates both reach; noise is
// left out, its rates do not meet), x264's BD-rate against WMV9, or WMV8 in a
// run without it (log rate over PSNR: the share of bits x264 needs more,
// negative where fewer), pictures kept, CPU time and peak
// memory of each coder; then the goals, and one SVG plot per content of PSNR
// over the real rate, each coder a curve. When the cuts are in the run, one
// more save of them scaled to 3840x2160 at 1000 kbps (the default rate of a
// custom save's video) is reported: its carried rate, bucket excess,
// pictures and CPU time, outside the table and the BD figures. Per content,
// where any are, WMV9's predicted pictures skipped whole (at most 16 bytes)
// at each rate.
//
//   bench_quality [folder] [-c content,...] [-r kbps,...] [-X kbps,...] [-e coder,...]
//                 [-j jobs] [-p plots] [-x "ffmpeg options"] [-y "ffmpeg options"]
//                 [-z "ffmpeg options"] [-q] [-k] [-L WxH@kbps,...]
// folder keeps the sources between runs (276 MB each, made once). -r the rates
// of the WMV coders, -X those of x264 (by default -r's and 150). -e the coders
// to run (wmv9,wmv8,wmv2,x264; wmv9 is left out when the runtime offers no
// WMV9). -j runs that many cells at once (CPU times stay per process; wall
// times then mean little). -p the folder of the plots (by default folder/
// plots). -x puts the ffmpeg command line (wmv2) with those options in place
// of the WMV9 save (to try encoder settings), -y gives the wmv2 reference
// those options, -z gives x264 those; in each {R} stands for the rate and {B}
// for three seconds of it, in kbit. -q leaves out the table of rates. -k keeps
// the encoded files in the folder (content-kbps-wmv9.wmv, ...-wmv8.wmv,
// ...-wmv2.wmv, ...-x264.mp4). -L makes saves of the cuts at those sizes and
// rates in place of the 3840x2160 one (-L "" for none).
#include "asfsave.h"
#include "bench/wmv8_runtime.h"
#include "bucket_check.h"
#include "quality_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quality;

// --- the encoders ---------------------------------------------------------------

struct Usage {
  double wall = 0, cpu = 0, peakMiB = 0;
  int status = -1;
};

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

template <class Body>
Usage InChild(Body body) {
  const double start = Now();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Usage u;
  u.wall = Now() - start;
  u.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  u.peakMiB = usage.ru_maxrss / 1024.0;
  u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return u;
}

// A custom save at `kbps` of `frames` pictures of width x height, each read
// by `next` as top-down BGR24 and given as a bottom-up RGB24 DIB, with
// silence for the sound the save needs.
int SaveOursOf(const std::function<bool(uint8_t*)>& next, int width, int height, int frames, const std::string& file,
               int kbps) {
  const size_t frameBytes = size_t(width) * height * 3;
  int count = 0;
  if (AsfQuerySupportAudioFormat(nullptr, &count) != 0 || count <= 0) return 10;
  std::vector<AsfAudioDesc> descs(static_cast<size_t>(count));
  for (auto& d : descs) {
    std::memset(&d, 0, sizeof d);
    d.size = sizeof d;
  }
  if (AsfQuerySupportAudioFormat(descs.data(), &count) != 0) return 11;
  // The smallest 44.1 kHz stereo format.
  AsfAudioDesc audioDesc{};
  for (const auto& d : descs)
    if (d.format.nSamplesPerSec == 44100 && (audioDesc.bitRate == 0 || d.bitRate < audioDesc.bitRate)) audioDesc = d;
  if (audioDesc.bitRate == 0) return 12;
  AsfVideoDesc videoDesc{};
  videoDesc.size = sizeof videoDesc;
  videoDesc.width = static_cast<DWORD>(width);
  videoDesc.height = static_cast<DWORD>(height);
  videoDesc.frameRate = kFps;
  videoDesc.bitRate = static_cast<DWORD>(kbps) * 1000;

  VIDEOINFOHEADER info{};
  info.rcSource = info.rcTarget = {0, 0, width, height};
  info.AvgTimePerFrame = kFrameTime;
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, 0, static_cast<DWORD>(frameBytes), 0, 0, 0, 0};
  WM_MEDIA_TYPE video{};
  video.majortype = WMMEDIATYPE_Video;
  video.subtype = WMMEDIASUBTYPE_RGB24;
  video.bFixedSizeSamples = 1;
  video.lSampleSize = static_cast<ULONG>(frameBytes);
  video.formattype = WMFORMAT_VideoInfo;
  video.cbFormat = sizeof info;
  video.pbFormat = reinterpret_cast<BYTE*>(&info);
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = 2;
  wave.nSamplesPerSec = 44100;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = 4;
  wave.nAvgBytesPerSec = 44100 * 4;
  WM_MEDIA_TYPE audio{};
  audio.majortype = WMMEDIATYPE_Audio;
  audio.subtype = WMMEDIASUBTYPE_PCM;
  audio.bFixedSizeSamples = 1;
  audio.lSampleSize = 4;
  audio.formattype = WMFORMAT_WaveFormatEx;
  audio.cbFormat = sizeof wave;
  audio.pbFormat = reinterpret_cast<BYTE*>(&wave);

  AsfCustomParams params;
  std::memset(&params, 0, sizeof params);
  std::snprintf(params.fileName, sizeof params.fileName, "%s", file.c_str());
  params.audioInputType = &audio;
  params.videoInputType = &video;
  params.audioDesc = &audioDesc;
  params.videoDesc = &videoDesc;
  AsfSaver* save = SaveAsfStart3(&params);
  if (!save) return 13;
  std::vector<uint8_t> frame(frameBytes), dib(frameBytes);
  const std::vector<uint8_t> silence(44100 / 10 * 4, 0);
  const size_t rowBytes = size_t(width) * 3;
  int failures = 0;
  for (int n = 0; n < frames; ++n) {
    if (!next(frame.data())) return 15;
    for (int y = 0; y < height; ++y)
      std::memcpy(&dib[size_t(height - 1 - y) * rowBytes], &frame[size_t(y) * rowBytes], rowBytes);
    if (n % 3 == 0 && !SaveAsfUpdateAudio2(save, silence.data(), static_cast<int>(silence.size()), n / 3 * 1000000LL))
      ++failures;
    if (!SaveAsfUpdateVideo2(save, dib.data(), static_cast<int>(dib.size()), n * kFrameTime)) ++failures;
  }
  if (SaveAsfEnd2(save) != 1) return 16;
  return failures ? 17 : 0;
}

// The corpus's own save: the source's frames at 640x480.
int SaveOurs(const std::string& source, const std::string& file, int kbps) {
  FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return 14;
  const int result = SaveOursOf([&](uint8_t* out) { return std::fread(out, 1, kFrameBytes, in) == kFrameBytes; },
                                kWidth, kHeight, kFrames, file, kbps);
  std::fclose(in);
  return result;
}

// The source scaled to width x height by ffmpeg (bicubic), a picture at a
// time through a pipe, so no file of the large pictures is made.
int SaveOursScaled(const std::string& source, const std::string& file, int kbps, int width, int height) {
  const std::string command = "ffmpeg -v error -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -r 30 -i " + Quote(source) + " -vf scale=" +
                              std::to_string(width) + ":" + std::to_string(height) +
                              ":flags=bicubic -f rawvideo -pix_fmt bgr24 -";
  FILE* in = ::popen(command.c_str(), "r");
  if (!in) return 14;
  const size_t frameBytes = size_t(width) * height * 3;
  const int result = SaveOursOf([&](uint8_t* out) { return std::fread(out, 1, frameBytes, in) == frameBytes; },
                                width, height, kFrames, file, kbps);
  ::pclose(in);
  return result;
}

// Options with {R} put in as the rate and {B} as three seconds of it (kbit).
std::string WithRate(std::string options, int kbps) {
  for (auto [key, value] : {std::pair<std::string, int>{"{R}", kbps}, {"{B}", 3 * kbps}})
    for (size_t at; (at = options.find(key)) != std::string::npos;) options.replace(at, key.size(), std::to_string(value));
  return options;
}

// The ffmpeg command line on the source with the coder's options.
int SaveFfmpeg(const std::string& source, const std::string& file, int kbps, const std::string& options) {
  const std::string command = "ffmpeg -v fatal -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -r 30 -i " + Quote(source) + " " + WithRate(options, kbps) +
                              " -an " + Quote(file);
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

// --- the coders -----------------------------------------------------------------

enum Coder { kWmv9, kWmv8, kWmv2, kX264, kCoders };

struct CoderInfo {
  const char* tag;    // -e, file names
  const char* title;  // tables and plots
  const char* codec;  // what ffprobe names its files' video
  const char* colour;
  const char* extension;
  bool asf;  // has a declared bucket to check
};
constexpr CoderInfo kCoderInfo[kCoders] = {
    {"wmv9", "WMV9", "wmv3", "#c0392b", ".wmv", true},
    {"wmv8", "our WMV8", "wmv2", "#2471a3", ".wmv", true},
    {"wmv2", "ffmpeg wmv2", "wmv2", "#7f8c8d", ".wmv", true},
    {"x264", "x264", "h264", "#27ae60", ".mp4", false},
};

struct Options {
  std::string challenger, reference, x264;
};

int Encode(Coder coder, const std::string& source, const std::string& file, int kbps, const Options& o) {
  switch (coder) {
    case kWmv9:
      if (!o.challenger.empty()) return SaveFfmpeg(source, file, kbps, "-c:v wmv2 -b:v {R}k " + o.challenger);
      return SaveOurs(source, file, kbps);
    case kWmv8:
      bench::InstallRuntimeWithoutWmv9();
      return SaveOurs(source, file, kbps);
    case kWmv2:
      return SaveFfmpeg(source, file, kbps, "-c:v wmv2 -b:v {R}k " + o.reference);
    case kX264:
      return SaveFfmpeg(source, file, kbps,
                        "-c:v libx264 -preset medium -bf 0 -tune psnr -pix_fmt yuv420p -b:v {R}k " + o.x264);
    default:
      return 2;
  }
}

// --- measuring ----------------------------------------------------------------

struct Measure {
  bool done = false;
  double kbps = 0, psnr = 0, ssim = 0;
  int pictures = 0;
  char codec[16] = {};  // ffprobe's name of the video codec
  Usage usage;
  // The bucket checker's view of the video stream (ASF files only; NAN when
  // not measured or the file could not be read).
  double carriedKbps = NAN, excess = NAN;
  // Predicted pictures of at most kSkippedWholeBytes: a header and a skip
  // plane, every macroblock skipped (our WMV9 encoder's pictures beyond its
  // coarsest quantiser, or a still picture's).
  int skippedWhole = 0;
};

constexpr uint32_t kSkippedWholeBytes = 16;

// The window of the custom save's video bucket, for a file that declares none.
constexpr double kUndeclaredWindowMs = 3000;

// The declared bucket's worst excess; where the file declares none (the
// ffmpeg command line's), that of a bucket of the asked rate and 3 s.
void MeasureBucket(const std::string& file, int kbps, Measure& m) {
  const bucket::FileCheck checked = bucket::CheckFile(file);
  const bucket::StreamCheck* video = checked.ok ? checked.FirstVideo() : nullptr;
  if (!video) return;
  m.carriedKbps = video->carriedBitrate / 1000;
  m.excess = video->declaredBitrate && video->windowMs
                 ? video->replay.excess
                 : bucket::ReplayBucket(video->objects, kbps * 1000.0, kUndeclaredWindowMs).excess;
  for (const bucket::MediaObject& object : video->objects)
    m.skippedWhole += !object.keyFrame && object.size <= kSkippedWholeBytes;
}

double After(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
}

Measure MeasureFile(const std::string& file, const std::string& source) {
  Measure m;
  std::istringstream sizes(Run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + Quote(file)));
  double bytes = 0;
  std::string line;
  while (std::getline(sizes, line))
    if (!line.empty()) bytes += std::atof(line.c_str()), ++m.pictures;
  m.kbps = m.pictures ? bytes * 8 / (m.pictures / double(kFps)) / 1000 : 0;
  std::istringstream codec(Run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                               Quote(file)));
  std::string name;
  std::getline(codec, name);
  std::snprintf(m.codec, sizeof m.codec, "%s", name.c_str());
  // Both sides counted from their first picture, converted as the encoders
  // convert (bicubic to 4:2:0).
  const std::string graph =
      "[0:v]settb=1/30,setpts=N,format=yuv420p,split[a1][a2];[1:v]settb=1/30,setpts=N,format=yuv420p,split[b1][b2];"
      "[a1][b1]psnr;[a2][b2]ssim";
  const std::string text = Run("ffmpeg -nostats -hide_banner -i " + Quote(file) + " -f rawvideo -pix_fmt bgr24 -s " +
                               std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 30 -i " + Quote(source) +
                               " -lavfi '" + graph + "' -f null - 2>&1");
  m.psnr = After(text, "PSNR y:");
  m.ssim = After(text, "SSIM Y:");
  return m;
}

// --- the run ------------------------------------------------------------------

struct Results {
  Measure of[kCoders];
};

struct Cell {
  std::string content;
  int kbps = 0;
  bool run[kCoders] = {};
  Results results;
};

bool keepFiles = false;

void RunCell(Cell& cell, const std::string& dir, const std::string& source, const Options& options) {
  const std::string base = dir + "/" + cell.content + "-" + std::to_string(cell.kbps) + "-";
  for (int c = 0; c < kCoders; ++c) {
    if (!cell.run[c]) continue;
    const CoderInfo& info = kCoderInfo[c];
    const std::string file = base + info.tag + info.extension;
    const Usage usage = InChild([&] { return Encode(Coder(c), source, file, cell.kbps, options); });
    Measure& m = cell.results.of[c];
    m = MeasureFile(file, source);
    if (info.asf) MeasureBucket(file, cell.kbps, m);
    m.usage = usage;
    m.done = true;
    if (!keepFiles) std::filesystem::remove(file);
  }
}

// Runs the cells, `jobs` at a time, each in a child that reports through a
// pipe.
void RunCells(std::vector<Cell>& cells, const std::map<std::string, std::string>& sources, const std::string& dir,
              const Options& options, int jobs) {
  quality::RunInChildren<Results>(
      cells.size(), jobs,
      [&](size_t i) {
        Cell c = cells[i];
        RunCell(c, dir, sources.at(c.content), options);
        return c.results;
      },
      [&](size_t i, const Results& r) { cells[i].results = r; });
}

// A figure of the table, or "-" where there is none.
std::string Figure(double value, const char* format) {
  if (!std::isfinite(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// --- the plots ------------------------------------------------------------------

struct Point {
  double kbps, psnr;
};

// PSNR over the real rate on a log scale, one curve per coder that has points.
bool WritePlot(const std::string& path, const std::string& content, const std::vector<Point> (&curves)[kCoders]) {
  double lo = INFINITY, hi = -INFINITY, bottom = INFINITY, top = -INFINITY;
  for (const auto& curve : curves)
    for (const Point& p : curve) {
      lo = std::min(lo, std::log10(p.kbps)), hi = std::max(hi, std::log10(p.kbps));
      bottom = std::min(bottom, p.psnr), top = std::max(top, p.psnr);
    }
  if (!(hi >= lo) || !(top >= bottom)) return false;
  lo -= 0.04, hi += 0.04;
  bottom = std::floor(bottom - 0.5), top = std::ceil(top + 0.5);
  constexpr double kW = 760, kH = 420, kLeft = 56, kRight = 136, kTop = 34, kBottom = 46;
  auto x = [&](double kbps) { return kLeft + (std::log10(kbps) - lo) / (hi - lo) * (kW - kLeft - kRight); };
  auto y = [&](double psnr) { return kH - kBottom - (psnr - bottom) / (top - bottom) * (kH - kTop - kBottom); };
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
               "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
               kW, kH, kW, kH);
  std::fprintf(f, "<text x=\"%.0f\" y=\"20\" font-size=\"14\" font-weight=\"bold\">%s: PSNR (Y) over real rate, %dx%d</text>\n",
               kLeft, content.c_str(), kWidth, kHeight);
  // The grid: rates at 1, 1.5, 2, 3, 5 and 7 of each decade, every 1, 2 or
  // 5 dB.
  for (double decade = std::pow(10, std::floor(lo)); decade <= std::pow(10, hi); decade *= 10)
    for (double step : {1.0, 1.5, 2.0, 3.0, 5.0, 7.0}) {
      const double kbps = decade * step;
      if (std::log10(kbps) < lo || std::log10(kbps) > hi) continue;
      std::fprintf(f,
                   "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#ddd\"/>"
                   "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n",
                   x(kbps), kTop, x(kbps), kH - kBottom, x(kbps), kH - kBottom + 16, kbps);
    }
  const double span = top - bottom, dbStep = span > 24 ? 5 : span > 10 ? 2 : 1;
  for (double db = std::ceil(bottom / dbStep) * dbStep; db <= top; db += dbStep)
    std::fprintf(f,
                 "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                 "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
                 kLeft, y(db), kW - kRight, y(db), kLeft - 6, y(db) + 4, db);
  std::fprintf(f,
               "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#555\"/>\n"
               "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">real rate of the video stream, kbit/s (log)</text>\n"
               "<text transform=\"translate(16 %.0f) rotate(-90)\" text-anchor=\"middle\">PSNR Y, dB</text>\n",
               kLeft, kTop, kW - kLeft - kRight, kH - kTop - kBottom, (kLeft + kW - kRight) / 2, kH - 10,
               (kTop + kH - kBottom) / 2);
  // The legend right of the plot, clear of the curves.
  int legend = 0;
  for (int c = 0; c < kCoders; ++c) {
    if (curves[c].empty()) continue;
    std::vector<Point> sorted = curves[c];
    std::sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) { return a.kbps < b.kbps; });
    const char* colour = kCoderInfo[c].colour;
    const char* dash = c == kX264 ? " stroke-dasharray=\"6 4\"" : "";
    std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"", colour, dash);
    for (const Point& p : sorted) std::fprintf(f, "%.1f,%.1f ", x(p.kbps), y(p.psnr));
    std::fprintf(f, "\"/>\n");
    for (const Point& p : sorted)
      std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\"/>\n", x(p.kbps), y(p.psnr), colour);
    const double ly = kTop + 14 + 18 * legend++;
    std::fprintf(f,
                 "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"2\"%s/>"
                 "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
                 kW - kRight + 12, ly, kW - kRight + 38, ly, colour, dash, kW - kRight + 44, ly + 4,
                 kCoderInfo[c].title);
  }
  std::fprintf(f, "</svg>\n");
  return std::fclose(f) == 0;
}

// --- the large saves ------------------------------------------------------------

// A save of the cuts scaled to another size: reported only (no reference,
// no BD-PSNR), for the rate and the bucket it keeps.
struct LargeSave {
  int width = 3840, height = 2160, kbps = 1000;  // a custom save's default rate
};

// "WxH@kbps"; false when it is not of that form.
bool ParseLargeSave(const std::string& text, LargeSave& out) {
  char end = 0;
  return std::sscanf(text.c_str(), "%dx%d@%d%c", &out.width, &out.height, &out.kbps, &end) == 3 && out.width > 0 &&
         out.height > 0 && out.kbps > 0;
}

void ReportLargeSave(const std::string& cuts, const std::string& dir, const LargeSave& large) {
  const std::string size = std::to_string(large.width) + "x" + std::to_string(large.height);
  const std::string file = dir + "/cuts-" + size + "-" + std::to_string(large.kbps) + "-ours.wmv";
  const Usage usage = InChild([&] { return SaveOursScaled(cuts, file, large.kbps, large.width, large.height); });
  const bucket::FileCheck checked = bucket::CheckFile(file);
  const bucket::StreamCheck* video = checked.ok ? checked.FirstVideo() : nullptr;
  std::printf("cuts at %s, %d kbps (reported only): ", size.c_str(), large.kbps);
  if (usage.status != 0 || !video)
    std::printf("failed (status %d%s%s)\n", usage.status, checked.ok ? "" : ", ", checked.error.c_str());
  else
    std::printf("declared %.0f kbps, carried %.0f kbps, bucket excess %.3f, pictures %zu of %d, CPU %.2f s\n",
                video->declaredBitrate / 1000.0, video->carriedBitrate / 1000, video->replay.excess,
                video->objects.size(), kFrames, usage.cpu);
  if (!keepFiles) std::filesystem::remove(file);
}

// --- the report -----------------------------------------------------------------

std::vector<Measure> CurveOf(const std::vector<Cell>& cells, const std::string& content, Coder coder) {
  std::vector<Measure> out;
  for (const Cell& c : cells)
    if (c.content == content && c.results.of[coder].done) out.push_back(c.results.of[coder]);
  return out;
}

const Content* ContentNamed(const std::string& name) {
  for (const auto& k : kContents)
    if (name == k.name) return &k;
  return nullptr;
}

void PrintRateTable(const std::vector<Cell>& cells, const bool (&coders)[kCoders]) {
  std::printf("\n| content | kbps |");
  for (int c = 0; c < kCoders; ++c)
    if (coders[c]) std::printf(kCoderInfo[c].asf ? " %s kbps | excess | PSNR | SSIM |" : " %s kbps | PSNR | SSIM |",
                               kCoderInfo[c].title);
  std::printf("\n|---|---|");
  for (int c = 0; c < kCoders; ++c)
    if (coders[c]) std::printf(kCoderInfo[c].asf ? "---|---|---|---|" : "---|---|---|");
  std::printf("\n");
  for (const Cell& cell : cells) {
    std::printf("| %s | %d |", cell.content.c_str(), cell.kbps);
    for (int c = 0; c < kCoders; ++c) {
      if (!coders[c]) continue;
      const Measure& m = cell.results.of[c];
      const bool shown = m.done && m.usage.status == 0;
      std::printf(" %s |", shown ? Figure(m.kbps, "%.0f").c_str() : m.done ? "failed" : "");
      if (kCoderInfo[c].asf) std::printf(" %s |", shown ? Figure(m.excess, "%.2f").c_str() : "");
      std::printf(" %s | %s |", shown ? Figure(m.psnr, "%.2f").c_str() : "", shown ? Figure(m.ssim, "%.4f").c_str() : "");
    }
    std::printf("\n");
  }
}

struct Means {
  double sum = 0, lowest = INFINITY;
  int count = 0;
  void Add(double v) {
    if (!std::isfinite(v)) return;
    sum += v, lowest = std::min(lowest, v), ++count;
  }
  double Mean() const { return count ? sum / count : NAN; }
};

// Per content the BD figures, pictures kept, CPU and memory; then the means
// and the goals.
void PrintSummary(const std::vector<Cell>& cells, const std::vector<std::string>& contents, const bool (&coders)[kCoders],
                  const std::string& plots) {
  // x264 against the best of ours in the run.
  const Coder ours = coders[kWmv9] ? kWmv9 : kWmv8;
  std::printf("\n| content | WMV9 over WMV8 | WMV9 over wmv2 | WMV8 over wmv2 | x264 BD-rate against %s |"
              " pictures kept (WMV9 / WMV8) | CPU s, all rates (WMV9 / WMV8 / wmv2 / x264) | peak MiB (WMV9 / WMV8) |\n"
              "|---|---|---|---|---|---|---|---|\n",
              kCoderInfo[ours].title);
  Means nineOverEight, nineOverTwo, eightOverTwo, x264Rate;
  Means movingNineOverEight, movingNineOverTwo, movingX264Rate;
  for (const auto& name : contents) {
    const Content* content = ContentNamed(name);
    const bool inBd = !content || content->inBd, moving = !content || content->moving;
    std::vector<Measure> curve[kCoders];
    double cpu[kCoders] = {}, peak[kCoders] = {};
    int pictures[kCoders] = {};
    std::vector<Point> points[kCoders];
    for (int c = 0; c < kCoders; ++c) {
      curve[c] = CurveOf(cells, name, Coder(c));
      for (const Measure& m : curve[c]) {
        cpu[c] += m.usage.cpu, peak[c] = std::max(peak[c], m.usage.peakMiB);
        pictures[c] = std::max(pictures[c], m.pictures);
        if (m.usage.status == 0 && m.kbps > 0 && std::isfinite(m.psnr)) points[c].push_back({m.kbps, m.psnr});
      }
    }
    auto bd = [&](Coder test, Coder ref) { return inBd ? BdPsnr(curve[ref], curve[test]) : NAN; };
    const double a = bd(kWmv9, kWmv8), b = bd(kWmv9, kWmv2), e = bd(kWmv8, kWmv2);
    const double r = inBd ? BdRate(curve[ours], curve[kX264]) : NAN;
    nineOverEight.Add(a), nineOverTwo.Add(b), eightOverTwo.Add(e), x264Rate.Add(r);
    if (moving) movingNineOverEight.Add(a), movingNineOverTwo.Add(b), movingX264Rate.Add(r);
    auto db = [&](double v) { return inBd ? Figure(v, "%+.2f dB") : std::string("left out"); };
    std::printf("| %s | %s | %s | %s | %s | %d / %d of %d | %.1f / %.1f / %.1f / %.1f | %.0f / %.0f |\n", name.c_str(),
                db(a).c_str(), db(b).c_str(), db(e).c_str(), inBd ? Figure(r, "%+.1f %%").c_str() : "left out",
                pictures[kWmv9], pictures[kWmv8], kFrames, cpu[kWmv9], cpu[kWmv8], cpu[kWmv2], cpu[kX264], peak[kWmv9],
                peak[kWmv8]);
    if (!plots.empty()) {
      const std::string path = plots + "/" + name + ".svg";
      if (!WritePlot(path, name, points)) std::fprintf(stderr, "cannot write the plot %s\n", path.c_str());
    }
  }
  std::printf("| mean (lowest) | %s (%s) | %s (%s) | %s (%s) | %s | | | |\n", Figure(nineOverEight.Mean(), "%+.2f").c_str(),
              Figure(nineOverEight.lowest, "%+.2f").c_str(), Figure(nineOverTwo.Mean(), "%+.2f").c_str(),
              Figure(nineOverTwo.lowest, "%+.2f").c_str(), Figure(eightOverTwo.Mean(), "%+.2f").c_str(),
              Figure(eightOverTwo.lowest, "%+.2f").c_str(), Figure(x264Rate.Mean(), "%+.1f %%").c_str());
  std::printf("| mean of the moving (lowest) | %s (%s) | %s (%s) | | %s | | | |\n",
              Figure(movingNineOverEight.Mean(), "%+.2f").c_str(), Figure(movingNineOverEight.lowest, "%+.2f").c_str(),
              Figure(movingNineOverTwo.Mean(), "%+.2f").c_str(), Figure(movingNineOverTwo.lowest, "%+.2f").c_str(),
              Figure(movingX264Rate.Mean(), "%+.1f %%").c_str());
  if (!coders[kWmv9]) return;
  std::string skipped;
  for (const auto& name : contents) {
    std::string counts;
    bool any = false;
    for (const Measure& m : CurveOf(cells, name, kWmv9)) {
      counts += (counts.empty() ? "" : " / ") + std::to_string(m.skippedWhole);
      any |= m.skippedWhole > 0;
    }
    if (any) skipped += (skipped.empty() ? "" : ", ") + name + " " + counts;
  }
  std::printf("\nWMV9's predicted pictures skipped whole (at most %u bytes), by rate: %s\n", kSkippedWholeBytes,
              skipped.empty() ? "none" : skipped.c_str());
  auto verdict = [](bool met) { return met ? "met" : "not met"; };
  std::printf("\nGoals (moving contents: every content in the BD figures but the still texture):\n");
  std::printf("- WMV9 over our WMV8, mean of the moving >= +1.50 dB and none below +0.50 dB: %+.2f dB, lowest %+.2f dB: %s\n",
              movingNineOverEight.Mean(), movingNineOverEight.lowest,
              verdict(movingNineOverEight.Mean() >= 1.5 && movingNineOverEight.lowest >= 0.5));
  std::printf("- WMV9 over ffmpeg wmv2, mean >= +2.50 dB: %+.2f dB (the moving %+.2f dB): %s\n", nineOverTwo.Mean(),
              movingNineOverTwo.Mean(), verdict(nineOverTwo.Mean() >= 2.5));
  if (coders[kX264])
    std::printf("- x264 needs at most 25 %% fewer bits than WMV9 (BD-rate >= -25 %%): mean %+.1f %% (the moving %+.1f %%): %s\n",
                x264Rate.Mean(), movingX264Rate.Mean(), verdict(x264Rate.Mean() >= -25));
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/asfsave-quality", plots;
  Options options;
  std::vector<std::string> contents;
  for (const auto& c : kContents) contents.push_back(c.name);
  std::vector<int> rates = {300, 600, 1000, 2000}, x264Rates;
  bool x264RatesGiven = false;
  bool coders[kCoders] = {true, true, true, true};
  int jobs = 1;
  bool quiet = false;
  std::vector<LargeSave> largeSaves = {LargeSave{}};
  auto numbers = [](const char* text) {
    std::vector<int> out;
    for (const auto& r : Split(text)) out.push_back(std::atoi(r.c_str()));
    return out;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-c" && i + 1 < argc) contents = Split(argv[++i]);
    else if (a == "-r" && i + 1 < argc) rates = numbers(argv[++i]);
    else if (a == "-X" && i + 1 < argc) x264Rates = numbers(argv[++i]), x264RatesGiven = true;
    else if (a == "-e" && i + 1 < argc) {
      const std::vector<std::string> named = Split(argv[++i]);
      for (int c = 0; c < kCoders; ++c)
        coders[c] = std::find(named.begin(), named.end(), kCoderInfo[c].tag) != named.end();
    } else if (a == "-j" && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
    else if (a == "-p" && i + 1 < argc) plots = argv[++i];
    else if (a == "-x" && i + 1 < argc) options.challenger = argv[++i];
    else if (a == "-y" && i + 1 < argc) options.reference = argv[++i];
    else if (a == "-z" && i + 1 < argc) options.x264 = argv[++i];
    else if (a == "-q") quiet = true;
    else if (a == "-k") keepFiles = true;
    else if (a == "-L" && i + 1 < argc) {
      largeSaves.clear();
      for (const auto& item : Split(argv[++i])) {
        LargeSave large;
        if (!ParseLargeSave(item, large)) {
          std::fprintf(stderr, "-L takes WxH@kbps[,WxH@kbps...], not %s\n", item.c_str());
          return 2;
        }
        largeSaves.push_back(large);
      }
    }
    else if (!a.empty() && a[0] != '-') dir = a;
    else {
      std::fprintf(stderr,
                   "usage: bench_quality [folder] [-c contents] [-r kbps,...] [-X kbps,...] [-e coders] [-j jobs] "
                   "[-p plots] [-x options] [-y options] [-z options] [-q] [-k] [-L WxH@kbps,...]\n");
      return 2;
    }
  }
  if (!x264RatesGiven) {
    x264Rates = rates;
    x264Rates.push_back(150);
  }
  // Before the runtime lists WMV9 the save writes WMV8, the same as the WMV8
  // coder: measured once.
  const bool offersWmv9 = bench::BuiltinRuntimeOffersWmv9();
  if (options.challenger.empty() && !offersWmv9) coders[kWmv9] = false;
  if (plots.empty()) plots = dir + "/plots";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(plots);
  std::map<std::string, std::string> sources;
  for (const auto& name : contents) {
    std::string path;
    if (!MakeSource(dir, name, path)) {
      std::fprintf(stderr, "cannot make the source %s\n", name.c_str());
      return 1;
    }
    sources[name] = path;
  }
  std::vector<Cell> cells;
  for (const auto& name : contents) {
    std::set<int> all(rates.begin(), rates.end());
    if (coders[kX264]) all.insert(x264Rates.begin(), x264Rates.end());
    for (int kbps : all) {
      Cell cell{name, kbps, {}, {}};
      const bool wmv = std::find(rates.begin(), rates.end(), kbps) != rates.end();
      for (int c = 0; c < kCoders; ++c)
        cell.run[c] = coders[c] && (c == kX264 ? std::find(x264Rates.begin(), x264Rates.end(), kbps) != x264Rates.end() : wmv);
      cells.push_back(cell);
    }
  }
  RunCells(cells, sources, dir, options, jobs);

  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  std::printf("%d s of %dx%d@%d per content; %s, %u processors; the runtime %s WMV9%s%s\n", kSeconds, kWidth, kHeight,
              kFps, date, std::thread::hardware_concurrency(), offersWmv9 ? "offers" : "does not offer",
              options.challenger.empty() ? "" : "; in its place ffmpeg wmv2 ", options.challenger.c_str());
  if (!options.reference.empty()) std::printf("wmv2 with %s\n", options.reference.c_str());
  if (!options.x264.empty()) std::printf("x264 with %s\n", options.x264.c_str());
  // A coder whose files are not of its codec measures something else.
  for (const Cell& cell : cells)
    for (int c = 0; c < kCoders; ++c)
      if (cell.results.of[c].done && (options.challenger.empty() || c != kWmv9) &&
          std::strcmp(cell.results.of[c].codec, kCoderInfo[c].codec) != 0)
        std::printf("%s, %s at %d kbps: the file's video is \"%s\", not %s\n", kCoderInfo[c].title,
                    cell.content.c_str(), cell.kbps, cell.results.of[c].codec, kCoderInfo[c].codec);
  if (!quiet) PrintRateTable(cells, coders);
  PrintSummary(cells, contents, coders, plots);
  std::printf("\nplots in %s\n", plots.c_str());
  if (coders[kWmv9] && options.challenger.empty() && sources.count("cuts"))
    for (const LargeSave& large : largeSaves) ReportLargeSave(sources.at("cuts"), dir, large);
  return 0;
}
