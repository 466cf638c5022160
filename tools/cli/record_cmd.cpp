// asfsave record: decodes the inputs and saves them through the library's
// exports, paced by AsfVideoFast2, from a system profile or a custom save.
#include "custom_checks.h"
#include "input_args.h"
#include "log.h"
#include "media_input.h"
#include "outcome.h"
#include "profile_facts.h"
#include "progress.h"
#include "time_syntax.h"

#include "platform/win_calls.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

namespace cli {
namespace {

// RunRecord prints this on standard output for --help, before it looks at the inputs. The defaults
// in brackets repeat literals in MakePlan and Plan (1000 and 128 kbps, 44100 Hz, 2 channels, 30
// fps), so a default changed there has to be changed here too.
const char kHelp[] =
    "usage: asfsave record [[input options] -i INPUT ...] (--profile N | --custom [...])\n"
    "                      [content] [-y|-n] -o OUT\n"
    "\n"
    "Saves video and sound into a Windows Media file (WMV: one video and one audio\n"
    "stream; WMA: one audio stream) through the library.\n"
    "\n"
    "Inputs (the first video and the first sound stream across them are used):\n"
    "  -i, --input INPUT    any file libavformat reads (MP4, MKV, AVI, WAV ...), or\n"
    "                       a device or source named with -f\n"
    "  --video INPUT|-      the pictures from INPUT instead, or YUV4MPEG2 (Y4M) on\n"
    "                       standard input\n"
    "  --audio INPUT|-      the sound from INPUT instead, or WAV on standard input\n"
    "Input options go before the input they belong to:\n"
    "  -f FORMAT            a demuxer, or a device of libavdevice: v4l2 (a camera),\n"
    "                       x11grab (the screen), pulse or alsa (sound), lavfi (a\n"
    "                       generated source, as testsrc2 or sine=frequency=440)\n"
    "  -ss TIME             start the input at TIME (after the last input: every\n"
    "                       input)\n"
    "  --no-autorotate      keep the pictures as stored, not turned upright as the\n"
    "                       input's display matrix (rotation) says (quarter and\n"
    "                       half turns; other angles are kept as stored)\n"
    "  -NAME VALUE          an option of the format or device (-video_size 640x480,\n"
    "                       -framerate 30, -sample_rate 48000)\n"
    "TIME is seconds (90, 2.5, 1500ms) or [HH:]MM:SS[.m] (1:30, 00:01:30.5).\n"
    "Each input starts at its first sample; inputs given separately (-i cam -i mic)\n"
    "share that zero. A WMV save whose inputs have no sound gets silence. Pictures\n"
    "are scaled to the save's size. A custom save keeps every picture at its own\n"
    "time (the header gives the whole-number rate, said once where it differs); a\n"
    "system profile, or --fps other than the input's, picks pictures at its rate,\n"
    "repeating or leaving out some. Sound is resampled to the save's rate and\n"
    "channels.\n"
    "\n"
    "Length (anywhere on the line):\n"
    "  -t, --duration TIME  stop after TIME of the save\n"
    "\n"
    "Profile:\n"
    "  --profile N          system profile N of the WMV list (N or wmv:N), or of the\n"
    "                       WMA list (wma:N), as 'asfsave profiles' shows them\n"
    "  --custom             a custom save, of these (defaults in brackets):\n"
    "    --size WxH         picture size, of even width and height [the input's,\n"
    "                       made even]\n"
    "    --fps R            frame rate, whole frames per second [the input's, else 30]\n"
    "                       (the pictures then are picked at R)\n"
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
    "Progress and messages (options of the command, wherever they stand):\n"
    "  -stats, -nostats     the stats line on standard error (frame= fps= size= time=\n"
    "                       bitrate= speed=, with the share done and eta= when -t or\n"
    "                       the input's length from -ss on is known) [on a terminal\n"
    "                       only, rewritten in place; -stats elsewhere gives a line\n"
    "                       per half second]\n"
    "  -progress FILE|pipe:N  key=value blocks for scripts every half second (frame=\n"
    "                       fps= bitrate= total_size= out_time_us= out_time= speed=),\n"
    "                       each ending in progress=continue, the last in progress=end\n"
    "  -loglevel, -v LEVEL  quiet, error, warning, info or verbose [info]\n"
    "\n"
    "Ctrl-C stops the recording: the file is ended and indexed as at the end of the\n"
    "input, and the exit status is 0 when that succeeds. A failure says its cause\n"
    "(disk full, a refused sample, an input that fails) and what was kept, as in\n"
    "\"disk full: kept 7.10 s, finished and indexed\"; the exit status is then 1 (2\n"
    "for bad options). An input that ends before the length it declares (from -ss\n"
    "on), and a video that came to more than its bit rate by over 10 %, are warned\n"
    "of.\n";

// Written by the signal handler and read by the delivery loop; volatile sig_atomic_t is the type
// the language lets a handler write. It only goes from 0 to 1 and nothing resets it, so a second
// RunRecord in the same process would deliver nothing after a stop.
volatile std::sig_atomic_t stopRequested = 0;

// Sets the flag and does nothing else, because little may be called inside a signal handler.
// Ending the file and reporting are left to RunRecord, once Deliver has seen the flag.
void OnStopSignal(int) { stopRequested = 1; }

// Ctrl-C (and SIGTERM) set the flag the delivery loop checks; a second one
// ends the process the usual way. No SA_RESTART: a blocked read of a pipe
// returns, and the input gives up on the flag.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action for the delivered signal only. Two SIGINTs therefore
  // end the process, while a SIGINT followed by a first SIGTERM still only sets the flag.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The inputs get the flag's address, not its value, so a read already waiting can see it change.
  // The flag has static storage and outlives them.
  SetInputInterruptFlag(&stopRequested);
}

// Media times and durations are counted in units of 100 ns: 1 s is 10000000, and a picture at 25
// frames per second lasts 400000.
constexpr LONGLONG kUnitsPerSecond = 10000000;

// All that is decided about the save before it starts. MakePlan fills it once and RunRecord then
// holds it const, so the input types, the start call, the pacing and the final report work from
// the same figures.
struct Plan {
  enum class Start { kSystem, kCustom } start = Start::kSystem;
  std::optional<ProfileFacts> profile;  // the system profile, or the one the custom save copies
  bool video = false;
  int width = 0, height = 0;
  // The length of one picture in 100 ns units, 0 for a save of sound only. It goes into the
  // picture format and is also what SavedSeconds adds for the last picture.
  LONGLONG frameDuration = 0;
  int fps = 0;  // custom save: whole frames per second
  Rate pick;    // pictures picked at this rate; unknown: every picture at its own time
  int rate = 44100, channels = 2;
  DWORD videoBitrate = 0, audioBitrate = 0;  // custom save
  int aspectX = 0, aspectY = 0;              // display aspect ratio; 0: none written
  // True when a content option was given, even with an empty value. It turns a system profile into
  // a custom save and makes RunRecord read the description back at the end.
  bool content = false;
  AsfContentDesc desc{};
  std::string output;
  int64_t limitUs = 0;  // -t in microseconds; 0: the whole input
};

std::string ProfileText(const ProfileFacts& f) {
  return "system profile " + f.listName() + ":" + std::to_string(f.index) + " \"" + f.name + "\"";
}

std::string Seconds(LONGLONG units) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(units) / kUnitsPerSecond);
  return text;
}

