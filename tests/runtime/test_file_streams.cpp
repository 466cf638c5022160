// The metadata editor's view of a file's streams, built from the stored
// type-specific data of files of any producer, short or malformed ones
// included.
#include "runtime/reader/file_streams.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/header_writer.h"
#include "runtime/runtime_factories.h"
#include "platform/com_ptr.h"
#include "reader_util.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <filesystem>

namespace {

// A script command stream's type, which the editor leaves out.
constexpr GUID kCommandMedia = {0x59DACFC0, 0x59E6, 0x11D0, {0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}};

// A caller's bytesPerSec need not match the other fields; for 16-bit stereo PCM it is 44100 * 4 =
// 176400. cbSize stays 0 here, as the codec bytes are passed separately.
std::vector<uint8_t> Wave(WORD tag, DWORD bytesPerSec, std::vector<uint8_t> extra) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = 2;
  w.nSamplesPerSec = 44100;
  w.nAvgBytesPerSec = bytesPerSec;
  w.nBlockAlign = 4;
  w.wBitsPerSample = 16;
  return asf::AudioTypeData(w, extra);
}

// biSize is left 0 in the record; the reading side is expected to report the header plus the codec
// bytes.
std::vector<uint8_t> Bitmap(std::vector<uint8_t> extra, LONG height = 240) {
  BITMAPINFOHEADER b{};
  b.biWidth = 320;
  b.biHeight = height;
  b.biPlanes = 1;
  b.biBitCount = 24;
  b.biCompression = 0x33564D57;  // WMV3
  return asf::VideoTypeData(b, extra);
}

// Meant for shortening: a size above the current one would append zeros instead.
template <class T>
std::vector<T> Cut(std::vector<T> v, size_t size) {
  v.resize(size);
  return v;
}

// Sets the format size field (bytes 9..10) of video type data.
std::vector<uint8_t> WithFormatSize(std::vector<uint8_t> v, uint16_t size) {
  // Low byte first, as ASF stores its numbers: 60 becomes 3C 00. Only the claim changes, the data
  // behind it keeps its length.
  v[9] = static_cast<uint8_t>(size);
  v[10] = static_cast<uint8_t>(size >> 8);
  return v;
}

// Sets the cbSize field (bytes 16..17) of audio type data.
std::vector<uint8_t> WithExtraSize(std::vector<uint8_t> v, uint16_t size) {
  v[16] = static_cast<uint8_t>(size);
  v[17] = static_cast<uint8_t>(size >> 8);
  return v;
}

// One stored format and what must come of it; `extra` is checked only where `readable` is true.
struct Case {
  const char* name;
  GUID type;
  std::vector<uint8_t> data;
  bool readable;
  size_t extra;  // codec bytes behind the record
};

