// The files of the output-identity check (scripts/compare-output.sh).
//
//   identity_files write LIBRARY FOLDER   writes, through the exports of the
//                                         shared library LIBRARY, one file per
//                                         system profile of either list and a
//                                         few through the other starts
//   identity_files compare FOLDER_A FOLDER_B
//                                         compares the files of two such runs
//                                         byte for byte, apart from the file id
//                                         and the creation date
//
// The library is loaded at run time, so one build of this program writes with
// two builds of the library. Content and call sequence are fixed: pictures
// with cuts, flashes and noise, sound with tones, noise and silence, buffers
// of uneven lengths, every value from a seeded generator.
#include "asfsave.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- the exports, loaded from the library under test --------------------------

struct Exports {
  // Each pointer type comes from the header's declaration through decltype, which does not
  // evaluate its operand, so the program needs no link against the library and a changed signature
  // shows up at compile time.
  decltype(&AsfInit) init;
  decltype(&AsfGetProfileCountForWMV) countWmv;
  decltype(&AsfGetProfileCountForWMA) countWma;
  decltype(&AsfGetProfileVideoFormat) videoFormat;
  decltype(&AsfGetProfileAudioFormat) audioFormat;
  decltype(&SaveAsfStart) start;
  decltype(&SaveAsfStart2) start2;
  decltype(&SaveAsfStart21) start21;
  decltype(&SaveAsfStart3) start3;
  decltype(&SaveAsfUpdateVideo) video;
  decltype(&SaveAsfUpdateAudio) audio;
  decltype(&SaveAsfUpdateVideo2) video2;
  decltype(&SaveAsfUpdateAudio2) audio2;
  decltype(&AsfVideoFast) videoFast;
  decltype(&SaveAsfEnd) end;
  decltype(&SaveAsfEnd2) end2;
};

// F is deduced from the field that is passed in, so the cast gives the pointer the type the header
// declares. A name that is not found leaves the field null and is reported on stderr.
template <class F>
bool Load(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function) std::fprintf(stderr, "identity_files: %s has no %s\n", "the library", name);
  return function != nullptr;
}

bool LoadExports(const char* path, Exports& e) {
  // RTLD_NOW resolves every symbol at once, so a library with an unmet dependency fails here and
  // not in the middle of a save. The handle is never closed, because the pointers in `e` must stay
  // valid until the process ends.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "identity_files: cannot load %s: %s\n", path, dlerror());
    return false;
  }
  // The chain stops at the first missing export, so the fields after it stay unset. After a false
  // result `e` must not be used.
  return Load(library, "AsfInit", e.init) &&
         Load(library, "AsfGetProfileCountForWMV", e.countWmv) &&
         Load(library, "AsfGetProfileCountForWMA", e.countWma) &&
         Load(library, "AsfGetProfileVideoFormat", e.videoFormat) &&
         Load(library, "AsfGetProfileAudioFormat", e.audioFormat) &&
         Load(library, "SaveAsfStart", e.start) && Load(library, "SaveAsfStart2", e.start2) &&
         Load(library, "SaveAsfStart21", e.start21) && Load(library, "SaveAsfStart3", e.start3) &&
         Load(library, "SaveAsfUpdateVideo", e.video) &&
         Load(library, "SaveAsfUpdateAudio", e.audio) &&
         Load(library, "SaveAsfUpdateVideo2", e.video2) &&
         Load(library, "SaveAsfUpdateAudio2", e.audio2) &&
         Load(library, "AsfVideoFast", e.videoFast) && Load(library, "SaveAsfEnd", e.end) &&
         Load(library, "SaveAsfEnd2", e.end2);
}

// ---- content -----------------------------------------------------------------