// A frame rate as the fraction it stands for: whole numbers, and the
// NTSC family's N*1000/1001 (29.97 is 30000/1001).
Rate RateNear(double rate) {
  // Whole rates are tried first, then the NTSC form, then thousandths. 29.97 is 0.03 away from 30,
  // but 29.97 * 1.001 rounds to 30 and 30 / 1.001 is 29.97003, so it becomes 30000/1001. 12.5 fits
  // neither and becomes 12500/1000, which is left unreduced.
  const long long whole = std::llround(rate);
  if (std::fabs(rate - static_cast<double>(whole)) < 0.005) return {static_cast<int>(whole), 1};
  const long long ntsc = std::llround(rate * 1.001);
  if (std::fabs(rate - static_cast<double>(ntsc) / 1.001) < 0.005) return {static_cast<int>(ntsc * 1000), 1001};
  return {static_cast<int>(std::llround(rate * 1000)), 1000};
}

// Compares by cross-multiplying, so 25/1 equals 25000/1000 without reducing either, and 30000/1001
// differs from 30/1 (30000 against 30030). The product is taken in 64 bits to keep it from
// overflowing an int. An unknown rate equals nothing, not even another unknown one.
bool SameRate(Rate a, Rate b) {
  return a.Known() && b.Known() && static_cast<long long>(a.num) * b.den == static_cast<long long>(b.num) * a.den;
}

// Divides both numbers by their greatest common divisor, in place: 1920:1080 has 120 and becomes
// 16:9. The test for more than 1 also keeps 0:0, whose divisor is 0, from being divided by zero.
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
  // An option that was not given leaves the field as the zeroes of desc{}, an empty string, and
  // CheckContent later expects it to read back empty.
  if (!value) return;
  *any = true;
  // The field's size includes the terminating zero, hence >= and not >: a text of 259 bytes still
  // fits, one of 260 does not. The copy below relies on this check, as it takes the terminator
  // along.
  if (value->size() >= ASFSAVE_TEXT_FIELD)
    UsageError(std::string("--") + name + " is " + std::to_string(value->size()) +
               " bytes long; the library's content description holds at most 259");
  if (!IsUtf8(*value))
    UsageError(std::string("--") + name + " is not valid text in the system's code page (UTF-8)");
  std::memcpy(field, value->c_str(), value->size() + 1);
}