// The two kinds treat a size past the object differently: sound claiming 20 codec bytes with 4
// present is clipped to 4, while a picture format claiming 60 bytes with 44 present is not read.
// The smallest LONG is refused as a height because negating it overflows.
TEST(FileStreams, MediaTypesFromStoredFormatsOfAnyShape) {
  const std::vector<uint8_t> four = {1, 2, 3, 4};
  const Case cases[] = {
      {"sound with codec bytes", asf::kAudioMedia, Wave(0x0161, 8000, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), true, 10},
      {"PCM stored without cbSize", asf::kAudioMedia, Cut(Wave(0x0001, 176400, {}), 16), true, 0},
      {"cbSize past the object: clipped", asf::kAudioMedia, WithExtraSize(Wave(0x0161, 8000, four), 20), true, 4},
      {"sound format cut short", asf::kAudioMedia, Cut(Wave(0x0161, 8000, {}), 10), false, 0},
      {"picture with codec bytes", asf::kVideoMedia, Bitmap(four), true, 4},
      {"format size under a bitmap header", asf::kVideoMedia, WithFormatSize(Bitmap({}), 30), false, 0},
      {"format size past the object", asf::kVideoMedia, WithFormatSize(Bitmap(four), 60), false, 0},
      {"picture format cut short", asf::kVideoMedia, Cut(Bitmap({}), 20), false, 0},
      {"a height with no positive one", asf::kVideoMedia, Bitmap({}, std::numeric_limits<LONG>::min()), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asf::StreamInfo info;
    info.number = 3;
    info.type = c.type;
    info.typeData = c.data;
    info.bitrate = 96000;
    info.avgTimePerFrame = 333667;
    // The bit rate and frame time are set outside the type data, so the checks below can tell
    // which source a value came from.
    const std::vector<rt::StreamSettings> streams = rt::FileStreamSettings({info});
    ASSERT_EQ(streams.size(), 1u);  // a stream that does not read is still there
    const rt::StreamSettings& s = streams[0];
    EXPECT_EQ(s.streamNumber, 3);
    EXPECT_EQ(s.bitrate, 96000u);
    EXPECT_EQ(s.hasMediaType, c.readable);
    // An unreadable format keeps its number and bit rate but has no media type to look into.
    if (!c.readable) continue;
    if (IsEqualGuid(c.type, asf::kAudioMedia)) {
      WAVEFORMATEX wave;
      ASSERT_TRUE(s.GetWaveFormat(wave));
      EXPECT_TRUE(IsEqualGuid(s.mediaType.majorType, WMMEDIATYPE_Audio));
      EXPECT_EQ(s.mediaType.subtype.Data1, wave.wFormatTag);
      EXPECT_EQ(wave.nSamplesPerSec, 44100u);
      EXPECT_EQ(wave.cbSize, c.extra);
      // The format comes back as a full WAVEFORMATEX even where only 16 bytes were stored: 18
      // bytes, with cbSize 0.
      EXPECT_EQ(s.mediaType.format.size(), sizeof(WAVEFORMATEX) + c.extra);
    } else {
      VIDEOINFOHEADER video;
      ASSERT_TRUE(s.GetVideoInfo(video));
      EXPECT_TRUE(IsEqualGuid(s.mediaType.majorType, WMMEDIATYPE_Video));
      EXPECT_EQ(s.mediaType.subtype.Data1, 0x33564D57u);
      EXPECT_EQ(video.bmiHeader.biWidth, 320);
      EXPECT_EQ(video.bmiHeader.biHeight, 240);
      // With four codec bytes this is 40 + 4 = 44, although Bitmap left the field 0.
      EXPECT_EQ(video.bmiHeader.biSize, sizeof(BITMAPINFOHEADER) + c.extra);
      EXPECT_EQ(video.rcSource.right, 320);
      EXPECT_EQ(video.AvgTimePerFrame, 333667);
      // Taken from the stream's own record, since a bitmap header has no bit rate.
      EXPECT_EQ(video.dwBitRate, 96000u);
      EXPECT_EQ(s.FormatExtraBytes(), std::vector<uint8_t>(c.extra ? four : std::vector<uint8_t>{}));
    }
  }
}

// The two streams to be left out are copies of the good one with a single field changed, so each
// is dropped for that field alone: the type of one, the number 0 of the other.
TEST(FileStreams, OnlyNumberedSoundAndPictureStreamsAndTheFormatsOwnBitRate) {
  asf::StreamInfo sound;
  sound.number = 1;
  sound.type = asf::kAudioMedia;
  sound.typeData = Wave(0x0161, 8000, {});  // no bit rate stored: the format's 8000 bytes a second
  asf::StreamInfo command = sound;
  command.number = 2;
  command.type = kCommandMedia;
  asf::StreamInfo unnumbered = sound;
  unnumbered.number = 0;
  const std::vector<rt::StreamSettings> streams = rt::FileStreamSettings({sound, command, unnumbered});
  ASSERT_EQ(streams.size(), 1u);
  // 8000 bytes a second * 8 bits.
  EXPECT_EQ(streams[0].bitrate, 64000u);
}

}  // namespace