// A small seeded generator (xorshift32): the same numbers on every machine.
class Random {
 public:
  // A state of zero would stay zero through every shift and xor, so seed 0 is replaced by 1.
  explicit Random(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    // The shifts work on 32 unsigned bits, and bits pushed out are dropped. From state 1 the first
    // step gives 8193, the second changes nothing, and the third gives 270369.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Gives 0 to n - 1; `n` must be above zero, since it is the divisor.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state_;
};

// A host's picture format: a bottom-up RGB24 DIB.
struct Picture {
  int width = 0;
  int height = 0;
  LONGLONG frameTime = 0;
  VIDEOINFOHEADER info{};
  WM_MEDIA_TYPE type{};

  Picture(int w, int h, LONGLONG t) : width(w), height(h), frameTime(t) {
    info.rcSource = {0, 0, w, h};
    info.rcTarget = info.rcSource;
    info.AvgTimePerFrame = t;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    // Padded rows times height. The height must be positive, which also marks the picture as
    // bottom-up.
    info.bmiHeader.biSizeImage = static_cast<DWORD>(Stride() * h);
    type.majortype = WMMEDIATYPE_Video;
    type.subtype = WMMEDIASUBTYPE_RGB24;
    type.bFixedSizeSamples = 1;
    type.lSampleSize = info.bmiHeader.biSizeImage;
    type.formattype = WMFORMAT_VideoInfo;
    type.cbFormat = sizeof info;
    // The media type points into this same object. A copy would still point at the original's
    // `info`, which is why copying is deleted.
    type.pbFormat = reinterpret_cast<BYTE*>(&info);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Rounds a row up to a multiple of four bytes, as a DIB requires: a width of 322 needs 966 bytes
  // and gets 968.
  int Stride() const { return (width * 3 + 3) & ~3; }
  int Bytes() const { return Stride() * height; }
};

// Frame `n`: a new scene every 23 frames (a cut), a white flash now and then,
// moving bars, a moving box and a block of noise.
std::vector<BYTE> Frame(const Picture& p, int n) {
  std::vector<BYTE> dib(static_cast<size_t>(p.Bytes()));
  const int scene = n / 23;
  // The generator is seeded from the frame number alone, so a frame comes out the same whichever
  // frames were made before it. The unsigned product wraps, which is well defined.
  Random noise(static_cast<uint32_t>(n) * 2654435761u + 7);
  // True for frames 17, 48, 79 and so on.
  const bool flash = n % 31 == 17;
  const int boxSide = std::max(4, p.height / 4);
  // The box stays wholly inside the picture: at 320x240 its side is 60, so x runs from 0 to 259.
  // The lower bound of 1 keeps the divisor from being zero when the picture is no wider than the
  // box.
  const int boxX = (n * 7 + scene * 41) % std::max(1, p.width - boxSide);
  const int boxY = (n * 3 + scene * 17) % std::max(1, p.height - boxSide);
  for (int y = 0; y < p.height; ++y) {
    // `y` counts from the top while the rows lie bottom-up in memory, so y = 0 goes to the last
    // row of the buffer.
    BYTE* row = dib.data() + static_cast<size_t>(p.height - 1 - y) * p.Stride();
    for (int x = 0; x < p.width; ++x) {
      BYTE* px = row + x * 3;
      if (flash) {
        px[0] = px[1] = px[2] = 250;
        continue;
      }
      // Eight bars that move 2, 3 or 4 pixels a frame depending on the scene; the final remainder
      // wraps them round. At width 320 in frame 0, x = 100 falls in bar 800 / 320 = 2.
      const int bar = ((x + n * (2 + scene % 3)) * 8 / p.width) % 8;
      px[0] = static_cast<BYTE>((bar * 37 + scene * 90) & 0xFF);
      px[1] = static_cast<BYTE>((bar * 73 + y + scene * 50) & 0xFF);
      px[2] = static_cast<BYTE>((bar * 19 + x / 2 + scene * 130) & 0xFF);
      if (x >= boxX && x < boxX + boxSide && y >= boxY && y < boxY + boxSide) {
        px[0] = 20;
        px[1] = 230;
        px[2] = static_cast<BYTE>(scene * 60);
      }
      // The noise comes last, so it covers bars and box alike in the lower left. One draw supplies
      // all three colour bytes.
      if (x < p.width / 3 && y > p.height / 2) {
        const uint32_t r = noise.Next();
        px[0] = static_cast<BYTE>(r);
        px[1] = static_cast<BYTE>(r >> 8);
        px[2] = static_cast<BYTE>(r >> 16);
      }
    }
  }
  return dib;
}

// A host's sound format: 16-bit PCM.
struct Sound {
  WAVEFORMATEX wave{};
  WM_MEDIA_TYPE type{};

