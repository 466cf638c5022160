// The writer given a profile whose video stream names WMV3: our own encoder
// writes it, of the profile the stream asks for, and what a player decodes
// from the file is, picture for picture, what the encoder core reconstructs
// from the same pictures at the same quantisers with key pictures at the same
// places; and the stream is the same whichever lanes coded it.
#include "bucket_check.h"
#include "interop_util.h"
#include "video_packets.h"
#include "writer_support.h"
#include "wmv3_header.h"

#include "runtime/codecs/codecs.h"
#include "runtime/codecs/cut_detector.h"
#include "runtime/codecs/wmv3/decision_hook.h"
#include "runtime/codecs/wmv3/wmv3_encoder.h"
#include "runtime/codecs/wmv3/wmv3_video_encoder.h"
#include "runtime/runtime_factories.h"
#include "runtime/writer/stream_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace writer_test;

namespace {

constexpr DWORD kWmv3 = 0x33564D57;  // 'WMV3'
constexpr int kWidth = 180;           // not whole macroblocks either way
constexpr int kHeight = 120;
constexpr int64_t kFrameTime = 333333;
constexpr int64_t kKeySpacing = 10000000;  // 1 s: a key picture every 30
constexpr int kSegmentFrames = 30;
constexpr int kShortPictures = 90;   // 3 s
constexpr int kLongPictures = 1800;  // a minute

// Packed I420 at kWidth x kHeight: a textured scene panning, grain on it, a
// flash at picture 17 and a cut to another scene at picture 44 (inside the
// second key interval, so a P picture follows a cut). From picture 90 on,
// phases of 5 s in turn: a still picture, noise, the first scene panning
// with a flash, and a cut to the second.
std::vector<uint8_t> ScenePicture(int n) {
  const int phase = n < kShortPictures ? -1 : (n - kShortPictures) / 150 % 4;
  const int phaseStart = n < kShortPictures ? 0 : n - (n - kShortPictures) % 150;
  if (phase == 0) n = phaseStart;  // the same picture throughout
  const int scene = phase < 0 ? (n < 44 ? 0 : 1) : phase == 3 ? 1 : 0;
  const bool flash = phase < 0 ? n == 17 : phase == 2 && n == phaseStart + 10;
  const bool noise = phase == 1;
  std::mt19937 rng(uint32_t(1000 + n));
  std::uniform_int_distribution<int> grain(-6, 6);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2);
  auto clip = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int sx = x + (scene ? -2 : 3) * n, sy = y + (scene ? 2 : 1) * n;
      double v = scene ? 90 + 60 * std::cos(sx / 5.0) * std::sin(sy / 7.0)
                       : 128 + 70 * std::sin(sx / 9.0) * std::cos(sy / 6.0) + (((sx / 8 + sy / 8) & 1) ? 30 : -30);
      if (flash) v = 235;
      if (noise) v = grain(rng) * 20 + 128;
      out[size_t(y) * kWidth + x] = clip(v + grain(rng));
    }
  uint8_t* u = out.data() + size_t(kWidth) * kHeight;
  uint8_t* v = u + size_t(kWidth / 2) * (kHeight / 2);
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      const size_t i = size_t(y) * (kWidth / 2) + x;
      u[i] = clip((scene ? 150 : 100) + ((x * 2 + y + n) % 40) - 20);
      v[i] = clip((scene ? 100 : 160) + ((x - y * 3 + 2 * n) % 30) - 15);
    }
  return out;
}

// The noise phase of the scenes from its first picture on.
std::vector<uint8_t> NoisePicture(int n) { return ScenePicture(kShortPictures + 150 + n % 150); }

VideoSettings Wmv3Video(const std::vector<Attribute>& properties) {
  VideoSettings video;
  video.fourcc = kWmv3;
  video.width = kWidth;
  video.height = kHeight;
  video.frameTime = kFrameTime;
  video.bitrate = 150000;
  video.keyFrameSpacing = kKeySpacing;
  video.properties = properties;
  return video;
}

Attribute ComplexityProfile(const std::u16string& text) { return StringAttribute(u"_DECODERCOMPLEXITYPROFILE", text); }