namespace {

using namespace readertest;

// `indexed` starts as TRUE, so a FALSE can only have been written by GetIndexed.
struct EditorStreams {
  std::vector<rt::StreamSettings> streams;
  BOOL indexed = TRUE;
};

// Opens `path` with the metadata editor and reads IAsfFileStreams.
EditorStreams ReadThroughEditor(const std::string& path) {
  // Walks the editor through its states: both calls are refused before Open, succeed while the
  // file is open, and the profile is refused again after Close. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  EditorStreams out;
  wm::ComPtr<IWMMetadataEditor> editor;
  wm::ComPtr<IAsfFileStreams> streams;
  wm::ComPtr<IWMProfile> profile;
  EXPECT_EQ(rt::CreateEditor(editor.put()), S_OK);
  EXPECT_EQ(editor.queryTo(streams), S_OK);
  EXPECT_EQ(streams->GetFileProfile(profile.put()), NS_E_INVALID_REQUEST);  // nothing open yet
  EXPECT_EQ(streams->GetIndexed(&out.indexed), NS_E_INVALID_REQUEST);
  const std::u16string name = Wide(path);
  EXPECT_EQ(editor->Open(reinterpret_cast<const WCHAR*>(name.c_str())), S_OK);
  EXPECT_EQ(streams->GetIndexed(&out.indexed), S_OK);
  EXPECT_EQ(streams->GetFileProfile(profile.put()), S_OK);
  // A failed EXPECT above does not stop the function, so a missing profile must not be passed on.
  if (profile) {
    EXPECT_EQ(rt::ReadProfileStreams(profile.get(), out.streams), S_OK);
  }
  // The streams were read into `out` before this, so the caller can use them once the file is
  // closed.
  EXPECT_EQ(editor->Close(), S_OK);
  EXPECT_EQ(streams->GetFileProfile(profile.put()), NS_E_INVALID_REQUEST);
  return out;
}

// A file whose data is cut short still gives its streams, as not indexed;
// the streams come from the header, so both readings agree.
TEST(FileStreamsEditor, AFileCutShortGivesItsStreamsWithoutAnIndex) {
  const std::string sample = SamplesDir() + "/lavf-wmv2-utf8.wmv";
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample at " << sample;
  const std::string dir = TempDir("file-streams");
  const std::string cut = dir + "/cut.wmv";
  Bytes bytes = ReadBytes(sample);
  // Halving drops the end of the file, where an index would stand, and part of the data, but must
  // leave the header whole, or the streams could not be read.
  bytes.resize(bytes.size() / 2);
  WriteBytes(cut, bytes);

  const EditorStreams whole = ReadThroughEditor(sample);
  const EditorStreams half = ReadThroughEditor(cut);
  EXPECT_EQ(whole.indexed, TRUE);
  EXPECT_EQ(half.indexed, FALSE);
  // These must be ASSERTs: the loop and the checks below index both lists, which would run past
  // the end of a shorter one.
  ASSERT_EQ(whole.streams.size(), 2u);
  ASSERT_EQ(half.streams.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(whole.streams[i].hasMediaType);
    // The whole format is compared byte for byte, codec bytes included.
    EXPECT_EQ(whole.streams[i].mediaType.format, half.streams[i].mediaType.format);
  }
  VIDEOINFOHEADER video;
  // The sample's picture stream is expected first and its sound second; GetVideoInfo and
  // GetWaveFormat would each refuse the other kind if the order changed.
  ASSERT_TRUE(whole.streams[0].GetVideoInfo(video));
  EXPECT_EQ(video.bmiHeader.biWidth, 160);
  EXPECT_EQ(video.bmiHeader.biCompression, 0x32564D57u);  // WMV2
  WAVEFORMATEX wave;
  ASSERT_TRUE(whole.streams[1].GetWaveFormat(wave));
  EXPECT_EQ(wave.nSamplesPerSec, 22050u);
  EXPECT_EQ(wave.nChannels, 1);
}

}  // namespace
