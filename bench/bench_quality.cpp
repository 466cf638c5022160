// The picture quality corpus: six contents of 10 s at 640x480, 30 frames/s,
// each encoded by the library (a custom save through the exports, at the
// rate) and by the ffmpeg command line (-c:v wmv2 -b:v R with its defaults)
// in the same run, at 300, 600, 1000 and 2000 kbps. Per content and rate it
// prints the real rate of the video stream, PSNR and SSIM of the luma
// (ffmpeg's psnr and ssim filters against the source), the pictures in the
// file and the CPU time of each encode; for ours also the carried rate and
// the worst excess over the declared leaky bucket, as the bucket checker of
// tests/support replays the file (carried: the stream's bytes over its span
// of presentation times; excess: how far its fullest moment goes over the
// buffer, as a share of it); per content the BD-PSNR of ours over ffmpeg's
// (a cubic fit of PSNR over log rate, over the real rates both reach; noise
// is left out, its rates do not meet). When the cuts are in the run, one
// more save of them scaled to 3840x2160 at 1000 kbps (the default rate of a
// custom save's video) is reported: its carried rate, bucket excess,
// pictures and CPU time, outside the table and the BD-PSNR. Per content,
// where any of ours are, the predicted pictures skipped whole (at most 16
// bytes) at each rate.
//
//   bench_quality [folder] [-c content,content...] [-r kbps,kbps...] [-j jobs]
//                 [-x "ffmpeg options"] [-y "ffmpeg options"] [-q] [-k] [-L WxH@kbps,...]
// folder keeps the sources between runs (276 MB each, made once). -j runs
// that many cells at once (CPU times stay per process; wall times then mean
// little). -x puts ffmpeg with those options in place of the library (to try
// encoder settings), -y gives the reference ffmpeg those options; in both
// {R} stands for the rate and {B} for three seconds of it, in kbit. -q
// prints one line per content. -k keeps the encoded files in the folder
// (content-kbps-ours.wmv, content-kbps-ffmpeg.wmv). -L makes saves of the
// cuts at those sizes and rates in place of the 3840x2160 one (-L ""
// for none).
#include "asfsave.h"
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
  // The bucket checker's view of the video stream (ours only; NAN when not
  // measured or the file could not be read).
  double carriedKbps = NAN, excess = NAN;
  // Predicted pictures of at most kSkippedWholeBytes: a header and a skip
  // plane, every macroblock skipped (our encoder's pictures beyond its
  // coarsest quantiser, or a still picture's).
  int skippedWhole = 0;
};

constexpr uint32_t kSkippedWholeBytes = 16;

void MeasureBucket(const std::string& file, Measure& m) {
  const bucket::FileCheck checked = bucket::CheckFile(file);
  const bucket::StreamCheck* video = checked.ok ? checked.FirstVideo() : nullptr;
  if (!video) return;
  m.carriedKbps = video->carriedBitrate / 1000;
  m.excess = video->replay.excess;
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

struct Cell {
  std::string content;
  int kbps = 0;
  Measure theirs, ours;
};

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
  MeasureBucket(ourFile, cell.ours);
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
  struct Pair {
    Measure theirs, ours;
  };
  quality::RunInChildren<Pair>(
      cells.size(), jobs,
      [&](size_t i) {
        Cell c = cells[i];
        RunCell(c, dir, sources.at(c.content), challenger, reference);
        return Pair{c.theirs, c.ours};
      },
      [&](size_t i, const Pair& p) { cells[i].theirs = p.theirs, cells[i].ours = p.ours; });
}