  Sound(int rate, int channels) {
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(channels);
    wave.nSamplesPerSec = static_cast<DWORD>(rate);
    wave.wBitsPerSample = 16;
    wave.nBlockAlign = static_cast<WORD>(channels * 2);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = 1;
    type.lSampleSize = wave.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = sizeof wave;
    // Points into this object, so a Sound must stay where it was built for as long as its type is
    // in use.
    type.pbFormat = reinterpret_cast<BYTE*>(&wave);
  }
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  int Rate() const { return static_cast<int>(wave.nSamplesPerSec); }
  int Channels() const { return wave.nChannels; }
};

// `count` sample frames from frame `first` on: in turns of 0.3 s a tone, a
// sweep, noise and silence, each channel a little different. Integer
// arithmetic only where the value is decided, so it is the same everywhere.
std::vector<BYTE> Samples(const Sound& s, int64_t first, int count) {
  std::vector<BYTE> bytes(static_cast<size_t>(count) * s.Channels() * 2);
  // Length of one turn in sample frames: 13230 at 44100 Hz. The four turns repeat every 1.2 s.
  const int segment = s.Rate() * 3 / 10;
  for (int i = 0; i < count; ++i) {
    // Every value below follows from this absolute position and the channel, never from the
    // buffer, so cutting the sound into other lengths gives the same samples.
    const int64_t n = first + i;
    const int kind = static_cast<int>((n / segment) % 4);
    for (int c = 0; c < s.Channels(); ++c) {
      int v = 0;
      // A triangle wave: no floating point, so no library function decides a sample.
      const int period =
          kind == 0 ? 100 + 13 * c : 40 + static_cast<int>((n % segment) * 200 / segment) + c;
      // In the sweep the period grows from 40 to 239 sample frames over a turn, so the pitch
      // falls.
      const int phase = static_cast<int>(n % period);
      // Rises over the first half of the period and falls over the second, between about -8000 and
      // 8000. With a period of 100, phase 0 gives -8000, 25 gives 0 and 50 gives 8000.
      const int tri =
          phase < period / 2 ? phase * 4 * 8000 / period - 8000 : 24000 - phase * 4 * 8000 / period;
      // Kind 3 matches neither this test nor the next one, so `v` stays 0 and that turn is silent.
      if (kind == 0 || kind == 1) v = tri;
      // A fresh generator for each sample, seeded by position and channel, keeps the noise
      // independent of where a buffer starts. The remainder is 0 to 20000, so the value lies
      // between -10000 and 10000.
      if (kind == 2)
        v = static_cast<int>(Random(static_cast<uint32_t>(n * 2 + c + 1)).Next() % 20001) - 10000;
      const auto sample = static_cast<int16_t>(v);
      // Copies the sample in the machine's byte order, without treating the byte buffer as an
      // array of int16_t.
      std::memcpy(&bytes[(static_cast<size_t>(i) * s.Channels() + c) * 2], &sample, 2);
    }
  }
  return bytes;
}

// ---- saves ---------------------------------------------------------------------

// Feeds `seconds` of pictures (when `picture`) and sound to a save by explicit
// times, whichever stream is behind first, sound in buffers of 5 to 80 ms.
bool Feed(const Exports& e, AsfSaver* save, const Picture* picture, const Sound& sound,
          double seconds, uint32_t seed) {
  // Decides only the lengths of the sound buffers; the same seed cuts the sound in the same places
  // on each run.
  Random random(seed);
  const int64_t soundFrames = static_cast<int64_t>(seconds * sound.Rate());
  // Whole frame times that fit: 2.5 s at 333667 units of 100 ns is 74.9, so 74 pictures.
  const int pictures =
      picture ? static_cast<int>(seconds * 1e7 / static_cast<double>(picture->frameTime)) : 0;
  int64_t soundDone = 0;
  int picturesDone = 0;
  while (soundDone < soundFrames || picturesDone < pictures) {
    // Computed from the running total, not by adding up buffer durations, so rounding never
    // accumulates. Multiplying before dividing keeps the precision: 22050 frames at 22050 Hz give
    // exactly 10000000.
    const LONGLONG soundTime = soundDone * 10000000 / sound.Rate();
    const LONGLONG pictureTime = picturesDone * (picture ? picture->frameTime : 0);
    // On equal times the picture goes first, so a save with pictures opens with picture 0. Once
    // one stream is used up, the rest of the other follows without a break.
    const bool pictureNext =
        picturesDone < pictures && (soundDone >= soundFrames || pictureTime <= soundTime);
    if (pictureNext) {
      std::vector<BYTE> frame = Frame(*picture, picturesDone);
      if (e.video2(save, frame.data(), static_cast<int>(frame.size()), pictureTime) != 1) {
        std::fprintf(stderr, "identity_files: picture %d refused\n", picturesDone);
        return false;
      }
      ++picturesDone;
    } else {
      // 5 to 80 ms of sound, which is 240 to 3840 sample frames at 48000 Hz; the last buffer is
      // trimmed to what is left.
      const int count = static_cast<int>(
          std::min<int64_t>(soundFrames - soundDone, sound.Rate() * (5 + random.Below(76)) / 1000));
      std::vector<BYTE> buffer = Samples(sound, soundDone, count);
      // `soundTime` is the start of this buffer, so `soundDone` may advance only after the call.
      if (e.audio2(save, buffer.data(), static_cast<int>(buffer.size()), soundTime) != 1) {
        std::fprintf(stderr, "identity_files: sound at %lld refused\n",
                     static_cast<long long>(soundDone));
        return false;
      }
      soundDone += count;
    }
  }
  return true;
}

bool Ended(int result, const std::string& file) {
  if (result != 1) std::fprintf(stderr, "identity_files: the end of %s failed\n", file.c_str());
  return result == 1;
}

// Length of each system profile save. At a frame time of 333667 its 74 pictures include the cuts
// at frames 23, 46 and 69 and the flashes at 17 and 48.
constexpr double kSeconds = 2.5;

// The picture format of video profile `index`, as a host gives it.
bool ProfilePicture(const Exports& e, int index, std::optional<Picture>& picture) {
  BITMAPINFOHEADER bitmap{};
  LONGLONG frameTime = 0;
  if (!e.videoFormat(index, &bitmap, &frameTime)) return false;
  // A DIB height can be negative to mark a top-down picture, but Picture needs a positive one for
  // its size. emplace builds the object in place because it can be neither copied nor moved.
  picture.emplace(bitmap.biWidth, std::abs(bitmap.biHeight), frameTime);
  return true;
}

// Goes through the video list and then the audio list. The last argument of the library calls
// selects the list, so it must agree between audioFormat and start2 for index `i` to mean the same
// profile.
bool WriteSystemProfiles(const Exports& e, const fs::path& folder) {
  for (int list = 0; list < 2; ++list) {
    const bool audioList = list == 1;
    const int count = audioList ? e.countWma() : e.countWmv();
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, audioList ? "wma-%02d.wma" : "wmv-%02d.wmv", i);
      const std::string file = (folder / name).string();
      WAVEFORMATEX wave{};
      if (!e.audioFormat(i, &wave, audioList ? 1 : 0)) return false;
      // Only the rate and channel count are taken from the profile; the input itself is always
      // 16-bit PCM.
      Sound sound(static_cast<int>(wave.nSamplesPerSec), wave.nChannels);
      std::optional<Picture> picture;
      if (!audioList && !ProfilePicture(e, i, picture)) return false;
      AsfSaver* save = e.start2(file.c_str(), i, &sound.type, picture ? &picture->type : nullptr,
                                audioList ? 1 : 0);
      if (!save) {
        std::fprintf(stderr, "identity_files: %s did not start\n", file.c_str());
        return false;
      }
      // Each save gets its own seed, so buffer cuts differ between profiles but not between runs:
      // wmv-03 uses 1003 and wma-03 uses 1103.
      const bool fed =
          Feed(e, save, picture ? &*picture : nullptr, sound, kSeconds, 1000u + i + 100u * list);
      // Ended stands first so that end2 runs even when feeding failed; with the tests swapped, a
      // refused buffer would leave the save open.
      if (!Ended(e.end2(save), file) || !fed) return false;
    }
  }
  return true;
}