// What the writer's stream plan makes of a stream's properties.
bool PlannedSimple(const std::vector<Attribute>& properties) {
  std::vector<rt::StreamPlan> plans;
  EXPECT_EQ(rt::ReadProfileStreams(MakeProfile(std::nullopt, Wmv3Video(properties)).get(), plans), S_OK);
  return !plans.empty() && plans[0].video.simpleProfile;
}

// One picture as the reference encoder made it.
struct Reference {
  std::vector<uint8_t> data;
  bool key = false;
  std::vector<uint8_t> planes[3];  // the visible part of the reconstruction
};

// The core coding the same pictures as the writer's encoder does: each at
// the quantiser the file's picture carries (the rate control's choice), a
// fresh core at each key picture the writer asks for (the first of every key
// interval, and the cuts), none added by counting.
// A predicted picture the encoder skipped whole is coded so here too, a key
// picture at the coarsest quantiser that the file does not carry as the
// core codes it is coded again as its DC alone (beyond the coarsest; counted
// in `dcAlone`), and each key picture's header carries the fullness the
// file's does. A predicted picture at the uniform PQINDEX 31 that the file
// does not carry as the core codes it is coded again (the core replayed from
// its key picture) with its vectors alone, as the encoder codes one beyond
// the coarsest quantiser (counted in `vectorsAlone`).
class SkipEverything final : public rt::wmv3::DecisionHook {
 public:
  void Macroblock(int, int, rt::wmv3::MbDecision& decision) override { decision.mode = rt::wmv3::MbMode::kSkip; }
};

class VectorsAlone final : public rt::wmv3::DecisionHook {
 public:
  void Macroblock(int, int, rt::wmv3::MbDecision& decision) override {
    if (decision.mode == rt::wmv3::MbMode::kIntra) decision.mode = rt::wmv3::MbMode::kInter;
    decision.residual = false;
  }
};

