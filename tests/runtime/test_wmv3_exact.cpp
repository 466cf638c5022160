// Our WMV3 encoder core against libavcodec's decoder: every picture decodes
// without an error or concealment and equals the encoder's own
// reconstruction, byte for byte, so the two never drift apart.
#include "runtime/codecs/av_handles.h"
#include "runtime/codecs/wmv3/wmv3_encoder.h"
#include "runtime/codecs/wmv3/wmv3_video_encoder.h"
#include "wmv3_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
}

namespace {

using rt::wmv3::CodeTable;
using rt::wmv3::Encoder;
using rt::wmv3::EncoderSettings;
using rt::wmv3::EncodedPicture;
using rt::wmv3::MbDecision;
using rt::wmv3::MbMode;

// What a test forces in a picture; anything left at its default is the
// encoder's.
enum class Force : uint8_t { kAuto, kSkip, kInter, kIntra };
struct MbChoice {
  Force mode = Force::kAuto;
  bool forceVector = false;  // kInter: code exactly this vector (quarter samples)
  int mvX = 0, mvY = 0;
  int acPred = -1;  // intra: -1 by cost, 0 off, 1 on
  int fourMv = -1;  // -1 the encoder's, 0 one vector, 1 four (inter: the blocks' searched ones; skip: predicted)
  bool forceBlockVectors = false;  // with four: exactly these, block by block
  int blockMvX[4] = {}, blockMvY[4] = {};
};
struct PictureChoices {
  int type = -1;       // -1 by the key interval; 0 I, 1 P
  int acTable = -1;    // TRANSACFRM 0..2
  int acTable2 = -1;   // TRANSACFRM2 0..2 (I pictures)
  int dcTable = -1;    // TRANSDCTAB 0..1
  int mvTable = -1;    // MVTAB 0..3 (P)
  int cbpTable = -1;   // CBPTAB 0..3 (P)
  int skipPlane = -1;  // -1 the smallest, else a SkipPlaneMode (P)
  int fourMvPlane = -1;  // the same for the four-vector plane
  int acPred = -1;     // -1 by cost, 0 off, 1 on, for every intra macroblock
  int transform = -1;  // -1 by cost, else a TransformType for every inter block with levels
  bool mixTransforms = false;  // 8x8, 8x4, 4x8 and 4x4 in turn from block to block
  std::vector<MbChoice> mbs;  // empty, or mbWidth * mbHeight in raster order
};

// The choices handed to the encoder through its decision hook.
class ChoicesHook final : public rt::wmv3::DecisionHook {
 public:
  ChoicesHook(const PictureChoices& choices, int mbWidth, int mbHeight)
      : c_(choices), mbWidth_(c_.mbs.size() == size_t(mbWidth) * mbHeight ? mbWidth : 0) {}

  void PictureType(bool& key) override {
    if (c_.type >= 0) key = c_.type == 0;
  }
  void Table(CodeTable table, int& index) override {
    const int forced = table == CodeTable::kAc    ? c_.acTable
                       : table == CodeTable::kAc2 ? c_.acTable2
                       : table == CodeTable::kDc  ? c_.dcTable
                       : table == CodeTable::kMv  ? c_.mvTable
                                                  : c_.cbpTable;
    if (forced >= 0) index = forced;
  }
  void SkipPlane(int& mode) override {
    if (c_.skipPlane >= 0) mode = c_.skipPlane;
  }
  void FourMvPlane(int& mode) override {
    if (c_.fourMvPlane >= 0) mode = c_.fourMvPlane;
  }
  void Macroblock(int mbX, int mbY, MbDecision& d) override {
    const MbChoice* m = At(mbX, mbY);
    if (!m) return;
    if (m->fourMv >= 0) d.fourMv = m->fourMv != 0;
    if (m->forceBlockVectors) {
      std::copy(m->blockMvX, m->blockMvX + 4, d.blockMvX);
      std::copy(m->blockMvY, m->blockMvY + 4, d.blockMvY);
    }
    if (m->mode == Force::kAuto) return;
    d.mode = m->mode == Force::kSkip ? MbMode::kSkip : m->mode == Force::kIntra ? MbMode::kIntra : MbMode::kInter;
    if (m->mode == Force::kInter && m->forceVector) {
      d.mvX = m->mvX;
      d.mvY = m->mvY;
    }
  }
  void AcPrediction(int mbX, int mbY, bool& on) override {
    const MbChoice* m = At(mbX, mbY);
    const int forced = m && m->acPred >= 0 ? m->acPred : c_.acPred;
    if (forced >= 0) on = forced != 0;
  }
  void Transform(int mbX, int mbY, int block, rt::wmv3::TransformType& type) override {
    if (c_.mixTransforms) type = rt::wmv3::TransformType((mbX + 2 * mbY + block) % 4);
    else if (c_.transform >= 0) type = rt::wmv3::TransformType(c_.transform);
  }

 private:
  const MbChoice* At(int mbX, int mbY) const { return mbWidth_ ? &c_.mbs[size_t(mbY) * mbWidth_ + mbX] : nullptr; }
  const PictureChoices& c_;
  int mbWidth_;
};

enum class Content { kMoving, kNoise, kStatic, kCuts };

const char* ContentName(Content c) {
  switch (c) {
    case Content::kMoving: return "moving";
    case Content::kNoise: return "noise";
    case Content::kStatic: return "static";
    case Content::kCuts: return "cuts";
  }
  return "?";
}

struct I420 {
  int width = 0, height = 0;
  std::vector<uint8_t> planes[3];
  int Width(int p) const { return p ? (width + 1) / 2 : width; }
  int Height(int p) const { return p ? (height + 1) / 2 : height; }
};

uint8_t Clip(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pictures like the world's: a moving textured scene, noise, a still one,
// and a scene cut every few pictures.
I420 MakePicture(Content content, int width, int height, int t, std::mt19937& rng) {
  I420 pic;
  pic.width = width;
  pic.height = height;
  int scene = 0;
  if (content == Content::kStatic) t = 0;
  if (content == Content::kCuts) {
    scene = t / 5;
    t %= 5;
  }
  std::uniform_int_distribution<int> noise(0, 255), small(-10, 10);
  for (int p = 0; p < 3; ++p) {
    const int w = pic.Width(p), h = pic.Height(p);
    pic.planes[p].resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double v;
        if (content == Content::kNoise) {
          v = noise(rng);
        } else if (p == 0) {
          const int sx = x + 3 * t + 37 * scene, sy = y + t + 11 * scene;
          v = 128 + 80 * std::sin(sx / (6.0 + scene)) * std::cos(sy / 9.0) + (((sx / 7 + sy / 5) & 1) ? 35 : -35) +
              small(rng);
        } else {
          v = (p == 1 ? 110 : 150) + ((x * 3 - y * 2 + t + 29 * scene) % 50) - 25;
        }
        pic.planes[p][size_t(y) * w + x] = Clip(v);
      }
  }
  return pic;
}

// Decodes one stream picture by picture, as a player fed from the format
// block does: the 4 bytes, the visible size, one packet per picture.
class Decoder {
 public:
  Decoder(const std::array<uint8_t, 4>& header, int width, int height, bool pureC) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WMV3);
    if (!codec) return;
    context_.reset(avcodec_alloc_context3(codec));
    context_->width = width;
    context_->height = height;
    context_->thread_count = 1;
    context_->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context_->extradata, header.data(), 4);
    context_->extradata_size = 4;
    // The CPU choice covers the whole process, and the decoder takes its
    // functions when it opens.
    if (pureC) av_force_cpu_flags(0);
    const int r = avcodec_open2(context_.get(), codec, nullptr);
    if (pureC) av_force_cpu_flags(-1);
    if (r < 0) context_.reset();
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
  }
  bool Open() const { return context_ != nullptr; }

  // The decoded picture, or an empty message when it failed or was flagged.
  std::string Decode(const std::vector<uint8_t>& data, I420& out) {
    if (av_new_packet(packet_.get(), int(data.size())) < 0) return "no packet";
    std::memcpy(packet_->data, data.data(), data.size());
    int r = avcodec_send_packet(context_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (r < 0) return "send_packet failed";
    r = avcodec_receive_frame(context_.get(), frame_.get());
    if (r < 0) return "no picture out";
    std::string problem;
    if (frame_->decode_error_flags) problem = "decode_error_flags " + std::to_string(frame_->decode_error_flags);
    if (frame_->flags & AV_FRAME_FLAG_CORRUPT) problem += " corrupt";
    out.width = frame_->width;
    out.height = frame_->height;
    for (int p = 0; p < 3; ++p) {
      const int w = out.Width(p), h = out.Height(p);
      out.planes[p].resize(size_t(w) * h);
      for (int y = 0; y < h; ++y) std::memcpy(&out.planes[p][size_t(y) * w], frame_->data[p] + y * frame_->linesize[p], w);
    }
    av_frame_unref(frame_.get());
    return problem;
  }

 private:
  rt::av::ContextPtr context_;
  rt::av::FramePtr frame_;
  rt::av::PacketPtr packet_;
};

