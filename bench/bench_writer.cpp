// The writer against the ffmpeg command line on the same raw input and bit
// rates: 60 s of 640x480 at 30 frames/s BGR24 and 44.1 kHz stereo PCM into
// WMV2 at 1000 kbps and WMA at 128 kbps. Prints wall time, CPU time and peak
// memory of each (every run in a child process of its own), and the host
// thread's time per video sample against a memcpy of the frame; then the
// peak memory of the same save at 1280x720.
//
//   bench_writer [seconds] [output folder] [ours]
// With "ours" only the writer runs, in this process (for a profiler).
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "runtime/runtime_factories.h"
#include "platform/wm_interfaces.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kRate = 44100, kChannels = 2;
constexpr int64_t kFrameTime = 333333;
// The picture size of the saves (640x480; the memory run takes 1280x720).
int gWidth = 640, gHeight = 480;
size_t gFrameBytes = size_t{640} * 3 * 480;
void SetPictureSize(int width, int height) {
  gWidth = width;
  gHeight = height;
  gFrameBytes = static_cast<size_t>(width) * 3 * height;
}
constexpr int kDistinctFrames = 30;  // one second, looped, for both contestants
constexpr int kAudioChunk = 4410;    // 100 ms buffers

using Clock = std::chrono::steady_clock;

// A stream configuration of a profile, as the catalogue would give it.
class Stream final : public wm::ComObject<Stream, IWMStreamConfig, IWMMediaProps> {
 public:
  Stream(GUID type, WORD number, DWORD bitrate, std::vector<uint8_t> format, WM_MEDIA_TYPE media)
      : type_(type), number_(number), bitrate_(bitrate), format_(std::move(format)), media_(media) {}
  HRESULT WMAPI GetStreamType(GUID* t) override { return *t = type_, S_OK; }
  HRESULT WMAPI GetStreamNumber(WORD* n) override { return *n = number_, S_OK; }
  HRESULT WMAPI SetStreamNumber(WORD) override { return E_NOTIMPL; }
  HRESULT WMAPI GetStreamName(WCHAR*, WORD* l) override { return *l = 0, S_OK; }
  HRESULT WMAPI SetStreamName(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT WMAPI GetConnectionName(WCHAR*, WORD* l) override { return *l = 0, S_OK; }
  HRESULT WMAPI SetConnectionName(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT WMAPI GetBitrate(DWORD* b) override { return *b = bitrate_, S_OK; }
  HRESULT WMAPI SetBitrate(DWORD) override { return E_NOTIMPL; }
  HRESULT WMAPI GetBufferWindow(DWORD* ms) override { return *ms = 3000, S_OK; }
  HRESULT WMAPI SetBufferWindow(DWORD) override { return E_NOTIMPL; }
  HRESULT WMAPI GetType(GUID* t) override { return *t = type_, S_OK; }
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size());
    if (!type) return *size = needed, S_OK;
    *type = media_;
    std::memcpy(type + 1, format_.data(), format_.size());
    type->cbFormat = static_cast<ULONG>(format_.size());
    type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
    return S_OK;
  }
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }

 private:
  GUID type_;
  WORD number_;
  DWORD bitrate_;
  std::vector<uint8_t> format_;
  WM_MEDIA_TYPE media_;
};

