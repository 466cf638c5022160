// asfsave record: decodes the inputs and saves them through the library's
// exports, paced by AsfVideoFast2, from a system profile or a custom save.
#include "media_input.h"
#include "profile_facts.h"

#include "platform/win_calls.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

namespace cli {
namespace {

const char kHelp[] =
    "usage: asfsave record [input] (--profile N | --custom [...]) [content] [-y|-n] -o OUT\n"
    "\n"
    "Saves video and sound into a Windows Media file (WMV: one video and one audio\n"
    "stream; WMA: one audio stream) through the library.\n"
    "\n"
    "Input (the first video and the first sound stream are used):\n"
    "  --input FILE         any file libavformat reads (MP4, MKV, AVI, WAV ...)\n"
    "  --video FILE|-       the pictures from FILE instead, or YUV4MPEG2 (Y4M) on\n"
    "                       standard input\n"
    "  --audio FILE|-       the sound from FILE instead, or WAV on standard input\n"
    "  -t, --duration S     stop after S seconds\n"
    "A WMV save whose inputs have no sound gets silence. Pictures are scaled to the\n"
    "save's size and repeated or left out to meet its frame rate; sound is resampled\n"
    "to its rate and channels.\n"
    "\n"
    "Profile:\n"
    "  --profile N          system profile N of the WMV list (N or wmv:N), or of the\n"
    "                       WMA list (wma:N), as 'asfsave profiles' shows them\n"
    "  --custom             a custom save, of these (defaults in brackets):\n"
    "    --size WxH         picture size [the input's, made even]\n"
    "    --fps R            frame rate, whole frames per second [the input's, else 30]\n"
    "    --video-kbps K     video bit rate [1000]\n"
    "    --audio-kbps K     audio bit rate: one the audio codec offers at the rate\n"
    "                       and channels [128]\n"
    "    --rate HZ          sample rate [44100]\n"
    "    --channels N       1 or 2 [2]\n"
    "  The custom save is a WMV file when the input has pictures, else a WMA file.\n"
    "\n"
    "Content description:\n"
    "  --title T  --author A  --copyright C  --description D  --rating R\n"
    "  Only the custom save writes a content description. A system profile given\n"
    "  with any of these is saved as the custom save of that profile's own picture\n"
    "  size, frame rate, sound format and bit rates; the codecs are then the ones\n"
    "  the custom save chooses, which may differ from the profile's.\n"
    "  --aspect X:Y         display aspect ratio of the picture (16:9, 4:3)\n"
    "                       [the input's; none is written when the picture's own\n"
    "                       shape is its display ratio]\n"
    "\n"
    "Output:\n"
    "  -o, --output OUT     the file to write: a file, not standard output or a\n"
    "                       pipe, since its header and index are written back when\n"
    "                       the save ends\n"
    "  -y, --overwrite      replace OUT when it exists\n"
    "  -n, --no-overwrite   never replace an existing OUT (the default)\n"
    "  Before anything is written, OUT is refused when it is one of the inputs (also\n"
    "  through a link), when it exists and -y is not given, and when it cannot be\n"
    "  written (permission denied, read-only file system, no such folder, not a\n"
    "  regular file).\n"
    "\n"
    "Progress is shown while standard error is a terminal. Ctrl-C stops the\n"
    "recording: the file is ended and indexed as at the end of the input, and the\n"
    "exit status is 0 when that succeeds. Any failure of the library is reported\n"
    "with the step that failed, and the exit status is then 1 (2 for bad options).\n";

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

// Ctrl-C (and SIGTERM) set the flag the delivery loop checks; a second one
// ends the process the usual way. No SA_RESTART: a blocked read of a pipe
// returns, and the input gives up on the flag.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  SetInputInterruptFlag(&stopRequested);
}

constexpr LONGLONG kUnitsPerSecond = 10000000;

struct Plan {
  enum class Start { kSystem, kCustom } start = Start::kSystem;
  std::optional<ProfileFacts> profile;  // the system profile, or the one the custom save copies
  bool video = false;
  int width = 0, height = 0;
  LONGLONG frameDuration = 0;
  int fps = 0;  // custom save: whole frames per second
  int rate = 44100, channels = 2;
  DWORD videoBitrate = 0, audioBitrate = 0;  // custom save
  int aspectX = 0, aspectY = 0;              // display aspect ratio; 0: none written
  bool content = false;
  AsfContentDesc desc{};
  std::string output;
  double limitSeconds = 0;  // 0: the whole input
};

std::string ProfileText(const ProfileFacts& f) {
  return "system profile " + f.listName() + ":" + std::to_string(f.index) + " \"" + f.name + "\"";
}

std::string Seconds(LONGLONG units) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(units) / kUnitsPerSecond);
  return text;
}

