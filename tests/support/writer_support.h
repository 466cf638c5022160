// Helpers for the writer's tests: profiles built here (so any IWMProfile is
// shown to work, not only the catalogue's), input types in every layout the
// writer converts, and a save driven through the writer's interfaces as a
// host would drive it.
#pragma once

#include "platform/com_ptr.h"
#include "platform/wm_interfaces.h"
#include "runtime/writer/writer_options.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace writer_test {

struct Attribute {
  std::u16string name;
  WMT_ATTR_DATATYPE type;
  std::vector<uint8_t> value;
};

struct AudioSettings {
  WORD number = 1;
  WORD formatTag = 0x0161;
  int sampleRate = 44100;
  int channels = 2;
  DWORD bitrate = 128000;
  DWORD bufferWindowMs = 3000;
  std::u16string language;
  std::u16string connection = u"Audio";
};

struct VideoSettings {
  WORD number = 2;
  DWORD fourcc = 0x32564D57;  // 'WMV2'
  int width = 320;
  int height = 240;
  int64_t frameTime = 333333;
  DWORD bitrate = 500000;
  DWORD bufferWindowMs = 3000;
  int64_t keyFrameSpacing = 0;
  std::u16string connection = u"Video";
  // What the stream's IWMPropertyVault holds; with none, the stream has no vault.
  std::vector<Attribute> properties;
};

// A profile with the audio stream first, then the video stream, when given.
wm::ComPtr<IWMProfile> MakeProfile(const std::optional<AudioSettings>& audio,
                                   const std::optional<VideoSettings>& video);

// A media type record with the format block it points to.
struct HostType {
  WM_MEDIA_TYPE type{};
  std::vector<uint8_t> format;
  HostType() = default;
  HostType(const HostType& o) : type(o.type), format(o.format) { Fix(); }
  HostType& operator=(const HostType& o) {
    type = o.type;
    format = o.format;
    Fix();
    return *this;
  }
  void Fix() {
    type.cbFormat = static_cast<ULONG>(format.size());
    type.pbFormat = format.empty() ? nullptr : format.data();
  }
};

// Picture layouts the writer converts, named as the tests list them.
enum class Layout { kRgb24, kRgb24TopDown, kRgb32, kRgb555, kRgb565, kI420, kIyuv, kYv12, kYuy2, kUyvy, kNv12 };
const char* LayoutName(Layout layout);
HostType VideoInputType(Layout layout, int width, int height, int64_t frameTime);
// The test pattern (interop::PatternFrameRgb) at frame n in that layout.
std::vector<uint8_t> PatternFrame(Layout layout, int width, int height, int frame);

HostType PcmInputType(int sampleRate, int channels, int bitsPerSample);
// A 440 Hz tone in that format, continuing from sample `first`.
std::vector<uint8_t> ToneFrames(int sampleRate, int channels, int bitsPerSample, int64_t first, int count);

Attribute StringAttribute(const std::u16string& name, const std::u16string& text);
Attribute DwordAttribute(const std::u16string& name, uint32_t value);

struct SaveSettings {
  std::optional<AudioSettings> audio = AudioSettings{};
  std::optional<VideoSettings> video;
  std::optional<HostType> audioInput;  // the stream's own rate, 16-bit, unless given
  std::optional<HostType> videoInput;  // bottom-up RGB24 at the stream's size, unless given
  Layout videoLayout = Layout::kRgb24;
  int audioBits = 16;
  double seconds = 3.0;
  int audioChunkFrames = 4410;
  std::vector<Attribute> attributes;
  // Pictures to deliver instead of the pattern (in videoLayout at the input size).
  std::function<std::vector<uint8_t>(int frame)> videoFrames;
  int videoLanes = 0;  // the writer's picture lanes; 0 lets it choose
  int pictureConverters = -1;  // threads converting pictures; -1 lets the writer choose
  int videoPictureThreads = 0;  // threads per lane's encoder; 0 lets the writer choose
  // The picture (counted from 0, at that many frame times) whose encode the
  // writer's picture encoders refuse, as a failing encoder would; -1 for none.
  int64_t refusedPicture = -1;
  rt::AsfMuxer::Limits muxerLimits;  // the muxer's own unless given
};

// Picture encoders as the writer makes them, except that each refuses to
// encode the picture at `time` (wherever it comes: in its segment or in a
// lane's warm-up) with E_FAIL.
rt::PictureEncoderFactory RefusingPictureAt(int64_t time);
// The writer's options the settings ask for.
rt::WriterOptions WriterOptionsOf(const SaveSettings& settings);

struct SaveResult {
  HRESULT begin = E_FAIL;
  HRESULT end = E_FAIL;
  int videoFrames = 0;
  int failedWrites = 0;
};

// Creates a writer, configures it with the settings, begins, feeds `seconds` of
// audio and video interleaved by time, and ends. `everySample`, when set,
// runs after each sample written (tests stop there).
SaveResult RunSave(const std::string& path, const SaveSettings& settings,
                   const std::function<void()>& everySample = {});

// A writer with the settings's profile and inputs configured, output named.
HRESULT ConfigureWriter(const std::string& path, const SaveSettings& settings, wm::ComPtr<IWMWriter>& writer);
// Writes one sample of `bytes` at `time` through AllocateSample.
HRESULT WriteBytes(IWMWriter* writer, DWORD input, const std::vector<uint8_t>& bytes, int64_t time);

std::u16string Wide(const std::string& text);

// The built-in profile manager, its system profiles those of version 7 (the
// list the tests index); null when it cannot be made.
wm::ComPtr<IWMProfileManager> SystemProfileManager();
// System profile `index` of that list; null when there is none.
wm::ComPtr<IWMProfile> SystemProfile(DWORD index);

// The profile's first stream of `type` (WMMEDIATYPE_Video, ...); null when
// it has none.
wm::ComPtr<IWMStreamConfig> FirstStreamOf(IWMProfile* profile, const GUID& type);

// What one of a writer's inputs takes, from its media type.
struct InputFormat {
  bool video = false;
  int width = 0, height = 0;  // pictures: the frame's size (height as a count of rows)
  int64_t frameTime = 0;
  DWORD imageBytes = 0;
  WAVEFORMATEX wave{};        // sound
};
// False when the input's type cannot be read or has no format of its kind.
bool ReadInputFormat(IWMWriter* writer, DWORD index, InputFormat& out);

}  // namespace writer_test