// The first difference between the decoded picture and the reconstruction,
// or an empty string.
std::string Compare(const I420& decoded, const rt::wmv3::Frame& recon) {
  if (decoded.width != recon.width || decoded.height != recon.height) return "size differs";
  const std::vector<uint8_t>* mine[3] = {&recon.y, &recon.u, &recon.v};
  for (int p = 0; p < 3; ++p) {
    const int stride = p ? recon.ChromaStride() : recon.LumaStride();
    for (int y = 0; y < decoded.Height(p); ++y)
      for (int x = 0; x < decoded.Width(p); ++x) {
        const int a = decoded.planes[p][size_t(y) * decoded.Width(p) + x], b = (*mine[p])[size_t(y) * stride + x];
        if (a != b)
          return "plane " + std::to_string(p) + " at " + std::to_string(x) + "," + std::to_string(y) + ": decoded " +
                 std::to_string(a) + ", encoder " + std::to_string(b);
      }
  }
  return {};
}

// Chooses per picture what a test forces; null leaves it to the encoder.
using Chooser = std::function<const PictureChoices*(int picture, int mbWidth, int mbHeight)>;

struct RunResult {
  int pictures = 0, exact = 0;
  int skipped = 0, intraInP = 0, inter = 0, keys = 0;
  int escapes[3] = {0, 0, 0};
  int acPredictedInP = 0;
  int fourMv = 0;  // macroblocks with four vectors
  size_t bytes = 0;
  std::vector<EncodedPicture> coded;  // every picture as it left the encoder
};

void RunStream(const EncoderSettings& settings, Content content, int pictures, bool pureC, const Chooser& choose,
               RunResult& result) {
  auto encoder = Encoder::Create(settings);
  ASSERT_TRUE(encoder);
  Decoder decoder(encoder->SequenceHeader(), settings.width, settings.height, pureC);
  ASSERT_TRUE(decoder.Open());
  std::mt19937 rng(1234);
  const int mbw = (settings.width + 15) / 16, mbh = (settings.height + 15) / 16;
  for (int i = 0; i < pictures; ++i) {
    const I420 pic = MakePicture(content, settings.width, settings.height, i, rng);
    const uint8_t* planes[3] = {pic.planes[0].data(), pic.planes[1].data(), pic.planes[2].data()};
    const int strides[3] = {pic.Width(0), pic.Width(1), pic.Width(2)};
    EncodedPicture out;
    const PictureChoices* choices = choose ? choose(i, mbw, mbh) : nullptr;
    if (choices) {
      ChoicesHook hook(*choices, mbw, mbh);
      encoder->Encode(planes, strides, false, &hook, out);
    } else {
      encoder->Encode(planes, strides, false, nullptr, out);
    }
    I420 decoded;
    const std::string problem = decoder.Decode(out.data, decoded);
    ASSERT_EQ(problem, "") << "picture " << i << (out.key ? " (I)" : " (P)");
    const std::string diff = Compare(decoded, encoder->Reconstruction());
    ASSERT_EQ(diff, "") << "picture " << i << (out.key ? " (I)" : " (P)");
    ++result.exact;
    result.keys += out.key;
    result.skipped += out.skipped;
    result.inter += out.inter;
    if (!out.key) result.intraInP += out.intra;
    result.bytes += out.data.size();
    for (int k = 0; k < 3; ++k) result.escapes[k] += out.escapes[k];
    if (!out.key) result.acPredictedInP += out.acPredicted;
    result.fourMv += out.fourMv;
    result.coded.push_back(std::move(out));
  }
  result.pictures = pictures;
}

std::string Describe(const EncoderSettings& s, Content c) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + " PQINDEX " + std::to_string(s.pqIndex) +
         (s.halfQp ? " half" : "") + (s.explicitQuantizer ? (s.nonUniform ? " non-uniform" : " explicit uniform") : "") +
         " keyint " + std::to_string(s.keyInterval) + " " + ContentName(c) +
         (s.simpleProfile ? " simple" : " main");
}

#ifdef ASFSAVE_SANITIZED_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// --- the sequence header -----------------------------------------------------

TEST(Wmv3Exact, SequenceHeaderHasOnlyTheToolsBothProfilesAllow) {
  // FASTUVMC, VSTRANSFORM; QUANTIZER uniform, RES_RTM_FLAG.
  const std::array<uint8_t, 4> mainProfile = {0x40, 0x01, 0x88, 0x0D};
  const std::array<uint8_t, 4> simpleProfile = {0x00, 0x01, 0x88, 0x0D};
  EXPECT_EQ(rt::wmv3::SequenceHeaderBytes(false), mainProfile);
  EXPECT_EQ(rt::wmv3::SequenceHeaderBytes(true), simpleProfile);
}

TEST(Wmv3Exact, SettingsOutOfRangeAreRefused) {
  const EncoderSettings bad[] = {
      {0, 16}, {16, 0}, {4097, 16}, {16, 4097}, {16, 16, 0}, {16, 16, 32}, {16, 16, 8, false, 0},
  };
  for (const EncoderSettings& s : bad) EXPECT_FALSE(Encoder::Create(s)) << s.width << "x" << s.height;
  EXPECT_TRUE(Encoder::Create({1, 1}));
  EXPECT_TRUE(Encoder::Create({4096, 4096, 31}));
}

// --- intra pictures ----------------------------------------------------------

TEST(Wmv3Exact, IntraPicturesAtEveryQuantiser) {
  // Every PQINDEX, with and without the half step, over small odd sizes,
  // uniform, and with QUANTIZER explicit uniform and non-uniform; noise at
  // fine steps needs every escape mode.
  enum Kind { kUniform, kExplicitUniform, kNonUniform };
  int escapes[3] = {0, 0, 0};
  for (int pq = 1; pq <= 31; ++pq)
    for (bool half : {false, true})
      for (Kind kind : {kUniform, kExplicitUniform, kNonUniform}) {
        if (half && pq > 8) continue;
        if (kSanitized && pq % 5 != 1) continue;
        EncoderSettings s;
        s.width = pq % 2 ? 33 : 34;
        s.height = pq % 3 ? 17 : 18;
        s.pqIndex = pq;
        s.halfQp = half;
        s.explicitQuantizer = kind != kUniform;
        s.nonUniform = kind == kNonUniform;
        s.keyInterval = 1;
        for (Content c : {Content::kMoving, Content::kNoise}) {
          SCOPED_TRACE(Describe(s, c));
          RunResult r;
          RunStream(s, c, 2, false, nullptr, r);
          EXPECT_EQ(r.exact, 2);
          for (int k = 0; k < 3; ++k) escapes[k] += r.escapes[k];
        }
      }
  for (int k = 0; k < 3; ++k) EXPECT_GT(escapes[k], 0) << "escape mode " << k + 1;
}

