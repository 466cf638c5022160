// The writer's interfaces: what they refuse, what they hand out, and the
// rules of when each call is allowed.
#include "writer_support.h"

#include "platform/com_object.h"
#include "interop_util.h"
#include "runtime/runtime_factories.h"
#include "runtime/writer/bounded_queue.h"
#include "runtime/writer/segment_sequencer.h"
#include "runtime/writer/waiting_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace writer_test;

namespace {

// Drives the writer through its COM interfaces, and its queue, budget and sequencer classes
// directly, then checks result codes, values read back and the files as probed. The
// WriterInterfaces tests share nothing but a temporary folder: each makes its own writer, with
// ConfigureWriter where profile and output name should already be set, or with rt::CreateWriter
// where the bare state matters. A successful save goes in a fixed order: profile, output name,
// BeginWriting, samples, EndWriting. The thread tests at the end start a helper that has to block,
// check after a pause that it has not got through, then release and join it.
const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

// Sound keeps the defaults of SaveSettings. A writer configured from this has the sound as input 0
// and the pictures as input 1, which the tests below rely on when they pass these numbers. A
// 24-bit picture of this size takes 160 * 3 * 120 = 57600 bytes, its rows needing no padding.
SaveSettings AudioVideo() {
  SaveSettings settings;
  settings.video = VideoSettings{};
  settings.video->width = 160;
  settings.video->height = 120;
  settings.seconds = 0.5;
  return settings;
}

class WriterInterfaces : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = interop::TempDir("writer-interfaces"); }
  // A failed test keeps its folder, so the files it wrote can still be examined.
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Input types a host might try that the writer does not convert.
struct RefusedType {
  const char* what;
  HostType type;
};

// Each case starts again from a good RGB24 type, so one case's change cannot leak into the next.
// The order matters to SetInputPropsChecksTheTypeItReads, which takes the first entry.
std::vector<RefusedType> RefusedVideoTypes() {
  std::vector<RefusedType> cases;
  // The changed type is copied into the list, and its format bytes get a new place with each copy.
  // Whoever takes a case from the list therefore calls Fix() on their own copy before handing it
  // to the writer.
  auto add = [&](const char* what, auto change) {
    HostType t = VideoInputType(Layout::kRgb24, 160, 120, 333333);
    change(t);
    cases.push_back({what, t});
  };
  // The pointer leads into t.format, so it is good only until that block is resized or replaced.
  auto header = [](HostType& t) { return reinterpret_cast<VIDEOINFOHEADER*>(t.format.data()); };
  add("compressed pictures", [&](HostType& t) {
    // Subtype and biCompression both carry the code, so the type agrees with itself and is refused
    // for its format rather than for a mismatch.
    t.type.subtype = GUID{0x47504A4D, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};  // 'MJPG'
    header(t)->bmiHeader.biCompression = 0x47504A4D;
  });
  add("palette pictures", [&](HostType& t) {
    t.type.subtype = GUID{};
    header(t)->bmiHeader.biBitCount = 8;
  });
  add("no width", [&](HostType& t) { header(t)->bmiHeader.biWidth = 0; });
  add("no height", [&](HostType& t) { header(t)->bmiHeader.biHeight = 0; });
  // 1 << 20 is 1048576 pixels; at 3 bytes each and 120 rows, one picture would take about 377 MB.
  add("absurd size", [&](HostType& t) { header(t)->bmiHeader.biWidth = 1 << 20; });
  add("sound type on the picture input", [&](HostType& t) { t = PcmInputType(44100, 2, 16); });
  add("format block too short", [&](HostType& t) {
    // The last eight bytes of the header are biClrUsed and biClrImportant, so these two fields now
    // lie outside the block. Fix() has to follow the resize to bring the type in line with the new
    // block.
    t.format.resize(sizeof(VIDEOINFOHEADER) - 8);
    t.Fix();
  });
  // The bytes are still a VIDEOINFOHEADER; only the label says otherwise, so reading the block by
  // its size alone would not catch this.
  add("wave format type", [&](HostType& t) { t.type.formattype = WMFORMAT_WaveFormatEx; });
  return cases;
}

