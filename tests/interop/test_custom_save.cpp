// Custom saves and the audio format query, through the exports and the
// built-in runtime, checked by independent readers.
#include "interop_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace interop;

namespace {

// Whether the file holds `text` as little-endian UTF-16 (ASCII text only).
bool FileContainsUtf16(const std::string& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string wide;
  // Each character gets a zero high byte, so "en-us" becomes the ten bytes 65 00 6E 00 2D 00 75 00
  // 73 00. No terminator is added, so the text is also found inside a longer string.
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return bytes.find(wide) != std::string::npos;
}

// Asks twice: a null array gives only the count, then an array of that many blocks is filled. Each
// block's size field is set before the second call, because the query uses it to decide how many
// bytes it may write there.
std::vector<AsfAudioDesc> QueryAll() {
  int count = 0;
  EXPECT_EQ(AsfQuerySupportAudioFormat(nullptr, &count), S_OK);
  // A negative count would turn into a huge unsigned length, so it becomes an empty list instead.
  std::vector<AsfAudioDesc> descs(count > 0 ? count : 0);
  for (auto& d : descs) {
    std::memset(&d, 0, sizeof d);
    d.size = sizeof d;
  }
  // A capacity of zero is an error for the query, so the second call is left out when there is
  // nothing to fill.
  if (count > 0) {
    EXPECT_EQ(AsfQuerySupportAudioFormat(descs.data(), &count), S_OK);
  }
  EXPECT_EQ(static_cast<size_t>(count), descs.size());
  return descs;
}

// A stereo format of the query at the given rate, nearest to the bit rate.
AsfAudioDesc PickFormat(const std::vector<AsfAudioDesc>& descs, DWORD rate, DWORD bitRate) {
  // Stays all zero when no entry has the wanted rate. Callers must check nSamplesPerSec before
  // they use the result.
  AsfAudioDesc best{};
  long bestDistance = -1;
  for (const auto& d : descs) {
    if (d.format.nSamplesPerSec != rate) continue;
    // Both rates are made signed first: as DWORDs, 48000 - 64000 would wrap to 4294951296 instead
    // of giving -16000.
    long distance = std::labs(static_cast<long>(d.bitRate) - static_cast<long>(bitRate));
    // A negative bestDistance means nothing is chosen yet. The strict comparison keeps the earlier
    // entry when two are equally near.
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = d;
    }
  }
  return best;
}