TEST(Wmv3Exact, IntraTableIndexesForcedEach) {
  // Every TRANSACFRM, TRANSACFRM2 and TRANSDCTAB, with AC prediction forced
  // off and on, at a low and a high quantiser (the escape's two forms).
  for (int pq : {2, 12})
    for (int ac = 0; ac < 3; ++ac)
      for (int ac2 = 0; ac2 < 3; ++ac2)
        for (int dc = 0; dc < 2; ++dc)
          for (int acPred = 0; acPred < 2; ++acPred) {
            PictureChoices choices;
            choices.acTable = ac;
            choices.acTable2 = ac2;
            choices.dcTable = dc;
            choices.acPred = acPred;
            EncoderSettings s;
            s.width = 48;
            s.height = 32;
            s.pqIndex = pq;
            s.keyInterval = 1;
            SCOPED_TRACE(Describe(s, Content::kMoving) + " tables " + std::to_string(ac) + std::to_string(ac2) +
                         std::to_string(dc) + " acpred " + std::to_string(acPred));
            RunResult r;
            RunStream(s, Content::kMoving, 1, false, [&](int, int, int) { return &choices; }, r);
            EXPECT_EQ(r.exact, 1);
          }
}

// --- predicted pictures ------------------------------------------------------

struct StreamCase {
  int width, height, pq;
  bool half;
  int keyInterval;
  Content content;
  bool simple;
  int pictures;
  bool normalBuildOnly;
  bool nonUniform = false;  // QUANTIZER explicit, every picture non-uniform
};

TEST(Wmv3Exact, PredictedPicturesOverContentSizesAndQuantisers) {
  const StreamCase cases[] = {
      {16, 16, 8, false, 300, Content::kMoving, false, 24, false},
      {34, 18, 1, false, 300, Content::kMoving, false, 12, false},
      {34, 18, 2, true, 300, Content::kNoise, true, 12, true},
      {100, 70, 9, false, 300, Content::kMoving, true, 24, false},
      {100, 70, 12, false, 300, Content::kCuts, false, 24, true},
      {100, 70, 20, false, 10, Content::kStatic, false, 24, false},
      {176, 144, 31, false, 300, Content::kMoving, false, 16, true},
      {176, 144, 8, true, 300, Content::kNoise, false, 6, true},
      {33, 17, 5, false, 300, Content::kCuts, false, 16, false},
      {17, 33, 14, false, 300, Content::kMoving, true, 16, true},
      {640, 480, 12, false, 300, Content::kMoving, false, 3, true},
      {100, 70, 9, false, 300, Content::kMoving, false, 24, false, true},
      {34, 18, 3, true, 300, Content::kNoise, true, 12, false, true},
      {100, 70, 31, false, 8, Content::kCuts, false, 24, false, true},
      {33, 17, 16, false, 10, Content::kStatic, true, 16, true, true},
  };
  for (const StreamCase& c : cases) {
    if (kSanitized && c.normalBuildOnly) continue;
    EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.pqIndex = c.pq;
    s.halfQp = c.half;
    s.explicitQuantizer = s.nonUniform = c.nonUniform;
    s.keyInterval = c.keyInterval;
    s.simpleProfile = c.simple;
    SCOPED_TRACE(Describe(s, c.content));
    RunResult r;
    RunStream(s, c.content, c.pictures, false, nullptr, r);
    EXPECT_EQ(r.exact, c.pictures);
    // Noise predicts nothing: its P macroblocks weigh less as intra.
    if (c.content == Content::kNoise) {
      EXPECT_GT(r.intraInP, 0);
    } else {
      EXPECT_GT(r.inter + r.skipped, 0);
    }
    if (c.content == Content::kStatic) {
      EXPECT_GT(r.skipped, 0);
    }
    if (c.content == Content::kCuts) {
      EXPECT_GT(r.intraInP, 0);
    }
  }
}

TEST(Wmv3Exact, PredictedTableIndexesAndSkipPlanesForcedEach) {
  for (int pq : {4, 14})
    for (int mv = 0; mv < 4; ++mv)
      for (int cbp = 0; cbp < 4; ++cbp) {
        PictureChoices choices;
        choices.mvTable = mv;
        choices.cbpTable = cbp;
        choices.acTable = (mv + cbp) % 3;
        choices.dcTable = cbp & 1;
        choices.skipPlane = (mv + 2 * cbp) % 7;
        EncoderSettings s;
        s.width = 64;
        s.height = 48;
        s.pqIndex = pq;
        s.keyInterval = 300;
        SCOPED_TRACE(Describe(s, Content::kCuts) + " tables mv " + std::to_string(mv) + " cbp " + std::to_string(cbp));
        RunResult r;
        // Cuts bring intra macroblocks into the P pictures.
        RunStream(s, Content::kCuts, 7, false, [&](int, int, int) { return &choices; }, r);
        EXPECT_EQ(r.exact, 7);
      }
}

TEST(Wmv3Exact, RandomDecisionsStayExact) {
  // Random modes and vectors, many pointing far outside the picture, and
  // vectors that need the escape, with random quantisers per stream.
  const int streams = kSanitized ? 3 : 12;
  for (int seed = 0; seed < streams; ++seed) {
    std::mt19937 rng(seed);
    EncoderSettings s;
    s.width = 24 + int(rng() % 60);
    s.height = 16 + int(rng() % 50);
    s.pqIndex = 1 + int(rng() % 31);
    s.halfQp = rng() % 2 && s.pqIndex <= 8;
    s.explicitQuantizer = seed % 3 != 0;
    s.nonUniform = s.explicitQuantizer && rng() % 2;
    s.keyInterval = 300;
    s.simpleProfile = seed % 2;
    SCOPED_TRACE(Describe(s, Content::kMoving) + " seed " + std::to_string(seed));
    std::vector<PictureChoices> pictures(10);
    RunResult r;
    RunStream(s, Content::kMoving, 10, false,
              [&](int i, int mbw, int mbh) {
                PictureChoices& c = pictures[size_t(i)];
                c.mbs.resize(size_t(mbw) * mbh);
                for (MbChoice& m : c.mbs) {
                  const int k = int(rng() % 10);
                  m.mode = k < 2 ? Force::kSkip : k < 3 ? Force::kIntra : k < 4 ? Force::kAuto : Force::kInter;
                  m.acPred = int(rng() % 3) - 1;
                  if (m.mode == Force::kInter) {
                    m.forceVector = true;
                    const bool far = rng() % 3 == 0;
                    m.mvX = int(rng() % (far ? 512 : 40)) - (far ? 256 : 20);
                    m.mvY = int(rng() % (far ? 256 : 40)) - (far ? 128 : 20);
                  }
                }
                return &c;
              },
              r);
    EXPECT_EQ(r.exact, 10);
  }
}

