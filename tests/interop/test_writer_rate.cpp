// The declared rate is kept: a 10 s save at every system profile with
// pictures, on content full of cuts and detail and on a still picture of
// fine texture, writes its video within 10 % of the rate the header
// declares over its whole key frame intervals, from the first seconds and
// across the seams of the picture
// lanes (four lanes: every segment is a fresh lane's first after its
// warm-up; seven at the larger pictures, as a machine of 9 processors and
// more runs them). The smallest profiles, where even the
// coarsest quantiser costs more than the rate, may go above it, but no
// further than the figure the README gives; a still picture may stay below
// it only where there is nothing more to spend, its pictures already near
// their source; and every picture stays.
#include "writer_support.h"

#include "interop_util.h"
#include "rate_content.h"
#include "runtime/runtime_factories.h"
#include "runtime/writer/writer_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

using namespace writer_test;

namespace {

struct VideoStream {
  DWORD input = 0;
  DWORD bitrate = 0;  // what the header declares
  int width = 0, height = 0;
  int64_t frameTime = 0;
};

struct Row {
  DWORD profile;
  int lanes;
  bool still;  // the still texture instead of the cuts
  // How far above its rate the save may go (per cent); 10 where the rate is
  // kept.
  int allowedAbovePercent;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return "Profile" + std::to_string(info.param.profile) + (info.param.still ? "_Still" : "_Cuts") + "_Lanes" +
         std::to_string(info.param.lanes);
}

// The exempt profiles: 176x144 at 20 and 32 kbps (15 frames/s), where the
// cuts' pictures at quantiser 31 and every other saving still take more
// (and the still picture's key frames, at 20 kbps). The figures are those
// of the README's rate table, with a margin.
std::vector<Row> Rows() {
  std::vector<Row> rows;
#ifdef ASFSAVE_SANITIZED_BUILD
  for (DWORD p : {0u, 5u}) rows.push_back({p, 4, false, p == 0 ? 20 : 10});
  rows.push_back({2, 4, true, 10});
  rows.push_back({8, 7, false, 10});
#else
  for (DWORD p = 0; p <= 12; ++p) rows.push_back({p, 4, false, p <= 1 ? 20 : 10});
  rows.push_back({8, 1, false, 10});
  for (DWORD p = 0; p <= 12; ++p) rows.push_back({p, 4, true, p == 0 ? 20 : 10});
  // Seven lanes at the pictures whose bytes bound the lanes (640x480 and
  // larger), more than the waiting pictures' budget would admit.
  for (DWORD p : {8u, 9u, 10u})
    for (bool still : {false, true}) rows.push_back({p, 7, still, 10});
#endif
  return rows;
}

class DeclaredRate : public ::testing::TestWithParam<Row> {};

TEST_P(DeclaredRate, TenSecondsKeepTheRate) {
  const Row row = GetParam();
  wm::ComPtr<IWMProfile> profile = SystemProfile(row.profile);
  ASSERT_TRUE(profile);

  // The video stream's declared rate and picture, from the profile.
  VideoStream video;
  const wm::ComPtr<IWMStreamConfig> config = FirstStreamOf(profile.get(), WMMEDIATYPE_Video);
  ASSERT_TRUE(config);
  ASSERT_EQ(config->GetBitrate(&video.bitrate), S_OK);

  rt::WriterOptions options;
  options.videoLanes = row.lanes;
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(rt::CreateWriter(options, writer.put()), S_OK);
  ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
  DWORD inputs = 0;
  ASSERT_EQ(writer->GetInputCount(&inputs), S_OK);
  std::vector<DWORD> soundBytesPerSecond(inputs, 0);
  for (DWORD i = 0; i < inputs; ++i) {
    InputFormat format;
    ASSERT_TRUE(ReadInputFormat(writer.get(), i, format));
    if (format.video) {
      video.input = i;
      video.width = format.width;
      video.height = format.height;
      video.frameTime = format.frameTime;
    } else {
      soundBytesPerSecond[i] = format.wave.nAvgBytesPerSec;
    }
  }
  ASSERT_GT(video.frameTime, 0);
  const int fps = static_cast<int>(std::lround(1e7 / video.frameTime));

  const std::string dir = interop::TempDir("declared-rate");
  const std::string file = dir + "/save.wmv";
  const std::u16string name = Wide(file);
  ASSERT_EQ(writer->SetOutputFilename(reinterpret_cast<const WCHAR*>(name.c_str())), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  constexpr int kSeconds = 10;
  int pictures = 0;
  const std::vector<uint8_t> still = row.still ? StillPicture(video.width, video.height) : std::vector<uint8_t>{};
  for (int tenth = 0; tenth < kSeconds * 10; ++tenth)
    for (DWORD i = 0; i < inputs; ++i) {
      if (i == video.input) {
        for (; pictures * video.frameTime < (tenth + 1) * 1000000LL; ++pictures)
          ASSERT_EQ(WriteBytes(writer.get(), i, row.still ? still : CutsPicture(video.width, video.height, fps, pictures),
                               pictures * video.frameTime),
                    S_OK);
      } else {
        ASSERT_EQ(WriteBytes(writer.get(), i, std::vector<uint8_t>(soundBytesPerSecond[i] / 10 & ~DWORD{3}, 0),
                             tenth * 1000000LL),
                  S_OK);
      }
    }
  ASSERT_EQ(writer->EndWriting(), S_OK);

  // The video stream's packets as ffprobe reads them: every picture, and
  // the bytes they take over the save's time.
  const std::vector<double> sizes = interop::PacketValues(file, "v:0", "size");
  EXPECT_EQ(static_cast<int>(sizes.size()), pictures) << "every picture is in the file";
  // Over the save's whole key frame intervals (3 s each): its last second
  // is the front of a fourth, whose key picture it carries without the rest
  // of the interval that pays for it (the bucket bounds that).
  const int64_t whole = kSeconds / 3 * 3 * 10000000LL;
  double bytes = 0;
  int counted = 0;
  for (; counted < static_cast<int>(sizes.size()) && counted * video.frameTime < whole - video.frameTime / 2; ++counted)
    bytes += sizes[static_cast<size_t>(counted)];
  const double rate = bytes * 8 / (counted * video.frameTime / 1e7);
  const double percent = 100.0 * (rate / video.bitrate - 1);
  RecordProperty("declared", static_cast<int>(video.bitrate));
  RecordProperty("written", static_cast<int>(rate));
  if (row.still && percent < -10) {
    // Below the rate only with nothing more to spend on: the pictures'
    // luma as close to the source's as the finest quantiser makes it.
    const double psnr = MeanLumaPsnrAgainstStill(file, still, video.width, video.height, dir);
    ASSERT_TRUE(std::isfinite(psnr));
    RecordProperty("psnr", static_cast<int>(psnr));
    EXPECT_GE(psnr, kNothingMoreDb) << "written " << rate << " bit/s for " << video.bitrate;
  } else {
    EXPECT_GE(percent, -10.0) << "written " << rate << " bit/s for " << video.bitrate;
  }
  EXPECT_LE(percent, row.allowedAbovePercent) << "written " << rate << " bit/s for " << video.bitrate;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(SystemProfiles, DeclaredRate, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
