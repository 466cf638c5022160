// The picture quality corpus: six contents of 10 s at 640x480, 30 frames/s,
// each encoded by the library (a custom save through the exports, at the
// rate) and by the ffmpeg command line (-c:v wmv2 -b:v R with its defaults)
// in the same run, at 300, 600, 1000 and 2000 kbps. Per content and rate it
// prints the real rate of the video stream, PSNR and SSIM of the luma
// (ffmpeg's psnr and ssim filters against the source), the pictures in the
// file and the CPU time of each encode; per content the BD-PSNR of ours
// over ffmpeg's (a cubic fit of PSNR over log rate, over the real rates both
// reach; noise is left out, its rates do not meet).
//
//   bench_quality [folder] [-c content,content...] [-r kbps,kbps...] [-j jobs]
//                 [-x "ffmpeg options"] [-y "ffmpeg options"] [-q] [-k]
// folder keeps the sources between runs (276 MB each, made once). -j runs
// that many cells at once (CPU times stay per process; wall times then mean
// little). -x puts ffmpeg with those options in place of the library (to try
// encoder settings), -y gives the reference ffmpeg those options; in both
// {R} stands for the rate and {B} for three seconds of it, in kbit. -q
// prints one line per content. -k keeps the encoded files in the folder
// (content-kbps-ours.wmv, content-kbps-ffmpeg.wmv).
#include "asfsave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 30, kSeconds = 10;
constexpr int kFrames = kFps * kSeconds;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
constexpr int64_t kFrameTime = 10000000 / kFps;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Run(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// --- the sources: top-down BGR24 frames in one raw file per content --------

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Value noise summed over octaves: the falling spectrum of a landscape.
double Fbm(double x, double y, int octaves, uint32_t seed) {
  double sum = 0, amplitude = 1, total = 0;
  for (int o = 0; o < octaves; ++o) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto v = [&](int i, int j) { return Hash(static_cast<uint32_t>(i), static_cast<uint32_t>(j), seed + o) / 4294967295.0; };
    const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * tx;
    const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * tx;
    sum += amplitude * (top + (bottom - top) * ty);
    total += amplitude;
    amplitude *= 0.55;
    x *= 2.03;
    y *= 2.03;
  }
  return sum / total;
}

// A generated aerial photograph, 2560x1920 BGR: water, beaches, fields,
// rock and snow by height, lit from the north-west, with grain and the
// sharp edges of field boundaries.
struct Photo {
  static constexpr int kW = 2560, kH = 1920;
  std::vector<uint8_t> bgr;
  Photo() : bgr(size_t{kW} * kH * 3) {
    std::vector<float> height(size_t{kW} * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) height[size_t(y) * kW + x] = static_cast<float>(Fbm(x / 420.0, y / 420.0, 8, 7));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float h = height[size_t(y) * kW + x];
        const float dx = height[size_t(y) * kW + std::min(x + 1, kW - 1)] - height[size_t(y) * kW + std::max(x - 1, 0)];
        const float dy = height[size_t(std::min(y + 1, kH - 1)) * kW + x] - height[size_t(std::max(y - 1, 0)) * kW + x];
        const double light = std::clamp(1.0 - 60.0 * (dx + dy), 0.5, 1.5);
        double r, g, b;
        if (h < 0.42) {
          r = 30, g = 70 + 120 * (h - 0.3), b = 120 + 150 * (h - 0.3);
        } else if (h < 0.45) {
          r = 200, g = 185, b = 140;
        } else if (h < 0.62) {
          // Fields: patches of their own colour with straight edges.
          const uint32_t field = Hash(x / 61 + y / 97 * 7, y / 83, 11);
          r = 60 + field % 70, g = 100 + (field >> 8) % 80, b = 40 + (field >> 16) % 40;
        } else if (h < 0.72) {
          r = 120, g = 110, b = 100;
        } else {
          r = g = b = 235;
        }
        const double grain = (Hash(x, y, 3) % 11) - 5.0;
        uint8_t* p = &bgr[(size_t(y) * kW + x) * 3];
        p[0] = static_cast<uint8_t>(std::clamp(b * light + grain, 0.0, 255.0));
        p[1] = static_cast<uint8_t>(std::clamp(g * light + grain, 0.0, 255.0));
        p[2] = static_cast<uint8_t>(std::clamp(r * light + grain, 0.0, 255.0));
      }
  }
  // The 640x480 view centred at (cx, cy) showing `span` photo pixels across,
  // sampled bilinearly.
  void View(double cx, double cy, double span, uint8_t* out) const {
    const double scale = span / kWidth;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const double sx = std::clamp(cx + (x - kWidth / 2) * scale, 0.0, kW - 1.001);
        const double sy = std::clamp(cy + (y - kHeight / 2) * scale, 0.0, kH - 1.001);
        const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
        const double tx = sx - ix, ty = sy - iy;
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int i, int j) { return double(bgr[(size_t(j) * kW + i) * 3 + c]); };
          const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
          const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
          out[(size_t(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(top + (bottom - top) * ty + 0.5);
        }
      }
  }
};