TEST(Wmv3Exact, QuantiserKindsChangeFromPictureToPicture) {
  // As the rate control codes a stream: each picture at its own PQINDEX,
  // half step and quantiser (QUANTIZER explicit), and key pictures sending
  // their DC alone, both profiles; every picture decodes as reconstructed,
  // and a key picture of DC alone decodes flat in each 8x8 block.
  for (bool simple : {false, true}) {
    SCOPED_TRACE(simple ? "simple" : "main");
    EncoderSettings s;
    s.width = 56;
    s.height = 40;
    s.explicitQuantizer = true;
    s.keyInterval = 6;
    s.simpleProfile = simple;
    auto encoder = Encoder::Create(s);
    ASSERT_TRUE(encoder);
    Decoder decoder(encoder->SequenceHeader(), s.width, s.height, false);
    ASSERT_TRUE(decoder.Open());
    std::mt19937 rng(simple ? 7 : 8);
    int flatKeys = 0;
    const int pictures = kSanitized ? 12 : 30;
    for (int i = 0; i < pictures; ++i) {
      const bool fine = rng() % 2;
      const int pq = fine ? 1 + int(rng() % 8) : 9 + int(rng() % 23);
      const bool half = fine && rng() % 2, nonUniform = rng() % 2;
      const bool dcOnly = i % 12 == 6;
      SCOPED_TRACE("picture " + std::to_string(i) + " PQINDEX " + std::to_string(pq) + (half ? " half" : "") +
                   (nonUniform ? " non-uniform" : "") + (dcOnly ? " DC alone" : ""));
      encoder->SetQuantiser(pq, half, nonUniform);
      encoder->SetIntraDcOnly(dcOnly);
      const I420 pic = MakePicture(i < 12 ? Content::kMoving : Content::kNoise, s.width, s.height, i, rng);
      const uint8_t* planes[3] = {pic.planes[0].data(), pic.planes[1].data(), pic.planes[2].data()};
      const int strides[3] = {pic.Width(0), pic.Width(1), pic.Width(2)};
      EncodedPicture out;
      encoder->Encode(planes, strides, false, nullptr, out);
      EXPECT_EQ(wmv3_test::PqIndexOf(out.data), pq);
      I420 decoded;
      ASSERT_EQ(decoder.Decode(out.data, decoded), "");
      ASSERT_EQ(Compare(decoded, encoder->Reconstruction()), "");
      if (out.key && dcOnly) {
        const rt::wmv3::Frame& recon = encoder->Reconstruction();
        bool flat = true;
        for (int y = 0; y < 16 * recon.mbHeight; ++y)
          for (int x = 0; x < 16 * recon.mbWidth; ++x)
            flat = flat && recon.y[size_t(y) * recon.LumaStride() + x] ==
                               recon.y[size_t(y / 8 * 8) * recon.LumaStride() + x / 8 * 8];
        EXPECT_TRUE(flat);
        flatKeys += flat;
      }
    }
    EXPECT_EQ(flatKeys, (pictures + 5) / 12);
  }
}

// The variable-size transform: each type forced on every block, the types
// mixed within macroblocks, and the encoder's own choice, at quantisers of
// each of the three TTMB and TTBLK tables, both profiles; the pure C decoder
// on some; and the tool off, where the hook's types count for nothing.
TEST(Wmv3Exact, VariableTransformTypesStayExact) {
  struct Case {
    int pq;
    bool half, simple, pureC;
    int transform;
    bool mix;
    bool on = true;
  };
  const Case cases[] = {
      {3, true, true, false, -1, false},  {3, false, false, false, 1, false}, {4, false, true, true, 2, false},
      {8, false, true, false, -1, false}, {8, true, false, false, 0, false},  {9, false, true, false, 1, true},
      {12, false, false, true, 2, false}, {13, false, true, false, 1, false}, {20, false, true, false, -1, false},
      {31, false, false, false, 0, true}, {6, false, true, true, -1, true},   {9, false, true, true, 1, false, false},
      {20, false, false, false, 2, true, false},
  };
  for (const Case& c : cases) {
    EncoderSettings s;
    s.width = 100;
    s.height = 70;
    s.pqIndex = c.pq;
    s.halfQp = c.half;
    s.keyInterval = 300;
    s.simpleProfile = c.simple;
    s.variableTransform = c.on;
    SCOPED_TRACE(Describe(s, Content::kMoving) + " transform " + std::to_string(c.transform) +
                 (c.mix ? " mixed" : "") + (c.pureC ? " pure C" : "") + (c.on ? "" : " tool off"));
    PictureChoices choices;
    choices.transform = c.transform;
    choices.mixTransforms = c.mix;
    RunResult r;
    RunStream(s, Content::kMoving, 8, c.pureC, [&](int, int, int) { return &choices; }, r);
    EXPECT_EQ(r.exact, 8);
    EXPECT_GT(r.inter, 0);
  }
  // The header says so, and only then.
  EncoderSettings on;
  on.simpleProfile = true;
  on.variableTransform = true;
  EXPECT_EQ(rt::wmv3::SequenceHeaderBytes(on)[2] & 0x08, 0x08);
  on.variableTransform = false;
  EXPECT_EQ(rt::wmv3::SequenceHeaderBytes(on)[2] & 0x08, 0);
}

// Four vectors per macroblock: forced on every macroblock with the
// encoder's block vectors, with random block vectors pointing anywhere in
// the vector range (far outside the picture too), and mixed with one-vector,
// skipped (either kind) and intra macroblocks; at quantisers on both sides
// of PQUANT 12 (where MVMODE's codes swap), odd sizes, both profiles, every
// mode of the four-vector plane, the pure C decoder on some; and the tool
// off, where the encoder chooses none.
TEST(Wmv3Exact, FourVectorsStayExact) {
  enum class Pattern { kAllFour, kOutside, kMixed, kOwn, kOff };
  struct Case {
    int width, height, pq;
    bool half, simple, pureC;
    Pattern pattern;
  };
  const Case cases[] = {
      {100, 70, 6, false, true, false, Pattern::kAllFour},  {100, 70, 20, false, false, true, Pattern::kAllFour},
      {33, 47, 3, true, true, false, Pattern::kOutside},    {64, 48, 14, false, false, false, Pattern::kOutside},
      {50, 18, 9, false, true, true, Pattern::kOutside},    {100, 70, 8, true, false, false, Pattern::kMixed},
      {47, 33, 13, false, true, false, Pattern::kMixed},    {176, 144, 31, false, true, true, Pattern::kMixed},
      {100, 70, 9, false, true, false, Pattern::kOwn},      {100, 70, 9, false, true, false, Pattern::kOff},
  };
  bool planeModes[7] = {};
  for (const Case& c : cases) {
    EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.pqIndex = c.pq;
    s.halfQp = c.half;
    s.keyInterval = 300;
    s.simpleProfile = c.simple;
    s.fourMv = c.pattern != Pattern::kOff;
    SCOPED_TRACE(Describe(s, Content::kMoving) + " pattern " + std::to_string(int(c.pattern)) +
                 (c.pureC ? " pure C" : ""));
    std::mt19937 rng(uint32_t(c.width * 1000 + c.pq));
    std::vector<PictureChoices> store(8);
    const bool forced = c.pattern != Pattern::kOwn && c.pattern != Pattern::kOff;
    RunResult r;
    RunStream(s, Content::kMoving, 8, c.pureC,
              [&](int i, int mbw, int mbh) -> const PictureChoices* {
                if (!forced) return nullptr;
                PictureChoices& p = store[size_t(i)];
                p.fourMvPlane = i % 8 == 0 ? -1 : (i + c.pq) % 7;
                p.mbs.resize(size_t(mbw) * mbh);
                for (MbChoice& m : p.mbs) {
                  m.fourMv = 1;
                  m.mode = Force::kInter;
                  if (c.pattern == Pattern::kMixed) {
                    const int k = int(rng() % 10);
                    m.mode = k < 2 ? Force::kSkip : k < 3 ? Force::kIntra : k < 4 ? Force::kAuto : Force::kInter;
                    m.fourMv = k % 2 ? 1 : int(rng() % 2) - 1;
                  }
                  if (c.pattern != Pattern::kAllFour && m.mode == Force::kInter && rng() % 2) {
                    m.forceBlockVectors = true;
                    for (int n = 0; n < 4; ++n) {
                      const bool far = c.pattern == Pattern::kOutside || rng() % 4 == 0;
                      m.blockMvX[n] = int(rng() % (far ? 512 : 40)) - (far ? 256 : 20);
                      m.blockMvY[n] = int(rng() % (far ? 256 : 40)) - (far ? 128 : 20);
                    }
                  }
                }
                return &p;
              },
              r);
    EXPECT_EQ(r.exact, 8);
    // The encoder's own choice finds some on this content too.
    if (c.pattern == Pattern::kOff) {
      EXPECT_EQ(r.fourMv, 0);
    } else {
      EXPECT_GT(r.fourMv, 0);
    }
    for (const EncodedPicture& p : r.coded) {
      if (p.key) continue;
      // The plane is sent exactly when a picture has four-vector macroblocks.
      EXPECT_EQ(p.fourMvPlane >= 0, p.fourMv > 0);
      if (p.fourMvPlane >= 0) planeModes[p.fourMvPlane] = true;
    }
  }
  for (int m = 0; m < 7; ++m) EXPECT_TRUE(planeModes[m]) << "four-vector plane mode " << m;
}

