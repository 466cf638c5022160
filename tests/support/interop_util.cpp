#include "interop_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace interop {
namespace {

std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::string GuidText(const uint8_t* b) {
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return text;
}

}  // namespace

std::string TempDir(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") /
                              ("asfsave-interop-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string Quote(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = ::pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// VLC's Lua interface: waits for the input, writes its length to the log and,
// when the input has a picture, waits for the video output (whose opening
// the log shows with the picture's format), then quits.
constexpr const char* kVlcProbeScript = R"lua(
local start = vlc.misc.mdate()
local function expired() return vlc.misc.mdate() - start > 30000000 end
local function pause() vlc.misc.mwait(vlc.misc.mdate() + 20000) end
local input = vlc.object.input()
while not input and not expired() do pause(); input = vlc.object.input() end
if input then
  local length = vlc.var.get(input, "length") or 0
  while length <= 0 and not expired() do pause(); length = vlc.var.get(input, "length") or 0 end
  vlc.msg.info("asfsave-probe length_us=" .. tostring(length))
  local video = false
  for _, info in pairs(vlc.input.item():info()) do
    if info["Type"] == "Video" then video = true end
  end
  if video then
    while not vlc.object.vout() and not expired() do pause() end
  end
end
vlc.misc.quit()
)lua";

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

double NumberAfter(const std::string& text, const std::string& key, size_t from = 0) {
  const size_t at = text.find(key, from);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

// Runs VLC on a copy of the file with `script` as its Lua interface, as an
// unprivileged user when the tests run as root; returns what it printed.
std::string RunVlcScript(const std::string& file, const char* script) {
  std::string log;
  // A folder the unprivileged user can read, whatever TMPDIR is.
  char folder[] = "/tmp/asfsave-vlc-XXXXXX";
  if (!::mkdtemp(folder)) return log;
  const std::filesystem::path dir = folder;
  std::error_code error;
  const std::filesystem::path media = dir / ("media" + std::filesystem::path(file).extension().string());
  std::filesystem::copy_file(file, media, error);
  std::filesystem::create_directories(dir / "vlc" / "lua" / "intf", error);
  WriteText(dir / "vlc" / "lua" / "intf" / "asfsave_probe.lua", script);
  for (const auto& p : {dir, dir / "vlc", dir / "vlc" / "lua", dir / "vlc" / "lua" / "intf"})
    ::chmod(p.c_str(), 0755);
  ::chmod(media.c_str(), 0644);
  ::chmod((dir / "vlc" / "lua" / "intf" / "asfsave_probe.lua").c_str(), 0644);

  const std::string home = Quote(dir.string());
  std::string command = "LC_ALL=C HOME=" + home + " XDG_DATA_HOME=" + home + " XDG_CONFIG_HOME=" + home +
                        " XDG_CACHE_HOME=" + home + " timeout 90 ";
  if (::geteuid() == 0) command += "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  command += "vlc -I luaintf --lua-intf asfsave_probe --no-media-library --vout dummy --aout dummy -vv " +
             Quote(media.string());
  RunCommand("(" + command + " 2>&1)", &log);
  std::filesystem::remove_all(dir, error);
  return log;
}

// VLC's Lua interface: plays the input to its end and writes the input
// item's counts of decoded and lost pictures to the log, then quits.
constexpr const char* kVlcPlayScript = R"lua(
local start = vlc.misc.mdate()
local function expired() return vlc.misc.mdate() - start > 60000000 end
local function pause() vlc.misc.mwait(vlc.misc.mdate() + 20000) end
local input = vlc.object.input()
while not input and not expired() do pause(); input = vlc.object.input() end
local decoded, lost = 0, 0
while input and not expired() do
  local item = vlc.input.item()
  local stats = item and item:stats()
  if stats then
    decoded = stats["decoded_video"] or decoded
    lost = stats["lost_pictures"] or lost
  end
  local state = vlc.var.get(input, "state")
  if state == 6 or state == 7 then break end  -- ended, or failed
  pause()
  input = vlc.object.input()
end
vlc.msg.info("asfsave-play decoded_video=" .. tostring(decoded) .. " lost_pictures=" .. tostring(lost))
vlc.misc.quit()
)lua";

}  // namespace

