// Our WMV3 encoder core against WMV8 (libavcodec's wmv2 through the ffmpeg
// command line) on the picture quality corpus, each at fixed quantisers:
// per content and quantiser the real rate of the pictures (their bytes, no
// container), the luma PSNR against the 4:2:0 source and the CPU time of the
// encode, with the luma SSIM beside the PSNR; per content the BD-PSNR of
// WMV3 over WMV8 over the rates both reach (noise left out), the same over
// SSIM in dB (-10 log10 (1 - SSIM)), and the WMV3 speed in pictures per
// second. With -r, the output of an earlier run is read back and each
// content's WMV3 is also measured against that run's WMV3 (BD-PSNR and
// BD-SSIM), which is how a change to the encoder is judged.
//
//   bench_wmv3 [folder] [-c content,...] [-q pqindex,...] [-w qscale,...]
//              [-f pictures] [-k keyint] [-j jobs] [-r earlier-output] [-h] [-n]
//
// -h codes WMV3 with the half step (at PQINDEX 8 and finer), -n with the
// non-uniform quantiser: the quantiser kinds, each judged with -r against a
// run of the uniform one.
//
// Both codecs get a key picture every keyint pictures (90: 3 s, as the
// writer asks) and no B pictures; WMV8 is opened as the library opens it
// (one packet per picture) with -qscale:v for the fixed quantiser. The
// speed is one process on one processor: run it under `taskset -c N` with
// -j 1 for a figure of one core.
#include "runtime/codecs/wmv3/wmv3_encoder.h"
#include "quality_corpus.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quality;

// The size_t cast widens before the product, so the byte counts below are computed in size_t
// rather than int.
constexpr size_t kLumaBytes = size_t{kWidth} * kHeight;
// 4:2:0 keeps one full luma plane and two chroma planes of a quarter of its size: 1 + 1/4 + 1/4 =
// 3/2.
constexpr size_t kPictureBytes = kLumaBytes * 3 / 2;

struct Measure {
  double kbps = 0, psnr = 0, cpu = 0;
  double ssim = 0;  // mean over the pictures
  int pictures = 0;
  bool ok = false;
};

// Processor time used by all threads of this process so far. Only the difference of two readings
// means anything here.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The source as 4:2:0, converted as the other benches measure against it
// (ffmpeg's default bicubic), made once beside the BGR file.
bool MakeYuv(const std::string& bgr, const std::string& yuv) {
  std::error_code ec;
  // A missing file gives size -1 through ec instead of an exception, so it goes on to the
  // conversion, as does one cut short. A file of exactly the full length is reused.
  if (std::filesystem::file_size(yuv, ec) == kPictureBytes * kFrames) return true;
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -r 30 -i " + Quote(bgr) + " -pix_fmt yuv420p -f rawvideo " +
                              Quote(yuv);
  return std::system(command.c_str()) == 0;
}

// Sum of squared luma differences of one picture. Only b takes a stride; a must be packed at
// kWidth bytes a row, as the raw source file is.
double LumaSse(const uint8_t* a, const uint8_t* b, int stride) {
  double sse = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int d = int(a[size_t(y) * kWidth + x]) - b[size_t(y) * stride + x];
      sse += d * d;
    }
  return sse;
}

// The luma SSIM of a picture: 8x8 windows on a 4-sample grid, as ffmpeg's
// ssim filter places them, averaged.
double LumaSsim(const uint8_t* a, const uint8_t* b, int stride) {
  constexpr double kC1 = 0.01 * 255 * 0.01 * 255 * 64 * 64, kC2 = 0.03 * 255 * 0.03 * 255 * 64 * 63;
  double total = 0;
  int windows = 0;
  for (int y = 0; y + 8 <= kHeight; y += 4)
    for (int x = 0; x + 8 <= kWidth; x += 4) {
      int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
          const int va = a[size_t(y + j) * kWidth + x + i], vb = b[size_t(y + j) * stride + x + i];
          sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
        }
      const double covar = 64.0 * double(sab) - double(sa) * double(sb);
      const double vars = 64.0 * double(saa + sbb) - double(sa * sa + sb * sb);
      total += (2.0 * double(sa) * double(sb) + kC1) * (2.0 * covar + kC2) /
               ((double(sa * sa + sb * sb) + kC1) * (vars + kC2));
      ++windows;
    }
  return total / windows;
}