void ReduceRatio(long long* x, long long* y) {
  const long long g = std::gcd(*x, *y);
  if (g > 1) {
    *x /= g;
    *y /= g;
  }
}

// A content field: at most 259 bytes, and text the library can convert.
void SetField(char* field, const Options& options, const char* name, bool* any) {
  const std::optional<std::string> value = options.get(name);
  if (!value) return;
  *any = true;
  if (value->size() >= ASFSAVE_TEXT_FIELD)
    UsageError(std::string("--") + name + " is " + std::to_string(value->size()) +
               " bytes long; the library's content description holds at most 259");
  if (!IsUtf8(*value))
    UsageError(std::string("--") + name + " is not valid text in the system's code page (UTF-8)");
  std::memcpy(field, value->c_str(), value->size() + 1);
}

// The audio codecs' stereo formats, as the library lists them.
std::vector<AsfAudioDesc> SupportedStereoFormats() {
  int count = 0;
  if (AsfQuerySupportAudioFormat(nullptr, &count) < 0 || count <= 0) return {};
  std::vector<AsfAudioDesc> descs(static_cast<size_t>(count));
  for (AsfAudioDesc& d : descs) d.size = sizeof d;  // the bytes each record takes
  if (AsfQuerySupportAudioFormat(descs.data(), &count) < 0) return {};
  descs.resize(static_cast<size_t>(std::min<int>(count, static_cast<int>(descs.size()))));
  return descs;
}

// For stereo, which the format query lists, a bit rate the codecs do not
// offer at that rate is refused before the save starts, naming the ones
// they do.
void CheckCustomSound(const Plan& plan) {
  if (plan.channels != 2) return;
  const std::vector<AsfAudioDesc> formats = SupportedStereoFormats();
  if (formats.empty()) return;
  std::string offered;
  for (const AsfAudioDesc& d : formats) {
    if (d.format.nSamplesPerSec != static_cast<DWORD>(plan.rate) || d.format.wBitsPerSample != 16) continue;
    if (d.bitRate / 1000 == plan.audioBitrate / 1000) return;
    offered += (offered.empty() ? "" : ", ") + std::to_string(d.bitRate / 1000);
  }
  if (offered.empty()) {
    std::string rates;
    for (const AsfAudioDesc& d : formats) {
      const std::string r = std::to_string(d.format.nSamplesPerSec);
      if (rates.find(r) == std::string::npos) rates += (rates.empty() ? "" : ", ") + r;
    }
    throw CliError("the audio codecs offer no stereo format at " + std::to_string(plan.rate) +
                   " Hz (they offer " + rates + " Hz)");
  }
  throw CliError("the audio codecs offer no stereo format of " + std::to_string(plan.audioBitrate / 1000) +
                 " kbps at " + std::to_string(plan.rate) + " Hz; they offer " + offered + " kbps");
}