class Profile final : public wm::ComObject<Profile, IWMProfile> {
 public:
  std::vector<wm::ComPtr<IWMStreamConfig>> streams;
  HRESULT WMAPI GetVersion(WMT_VERSION* v) override { return *v = WMT_VER_9_0, S_OK; }
  HRESULT WMAPI GetName(WCHAR*, DWORD* l) override { return *l = 0, S_OK; }
  HRESULT WMAPI SetName(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT WMAPI GetStreamCount(DWORD* c) override { return *c = static_cast<DWORD>(streams.size()), S_OK; }
  HRESULT WMAPI GetStream(DWORD i, IWMStreamConfig** s) override { return streams.at(i).copyTo(s); }
  HRESULT WMAPI GetStreamByNumber(WORD, IWMStreamConfig**) override { return E_NOTIMPL; }
  HRESULT WMAPI AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  HRESULT WMAPI CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
};

template <class T>
std::vector<uint8_t> BytesOf(const T& value, size_t extra = 0) {
  std::vector<uint8_t> v(sizeof(T) + extra, 0);
  std::memcpy(v.data(), &value, sizeof(T));
  return v;
}

wm::ComPtr<IWMProfile> MakeProfile() {
  wm::ComPtr<Profile> profile;
  profile.attach(Profile::Create());
  WAVEFORMATEX wave{};
  wave.wFormatTag = 0x0161;
  wave.nChannels = kChannels;
  wave.nSamplesPerSec = kRate;
  wave.nAvgBytesPerSec = 128000 / 8;
  wave.wBitsPerSample = 16;
  wave.cbSize = 10;
  WM_MEDIA_TYPE audio{};
  audio.majortype = WMMEDIATYPE_Audio;
  audio.subtype = WMMEDIASUBTYPE_WMAudioV2;
  audio.formattype = WMFORMAT_WaveFormatEx;
  VIDEOINFOHEADER info{};
  info.rcSource = info.rcTarget = {0, 0, gWidth, gHeight};
  info.dwBitRate = 1000000;
  info.AvgTimePerFrame = kFrameTime;
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), gWidth, gHeight, 1, 24, 0x32564D57, 0, 0, 0, 0, 0};
  WM_MEDIA_TYPE video{};
  video.majortype = WMMEDIATYPE_Video;
  video.subtype = WMMEDIASUBTYPE_WMV2;
  video.formattype = WMFORMAT_VideoInfo;
  wm::ComPtr<IWMStreamConfig> a, v;
  a.attach(static_cast<IWMStreamConfig*>(Stream::Create(WMMEDIATYPE_Audio, 1, 128000, BytesOf(wave, 10), audio)));
  v.attach(static_cast<IWMStreamConfig*>(Stream::Create(WMMEDIATYPE_Video, 2, 1000000, BytesOf(info), video)));
  profile->streams = {a, v};
  wm::ComPtr<IWMProfile> result;
  result.attach(profile.detach());
  return result;
}

// Moving bars with a gradient and some noise: enough detail to keep the
// encoder honest. Bottom-up BGR rows, as DIBs are.
std::vector<std::vector<uint8_t>> MakeFrames() {
  std::vector<std::vector<uint8_t>> frames(kDistinctFrames, std::vector<uint8_t>(gFrameBytes));
  uint32_t seed = 12345;
  for (int n = 0; n < kDistinctFrames; ++n)
    for (int y = 0; y < gHeight; ++y)
      for (int x = 0; x < gWidth; ++x) {
        uint8_t* p = &frames[n][(static_cast<size_t>(gHeight - 1 - y) * gWidth + x) * 3];
        const int bar = ((x + n * 8) * 8 / gWidth) % 8;
        for (int c = 0; c < 3; ++c) {
          seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
          const int base = ((bar >> c) & 1) ? 200 : 40;
          p[c] = static_cast<uint8_t>(std::clamp(base - y / 8 + static_cast<int>(seed % 9) - 4, 0, 255));
        }
      }
  return frames;
}

std::vector<uint8_t> MakeSound(int frames) {
  std::vector<uint8_t> pcm(static_cast<size_t>(frames) * kChannels * 2);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < kChannels; ++c)
      s[i * kChannels + c] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * (440 + 110 * c) * i / kRate));
  return pcm;
}

HRESULT WriteSample(IWMWriter* writer, DWORD input, const uint8_t* bytes, size_t size, int64_t time) {
  wm::ComPtr<INSSBuffer> sample;
  HRESULT hr = writer->AllocateSample(static_cast<DWORD>(size), sample.put());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetBuffer(&data);
  std::memcpy(data, bytes, size);
  sample->SetLength(static_cast<DWORD>(size));
  return writer->WriteSample(input, static_cast<QWORD>(time), 0, sample.get());
}

struct HostTimes {
  double medianUs = 0, p90Us = 0;
};

