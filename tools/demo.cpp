// Records a demo file through the library's exports: a few seconds of a
// moving test pattern and a tone, saved as the custom save of a system
// profile's picture size and frame rate (only the custom save writes a
// content description, and the demo's file carries a full one), then reads
// the content description back and prints a short summary.
//
//   asfsave_demo [output.wmv]
#include "asfsave.h"

#ifdef _WIN32
#include <objbase.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Sets the length of both streams. The description text in main says "Five seconds" in words and
// has to change with it.
constexpr double kSeconds = 5.0;

// Bottom-up BGR DIB: colour bars sliding to the left and a bouncing square.
std::vector<BYTE> PatternFrame(int width, int height, int frame) {
  // Each row of a DIB is padded to a multiple of 4 bytes: a width of 322 needs 966 bytes and takes
  // 968. main computes the image size with the same formula, and the two must agree.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<BYTE> dib(static_cast<size_t>(stride) * height);
  static const BYTE kBars[7][3] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                   {192, 0, 192},   {0, 0, 192},   {192, 0, 0}};  // B, G, R
  const int side = height / 5;
  // The sine runs from -1 to 1, so the factor runs from 0 to 1 and the square stays inside the
  // picture. The vertical movement uses another step per frame, so the path does not repeat with
  // each swing.
  const int boxX = static_cast<int>((width - side) * (0.5 + 0.5 * std::sin(frame * 0.1)));
  const int boxY = static_cast<int>((height - side) * (0.5 + 0.5 * std::cos(frame * 0.13)));
  for (int y = 0; y < height; ++y) {
    // A bottom-up DIB stores the lowest row first, so the top row, y = 0, goes to the end of the
    // buffer.
    BYTE* row = dib.data() + static_cast<size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const bool box = x >= boxX && x < boxX + side && y >= boxY && y < boxY + side;
      // Each frame shifts the bars by 3 pixels. At a width of 640 the last pixel of frame 0 falls
      // in bar 6; in frame 1 it gives 642 * 7 / 640 = 7, which the modulo wraps to bar 0.
      const BYTE* c = kBars[((x + frame * 3) * 7 / width) % 7];
      for (int k = 0; k < 3; ++k) row[x * 3 + k] = box ? 255 : c[k];
    }
  }
  return dib;
}

// Makes count samples starting at sample number first of the whole tone. Because the phase comes
// from that absolute position, consecutive buffers join without a click.
std::vector<BYTE> Tone(int rate, int channels, long long first, int count) {
  std::vector<BYTE> bytes(static_cast<size_t>(count) * channels * 2);
  auto* out = reinterpret_cast<int16_t*>(bytes.data());
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + i) / rate;
    // The amplitude of 10000 stays well inside the 16-bit limit of 32767.
    const auto v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440.0 * t));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return bytes;
}