// A pan across the photo that zooms in or out as it goes.
void PhotoPan(const Photo& photo, double x0, double y0, double x1, double y1, double span0, double span1, int n,
              int count, uint8_t* out) {
  const double t = count > 1 ? double(n) / (count - 1) : 0;
  photo.View(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, span0 * std::pow(span1 / span0, t), out);
}

bool WriteFrames(const std::string& path, const std::function<void(int, uint8_t*)>& frame) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> bytes(kFrameBytes);
  for (int n = 0; n < kFrames; ++n) {
    frame(n, bytes.data());
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  return std::fclose(f) == 0;
}

bool FromLavfi(const std::string& path, const std::string& source) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + Quote(source) + " -frames:v " +
                              std::to_string(kFrames) + " -f rawvideo -pix_fmt bgr24 " + Quote(path);
  return std::system(command.c_str()) == 0;
}

struct Content {
  const char* name;
  bool inBd;  // noise: the rates of the two encoders do not meet
};
const Content kContents[] = {{"pattern", true}, {"fractal", true}, {"photo", true},
                             {"cuts", true},    {"texture", true}, {"noise", false}};

// Makes the content's source file unless it is there with the right size.
bool MakeSource(const std::string& dir, const std::string& name, std::string& path) {
  path = dir + "/" + name + ".bgr";
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == kFrameBytes * kFrames) return true;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  if (name == "pattern") return FromLavfi(path, "testsrc2=size=" + size + ":rate=30");
  if (name == "fractal") return FromLavfi(path, "mandelbrot=size=" + size + ":rate=30");
  if (name == "noise")
    return WriteFrames(path, [](int n, uint8_t* out) {
      for (size_t i = 0; i < kFrameBytes; ++i) out[i] = static_cast<uint8_t>(Hash(n, static_cast<uint32_t>(i), 5) >> 24);
    });
  static const Photo photo;
  if (name == "photo")
    return WriteFrames(path, [](int n, uint8_t* out) { PhotoPan(photo, 700, 600, 1800, 1200, 1600, 700, n, kFrames, out); });
  if (name == "texture")
    // Still: the photo at its own resolution, woven over with a fine grating.
    return WriteFrames(path, [](int, uint8_t* out) {
      photo.View(1500, 900, kWidth, out);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const double weave = 14 * std::sin(x * 2.1) * std::sin(y * 1.7);
          for (int c = 0; c < 3; ++c) {
            uint8_t& v = out[(size_t(y) * kWidth + x) * 3 + c];
            v = static_cast<uint8_t>(std::clamp(v + weave, 0.0, 255.0));
          }
        }
    });
  if (name == "cuts") {
    // A new scene every 2 s: pans over other parts of the photo, the
    // fractal and the pattern at other times.
    std::string fractal, pattern;
    if (!MakeSource(dir, "fractal", fractal) || !MakeSource(dir, "pattern", pattern)) return false;
    FILE* fractalFile = std::fopen(fractal.c_str(), "rb");
    FILE* patternFile = std::fopen(pattern.c_str(), "rb");
    if (!fractalFile || !patternFile) return false;
    auto readFrame = [](FILE* f, int n, uint8_t* out) {
      std::fseek(f, static_cast<long>(n * kFrameBytes), SEEK_SET);
      if (std::fread(out, 1, kFrameBytes, f) != kFrameBytes) std::memset(out, 0, kFrameBytes);
    };
    const bool ok = WriteFrames(path, [&](int n, uint8_t* out) {
      const int scene = n / (2 * kFps), at = n % (2 * kFps), count = 2 * kFps;
      switch (scene) {
        case 0: PhotoPan(photo, 400, 1500, 900, 1300, 900, 900, at, count, out); break;
        case 1: readFrame(fractalFile, 200 + at, out); break;
        case 2: PhotoPan(photo, 2100, 400, 2000, 700, 500, 1400, at, count, out); break;
        case 3: readFrame(patternFile, 100 + at, out); break;
        default: readFrame(fractalFile, at, out); break;
      }
    });
    std::fclose(fractalFile);
    std::fclose(patternFile);
    return ok;
  }
  return false;
}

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