PlayerView VlcView(const std::string& file) {
  PlayerView view;
  view.log = RunVlcScript(file, kVlcProbeScript);
  view.opened = view.log.find("asfsave-probe length_us=") != std::string::npos;
  view.lengthSeconds = NumberAfter(view.log, "asfsave-probe length_us=") / 1e6;
  // "original format sz 320x256, of (0,0), vsz 320x240, 4cc I420, sar 4:3, ..."
  const size_t format = view.log.find("original format sz ");
  const size_t size = view.log.find("vsz ", format);
  const size_t sar = view.log.find("sar ", format);
  if (format != std::string::npos && size != std::string::npos && sar != std::string::npos) {
    int w = 0, h = 0, num = 0, den = 0;
    if (std::sscanf(view.log.c_str() + size, "vsz %dx%d", &w, &h) == 2 &&
        std::sscanf(view.log.c_str() + sar, "sar %d:%d", &num, &den) == 2 && h > 0 && den > 0)
      view.displayAspect = static_cast<double>(w) * num / (static_cast<double>(h) * den);
  }
  return view;
}

PlayerView MplayerView(const std::string& file) {
  PlayerView view;
  // One picture, and a moment of sound for a file without pictures (which
  // would otherwise play at its own pace to the end).
  RunCommand("timeout 90 mplayer -noconfig all -nolirc -identify -frames 1 -endpos 0.5 -vo null -ao null " +
                 Quote(file),
             &view.log);
  view.opened = view.log.find("ID_LENGTH=") != std::string::npos;
  view.lengthSeconds = NumberAfter(view.log, "ID_LENGTH=");
  // Once a picture is decoded the video output opens ("VO: [null] 320x240 =>
  // 426x240 ...", the size shown) and, when the file gives an aspect,
  // ID_VIDEO_ASPECT says it again (the first one, from the header alone, is 0).
  const size_t output = view.log.find("VO: [null] ");
  if (output == std::string::npos) return view;
  int w = 0, h = 0, shownW = 0, shownH = 0;
  if (std::sscanf(view.log.c_str() + output, "VO: [null] %dx%d => %dx%d", &w, &h, &shownW, &shownH) == 4 &&
      shownH > 0)
    view.displayAspect = static_cast<double>(shownW) / shownH;
  const size_t aspect = view.log.rfind("ID_VIDEO_ASPECT=");
  if (aspect != std::string::npos && aspect > view.log.find("Starting playback") &&
      NumberAfter(view.log, "ID_VIDEO_ASPECT=", aspect) > 0)
    view.displayAspect = NumberAfter(view.log, "ID_VIDEO_ASPECT=", aspect);
  return view;
}

namespace {

bool Installed(const std::string& program) { return RunCommand("command -v " + Quote(program) + " >/dev/null") == 0; }

// The first line of the log that holds one of the markers; empty when none.
std::string FirstLineWith(const std::string& log, std::initializer_list<const char*> markers) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line))
    for (const char* marker : markers)
      if (line.find(marker) != std::string::npos) return line;
  return {};
}

}  // namespace

Playback VlcPlay(const std::string& file) {
  Playback play;
  play.available = Installed("vlc");
  if (!play.available) return play;
  play.log = RunVlcScript(file, kVlcPlayScript);
  const size_t counts = play.log.find("asfsave-play decoded_video=");
  play.reachedEnd = counts != std::string::npos && play.log.find("EOF reached") != std::string::npos;
  if (counts != std::string::npos) play.pictures = static_cast<int>(NumberAfter(play.log, "decoded_video=", counts));
  if (NumberAfter(play.log, "lost_pictures=") > 0) play.problem = "pictures lost";
  const std::string error = FirstLineWith(play.log, {"decoder error", "demux error", "asf stream error"});
  if (!error.empty()) play.problem = error;
  return play;
}

Playback MplayerPlay(const std::string& file) {
  Playback play;
  play.available = Installed("mplayer");
  if (!play.available) return play;
  RunCommand("timeout 90 mplayer -noconfig all -nolirc -vo null -ao null -benchmark " + Quote(file) + " 2>&1",
             &play.log);
  play.reachedEnd = play.log.find("Exiting... (End of file)") != std::string::npos;
  // The status lines ("A: 3.0 V: 3.0 A-V: 0.000 ct: 0.000  1/  1 ...", each
  // ended by a carriage return) count the pictures decoded.
  for (size_t at = play.log.find("ct:"); at != std::string::npos; at = play.log.find("ct:", at + 1)) {
    double ct = 0;
    int decoded = 0, shown = 0;
    if (std::sscanf(play.log.c_str() + at, "ct:%lf %d/%d", &ct, &decoded, &shown) == 3) play.pictures = decoded;
  }
  play.problem = FirstLineWith(play.log, {"Error while decoding", "[wmv3 @", "[vc1 @", "[asf @"});
  return play;
}