std::vector<Reference> ReferenceStream(bool simple, int pictures, const std::vector<int>& quantisers,
                                       const std::vector<bool>& skippedWhole,
                                       const std::vector<std::vector<uint8_t>>& packets,
                                       std::vector<uint8_t> (*picturesOf)(int), int& dcAlone,
                                       int& vectorsAlone) {
  dcAlone = 0;
  vectorsAlone = 0;
  rt::VideoEncoderConfig config;
  config.fourcc = kWmv3;
  config.width = kWidth;
  config.height = kHeight;
  config.bitrate = 150000;
  config.avgTimePerFrame = kFrameTime;
  rt::wmv3::EncoderSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.pqIndex = rt::Wmv3QuantiserFor(config);
  settings.simpleProfile = simple;
  settings.explicitQuantizer = true;
  settings.keyInterval = INT_MAX;
  std::vector<Reference> out;
  std::unique_ptr<rt::wmv3::Encoder> core;
  // The writer codes a key frame at each segment's start and at each cut it
  // finds in the pictures.
  rt::CutDetector cuts(kWidth, kHeight);
  // How each picture since the last key picture was coded, to replay them.
  enum class Coded { kAsChosen, kSkippedWhole, kVectorsAlone, kDcAlone };
  std::vector<Coded> how(size_t(pictures), Coded::kAsChosen);
  int lastKey = 0;
  SkipEverything skip;
  VectorsAlone vectors;
  auto codeOne = [&](int m, bool key, rt::wmv3::EncodedPicture& coded) {
    const std::vector<uint8_t> picture = picturesOf(m);
    const wmv3_test::PictureQuantiser q = wmv3_test::QuantiserOf(packets[size_t(m)]);
    core->SetQuantiser(q.pqIndex, q.halfQp, q.nonUniform);
    core->SetBufferFullness(std::max(wmv3_test::BufferFullnessOf(packets[size_t(m)]), 0));
    core->SetIntraDcOnly(how[size_t(m)] == Coded::kDcAlone);
    const uint8_t* planes[3] = {picture.data(), picture.data() + kWidth * kHeight,
                                picture.data() + kWidth * kHeight * 5 / 4};
    const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    rt::wmv3::DecisionHook* hook = nullptr;
    if (how[size_t(m)] == Coded::kSkippedWhole) hook = &skip;
    if (how[size_t(m)] == Coded::kVectorsAlone) hook = &vectors;
    core->Encode(planes, strides, key, hook, coded);
    core->SetIntraDcOnly(false);
  };
  for (int n = 0; n < pictures; ++n) {
    const std::vector<uint8_t> picture = picturesOf(n);
    const bool atCut = cuts.IsCut(picture.data(), kWidth);
    const bool key = n % kSegmentFrames == 0 || atCut;
    if (key) core = rt::wmv3::Encoder::Create(settings);
    if (key) lastKey = n;
    if (!core || size_t(n) >= quantisers.size() || size_t(n) >= skippedWhole.size() ||
        size_t(n) >= packets.size())
      return {};
    const wmv3_test::PictureQuantiser q = wmv3_test::QuantiserOf(packets[size_t(n)]);
    const uint8_t* planes[3] = {picture.data(), picture.data() + kWidth * kHeight,
                                picture.data() + kWidth * kHeight * 5 / 4};
    const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    rt::wmv3::EncodedPicture coded;
    if (skippedWhole[size_t(n)]) how[size_t(n)] = Coded::kSkippedWhole;
    codeOne(n, key, coded);
    if (!key && !skippedWhole[size_t(n)] && q.pqIndex == 31 && !q.nonUniform && coded.data != packets[size_t(n)]) {
      how[size_t(n)] = Coded::kVectorsAlone;
      core = rt::wmv3::Encoder::Create(settings);
      for (int m = lastKey; m <= n; ++m) codeOne(m, m == lastKey, coded);
      ++vectorsAlone;
    }
    if (key && q.pqIndex == 31 && !q.nonUniform && coded.data != packets[size_t(n)]) {
      core = rt::wmv3::Encoder::Create(settings);
      core->SetQuantiser(31, false, false);
      core->SetBufferFullness(std::max(wmv3_test::BufferFullnessOf(packets[size_t(n)]), 0));
      core->SetIntraDcOnly(true);
      core->Encode(planes, strides, key, nullptr, coded);
      core->SetIntraDcOnly(false);
      how[size_t(n)] = Coded::kDcAlone;
      ++dcAlone;
    }
    Reference ref;
    ref.data = std::move(coded.data);
    ref.key = coded.key;
    const rt::wmv3::Frame& recon = core->Reconstruction();
    const std::vector<uint8_t>* source[3] = {&recon.y, &recon.u, &recon.v};
    for (int p = 0; p < 3; ++p) {
      const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
      const int stride = p ? recon.ChromaStride() : recon.LumaStride();
      for (int y = 0; y < h; ++y)
        ref.planes[p].insert(ref.planes[p].end(), source[p]->begin() + ptrdiff_t(y) * stride,
                             source[p]->begin() + ptrdiff_t(y) * stride + w);
    }
    out.push_back(std::move(ref));
  }
  return out;
}