// A custom save at `kbps` of the source's frames as bottom-up RGB24 DIBs,
// with silence for the sound the save needs.
int SaveOurs(const std::string& source, const std::string& file, int kbps) {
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
  videoDesc.width = kWidth;
  videoDesc.height = kHeight;
  videoDesc.frameRate = kFps;
  videoDesc.bitRate = static_cast<DWORD>(kbps) * 1000;

  VIDEOINFOHEADER info{};
  info.rcSource = info.rcTarget = {0, 0, kWidth, kHeight};
  info.AvgTimePerFrame = kFrameTime;
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 24, 0, static_cast<DWORD>(kFrameBytes), 0, 0, 0, 0};
  WM_MEDIA_TYPE video{};
  video.majortype = WMMEDIATYPE_Video;
  video.subtype = WMMEDIASUBTYPE_RGB24;
  video.bFixedSizeSamples = 1;
  video.lSampleSize = static_cast<ULONG>(kFrameBytes);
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
  FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return 14;
  std::vector<uint8_t> frame(kFrameBytes), dib(kFrameBytes);
  const std::vector<uint8_t> silence(44100 / 10 * 4, 0);
  int failures = 0;
  for (int n = 0; n < kFrames; ++n) {
    if (std::fread(frame.data(), 1, kFrameBytes, in) != kFrameBytes) return 15;
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&dib[size_t(kHeight - 1 - y) * kWidth * 3], &frame[size_t(y) * kWidth * 3], size_t{kWidth} * 3);
    if (n % 3 == 0 && !SaveAsfUpdateAudio2(save, silence.data(), static_cast<int>(silence.size()), n / 3 * 1000000LL))
      ++failures;
    if (!SaveAsfUpdateVideo2(save, dib.data(), static_cast<int>(dib.size()), n * kFrameTime)) ++failures;
  }
  std::fclose(in);
  if (SaveAsfEnd2(save) != 1) return 16;
  return failures ? 17 : 0;
}

// Options with {R} put in as the rate and {B} as three seconds of it (kbit).
std::string WithRate(std::string options, int kbps) {
  for (auto [key, value] : {std::pair<std::string, int>{"{R}", kbps}, {"{B}", 3 * kbps}})
    for (size_t at; (at = options.find(key)) != std::string::npos;) options.replace(at, key.size(), std::to_string(value));
  return options;
}