// Turns the options and the opened inputs into a Plan. It settles the content fields, then the
// kind of save, the formats from the profile or the custom options, and last the display ratio,
// which needs the final picture size. Either input may be null. The code after each UsageError
// counts on that call not returning. videoOption tells whether --video was given, as against
// pictures that merely came with an -i input.
Plan MakePlan(const Options& options, VideoInput* video, AudioInput* audio, bool videoOption) {
  Plan plan;
  plan.output = options.get("output").value_or("");
  if (auto t = options.get("duration")) plan.limitUs = ParseTimeOption("-t", *t, false);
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
    // These options are refused rather than ignored, so nobody believes that a system profile was
    // altered by them. --aspect and the content options are not in the list, because they work
    // with both kinds of save.
    for (const char* name : {"size", "fps", "video-kbps", "audio-kbps", "rate", "channels"})
      if (options.has(name)) UsageError(std::string("--") + name + " goes with --custom; a system profile fixes it");
  }
  // No input selected and an input without the wanted stream count the same from here on. Wherever
  // plan.video is set, this test has passed, so later code uses the video pointer without checking
  // it.
  const bool haveVideo = video && video->Found();
  const bool haveAudio = audio && audio->Found();

  if (profileText) {
    const std::vector<ProfileFacts> profiles = LoadProfiles();
    const ProfileFacts& f = FindProfile(profiles, *profileText);
    // FindProfile hands back a reference while the list is local to this block, so the plan keeps
    // its own copy; StartSave and the messages read it long after the list is gone.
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
      // The profile's rate holds: pictures are picked at it.
      plan.pick = RateNear(1e7 / static_cast<double>(f.frameDuration));
    } else {
      if (!haveAudio) throw CliError(ProfileText(f) + " saves sound, and the input has none");
      // Only an explicit --video is refused with a sound-only profile. Pictures that come along in
      // an -i input are left unused, so the sound of a film can be saved with a wma: profile.
      if (videoOption) UsageError("--video: " + ProfileText(f) + " saves sound only");
    }
    if (!f.hasAudio) throw CliError("AsfGetProfileAudioFormat gave no sound format for " + ProfileText(f));
    // The profile fixes the sound format, and the input's sound is converted to it through
    // AudioInput::SetOutput. These two values replace the defaults of Plan.
    plan.rate = static_cast<int>(f.wave.nSamplesPerSec);
    plan.channels = f.wave.nChannels;
    if (plan.content) {
      // Only the custom save writes a content description: the profile's own
      // formats and rates become a custom save.
      if (!f.bitratesKnown)
        throw CliError("the runtime gives no bit rates for " + ProfileText(f) +
                       ", so it cannot be saved with a content description");
      // From here the plan is a custom save although plan.profile stays set: StartSave picks the
      // export by start and uses the profile only to name it in messages. The pick rate set above
      // also stays, so pictures are still picked at the profile's rate.
      plan.start = Plan::Start::kCustom;
      plan.videoBitrate = f.videoBitrate;
      plan.audioBitrate = f.audioBitrate;
      // Adding 0.1 before cutting off the fraction lifts rates just under a whole number: a
      // duration of 333667 gives 29.97, then 30.07, then 30. A rate of 12.5 becomes 12.
      plan.fps = plan.video ? static_cast<int>(1e7 / static_cast<double>(f.frameDuration) + 0.1) : 0;
    }
  } else {
    plan.start = Plan::Start::kCustom;
    plan.video = haveVideo;
    if (!haveVideo && !haveAudio) throw CliError("the inputs have neither pictures nor sound");
    if (plan.video) {
      if (auto size = options.get("size")) {
        ParsePair("size", *size, 'x', &plan.width, &plan.height);
        CheckCustomPicture(plan.width, plan.height);
      } else {
        // Clearing the lowest bit makes an odd size even by dropping one column or row: 853
        // becomes 852. Even sizes stay as they are.
        plan.width = video->SourceWidth() & ~1;
        plan.height = video->SourceHeight() & ~1;
      }
      if (plan.width < 16 || plan.height < 16 || plan.width > 4096 || plan.height > 4096)
        UsageError("--size: the picture must be from 16x16 to 4096x4096 (it is " + std::to_string(plan.width) + "x" +
                   std::to_string(plan.height) + ")");
      // The rate is --fps if given, else the input's, else 30. An input rate below 1, which
      // includes an unknown one that reads as 0, also falls back to 30, since the custom save
      // needs at least one whole frame per second.
      const Rate source = video->SourceRate();
      const double fps = options.has("fps") ? ParseRate("fps", *options.get("fps"))
                         : source.Value() >= 1 ? source.Value()
                                               : 30.0;
      // The custom save's frame rate is whole frames per second; 29.97 is 30.
      // Each picture keeps its own time, unless --fps asks for another rate
      // than the input's.
      plan.fps = std::max(1, static_cast<int>(fps + 0.1));
      // For an input of 30000/1001, --fps 29.97 is the same rate and pick stays unknown, so every
      // picture keeps its own time. --fps 30 is another rate, and pictures are picked at 30/1.
      if (options.has("fps") && !SameRate(RateNear(fps), source)) plan.pick = RateNear(fps);
      plan.videoBitrate = static_cast<DWORD>(
          ParseInt("video-kbps", options.get("video-kbps").value_or("1000"), 10, 100000)) * 1000;
    } else if (options.has("size") || options.has("fps") || options.has("video-kbps")) {
      UsageError("--size, --fps and --video-kbps need pictures, and the input has none");
    }
    plan.audioBitrate =
        static_cast<DWORD>(ParseInt("audio-kbps", options.get("audio-kbps").value_or("128"), 1, 1000)) * 1000;
    plan.rate = ParseInt("rate", options.get("rate").value_or("44100"), 8000, 48000);
    plan.channels = ParseInt("channels", options.get("channels").value_or("2"), 1, 2);
    CheckCustomSound(plan.rate, plan.channels, plan.audioBitrate);
  }
  // Runs for both ways into a custom save and replaces a copied profile's duration, so that the
  // picture format and the declared whole rate agree: 333667 with fps 30 becomes 333333. The
  // division is sound because fps is at least 1 on the --custom path and comes from a profile's
  // frame rate on the other.
  if (plan.start == Plan::Start::kCustom && plan.video) plan.frameDuration = kUnitsPerSecond / plan.fps;

  if (plan.video) {
    int x = 0, y = 0;
    if (auto aspect = options.get("aspect"))
      ParsePair("aspect", *aspect, ':', &x, &y);
    else
      video->SourceDisplayRatio(&x, &y);
    // Both ratios are reduced before they are compared, so equal shapes match whatever their
    // numbers. 1920x1080 shown at 16:9 reduces to 16:9 on both sides and nothing is stored.
    // 720x576 is 5:4, so a display ratio of 16:9 is kept. With no ratio known, x and y are 0 and
    // the plan's zeroes stay.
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
  // Two bytes for each 16-bit sample, times the channels: stereo has 4 bytes per frame, which at
  // 44100 Hz makes 176400 bytes per second below.
  t.wave.nBlockAlign = static_cast<WORD>(plan.channels * 2);
  t.wave.nAvgBytesPerSec = t.wave.nSamplesPerSec * t.wave.nBlockAlign;
  t.audio.majortype = WMMEDIATYPE_Audio;
  t.audio.subtype = WMMEDIASUBTYPE_PCM;
  t.audio.bFixedSizeSamples = 1;
  t.audio.lSampleSize = t.wave.nBlockAlign;
  t.audio.formattype = WMFORMAT_WaveFormatEx;
  t.audio.cbFormat = sizeof t.wave;
  // The media type points into the same struct. A copied or moved InputTypes would still point at
  // the old object, which is why it is filled and passed by reference and lives in RunRecord until
  // the save has ended.
  t.audio.pbFormat = reinterpret_cast<BYTE*>(&t.wave);
  if (!plan.video) return;
  t.info.rcSource = {0, 0, plan.width, plan.height};
  t.info.rcTarget = t.info.rcSource;
  t.info.AvgTimePerFrame = plan.frameDuration;
  t.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  t.info.bmiHeader.biWidth = plan.width;
  t.info.bmiHeader.biHeight = plan.height;
  t.info.bmiHeader.biPlanes = 1;
  // I420 holds one full plane of brightness and two colour planes of a quarter of its size, 8 + 2
  // + 2 = 12 bits per pixel. A picture of 640x480 takes 460800 bytes.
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

// Starts the save through one of three exports: SaveAsfStart21 for a system profile with a display
// ratio, SaveAsfStart2 for one without, SaveAsfStart3 for a custom save. A null result becomes a
// CliError that names the call and, where WriteFailureCause finds one, the cause. The caller thus
// never gets null, and owes the returned save one SaveAsfEnd2.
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
    if (!save) {
      const std::string cause = WriteFailureCause(plan.output);
      throw CliError("starting the save failed: " + step + " with " + ProfileText(f) + " returned no save" +
                     (cause.empty() ? " ('" + plan.output + "' was checked writable before the start)"
                                    : ": " + cause));
    }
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
    // For 720x576 shown at 16:9 this is 16 * 576 : 9 * 720, or 9216:6480, which reduces to 64:45:
    // each stored pixel is shown wider than it is high. Reducing first keeps the numbers small for
    // the DWORD fields.
    long long y = static_cast<long long>(plan.aspectY) * plan.width;
    ReduceRatio(&x, &y);
    videoDesc.aspectRatioX = static_cast<DWORD>(x);
    videoDesc.aspectRatioY = static_cast<DWORD>(y);
  }
  AsfCustomParams params{};
  std::memcpy(params.fileName, plan.output.c_str(), plan.output.size() + 1);
  params.audioInputType = &types.audio;
  params.audioDesc = &audioDesc;
  // For a save of sound only, both video pointers stay null from params{}, though videoDesc exists
  // and has its size set.
  if (plan.video) {
    params.videoInputType = &types.video;
    params.videoDesc = &videoDesc;
  }
  params.contentDesc = plan.content ? &plan.desc : nullptr;
  save = SaveAsfStart3(&params);
  if (!save) {
    // The message names the profile when the custom save was made from one, since the user asked
    // for a profile and may not expect to read about a custom save.
    std::string what = plan.profile ? "the custom save of " + ProfileText(*plan.profile) : "the custom save";
    std::string formats = std::to_string(plan.audioBitrate / 1000) + " kbps " +
                          std::to_string(plan.rate) + " Hz " + (plan.channels == 1 ? "mono" : "stereo") + " sound";
    if (plan.video)
      formats += ", " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " at " +
                 std::to_string(plan.fps) + " fps and " + std::to_string(plan.videoBitrate / 1000) + " kbps";
    const std::string cause = WriteFailureCause(plan.output);
    throw CliError("starting the save failed: SaveAsfStart3 for " + what + " (" + formats + ") returned no save" +
                   (cause.empty() ? " (the sound format and the output were checked before the start)"
                                  : ": " + cause));
  }
  return save;
}