// SSIM on a scale that fits like PSNR.
double SsimDb(double ssim) { return ssim < 1 ? -10 * std::log10(1 - ssim) : 99; }

// The error is pooled over all pictures before the logarithm, so this is not the mean of
// per-picture PSNRs. A mean square error of 1 gives 48.13 dB. An exact match would divide by zero
// and is given as 99; so is a count of 0, where 0/0 is NaN and fails the comparison.
double Psnr(double sse, int pictures) {
  const double mse = sse / (double(kLumaBytes) * pictures);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// The quantiser kind of every WMV3 cell (-h, -n).
bool gHalfStep = false, gNonUniform = false;

Measure RunWmv3(const std::string& yuv, int pqIndex, int pictures, int keyint) {
  Measure m;
  rt::wmv3::EncoderSettings s;
  s.halfQp = gHalfStep && pqIndex <= 8;
  s.explicitQuantizer = s.nonUniform = gNonUniform;
  s.width = kWidth;
  s.height = kHeight;
  s.pqIndex = pqIndex;
  s.keyInterval = keyint;
  auto encoder = rt::wmv3::Encoder::Create(s);
  FILE* in = std::fopen(yuv.c_str(), "rb");
  if (!encoder || !in) return m;
  std::vector<uint8_t> picture(kPictureBytes);
  double sse = 0, bytes = 0, cpu = 0;
  for (int n = 0; n < pictures; ++n) {
    if (std::fread(picture.data(), 1, picture.size(), in) != picture.size()) break;
    const uint8_t* planes[3] = {picture.data(), picture.data() + kLumaBytes, picture.data() + kLumaBytes * 5 / 4};
    const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    rt::wmv3::EncodedPicture out;
    const double start = CpuSeconds();
    encoder->Encode(planes, strides, false, nullptr, out);
    cpu += CpuSeconds() - start;
    bytes += double(out.data.size());
    const rt::wmv3::Frame& r = encoder->Reconstruction();
    sse += LumaSse(picture.data(), r.y.data(), r.LumaStride());
    m.ssim += LumaSsim(picture.data(), r.y.data(), r.LumaStride());
    ++m.pictures;
  }
  std::fclose(in);
  m.kbps = m.pictures ? bytes * 8 / (m.pictures / double(kFps)) / 1000 : 0;
  m.psnr = Psnr(sse, m.pictures);
  m.ssim = m.pictures ? m.ssim / m.pictures : 0;
  m.cpu = cpu;
  m.ok = m.pictures == pictures;
  return m;
}

Measure RunWmv8(const std::string& yuv, const std::string& dir, int qscale, int pictures, int keyint) {
  Measure m;
  const std::string file = dir + "/wmv8-" + std::to_string(::getpid()) + ".asf";
  const std::string decoded = file + ".yuv";
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string encode = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + size + " -r 30 -i " + Quote(yuv) +
                             " -frames:v " + std::to_string(pictures) + " -c:v wmv2 -qscale:v " + std::to_string(qscale) +
                             " -g " + std::to_string(keyint) + " -bf 0 -an " + Quote(file);
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const bool encoded = std::system(encode.c_str()) == 0;
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  m.cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  if (!encoded) return m;
  std::istringstream sizes(Run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + Quote(file)));
  double bytes = 0;
  int packets = 0;
  std::string line;
  while (std::getline(sizes, line))
    if (!line.empty()) bytes += std::atof(line.c_str()), ++packets;
  const std::string decode = "ffmpeg -v error -y -i " + Quote(file) + " -fps_mode passthrough -pix_fmt yuv420p -f rawvideo " +
                             Quote(decoded);
  if (std::system(decode.c_str()) != 0) return m;
  FILE* a = std::fopen(yuv.c_str(), "rb");
  FILE* b = std::fopen(decoded.c_str(), "rb");
  std::vector<uint8_t> pa(kPictureBytes), pb(kPictureBytes);
  double sse = 0;
  while (a && b && m.pictures < pictures && std::fread(pa.data(), 1, pa.size(), a) == pa.size() &&
         std::fread(pb.data(), 1, pb.size(), b) == pb.size()) {
    sse += LumaSse(pa.data(), pb.data(), kWidth);
    m.ssim += LumaSsim(pa.data(), pb.data(), kWidth);
    ++m.pictures;
  }
  if (a) std::fclose(a);
  if (b) std::fclose(b);
  std::filesystem::remove(file);
  std::filesystem::remove(decoded);
  m.kbps = packets ? bytes * 8 / (packets / double(kFps)) / 1000 : 0;
  m.psnr = Psnr(sse, m.pictures);
  m.ssim = m.pictures ? m.ssim / m.pictures : 0;
  m.ok = m.pictures == pictures && packets == pictures;
  return m;
}