int SaveFfmpeg(const std::string& source, const std::string& file, int kbps, const std::string& options) {
  const std::string command = "ffmpeg -v fatal -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -r 30 -i " + Quote(source) + " -c:v wmv2 -b:v " +
                              std::to_string(kbps) + "k " + WithRate(options, kbps) + " -an " + Quote(file);
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

// --- measuring ----------------------------------------------------------------

struct Measure {
  double kbps = 0, psnr = 0, ssim = 0;
  int pictures = 0;
  Usage usage;
};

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

// Bjontegaard's difference: the mean gap between cubic fits of PSNR over
// log rate, over the rates both curves cover. NAN when they do not meet.
double CubicIntegral(const double c[4], double x) {
  return (((c[3] / 4 * x + c[2] / 3) * x + c[1] / 2) * x + c[0]) * x;
}
// Least squares through the normal equations, in x less its mean (exact
// through 4 points); degree 3, or lower with fewer points.
bool Fit(const std::vector<double>& xs, const std::vector<double>& y, double c[4]) {
  const int n = std::min<int>(4, static_cast<int>(xs.size()));
  double mean = 0;
  for (double v : xs) mean += v / xs.size();
  double a[4][5] = {};
  for (size_t i = 0; i < xs.size(); ++i)
    for (int r = 0; r < n; ++r) {
      for (int k = 0; k < n; ++k) a[r][k] += std::pow(xs[i] - mean, r + k);
      a[r][4] += std::pow(xs[i] - mean, r) * y[i];
    }
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-15) return false;
    std::swap(a[col], a[pivot]);
    for (int r = 0; r < n; ++r)
      if (r != col) {
        const double f = a[r][col] / a[col][col];
        for (int k = col; k < 5; ++k) a[r][k] -= f * a[col][k];
      }
  }
  double centred[4] = {};
  for (int r = 0; r < n; ++r) centred[r] = a[r][4] / a[r][r];
  // Back to powers of x: p(x - m) expanded.
  const double binomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
  for (int k = 0; k < 4; ++k) c[k] = 0;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k <= r; ++k) c[k] += centred[r] * binomial[r][k] * std::pow(-mean, r - k);
  return true;
}
double BdPsnr(const std::vector<Measure>& ref, const std::vector<Measure>& test) {
  // Points at the same rate (a still picture that cannot use more) count
  // once; fewer than four points get a fit of lower degree.
  auto curve = [](const std::vector<Measure>& ms, std::vector<double>& x, std::vector<double>& y) {
    std::vector<Measure> sorted = ms;
    std::sort(sorted.begin(), sorted.end(), [](const Measure& a, const Measure& b) { return a.kbps < b.kbps; });
    for (const Measure& m : sorted) {
      if (!(m.kbps > 0) || !std::isfinite(m.psnr)) continue;
      if (!x.empty() && std::log10(m.kbps) - x.back() < 0.01) x.pop_back(), y.pop_back();
      x.push_back(std::log10(m.kbps));
      y.push_back(m.psnr);
    }
  };
  std::vector<double> rx, ry, tx, ty;
  curve(ref, rx, ry);
  curve(test, tx, ty);
  if (rx.size() < 2 || tx.size() < 2) return NAN;
  const double lo = std::max(rx.front(), tx.front()), hi = std::min(rx.back(), tx.back());
  double cr[4] = {}, ct[4] = {};
  if (!(hi > lo) || !Fit(rx, ry, cr) || !Fit(tx, ty, ct)) return NAN;
  const double r = CubicIntegral(cr, hi) - CubicIntegral(cr, lo), t = CubicIntegral(ct, hi) - CubicIntegral(ct, lo);
  return (t - r) / (hi - lo);
}

// --- the run ------------------------------------------------------------------