TEST(Wmv3Exact, KeyIntervalsOverALongStream) {
  for (int keyInterval : {1, 2, 300}) {
    const int pictures = kSanitized ? 40 : 301;
    EncoderSettings s;
    s.width = 32;
    s.height = 32;
    s.pqIndex = 6;
    s.keyInterval = keyInterval;
    SCOPED_TRACE(Describe(s, Content::kCuts));
    RunResult r;
    RunStream(s, Content::kCuts, pictures, false, nullptr, r);
    EXPECT_EQ(r.exact, pictures);
    EXPECT_EQ(r.keys, (pictures + keyInterval - 1) / keyInterval);
  }
}

TEST(Wmv3Exact, PureCDecoderAgrees) {
  // The decoder's C functions in place of its SIMD ones.
  EncoderSettings s;
  s.width = 80;
  s.height = 48;
  s.pqIndex = 5;
  s.keyInterval = 300;
  RunResult r;
  RunStream(s, Content::kMoving, 12, true, nullptr, r);
  EXPECT_EQ(r.exact, 12);
}

// --- the writer's encoder over the core ----------------------------------------

rt::VideoEncoderConfig AdapterConfig(int width, int height, DWORD bitrate) {
  rt::VideoEncoderConfig c;
  c.fourcc = rt::MakeFourcc('W', 'M', 'V', '3');
  c.width = width;
  c.height = height;
  c.bitrate = bitrate;
  c.bufferWindowMs = 3000;
  c.avgTimePerFrame = 333333;
  return c;
}

// What an adapter gives for pictures [first, last) of the content, with
// key frames where `key` says.
std::vector<rt::EncodedFrame> AdapterRun(rt::VideoEncoder& encoder, const std::vector<I420>& pictures, int first,
                                         int last, const std::function<bool(int)>& key) {
  std::vector<rt::EncodedFrame> out;
  for (int i = first; i < last; ++i) {
    const I420& pic = pictures[size_t(i)];
    const uint8_t* planes[3] = {pic.planes[0].data(), pic.planes[1].data(), pic.planes[2].data()};
    const int strides[3] = {pic.Width(0), pic.Width(1), pic.Width(2)};
    // Each key picture starts a segment, as the writer plans them, up to the
    // next key picture.
    if (key(i)) {
      int next = i + 1;
      while (next < int(pictures.size()) && !key(next)) ++next;
      encoder.StartSegment(int64_t(i) * 333333, int64_t(next) * 333333);
    }
    const size_t before = out.size();
    EXPECT_EQ(encoder.Encode(planes, strides, int64_t(i) * 333333, key(i), out), S_OK);
    EXPECT_EQ(out.size(), before + 1) << "one packet per picture";
  }
  return out;
}

std::vector<I420> Pictures(Content content, int width, int height, int count) {
  std::mt19937 rng(99);
  std::vector<I420> out;
  for (int i = 0; i < count; ++i) out.push_back(MakePicture(content, width, height, i, rng));
  return out;
}

// --- threads ---------------------------------------------------------------

// The same pictures through encoders that analyse each picture on 1, 2, 3
// and 4 threads, in lockstep: every picture's bytes and reconstruction are
// the same, and the threaded stream decodes to its reconstruction. Pictures
// one macroblock wide or high, odd sizes, cuts and noise (intra macroblocks
// in P pictures), overlap, the quantiser changing from picture to picture,
// and now and then a picture with a hook (coded in raster order).
TEST(Wmv3Threads, EveryPictureTheSameOnAnyNumberOfThreads) {
  struct Case {
    int width, height;
    Content content;
    int pictures, keyInterval;
    bool overlap = false;
    bool normalBuildOnly = false;
  } cases[] = {
      {176, 144, Content::kMoving, 10, 300},
      {100, 70, Content::kCuts, 12, 6, true},
      {64, 48, Content::kNoise, 6, 300},
      {16, 160, Content::kMoving, 8, 300},
      {160, 16, Content::kCuts, 8, 300},
      {33, 17, Content::kCuts, 8, 4},
      {17, 33, Content::kMoving, 8, 300, true},
      {640, 480, Content::kMoving, 4, 300, false, true},
  };
  const int threadCounts[] = {1, 2, 3, 4};
  // PQINDEX, half step, non-uniform: every kind of step, overlap's PQUANT 9
  // and above among them.
  const int quantisers[][3] = {{8, 0, 0}, {3, 1, 0}, {14, 0, 1}, {24, 0, 0}, {5, 0, 0}, {31, 0, 1}};
  for (const Case& c : cases) {
    if (kSanitized && c.normalBuildOnly) continue;
    EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.keyInterval = c.keyInterval;
    s.overlap = c.overlap;
    s.explicitQuantizer = true;
    SCOPED_TRACE(Describe(s, c.content) + (c.overlap ? " overlap" : ""));
    std::vector<std::unique_ptr<Encoder>> encoders;
    for (int threads : threadCounts) {
      s.threads = threads;
      encoders.push_back(Encoder::Create(s));
      ASSERT_TRUE(encoders.back());
    }
    Decoder decoder(encoders.back()->SequenceHeader(), c.width, c.height, false);
    ASSERT_TRUE(decoder.Open());
    const std::vector<I420> pictures = Pictures(c.content, c.width, c.height, c.pictures);
    const int mbw = (c.width + 15) / 16, mbh = (c.height + 15) / 16;
    PictureChoices forced;
    forced.mbs.resize(size_t(mbw) * mbh);
    for (size_t i = 0; i < forced.mbs.size(); ++i) forced.mbs[i].mode = i % 3 ? Force::kAuto : Force::kIntra;
    for (int n = 0; n < c.pictures; ++n) {
      SCOPED_TRACE("picture " + std::to_string(n));
      const I420& pic = pictures[size_t(n)];
      const uint8_t* planes[3] = {pic.planes[0].data(), pic.planes[1].data(), pic.planes[2].data()};
      const int strides[3] = {pic.Width(0), pic.Width(1), pic.Width(2)};
      const int* q = quantisers[size_t(n) % std::size(quantisers)];
      std::vector<EncodedPicture> coded(encoders.size());
      for (size_t e = 0; e < encoders.size(); ++e) {
        encoders[e]->SetQuantiser(q[0], q[1] != 0, q[2] != 0);
        ChoicesHook hook(forced, mbw, mbh);
        encoders[e]->Encode(planes, strides, false, n % 5 == 3 ? &hook : nullptr, coded[e]);
      }
      const rt::wmv3::Frame& single = encoders[0]->Reconstruction();
      for (size_t e = 1; e < encoders.size(); ++e) {
        SCOPED_TRACE(std::to_string(threadCounts[e]) + " threads");
        ASSERT_EQ(coded[e].data, coded[0].data);
        const rt::wmv3::Frame& threaded = encoders[e]->Reconstruction();
        ASSERT_TRUE(threaded.y == single.y && threaded.u == single.u && threaded.v == single.v);
      }
      I420 decoded;
      ASSERT_EQ(decoder.Decode(coded.back().data, decoded), "");
      ASSERT_EQ(Compare(decoded, encoders.back()->Reconstruction()), "");
    }
  }
}