// One encode to run. quantiser is a pqindex when wmv3 is true and a qscale otherwise, so equal
// numbers do not mean equal quality across the codecs.
struct Cell {
  std::string content;
  bool wmv3 = true;
  int quantiser = 0;
  Measure result;
};

// "4,6,9" becomes 4, 6 and 9. An item that does not start with a number becomes 0, and no range is
// checked here.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  for (const auto& item : Split(text)) out.push_back(std::atoi(item.c_str()));
  return out;
}

// Runs the cells, `jobs` at a time, each in a child that reports through a
// pipe.
void RunCells(std::vector<Cell>& cells, const std::map<std::string, std::string>& yuvs, const std::string& dir,
              int pictures, int keyint, int jobs) {
  quality::RunInChildren<Measure>(
      cells.size(), jobs,
      [&](size_t i) {
        // This part runs in the child, where a write to cells would be lost to the parent. The
        // second function stores the result by index, so the order in which children finish does
        // not matter.
        const Cell& c = cells[i];
        const std::string& yuv = yuvs.at(c.content);
        return c.wmv3 ? RunWmv3(yuv, c.quantiser, pictures, keyint) : RunWmv8(yuv, dir, c.quantiser, pictures, keyint);
      },
      [&](size_t i, const Measure& m) { cells[i].result = m; });
}

// The WMV3 cells of an earlier run's output, by content.
std::map<std::string, std::vector<Measure>> ReadEarlierRun(const std::string& file) {
  std::map<std::string, std::vector<Measure>> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    char content[32], codec[8];
    int q = 0;
    Measure m;
    if (std::sscanf(line.c_str(), "%31s %7s %d | %lf %lf %lf", content, codec, &q, &m.kbps, &m.psnr, &m.ssim) == 6 &&
        std::string(codec) == "WMV3" && line.find("failed") == std::string::npos)
      out[content].push_back(m);
  }
  return out;
}