// The default save: next times by frame duration and byte rate, the input
// sound at a rate of its own (the writer converts it).
bool WriteDefaultSave(const Exports& e, const fs::path& folder) {
  const std::string file = (folder / "default.wmv").string();
  std::optional<Picture> picture;
  if (!ProfilePicture(e, 1, picture)) return false;
  Sound sound(48000, 2);
  if (e.start(file.c_str(), 1, &sound.type, &picture->type) != 1) return false;
  Random random(77);
  int64_t soundDone = 0;
  // The loop has no step of its own: `n` advances only when a picture is delivered, so it ends
  // after 30 pictures with however much sound the library asked for.
  for (int n = 0; n < 30;) {
    // A nonzero answer means sound is wanted next. These calls pass no times, so the order of
    // delivery rests on the library's own account of both streams.
    if (e.videoFast()) {
      // 10 to 59 ms, or 480 to 2832 sample frames at 48000 Hz.
      const int count = sound.Rate() * (10 + random.Below(50)) / 1000;
      std::vector<BYTE> buffer = Samples(sound, soundDone, count);
      if (e.audio(buffer.data(), static_cast<int>(buffer.size())) != 1) return false;
      soundDone += count;
    } else {
      std::vector<BYTE> frame = Frame(*picture, n++);
      if (e.video(frame.data(), static_cast<int>(frame.size())) != 1) return false;
    }
  }
  return Ended(e.end(), file);
}

