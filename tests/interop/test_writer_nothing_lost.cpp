// Nothing lost: every picture delivered is in the file, at its place and its
// time, on content like the world's (cuts, flashes, noise, still and black
// pictures), with one, two or four picture lanes, at every system profile
// with pictures and at some of them in WMV9; and a failure inside the writer
// reaches the host.
#include "writer_support.h"

#include "bucket_check.h"
#include "interop_util.h"
#include "runtime/runtime_factories.h"
#include "runtime/writer/writer_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

using namespace writer_test;

namespace {

enum class Content { kSmooth, kFlashes, kCuts, kNoise, kStatic, kBlack };

const char* ContentName(Content c) {
  switch (c) {
    case Content::kSmooth: return "Smooth";
    case Content::kFlashes: return "Flashes";
    case Content::kCuts: return "Cuts";
    case Content::kNoise: return "Noise";
    case Content::kStatic: return "Static";
    case Content::kBlack: return "Black";
  }
  return "?";
}

uint32_t Hash(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// What a host shows: gray pictures, so the decoded luma can be compared
// with the source. A scene is a smooth pattern that moves a few pixels per
// picture; `cutEvery` pictures (0: never) a new scene begins.
class Source {
 public:
  Source(Content content, int width, int height, int fps, int cutEvery = 0)
      : content_(content), width_(width), height_(height), fps_(fps), cutEvery_(cutEvery) {
    if (content_ == Content::kCuts && cutEvery_ == 0) cutEvery_ = 2 * fps_;
  }

  // Gray levels of picture n, top row first; every `step`-th pixel of every
  // `step`-th row when step > 1.
  std::vector<uint8_t> Gray(int n, int step = 1) const {
    const int w = (width_ + step - 1) / step, h = (height_ + step - 1) / step;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    if (content_ == Content::kBlack) return out;
    // A white picture in the middle of every second.
    if (content_ == Content::kFlashes && n % fps_ == fps_ / 2) {
      std::fill(out.begin(), out.end(), uint8_t{255});
      return out;
    }
    if (content_ == Content::kNoise) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(Hash(n, x * step / 16, y * step / 16) >> 24);
      return out;
    }
    const int scene = cutEvery_ ? n / cutEvery_ : 0;
    const int t = content_ == Content::kStatic ? 0 : n;
    const double fx = 0.05 + (Hash(scene, 1) % 100) / 1000.0, fy = 0.04 + (Hash(scene, 2) % 100) / 1000.0;
    // Scenes alternate between dark and bright.
    const double base = (scene % 2 ? 170 : 60) + Hash(scene, 3) % 30, speed = 3.0;
    // Each scene its own checkerboard over the waves, so a cut is a cut to
    // the encoder too.
    const int square = 6 + static_cast<int>(Hash(scene, 4) % 24);
    std::vector<double> cols(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
    for (int x = 0; x < w; ++x) cols[static_cast<size_t>(x)] = std::sin((x * step + speed * t) * fx);
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = std::cos((y * step + 0.5 * speed * t) * fy);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(
            base + 70 * cols[size_t(x)] * rows[size_t(y)] +
                (((x * step + 2 * t) / square + (y * step) / square) % 2 ? 35 : -35),
            0.0, 255.0));
    return out;
  }

  // Picture n as the writer's input takes it by default: a bottom-up RGB24
  // DIB (rows of whole 4-byte words).
  std::vector<uint8_t> Dib(int n) const {
    const std::vector<uint8_t> gray = Gray(n);
    const size_t stride = (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> dib(stride * height_);
    for (int y = 0; y < height_; ++y) {
      uint8_t* row = dib.data() + stride * (height_ - 1 - y);
      for (int x = 0; x < width_; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = gray[size_t(y) * width_ + x];
    }
    return dib;
  }

  // Neighbouring pictures look alike only for still content.
  bool Moves() const { return content_ != Content::kStatic && content_ != Content::kBlack; }

 private:
  Content content_;
  int width_, height_, fps_, cutEvery_;
};

// The studio-range luma a gray level becomes.
uint8_t Luma(uint8_t gray) { return static_cast<uint8_t>(16 + (gray * 219 + 127) / 255); }

double MeanDifference(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& sourceGray) {
  double sum = 0;
  for (size_t i = 0; i < decoded.size(); ++i) sum += std::abs(int(decoded[i]) - int(Luma(sourceGray[i])));
  return sum / static_cast<double>(decoded.size());
}

struct Decoded {
  int pictures = 0;
  int firstMisplaced = -1;  // a picture closer to a neighbour's source than to its own
  std::string detail;
};

// Decodes the file's pictures with ffmpeg, one at a time, and compares each
// with its own source and the sources before and after it.
Decoded DecodeAndCompare(const std::string& file, const Source& source, int width, int height) {
  constexpr int kStep = 4;  // every 4th pixel of every 4th row is compared
  Decoded result;
  const std::string command = "ffmpeg -v error -i " + interop::Quote(file) +
                              " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray -";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height);
  const int w = (width + kStep - 1) / kStep, h = (height + kStep - 1) / kStep;
  std::vector<uint8_t> sampled(static_cast<size_t>(w) * h);
  std::vector<uint8_t> before, own = source.Gray(0, kStep), after = source.Gray(1, kStep);
  while (std::fread(picture.data(), 1, picture.size(), pipe) == picture.size()) {
    const int n = result.pictures++;
    if (n > 0) {
      before = std::move(own);
      own = std::move(after);
      after = source.Gray(n + 1, kStep);
    }
    if (!source.Moves() || result.firstMisplaced >= 0) continue;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) sampled[size_t(y) * w + x] = picture[size_t(y) * kStep * width + x * kStep];
    const double mine = MeanDifference(sampled, own);
    const double previous = n > 0 ? MeanDifference(sampled, before) : 1e9;
    const double next = MeanDifference(sampled, after);
    if (!(mine < previous && mine < next)) {
      result.firstMisplaced = n;
      std::ostringstream text;
      text << "picture " << n << ": differs by " << mine << " from its source, " << previous << " from the one before, "
           << next << " from the one after";
      result.detail = text.str();
    }
  }
  pclose(pipe);
  return result;
}

// Each picture at its time, and the file's duration.
void ExpectTimesAndDuration(const std::string& file, int delivered, int64_t frameTime) {
  const std::vector<double> times = interop::PictureTimes(file);
  ASSERT_EQ(times.size(), size_t(delivered));
  for (int n = 0; n < delivered; ++n) {
    ASSERT_NEAR(times[size_t(n)], n * frameTime / 1e7, 0.0015) << "picture " << n;
  }
  const double duration = std::atof(interop::ProbeFormat(file)["duration"].c_str());
  EXPECT_NEAR(duration, delivered * frameTime / 1e7, 0.1);
}

// A save whose video carries at least this share of its declared rate
// spends all its rate: over the save, every segment ends where it started.
constexpr double kCarriesItsRate = 0.9;

// Checks what the file holds against what was delivered: the count, each
// picture at its place, each at its time, and the duration. Returns the
// pictures decoded. `atItsRate`: a picture may stand nearer a neighbour's
// source than its own (its residual coded away, or the picture skipped
// whole), but only where the video spends its whole rate within its bucket
// (the rate pays for no more).
int ExpectEveryPicture(const std::string& file, const Source& source, int width, int height, int delivered,
                       int64_t frameTime, bool atItsRate = false) {
  const Decoded decoded = DecodeAndCompare(file, source, width, height);
  EXPECT_EQ(decoded.pictures, delivered) << "pictures in the file";
  if (atItsRate && decoded.firstMisplaced >= 0) {
    const bucket::FileCheck checked = bucket::CheckFile(file);
    EXPECT_TRUE(checked.ok) << checked.error;
    const bucket::StreamCheck* video = checked.ok ? checked.FirstVideo() : nullptr;
    EXPECT_NE(video, nullptr);
    if (video) {
      EXPECT_GE(video->carriedBitrate, kCarriesItsRate * video->declaredBitrate)
          << decoded.detail << ", the video carrying less than its rate: " << bucket::Describe(*video);
      EXPECT_LE(video->replay.excess, 0.05) << bucket::Describe(*video);
    }
  } else {
    EXPECT_EQ(decoded.firstMisplaced, -1) << decoded.detail;
  }
  ExpectTimesAndDuration(file, delivered, frameTime);
  return decoded.pictures;
}

// --- every system profile with pictures ------------------------------------

struct InputShape {
  bool video = false;
  int width = 0, height = 0;
  int64_t frameTime = 0;
  DWORD bytesPerSecond = 0;
};

InputShape ShapeOf(IWMWriter* writer, DWORD index) {
  InputShape shape;
  InputFormat format;
  if (!ReadInputFormat(writer, index, format)) return shape;
  shape.video = format.video;
  shape.width = format.width;
  shape.height = format.height;
  shape.frameTime = format.frameTime;
  shape.bytesPerSecond = format.wave.nAvgBytesPerSec;
  return shape;
}


bool HasPictures(IWMProfile* profile) { return static_cast<bool>(FirstStreamOf(profile, WMMEDIATYPE_Video)); }

std::vector<DWORD> ProfilesWithPictures() {
  std::vector<DWORD> out;
  wm::ComPtr<IWMProfileManager> manager = SystemProfileManager();
  if (!manager) return out;
  DWORD count = 0;
  manager->GetSystemProfileCount(&count);
  for (DWORD p = 0; p < count; ++p) {
    wm::ComPtr<IWMProfile> profile = SystemProfile(p);
    if (profile && HasPictures(profile.get())) out.push_back(p);
  }
  return out;
}

// The system profile as the catalogue gives it, or with its video stream
// made WMV9 of the Simple profile, as a custom save of its shape writes it.
enum class Codec { kProfiles, kWmv9 };

// A copy of the profile whose video stream names WMV3 and asks for the
// Simple profile; its other settings (size, rate, bit rate, window, key
// spacing) and its other streams as they were. Null when it cannot be made.
wm::ComPtr<IWMProfile> AsWmv9(IWMProfile* profile) {
  wm::ComPtr<IWMProfileManager> manager = SystemProfileManager();
  wm::ComPtr<IWMProfile> out;
  DWORD streams = 0;
  if (!manager || FAILED(manager->CreateEmptyProfile(WMT_VER_7_0, out.put())) ||
      FAILED(profile->GetStreamCount(&streams)))
    return {};
  for (DWORD i = 0; i < streams; ++i) {
    wm::ComPtr<IWMStreamConfig> stream;
    GUID type{};
    if (FAILED(profile->GetStream(i, stream.put())) || FAILED(stream->GetStreamType(&type))) return {};
    if (IsEqualGuid(type, WMMEDIATYPE_Video)) {
      wm::ComPtr<IWMMediaProps> props;
      DWORD size = 0;
      if (FAILED(stream.queryTo(props)) || FAILED(props->GetMediaType(nullptr, &size))) return {};
      std::vector<uint8_t> bytes(size);
      auto* media = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
      if (FAILED(props->GetMediaType(media, &size)) || media->cbFormat < sizeof(VIDEOINFOHEADER)) return {};
      media->subtype = WMMEDIASUBTYPE_WMV3;
      reinterpret_cast<VIDEOINFOHEADER*>(media->pbFormat)->bmiHeader.biCompression = 0x33564D57;  // 'WMV3'
      wm::ComPtr<IWMPropertyVault> vault;
      static const char16_t kSimple[] = u"SP";
      if (FAILED(props->SetMediaType(media)) || FAILED(stream.queryTo(vault)) ||
          FAILED(vault->SetProperty(reinterpret_cast<const WCHAR*>(u"_DECODERCOMPLEXITYPROFILE"), WMT_TYPE_STRING,
                                    reinterpret_cast<BYTE*>(const_cast<char16_t*>(kSimple)), sizeof kSimple)))
        return {};
    }
    if (FAILED(out->AddStream(stream.get()))) return {};
  }
  return out;
}

struct Row {
  DWORD profile;
  Content content;
  int lanes;
  Codec codec = Codec::kProfiles;
};

constexpr Content kAllContents[] = {Content::kSmooth, Content::kFlashes, Content::kCuts,
                                    Content::kNoise,  Content::kStatic,  Content::kBlack};

std::vector<Row> Table() {
  std::vector<Row> rows;
#ifdef ASFSAVE_SANITIZED_BUILD
  // A representative subset: the smallest and a middle profile, the
  // contents that broke the split, two and four lanes; and the smallest
  // in WMV9.
  for (DWORD p : {0u, 4u})
    for (Content c : {Content::kFlashes, Content::kCuts})
      for (int lanes : {2, 4}) rows.push_back({p, c, lanes});
  for (Content c : {Content::kFlashes, Content::kCuts}) rows.push_back({0, c, 2, Codec::kWmv9});
#else
  for (DWORD p : ProfilesWithPictures())
    for (Content c : kAllContents)
      for (int lanes : {1, 2, 4}) rows.push_back({p, c, lanes});
  // WMV9 at the smallest pictures, the size that is no whole number of
  // macroblocks, and 320x240 and 640x480 at 30 fps.
  for (DWORD p : {0u, 3u, 5u, 8u})
    for (Content c : kAllContents)
      for (int lanes : {1, 2, 4}) rows.push_back({p, c, lanes, Codec::kWmv9});
#endif
  return rows;
}

class NothingLost : public ::testing::TestWithParam<Row> {};

// 10 s: with the catalogue's 3 s key frame interval, four segments, so four
// lanes each encode one and every lane but the first warms up.
TEST_P(NothingLost, EveryPictureIsInTheFileAtItsPlace) {
  const Row row = GetParam();
  wm::ComPtr<IWMProfile> profile = SystemProfile(row.profile);
  ASSERT_TRUE(profile);
  if (row.codec == Codec::kWmv9) profile = AsWmv9(profile.get());
  ASSERT_TRUE(profile);
  rt::WriterOptions options;
  options.videoLanes = row.lanes;
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(rt::CreateWriter(options, writer.put()), S_OK);
  ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
  DWORD inputs = 0;
  ASSERT_EQ(writer->GetInputCount(&inputs), S_OK);
  std::vector<InputShape> shapes;
  for (DWORD i = 0; i < inputs; ++i) shapes.push_back(ShapeOf(writer.get(), i));
  const auto video = std::find_if(shapes.begin(), shapes.end(), [](const InputShape& s) { return s.video; });
  ASSERT_NE(video, shapes.end());
  const int fps = static_cast<int>(std::lround(1e7 / video->frameTime));
  const Source source(row.content, video->width, video->height, fps);

  const std::string dir = interop::TempDir("nothing-lost");
  const std::string file = dir + "/save.wmv";
  const std::u16string name = Wide(file);
  ASSERT_EQ(writer->SetOutputFilename(reinterpret_cast<const WCHAR*>(name.c_str())), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  constexpr int64_t kSeconds = 10;
  int pictures = 0;
  for (int64_t tenth = 0; tenth < kSeconds * 10; ++tenth) {
    for (DWORD i = 0; i < inputs; ++i) {
      if (shapes[i].video) {
        for (; pictures * video->frameTime < (tenth + 1) * 1000000; ++pictures)
          ASSERT_EQ(WriteBytes(writer.get(), i, source.Dib(pictures), pictures * video->frameTime), S_OK);
      } else {
        const size_t bytes = shapes[i].bytesPerSecond / 10 & ~size_t{3};
        ASSERT_EQ(WriteBytes(writer.get(), i, std::vector<uint8_t>(bytes, 0), tenth * 1000000), S_OK);
      }
    }
  }
  ASSERT_EQ(writer->EndWriting(), S_OK);
  // WMV9 at the lowest rates codes the residual away where even its
  // coarsest quantiser is more than the rate pays for (moving content
  // drifts from its source then, or a picture is skipped whole); our WMV8
  // keeps every picture's place.
  const int kept = ExpectEveryPicture(file, source, video->width, video->height, pictures, video->frameTime,
                                      row.codec == Codec::kWmv9);
  if (row.codec == Codec::kWmv9) {
    const auto streams = interop::ProbeStreams(file, false);
    const auto* probed = interop::StreamOfType(streams, "video");
    ASSERT_NE(probed, nullptr);
    EXPECT_EQ(probed->at("codec_name"), "wmv3");
    EXPECT_EQ(probed->count("profile") ? probed->at("profile") : "", "Simple");
  }
  RecordProperty("delivered", pictures);
  RecordProperty("kept", kept);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(ContentLanesProfiles, NothingLost, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.codec == Codec::kWmv9 ? "Wmv9" : "") + "Profile" +
                                  std::to_string(info.param.profile) + "_" + ContentName(info.param.content) +
                                  "_Lanes" + std::to_string(info.param.lanes);
                         });

// --- random cut patterns, picture sizes, lane counts -----------------------

TEST(NothingLostProperty, RandomCutsSizesAndLanesKeepEveryPicture) {
#ifdef ASFSAVE_SANITIZED_BUILD
  constexpr int kCases = 2;
#else
  constexpr int kCases = 12;
#endif
  std::mt19937 random(20261223);
  const std::string dir = interop::TempDir("nothing-lost-random");
  for (int c = 0; c < kCases; ++c) {
    SaveSettings settings;
    VideoSettings video;
    video.width = 16 * std::uniform_int_distribution<int>(2, 24)(random) + 2 * std::uniform_int_distribution<int>(0, 7)(random);
    video.height = 16 * std::uniform_int_distribution<int>(2, 16)(random) + 2 * std::uniform_int_distribution<int>(0, 7)(random);
    const int fps = std::uniform_int_distribution<int>(0, 1)(random) ? 30 : 15;
    video.frameTime = 10000000 / fps;
    video.bitrate = std::uniform_int_distribution<DWORD>(100, 1000)(random) * 1000;
    video.keyFrameSpacing = std::uniform_int_distribution<int64_t>(1, 4)(random) * 5000000;  // 0.5 to 2 s
    settings.video = video;
    settings.videoLanes = std::uniform_int_distribution<int>(1, 5)(random);
    settings.pictureConverters = std::uniform_int_distribution<int>(0, 3)(random);
    settings.seconds = std::uniform_int_distribution<int>(4, 8)(random);
    const int cutEvery = std::uniform_int_distribution<int>(1, 3 * fps)(random);
    const Source source(Content::kCuts, video.width, video.height, fps, cutEvery);
    settings.videoFrames = [&](int n) { return source.Dib(n); };
    SCOPED_TRACE("case " + std::to_string(c) + ": " + std::to_string(video.width) + "x" + std::to_string(video.height) +
                 " at " + std::to_string(fps) + " fps, a cut every " + std::to_string(cutEvery) + " pictures, " +
                 std::to_string(settings.videoLanes) + " lanes, " + std::to_string(settings.pictureConverters) +
                 " converter threads, key frames every " +
                 std::to_string(video.keyFrameSpacing / 10000) + " ms");
    const std::string file = dir + "/case" + std::to_string(c) + ".wmv";
    const SaveResult saved = RunSave(file, settings);
    ASSERT_EQ(saved.begin, S_OK);
    ASSERT_EQ(saved.end, S_OK);
    ASSERT_EQ(saved.failedWrites, 0);
    ExpectEveryPicture(file, source, video.width, video.height, saved.videoFrames, video.frameTime);
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// Run by the thread sanitizer's build too, the pictures converted on the
// stream's worker and on three threads taking turns, every picture kept, and
// a refused encode on one of the lanes stopping every thread:
// - four lanes taking short turns on cuts;
// - segments longer than the lanes' one budget of waiting pictures (at most
//   10 s of them): the lanes must hand places back while the converters
//   wait, and the refused encode comes in the second segment, while the
//   third lane warms up on it;
// - seven lanes at 640x480, more than the budget of waiting pictures holds
//   half a segment each of, and the refused encode is one that the second
//   lane warms up on.
TEST(NothingLostThreads, LanesOnCutsAndARefusedEncode) {
  struct Case {
    const char* name;
    int lanes;
    int width, height;
    int64_t keyFrameSpacing;
    double seconds;
    unsigned seed;
    int64_t refused;
  };
  const Case cases[] = {
      {"four lanes, a turn every quarter of a second", 4, 96, 64, 2500000, 4, 7, 40},
      {"three lanes, 360 pictures a segment", 3, 96, 64, 120000000, 30, 23, 500},
      {"seven lanes at 640x480", 7, 640, 480, 30000000, 4.5, 5, 50},
  };
  for (const Case& c : cases) {
    for (int converters : {0, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(converters) + " converter threads");
      const std::string dir = interop::TempDir("nothing-lost-threads");
      SaveSettings settings;
      VideoSettings video;
      video.width = c.width;
      video.height = c.height;
      video.keyFrameSpacing = c.keyFrameSpacing;
      settings.video = video;
      settings.videoLanes = c.lanes;
      settings.pictureConverters = converters;
      settings.seconds = c.seconds;
      const Source source(Content::kCuts, video.width, video.height, 30, c.seed);
      settings.videoFrames = [&](int n) { return source.Dib(n); };
      const SaveResult saved = RunSave(dir + "/lanes.wmv", settings);
      ASSERT_EQ(saved.end, S_OK);
      ASSERT_EQ(saved.videoFrames, static_cast<int>(c.seconds * 30));
      ExpectEveryPicture(dir + "/lanes.wmv", source, video.width, video.height, saved.videoFrames, video.frameTime);

      SaveSettings refusing = settings;
      refusing.refusedPicture = c.refused;
      wm::ComPtr<IWMWriter> writer;
      ASSERT_EQ(ConfigureWriter(dir + "/refused.wmv", refusing, writer), S_OK);
      ASSERT_EQ(writer->BeginWriting(), S_OK);
      for (int n = 0; n < saved.videoFrames; ++n) WriteBytes(writer.get(), 1, source.Dib(n), n * video.frameTime);
      EXPECT_EQ(writer->EndWriting(), E_FAIL);
      if (!HasFailure()) std::filesystem::remove_all(dir);
    }
  }
}

// Eight lanes of 3 s segments run 24 s of pictures ahead of the frames that
// reach the file, a host as fast as the save lets it; the muxer must still
// wait for them rather than write the sound on its own, so the file stays
// in time order: no packet starts more than a second before one ahead of
// it in the file.
TEST(NothingLostThreads, EightLanesKeepTheFileInTimeOrder) {
  const std::string dir = interop::TempDir("nothing-lost-order");
  const std::string file = dir + "/order.wmv";
  SaveSettings settings;
  VideoSettings video;
  video.width = 160;
  video.height = 120;
  settings.video = video;
  settings.videoLanes = 8;
  settings.seconds = 40;
  const Source source(Content::kCuts, video.width, video.height, 30);
  settings.videoFrames = [&](int n) { return source.Dib(n); };
  const SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.end, S_OK);
  ExpectEveryPicture(file, source, video.width, video.height, saved.videoFrames, video.frameTime);
  std::vector<std::pair<double, double>> packets;  // position in the file, time
  for (const char* stream : {"a:0", "v:0"}) {
    const std::vector<double> at = interop::PacketValues(file, stream, "pos");
    const std::vector<double> times = interop::PacketValues(file, stream, "pts_time");
    ASSERT_EQ(at.size(), times.size());
    ASSERT_FALSE(at.empty()) << stream;
    for (size_t i = 0; i < at.size(); ++i) packets.emplace_back(at[i], times[i]);
  }
  std::stable_sort(packets.begin(), packets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  double latest = 0;
  int behind = 0;
  for (const auto& [position, time] : packets) {
    if (time < latest - 1.0) ++behind;
    latest = std::max(latest, time);
  }
  EXPECT_EQ(behind, 0) << "packets more than a second behind one before them in the file";
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// --- a long save --------------------------------------------------------------

#ifndef ASFSAVE_SANITIZED_BUILD
TEST(NothingLostLong, TenMinutesWithCutsKeepEveryPicture) {
  SaveSettings settings;
  VideoSettings video;
  video.width = 320;
  video.height = 240;
  video.bitrate = 300000;
  settings.video = video;
  settings.videoLanes = 2;
  settings.seconds = 600;
  settings.audioChunkFrames = 44100 / 5;
  const Source source(Content::kCuts, video.width, video.height, 30);
  settings.videoFrames = [&](int n) { return source.Dib(n); };
  const std::string dir = interop::TempDir("nothing-lost-long");
  const std::string file = dir + "/long.wmv";
  const SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.begin, S_OK);
  ASSERT_EQ(saved.end, S_OK);
  ASSERT_EQ(saved.videoFrames, 18000);
  const auto streams = interop::ProbeStreams(file);
  const auto* pictures = interop::StreamOfType(streams, "video");
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(pictures->at("nb_read_frames"), "18000");
  EXPECT_NEAR(std::atof(interop::ProbeFormat(file)["duration"].c_str()), 600.0, 0.1);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// A minute of cuts at 640x480 on seven lanes, as a machine of 9 processors
// and more runs them: twenty segments, each lane taking its turn three
// times. Every picture at its place and all the sound.
TEST(NothingLostLong, AMinuteOfCutsOnSevenLanes) {
  SaveSettings settings;
  VideoSettings video;
  video.width = 640;
  video.height = 480;
  video.bitrate = 1000000;
  settings.video = video;
  settings.videoLanes = 7;
  settings.seconds = 60;
  const Source source(Content::kCuts, video.width, video.height, 30);
  settings.videoFrames = [&](int n) { return source.Dib(n); };
  const std::string dir = interop::TempDir("nothing-lost-short-segments");
  const std::string file = dir + "/short.wmv";
  const SaveResult saved = RunSave(file, settings);
  ASSERT_EQ(saved.begin, S_OK);
  ASSERT_EQ(saved.end, S_OK);
  ASSERT_EQ(saved.videoFrames, 1800);
  ExpectEveryPicture(file, source, video.width, video.height, saved.videoFrames, video.frameTime);
  const auto streams = interop::ProbeStreams(file);
  const auto* sound = interop::StreamOfType(streams, "audio");
  ASSERT_NE(sound, nullptr);
  EXPECT_NEAR(std::atof(sound->at("duration").c_str()), 60.0, 0.1);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}
#endif

// --- a failure inside the writer reaches the host ----------------------------

// An encode refused in the middle of a segment fails the host's next writes
// and the end; the file keeps what came before and reads.
TEST(NothingLostFailures, ARefusedEncodeFailsTheNextWritesAndTheEnd) {
  for (int lanes : {1, 2}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    const std::string dir = interop::TempDir("nothing-lost-refused");
    const std::string file = dir + "/refused.wmv";
    SaveSettings settings;
    settings.video = VideoSettings{};
    settings.videoLanes = lanes;
    settings.seconds = 6;
    settings.refusedPicture = 100;  // inside the second 3 s segment
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(ConfigureWriter(file, settings, writer), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    const int64_t frameTime = settings.video->frameTime;
    // The encode runs behind the host: it keeps delivering until it is told
    // (on a loaded machine that may take a while; a minute at most).
    HRESULT firstFailure = S_OK;
    int failedFrom = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int n = 0; failedFrom < 0 && std::chrono::steady_clock::now() < giveUp; ++n) {
      const HRESULT hr = WriteBytes(writer.get(), 1, PatternFrame(Layout::kRgb24, 320, 240, n), n * frameTime);
      if (FAILED(hr)) {
        failedFrom = n;
        firstFailure = hr;
      }
      if (n > 180) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(failedFrom, 100);
    EXPECT_EQ(firstFailure, E_FAIL);
    EXPECT_EQ(WriteBytes(writer.get(), 1, PatternFrame(Layout::kRgb24, 320, 240, 0), failedFrom * frameTime), E_FAIL);
    EXPECT_EQ(writer->EndWriting(), E_FAIL);
    const auto streams = interop::ProbeStreams(file);
    const auto* pictures = interop::StreamOfType(streams, "video");
    ASSERT_NE(pictures, nullptr);
    EXPECT_GE(std::atoi(pictures->at("nb_read_frames").c_str()), 90);  // the first segment at least
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }
}

}  // namespace
