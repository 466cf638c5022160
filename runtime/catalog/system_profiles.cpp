// The system profile table. Each row names its codecs and their parameters;
// the streams' media types come from the codec formats and the profile's
// name is composed from the same row, so a name cannot drift from what the
// profile holds.
#include "runtime/catalog/system_profiles.h"

#include "runtime/codecs/codecs.h"

#include <cstdio>
#include <new>

namespace rt {
namespace {

struct AudioSetup {
  WORD formatTag = 0;  // 0: no audio
  DWORD sampleRate = 0;
  WORD channels = 0;
  DWORD kbps = 0;
};

struct VideoSetup {
  DWORD fourcc = 0;  // 0: no video
  LONG width = 0;
  LONG height = 0;
  DWORD framesPerSecond = 0;
  DWORD kbps = 0;
};

struct ProfileRow {
  VideoSetup video;
  AudioSetup audio;
  int audioStreams;  // 0, 1, or 2 of the same audio format
  DWORD bufferWindowMs;
};

constexpr DWORD kWmv2 = kFourccWmv2;
constexpr DWORD kWmv1 = kFourccWmv1;
constexpr WORD kWma2 = kFormatTagWma2;
constexpr WORD kWma1 = kFormatTagWma1;

// Audio + video rows, then one with video only, the audio-only rows, and
// one with two audio streams: the last two kinds fit neither of the lists
// a host shows (one audio and one video stream, or one audio stream).
constexpr ProfileRow kRows[] = {
    {{kWmv2, 176, 144, 15, 20}, {kWma2, 16000, 1, 24}, 1, 5000},
    {{kWmv2, 176, 144, 15, 32}, {kWma2, 22050, 1, 24}, 1, 5000},
    {{kWmv2, 176, 144, 30, 64}, {kWma2, 22050, 2, 32}, 1, 5000},
    {{kWmv2, 240, 180, 15, 100}, {kWma2, 22050, 2, 32}, 1, 5000},
    {{kWmv2, 320, 240, 15, 200}, {kWma2, 32000, 2, 48}, 1, 3000},
    {{kWmv2, 320, 240, 30, 300}, {kWma2, 44100, 2, 64}, 1, 3000},
    {{kWmv2, 352, 288, 25, 450}, {kWma2, 44100, 2, 64}, 1, 3000},
    {{kWmv2, 480, 360, 30, 650}, {kWma2, 44100, 2, 96}, 1, 3000},
    {{kWmv2, 640, 480, 30, 1000}, {kWma2, 44100, 2, 128}, 1, 3000},
    {{kWmv2, 720, 480, 30, 1400}, {kWma2, 48000, 2, 128}, 1, 3000},
    {{kWmv2, 1280, 720, 30, 1800}, {kWma2, 48000, 2, 192}, 1, 3000},
    {{kWmv1, 320, 240, 30, 300}, {kWma1, 44100, 2, 64}, 1, 3000},
    {{kWmv2, 320, 240, 30, 300}, {}, 0, 3000},
    {{}, {kWma2, 22050, 1, 24}, 1, 5000},
    {{}, {kWma2, 22050, 1, 32}, 1, 5000},
    {{}, {kWma2, 22050, 2, 32}, 1, 5000},
    {{}, {kWma2, 32000, 2, 48}, 1, 3000},
    {{}, {kWma2, 44100, 2, 64}, 1, 3000},
    {{}, {kWma2, 44100, 2, 96}, 1, 3000},
    {{}, {kWma2, 44100, 2, 128}, 1, 3000},
    {{}, {kWma2, 44100, 2, 160}, 1, 3000},
    {{}, {kWma2, 48000, 2, 192}, 1, 3000},
    {{}, {kWma1, 44100, 2, 64}, 1, 3000},
    {{}, {kWma2, 44100, 2, 64}, 2, 3000},
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// 44100 -> "44.1", 16000 -> "16".
std::string Kilohertz(DWORD sampleRate) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%03u", unsigned(sampleRate / 1000), unsigned(sampleRate % 1000));
  std::string result = text;
  while (result.back() == '0') result.pop_back();
  if (result.back() == '.') result.pop_back();
  return result;
}

std::string Format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof(text), pattern, values...);
  return text;
}