Plan MakePlan(const Options& options, VideoInput* video, AudioInput* audio) {
  Plan plan;
  plan.output = options.get("output").value_or("");
  if (auto t = options.get("duration")) plan.limitSeconds = ParseSeconds("duration", *t);
  bool any = false;
  SetField(plan.desc.title, options, "title", &any);
  SetField(plan.desc.author, options, "author", &any);
  SetField(plan.desc.copyright, options, "copyright", &any);
  SetField(plan.desc.description, options, "description", &any);
  SetField(plan.desc.rating, options, "rating", &any);
  plan.desc.size = sizeof plan.desc;
  plan.content = any;

  const bool custom = options.has("custom");
  const std::optional<std::string> profileText = options.get("profile");
  if (custom && profileText) UsageError("give either --profile or --custom, not both");
  if (!custom && !profileText)
    UsageError("choose a system profile (--profile N; 'asfsave profiles' lists them) or --custom");
  if (!custom) {
    for (const char* name : {"size", "fps", "video-kbps", "audio-kbps", "rate", "channels"})
      if (options.has(name)) UsageError(std::string("--") + name + " goes with --custom; a system profile fixes it");
  }
  const bool haveVideo = video && video->Found();
  const bool haveAudio = audio && audio->Found();

  if (profileText) {
    const std::vector<ProfileFacts> profiles = LoadProfiles();
    const ProfileFacts& f = FindProfile(profiles, *profileText);
    plan.profile = f;
    if (!f.audioList) {
      if (!haveVideo)
        throw CliError(ProfileText(f) + " saves video, and the input has no pictures; a wma: profile saves "
                       "sound only ('asfsave profiles')");
      if (!f.hasVideo) throw CliError("AsfGetProfileVideoFormat gave no picture format for " + ProfileText(f));
      plan.video = true;
      plan.width = f.width;
      plan.height = f.height;
      plan.frameDuration = f.frameDuration;
    } else {
      if (!haveAudio) throw CliError(ProfileText(f) + " saves sound, and the input has none");
      if (options.has("video")) UsageError("--video: " + ProfileText(f) + " saves sound only");
    }
    if (!f.hasAudio) throw CliError("AsfGetProfileAudioFormat gave no sound format for " + ProfileText(f));
    plan.rate = static_cast<int>(f.wave.nSamplesPerSec);
    plan.channels = f.wave.nChannels;
    if (plan.content) {
      // Only the custom save writes a content description: the profile's own
      // formats and rates become a custom save.
      if (!f.bitratesKnown)
        throw CliError("the runtime gives no bit rates for " + ProfileText(f) +
                       ", so it cannot be saved with a content description");
      plan.start = Plan::Start::kCustom;
      plan.videoBitrate = f.videoBitrate;
      plan.audioBitrate = f.audioBitrate;
      plan.fps = plan.video ? static_cast<int>(1e7 / static_cast<double>(f.frameDuration) + 0.1) : 0;
    }
  } else {
    plan.start = Plan::Start::kCustom;
    plan.video = haveVideo;
    if (!haveVideo && !haveAudio) throw CliError("the inputs have neither pictures nor sound");
    if (plan.video) {
      if (auto size = options.get("size")) {
        ParsePair("size", *size, 'x', &plan.width, &plan.height);
      } else {
        plan.width = video->SourceWidth() & ~1;
        plan.height = video->SourceHeight() & ~1;
      }
      if (plan.width < 16 || plan.height < 16 || plan.width > 4096 || plan.height > 4096)
        UsageError("--size: the picture must be from 16x16 to 4096x4096 (it is " + std::to_string(plan.width) + "x" +
                   std::to_string(plan.height) + ")");
      const double fps = options.has("fps") ? ParseRate("fps", *options.get("fps"))
                         : video->SourceFrameRate() >= 1 ? video->SourceFrameRate()
                                                         : 30.0;
      // The custom save's frame rate is whole frames per second; 29.97 is 30.
      plan.fps = std::max(1, static_cast<int>(fps + 0.1));
      plan.videoBitrate = static_cast<DWORD>(
          ParseInt("video-kbps", options.get("video-kbps").value_or("1000"), 10, 100000)) * 1000;
    } else if (options.has("size") || options.has("fps") || options.has("video-kbps")) {
      UsageError("--size, --fps and --video-kbps need pictures, and the input has none");
    }
    plan.audioBitrate =
        static_cast<DWORD>(ParseInt("audio-kbps", options.get("audio-kbps").value_or("128"), 1, 1000)) * 1000;
    plan.rate = ParseInt("rate", options.get("rate").value_or("44100"), 8000, 48000);
    plan.channels = ParseInt("channels", options.get("channels").value_or("2"), 1, 2);
    CheckCustomSound(plan);
  }
  if (plan.start == Plan::Start::kCustom && plan.video) plan.frameDuration = kUnitsPerSecond / plan.fps;

  if (plan.video) {
    int x = 0, y = 0;
    if (auto aspect = options.get("aspect"))
      ParsePair("aspect", *aspect, ':', &x, &y);
    else
      video->SourceDisplayRatio(&x, &y);
    long long px = x, py = y, sx = plan.width, sy = plan.height;
    ReduceRatio(&px, &py);
    ReduceRatio(&sx, &sy);
    // A picture shown in its own shape needs no ratio in the file.
    if (x > 0 && y > 0 && !(px == sx && py == sy)) {
      plan.aspectX = static_cast<int>(px);
      plan.aspectY = static_cast<int>(py);
    }
  } else if (options.has("aspect")) {
    UsageError("--aspect needs pictures, and this save has none");
  }
  return plan;
}

