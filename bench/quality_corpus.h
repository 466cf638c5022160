// The picture quality corpus the benches share: six contents of 10 s at
// 640x480, 30 frames/s, as top-down BGR24 frames in one raw file each (made
// once in a folder and kept), and Bjontegaard's difference of two rate
// curves. Linux only, like the benches that use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quality {

inline constexpr int kWidth = 640, kHeight = 480, kFps = 30, kSeconds = 10;
inline constexpr int kFrames = kFps * kSeconds;
inline constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
inline constexpr int64_t kFrameTime = 10000000 / kFps;

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string Run(const std::string& command) {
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

inline uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Value noise summed over octaves: the falling spectrum of a landscape.
inline double Fbm(double x, double y, int octaves, uint32_t seed) {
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
inline void PhotoPan(const Photo& photo, double x0, double y0, double x1, double y1, double span0, double span1, int n,
              int count, uint8_t* out) {
  const double t = count > 1 ? double(n) / (count - 1) : 0;
  photo.View(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, span0 * std::pow(span1 / span0, t), out);
}

inline bool WriteFrames(const std::string& path, const std::function<void(int, uint8_t*)>& frame) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> bytes(kFrameBytes);
  for (int n = 0; n < kFrames; ++n) {
    frame(n, bytes.data());
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  return std::fclose(f) == 0;
}

inline bool FromLavfi(const std::string& path, const std::string& source) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + Quote(source) + " -frames:v " +
                              std::to_string(kFrames) + " -f rawvideo -pix_fmt bgr24 " + Quote(path);
  return std::system(command.c_str()) == 0;
}

struct Content {
  const char* name;
  bool inBd;    // noise: the rates of the two encoders do not meet
  bool moving;  // the still texture is not: its figures measure key pictures alone
};
inline const Content kContents[] = {{"pattern", true, true}, {"fractal", true, true}, {"photo", true, true},
                                    {"cuts", true, true},    {"texture", true, false}, {"noise", false, true}};

// Makes the content's source file unless it is there with the right size.
inline bool MakeSource(const std::string& dir, const std::string& name, std::string& path) {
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

// Bjontegaard's difference: the mean gap between cubic fits of PSNR over
// log rate, over the rates both curves cover. NAN when they do not meet.
inline double CubicIntegral(const double c[4], double x) {
  return (((c[3] / 4 * x + c[2] / 3) * x + c[1] / 2) * x + c[0]) * x;
}
// Least squares through the normal equations, in x less its mean (exact
// through 4 points); degree 3, or lower with fewer points.
inline bool Fit(const std::vector<double>& xs, const std::vector<double>& y, double c[4]) {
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
// The points of one curve, anything with kbps and psnr, as (log10 rate,
// PSNR) in ascending rate. Points at the same rate (a still picture that
// cannot use more) count once.
template <class Measure>
void RateCurve(const std::vector<Measure>& ms, std::vector<double>& x, std::vector<double>& y) {
  std::vector<Measure> sorted = ms;
  std::sort(sorted.begin(), sorted.end(), [](const Measure& a, const Measure& b) { return a.kbps < b.kbps; });
  for (const Measure& m : sorted) {
    if (!(m.kbps > 0) || !std::isfinite(m.psnr)) continue;
    if (!x.empty() && std::log10(m.kbps) - x.back() < 0.01) x.pop_back(), y.pop_back();
    x.push_back(std::log10(m.kbps));
    y.push_back(m.psnr);
  }
}

// The mean gap of test's fit over ref's, over the x both curves cover; fewer
// than four points get a fit of lower degree. NAN when they do not meet.
inline double MeanGap(const std::vector<double>& rx, const std::vector<double>& ry, const std::vector<double>& tx,
                      const std::vector<double>& ty) {
  if (rx.size() < 2 || tx.size() < 2) return NAN;
  const double lo = std::max(rx.front(), tx.front()), hi = std::min(rx.back(), tx.back());
  double cr[4] = {}, ct[4] = {};
  if (!(hi > lo) || !Fit(rx, ry, cr) || !Fit(tx, ty, ct)) return NAN;
  const double r = CubicIntegral(cr, hi) - CubicIntegral(cr, lo), t = CubicIntegral(ct, hi) - CubicIntegral(ct, lo);
  return (t - r) / (hi - lo);
}

// BD-PSNR: how many dB test's curve lies above ref's at equal rates.
template <class Measure>
double BdPsnr(const std::vector<Measure>& ref, const std::vector<Measure>& test) {
  std::vector<double> rx, ry, tx, ty;
  RateCurve(ref, rx, ry);
  RateCurve(test, tx, ty);
  return MeanGap(rx, ry, tx, ty);
}

// BD-rate: how many more bits test needs than ref at equal PSNR, in percent
// (negative: fewer). Log rate fitted over PSNR, over the PSNR both curves
// reach; a point that does not raise its curve's PSNR is left out.
template <class Measure>
double BdRate(const std::vector<Measure>& ref, const std::vector<Measure>& test) {
  auto overPsnr = [](const std::vector<Measure>& ms, std::vector<double>& psnr, std::vector<double>& rate) {
    std::vector<double> x, y;
    RateCurve(ms, x, y);
    for (size_t i = 0; i < x.size(); ++i) {
      if (!psnr.empty() && y[i] < psnr.back() + 0.01) continue;
      psnr.push_back(y[i]);
      rate.push_back(x[i]);
    }
  };
  std::vector<double> rp, rr, tp, tr;
  overPsnr(ref, rp, rr);
  overPsnr(test, tp, tr);
  const double gap = MeanGap(rp, rr, tp, tr);
  return std::isfinite(gap) ? (std::pow(10.0, gap) - 1) * 100 : NAN;
}

// The items of a comma-separated option ("pattern,cuts"), empty ones left out.
inline std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

// Runs work(i) for every i below `count`, `jobs` at a time, each in a child
// process of its own that hands its Result (trivially copyable) back through a
// pipe; done(i, result) runs here for every child that reported one.
template <typename Result, typename Work, typename Done>
void RunInChildren(size_t count, int jobs, Work work, Done done) {
  struct Running {
    pid_t pid;
    int fd;
    size_t index;
  };
  std::vector<Running> running;
  size_t next = 0;
  while (next < count || !running.empty()) {
    if (next < count && static_cast<int>(running.size()) < jobs) {
      int fds[2];
      if (::pipe(fds) != 0) return;
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        const Result result = work(next);
        const ssize_t written = ::write(fds[1], &result, sizeof result);
        ::_exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
      }
      ::close(fds[1]);
      running.push_back({pid, fds[0], next++});
      continue;
    }
    const Running r = running.front();
    running.erase(running.begin());
    Result result;
    if (::read(r.fd, &result, sizeof result) == static_cast<ssize_t>(sizeof result)) done(r.index, result);
    ::close(r.fd);
    ::waitpid(r.pid, nullptr, 0);
  }
}

}  // namespace quality