// SaveAsfStart21: a display aspect ratio written into the header.
bool WriteWithAspectRatio(const Exports& e, const fs::path& folder) {
  const std::string file = (folder / "ratio.wmv").string();
  std::optional<Picture> picture;
  if (!ProfilePicture(e, 3, picture)) return false;
  Sound sound(22050, 2);
  AsfSaver* save = e.start21(file.c_str(), 3, &sound.type, &picture->type, 16, 9);
  if (!save) return false;
  const bool fed = Feed(e, save, &*picture, sound, 1.5, 21);
  // The save is ended before `fed` is looked at, so a failed feed still closes the file.
  return Ended(e.end2(save), file) && fed;
}

// SaveAsfStart3: custom profiles, with a content description, video with a
// pixel aspect ratio and a picture size of its own, and audio only.
bool WriteCustomSaves(const Exports& e, const fs::path& folder) {
  // Value initialisation zeroes the fields that are not set below, and `size` records the size of
  // the structure this program was built with.
  AsfContentDesc content{};
  content.size = sizeof content;
  std::snprintf(content.title, sizeof content.title, "Identity");
  std::snprintf(content.author, sizeof content.author, "asfsave");
  std::snprintf(content.copyright, sizeof content.copyright, "none");
  std::snprintf(content.description, sizeof content.description, "cuts, flashes and noise");
  std::snprintf(content.rating, sizeof content.rating, "G");

  // The first pass writes sound only, the second adds video; both share the same content
  // description.
  for (int withVideo = 0; withVideo < 2; ++withVideo) {
    const std::string file = (folder / (withVideo ? "custom.wmv" : "custom.wma")).string();
    Sound sound(44100, 2);
    AsfAudioDesc audioDesc{};
    audioDesc.size = sizeof audioDesc;
    // The profile asks for the same PCM rate and channels that the input has.
    audioDesc.format = sound.wave;
    audioDesc.bitRate = withVideo ? 64000 : 128000;
    Picture picture(352, 240, 333667);
    AsfVideoDesc videoDesc{};
    videoDesc.size = sizeof videoDesc;
    videoDesc.width = 352;
    videoDesc.height = 240;
    videoDesc.frameRate = 29.97;
    videoDesc.bitRate = 400000;
    // Pixels of 10:11 make 352x240 show as 4:3, since 352 * 10 / (240 * 11) = 1.333.
    videoDesc.aspectRatioX = 10;
    videoDesc.aspectRatioY = 11;
    AsfCustomParams params{};
    std::snprintf(params.fileName, sizeof params.fileName, "%s", file.c_str());
    // `params` holds pointers to the locals of this pass, and they live until after end2.
    params.audioInputType = &sound.type;
    params.audioDesc = &audioDesc;
    // Null for both video pointers is what makes a save sound only.
    params.videoInputType = withVideo ? &picture.type : nullptr;
    params.videoDesc = withVideo ? &videoDesc : nullptr;
    params.contentDesc = &content;
    AsfSaver* save = e.start3(&params);
    if (!save) {
      std::fprintf(stderr, "identity_files: %s did not start\n", file.c_str());
      return false;
    }
    const bool fed = Feed(e, save, withVideo ? &picture : nullptr, sound, 2.0, 30u + withVideo);
    if (!Ended(e.end2(save), file) || !fed) return false;
  }
  return true;
}