// ---- the save ------------------------------------------------------------------------

struct InputTypes {
  WAVEFORMATEX wave{};
  WM_MEDIA_TYPE audio{};
  VIDEOINFOHEADER info{};
  WM_MEDIA_TYPE video{};
};

// PCM and I420 as the tool delivers them: the save's own rate, channels and
// picture size, so nothing is converted twice.
void MakeInputTypes(const Plan& plan, size_t frameBytes, InputTypes& t) {
  t.wave.wFormatTag = WAVE_FORMAT_PCM;
  t.wave.nChannels = static_cast<WORD>(plan.channels);
  t.wave.nSamplesPerSec = static_cast<DWORD>(plan.rate);
  t.wave.wBitsPerSample = 16;
  t.wave.nBlockAlign = static_cast<WORD>(plan.channels * 2);
  t.wave.nAvgBytesPerSec = t.wave.nSamplesPerSec * t.wave.nBlockAlign;
  t.audio.majortype = WMMEDIATYPE_Audio;
  t.audio.subtype = WMMEDIASUBTYPE_PCM;
  t.audio.bFixedSizeSamples = 1;
  t.audio.lSampleSize = t.wave.nBlockAlign;
  t.audio.formattype = WMFORMAT_WaveFormatEx;
  t.audio.cbFormat = sizeof t.wave;
  t.audio.pbFormat = reinterpret_cast<BYTE*>(&t.wave);
  if (!plan.video) return;
  t.info.rcSource = {0, 0, plan.width, plan.height};
  t.info.rcTarget = t.info.rcSource;
  t.info.AvgTimePerFrame = plan.frameDuration;
  t.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  t.info.bmiHeader.biWidth = plan.width;
  t.info.bmiHeader.biHeight = plan.height;
  t.info.bmiHeader.biPlanes = 1;
  t.info.bmiHeader.biBitCount = 12;
  t.info.bmiHeader.biCompression = 0x30323449;  // 'I420'
  t.info.bmiHeader.biSizeImage = static_cast<DWORD>(frameBytes);
  t.video.majortype = WMMEDIATYPE_Video;
  t.video.subtype = WMMEDIASUBTYPE_I420;
  t.video.bFixedSizeSamples = 1;
  t.video.lSampleSize = static_cast<ULONG>(frameBytes);
  t.video.formattype = WMFORMAT_VideoInfo;
  t.video.cbFormat = sizeof t.info;
  t.video.pbFormat = reinterpret_cast<BYTE*>(&t.info);
}