TEST(WriterWmv3, TheStreamAsksForSimpleByItsComplexityProfileExactly) {
  struct Case {
    const char* what;
    std::vector<Attribute> properties;
    bool simple;
  };
  Attribute unterminated{u"_DECODERCOMPLEXITYPROFILE", WMT_TYPE_STRING, {'S', 0, 'P', 0}};
  Attribute asDword = DwordAttribute(u"_DECODERCOMPLEXITYPROFILE", 0x00500053);  // "SP" as bytes, not text
  Attribute oddBytes{u"_DECODERCOMPLEXITYPROFILE", WMT_TYPE_STRING, {'S', 0, 'P'}};
  const Case cases[] = {
      {"no vault", {}, false},
      {"a vault without the property", {StringAttribute(u"_VBRENABLED", u"")}, false},
      {"SP", {ComplexityProfile(u"SP")}, true},
      {"SP without its terminator", {unterminated}, true},
      {"MP", {ComplexityProfile(u"MP")}, false},
      {"lower case", {ComplexityProfile(u"sp")}, false},
      {"SP and more", {ComplexityProfile(u"SPX")}, false},
      {"empty text", {ComplexityProfile(u"")}, false},
      {"a long text", {ComplexityProfile(std::u16string(200, u'S'))}, false},
      {"a DWORD", {asDword}, false},
      {"half a character more", {oddBytes}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlannedSimple(c.properties), c.simple) << c.what;
}

// The custom save asks the codec information for this name first, so it is
// listed first, with formats, ahead of WMV8.
TEST(WriterWmv3, TheCodecIsListedFirstOfTheVideoCodecs) {
  const rt::CodecDesc* byFourcc = rt::FindCodecByFourcc(kWmv3);
  ASSERT_NE(byFourcc, nullptr);
  EXPECT_EQ(rt::FindCodecBySubtype(WMMEDIASUBTYPE_WMV3), byFourcc);
  EXPECT_EQ(byFourcc->name, u"Windows Media Video 9");
  EXPECT_TRUE(byFourcc->listed);
  EXPECT_FALSE(byFourcc->formats.empty());
  ASSERT_FALSE(rt::CodecsOf(WMMEDIATYPE_Video).empty());
  EXPECT_EQ(&rt::CodecsOf(WMMEDIATYPE_Video)[0], byFourcc);
  // So does the codec information the custom save chooses from.
  wm::ComPtr<IWMProfileManager> manager;
  ASSERT_EQ(rt::CreateProfileManager(manager.put()), S_OK);
  wm::ComPtr<IWMCodecInfo3> info;
  ASSERT_EQ(manager.queryTo(info), S_OK);
  DWORD count = 0;
  ASSERT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Video, &count), S_OK);
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < count; ++i) {
    WCHAR name[64] = {};
    DWORD length = 64;
    ASSERT_EQ(info->GetCodecName(WMMEDIATYPE_Video, i, name, &length), S_OK);
    names.emplace_back(reinterpret_cast<const char16_t*>(name));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Windows Media Video 9", u"Windows Media Video 8",
                                                u"Windows Media Video 7"}));
  // Each of its formats opens our encoder, whose stream carries the
  // sequence header as its extra bytes.
  DWORD formats = 0;
  ASSERT_EQ(info->GetCodecFormatCount(WMMEDIATYPE_Video, 0, &formats), S_OK);
  EXPECT_EQ(formats, DWORD(byFourcc->formats.size()));
  for (DWORD f = 0; f < formats; ++f) {
    wm::ComPtr<IWMStreamConfig> config;
    ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 0, f, config.put()), S_OK);
    wm::ComPtr<IWMMediaProps> props;
    ASSERT_EQ(config.queryTo(props), S_OK);
    DWORD size = 0;
    ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data()), &size), S_OK);
    const WM_MEDIA_TYPE& type = *reinterpret_cast<const WM_MEDIA_TYPE*>(bytes.data());
    EXPECT_TRUE(IsEqualGuid(type.subtype, WMMEDIASUBTYPE_WMV3));
    ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* video = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(video->bmiHeader.biCompression, kWmv3);
    EXPECT_EQ(type.cbFormat - sizeof(VIDEOINFOHEADER), 4u) << "format " << f;
  }
}

TEST(WriterWmv3, OddSizesAreRefusedCleanly) {
  for (const auto& [w, h] : {std::pair{181, 120}, {180, 121}}) {
    VideoSettings video = Wmv3Video({ComplexityProfile(u"SP")});
    video.width = w;
    video.height = h;
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
    EXPECT_EQ(writer->SetProfile(MakeProfile(AudioSettings{}, video).get()), E_INVALIDARG) << w << "x" << h;
    DWORD inputs = 0;
    EXPECT_TRUE(FAILED(writer->GetInputCount(&inputs)));
    rt::VideoEncoderConfig config;
    config.fourcc = kWmv3;
    config.width = w;
    config.height = h;
    config.bitrate = 150000;
    config.avgTimePerFrame = kFrameTime;
    std::unique_ptr<rt::VideoEncoder> encoder;
    EXPECT_EQ(rt::VideoEncoder::Create(config, encoder), E_INVALIDARG) << w << "x" << h;
    EXPECT_EQ(encoder, nullptr);
  }
}