struct Cell {
  std::string content;
  int kbps = 0;
  Measure theirs, ours;
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

bool keepFiles = false;

void RunCell(Cell& cell, const std::string& dir, const std::string& source, const std::string& challenger,
             const std::string& reference) {
  const std::string base = dir + "/" + cell.content + "-" + std::to_string(cell.kbps);
  const std::string theirFile = base + "-ffmpeg.wmv", ourFile = base + "-ours.wmv";
  const Usage theirs = InChild([&] { return SaveFfmpeg(source, theirFile, cell.kbps, reference); });
  const Usage ours = InChild([&] {
    return challenger.empty() ? SaveOurs(source, ourFile, cell.kbps) : SaveFfmpeg(source, ourFile, cell.kbps, challenger);
  });
  cell.theirs = MeasureFile(theirFile, source);
  cell.ours = MeasureFile(ourFile, source);
  cell.theirs.usage = theirs;
  cell.ours.usage = ours;
  if (keepFiles) return;
  std::filesystem::remove(theirFile);
  std::filesystem::remove(ourFile);
}

// Runs the cells, `jobs` at a time, each in a child that reports through a
// pipe.
void RunCells(std::vector<Cell>& cells, const std::map<std::string, std::string>& sources, const std::string& dir,
              const std::string& challenger, const std::string& reference, int jobs) {
  struct Running {
    pid_t pid;
    int fd;
    size_t index;
  };
  std::vector<Running> running;
  size_t next = 0;
  auto reap = [&] {
    Running r = running.front();
    running.erase(running.begin());
    Cell& c = cells[r.index];
    Measure m[2];
    if (::read(r.fd, m, sizeof m) == static_cast<ssize_t>(sizeof m)) c.theirs = m[0], c.ours = m[1];
    ::close(r.fd);
    ::waitpid(r.pid, nullptr, 0);
  };
  while (next < cells.size() || !running.empty()) {
    if (next < cells.size() && static_cast<int>(running.size()) < jobs) {
      int fds[2];
      if (::pipe(fds) != 0) return;
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        Cell c = cells[next];
        RunCell(c, dir, sources.at(c.content), challenger, reference);
        const Measure m[2] = {c.theirs, c.ours};
        ::write(fds[1], m, sizeof m);
        ::_exit(0);
      }
      ::close(fds[1]);
      running.push_back({pid, fds[0], next++});
    } else {
      reap();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/asfsave-quality", challenger, reference;
  std::vector<std::string> contents;
  for (const auto& c : kContents) contents.push_back(c.name);
  std::vector<int> rates = {300, 600, 1000, 2000};
  int jobs = 1;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-c" && i + 1 < argc) contents = Split(argv[++i]);
    else if (a == "-r" && i + 1 < argc) {
      rates.clear();
      for (const auto& r : Split(argv[++i])) rates.push_back(std::atoi(r.c_str()));
    } else if (a == "-j" && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
    else if (a == "-x" && i + 1 < argc) challenger = argv[++i];
    else if (a == "-y" && i + 1 < argc) reference = argv[++i];
    else if (a == "-q") quiet = true;
    else if (a == "-k") keepFiles = true;
    else if (!a.empty() && a[0] != '-') dir = a;
    else {
      std::fprintf(stderr, "usage: bench_quality [folder] [-c contents] [-r kbps,...] [-j jobs] [-x options] [-q] [-k]\n");
      return 2;
    }
  }
  std::filesystem::create_directories(dir);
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
  for (const auto& name : contents)
    for (int kbps : rates) cells.push_back({name, kbps, {}, {}});
  RunCells(cells, sources, dir, challenger, reference, jobs);

  const char* oursName = challenger.empty() ? "ours" : "ffmpeg -x";
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  std::printf("%d s of %dx%d@%d per content; %s, %u processors; ffmpeg -c:v wmv2 -b:v R%s%s against %s%s%s\n", kSeconds,
              kWidth, kHeight, kFps, date, std::thread::hardware_concurrency(), reference.empty() ? "" : " ", reference.c_str(), oursName,
              challenger.empty() ? "" : " = ", challenger.c_str());
  if (!quiet)
    std::printf("%-8s %5s | %8s %7s %7s %4s %6s | %8s %7s %7s %4s %6s\n", "content", "kbps", "ff kbps", "PSNR", "SSIM",
                "pics", "CPU s", "our kbps", "PSNR", "SSIM", "pics", "CPU s");
  double bdSum = 0, bdMin = INFINITY;
  int bdCount = 0;
  for (const auto& name : contents) {
    std::vector<Measure> theirs, ours;
    double theirCpu = 0, ourCpu = 0;
    int ourPictures = 0;
    for (const Cell& c : cells) {
      if (c.content != name) continue;
      theirs.push_back(c.theirs);
      ours.push_back(c.ours);
      theirCpu += c.theirs.usage.cpu;
      ourCpu += c.ours.usage.cpu;
      ourPictures = std::max(ourPictures, c.ours.pictures);
      if (!quiet)
        std::printf("%-8s %5d | %8.0f %7.2f %7.4f %4d %6.2f | %8.0f %7.2f %7.4f %4d %6.2f%s\n", name.c_str(), c.kbps,
                    c.theirs.kbps, c.theirs.psnr, c.theirs.ssim, c.theirs.pictures, c.theirs.usage.cpu, c.ours.kbps,
                    c.ours.psnr, c.ours.ssim, c.ours.pictures, c.ours.usage.cpu,
                    c.ours.usage.status ? "  (failed)" : "");
    }
    bool inBd = true;
    for (const auto& k : kContents)
      if (name == k.name) inBd = k.inBd;
    const double bd = inBd ? BdPsnr(theirs, ours) : NAN;
    if (std::isfinite(bd)) bdSum += bd, bdMin = std::min(bdMin, bd), ++bdCount;
    char bdText[32] = "left out";
    if (inBd) std::snprintf(bdText, sizeof bdText, "%+.2f dB", bd);
    std::printf("%-8s BD-PSNR %s, pictures kept %d of %d, CPU %.2f s against %.2f s (%.2fx)\n", name.c_str(), bdText,
                ourPictures, kFrames, ourCpu, theirCpu, ourCpu / theirCpu);
  }
  if (bdCount) std::printf("BD-PSNR mean %+.2f dB over %d contents, lowest %+.2f dB\n", bdSum / bdCount, bdCount, bdMin);
  return 0;
}