AsfSaver* StartSave(const Plan& plan, InputTypes& types) {
  AsfSaver* save = nullptr;
  std::string step;
  if (plan.start == Plan::Start::kSystem) {
    const ProfileFacts& f = *plan.profile;
    if (plan.video && plan.aspectX > 0) {
      step = "SaveAsfStart21";
      save = SaveAsfStart21(plan.output.c_str(), f.index, &types.audio, &types.video, plan.aspectX, plan.aspectY);
    } else {
      step = "SaveAsfStart2";
      save = SaveAsfStart2(plan.output.c_str(), f.index, &types.audio, plan.video ? &types.video : nullptr,
                           f.audioList ? 1 : 0);
    }
    if (!save)
      throw CliError("starting the save failed: " + step + " with " + ProfileText(f) +
                     " returned no save (the library gives no reason; is '" + plan.output +
                     "' a file that can be created?)");
    return save;
  }
  AsfAudioDesc audioDesc{};
  audioDesc.size = sizeof audioDesc;
  audioDesc.format.wFormatTag = WAVE_FORMAT_PCM;
  audioDesc.format.nChannels = static_cast<WORD>(plan.channels);
  audioDesc.format.nSamplesPerSec = static_cast<DWORD>(plan.rate);
  audioDesc.format.wBitsPerSample = 16;
  audioDesc.bitRate = plan.audioBitrate;
  AsfVideoDesc videoDesc{};
  videoDesc.size = sizeof videoDesc;
  videoDesc.width = static_cast<DWORD>(plan.width);
  videoDesc.height = static_cast<DWORD>(plan.height);
  videoDesc.frameRate = plan.fps;
  videoDesc.bitRate = plan.videoBitrate;
  if (plan.aspectX > 0) {
    // The record takes the pixel ratio: display x * height : display y * width.
    long long x = static_cast<long long>(plan.aspectX) * plan.height;
    long long y = static_cast<long long>(plan.aspectY) * plan.width;
    ReduceRatio(&x, &y);
    videoDesc.aspectRatioX = static_cast<DWORD>(x);
    videoDesc.aspectRatioY = static_cast<DWORD>(y);
  }
  AsfCustomParams params{};
  std::memcpy(params.fileName, plan.output.c_str(), plan.output.size() + 1);
  params.audioInputType = &types.audio;
  params.audioDesc = &audioDesc;
  if (plan.video) {
    params.videoInputType = &types.video;
    params.videoDesc = &videoDesc;
  }
  params.contentDesc = plan.content ? &plan.desc : nullptr;
  save = SaveAsfStart3(&params);
  if (!save) {
    std::string what = plan.profile ? "the custom save of " + ProfileText(*plan.profile) : "the custom save";
    std::string formats = std::to_string(plan.audioBitrate / 1000) + " kbps " +
                          std::to_string(plan.rate) + " Hz " + (plan.channels == 1 ? "mono" : "stereo") + " sound";
    if (plan.video)
      formats += ", " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " at " +
                 std::to_string(plan.fps) + " fps and " + std::to_string(plan.videoBitrate / 1000) + " kbps";
    throw CliError("starting the save failed: SaveAsfStart3 for " + what + " (" + formats +
                   ") returned no save (the library gives no reason; most often the audio codecs offer no "
                   "format of that bit rate, rate and channels, or '" + plan.output + "' cannot be created)");
  }
  return save;
}

class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
  void Update(LONGLONG videoTime, long long frames, LONGLONG audioTime, bool force = false) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    std::fprintf(stderr, "\rrecording: %s, %lld frames, sound %s (Ctrl-C stops)   ",
                 Seconds(videoTime).c_str(), frames, Seconds(audioTime).c_str());
  }
  void Finish() {
    if (shown_) std::fputs("\n", stderr);
  }
  bool Shown() const { return shown_; }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point last_{};
};

struct Delivered {
  long long frames = 0;
  long long samples = 0;
  std::string failure;  // the first delivery call that failed
};

