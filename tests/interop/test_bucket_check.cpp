// The bucket checker judges the rate control, so it is checked itself: its
// bucket on sequences of known fullness; its reading of a small file of
// known objects (fragments across packets, a fragment without its start,
// times less the preroll, the declared rate and window in the Header
// Extension ahead of the Stream Properties); every cut and every changed
// byte of that file; and the same objects as ffprobe reads, on the shared
// samples and on the writer's own files.
#include "bucket_check.h"

#include "reader_util.h"
#include "runtime/asf/asf_guids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <tuple>

using namespace readertest;

namespace {

TEST(BucketReplay, FullnessOfKnownSequences) {
  // 8000 bit/s over 1000 ms: a bucket of 1000 bytes.
  struct Case {
    const char* what;
    std::vector<bucket::MediaObject> objects;
    double windowMs;
    double worst, excess;
  } cases[] = {
      {"nothing to replay", {}, 1000, 0, 0},
      {"one object the size of the bucket", {{0, 1000}}, 1000, 1, 0},
      {"two at one time go over it", {{0, 1000}, {0, 500}}, 1000, 1.5, 0.5},
      {"it drains at the rate between times", {{0, 1000}, {500, 500}}, 1000, 1, 0},
      {"a long pause leaves it empty, not in credit", {{0, 100}, {10000, 1000}, {10000, 500}}, 1000, 1.5, 0.5},
      {"an earlier time after a later one drains nothing", {{1000, 1000}, {0, 500}}, 1000, 1.5, 0.5},
      {"a bucket of no size overflows at once", {{0, 1}}, 0, INFINITY, INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bucket::Replay r = bucket::ReplayBucket(c.objects, 8000, c.windowMs);
    EXPECT_DOUBLE_EQ(r.worstFullness, c.worst);
    EXPECT_DOUBLE_EQ(r.excess, c.excess);
  }
}

Bytes ExtendedStreamPropertiesObject(uint16_t number, uint32_t bitrate, uint32_t bufferMs, uint32_t fullnessMs,
                                     uint64_t frameTime) {
  return Object(asf::kExtendedStreamPropertiesObject,
                Concat({U64(0), U64(0), U32(bitrate), U32(bufferMs), U32(fullnessMs), U32(bitrate), U32(bufferMs),
                        U32(fullnessMs), U32(0), U32(0), U16(number), U16(0), U64(frameTime), U16(0), U16(0)}));
}

Bytes StreamBitratePropertiesObject(const std::vector<std::pair<uint16_t, uint32_t>>& rates) {
  Bytes body = U16(static_cast<uint16_t>(rates.size()));
  for (auto [number, rate] : rates) body = Concat({body, U16(number), U32(rate)});
  return Object(asf::kStreamBitratePropertiesObject, body);
}

constexpr uint32_t kPacket = 200;
constexpr uint64_t kPrerollMs = 3000;

// Sound on stream 1 (no extended properties), pictures on stream 2: a key
// picture of 300 bytes over two packets, one of 100 bytes, and the end of
// a picture whose start is not in the file.
Bytes KnownFile() {
  const Bytes header = HeaderObject({
      FilePropertiesObject(kPacket, 3, 2, kPrerollMs),
      HeaderExtensionObject({ExtendedStreamPropertiesObject(2, 64000, 2000, 2000, 333333)}),
      StreamPropertiesObject(1, asf::kAudioMedia),
      StreamPropertiesObject(2, asf::kVideoMedia),
      StreamBitratePropertiesObject({{1, 32000}, {2, 64000}}),
  });
  const std::vector<Bytes> packets = {
      MultiplePayloadPacket(kPacket, {{2, true, 0, 0, 300, 3000, 150}}),
      MultiplePayloadPacket(kPacket, {{2, true, 0, 150, 300, 3000, 150}}),
      MultiplePayloadPacket(kPacket, {{1, true, 7, 0, 40, 3010, 40},
                                      {2, false, 1, 0, 100, 3033, 100}}),
      MultiplePayloadPacket(kPacket, {{2, false, 9, 60, 120, 3066, 60}, {1, true, 8, 0, 40, 3056, 40}}),
  };
  return Concat({header, DataObject(kPacket, packets)});
}

TEST(BucketCheck, ReadsTheDeclarationsAndRebuildsWholeObjects) {
  const bucket::FileCheck file = bucket::CheckBytes(KnownFile());
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.prerollMs, kPrerollMs);
  EXPECT_EQ(file.maxBitrate, 128000u);
  EXPECT_EQ(file.packets, 4u);
  ASSERT_EQ(file.streams.size(), 2u);

  const bucket::StreamCheck* video = file.Stream(2);
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->video);
  EXPECT_TRUE(video->hasExtendedProperties);
  EXPECT_EQ(video->declaredBitrate, 64000u);
  EXPECT_EQ(video->windowMs, 2000u);
  EXPECT_EQ(video->initialFullnessMs, 2000u);
  EXPECT_EQ(video->bitratePropertiesRate, 64000u);
  ASSERT_EQ(video->objects.size(), 2u);
  EXPECT_EQ(std::make_tuple(video->objects[0].timeMs, video->objects[0].size, video->objects[0].keyFrame),
            std::make_tuple(int64_t{0}, 300u, true));
  EXPECT_EQ(std::make_tuple(video->objects[1].timeMs, video->objects[1].size, video->objects[1].keyFrame),
            std::make_tuple(int64_t{33}, 100u, false));
  EXPECT_EQ(video->incompleteObjects, 1);
  EXPECT_EQ(video->bytes, 400u);
  EXPECT_NEAR(video->carriedBitrate, 8 * 400 / 0.066, 1);
  // The key picture's 2400 bits in a bucket of 128000, drained before the next.
  EXPECT_NEAR(video->replay.worstFullness, 2400.0 / 128000, 1e-9);
  EXPECT_EQ(video->replay.excess, 0);