// The counterpart for input 0, built the same way from 16-bit stereo PCM at 44.1 kHz.
std::vector<RefusedType> RefusedSoundTypes() {
  std::vector<RefusedType> cases;
  auto add = [&](const char* what, auto change) {
    HostType t = PcmInputType(44100, 2, 16);
    change(t);
    cases.push_back({what, t});
  };
  auto wave = [](HostType& t) { return reinterpret_cast<WAVEFORMATEX*>(t.format.data()); };
  add("24-bit samples", [&](HostType& t) {
    wave(t)->wBitsPerSample = 24;
    // Two channels of 3 bytes make 6, so the block align fits the 24 bits and the sample size is
    // the only thing left to refuse.
    wave(t)->nBlockAlign = 6;
  });
  add("compressed sound", [&](HostType& t) { wave(t)->wFormatTag = 0x0002; });
  // A frame of 16-bit stereo is 2 * 2 = 4 bytes; with 3, frame borders would drift through the
  // data.
  add("block align that is not a sample frame", [&](HostType& t) { wave(t)->nBlockAlign = 3; });
  add("no channels", [&](HostType& t) { wave(t)->nChannels = 0; });
  add("no rate", [&](HostType& t) { wave(t)->nSamplesPerSec = 0; });
  add("picture type on the sound input", [&](HostType& t) { t = VideoInputType(Layout::kRgb24, 160, 120, 333333); });
  add("no format block", [&](HostType& t) {
    t.format.clear();
    t.Fix();
  });
  return cases;
}

TEST_F(WriterInterfaces, TypesTheWriterCannotConvertAreRefused) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(Path("x.wmv"), AudioVideo(), writer), S_OK);
  // Input 0 is the sound and input 1 the pictures, so each list goes to the input whose kind it
  // starts from.
  for (DWORD input : {0u, 1u}) {
    const auto cases = input == 0 ? RefusedSoundTypes() : RefusedVideoTypes();
    // Taken by value on purpose: Fix() then ties the type to the format bytes of this copy, not to
    // those of the list's entry.
    for (RefusedType c : cases) {
      c.type.Fix();
      wm::ComPtr<IWMInputMediaProps> props;
      ASSERT_EQ(writer->GetInputProps(input, props.put()), S_OK);
      EXPECT_TRUE(FAILED(props->SetMediaType(&c.type.type))) << c.what;
    }
  }
}

// An input properties object of the host's own, holding any type: the
// writer checks what it reads from it, not only what its own objects let in.
class HostInputProps final : public wm::ComObject<HostInputProps, IWMInputMediaProps> {
 public:
  // Fix() runs on the member, after the move, because that is where the format bytes now belong.
  explicit HostInputProps(HostType t) : t_(std::move(t)) { t_.Fix(); }
  HRESULT WMAPI GetType(GUID* g) override { return *g = t_.type.majortype, S_OK; }
  // Works in two calls: with a null type it only reports the size needed, with a block it fills
  // it. The format bytes go right behind the WM_MEDIA_TYPE, and pbFormat is turned to that copy,
  // so the result does not depend on this object staying alive. The block must have the size the
  // first call gave.
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + t_.format.size());
    if (!type) return *size = needed, S_OK;
    *type = t_.type;
    std::memcpy(type + 1, t_.format.data(), t_.format.size());
    type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
    return S_OK;
  }
  // Accepts and ignores whatever it is given, so the type stays the one from the constructor.
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT WMAPI GetConnectionName(WCHAR*, WORD* l) override { return *l = 0, S_OK; }
  HRESULT WMAPI GetGroupName(WCHAR*, WORD* l) override { return *l = 0, S_OK; }

 private:
  HostType t_;
};

// HostInputProps accepts any type, so a refusal here can only come from the writer reading the
// type itself. The profile has inputs 0 and 1, which makes 2 the first number past the end.
TEST_F(WriterInterfaces, SetInputPropsChecksTheTypeItReads) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(Path("x.wmv"), AudioVideo(), writer), S_OK);
  wm::ComPtr<IWMInputMediaProps> bad, good;
  bad.attach(HostInputProps::Create(RefusedVideoTypes()[0].type));
  good.attach(HostInputProps::Create(VideoInputType(Layout::kNv12, 160, 120, 333333)));
  EXPECT_TRUE(FAILED(writer->SetInputProps(1, bad.get())));
  EXPECT_EQ(writer->SetInputProps(1, good.get()), S_OK);
  EXPECT_EQ(writer->SetInputProps(2, good.get()), E_INVALIDARG);
  EXPECT_EQ(writer->SetInputProps(1, nullptr), E_POINTER);
}