// One save through the writer. With `paced`, frames come at the pace of a
// real source (the queue then always has room) and host times are kept.
int RunOurs(const std::string& path, double seconds, bool paced, HostTimes* times) {
  const auto frames = MakeFrames();
  const auto sound = MakeSound(kRate);  // one second, looped
  wm::ComPtr<IWMWriter> writer;
  if (FAILED(rt::CreateWriter(nullptr, writer.put()))) return 1;
  if (FAILED(writer->SetProfile(MakeProfile().get()))) return 2;
  wm::ComPtr<IWMInputMediaProps> props;
  VIDEOINFOHEADER info{};
  info.rcSource = info.rcTarget = {0, 0, gWidth, gHeight};
  info.AvgTimePerFrame = kFrameTime;
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), gWidth, gHeight, 1, 24, 0, static_cast<DWORD>(gFrameBytes), 0, 0, 0, 0};
  WM_MEDIA_TYPE rgb{};
  rgb.majortype = WMMEDIATYPE_Video;
  rgb.subtype = WMMEDIASUBTYPE_RGB24;
  rgb.formattype = WMFORMAT_VideoInfo;
  rgb.cbFormat = sizeof info;
  rgb.pbFormat = reinterpret_cast<BYTE*>(&info);
  if (FAILED(writer->GetInputProps(1, props.put())) || FAILED(props->SetMediaType(&rgb)) ||
      FAILED(writer->SetInputProps(1, props.get())))
    return 3;
  const std::u16string name(path.begin(), path.end());
  if (FAILED(writer->SetOutputFilename(reinterpret_cast<const WCHAR*>(name.c_str())))) return 4;
  if (FAILED(writer->BeginWriting())) return 5;

  const int totalFrames = static_cast<int>(seconds * 30);
  const int64_t totalSamples = static_cast<int64_t>(seconds * kRate);
  int64_t samples = 0;
  std::vector<double> hostUs;
  const auto start = Clock::now();
  for (int f = 0; f < totalFrames || samples < totalSamples;) {
    const int64_t audioTime = samples * 10000000 / kRate, videoTime = f * kFrameTime;
    if (f >= totalFrames || (samples < totalSamples && audioTime <= videoTime)) {
      const int n = static_cast<int>(std::min<int64_t>(kAudioChunk, totalSamples - samples));
      const size_t at = static_cast<size_t>(samples % kRate) * kChannels * 2;
      const size_t bytes = std::min<size_t>(static_cast<size_t>(n) * kChannels * 2, sound.size() - at);
      if (FAILED(WriteSample(writer.get(), 0, sound.data() + at, bytes, audioTime))) return 6;
      samples += static_cast<int64_t>(bytes / (kChannels * 2));
    } else {
      if (paced) std::this_thread::sleep_until(start + std::chrono::microseconds(videoTime / 10));
      const auto t0 = Clock::now();
      if (FAILED(WriteSample(writer.get(), 1, frames[f % kDistinctFrames].data(), gFrameBytes, videoTime))) return 7;
      hostUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      ++f;
    }
  }
  if (FAILED(writer->EndWriting())) return 8;
  if (times && !hostUs.empty()) {
    std::sort(hostUs.begin(), hostUs.end());
    times->medianUs = hostUs[hostUs.size() / 2];
    times->p90Us = hostUs[hostUs.size() * 9 / 10];
  }
  return 0;
}

void WriteInputs(const std::string& dir) {
  const auto frames = MakeFrames();
  FILE* v = std::fopen((dir + "/video.bgr").c_str(), "wb");
  // The DIBs are bottom-up: ffmpeg reads top-down rows, so hand it the rows
  // in display order (the same picture).
  for (const auto& f : frames)
    for (int y = gHeight - 1; y >= 0; --y) std::fwrite(&f[static_cast<size_t>(y) * gWidth * 3], 1, gWidth * 3, v);
  std::fclose(v);
  const auto sound = MakeSound(kRate);
  FILE* a = std::fopen((dir + "/audio.pcm").c_str(), "wb");
  std::fwrite(sound.data(), 1, sound.size(), a);
  std::fclose(a);
}

struct Usage {
  double wall = 0, cpu = 0, peakMiB = 0;
  int status = -1;
};