// Thread counts the core does not take are refused; more threads than the
// picture has rows run as many as it has.
TEST(Wmv3Threads, ThreadCountsOutOfRangeAreRefused) {
  EncoderSettings s;
  s.width = 48;
  s.height = 32;
  for (int threads : {0, -1, rt::wmv3::kMostThreads + 1}) {
    s.threads = threads;
    EXPECT_FALSE(Encoder::Create(s)) << threads;
  }
  s.threads = rt::wmv3::kMostThreads;
  auto encoder = Encoder::Create(s);
  ASSERT_TRUE(encoder);
  const std::vector<I420> pictures = Pictures(Content::kMoving, 48, 32, 3);
  s.threads = 1;
  auto single = Encoder::Create(s);
  for (const I420& pic : pictures) {
    const uint8_t* planes[3] = {pic.planes[0].data(), pic.planes[1].data(), pic.planes[2].data()};
    const int strides[3] = {pic.Width(0), pic.Width(1), pic.Width(2)};
    EncodedPicture a, b;
    encoder->Encode(planes, strides, false, nullptr, a);
    single->Encode(planes, strides, false, nullptr, b);
    EXPECT_EQ(a.data, b.data);
  }
}

TEST(Wmv3Adapter, RefusesWhatTheOtherEncodersRefuse) {
  struct Bad {
    int width, height;
    int64_t frameTime;
    DWORD bitrate;
  } cases[] = {{33, 18, 333333, 500000}, {34, 17, 333333, 500000}, {0, 18, 333333, 500000}, {34, 0, 333333, 500000},
               {-2, 18, 333333, 500000}, {4098, 18, 333333, 500000}, {34, 4098, 333333, 500000},
               {34, 18, 0, 500000},      {34, 18, -1, 500000},      {34, 18, 333333, 0}};
  for (const Bad& b : cases) {
    rt::VideoEncoderConfig c = AdapterConfig(b.width, b.height, b.bitrate);
    c.avgTimePerFrame = b.frameTime;
    std::unique_ptr<rt::VideoEncoder> e;
    EXPECT_EQ(rt::CreateWmv3VideoEncoder(c, false, e), E_INVALIDARG) << b.width << "x" << b.height;
    EXPECT_FALSE(e);
  }
  std::unique_ptr<rt::VideoEncoder> e;
  ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(2, 2, 1000), false, e), S_OK);
  ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(4096, 4096, 1000), true, e), S_OK);
  // Input it cannot take, and pictures after the end.
  std::vector<rt::EncodedFrame> out;
  const uint8_t* none[3] = {nullptr, nullptr, nullptr};
  const int strides[3] = {4096, 2048, 2048};
  EXPECT_EQ(e->Encode(none, strides, 0, true, out), E_POINTER);
  EXPECT_EQ(e->Flush(out), S_OK);
  EXPECT_TRUE(out.empty());
  const std::vector<uint8_t> y(4096 * 4096), uv(2048 * 2048);
  const uint8_t* planes[3] = {y.data(), uv.data(), uv.data()};
  EXPECT_EQ(e->Encode(planes, strides, 0, true, out), E_UNEXPECTED);
}

TEST(Wmv3Adapter, ExtraDataIsTheSequenceHeaderOfTheProfile) {
  for (bool simple : {false, true}) {
    std::unique_ptr<rt::VideoEncoder> a, b;
    ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(64, 48, 300000), simple, a), S_OK);
    ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(64, 48, 300000), simple, b), S_OK);
    // Each picture says which quantiser it is coded with.
    EncoderSettings settings;
    settings.simpleProfile = simple;
    settings.explicitQuantizer = true;
    const std::array<uint8_t, 4> header = rt::wmv3::SequenceHeaderBytes(settings);
    EXPECT_EQ(a->ExtraData(), std::vector<uint8_t>(header.begin(), header.end()));
    EXPECT_EQ(a->ExtraData(), b->ExtraData());
  }
}

TEST(Wmv3Adapter, TheQuantiserFollowsTheBitsPerPictureElement) {
  // 640x480 at 30 pictures a second: from fine at high rates to coarse.
  const std::pair<DWORD, int> cases[] = {{6000000, 4}, {3000000, 6}, {1000000, 9},
                                         {500000, 13}, {250000, 20}, {100000, 31}};
  for (const auto& [bitrate, pq] : cases) EXPECT_EQ(rt::Wmv3QuantiserFor(AdapterConfig(640, 480, bitrate)), pq) << bitrate;
  // A higher rate gives larger pictures.
  const std::vector<I420> pictures = Pictures(Content::kMoving, 64, 48, 3);
  size_t bytes[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    std::unique_ptr<rt::VideoEncoder> e;
    ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(64, 48, k ? 2000000 : 30000), false, e), S_OK);
    for (const rt::EncodedFrame& f : AdapterRun(*e, pictures, 0, 3, [](int i) { return i == 0; })) bytes[k] += f.data.size();
  }
  EXPECT_LT(bytes[0], bytes[1]);
}

TEST(Wmv3Adapter, SameKeyFramesSamePacketsWhateverCameBefore) {
  const int count = kSanitized ? 12 : 24;
  const std::vector<I420> pictures = Pictures(Content::kCuts, 48, 32, count);
  const std::vector<I420> other = Pictures(Content::kNoise, 48, 32, 5);
  auto key = [](int i) { return i % 7 == 0 || i == 10; };
  std::unique_ptr<rt::VideoEncoder> a, b;
  ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(48, 32, 200000), false, a), S_OK);
  ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(48, 32, 200000), false, b), S_OK);
  // b has coded other pictures first.
  AdapterRun(*b, other, 0, 5, [](int) { return false; });
  const std::vector<rt::EncodedFrame> pa = AdapterRun(*a, pictures, 0, count, key);
  const std::vector<rt::EncodedFrame> pb = AdapterRun(*b, pictures, 0, count, key);
  ASSERT_EQ(pa.size(), size_t(count));
  ASSERT_EQ(pb.size(), size_t(count));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_TRUE(pa[size_t(i)].data == pb[size_t(i)].data);
    EXPECT_EQ(pa[size_t(i)].keyFrame, key(i));
    EXPECT_EQ(pa[size_t(i)].presentationTime, int64_t(i) * 333333);
    EXPECT_EQ(pa[size_t(i)].duration, 333333);
  }
}

// The writer's view: an adapter told to use several threads per picture
// gives the packets of one told to use one, over key pictures, segments and
// the rate control's levels (noise at a low rate drives them to the
// coarsest).
TEST(Wmv3AdapterThreads, PacketsTheSameOnAnyNumberOfThreads) {
  struct Case {
    Content content;
    DWORD bitrate;
  } cases[] = {{Content::kCuts, 200000}, {Content::kNoise, 20000}};
  const int count = kSanitized ? 10 : 20;
  auto key = [](int i) { return i % 8 == 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(ContentName(c.content));
    const std::vector<I420> pictures = Pictures(c.content, 96, 64, count);
    std::unique_ptr<rt::VideoEncoder> one, four;
    ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(96, 64, c.bitrate), false, one), S_OK);
    ASSERT_EQ(rt::CreateWmv3VideoEncoder(AdapterConfig(96, 64, c.bitrate), false, four), S_OK);
    EXPECT_GT(four->MostPictureThreads(), 1);
    one->UsePictureThreads(1);
    four->UsePictureThreads(4);
    const std::vector<rt::EncodedFrame> a = AdapterRun(*one, pictures, 0, count, key);
    const std::vector<rt::EncodedFrame> b = AdapterRun(*four, pictures, 0, count, key);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].data == b[i].data) << "picture " << i;
  }
}