std::string AudioLabel(const AudioSetup& audio, const CodecDesc& codec) {
  return Format("%s %u kbps %s kHz %s", Narrow(codec.shortName).c_str(), unsigned(audio.kbps),
                Kilohertz(audio.sampleRate).c_str(), audio.channels == 1 ? "mono" : "stereo");
}

std::string ProfileName(const ProfileRow& row, const CodecDesc* audio, const CodecDesc* video,
                        DWORD totalBitrate) {
  const unsigned kbps = unsigned(totalBitrate / 1000);
  if (video) {
    std::string picture = Format("%dx%d %u fps, %u kbps (%s %u kbps", int(row.video.width),
                                 int(row.video.height), unsigned(row.video.framesPerSecond), kbps,
                                 Narrow(video->shortName).c_str(), unsigned(row.video.kbps));
    if (!audio) return "Video only " + picture + ", no audio)";
    return "Video " + picture + " + " + AudioLabel(row.audio, *audio) + ")";
  }
  if (row.audioStreams == 2)
    return Format("Two audio streams, %u kbps (2 x %s)", kbps, AudioLabel(row.audio, *audio).c_str());
  return Format("Audio %u kbps (%s kHz %s, %s)", kbps, Kilohertz(row.audio.sampleRate).c_str(),
                row.audio.channels == 1 ? "mono" : "stereo", Narrow(audio->shortName).c_str());
}

StreamSettings StreamOf(const CodecFormat& format, WORD number, const std::string& name,
                        const std::string& connection, DWORD bufferWindowMs) {
  StreamSettings stream;
  stream.streamType = format.type.majorType;
  stream.streamNumber = number;
  stream.streamName = Widen(name);
  stream.connectionName = Widen(connection);
  stream.bitrate = format.bitrate;
  stream.bufferWindowMs = bufferWindowMs;
  stream.hasMediaType = true;
  stream.mediaType = format.type;
  if (stream.IsVideo()) stream.maxKeyFrameSpacing = kDefaultKeyFrameSpacing;
  return stream;
}

// False when a codec or format the row names does not exist.
bool BuildProfile(const ProfileRow& row, SystemProfile& out) {
  const CodecDesc* audio = row.audioStreams ? FindCodecByFormatTag(row.audio.formatTag) : nullptr;
  const CodecDesc* video = row.video.fourcc ? FindCodecByFourcc(row.video.fourcc) : nullptr;
  if ((row.audioStreams && !audio) || (row.video.fourcc && !video) || (!audio && !video)) return false;

  SystemProfile profile;
  DWORD total = 0;
  WORD number = 1;
  for (int i = 0; i < row.audioStreams; ++i) {
    int index = FindAudioFormat(*audio, row.audio.sampleRate, row.audio.channels, row.audio.kbps * 1000);
    if (index < 0) return false;
    const CodecFormat& format = audio->formats[static_cast<size_t>(index)];
    const bool two = row.audioStreams > 1;
    profile.streams.push_back(StreamOf(format, number++,
                                       two ? Format("Audio Stream %d", i + 1) : "Audio Stream",
                                       i ? Format("Audio %d", i + 1) : "Audio", row.bufferWindowMs));
    total += format.bitrate;
  }
  if (video) {
    CodecFormat format;
    const LONGLONG frameTime = 10000000LL / row.video.framesPerSecond;
    if (FAILED(MakeVideoFormat(*video, row.video.width, row.video.height, frameTime, row.video.kbps * 1000,
                               format)))
      return false;
    profile.streams.push_back(StreamOf(format, number++, "Video Stream", "Video", row.bufferWindowMs));
    total += format.bitrate;
  }
  profile.name = Widen(ProfileName(row, audio, video, total));
  out = std::move(profile);
  return true;
}

std::vector<SystemProfile> BuildSystemProfiles() {
  std::vector<SystemProfile> profiles;
  for (const ProfileRow& row : kRows) {
    SystemProfile profile;
    if (BuildProfile(row, profile)) profiles.push_back(std::move(profile));
  }
  return profiles;
}

}  // namespace

const std::vector<SystemProfile>& SystemProfiles() {
  static const std::vector<SystemProfile> profiles = BuildSystemProfiles();
  return profiles;
}

size_t SystemProfileRowCount() { return std::size(kRows); }

}  // namespace rt