  const bucket::StreamCheck* sound = file.Stream(1);
  ASSERT_TRUE(sound);
  EXPECT_TRUE(sound->audio);
  EXPECT_FALSE(sound->hasExtendedProperties);
  EXPECT_EQ(sound->declaredBitrate, 32000u) << "the Stream Bitrate Properties' rate stands in";
  EXPECT_EQ(sound->objects.size(), 2u);
  EXPECT_EQ(sound->incompleteObjects, 0);
}

// A packet of one payload, compressed: whole objects of 10 and 20 bytes
// behind one payload header, their times 5 ms apart from its time.
TEST(BucketCheck, CompressedPayloadsAreWholeObjects) {
  Bytes run = {10};
  run.resize(1 + 10, 0xCD);
  run.push_back(20);
  run.resize(run.size() + 20, 0xCD);
  // Error correction (2 bytes); one payload, padding as a WORD; replicated
  // data BYTE, offset DWORD, object number BYTE, stream BYTE; padding, send
  // time, duration; stream 1, object 4, time 3100 ms, compressed, step 5.
  constexpr size_t kParsing = 3 + 1 + 1 + 2 + 4 + 2, kPayloadHeader = 1 + 1 + 4 + 1 + 1;
  const uint16_t padding = static_cast<uint16_t>(kPacket - kParsing - kPayloadHeader - run.size());
  const Bytes packet = Concat({Bytes{0x82, 0, 0, 0x10, 0x5D}, U16(padding), U32(0), U16(0), Bytes{0x81, 4}, U32(3100),
                               Bytes{1, 5}, run});
  const Bytes bytes = Concat({HeaderObject({FilePropertiesObject(kPacket, 1, 2, kPrerollMs),
                                            StreamPropertiesObject(1, asf::kAudioMedia)}),
                              DataObject(kPacket, {packet})});
  const bucket::FileCheck file = bucket::CheckBytes(bytes);
  ASSERT_TRUE(file.ok) << file.error;
  ASSERT_TRUE(file.Stream(1));
  const std::vector<bucket::MediaObject>& objects = file.Stream(1)->objects;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(std::make_tuple(objects[0].timeMs, objects[0].size), std::make_tuple(int64_t{100}, 10u));
  EXPECT_EQ(std::make_tuple(objects[1].timeMs, objects[1].size), std::make_tuple(int64_t{105}, 20u));
  EXPECT_EQ(file.Stream(1)->incompleteObjects, 0);
}