struct Delivered {
  long long frames = 0;
  // Counts sample frames, one for all channels together, so dividing by the rate gives seconds for
  // mono and stereo alike.
  long long samples = 0;
  LONGLONG videoTime = 0;  // the last picture's time
  std::string failure;     // the first delivery call that failed
};

// The media time delivered: the later of the two streams' ends (the last
// picture lasts a frame of the save's rate).
double SavedSeconds(const Plan& plan, const Delivered& d) {
  // At 25 fps a last picture at 9.96 s ends at 99600000 + 400000 units, which is 10 s. With 396900
  // samples at 44100 Hz the sound ends at 9 s, and the result is 10. The test on frames keeps a
  // save without pictures from being credited with the length of one.
  const LONGLONG videoEnd = d.frames > 0 ? d.videoTime + plan.frameDuration : 0;
  const double video = static_cast<double>(videoEnd) / kUnitsPerSecond;
  const double sound = static_cast<double>(d.samples) / plan.rate;
  return std::max(video, sound);
}

// Feeds the save one sound buffer or one picture per turn until both streams have ended, a stop is
// requested or a call fails. A refused delivery is returned in failure and not thrown, so that
// RunRecord ends the file normally and can still report how much was kept. Ending the save is the
// caller's task.
Delivered Deliver(AsfSaver* save, const Plan& plan, VideoInput* video, AudioInput* audio,
                  ProgressReport& progress) {
  Delivered d;
  // Rounded up, so that every sample starting before the limit is counted. 100 us at 44100 Hz is
  // 4.41 samples and gives 5: samples 0 to 4 start at 0 to 90.7 us. An exact limit adds none, as
  // 1.5 s gives 66150.
  const long long limitSamples =
      plan.limitUs > 0 ? (plan.limitUs * plan.rate + 999999) / 1000000 : 0;  // those before the limit
  const int chunk = std::max(1, plan.rate / 20);  // 50 ms of sound per buffer
  std::vector<int16_t> pcm(static_cast<size_t>(chunk) * plan.channels);
  bool videoActive = plan.video;
  bool audioActive = true;
  const bool silence = !(audio && audio->Found());
  // The time comes from the total delivered and not from adding up buffer lengths, so rounding
  // never accumulates. After 2205 samples at 44100 Hz it is 500000 units, or 50 ms.
  auto audioTime = [&] { return d.samples * kUnitsPerSecond / plan.rate; };
  while (!stopRequested && (videoActive || audioActive)) {
    // The library's own pacing: sound while it has not passed the pictures.
    const bool soundTurn = audioActive && (!videoActive || AsfVideoFast2(save) == 1);
    if (soundTurn) {
      int frames = chunk;
      if (limitSamples > 0) {
        const long long left = limitSamples - d.samples;
        // The last buffer is shortened to what the limit leaves, and 0 ends the sound below
        // without another read. With 66150 samples allowed and 2205 per buffer, the 30th buffer is
        // the last.
        frames = static_cast<int>(std::min<long long>(frames, std::max<long long>(left, 0)));
      }
      // Silence stands in for missing sound as long as there are pictures.
      if (silence) {
        std::fill(pcm.begin(), pcm.end(), int16_t{0});
        // Silence has no end of its own, so it stops when the pictures do; otherwise the loop
        // would run for ever. With -t, the sample limit may end it earlier.
        if (!videoActive) frames = 0;
      } else if (frames > 0) {
        frames = audio->Read(pcm.data(), frames);
      }
      if (frames <= 0) {
        // Read gives 0 or less both at the end of the input and when it can go no further. The
        // loop does not tell these apart; RunRecord asks the input's Error() afterwards.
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
      int64_t at = 0;
      const std::vector<uint8_t>* picture = video->Next(&at);
      // A null picture ends the video stream, and sound that is still left goes on. The size and
      // the -t limit were given to the input beforehand by SetOutput, so no limit is checked here.
      if (!picture) {
        videoActive = false;
        continue;
      }
      if (SaveAsfUpdateVideo2(save, picture->data(), static_cast<int>(picture->size()), at) != 1) {
        d.failure = "delivering picture " + std::to_string(d.frames) + " at " + Seconds(at) +
                    " (SaveAsfUpdateVideo2) failed";
        break;
      }
      // Counted only after the library has taken the picture, so the failure message above names
      // the refused one by its index from 0, and SavedSeconds does not include it.
      ++d.frames;
      d.videoTime = at;
    }
    progress.Update(d.frames, SavedSeconds(plan, d));
  }
  return d;
}

// The custom start does not report a content description it could not
// write; reading it back does.
std::string CheckContent(const Plan& plan) {
  AsfContentDesc read{};
  read.size = sizeof read;
  // Opens the finished file by name, so this may run only after SaveAsfEnd2.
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
  // All five fields are compared, also those not given, which must read back empty. The first
  // difference is reported and the rest are not looked at.
  for (const auto& f : fields)
    if (std::strcmp(f.wanted, f.got) != 0)
      return std::string("the file's ") + f.name + " reads back as \"" + f.got + "\", not as given";
  return "";
}

// The first input of `takes` that gives the kind, or else the first of
// those that may give anything (the field's rule: the first video and the
// first sound stream across the inputs).
template <typename Input>
std::unique_ptr<Input> SelectInput(const std::vector<InputSpec>& inputs, bool video) {
  const InputSpec::Takes only = video ? InputSpec::Takes::kVideo : InputSpec::Takes::kAudio;
  for (const InputSpec& spec : inputs) {
    // An input named for this kind wins over any -i, wherever it stands on the line. Since the
    // user pointed at it, lacking the stream is an error here, while the second pass simply goes
    // on to the next input.
    if (spec.takes != only) continue;
    auto input = std::make_unique<Input>(spec);
    if (!input->Found())
      throw CliError(spec.option + ": " + spec.Shown() + (video ? " has no pictures" : " has no sound"));
    return input;
  }
  for (const InputSpec& spec : inputs) {
    // Inputs are opened one at a time in command-line order, and one without the wanted stream is
    // destroyed before the next is tried. MayGive rules some out without opening them. RunRecord
    // calls this once per kind, so a file with both streams is opened twice, with separate
    // positions.
    if (spec.takes != InputSpec::Takes::kAny || !spec.MayGive(video)) continue;
    auto input = std::make_unique<Input>(spec);
    if (input->Found()) return input;
  }
  return nullptr;
}

// Takes the list by value because it completes it: an input on standard input gets the format its
// option implies, unless -f gave one. The checks need only the arguments, so mistakes show before
// any input is opened.
std::vector<InputSpec> CheckInputs(std::vector<InputSpec> inputs) {
  if (inputs.empty()) UsageError("no input: give -i FILE (or --input), --video or --audio");
  int videos = 0, audios = 0, stdinputs = 0;
  for (InputSpec& spec : inputs) {
    if (spec.path == "-" && spec.takes == InputSpec::Takes::kAny)
      UsageError(spec.option + " needs a file or a device; standard input is read by --video - (Y4M) or "
                 "--audio - (WAV)");
    videos += spec.takes == InputSpec::Takes::kVideo;
    audios += spec.takes == InputSpec::Takes::kAudio;
    if (spec.path == "-") {
      ++stdinputs;
      if (spec.format.empty()) spec.format = spec.takes == InputSpec::Takes::kVideo ? "yuv4mpegpipe" : "wav";
    }
  }
  if (videos > 1 || audios > 1) UsageError("--video and --audio name one input each");
  if (stdinputs > 1) UsageError("--video - and --audio - cannot both read standard input");
  return inputs;
}

}  // namespace