// Returns 0 when every file was written and 2 on the first failure. Files written before the
// failure stay in the folder.
int Write(const char* library, const fs::path& folder) {
  Exports e{};
  if (!LoadExports(library, e)) return 2;
  fs::create_directories(folder);
  // init comes before the counts are asked. An empty list counts as a failure, since the loop over
  // it would write nothing and still report success.
  if (e.init() != 1 || e.countWmv() <= 0 || e.countWma() <= 0) {
    std::fprintf(stderr, "identity_files: no system profiles\n");
    return 2;
  }
  if (!WriteSystemProfiles(e, folder) || !WriteDefaultSave(e, folder) ||
      !WriteWithAspectRatio(e, folder) || !WriteCustomSaves(e, folder))
    return 2;
  return 0;
}

// ---- comparison ------------------------------------------------------------------

const uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Differs from kHeaderObject only in its first byte, so identifiers are compared over all 16
// bytes.
const uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kSimpleIndexObject[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                        0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

// Builds the value from the highest byte down, whatever the machine's byte order; `p` must have 8
// readable bytes.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Object size at `pos` when a whole object of at least `least` bytes starts there, else 0.
uint64_t ObjectAt(const std::vector<uint8_t>& b, uint64_t pos, uint64_t end, uint64_t least) {
  // An object starts with a 16-byte identifier and an 8-byte size, so fewer than 24 remaining
  // bytes cannot hold one.
  if (pos + 24 > end) return 0;
  const uint64_t size = Le64(&b[pos + 16]);
  // The stored size counts the 24 bytes as well. Comparing it with `end - pos` avoids the overflow
  // that `pos + size` could suffer with a huge size.
  return size >= least && size <= end - pos ? size : 0;
}

// Does no range check: the caller must have shown that the whole range lies inside the buffer.
void Clear(std::vector<uint8_t>& b, uint64_t from, uint64_t count) {
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(from),
            b.begin() + static_cast<std::ptrdiff_t>(from + count), 0);
}