Delivered Deliver(AsfSaver* save, const Plan& plan, VideoInput* video, AudioInput* audio) {
  Delivered d;
  Progress progress;
  const LONGLONG limit = plan.limitSeconds > 0 ? static_cast<LONGLONG>(plan.limitSeconds * kUnitsPerSecond) : 0;
  const int chunk = std::max(1, plan.rate / 20);  // 50 ms of sound per buffer
  std::vector<int16_t> pcm(static_cast<size_t>(chunk) * plan.channels);
  bool videoActive = plan.video;
  bool audioActive = true;
  const bool silence = !(audio && audio->Found());
  auto audioTime = [&] { return d.samples * kUnitsPerSecond / plan.rate; };
  while (!stopRequested && (videoActive || audioActive)) {
    // The library's own pacing: sound while it has not passed the pictures.
    const bool soundTurn = audioActive && (!videoActive || AsfVideoFast2(save) == 1);
    if (soundTurn) {
      int frames = chunk;
      if (limit > 0) {
        const long long left = limit * plan.rate / kUnitsPerSecond - d.samples;
        frames = static_cast<int>(std::min<long long>(frames, std::max<long long>(left, 0)));
      }
      // Silence stands in for missing sound as long as there are pictures.
      if (silence) {
        std::fill(pcm.begin(), pcm.end(), int16_t{0});
        if (!videoActive) frames = 0;
      } else if (frames > 0) {
        frames = audio->Read(pcm.data(), frames);
      }
      if (frames <= 0) {
        audioActive = false;
        continue;
      }
      const int bytes = frames * plan.channels * 2;
      if (SaveAsfUpdateAudio2(save, reinterpret_cast<const BYTE*>(pcm.data()), bytes, audioTime()) != 1) {
        d.failure = "delivering sound at " + Seconds(audioTime()) + " (SaveAsfUpdateAudio2, " +
                    std::to_string(bytes) + " bytes) failed";
        break;
      }
      d.samples += frames;
    } else {
      const LONGLONG at = d.frames * plan.frameDuration;
      const std::vector<uint8_t>* picture = limit > 0 && at >= limit ? nullptr : video->Picture(d.frames);
      if (!picture) {
        videoActive = false;
        continue;
      }
      if (SaveAsfUpdateVideo2(save, picture->data(), static_cast<int>(picture->size()), at) != 1) {
        d.failure = "delivering picture " + std::to_string(d.frames) + " at " + Seconds(at) +
                    " (SaveAsfUpdateVideo2) failed";
        break;
      }
      ++d.frames;
    }
    progress.Update(d.frames * plan.frameDuration, d.frames, audioTime());
  }
  progress.Update(d.frames * plan.frameDuration, d.frames, audioTime(), true);
  progress.Finish();
  return d;
}

// The custom start does not report a content description it could not
// write; reading it back does.
std::string CheckContent(const Plan& plan) {
  AsfContentDesc read{};
  read.size = sizeof read;
  if (AsfGetAttributeFromFile(plan.output.c_str(), &read) != 1)
    return "reading the content description back (AsfGetAttributeFromFile) failed";
  const struct {
    const char* name;
    const char* wanted;
    const char* got;
  } fields[] = {{"title", plan.desc.title, read.title},
                {"author", plan.desc.author, read.author},
                {"copyright", plan.desc.copyright, read.copyright},
                {"description", plan.desc.description, read.description},
                {"rating", plan.desc.rating, read.rating}};
  for (const auto& f : fields)
    if (std::strcmp(f.wanted, f.got) != 0)
      return std::string("the file's ") + f.name + " reads back as \"" + f.got + "\", not as given";
  return "";
}

}  // namespace