TEST_F(WriterInterfaces, InputsFollowTheProfileAndStartWithTypesOfItsStreams) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
  AudioSettings audio;
  audio.sampleRate = 22050;
  audio.channels = 1;
  audio.bitrate = 32000;
  VideoSettings video;
  video.number = 1;  // the video stream comes first here
  audio.number = 2;
  // A profile whose video stream is listed second still gives audio input 0.
  ASSERT_EQ(writer->SetProfile(MakeProfile(audio, video).get()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(writer->GetInputCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  wm::ComPtr<IWMInputMediaProps> props;
  ASSERT_EQ(writer->GetInputProps(0, props.put()), S_OK);
  GUID major{};
  props->GetType(&major);
  EXPECT_TRUE(IsEqualGuid(major, WMMEDIATYPE_Audio));
  DWORD size = 0;
  // A null type asks for the size alone, which then sets the size of the block for the real call.
  ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  // Storage of 64-bit words keeps the WM_MEDIA_TYPE and its pointers aligned, which a byte vector
  // does not promise by its type. The size is rounded up to whole words: 90 bytes would give (90 +
  // 7) / 8 = 12 words, or 96 bytes.
  std::vector<uint64_t> block((size + 7) / 8);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  // A variable of its own, so that the failing call cannot alter the size used by the good call
  // after it.
  DWORD small = size - 1;
  EXPECT_EQ(props->GetMediaType(type, &small), ASF_E_BUFFERTOOSMALL);
  ASSERT_EQ(props->GetMediaType(type, &size), S_OK);
  // The stream's rate and channel count come back as plain PCM: the input starts with the
  // uncompressed form of what the profile asks for, not with the codec's own format.
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wave->nSamplesPerSec, 22050u);
  EXPECT_EQ(wave->nChannels, 1);
  WCHAR name[16];
  WORD length = 16;
  ASSERT_EQ(props->GetConnectionName(name, &length), S_OK);
  // The string is built up to its terminator, so this also needs the name to be null-terminated
  // within the 16 characters.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Audio");
  EXPECT_EQ(writer->GetInputProps(2, props.put()), E_INVALIDARG);
}

TEST_F(WriterInterfaces, ProfilesTheWriterCannotWriteAreRefused) {
  struct Case {
    const char* what;
    std::optional<AudioSettings> audio;
    std::optional<VideoSettings> video;
  };
  AudioSettings unknownCodec;
  unknownCodec.formatTag = 0x0162;
  AudioSettings badNumber;
  badNumber.number = 128;
  VideoSettings oddSize;
  oddSize.width = 161;
  VideoSettings sameNumber;
  sameNumber.number = 1;
  VideoSettings unknownVideo;
  unknownVideo.fourcc = 0x3334504D;  // 'MP43'
  AudioSettings threeChannels;
  threeChannels.channels = 3;
  const Case cases[] = {
      {"no streams", std::nullopt, std::nullopt},      {"unknown sound codec", unknownCodec, std::nullopt},
      {"stream number 128", badNumber, std::nullopt},  {"odd picture width", AudioSettings{}, oddSize},
      {"a stream number twice", AudioSettings{}, sameNumber}, {"unknown picture codec", AudioSettings{}, unknownVideo},
      {"three channels", threeChannels, std::nullopt},
  };
  for (const Case& c : cases) {
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
    EXPECT_TRUE(FAILED(writer->SetProfile(MakeProfile(c.audio, c.video).get()))) << c.what;
    // A refused profile must leave nothing behind: the input count fails just as it does on a
    // writer that was never given a profile.
    DWORD count = 0;
    EXPECT_TRUE(FAILED(writer->GetInputCount(&count))) << c.what;
  }
}

TEST_F(WriterInterfaces, TheWriterKeepsItsOwnReferenceToTheProfileAndReleasesIt) {
  wm::ComPtr<IWMProfile> profile = MakeProfile(AudioSettings{}, std::nullopt);
  {
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
    ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
    // AddRef returns the new count: one for the local pointer, one for the writer and one for this
    // call make 3. The Release that follows takes back the one added for the check.
    EXPECT_EQ(profile->AddRef(), 3u);
    profile->Release();
  }
  // With the writer gone, the local pointer and this call leave 2; a reference the writer failed
  // to release would show as 3.
  EXPECT_EQ(profile->AddRef(), 2u);
  profile->Release();
}

// Walks one writer through its whole life and tries the wrong calls at each stage. The refused
// calls must not disturb its state, since the allowed calls between them still have to succeed on
// the same object.
TEST_F(WriterInterfaces, CallsOutOfOrderAreRefused) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
  DWORD count = 0;
  EXPECT_TRUE(FAILED(writer->GetInputCount(&count)));
  EXPECT_TRUE(FAILED(writer->BeginWriting()));  // no profile
  EXPECT_TRUE(FAILED(writer->EndWriting()));
  ASSERT_EQ(writer->SetProfile(MakeProfile(AudioSettings{}, std::nullopt).get()), S_OK);
  EXPECT_TRUE(FAILED(writer->BeginWriting()));  // no output name
  EXPECT_TRUE(FAILED(WriteBytes(writer.get(), 0, std::vector<uint8_t>(400), 0)));
  // Held in a variable because W() returns a pointer into the string, and the name is used again
  // further down.
  const std::u16string name = Wide(Path("order.wma"));
  ASSERT_EQ(writer->SetOutputFilename(W(name)), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  EXPECT_TRUE(FAILED(writer->BeginWriting()));
  EXPECT_TRUE(FAILED(writer->SetProfile(MakeProfile(AudioSettings{}, std::nullopt).get())));
  EXPECT_TRUE(FAILED(writer->SetOutputFilename(W(name))));
  EXPECT_EQ(WriteBytes(writer.get(), 0, std::vector<uint8_t>(400), 0), S_OK);
  // The profile has only a sound stream, so input 1 does not exist.
  EXPECT_EQ(WriteBytes(writer.get(), 1, std::vector<uint8_t>(400), 0), E_INVALIDARG);
  EXPECT_EQ(writer->WriteSample(0, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(writer->EndWriting(), S_OK);
  EXPECT_TRUE(FAILED(writer->EndWriting()));
  EXPECT_TRUE(FAILED(WriteBytes(writer.get(), 0, std::vector<uint8_t>(400), 0)));
}

TEST_F(WriterInterfaces, SamplesShorterThanAPictureAreRefusedAndLongerOnesUsed) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(Path("sizes.wmv"), AudioVideo(), writer), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  const std::vector<uint8_t> picture = PatternFrame(Layout::kRgb24, 160, 120, 0);
  // One byte under a full picture, 57599 instead of 57600, is the closest length that has to be
  // refused.
  std::vector<uint8_t> shorter(picture.begin(), picture.end() - 1), longer = picture;
  longer.resize(picture.size() + 1000, 0xEE);
  EXPECT_EQ(WriteBytes(writer.get(), 1, shorter, 0), E_INVALIDARG);
  EXPECT_EQ(WriteBytes(writer.get(), 1, std::vector<uint8_t>{}, 0), E_INVALIDARG);
  EXPECT_EQ(WriteBytes(writer.get(), 1, picture, 0), S_OK);
  EXPECT_EQ(WriteBytes(writer.get(), 1, longer, 333333), S_OK);
  // Sound comes in any length; part of a sample frame waits for the rest.
  EXPECT_EQ(WriteBytes(writer.get(), 0, std::vector<uint8_t>(3), 0), S_OK);
  EXPECT_EQ(WriteBytes(writer.get(), 0, std::vector<uint8_t>{}, 0), S_OK);
  // At 4 bytes a sample frame, neither 3 nor 4097 is a whole number of frames, but together they
  // are 4100 bytes, or 1025 frames.
  EXPECT_EQ(WriteBytes(writer.get(), 0, std::vector<uint8_t>(4097), 0), S_OK);
  ASSERT_EQ(writer->EndWriting(), S_OK);
  auto streams = interop::ProbeStreams(Path("sizes.wmv"));
  ASSERT_EQ(streams.size(), 2u);
  const auto* video = interop::StreamOfType(streams, "video");
  ASSERT_NE(video, nullptr);
  // Only the exact and the longer picture count; the two refused samples must leave no frame in
  // the file.
  EXPECT_EQ(video->at("nb_read_frames"), "2");
}

TEST_F(WriterInterfaces, SampleBuffersKeepToTheirSize) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
  wm::ComPtr<INSSBuffer> sample;
  ASSERT_EQ(writer->AllocateSample(100, sample.put()), S_OK);
  // Starts at 1 so that the 0 expected below is known to have been written by the call.
  DWORD length = 1;
  EXPECT_EQ(sample->GetLength(&length), S_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(sample->GetMaxLength(&length), S_OK);
  EXPECT_EQ(length, 100u);
  // 101 is one past the 100 bytes allocated and is refused, while the full 100 is allowed: the
  // limit itself is included.
  EXPECT_EQ(sample->SetLength(101), E_INVALIDARG);
  EXPECT_EQ(sample->SetLength(100), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(sample->GetBufferAndLength(&data, &length), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(length, 100u);
  // A buffer of no bytes is a valid request; only the missing output pointer below is an error.
  EXPECT_EQ(writer->AllocateSample(0, sample.put()), S_OK);
  EXPECT_EQ(writer->AllocateSample(10, nullptr), E_POINTER);
}

TEST_F(WriterInterfaces, TheFileSinkDoesNotIndexByItself) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
  wm::ComPtr<IWMWriterAdvanced> advanced;
  ASSERT_EQ(writer.queryTo(advanced), S_OK);
  DWORD count = 0;
  ASSERT_EQ(advanced->GetSinkCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  wm::ComPtr<IWMWriterSink> sink;
  ASSERT_EQ(advanced->GetSink(0, sink.put()), S_OK);
  wm::ComPtr<IWMWriterFileSink3> fileSink;
  ASSERT_EQ(sink.queryTo(fileSink), S_OK);
  // Starts as TRUE, so the FALSE checked below must come from the sink.
  BOOL autoIndexing = TRUE;
  ASSERT_EQ(fileSink->GetAutoIndexing(&autoIndexing), S_OK);
  EXPECT_EQ(autoIndexing, FALSE);
  EXPECT_TRUE(FAILED(fileSink->SetAutoIndexing(TRUE)));
  EXPECT_EQ(advanced->GetSink(1, sink.put()), E_INVALIDARG);
}

TEST_F(WriterInterfaces, PathsThatCannotBeWrittenFailBeginWriting) {
  const std::string cases[] = {Path("missing/folder/x.wma"), dir_ /* a folder, not a file */};
  for (const std::string& path : cases) {
    wm::ComPtr<IWMWriter> writer;
    SaveSettings settings;
    // Naming the output succeeds even for a path that cannot be opened; the error first shows at
    // BeginWriting.
    ASSERT_EQ(ConfigureWriter(path, settings, writer), S_OK);
    EXPECT_TRUE(FAILED(writer->BeginWriting())) << path;
  }
}

TEST_F(WriterInterfaces, WideNamesAreOpenedAsGiven) {
  const std::u16string name = Wide(dir_) + u"/caf\u00e9 \u65e5\u672c.wma";
  SaveSettings settings;
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(Path("placeholder.wma"), settings, writer), S_OK);
  // Replaces the name given by ConfigureWriter; the last name set before BeginWriting is the one
  // used.
  ASSERT_EQ(writer->SetOutputFilename(W(name)), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  ASSERT_EQ(writer->EndWriting(), S_OK);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.wma"));
  // Setting a name creates nothing on disk, so the replaced one leaves no empty file.
  EXPECT_FALSE(std::filesystem::exists(Path("placeholder.wma")));
}

TEST_F(WriterInterfaces, FileSinkOpenNamesTheOutputLikeSetOutputFilename) {
  SaveSettings settings;
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(Path("placeholder.wma"), settings, writer), S_OK);
  wm::ComPtr<IWMWriterAdvanced> advanced;
  ASSERT_EQ(writer.queryTo(advanced), S_OK);
  wm::ComPtr<IWMWriterSink> sink;
  ASSERT_EQ(advanced->GetSink(0, sink.put()), S_OK);
  wm::ComPtr<IWMWriterFileSink> fileSink;
  ASSERT_EQ(sink.queryTo(fileSink), S_OK);
  // The string from Wide() ends with this statement, so the sink has to take over the name during
  // the call; BeginWriting uses it later.
  ASSERT_EQ(fileSink->Open(W(Wide(Path("sink.wma")))), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  ASSERT_EQ(writer->EndWriting(), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Path("sink.wma")));
}

// Attributes of every type round-trip through GetAttributeByName, at the
// whole file and at a stream.
TEST_F(WriterInterfaces, AttributesOfEveryTypeReadBackAsSet) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(Path("attr.wmv"), AudioVideo(), writer), S_OK);
  wm::ComPtr<IWMHeaderInfo> header;
  ASSERT_EQ(writer.queryTo(header), S_OK);
  const uint8_t dword[4] = {1, 2, 3, 4}, qword[8] = {1, 2, 3, 4, 5, 6, 7, 8}, word[2] = {9, 8}, boolean[4] = {1};
  const uint8_t binary[5] = {0, 0xFF, 0x10, 0, 7};
  const Attribute title = StringAttribute(u"Title", u"T");
  struct Case {
    WORD stream;
    std::u16string name;
    WMT_ATTR_DATATYPE type;
    std::vector<uint8_t> value;
  };
  const Case cases[] = {
      {0, u"Title", WMT_TYPE_STRING, title.value},       {0, u"MyDword", WMT_TYPE_DWORD, {dword, dword + 4}},
      {0, u"MyQword", WMT_TYPE_QWORD, {qword, qword + 8}}, {0, u"MyWord", WMT_TYPE_WORD, {word, word + 2}},
      {0, u"MyBool", WMT_TYPE_BOOL, {boolean, boolean + 4}}, {0, u"MyBinary", WMT_TYPE_BINARY, {binary, binary + 5}},
      {2, u"StreamDword", WMT_TYPE_DWORD, {dword, dword + 4}},
  };
  // Everything is set before anything is read, so each lookup has to pick its attribute out from
  // among the others.
  for (const Case& c : cases)
    ASSERT_EQ(header->SetAttribute(c.stream, W(c.name), c.type, c.value.data(), static_cast<WORD>(c.value.size())),
              S_OK);
  for (const Case& c : cases) {
    // GetAttributeByName takes stream and length by pointer, hence the local copies. The first
    // call, without a buffer, gives the length that sizes the buffer for the second.
    WORD stream = c.stream, length = 0;
    WMT_ATTR_DATATYPE type{};
    ASSERT_EQ(header->GetAttributeByName(&stream, W(c.name), &type, nullptr, &length), S_OK);
    std::vector<uint8_t> value(length);
    ASSERT_EQ(header->GetAttributeByName(&stream, W(c.name), &type, value.data(), &length), S_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(value, c.value);
    if (length > 0) {
      // One byte short must give the buffer error rather than a cut-off value.
      WORD small = static_cast<WORD>(length - 1);
      EXPECT_EQ(header->GetAttributeByName(&stream, W(c.name), &type, value.data(), &small), ASF_E_BUFFERTOOSMALL);
    }
  }
  // StreamDword was set on stream 2 only, and a lookup on stream 1 must not find it there.
  WORD stream = 1, length = 0;
  WMT_ATTR_DATATYPE type{};
  EXPECT_EQ(header->GetAttributeByName(&stream, W(u"StreamDword"), &type, nullptr, &length), ASF_E_NOTFOUND);
  WORD count = 0;
  EXPECT_EQ(header->GetAttributeCount(0, &count), S_OK);
  // Six of the seven cases were set on stream 0; the one on stream 2 is not counted with the
  // file's own.
  EXPECT_EQ(count, 6);
}

TEST_F(WriterInterfaces, AttributesThatCannotBeWrittenAreRefused) {
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(Path("refused.wmv"), AudioVideo(), writer), S_OK);
  wm::ComPtr<IWMHeaderInfo> header;
  ASSERT_EQ(writer.queryTo(header), S_OK);
  // Eight bytes cover the longest length in the table, so even a call that wrongly goes through
  // reads only valid memory.
  const uint8_t bytes[8] = {};
  struct Case {
    const char* what;
    WORD stream;
    std::u16string name;
    WMT_ATTR_DATATYPE type;
    WORD length;
  };
  const Case cases[] = {
      {"DWORD of 3 bytes", 0, u"A", WMT_TYPE_DWORD, 3}, {"QWORD of 4 bytes", 0, u"A", WMT_TYPE_QWORD, 4},
      {"string of odd length", 0, u"A", WMT_TYPE_STRING, 3}, {"empty name", 0, u"", WMT_TYPE_DWORD, 4},
      {"stream not in the profile", 9, u"A", WMT_TYPE_DWORD, 4}, {"unknown type", 0, u"A", WMT_ATTR_DATATYPE(42), 4},
      {"the file's own duration", 0, u"Duration", WMT_TYPE_QWORD, 8},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(FAILED(header->SetAttribute(c.stream, W(c.name), c.type, bytes, c.length))) << c.what;
  EXPECT_EQ(header->SetAttribute(0, W(u"A"), WMT_TYPE_DWORD, nullptr, 4), E_POINTER);

  // Once writing has begun the header is on disk.
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  // Two bytes are one whole UTF-16 character, so the length is acceptable and only the state of
  // the writer can cause the refusal.
  EXPECT_TRUE(FAILED(header->SetAttribute(0, W(u"Title"), WMT_TYPE_STRING, bytes, 2)));
  ASSERT_EQ(writer->EndWriting(), S_OK);
  EXPECT_TRUE(FAILED(header->SetAttribute(0, W(u"Title"), WMT_TYPE_STRING, bytes, 2)));
}

// A host that never feeds one of the streams does not stall the others.
TEST_F(WriterInterfaces, AStreamNeverFedDoesNotHoldUpTheFile) {
  const std::string file = Path("video-only.wmv");
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(ConfigureWriter(file, AudioVideo(), writer), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  // Times are in units of 100 ns. The last picture starts at 699 * 333333, about 23.3 s, and in
  // all that time the sound input gets nothing, so a writer that waited for sound would stall or
  // lose pictures.
  for (int i = 0; i < 700; ++i)
    ASSERT_EQ(WriteBytes(writer.get(), 1, PatternFrame(Layout::kRgb24, 160, 120, i), i * 333333LL), S_OK);
  ASSERT_EQ(writer->EndWriting(), S_OK);
  for (auto& s : interop::ProbeStreams(file)) {
    if (s["codec_type"] == "video") {
      EXPECT_EQ(s["nb_read_frames"], "700");
    }
  }
}

// A writer released without EndWriting still completes its file.
TEST_F(WriterInterfaces, ReleasingAWriterWhileWritingCompletesTheFile) {
  const std::string file = Path("released.wmv");
  {
    // The inner scope ends the writer's life before the file is probed.
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(ConfigureWriter(file, AudioVideo(), writer), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(WriteBytes(writer.get(), 1, PatternFrame(Layout::kRgb24, 160, 120, i), i * 333333LL), S_OK);
  }
  auto format = interop::ProbeFormat(file);
  // Ten pictures of 33.3333 ms make 0.3333 s. Leaving out the duration of the last one would give
  // 0.3 s, well outside the tolerance.
  EXPECT_NEAR(std::atof(format["duration"].c_str()), 10 * 0.0333333, 0.002);
}

}  // namespace

namespace {

// The queue in front of each stream's worker: a full queue holds the host
// back until the worker takes an item, which keeps memory flat however long
// the save; closing it lets the worker drain what is left.
TEST(WriterQueue, AFullQueueHoldsTheProducerUntilAnItemIsTaken) {
  // Two items of 10 bytes stay far below the byte limit of 1 << 20, so here it is the item count
  // that holds the producer.
  rt::BoundedQueue<int> queue(2, 1 << 20, std::chrono::milliseconds(5));
  ASSERT_TRUE(queue.Push(1, 10));
  ASSERT_TRUE(queue.Push(2, 10));
  std::atomic<bool> third{false};
  std::thread producer([&] {
    queue.Push(3, 10);
    third = true;
  });
  // If the producer starts late, the flag is still false and the check passes, so a slow machine
  // cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(third) << "the third item went in past the limit";
  int item = 0;
  ASSERT_TRUE(queue.Pop(item));
  EXPECT_EQ(item, 1);
  // Joining before Close() makes sure item 3 is in the queue; otherwise the close could come first
  // and the item be refused.
  producer.join();
  EXPECT_TRUE(third);
  queue.Close();
  // After Close() nothing more goes in, but items 2 and 3 still come out in order; Pop returns
  // false only once the queue is empty.
  EXPECT_FALSE(queue.Push(4, 10));
  ASSERT_TRUE(queue.Pop(item));
  EXPECT_EQ(item, 2);
  ASSERT_TRUE(queue.Pop(item));
  EXPECT_EQ(item, 3);
  EXPECT_FALSE(queue.Pop(item));
}

// The producer is woken in batches, not for every item taken: whatever
// held it back (items or bytes), it gets in while the consumer drains the
// queue, and the order holds.
TEST(WriterQueueThreads, AWaitingProducerGetsInWhileTheQueueDrains) {
  struct Case {
    size_t maxItems, maxBytes, itemBytes, lastBytes;
  };
  const Case cases[] = {
      {8, 1 << 20, 10, 10},    // held back by the item count
      {91, SIZE_MAX, 1, 1},    // a lane's queue
      {8, 1000, 100, 900},     // by bytes: fits only beside a few
      {8, 1000, 100, 5000},    // larger than the limit: only into an empty queue
  };
  // In the third case eight items of 100 bytes are waiting. The last one needs 900 of the 1000
  // bytes, so at least seven of the eight must be taken before it fits.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxItems << " items, " << c.maxBytes << " bytes, last " << c.lastBytes);
    rt::BoundedQueue<int> queue(c.maxItems, c.maxBytes);
    int queued = 0;
    // Fills up to whichever limit comes first and never blocks, since it pushes only what both
    // limits allow.
    while (queued < static_cast<int>(c.maxItems) && (queued + 1) * c.itemBytes <= c.maxBytes)
      ASSERT_TRUE(queue.Push(queued++, c.itemBytes));
    std::atomic<bool> in{false};
    // The thread reads queued by reference, which is sound because the main thread no longer
    // changes it once the filling loop is done.
    std::thread producer([&] {
      queue.Push(queued, c.lastBytes);
      in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(in);
    int item = 0;
    // Takes exactly the items of the filling loop. The producer may get in at some point during
    // this, but its item must stay behind them all.
    for (int expected = 0; expected < queued; ++expected) {
      ASSERT_TRUE(queue.Pop(item));
      EXPECT_EQ(item, expected);
    }
    producer.join();  // hangs here if the producer was never woken
    EXPECT_TRUE(in);
    ASSERT_TRUE(queue.Pop(item));
    EXPECT_EQ(item, queued);
  }
}

TEST(WriterQueue, BytesLimitTheQueueButOneItemAlwaysFits) {
  rt::BoundedQueue<int> queue(100, 1000);
  ASSERT_TRUE(queue.Push(1, 5000));  // larger than the limit, into an empty queue
  std::atomic<bool> second{false};
  std::thread producer([&] {
    // Ten bytes would fit an empty queue, but 5000 are already waiting against a limit of 1000, so
    // the push has to wait until that item is taken.
    queue.Push(2, 10);
    second = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second);
  int item = 0;
  ASSERT_TRUE(queue.Pop(item));
  producer.join();
  EXPECT_TRUE(second);
}

// The video lanes' one budget of waiting pictures: a taker held back while
// every place is out gets in once places come back (the wake-ups go in
// batches), and not before.
TEST(WriterQueueThreads, ATakerHeldByTheBudgetGetsInAsPlacesComeBack) {
  for (size_t most : {size_t{1}, size_t{5}, size_t{200}}) {
    SCOPED_TRACE(std::to_string(most) + " places");
    rt::WaitingBudget budget(most);
    // Uses up every place from this thread, so the taker's own Take() has none left.
    for (size_t i = 0; i < most; ++i) budget.Take();
    std::atomic<bool> in{false};
    std::thread taker([&] {
      budget.Take();
      in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(in) << "a place was taken past the budget";
    for (size_t i = 0; i < most; ++i) budget.Give();
    taker.join();  // hangs here if the taker was never woken
    EXPECT_TRUE(in);
    // Returns the place the taker got, which leaves the budget with as many places as it started
    // with.
    budget.Give();
  }
}

// A lane's next segment goes out only once every segment up to the one the
// lane had before is finished: segments finished out of order hold it back
// until the gap before them closes.
TEST(WriterQueueThreads, ASegmentWaitsUntilEverySegmentOfTheRoundBeforeIsFinished) {
  // Throws away whatever frames it is handed, as the test looks only at when WaitWithin returns.
  struct Sink final : rt::FrameSink {
    void Take(std::vector<rt::EncodedFrame>& frames) override { frames.clear(); }
  } sink;
  rt::SegmentSequencer sequencer(sink);
  std::atomic<bool> out{false};
  // Four lanes: segment 6 follows segment 2 on its lane.
  std::thread deliverer([&] {
    // With four lanes, segment 6 may go out once segments 0 to 6 - 4 = 2 are finished.
    sequencer.WaitWithin(6, 4);
    out = true;
  });
  // Segments 1 and 2 finish first on purpose: a sequencer that looked only at segment 2, or at the
  // highest number finished, would let segment 6 go too early.
  sequencer.Finish(1);
  sequencer.Finish(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(out) << "went out while segment 0 was unfinished";
  sequencer.Finish(0);  // 0, 1 and 2 are finished now
  deliverer.join();     // hangs here if the deliverer was never woken
  EXPECT_TRUE(out);
  // 5 - 4 = 1, and segments 0 and 1 are finished. The call runs on the test's own thread, where a
  // wrong wait would hang the test.
  sequencer.WaitWithin(5, 4);  // within reach already: returns at once
}

}  // namespace