// A save of I420 pictures with a cut, a flash and grain, over one and two
// lanes, of either profile, their encoders on one thread or several; and a
// minute of still pictures, noise, flashes and cuts.
TEST(WriterWmv3, WhatThePlayerDecodesIsTheCoresReconstruction) {
  struct Case {
    int lanes;
    bool simple;
    int pictures;
    DWORD bitrate = 150000;
    // Noise at a rate whose bucket has no room for a key picture of it even
    // at the coarsest quantiser: each key picture sends its DC alone.
    bool noise = false;
    int pictureThreads = 1;  // each lane's encoder's
  };
#ifdef ASFSAVE_SANITIZED_BUILD
  const Case cases[] = {{2, true, kShortPictures}, {2, false, kShortPictures, 10000, true, 3}};
#else
  const Case cases[] = {{1, true, kShortPictures},
                        {2, true, kShortPictures},
                        {1, true, kShortPictures, 150000, false, 4},
                        {1, false, kShortPictures},
                        {2, false, kShortPictures},
                        {2, false, kShortPictures, 150000, false, 3},
                        {3, false, kLongPictures, 150000, false, 2},
                        {2, false, kShortPictures, 10000, true},
                        {1, false, kShortPictures, 10000, true, 4}};
#endif
  const std::string dir = interop::TempDir("writer-wmv3");
  // The packets of the first case of each profile, length and content.
  std::map<std::tuple<bool, int, bool>, std::vector<std::vector<uint8_t>>> firstOfProfile;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lanes) + " lanes of " + std::to_string(c.pictureThreads) + " threads, " +
                 (c.simple ? "Simple" : "Main") + ", " + std::to_string(c.pictures) + " pictures" +
                 (c.noise ? " of noise" : ""));
    std::vector<uint8_t> (*picturesOf)(int) = c.noise ? NoisePicture : ScenePicture;
    const int pictures = c.pictures;
    SaveSettings settings;
    settings.video = Wmv3Video(c.simple ? std::vector<Attribute>{ComplexityProfile(u"SP")} : std::vector<Attribute>{});
    settings.videoLayout = Layout::kI420;
    settings.video->bitrate = c.bitrate;
    settings.videoLanes = c.lanes;
    settings.videoPictureThreads = c.pictureThreads;
    settings.seconds = pictures * kFrameTime / 1e7;
    settings.videoFrames = picturesOf;
    const std::string file = dir + "/wmv3-" + std::to_string(c.lanes) + "x" + std::to_string(c.pictureThreads) +
                             (c.simple ? "-sp-" : "-mp-") +
                             std::to_string(pictures) + (c.noise ? "-noise" : "") + ".wmv";
    const SaveResult result = RunSave(file, settings);
    ASSERT_EQ(result.begin, S_OK);
    ASSERT_EQ(result.end, S_OK);
    ASSERT_EQ(result.failedWrites, 0);
    ASSERT_EQ(result.videoFrames, pictures);

    const auto streams = interop::ProbeStreams(file);
    const auto* video = interop::StreamOfType(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("codec_name"), "wmv3");
    ASSERT_EQ(video->count("profile"), 1u);
    EXPECT_EQ(video->at("profile"), c.simple ? "Simple" : "Main");

    const interop::VideoPackets got = interop::DecodeVideoPackets(file, interop::VideoDetail::kBytesAndPlanes);
    ASSERT_EQ(got.problem, "");
    ASSERT_EQ(got.codecName, "wmv3");
    EXPECT_EQ(got.width, kWidth);
    EXPECT_EQ(got.height, kHeight);
    // PROFILE, the top two bits of the sequence header: 0 Simple, 1 Main.
    ASSERT_EQ(got.extradata.size(), 4u);
    EXPECT_EQ(got.extradata[0] >> 6, c.simple ? 0 : 1);
    ASSERT_EQ(got.packets.size(), size_t(pictures));
    std::vector<int> quantisers;
    for (const interop::VideoPacket& packet : got.packets) quantisers.push_back(wmv3_test::PqIndexOf(packet.data));
    // A predicted picture at the coarsest quantiser that shows the picture
    // before it again was skipped whole.
    std::vector<bool> skippedWhole(size_t(pictures), false);
    for (int n = 1; n < pictures; ++n) {
      bool same = got.packets[size_t(n)].problem.empty();
      for (int p = 0; p < 3; ++p) same = same && got.packets[size_t(n)].planes[p] == got.packets[size_t(n - 1)].planes[p];
      skippedWhole[size_t(n)] = !got.packets[size_t(n)].key && quantisers[size_t(n)] == 31 && same;
    }
    const int skipped = static_cast<int>(std::count(skippedWhole.begin(), skippedWhole.end(), true));
    RecordProperty("skipped_whole", skipped);
    std::vector<std::vector<uint8_t>> packets;
    for (const interop::VideoPacket& packet : got.packets) packets.push_back(packet.data);
    int dcAlone = 0, vectorsAlone = 0;
    const std::vector<Reference> reference =
        ReferenceStream(c.simple, pictures, quantisers, skippedWhole, packets, picturesOf, dcAlone, vectorsAlone);
    ASSERT_EQ(reference.size(), size_t(pictures));
    RecordProperty("key_dc_alone", dcAlone);
    RecordProperty("vectors_alone", vectorsAlone);
    // The noise's bucket has room for no key picture but its DC, nor for
    // most of its predicted pictures; the others' for every key picture.
    if (c.noise) {
      EXPECT_EQ(dcAlone, (pictures + kSegmentFrames - 1) / kSegmentFrames);
      EXPECT_GT(skipped, pictures / 2);
    } else {
      EXPECT_EQ(dcAlone, 0);
    }
    // Each segment's key picture carries the planned tenth of the buffer
    // (in 128ths), a cut's what the plan holds before it.
    for (int n = 0; n < pictures; ++n) {
      const int fullness = wmv3_test::BufferFullnessOf(packets[size_t(n)]);
      if (!got.packets[size_t(n)].key) continue;
      EXPECT_GE(fullness, 0) << n;
      if (n % kSegmentFrames == 0) {
        EXPECT_EQ(fullness, 12) << n;
      }
    }
    // However many lanes and threads coded it, the stream is the same.
    std::vector<std::vector<uint8_t>>& first = firstOfProfile[{c.simple, c.pictures, c.noise}];
    if (first.empty()) {
      for (const interop::VideoPacket& packet : got.packets) first.push_back(packet.data);
    } else {
      for (int n = 0; n < pictures; ++n) EXPECT_EQ(got.packets[size_t(n)].data, first[size_t(n)]) << "picture " << n;
    }
    for (int n = 0; n < pictures; ++n) {
      SCOPED_TRACE("picture " + std::to_string(n));
      const interop::VideoPacket& packet = got.packets[n];
      EXPECT_EQ(packet.ptsMs, n * kFrameTime / 10000);  // the file's milliseconds
      EXPECT_EQ(packet.key, reference[n].key);
      EXPECT_EQ(packet.data, reference[n].data);
      ASSERT_EQ(packet.problem, "");
      for (int p = 0; p < 3; ++p) ASSERT_EQ(packet.planes[p], reference[n].planes[p]) << "plane " << p;
    }
    // The declared bucket holds, the minute's noise included: beyond the
    // coarsest quantiser the encoder skips predicted pictures whole.
    const bucket::FileCheck checked = bucket::CheckFile(file);
    ASSERT_TRUE(checked.ok) << checked.error;
    ASSERT_TRUE(checked.FirstVideo());
    RecordProperty("excess_permille", static_cast<int>(checked.FirstVideo()->replay.excess * 1000));
    EXPECT_LE(checked.FirstVideo()->replay.excess, 0.05) << Describe(*checked.FirstVideo());
    // A key picture starts every key interval.
    for (int n = 0; n < pictures; n += kSegmentFrames) EXPECT_TRUE(got.packets[n].key) << n;
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