Playback GstPlay(const std::string& file, const std::string& decoder) {
  Playback play;
  play.available = Installed("gst-launch-1.0") && RunCommand("gst-inspect-1.0 " + Quote(decoder) + " >/dev/null") == 0;
  if (!play.available) return play;
  RunCommand("timeout 90 gst-launch-1.0 -v filesrc location=" + Quote(file) + " ! asfdemux ! " + decoder +
                 " ! fakesink silent=false 2>&1",
             &play.log);
  play.reachedEnd = play.log.find("Got EOS from element") != std::string::npos;
  // Each picture the sink takes is one "chain" message.
  play.pictures = 0;
  for (size_t at = play.log.find("last-message = chain"); at != std::string::npos;
       at = play.log.find("last-message = chain", at + 1))
    ++play.pictures;
  play.problem = FirstLineWith(play.log, {"ERROR", "WARNING: from element"});
  return play;
}

SoundTags MutagenSound(const std::string& file) {
  SoundTags tags;
  // The system's Python, which the distribution's mutagen belongs to.
  RunCommand("/usr/bin/python3 -c 'import sys, mutagen.asf; i = mutagen.asf.ASF(sys.argv[1]).info; "
             "print(i.sample_rate, i.channels, i.length)' " +
                 Quote(file),
             &tags.output);
  std::istringstream in(tags.output);
  if (!(in >> tags.sampleRate >> tags.channels >> tags.lengthSeconds)) tags = SoundTags{0, 0, 0, tags.output};
  return tags;
}

std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file,
                                                             bool countFrames) {
  std::string text;
  RunCommand("ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
          "-show_streams -of default=nw=0 " + Quote(file),
      &text);
  std::vector<std::map<std::string, std::string>> streams;
  std::istringstream lines(text);
  std::string line, block;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      block.clear();
    } else if (line == "[/STREAM]") {
      streams.push_back(ParseKeyValues(block));
    } else {
      block += line + "\n";
    }
  }
  return streams;
}

std::map<std::string, std::string> ProbeFormat(const std::string& file) {
  std::string text;
  RunCommand("ffprobe -v error -show_format -of default=nw=1 " + Quote(file), &text);
  return ParseKeyValues(text);
}

const std::map<std::string, std::string>* StreamOfType(
    const std::vector<std::map<std::string, std::string>>& streams, const std::string& type) {
  for (const auto& s : streams) {
    auto found = s.find("codec_type");
    if (found != s.end() && found->second == type) return &s;
  }
  return nullptr;
}

std::map<std::string, std::vector<std::string>> ExifTagValues(const std::string& file) {
  std::string text;
  RunCommand("exiftool -s -s -f -G0 -a " + Quote(file), &text);
  std::map<std::string, std::vector<std::string>> tags;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // "[ASF]           Title                           : My title"
    auto close = line.find(']');
    auto colon = line.find(':', close == std::string::npos ? 0 : close);
    if (close == std::string::npos || colon == std::string::npos) continue;
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    tags[name].push_back(value);
  }
  return tags;
}

std::map<std::string, std::string> ExifTags(const std::string& file) {
  std::map<std::string, std::string> first;
  for (const auto& [name, values] : ExifTagValues(file)) first[name] = values.front();
  return first;
}

void MakeRgb24Type(VideoType& v, int width, int height, LONGLONG avgTimePerFrame) {
  v = VideoType{};
  v.info.rcSource = {0, 0, width, height};
  v.info.rcTarget = {0, 0, width, height};
  v.info.AvgTimePerFrame = avgTimePerFrame;
  BITMAPINFOHEADER& bih = v.info.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = 0;  // BI_RGB
  bih.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
  v.info.dwBitRate = static_cast<DWORD>(bih.biSizeImage * 8 * (10000000.0 / avgTimePerFrame));
  v.type.majortype = WMMEDIATYPE_Video;
  v.type.subtype = WMMEDIASUBTYPE_RGB24;
  v.type.bFixedSizeSamples = 1;
  v.type.lSampleSize = bih.biSizeImage;
  v.type.formattype = WMFORMAT_VideoInfo;
  v.type.cbFormat = sizeof(VIDEOINFOHEADER);
  v.type.pbFormat = reinterpret_cast<BYTE*>(&v.info);
}