// Zeroes the file id (File Properties, Data Object, Simple Index Objects) and
// the creation date; false when the file has no File Properties or Data Object.
bool MaskFileIdAndDate(std::vector<uint8_t>& b) {
  int fileProperties = 0, data = 0;
  // Walks the top-level objects until no whole one starts at `pos`. The minimum of 24 makes every
  // step move forward, and bytes after the last object stay unmasked and are compared as they are.
  for (uint64_t pos = 0, size; (size = ObjectAt(b, pos, b.size(), 24)) != 0; pos += size) {
    const uint8_t* guid = &b[pos];
    if (!std::memcmp(guid, kHeaderObject, 16)) {
      // The Header Object's children start 30 bytes in: the 24 common bytes and 6 of its own. They
      // may not reach past the header's end.
      for (uint64_t c = pos + 30, child; (child = ObjectAt(b, c, pos + size, 24)) != 0;
           c += child) {
        // 56 is where the creation date ends (48 + 8), so both ranges cleared below lie within the
        // object.
        if (!std::memcmp(&b[c], kFilePropertiesObject, 16) && child >= 56) {
          Clear(b, c + 24, 16);  // File ID
          Clear(b, c + 48, 8);   // Creation Date (after the File Size)
          ++fileProperties;
        }
      }
    } else if (!std::memcmp(guid, kDataObject, 16) && size >= 40) {
      Clear(b, pos + 24, 16);
      ++data;
    } else if (!std::memcmp(guid, kSimpleIndexObject, 16) && size >= 40) {
      // Not counted, so a file without an index still passes.
      Clear(b, pos + 24, 16);
    }
  }
  return fileProperties == 1 && data == 1;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  // A file that cannot be opened gives an empty vector, which MaskFileIdAndDate then rejects.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to make the two lists
  // comparable and the report stable.
  std::sort(names.begin(), names.end());
  return names;
}

int Compare(const fs::path& a, const fs::path& b) {
  const std::vector<std::string> names = FileNames(a);
  // Two empty folders fail as well, so a run that wrote nothing cannot pass as identical.
  if (names.empty() || names != FileNames(b)) {
    std::fprintf(stderr, "identity_files: the two folders do not hold the same files\n");
    return 1;
  }
  int differing = 0;
  for (const std::string& name : names) {
    std::vector<uint8_t> x = ReadAll(a / name), y = ReadAll(b / name);
    const bool parsed = MaskFileIdAndDate(x) && MaskFileIdAndDate(y);
    std::string verdict = "identical";
    if (!parsed) {
      verdict = "not a complete ASF file";
    } else if (x.size() != y.size()) {
      verdict = "sizes differ: " + std::to_string(x.size()) + " / " + std::to_string(y.size());
    } else {
      // This form of mismatch reads as many elements from `y` as `x` has, so it relies on the
      // sizes having been found equal. The masked fields are zero in both and never show up as a
      // difference.
      const auto at = std::mismatch(x.begin(), x.end(), y.begin());
      if (at.first != x.end())
        verdict = "differs from byte " + std::to_string(at.first - x.begin());
    }
    if (verdict != "identical") ++differing;
    std::printf("%-12s %9zu bytes  %s\n", name.c_str(), x.size(), verdict.c_str());
  }
  std::printf("%zu files, %d differing\n", names.size(), differing);
  return differing ? 1 : 0;
}

}  // namespace

// Exit status 0 means written or identical, 1 means the comparison found a difference, and 2 means
// wrong usage or a failed write.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "write") return Write(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "compare") return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: identity_files write LIBRARY FOLDER | compare FOLDER_A FOLDER_B\n");
  return 2;
}