TEST(BucketCheck, EveryCutAndEveryChangedByteIsReadWithinTheFile) {
  const Bytes good = KnownFile();
  for (size_t length = 0; length < good.size(); ++length) {
    const bucket::FileCheck cut = bucket::CheckBytes(Bytes(good.begin(), good.begin() + length));
    EXPECT_FALSE(cut.ok) << "cut at " << length;
    EXPECT_FALSE(cut.error.empty()) << "cut at " << length;
  }
  for (size_t at = 0; at < good.size(); ++at)
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
      Bytes changed = good;
      changed[at] = value;
      const bucket::FileCheck file = bucket::CheckBytes(changed);
      EXPECT_TRUE(file.ok || !file.error.empty()) << "byte " << at;
    }
}

// (ASF stream number, time in ms, bytes) of every packet ffprobe reads, its
// streams numbered as the file's Stream Properties Objects come; false when ffprobe complained or gave a
// packet without a time.
using Objects = std::vector<std::tuple<int, int64_t, uint32_t>>;
bool FfprobeObjects(const std::string& path, const std::vector<int>& numbers, Objects& out) {
  std::string text;
  if (RunCommand("ffprobe -v error -show_entries packet=stream_index,pts,size -of csv=p=0 " + Quote(path) + " 2>&1",
                 &text) != 0)
    return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    unsigned index = 0, size = 0;
    long long pts = 0;
    char end = 0;
    // A line of another form is a complaint (or a time ffprobe has not).
    if (std::sscanf(line.c_str(), "%u,%lld,%u%c", &index, &pts, &size, &end) != 3 || index >= numbers.size())
      return false;
    out.emplace_back(numbers[index], pts, size);
  }
  std::sort(out.begin(), out.end());
  return true;
}

Objects OursOf(const bucket::FileCheck& file, std::vector<int>& numbers) {
  Objects ours;
  for (const bucket::StreamCheck& s : file.streams) {
    if (s.propertiesOrder >= 0) {
      if (numbers.size() <= static_cast<size_t>(s.propertiesOrder)) numbers.resize(s.propertiesOrder + 1, -1);
      numbers[s.propertiesOrder] = s.number;
    }
    for (const bucket::MediaObject& o : s.objects) ours.emplace_back(s.number, o.timeMs, o.size);
  }
  std::sort(ours.begin(), ours.end());
  return ours;
}

TEST(BucketCheck, SamplesReadAsFfprobeReadsThemOrGiveAnError) {
  const std::vector<std::string> samples = SampleFiles();
  if (samples.empty()) GTEST_SKIP() << "no shared samples";
  int compared = 0;
  for (const std::string& path : samples) {
    SCOPED_TRACE(BaseName(path));
    const bucket::FileCheck file = bucket::CheckFile(path);
    if (!file.ok) {
      EXPECT_FALSE(file.error.empty());
      continue;
    }
    std::vector<int> numbers;
    const Objects ours = OursOf(file, numbers);
    Objects theirs;
    if (!FfprobeObjects(path, numbers, theirs)) continue;  // ffprobe's own trouble with a broken file
    EXPECT_EQ(ours, theirs);
    ++compared;
  }
  EXPECT_GE(compared, 8) << "most samples are plain files ffprobe reads";
  for (const char* broken : {"empty_file.wma", "invalid_file.asf"}) {
    const bucket::FileCheck file = bucket::CheckFile(SamplesDir() + "/" + broken);
    EXPECT_FALSE(file.ok) << broken;
    EXPECT_FALSE(file.error.empty()) << broken;
  }
}

TEST(BucketCheck, TheWritersFilesReadAsFfprobeReadsThem) {
  const std::string dir = TempDir("bucket-writer");
  // Sound and small pictures; sound and pictures in fragments over packets.
  for (DWORD profile : {0u, 10u}) {
    SCOPED_TRACE(profile);
    const std::string path = dir + "/profile" + std::to_string(profile) + ".wmv";
    ASSERT_EQ(WriteRuntimeFile(path, profile, 2.0), S_OK);
    const bucket::FileCheck file = bucket::CheckFile(path);
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_TRUE(file.FirstVideo());
    EXPECT_TRUE(file.FirstVideo()->hasExtendedProperties);
    EXPECT_GT(file.FirstVideo()->declaredBitrate, 0u);
    EXPECT_GT(file.FirstVideo()->windowMs, 0u);
    for (const bucket::StreamCheck& s : file.streams) EXPECT_EQ(s.incompleteObjects, 0) << "stream " << s.number;
    std::vector<int> numbers;
    const Objects ours = OursOf(file, numbers);
    Objects theirs;
    ASSERT_TRUE(FfprobeObjects(path, numbers, theirs));
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