TEST(AudioFormatQuery, CountAndFillAgainstTheRealCodecs) {
  auto descs = QueryAll();
  ASSERT_FALSE(descs.empty());
  // insert reports false in its second member when the pair is already there, which is how a
  // repeated rate and bit rate shows up.
  std::set<std::pair<DWORD, DWORD>> pairs;
  for (const auto& d : descs) {
    EXPECT_EQ(d.size, sizeof(AsfAudioDesc));
    EXPECT_EQ(d.reserved, 0u);
    EXPECT_EQ(d.format.nChannels, 2);
    EXPECT_EQ(d.format.wBitsPerSample, 16);
    EXPECT_EQ(d.vbrEnabled, 0);
    EXPECT_GT(d.bitRate, 0u);
    EXPECT_TRUE(pairs.insert({d.format.nSamplesPerSec, d.bitRate}).second)
        << "duplicate " << d.format.nSamplesPerSec << " Hz " << d.bitRate << " bps";
  }

  const int n = static_cast<int>(descs.size());
  std::vector<AsfAudioDesc> buffer(n);
  // Fills the blocks with a known byte so that untouched memory can be told from written memory,
  // then puts back the size field, which the query reads.
  auto fillWith = [&](unsigned char byte, DWORD size) {
    std::memset(buffer.data(), byte, buffer.size() * sizeof(AsfAudioDesc));
    for (auto& d : buffer) d.size = size;
  };
  // Too small and negative capacities both report the needed count n, while zero is a plain
  // failure that leaves the count at 0.
  struct Case {
    const char* what;
    int capacity;
    HRESULT result;
    int countAfter;
    bool written;
  } cases[] = {
      {"exact capacity", n, S_OK, n, true},
      {"one too small", n - 1, TYPE_E_BUFFERTOOSMALL, n, false},
      {"zero", 0, E_FAIL, 0, false},
      {"negative", -1, TYPE_E_BUFFERTOOSMALL, n, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refilled for every case, since the first one writes real formats that would make the later
    // ones look written too.
    fillWith(0xEE, sizeof(AsfAudioDesc));
    int count = c.capacity;
    EXPECT_EQ(AsfQuerySupportAudioFormat(buffer.data(), &count), c.result);
    EXPECT_EQ(count, c.countAfter);
    EXPECT_EQ(buffer[0].format.nSamplesPerSec == descs[0].format.nSamplesPerSec, c.written);
  }

  // Short size fields take a prefix and leave the rest alone.
  fillWith(0xEE, 8);
  // Size 8 covers just the size and reserved fields, so reserved becomes 0 while wFormatTag keeps
  // 0xEEEE. Size 0 takes nothing, so even reserved keeps its fill, and the call still succeeds.
  buffer[1].size = 0;
  int count = n;
  ASSERT_EQ(AsfQuerySupportAudioFormat(buffer.data(), &count), S_OK);
  EXPECT_EQ(buffer[0].size, 8u);
  EXPECT_EQ(buffer[0].reserved, 0u);
  EXPECT_EQ(buffer[0].format.wFormatTag, 0xEEEE);
  EXPECT_EQ(buffer[1].reserved, 0xEEEEEEEEu);
}

class CustomSave : public ::testing::Test {
 protected:
  void SetUp() override { dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  // A failed test keeps its folder, so the file it wrote can be examined.
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }
  static AsfContentDesc Content() {
    AsfContentDesc c;
    // The whole block is zeroed because a test compares it with memcmp, which also sees the bytes
    // behind each text.
    std::memset(&c, 0, sizeof c);
    c.size = sizeof c;
    std::strcpy(c.title, "Custom title");
    std::strcpy(c.author, "An author");
    std::strcpy(c.copyright, "(c) 2026 asfsave");
    std::strcpy(c.description, "A moving pattern and a tone");
    std::strcpy(c.rating, "PG");
    return c;
  }
  std::string dir;
};

TEST_F(CustomSave, VideoFileHasTheDescribedStreamsAndHeader) {
  auto descs = QueryAll();
  AsfAudioDesc audioDesc = PickFormat(descs, 44100, 64000);
  ASSERT_EQ(audioDesc.format.nSamplesPerSec, 44100u);

  AsfVideoDesc videoDesc{};
  videoDesc.size = sizeof videoDesc;
  videoDesc.width = 320;
  videoDesc.height = 240;
  // Matches the 667334 units of 100 ns per frame given to the input type below: 10,000,000 /
  // 667334 is about 14.985.
  videoDesc.frameRate = 14.985;
  videoDesc.bitRate = 300000;
  videoDesc.aspectRatioX = 4;
  videoDesc.aspectRatioY = 3;
  VideoType video;
  MakeRgb24Type(video, 320, 240, 667334);  // the host's own 14.985 fps frames
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  AsfContentDesc content = Content();
  std::string file = dir + "/custom.wmv";

  AsfCustomParams params;
  // Members not set below stay null or zero.
  std::memset(&params, 0, sizeof params);
  std::strcpy(params.fileName, file.c_str());
  params.audioInputType = &audio.type;
  params.videoInputType = &video.type;
  params.audioDesc = &audioDesc;
  params.videoDesc = &videoDesc;
  params.contentDesc = &content;
  AsfSaver* save = SaveAsfStart3(&params);
  ASSERT_NE(save, nullptr);
  FeedResult fed = FeedSave(save, &video, audio, 3.0);
  EXPECT_EQ(fed.failedCalls, 0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  auto streams = ProbeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  const auto* v = StreamOfType(streams, "video");
  const auto* a = StreamOfType(streams, "audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->at("width"), "320");
  EXPECT_EQ(v->at("height"), "240");
  // Decoded pictures must equal the frames delivered, so a dropped or doubled frame fails here.
  EXPECT_EQ(std::stoi(v->at("nb_read_frames")), fed.videoFrames);
  EXPECT_EQ(a->at("sample_rate"), "44100");
  EXPECT_EQ(a->at("channels"), "2");
  // ffprobe turns the stream's RFC 1766 tag into its ISO 639-2 code; the tag
  // itself stands in the Language List as UTF-16 text.
  EXPECT_EQ(v->count("TAG:language") ? v->at("TAG:language") : "", "eng");
  EXPECT_EQ(a->count("TAG:language") ? a->at("TAG:language") : "", "eng");
  EXPECT_TRUE(FileContainsUtf16(file, "en-us"));

  auto tags = ExifTags(file);
  EXPECT_EQ(tags["Title"], "Custom title");
  EXPECT_EQ(tags["Author"], "An author");
  EXPECT_EQ(tags["Copyright"], "(c) 2026 asfsave");
  EXPECT_EQ(tags["Description"], "A moving pattern and a tone");
  EXPECT_EQ(tags["Rating"], "PG");
  EXPECT_EQ(tags["AspectRatioX"], "4");
  EXPECT_EQ(tags["AspectRatioY"], "3");

  AsfContentDesc back;
  std::memset(&back, 0, sizeof back);
  back.size = sizeof back;
  ASSERT_EQ(AsfGetAttributeFromFile(file.c_str(), &back), 1);
  // Compares every byte, so the reader must also leave the size as given and the space behind each
  // text zero.
  EXPECT_EQ(std::memcmp(&back, &content, sizeof back), 0);
  EXPECT_TRUE(HasTopLevelObject(file, kSimpleIndexGuid));
}

// The video pointers stay null, and one stream is expected. The input is 44100 Hz but the chosen
// format is 22050 Hz, so the sound has to be resampled on the way.
TEST_F(CustomSave, AudioOnlyFile) {
  auto descs = QueryAll();
  AsfAudioDesc audioDesc = PickFormat(descs, 22050, 32000);
  ASSERT_EQ(audioDesc.format.nSamplesPerSec, 22050u);
  AudioType audio;
  MakePcmType(audio, 44100, 2);
  std::string file = dir + "/custom.wma";
  AsfCustomParams params;
  std::memset(&params, 0, sizeof params);
  std::strcpy(params.fileName, file.c_str());
  params.audioInputType = &audio.type;
  params.audioDesc = &audioDesc;
  AsfSaver* save = SaveAsfStart3(&params);
  ASSERT_NE(save, nullptr);
  FeedSave(save, nullptr, audio, 2.0);
  ASSERT_EQ(SaveAsfEnd2(save), 1);

  auto streams = ProbeStreams(file);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("sample_rate"), "22050");
  EXPECT_NEAR(std::stod(ProbeFormat(file).at("duration")), 2.0, 0.15);
}

}  // namespace