int RunRecord(int argc, char** argv) {
  Options options(argc, argv, 2,
                  {{"input", true},      {"video", true},       {"audio", true},      {"duration", true, 't'},
                   {"profile", true},    {"custom", false},     {"size", true},       {"fps", true},
                   {"video-kbps", true}, {"audio-kbps", true},  {"rate", true},       {"channels", true},
                   {"title", true},      {"author", true},      {"copyright", true},  {"description", true},
                   {"rating", true},     {"aspect", true},      {"output", true, 'o'},
                   {"overwrite", false, 'y'}, {"no-overwrite", false, 'n'}});
  if (options.help()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!options.positional().empty())
    UsageError("record takes no positional arguments (got '" + options.positional()[0] + "'); the input is "
               "--input FILE");
  const std::optional<std::string> input = options.get("input");
  const std::optional<std::string> videoPath = options.get("video");
  const std::optional<std::string> audioPath = options.get("audio");
  if (!input && !videoPath && !audioPath) UsageError("no input: give --input FILE, --video or --audio");
  if (input && *input == "-")
    UsageError("--input needs a file; standard input is read by --video - (Y4M) or --audio - (WAV)");
  if (videoPath && audioPath && *videoPath == "-" && *audioPath == "-")
    UsageError("--video - and --audio - cannot both read standard input");
  if (options.has("overwrite") && options.has("no-overwrite")) UsageError("give -y or -n, not both");
  std::vector<std::string> inputs;
  for (const auto* path : {&input, &videoPath, &audioPath})
    if (*path) inputs.push_back(**path);
  CheckOutputFile(options.get("output").value_or(""), inputs, options.has("overwrite"));

  std::unique_ptr<VideoInput> video;
  std::unique_ptr<AudioInput> audio;
  if (videoPath)
    video = std::make_unique<VideoInput>(*videoPath, *videoPath == "-" ? "yuv4mpegpipe" : nullptr);
  else if (input)
    video = std::make_unique<VideoInput>(*input, nullptr);
  if (audioPath)
    audio = std::make_unique<AudioInput>(*audioPath, *audioPath == "-" ? "wav" : nullptr);
  else if (input)
    audio = std::make_unique<AudioInput>(*input, nullptr);
  if (videoPath && !video->Found()) throw CliError("--video: '" + *videoPath + "' has no pictures");
  if (audioPath && !audio->Found()) throw CliError("--audio: '" + *audioPath + "' has no sound");

  const Plan plan = MakePlan(options, video.get(), audio.get());
  if (plan.video) video->SetOutput(plan.width, plan.height, static_cast<double>(plan.frameDuration) / kUnitsPerSecond);
  const bool sound = audio && audio->Found();
  if (sound) audio->SetOutput(plan.rate, plan.channels);

  InputTypes types;
  MakeInputTypes(plan, plan.video ? video->FrameBytes() : 0, types);
  CatchStopSignals();
  AsfSaver* save = StartSave(plan, types);
  // The save is ended on every path, so the file is finished and indexed as
  // far as it came.
  Delivered delivered;
  try {
    delivered = Deliver(save, plan, plan.video ? video.get() : nullptr, sound ? audio.get() : nullptr);
  } catch (...) {
    SaveAsfEnd2(save);
    throw;
  }
  const int ended = SaveAsfEnd2(save);
  std::vector<std::string> failures;
  if (!delivered.failure.empty()) failures.push_back(delivered.failure);
  if (ended != 1)
    failures.push_back("ending the save (SaveAsfEnd2) failed: '" + plan.output + "' may be incomplete or not indexed");
  if (plan.video && !video->Error().empty()) failures.push_back(video->Error());
  if (sound && !audio->Error().empty()) failures.push_back(audio->Error());
  if (failures.empty()) {
    // A full disk is not always reported by the end: the file tells.
    const FinishedFile finished = CheckFinishedFile(plan.output);
    if (!finished.unfinished.empty())
      failures.push_back("the save ended, but '" + plan.output + "' is not a finished file: " +
                         finished.unfinished + " (was the disk full?)");
    else if (!finished.indexed)
      std::fprintf(stderr, "asfsave: warning: '%s' is finished but has no index (nothing was saved, or the "
                   "indexing failed): players cannot seek in it\n", plan.output.c_str());
  }
  if (failures.empty() && plan.content) {
    const std::string content = CheckContent(plan);
    if (!content.empty()) failures.push_back(content);
  }
  if (!failures.empty()) {
    std::string message = failures[0];
    for (size_t i = 1; i < failures.size(); ++i) message += "; then " + failures[i];
    throw CliError(message);
  }
  if (stopRequested) std::fprintf(stderr, "asfsave: stopped: '%s' is finished and indexed\n", plan.output.c_str());
  if (isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "%s: %lld pictures, %s of sound, %s\n", plan.output.c_str(), delivered.frames,
                 Seconds(delivered.samples * kUnitsPerSecond / plan.rate).c_str(),
                 plan.start == Plan::Start::kCustom ? "custom save"
                                                    : ProfileText(*plan.profile).c_str());
  }
  return 0;
}

}  // namespace cli