TEST(Wmv3Adapter, SegmentsOfTwoLanesDecodeAsTheCoreCodesThem) {
  // Segment k from adapter k % 2: the second adapter first codes segment 0
  // for nothing, so one lane starts cold and the other warm. One decoder
  // reads the stream the writer would put together; each picture must
  // equal the core's reconstruction of the whole stream coded with key
  // pictures at the segment starts, at the quantisers the stream's pictures
  // carry (the rate control's).
  for (bool simple : {false, true}) {
    SCOPED_TRACE(simple ? "simple" : "main");
    const int segment = 5, segments = kSanitized ? 3 : 6, count = segment * segments;
    const int width = 40, height = 34;
    const std::vector<I420> pictures = Pictures(Content::kMoving, width, height, count);
    auto key = [&](int i) { return i % segment == 0; };
    const rt::VideoEncoderConfig config = AdapterConfig(width, height, 400000);
    std::unique_ptr<rt::VideoEncoder> lanes[2];
    for (auto& lane : lanes) ASSERT_EQ(rt::CreateWmv3VideoEncoder(config, simple, lane), S_OK);
    AdapterRun(*lanes[1], pictures, 0, segment, key);
    std::vector<rt::EncodedFrame> stream;
    for (int k = 0; k < segments; ++k) {
      std::vector<rt::EncodedFrame> part = AdapterRun(*lanes[k % 2], pictures, k * segment, (k + 1) * segment, key);
      for (auto& f : part) stream.push_back(std::move(f));
    }
    ASSERT_EQ(stream.size(), size_t(count));

    EncoderSettings s;
    s.width = width;
    s.height = height;
    s.pqIndex = rt::Wmv3QuantiserFor(config);
    s.keyInterval = 1 << 30;
    s.simpleProfile = simple;
    s.explicitQuantizer = true;
    auto core = Encoder::Create(s);
    ASSERT_TRUE(core);
    const std::vector<uint8_t> extra = lanes[0]->ExtraData();
    ASSERT_EQ(extra.size(), 4u);
    Decoder decoder({extra[0], extra[1], extra[2], extra[3]}, width, height, false);
    ASSERT_TRUE(decoder.Open());
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const I420& pic = pictures[size_t(i)];
      const uint8_t* planes[3] = {pic.planes[0].data(), pic.planes[1].data(), pic.planes[2].data()};
      const int strides[3] = {pic.Width(0), pic.Width(1), pic.Width(2)};
      EncodedPicture reference;
      if (key(i)) core = Encoder::Create(s);
      const wmv3_test::PictureQuantiser q = wmv3_test::QuantiserOf(stream[size_t(i)].data);
      core->SetQuantiser(q.pqIndex, q.halfQp, q.nonUniform);
      // Each segment starts at the planned tenth of the buffer, which its
      // key picture's header carries.
      if (key(i)) {
        EXPECT_EQ(wmv3_test::BufferFullnessOf(stream[size_t(i)].data), 12);
      }
      core->SetBufferFullness(key(i) ? 12 : 0);
      core->Encode(planes, strides, key(i), nullptr, reference);
      EXPECT_EQ(reference.data, stream[size_t(i)].data);
      EXPECT_EQ(stream[size_t(i)].keyFrame, key(i));
      I420 decoded;
      ASSERT_EQ(decoder.Decode(stream[size_t(i)].data, decoded), "");
      ASSERT_EQ(Compare(decoded, core->Reconstruction()), "");
    }
  }
}

// --- skip planes and AC prediction in predicted pictures ---------------------

// Random skipped and coded macroblocks, `skipShare` in 10 skipped; coded
// ones are inter with a small vector or intra, AC prediction by `acPred`.
Chooser RandomMbs(std::mt19937& rng, std::vector<PictureChoices>& store, int skipShare, int intraShare, int planeMode,
                  int acPred) {
  return [&rng, &store, skipShare, intraShare, planeMode, acPred](int i, int mbw, int mbh) {
    if (store.size() <= size_t(i)) store.resize(size_t(i) + 1);
    PictureChoices& c = store[size_t(i)];
    c.skipPlane = planeMode;
    c.mbs.assign(size_t(mbw) * mbh, MbChoice{});
    for (MbChoice& m : c.mbs) {
      const int k = int(rng() % 10);
      if (k < skipShare) {
        m.mode = Force::kSkip;
      } else if (k < skipShare + intraShare) {
        m.mode = Force::kIntra;
        m.acPred = acPred < -1 ? int(rng() % 2) : acPred;
      } else {
        m.mode = Force::kInter;
        m.forceVector = true;
        m.mvX = 1 + int(rng() % 30);
        m.mvY = int(rng() % 30) - 15;
      }
    }
    return &c;
  };
}

TEST(Wmv3Exact, SkipPlanesInEveryModeAndShape) {
  // Plane sizes in macroblocks that reach each tiling: six-tiles 2 wide and
  // 3 high with and without an odd first column, 3 wide and 2 high with
  // leftover columns and an odd first row, and planes smaller than a tile.
  const std::pair<int, int> shapes[] = {{1, 1}, {2, 3}, {5, 3}, {3, 2}, {4, 5}, {7, 6}, {5, 1}, {1, 4}, {8, 4}};
  bool inverted[7][2] = {};
  for (const auto& [mbw, mbh] : shapes) {
    if (kSanitized && mbw * mbh > 20) continue;
    for (int mode = -1; mode < 7; ++mode) {
      EncoderSettings s;
      s.width = 16 * mbw - (mbw > 1 ? 5 : 0);
      s.height = 16 * mbh - (mbh > 1 ? 3 : 0);
      s.pqIndex = 6 + mode;
      s.keyInterval = 300;
      SCOPED_TRACE(Describe(s, Content::kMoving) + " plane mode " + std::to_string(mode));
      std::mt19937 rng(mbw * 100 + mbh * 10 + mode);
      std::vector<PictureChoices> store;
      RunResult r;
      // Mostly coded, then mostly skipped: both polarities pay somewhere.
      const int pictures = 7;
      auto mostlyCoded = RandomMbs(rng, store, 2, 1, mode, -1);
      auto mostlySkipped = RandomMbs(rng, store, 8, 1, mode, -1);
      RunStream(s, Content::kMoving, pictures, false,
                [&](int i, int w, int h) { return i % 2 ? mostlySkipped(i, w, h) : mostlyCoded(i, w, h); }, r);
      EXPECT_EQ(r.exact, pictures);
      for (const EncodedPicture& p : r.coded) {
        if (p.key) continue;
        if (mode >= 0) {
          EXPECT_EQ(p.skipPlane, mode);
        }
        ASSERT_GE(p.skipPlane, 0);
        inverted[p.skipPlane][p.skipPlaneInverted] = true;
      }
    }
  }
  for (int mode = 1; mode < 7; ++mode) {
    EXPECT_TRUE(inverted[mode][0]) << "mode " << mode << " plain";
    EXPECT_TRUE(inverted[mode][1]) << "mode " << mode << " inverted";
  }
}

TEST(Wmv3Exact, TheSmallestSkipPlaneIsChosen) {
  // The same decisions with each mode forced and with the choice left to
  // the encoder: its pictures are never larger (but for the byte a raw
  // plane may need at its end).
  EncoderSettings s;
  s.width = 112;
  s.height = 80;
  s.pqIndex = 8;
  s.keyInterval = 300;
  std::vector<std::vector<size_t>> sizes;
  for (int mode = -1; mode < 7; ++mode) {
    std::mt19937 rng(5);
    std::vector<PictureChoices> store;
    RunResult r;
    RunStream(s, Content::kMoving, 8, false, RandomMbs(rng, store, 5, 0, mode, 0), r);
    ASSERT_EQ(r.exact, 8);
    sizes.emplace_back();
    for (const EncodedPicture& p : r.coded) sizes.back().push_back(p.data.size());
  }
  for (size_t i = 1; i < sizes[0].size(); ++i) {
    size_t smallest = SIZE_MAX;
    for (int mode = 0; mode < 7; ++mode) smallest = std::min(smallest, sizes[size_t(mode) + 1][i]);
    EXPECT_LE(sizes[0][i], smallest + 1) << "picture " << i;
  }
}