// A figure of the table, or "-" where there is none.
std::string Figure(double value, const char* format) {
  if (!std::isfinite(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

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

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/asfsave-quality", challenger, reference;
  std::vector<std::string> contents;
  for (const auto& c : kContents) contents.push_back(c.name);
  std::vector<int> rates = {300, 600, 1000, 2000};
  int jobs = 1;
  bool quiet = false;
  std::vector<LargeSave> largeSaves = {LargeSave{}};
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
                   "usage: bench_quality [folder] [-c contents] [-r kbps,...] [-j jobs] [-x options] [-q] [-k] "
                   "[-L WxH@kbps,...]\n");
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
    std::printf("%-8s %5s | %8s %7s %7s %4s %6s | %8s %7s %7s %4s %6s %8s %6s\n", "content", "kbps", "ff kbps", "PSNR",
                "SSIM", "pics", "CPU s", "our kbps", "PSNR", "SSIM", "pics", "CPU s", "carried", "excess");
  double bdSum = 0, bdMin = INFINITY;
  int bdCount = 0;
  for (const auto& name : contents) {
    std::vector<Measure> theirs, ours;
    double theirCpu = 0, ourCpu = 0;
    int ourPictures = 0;
    double worstExcess = NAN;
    int worstAt = 0;
    std::string skippedWhole;  // per rate, when any
    bool anySkippedWhole = false;
    for (const Cell& c : cells) {
      if (c.content != name) continue;
      skippedWhole += (skippedWhole.empty() ? "" : "/") + std::to_string(c.ours.skippedWhole);
      anySkippedWhole |= c.ours.skippedWhole > 0;
      theirs.push_back(c.theirs);
      ours.push_back(c.ours);
      theirCpu += c.theirs.usage.cpu;
      ourCpu += c.ours.usage.cpu;
      ourPictures = std::max(ourPictures, c.ours.pictures);
      if (std::isfinite(c.ours.excess) && !(c.ours.excess <= worstExcess)) worstExcess = c.ours.excess, worstAt = c.kbps;
      if (!quiet)
        std::printf("%-8s %5d | %8.0f %7.2f %7.4f %4d %6.2f | %8.0f %7.2f %7.4f %4d %6.2f %8s %6s%s\n", name.c_str(),
                    c.kbps, c.theirs.kbps, c.theirs.psnr, c.theirs.ssim, c.theirs.pictures, c.theirs.usage.cpu,
                    c.ours.kbps, c.ours.psnr, c.ours.ssim, c.ours.pictures, c.ours.usage.cpu,
                    Figure(c.ours.carriedKbps, "%.0f").c_str(), Figure(c.ours.excess, "%.3f").c_str(),
                    c.ours.usage.status ? "  (failed)" : "");
    }
    bool inBd = true;
    for (const auto& k : kContents)
      if (name == k.name) inBd = k.inBd;
    const double bd = inBd ? BdPsnr(theirs, ours) : NAN;
    if (std::isfinite(bd)) bdSum += bd, bdMin = std::min(bdMin, bd), ++bdCount;
    char bdText[32] = "left out";
    if (inBd) std::snprintf(bdText, sizeof bdText, "%+.2f dB", bd);
    char bucketText[64] = "";
    if (worstExcess > 0)
      std::snprintf(bucketText, sizeof bucketText, ", bucket excess worst %.3f (%d kbps)", worstExcess, worstAt);
    else if (worstExcess == 0)
      std::snprintf(bucketText, sizeof bucketText, ", bucket held");
    if (anySkippedWhole) skippedWhole = ", predicted pictures skipped whole " + skippedWhole + " (by rate)";
    else skippedWhole.clear();
    std::printf("%-8s BD-PSNR %s, pictures kept %d of %d, CPU %.2f s against %.2f s (%.2fx)%s%s\n", name.c_str(),
                bdText, ourPictures, kFrames, ourCpu, theirCpu, ourCpu / theirCpu, bucketText, skippedWhole.c_str());
  }
  if (bdCount) std::printf("BD-PSNR mean %+.2f dB over %d contents, lowest %+.2f dB\n", bdSum / bdCount, bdCount, bdMin);
  if (challenger.empty() && sources.count("cuts"))
    for (const LargeSave& large : largeSaves) ReportLargeSave(sources.at("cuts"), dir, large);
  return 0;
}