// Reads n bytes, at most 8, with the least significant byte first, whatever the machine's own byte
// order: the bytes 2C 01 give 300.
uint64_t ReadLe(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// What the file holds, read from its top-level objects and File Properties.
struct FileFacts {
  // Stays negative when no usable File Properties object is found, which tells it from a real
  // length of 0.
  double seconds = -1;
  int streams = 0;
  bool indexed = false;
};

// Checks the result without the library: it loads the whole file and steps from object to object,
// each starting with a 16-byte identifier and an 8-byte size that includes those 24 bytes. A file
// that cannot be opened gives no bytes and so the default facts.
FileFacts InspectFile(const std::string& path) {
  static const unsigned char kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const unsigned char kFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  static const unsigned char kStreamProps[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  static const unsigned char kSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                                 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  static const unsigned char kIndex[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                           0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
  FileFacts facts;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  while (pos + 24 <= bytes.size()) {
    const unsigned char* obj = &bytes[pos];
    const uint64_t size = ReadLe(obj + 16, 8);
    // A size below 24 could keep the loop from moving on, and one beyond the remaining bytes would
    // lead past the buffer. Comparing with the remainder avoids an overflow in pos + size.
    if (size < 24 || size > bytes.size() - pos) break;
    if (!std::memcmp(obj, kHeader, 16)) {
      // The header's inner objects begin 30 bytes in, after its identifier and size, a 4-byte
      // object count and 2 reserved bytes.
      for (size_t p = pos + 30; p + 24 <= pos + size;) {
        const unsigned char* child = &bytes[p];
        const uint64_t childSize = ReadLe(child + 16, 8);
        if (childSize < 24 || childSize > pos + size - p) break;
        if (!std::memcmp(child, kStreamProps, 16)) ++facts.streams;
        // The size test guarantees that the fields read at offsets 64 and 80 lie within this
        // object.
        if (!std::memcmp(child, kFileProps, 16) && childSize >= 104) {
          const double play = ReadLe(child + 64, 8) / 1e7;     // play duration
          const double preroll = ReadLe(child + 80, 8) / 1e3;  // milliseconds
          // The play duration includes the preroll, the time a player buffers before it starts, so
          // it is taken off: 8.0 s with a preroll of 3000 ms is 5.0 s of content.
          facts.seconds = play - preroll;
        }
        p += childSize;
      }
    }
    if (!std::memcmp(obj, kSimpleIndex, 16) || !std::memcmp(obj, kIndex, 16)) facts.indexed = true;
    pos += size;
  }
  return facts;
}

}  // namespace

// Chooses a profile, describes the input and the wanted streams, delivers pattern and tone, ends
// the save and then examines the file. The status is 0 only if the finished file has an index, two
// streams and the expected description.
int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "asfsave-demo.wmv";
  if (AsfInit() != 1) {
    std::fprintf(stderr, "the runtime offers no system profiles\n");
    return 1;
  }
  // The largest picture up to 640 pixels wide.
  int chosen = -1;
  BITMAPINFOHEADER bitmap{};
  LONGLONG frameTime = 0;
  for (int i = 0; i < AsfGetProfileCountForWMV(); ++i) {
    BITMAPINFOHEADER b{};
    LONGLONG t = 0;
    // The strict comparison of widths keeps the first profile among equally wide ones. Requiring a
    // positive frame time matters later, because the frame rate and the number of frames are both
    // found by dividing by it.
    if (AsfGetProfileVideoFormat(i, &b, &t) && b.biWidth <= 640 && t > 0 &&
        (chosen < 0 || b.biWidth > bitmap.biWidth)) {
      chosen = i;
      bitmap = b;
      frameTime = t;
    }
  }
  if (chosen < 0) {
    std::fprintf(stderr, "no video profile found\n");
    return 1;
  }
  // A DIB height may be negative to mark top-down rows; only the size is wanted here, since
  // PatternFrame builds its rows bottom-up.
  const int width = bitmap.biWidth, height = std::abs(bitmap.biHeight);

  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = frameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  // Padded rows times height, as PatternFrame lays them out: 1920 * 480 = 921600 bytes for
  // 640x480.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
  WM_MEDIA_TYPE video{};
  video.majortype = WMMEDIATYPE_Video;
  video.subtype = WMMEDIASUBTYPE_RGB24;
  video.bFixedSizeSamples = 1;
  video.lSampleSize = vih.bmiHeader.biSizeImage;
  video.formattype = WMFORMAT_VideoInfo;
  video.cbFormat = sizeof vih;
  video.pbFormat = reinterpret_cast<BYTE*>(&vih);

  const int rate = 44100, channels = 2;
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = channels * 2;
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  WM_MEDIA_TYPE audio{};
  audio.majortype = WMMEDIATYPE_Audio;
  audio.subtype = WMMEDIASUBTYPE_PCM;
  audio.bFixedSizeSamples = 1;
  audio.lSampleSize = wave.nBlockAlign;
  audio.formattype = WMFORMAT_WaveFormatEx;
  audio.cbFormat = sizeof wave;
  audio.pbFormat = reinterpret_cast<BYTE*>(&wave);

  // The profile's picture and frame rate, and the bit rates it names (WMV2
  // 1000 kbps, WMA2 128 kbps 44.1 kHz stereo for 640x480).
  AsfVideoDesc videoDesc{};
  videoDesc.size = sizeof videoDesc;
  videoDesc.width = static_cast<DWORD>(width);
  videoDesc.height = static_cast<DWORD>(height);
  // Kept as a fraction, so a frame time of 333667 gives about 29.97.
  videoDesc.frameRate = 1e7 / static_cast<double>(frameTime);
  videoDesc.bitRate = 1000000;
  // A 4:3 display: the pixel ratio 4 * height : 3 * width.
  videoDesc.aspectRatioX = static_cast<DWORD>(4 * height);
  // At 640x480 both products are 1920, which means square pixels; other picture sizes get the
  // ratio that stretches them to 4:3.
  videoDesc.aspectRatioY = static_cast<DWORD>(3 * width);
  AsfAudioDesc audioDesc{};
  audioDesc.size = sizeof audioDesc;
  audioDesc.format = wave;
  audioDesc.bitRate = 128000;
  AsfContentDesc content{};
  content.size = sizeof content;
  std::snprintf(content.title, sizeof content.title, "asfsave demo");
  std::snprintf(content.author, sizeof content.author, "asfsave");
  std::snprintf(content.copyright, sizeof content.copyright, "Public domain test pattern");
  std::snprintf(content.description, sizeof content.description,
                "Five seconds of moving colour bars and a 440 Hz tone, saved as the custom save of "
                "system profile %d (%s)", chosen, AsfGetProfileNameForWMV(chosen));
  std::snprintf(content.rating, sizeof content.rating, "All ages");
  AsfCustomParams params{};
  std::snprintf(params.fileName, sizeof params.fileName, "%s", file.c_str());
  // The parameter record holds only pointers to locals of main, which stay in scope until the demo
  // ends.
  params.audioInputType = &audio;
  params.videoInputType = &video;
  params.audioDesc = &audioDesc;
  params.videoDesc = &videoDesc;
  params.contentDesc = &content;
#ifdef _WIN32
  // A custom save needs COM on its thread; the library never starts it.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#endif
  AsfSaver* save = SaveAsfStart3(&params);
  if (!save) {
    std::fprintf(stderr, "the save did not start (SaveAsfStart3)\n");
    return 1;
  }
  // The fraction is cut off: a frame time of 333667 gives 149 frames, one of 333333 gives 150.
  const int totalFrames = static_cast<int>(kSeconds * 1e7 / frameTime);
  const long long totalSamples = static_cast<long long>(kSeconds * rate);
  int frames = 0;
  long long samples = 0;
  while (frames < totalFrames || samples < totalSamples) {
    // The library is asked for the turn only while both streams have something left. If the sound
    // is complete, the loop condition ensures that a frame is still due, so the other branch never
    // goes past totalFrames.
    const bool audioTurn = samples < totalSamples && (frames >= totalFrames || AsfVideoFast2(save));
    if (audioTurn) {
      // Sound goes out in pieces of 100 ms, 4410 samples, and the last piece is cut to what is
      // left.
      const int n = static_cast<int>(std::min<long long>(rate / 10, totalSamples - samples));
      auto pcm = Tone(rate, channels, samples, n);
      if (SaveAsfUpdateAudio2(save, pcm.data(), static_cast<int>(pcm.size()), samples * 10000000LL / rate) != 1) {
        std::fprintf(stderr, "delivering sound failed (SaveAsfUpdateAudio2)\n");
        // The save is ended on a failed delivery as well, before the demo gives up.
        SaveAsfEnd2(save);
        return 1;
      }
      samples += n;
    } else {
      auto dib = PatternFrame(width, height, frames);
      if (SaveAsfUpdateVideo2(save, dib.data(), static_cast<int>(dib.size()), frames * frameTime) != 1) {
        std::fprintf(stderr, "delivering a picture failed (SaveAsfUpdateVideo2)\n");
        SaveAsfEnd2(save);
        return 1;
      }
      ++frames;
    }
  }
  // Has to come before the file is read back: only the end completes it and writes its index.
  if (SaveAsfEnd2(save) != 1) {
    std::fprintf(stderr, "the save did not end cleanly\n");
    return 1;
  }

  AsfContentDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.size = sizeof desc;
  const int read = AsfGetAttributeFromFile(file.c_str(), &desc);
  // The stream count, duration and index printed below come from the bytes of the file, while the
  // picture and sound formats are those the demo delivered.
  const FileFacts facts = InspectFile(file);
  std::printf("file:     %s\n", file.c_str());
  std::printf("profile:  custom save of %s (list position %d)\n", AsfGetProfileNameForWMV(chosen), chosen);
  std::printf("streams:  %d (video %dx%d at %.3f fps, audio %d Hz %s in)\n", facts.streams, width,
              height, 1e7 / frameTime, rate, channels == 2 ? "stereo" : "mono");
  std::printf("written:  %d frames, %.2f s of sound\n", frames, static_cast<double>(samples) / rate);
  std::printf("duration: %.3f s\n", facts.seconds);
  std::printf("index:    %s\n", facts.indexed ? "present" : "missing");
  std::printf("content description (%s): title \"%s\", author \"%s\", copyright \"%s\", "
              "description \"%s\", rating \"%s\"\n",
              read ? "read" : "not readable", desc.title, desc.author, desc.copyright,
              desc.description, desc.rating);
  // The call's result is tested first, so that a failed read is never compared. Title, description
  // and rating stand for the whole content description.
  const bool described = read && !std::strcmp(desc.title, content.title) &&
                         !std::strcmp(desc.description, content.description) &&
                         !std::strcmp(desc.rating, content.rating);
  return facts.indexed && facts.streams == 2 && described ? 0 : 1;
}