// Runs the command in a fixed order: arguments, output checks, opening the inputs, the plan, then
// the save. Whatever can be refused early is refused before StartSave. From there on SaveAsfEnd2
// has to run whatever happens. It returns 0 for help, for a completed save and for one stopped by
// Ctrl-C; the failures raised here leave as exceptions.
int RunRecord(int argc, char** argv) {
  // The command's own options, single-dash ones among them, so that none is
  // taken for an option of the next input's format.
  const std::vector<Options::Spec> specs = {
      {"duration", true, 't'}, {"profile", true},      {"custom", false},     {"size", true},
      {"fps", true},           {"video-kbps", true},   {"audio-kbps", true},  {"rate", true},
      {"channels", true},      {"title", true},        {"author", true},      {"copyright", true},
      {"description", true},   {"rating", true},       {"aspect", true},      {"output", true, 'o'},
      {"overwrite", false, 'y'}, {"no-overwrite", false, 'n'},
      {"stats", false},        {"nostats", false},     {"progress", true},    {"loglevel", true, 'v'}};
  InputArgs args = SplitInputArgs(argc, argv, 2, specs);
  std::vector<char*> rest(argv, argv + 2);
  // The first two arguments are put back in front so that Options can start at index 2 as
  // SplitInputArgs did. The pointers lead into the strings of args.rest, which must stay unchanged
  // while rest is in use; moving args.inputs later does not touch them.
  for (std::string& arg : args.rest) rest.push_back(arg.data());
  Options options(static_cast<int>(rest.size()), rest.data(), 2, specs);
  // Set before the remaining checks, so the messages that follow already obey the level.
  if (auto level = options.get("loglevel")) SetLogLevel(ParseLogLevel("loglevel", *level));
  if (options.help()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!options.positional().empty())
    UsageError("record takes no positional arguments (got '" + options.positional()[0] + "'); the input is "
               "-i FILE");
  const std::vector<InputSpec> inputs = CheckInputs(std::move(args.inputs));
  if (options.has("overwrite") && options.has("no-overwrite")) UsageError("give -y or -n, not both");
  std::vector<std::string> files;
  for (const InputSpec& spec : inputs)
    if (spec.IsFile()) files.push_back(spec.path);
  CheckOutputFile(options.get("output").value_or(""), files, options.has("overwrite"));
  if (options.has("stats") && options.has("nostats")) UsageError("give -stats or -nostats, not both");
  const std::optional<std::string> progressTarget = options.get("progress");
  if (progressTarget) CheckProgressTarget(*progressTarget, *options.get("output"), files);

  std::unique_ptr<VideoInput> video = SelectInput<VideoInput>(inputs, true);
  std::unique_ptr<AudioInput> audio = SelectInput<AudioInput>(inputs, false);
  bool videoOption = false;
  for (const InputSpec& spec : inputs) videoOption |= spec.takes == InputSpec::Takes::kVideo;

  // A start at or past an input's end would save nothing.
  for (bool pictures : {true, false}) {
    const bool past = pictures ? video && video->Found() && video->StartsPastTheEnd()
                               : audio && audio->Found() && audio->StartsPastTheEnd();
    if (past) throw CliError("-ss is at or past the end of the input of the " +
                             std::string(pictures ? "pictures" : "sound") + ": nothing would be saved");
  }
  const Plan plan = MakePlan(options, video.get(), audio.get(), videoOption);
  if (plan.video) {
    // The output form must be set before FrameBytes is asked for the picture's size below and
    // before Deliver takes the first picture.
    video->SetOutput(plan.width, plan.height, plan.pick, plan.limitUs);
    const Rate source = video->SourceRate();
    // Said only when pictures keep their own times and the header's whole rate differs: an input
    // of 30000/1001 declared as 30 gets the note, one of 25 declared as 25 does not. An unknown
    // source rate gives nothing to compare.
    if (!plan.pick.Known() && source.Known() && !SameRate(source, Rate{plan.fps, 1})) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.3f", source.Value());
      LogInfo(std::string("note: every picture keeps the input's own time (") + rate +
              " frames per second); the file's header declares " + std::to_string(plan.fps) +
              ", the whole number the library writes");
    }
  }
  const bool sound = audio && audio->Found();
  if (sound) audio->SetOutput(plan.rate, plan.channels);

  InputTypes types;
  MakeInputTypes(plan, plan.video ? video->FrameBytes() : 0, types);
  const bool terminal = isatty(STDERR_FILENO) == 1;
  ProgressReport::Settings reporting;
  reporting.stats = StatsWanted(options.has("stats"), options.has("nostats"), terminal);
  reporting.terminal = terminal;
  reporting.target = progressTarget.value_or("");
  reporting.output = plan.output;
  reporting.video = plan.video;
  SaveResult result;
  result.output = plan.output;
  result.limitSeconds = static_cast<double>(plan.limitUs) / 1e6;
  // The length still to come is what the inputs declare from their -ss on.
  auto declared = [&result](double seconds, int64_t startUs) {
    // Keeps the longer of the two streams together with that stream's own start. With pictures of
    // 10 s and sound of 12 s it ends at 12 s; an equal or unknown length changes nothing.
    if (seconds <= result.declaredSeconds) return;
    result.declaredSeconds = seconds;
    result.startSeconds = static_cast<double>(startUs) / 1e6;
  };
  if (plan.video) declared(video->SourceSeconds(), video->StartUs());
  if (sound) declared(audio->SourceSeconds(), audio->StartUs());
  // The total is the shorter of -t and the declared length, or whichever is known. With 12 s
  // declared, -t 5 gives 5 and -t 20 gives 12; with nothing declared, -t 5 gives 5. When neither
  // is known it stays 0.
  const bool limitFirst =
      result.limitSeconds > 0 && (result.declaredSeconds <= 0 || result.limitSeconds < result.declaredSeconds);
  reporting.totalSeconds = limitFirst ? result.limitSeconds : result.declaredSeconds;
  LogVerbose("saving '" + plan.output + "' as " +
             (plan.start == Plan::Start::kCustom ? std::string("a custom save") : ProfileText(*plan.profile)) +
             (plan.video ? ", " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " pictures" : "") +
             ", " + std::to_string(plan.rate) + " Hz " + (plan.channels == 1 ? "mono" : "stereo") + " sound" +
             (result.declaredSeconds > 0 ? ", from inputs of " + Seconds(static_cast<LONGLONG>(
                                                                      result.declaredSeconds * kUnitsPerSecond))
                                         : ""));
  // Built before StartSave, so a -progress target that cannot be opened throws while there is no
  // save to end.
  ProgressReport progress(reporting);
  // A reader of -progress that goes away must not end the save half-written.
  signal(SIGPIPE, SIG_IGN);
  // Caught only from here on, so Ctrl-C while the inputs are being opened still ends the process
  // at once. One that arrives between this call and the loop makes Deliver return without
  // delivering, and the save is still ended.
  CatchStopSignals();
  AsfSaver* save = StartSave(plan, types);
  if (reporting.stats && terminal)
    LogInfo("saving '" + plan.output + "'; Ctrl-C stops (the file is then ended and indexed)");
  // The save is ended on every path, so the file is finished and indexed as
  // far as it came.
  Delivered delivered;
  try {
    delivered = Deliver(save, plan, plan.video ? video.get() : nullptr, sound ? audio.get() : nullptr, progress);
  } catch (...) {
    // An exception from an input or the progress report would otherwise leave the started save
    // open. Its result is not looked at, because the exception already on its way is the one to
    // report.
    SaveAsfEnd2(save);
    throw;
  }
  // The save ends before progress.Finish, which reports the file's final size; header and index
  // are written back only at the end.
  result.endFailed = SaveAsfEnd2(save) != 1;
  result.savedSeconds = SavedSeconds(plan, delivered);
  progress.Finish(delivered.frames, result.savedSeconds);
  result.deliveryFailure = delivered.failure;
  // The loop saw a failing input merely as the end of its stream, so this is where a read error
  // becomes known. Both inputs are asked, as both may have failed.
  if (plan.video && !video->Error().empty()) result.inputErrors.push_back(video->Error());
  if (sound && !audio->Error().empty()) result.inputErrors.push_back(audio->Error());
  result.stopped = stopRequested != 0;
  // The bit rate asked for, in bits per second: the plan's for a custom save, else the profile's,
  // or 0 when the runtime gives none.
  if (plan.video) result.videoBitrate = plan.start == Plan::Start::kCustom ? plan.videoBitrate
                                        : plan.profile->bitratesKnown     ? plan.profile->videoBitrate
                                                                          : 0;
  ReportSave(result);
  if (plan.content) {
    // Comes after ReportSave, so the outcome of the save itself is dealt with first and a wrong
    // content description is reported on its own.
    const std::string content = CheckContent(plan);
    if (!content.empty()) throw CliError(content);
  }
  if (result.stopped) LogInfo("stopped: '" + plan.output + "': " + KeptText(plan.output));
  if (terminal) {
    LogInfo(plan.output + ": " + std::to_string(delivered.frames) + " pictures, " +
            Seconds(delivered.samples * kUnitsPerSecond / plan.rate) + " of sound, " +
            (plan.start == Plan::Start::kCustom ? "custom save" : ProfileText(*plan.profile)));
  }
  return 0;
}

}  // namespace cli