template <class Body>
Usage InChild(Body body) {
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Usage u;
  u.wall = std::chrono::duration<double>(Clock::now() - start).count();
  u.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  u.peakMiB = usage.ru_maxrss / 1024.0;
  u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return u;
}

// The copy a host makes at least: each of the source frames in turn into a
// ring of frame buffers, as the writer's sample buffers are reused.
double MemcpyUs() {
  const auto frames = MakeFrames();
  std::vector<std::vector<uint8_t>> ring(10, std::vector<uint8_t>(gFrameBytes, 1));
  std::vector<double> us;
  for (int i = 0; i < 300; ++i) {
    const auto t0 = Clock::now();
    std::memcpy(ring[i % ring.size()].data(), frames[i % kDistinctFrames].data(), gFrameBytes);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  if (argc > 3 && std::strcmp(argv[3], "ours") == 0) return RunOurs(dir + "/ours.wmv", seconds, false, nullptr);
  WriteInputs(dir);
  const std::string ff = "ffmpeg -v error -y -stream_loop -1 -f rawvideo -pix_fmt bgr24 -s 640x480 -r 30 -i " + dir +
                         "/video.bgr -stream_loop -1 -f s16le -ar 44100 -ac 2 -i " + dir + "/audio.pcm -t " +
                         std::to_string(seconds) + " -c:v wmv2 -b:v 1000k -c:a wmav2 -b:a 128k " + dir + "/ffmpeg.wmv";
  Usage theirs = InChild([&] { return std::system(ff.c_str()) == 0 ? 0 : 1; });
  Usage ours = InChild([&] { return RunOurs(dir + "/ours.wmv", seconds, false, nullptr); });

  // Host time per video sample while the queue has room: a paced source.
  HostTimes host;
  int pipe[2];
  if (::pipe(pipe) == 0) {
    InChild([&] {
      HostTimes t;
      const int r = RunOurs(dir + "/paced.wmv", 3.0, true, &t);
      ::write(pipe[1], &t, sizeof t);
      return r;
    });
    ::read(pipe[0], &host, sizeof host);
  }
  const double memcpyUs = MemcpyUs();

  std::printf("%.0f s of %dx%d@30 BGR24 + 44.1 kHz stereo -> WMV2 1000 kbps + WMA 128 kbps\n", seconds, gWidth,
              gHeight);
  std::printf("%-8s %9s %9s %10s\n", "", "wall s", "CPU s", "peak MiB");
  std::printf("%-8s %9.2f %9.2f %10.1f%s\n", "ffmpeg", theirs.wall, theirs.cpu, theirs.peakMiB,
              theirs.status ? "  (failed)" : "");
  std::printf("%-8s %9.2f %9.2f %10.1f%s\n", "writer", ours.wall, ours.cpu, ours.peakMiB, ours.status ? "  (failed)" : "");
  std::printf("ratios: wall %.2f, CPU %.2f\n", ours.wall / theirs.wall, ours.cpu / theirs.cpu);
  std::printf("host time per video sample (paced): median %.0f us, p90 %.0f us; memcpy of a frame %.0f us (%.1fx)\n",
              host.medianUs, host.p90Us, memcpyUs, host.medianUs / memcpyUs);

  // Peak memory of the same save at 1280x720: the writer's own part is the
  // peak less this bench's source pictures (kDistinctFrames of them).
  const double sourceMiB = kDistinctFrames * gFrameBytes / 1048576.0;
  Usage large = InChild([&] {
    SetPictureSize(1280, 720);
    return RunOurs(dir + "/large.wmv", seconds, false, nullptr);
  });
  const double largeSourceMiB = kDistinctFrames * (1280.0 * 720 * 3) / 1048576.0;
  std::printf("peak memory of the writer's save: 640x480 %.1f MiB, 1280x720 %.1f MiB%s (%.2f s, %.2f s CPU); "
              "of it the bench's %d source pictures %.1f and %.1f MiB\n",
              ours.peakMiB, large.peakMiB, large.status ? " (failed)" : "", large.wall, large.cpu, kDistinctFrames,
              sourceMiB, largeSourceMiB);
  return ours.status ? ours.status : large.status;
}