void MakePcmType(AudioType& a, int sampleRate, int channels, int bitsPerSample) {
  a = AudioType{};
  a.wave.wFormatTag = WAVE_FORMAT_PCM;
  a.wave.nChannels = static_cast<WORD>(channels);
  a.wave.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  a.wave.wBitsPerSample = static_cast<WORD>(bitsPerSample);
  a.wave.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  a.wave.nAvgBytesPerSec = a.wave.nBlockAlign * a.wave.nSamplesPerSec;
  a.wave.cbSize = 0;
  a.type.majortype = WMMEDIATYPE_Audio;
  a.type.subtype = WMMEDIASUBTYPE_PCM;
  a.type.bFixedSizeSamples = 1;
  a.type.lSampleSize = a.wave.nBlockAlign;
  a.type.formattype = WMFORMAT_WaveFormatEx;
  a.type.cbFormat = sizeof(WAVEFORMATEX);
  a.type.pbFormat = reinterpret_cast<BYTE*>(&a.wave);
}

// Pixel (x, y) of frame n, y counted from the top, as R, G, B.
static void PatternPixel(int width, int height, int frame, int x, int y, uint8_t rgb[3]) {
  if (x < width / 8 && y < height / 8) {  // orientation marker
    rgb[0] = rgb[1] = rgb[2] = 255;
    return;
  }
  static const uint8_t kBars[8][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                      {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {32, 32, 32}};
  int shift = (frame * 4) % width;
  int bar = ((x + shift) * 8 / width) % 8;
  // A soft vertical gradient keeps it natural for the encoder.
  int shade = y * 48 / (height > 0 ? height : 1);
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(std::max(0, kBars[bar][c] - shade));
}

std::vector<uint8_t> PatternFrameDib(int width, int height, int frame) {
  int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> dib(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + static_cast<size_t>(height - 1 - y) * stride;  // bottom-up
    for (int x = 0; x < width; ++x) {
      uint8_t rgb[3];
      PatternPixel(width, height, frame, x, y, rgb);
      row[x * 3 + 0] = rgb[2];  // DIBs store B, G, R
      row[x * 3 + 1] = rgb[1];
      row[x * 3 + 2] = rgb[0];
    }
  }
  return dib;
}

std::vector<uint8_t> PatternFrameRgb(int width, int height, int frame) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) PatternPixel(width, height, frame, x, y, &rgb[(y * width + x) * 3]);
  return rgb;
}

std::vector<uint8_t> ToneSamples(int sampleRate, int channels, int64_t first, int count,
                                 double frequency) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * channels * 2);
  auto* samples = reinterpret_cast<int16_t*>(bytes.data());
  for (int i = 0; i < count; ++i) {
    double t = static_cast<double>(first + i) / sampleRate;
    auto value = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * frequency * t)));
    for (int c = 0; c < channels; ++c) samples[i * channels + c] = value;
  }
  return bytes;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t size) {
  double sum = 0;
  for (size_t i = 0; i < size; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  double mse = sum / static_cast<double>(size);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<std::vector<uint8_t>> DecodeVideoRgb(const std::string& file, int width, int height) {
  std::string raw = file + ".rgb";
  RunCommand("ffmpeg -v error -y -i " + Quote(file) + " -map 0:v:0 -f rawvideo -pix_fmt rgb24 " + Quote(raw));
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::vector<uint8_t>> frames;
  size_t frameSize = static_cast<size_t>(width) * height * 3;
  std::vector<uint8_t> frame(frameSize);
  while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameSize)))
    frames.push_back(frame);
  std::filesystem::remove(raw);
  return frames;
}

int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

namespace detail {

bool ForkWithFileSizeLimit(uint64_t fileSizeLimit, int& readEnd, int& writeEnd, int& child) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  child = ::fork();
  if (child != 0) {
    ::close(writeEnd);
    return false;
  }
  ::close(readEnd);
  if (fileSizeLimit) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit r{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  return true;
}

void EndChild(int writeEnd, const void* result, size_t size) {
  const ssize_t written = ::write(writeEnd, result, size);
  ::_exit(written == static_cast<ssize_t>(size) ? 0 : 1);
}

bool CollectChild(int readEnd, int child, void* result, size_t size) {
  if (readEnd < 0) return false;
  bool got = false;
  if (child > 0) {
    got = ::read(readEnd, result, size) == static_cast<ssize_t>(size);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  ::close(readEnd);
  return got;
}

}  // namespace detail

std::vector<double> PacketValues(const std::string& file, const std::string& stream, const std::string& entry) {
  std::string text;
  RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries packet=" + entry + " -of csv=p=0 " +
                 Quote(file),
             &text);
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) values.push_back(std::atof(line.c_str()));
  return values;
}