TEST(Wmv3Exact, AcPredictionInIntraMacroblocksOfPredictedPictures) {
  // Intra macroblocks beside intra macroblocks, with AC prediction forced
  // on, at random, and by cost; at both escape forms, with the half step.
  struct Case {
    int width, height, pq;
    bool half;
    int acPred;  // -2 at random, -1 by cost, 1 on
  } cases[] = {{64, 48, 4, false, 1}, {50, 38, 2, true, -2}, {80, 64, 12, false, -1},
               {33, 17, 9, false, -2}, {96, 32, 20, false, 1}, {48, 48, 1, false, -1}};
  for (const Case& c : cases) {
    EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.pqIndex = c.pq;
    s.halfQp = c.half;
    s.keyInterval = 300;
    SCOPED_TRACE(Describe(s, Content::kCuts) + " acpred " + std::to_string(c.acPred));
    std::mt19937 rng(c.width + c.pq);
    std::vector<PictureChoices> store;
    RunResult r;
    RunStream(s, Content::kCuts, 8, false, RandomMbs(rng, store, 2, 5, -1, c.acPred), r);
    EXPECT_EQ(r.exact, 8);
    EXPECT_GT(r.acPredictedInP, 0);
  }
  // And left to the encoder over cuts, where intra macroblocks pay.
  EncoderSettings s;
  s.width = 96;
  s.height = 64;
  s.pqIndex = 5;
  s.keyInterval = 300;
  RunResult r;
  RunStream(s, Content::kCuts, 12, false, nullptr, r);
  EXPECT_EQ(r.exact, 12);
  EXPECT_GT(r.intraInP, 0);
}

// --- overlap smoothing and the 4x4 transform -----------------------------------

TEST(Wmv3Exact, OverlapSmoothingStaysExact) {
  // The flag on at PQUANT 8 (where the decoder does not smooth), 9 and
  // above: I pictures alone, and P pictures whose intra macroblocks stand
  // beside intra, inter and skipped ones at random, so that every kind of
  // edge comes up; odd sizes, both profiles, the pure C decoder on some.
  struct Case {
    int width, height, pq, keyInterval;
    bool simple, pureC;
    int intraShare;  // P pictures: tenths of the macroblocks forced intra
  } cases[] = {
      {33, 17, 8, 1, true, false, 0},    {33, 17, 9, 1, false, false, 0},  {50, 38, 12, 1, true, true, 0},
      {17, 33, 31, 1, false, false, 0},  {64, 48, 8, 300, true, false, 5}, {50, 38, 9, 300, true, false, 5},
      {33, 17, 13, 300, false, true, 4}, {80, 64, 20, 300, true, false, 7}, {100, 70, 31, 300, false, false, 3},
  };
  for (const Case& c : cases) {
    EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.pqIndex = c.pq;
    s.keyInterval = c.keyInterval;
    s.simpleProfile = c.simple;
    s.overlap = true;
    const Content content = c.keyInterval == 1 ? Content::kMoving : Content::kCuts;
    SCOPED_TRACE(Describe(s, content) + " overlap" + (c.pureC ? " pure C" : ""));
    std::mt19937 rng(c.width * 31 + c.pq);
    std::vector<PictureChoices> store;
    RunResult r;
    RunStream(s, content, 6, c.pureC, c.keyInterval == 1 ? Chooser() : RandomMbs(rng, store, 2, c.intraShare, -1, -2),
              r);
    EXPECT_EQ(r.exact, 6);
    if (c.keyInterval > 1) {
      EXPECT_GT(r.intraInP, 0);
    }
  }
  // And the encoder's own decisions over cuts and noise, key every 4.
  for (Content content : {Content::kCuts, Content::kNoise}) {
    EncoderSettings s;
    s.width = 100;
    s.height = 70;
    s.pqIndex = 12;
    s.keyInterval = 4;
    s.overlap = true;
    SCOPED_TRACE(Describe(s, content) + " overlap");
    RunResult r;
    RunStream(s, content, 10, false, nullptr, r);
    EXPECT_EQ(r.exact, 10);
    EXPECT_GT(r.intraInP, 0);
  }
  // The header says so, and only then.
  EncoderSettings on;
  on.overlap = true;
  EXPECT_EQ(rt::wmv3::SequenceHeaderBytes(on)[2] & 0x02, 0x02);
  on.overlap = false;
  EXPECT_EQ(rt::wmv3::SequenceHeaderBytes(on)[2] & 0x02, 0);
}

TEST(Wmv3Exact, OverlapChangesOnlyPicturesFromPquant9) {
  // The same stream with the flag off and on: at PQUANT 8 every picture
  // the same bytes; at 9 the I pictures are coded around 128 and smoothed.
  for (int pq : {8, 9}) {
    std::vector<EncodedPicture> coded[2];
    for (bool overlap : {false, true}) {
      EncoderSettings s;
      s.width = 48;
      s.height = 32;
      s.pqIndex = pq;
      s.keyInterval = 3;
      s.overlap = overlap;
      SCOPED_TRACE(Describe(s, Content::kCuts) + (overlap ? " overlap" : ""));
      RunResult r;
      RunStream(s, Content::kCuts, 6, false, nullptr, r);
      ASSERT_EQ(r.exact, 6);
      coded[overlap] = std::move(r.coded);
    }
    for (size_t i = 0; i < coded[0].size(); ++i) {
      if (pq == 8) {
        EXPECT_EQ(coded[0][i].data, coded[1][i].data) << "picture " << i;
      } else if (coded[0][i].key) {
        EXPECT_NE(coded[0][i].data, coded[1][i].data) << "picture " << i;
      }
    }
  }
}

TEST(Wmv3Exact, Transform4x4StaysExact) {
  // The 4x4 transform forced on every block and mixed with the others, and
  // weighed by the encoder, at quantisers of each TTMB, TTBLK and SUBBLKPAT
  // table, both profiles, the pure C decoder on some; with overlap where
  // intra macroblocks come in.
  struct Case {
    int pq;
    bool half, simple, pureC;
    int transform;  // -1 the encoder's choice (4x4 among them), 3 every block 4x4
    bool mix, overlap;
  } cases[] = {
      {3, true, true, false, 3, false, false},   {4, false, false, true, -1, false, false},
      {6, false, true, false, 3, false, false},  {9, false, false, false, -1, true, true},
      {12, false, true, true, 3, false, true},   {13, false, false, false, 3, false, false},
      {20, false, true, false, -1, false, false}, {31, false, false, true, 0, true, true},
  };
  for (const Case& c : cases) {
    EncoderSettings s;
    s.width = 100;
    s.height = 70;
    s.pqIndex = c.pq;
    s.halfQp = c.half;
    s.keyInterval = 300;
    s.simpleProfile = c.simple;
    s.transform4x4 = true;
    s.overlap = c.overlap;
    SCOPED_TRACE(Describe(s, Content::kCuts) + " transform " + std::to_string(c.transform) + (c.mix ? " mixed" : "") +
                 (c.pureC ? " pure C" : "") + (c.overlap ? " overlap" : ""));
    PictureChoices choices;
    choices.transform = c.transform;
    choices.mixTransforms = c.mix;
    RunResult r;
    RunStream(s, Content::kCuts, 8, c.pureC, [&](int, int, int) { return &choices; }, r);
    EXPECT_EQ(r.exact, 8);
    EXPECT_GT(r.inter, 0);
  }
}

}  // namespace