// The BD figure over SSIM in dB.
double BdSsim(const std::vector<Measure>& ref, const std::vector<Measure>& test) {
  auto onSsim = [](std::vector<Measure> ms) {
    for (Measure& m : ms) m.psnr = SsimDb(m.ssim);
    return ms;
  };
  return BdPsnr(onSsim(ref), onSsim(test));
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/asfsave-quality";
  std::vector<std::string> contents;
  for (const auto& c : kContents) contents.push_back(c.name);
  std::vector<int> wmv3Quantisers = {4, 6, 9, 13, 20}, wmv8Quantisers = {4, 6, 9, 13, 20};
  int pictures = kFrames, keyint = 90, jobs = 1;
  std::string earlier;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "-c" && value) contents = Split(argv[++i]);
    else if (a == "-q" && value) wmv3Quantisers = Numbers(argv[++i]);
    else if (a == "-w" && value) wmv8Quantisers = Numbers(argv[++i]);
    else if (a == "-f" && value) pictures = std::clamp(std::atoi(argv[++i]), 1, kFrames);
    else if (a == "-k" && value) keyint = std::max(1, std::atoi(argv[++i]));
    else if (a == "-j" && value) jobs = std::max(1, std::atoi(argv[++i]));
    else if (a == "-r" && value) earlier = argv[++i];
    else if (a == "-h") gHalfStep = true;
    else if (a == "-n") gNonUniform = true;
    else if (!a.empty() && a[0] != '-') dir = a;
    else {
      std::fprintf(stderr, "usage: bench_wmv3 [folder] [-c contents] [-q pqindex,...] [-w qscale,...] [-f pictures] "
                           "[-k keyint] [-j jobs] [-r earlier-output] [-h] [-n]\n");
      return 2;
    }
  }
  std::filesystem::create_directories(dir);
  std::map<std::string, std::string> yuvs;
  for (const auto& name : contents) {
    std::string bgr;
    const std::string yuv = dir + "/" + name + ".yuv420p";
    if (!MakeSource(dir, name, bgr) || !MakeYuv(bgr, yuv)) {
      std::fprintf(stderr, "cannot make the source %s\n", name.c_str());
      return 1;
    }
    yuvs[name] = yuv;
  }
  std::vector<Cell> cells;
  for (const auto& name : contents) {
    for (int q : wmv3Quantisers) cells.push_back({name, true, q, {}});
    for (int q : wmv8Quantisers) cells.push_back({name, false, q, {}});
  }
  const auto before = earlier.empty() ? std::map<std::string, std::vector<Measure>>{} : ReadEarlierRun(earlier);
  RunCells(cells, yuvs, dir, pictures, keyint, jobs);

  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  std::printf("%d pictures of %dx%d@%d per content, key every %d; %s, %u processors, %d jobs\n", pictures, kWidth, kHeight,
              kFps, keyint, date, std::thread::hardware_concurrency(), jobs);
  std::printf("%-8s %5s %3s | %8s %7s %7s %7s\n", "content", "codec", "q", "kbps", "PSNR", "SSIM", "pics/s");
  double bdSum = 0, bdSsimSum = 0, fpsSum = 0, gainSum = 0, gainSsimSum = 0;
  int bdCount = 0, fpsCount = 0, gainCount = 0;
  for (const auto& name : contents) {
    std::vector<Measure> wmv3, wmv8;
    double cpu = 0;
    int coded = 0;
    for (const Cell& c : cells) {
      if (c.content != name) continue;
      const Measure& m = c.result;
      std::printf("%-8s %5s %3d | %8.0f %7.2f %7.4f %7.1f%s\n", name.c_str(), c.wmv3 ? "WMV3" : "WMV8", c.quantiser,
                  m.kbps, m.psnr, m.ssim, m.cpu > 0 ? m.pictures / m.cpu : 0.0, m.ok ? "" : "  (failed)");
      if (!m.ok) continue;
      (c.wmv3 ? wmv3 : wmv8).push_back(m);
      if (c.wmv3) cpu += m.cpu, coded += m.pictures;
    }
    bool inBd = true;
    for (const auto& k : kContents)
      if (name == k.name) inBd = k.inBd;
    const double bd = inBd ? BdPsnr(wmv8, wmv3) : NAN;
    const double bdSsim = inBd ? BdSsim(wmv8, wmv3) : NAN;
    if (std::isfinite(bd)) bdSum += bd, bdSsimSum += bdSsim, ++bdCount;
    const double fps = cpu > 0 ? coded / cpu : 0;
    if (fps > 0) fpsSum += fps, ++fpsCount;
    char bdText[32] = "left out";
    if (inBd) std::snprintf(bdText, sizeof bdText, "%+.2f dB", bd);
    std::printf("%-8s BD-PSNR of WMV3 over WMV8 %s (SSIM %+.2f dB), WMV3 %.1f pictures/s\n", name.c_str(), bdText,
                bdSsim, fps);
    const auto e = before.find(name);
    if (e != before.end()) {
      const double gain = BdPsnr(e->second, wmv3), gainSsim = BdSsim(e->second, wmv3);
      std::printf("%-8s over the earlier run: BD-PSNR %+.3f dB, BD-SSIM %+.3f dB\n", name.c_str(), gain, gainSsim);
      if (inBd && std::isfinite(gain)) gainSum += gain, gainSsimSum += gainSsim, ++gainCount;
    }
  }
  if (bdCount)
    std::printf("BD-PSNR mean %+.2f dB (SSIM %+.2f dB) over %d contents\n", bdSum / bdCount, bdSsimSum / bdCount, bdCount);
  if (gainCount)
    std::printf("over the earlier run, mean of %d contents: BD-PSNR %+.3f dB, BD-SSIM %+.3f dB\n", gainCount,
                gainSum / gainCount, gainSsimSum / gainCount);
  if (fpsCount) std::printf("WMV3 speed mean %.1f pictures/s\n", fpsSum / fpsCount);
  return 0;
}