std::vector<std::pair<std::string, uint64_t>> TopLevelObjects(const std::string& file) {
  std::vector<std::pair<std::string, uint64_t>> objects;
  std::ifstream in(file, std::ios::binary);
  in.seekg(0, std::ios::end);
  uint64_t fileSize = static_cast<uint64_t>(in.tellg());
  uint64_t pos = 0;
  while (pos + 24 <= fileSize) {
    uint8_t head[24];
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(head), 24)) break;
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= static_cast<uint64_t>(head[16 + i]) << (8 * i);
    objects.emplace_back(GuidText(head), size);
    if (size < 24) break;
    pos += size;
  }
  return objects;
}

bool HasTopLevelObject(const std::string& file, const char* guidText) {
  for (const auto& [guid, size] : TopLevelObjects(file))
    if (guid == guidText) return true;
  return false;
}

namespace {
template <class DeliverVideo, class DeliverAudio, class Fast>
FeedResult Feed(const VideoType* video, const AudioType& audio, double seconds, int chunk,
                DeliverVideo deliverVideo, DeliverAudio deliverAudio, Fast videoFast,
                const std::function<std::vector<uint8_t>(int frame)>& pictures = {}) {
  FeedResult result;
  const int rate = static_cast<int>(audio.wave.nSamplesPerSec);
  const int channels = audio.wave.nChannels;
  const int64_t totalSamples = static_cast<int64_t>(seconds * rate);
  const int64_t frameTime = video ? video->info.AvgTimePerFrame : 0;
  const int totalFrames =
      video ? static_cast<int>(std::ceil(seconds * 10000000.0 / static_cast<double>(frameTime) - 1e-9))
            : 0;
  while (result.audioSamples < totalSamples || result.videoFrames < totalFrames) {
    bool audioTurn = videoFast() == 1;
    if (result.videoFrames >= totalFrames) audioTurn = true;
    if (result.audioSamples >= totalSamples) audioTurn = false;
    if (audioTurn) {
      int n = static_cast<int>(std::min<int64_t>(chunk, totalSamples - result.audioSamples));
      auto pcm = ToneSamples(rate, channels, result.audioSamples, n);
      if (!deliverAudio(pcm.data(), static_cast<int>(pcm.size()), result.audioSamples * 10000000 / rate))
        ++result.failedCalls;
      result.audioSamples += n;
    } else {
      const int w = video->info.bmiHeader.biWidth;
      const int h = video->info.bmiHeader.biHeight;
      auto dib = pictures ? pictures(result.videoFrames) : PatternFrameDib(w, h < 0 ? -h : h, result.videoFrames);
      if (!deliverVideo(dib.data(), static_cast<int>(dib.size()), result.videoFrames * frameTime))
        ++result.failedCalls;
      ++result.videoFrames;
    }
  }
  return result;
}
}  // namespace

FeedResult FeedSave(AsfSaver* save, const VideoType* video, const AudioType& audio, double seconds,
                    int audioChunkSamples, const std::function<std::vector<uint8_t>(int frame)>& pictures) {
  return Feed(
      video, audio, seconds, audioChunkSamples,
      [&](const BYTE* d, int n, LONGLONG t) { return SaveAsfUpdateVideo2(save, d, n, t); },
      [&](const BYTE* d, int n, LONGLONG t) { return SaveAsfUpdateAudio2(save, d, n, t); },
      [&] { return video ? AsfVideoFast2(save) : 1; }, pictures);
}

FeedResult FeedDefaultSave(const VideoType* video, const AudioType& audio, double seconds,
                           int audioChunkSamples) {
  return Feed(
      video, audio, seconds, audioChunkSamples,
      [&](const BYTE* d, int n, LONGLONG) { return SaveAsfUpdateVideo(d, n); },
      [&](const BYTE* d, int n, LONGLONG) { return SaveAsfUpdateAudio(d, n); },
      [&] { return video ? AsfVideoFast() : 1; });
}

}  // namespace interop
