// Sound keeps its declared rate: a 10 s save at every system profile with
// sound, and at custom sound formats of each sound codec across sample
// rates and channel counts, writes its sound within 5 % of the rate the
// header declares, both in the Stream Bitrate Properties and in the
// stream's own format (its average bytes per second).
#include "writer_support.h"

#include "runtime/codecs/codecs.h"
#include "interop_util.h"
#include "runtime/runtime_factories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>

using namespace writer_test;

namespace {

constexpr int kSeconds = 10;

struct Case {
  std::string name;
  int systemProfile = -1;  // or a custom sound stream of the catalogue's format:
  size_t codec = 0;
  size_t format = 0;
};

// Every system profile with sound, then, for each sound codec, its
// formats' sample rate and channel pairs at the lowest and the highest
// rate the codec lists for that pair (in the sanitizer builds one profile
// and one format of each codec).
std::vector<Case> Cases() {
  std::vector<Case> cases;
  wm::ComPtr<IWMProfileManager> manager = SystemProfileManager();
  if (!manager) return cases;
  DWORD profiles = 0;
  manager->GetSystemProfileCount(&profiles);
  for (DWORD p = 0; p < profiles; ++p) {
    wm::ComPtr<IWMProfile> profile;
    if (manager->LoadSystemProfile(p, profile.put()) != S_OK) continue;
    if (FirstStreamOf(profile.get(), WMMEDIATYPE_Audio)) cases.push_back({"Profile" + std::to_string(p), static_cast<int>(p)});
  }
  const auto& codecs = rt::CodecsOf(WMMEDIATYPE_Audio);
  std::vector<Case> custom;
  for (size_t c = 0; c < codecs.size(); ++c) {
    std::set<std::pair<DWORD, WORD>> pairs;
    for (const auto& f : codecs[c].formats) {
      const auto* w = reinterpret_cast<const WAVEFORMATEX*>(f.type.format.data());
      pairs.insert({w->nSamplesPerSec, w->nChannels});
    }
    for (const auto& [rate, channels] : pairs) {
      size_t lowest = SIZE_MAX, highest = SIZE_MAX;
      for (size_t f = 0; f < codecs[c].formats.size(); ++f) {
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(codecs[c].formats[f].type.format.data());
        if (w->nSamplesPerSec != rate || w->nChannels != channels) continue;
        const DWORD bitrate = codecs[c].formats[f].bitrate;
        if (lowest == SIZE_MAX || bitrate < codecs[c].formats[lowest].bitrate) lowest = f;
        if (highest == SIZE_MAX || bitrate > codecs[c].formats[highest].bitrate) highest = f;
      }
      for (size_t f : {lowest, highest}) {
        const std::string name = "Codec" + std::to_string(c) + "_" + std::to_string(rate) + "Hz_" +
                                 std::to_string(channels) + "ch_" +
                                 std::to_string(codecs[c].formats[f].bitrate / 1000) + "kbps";
        if (custom.empty() || custom.back().name != name) custom.push_back({name, -1, c, f});
      }
    }
  }
#ifdef ASFSAVE_SANITIZED_BUILD
  std::vector<Case> few;
  if (!cases.empty()) few.push_back(cases.front());
  std::set<size_t> seen;
  for (const Case& c : custom)
    if (seen.insert(c.codec).second) few.push_back(c);
  return few;
#else
  cases.insert(cases.end(), custom.begin(), custom.end());
  return cases;
#endif
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A profile of one sound stream in the catalogue's format, as a host builds
// a custom one: an empty profile, a new stream of the codec's format.
wm::ComPtr<IWMProfile> CustomProfile(const wm::ComPtr<IWMProfileManager>& manager, const Case& c) {
  wm::ComPtr<IWMProfile> profile;
  wm::ComPtr<IWMCodecInfo> info;
  wm::ComPtr<IWMStreamConfig> config;
  if (manager->CreateEmptyProfile(WMT_VER_7_0, profile.put()) != S_OK) return {};
  if (manager.queryTo(info) != S_OK) return {};
  if (info->GetCodecFormat(WMMEDIATYPE_Audio, static_cast<DWORD>(c.codec), static_cast<DWORD>(c.format),
                           config.put()) != S_OK)
    return {};
  config->SetStreamNumber(1);
  config->SetStreamName(const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(u"Audio")));
  config->SetConnectionName(const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(u"Audio")));
  if (profile->AddStream(config.get()) != S_OK) return {};
  return profile;
}

// The average bit rate the header's Stream Bitrate Properties give the
// stream, 0 when it has none.
DWORD HeaderBitrate(const std::string& file, int stream) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 30) return 0;
  uint64_t headerSize = 0;
  std::memcpy(&headerSize, bytes.data() + 16, 8);
  if (headerSize > bytes.size()) return 0;
  static const uint8_t kId[16] = {0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11,
                                  0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2};
  for (size_t at = 30; at + 26 <= headerSize; ++at) {
    if (std::memcmp(bytes.data() + at, kId, 16) != 0) continue;
    uint16_t count = 0;
    std::memcpy(&count, bytes.data() + at + 24, 2);
    for (size_t r = 0; r < count && at + 26 + 6 * (r + 1) <= headerSize; ++r) {
      uint16_t flags = 0;
      uint32_t bitrate = 0;
      std::memcpy(&flags, bytes.data() + at + 26 + 6 * r, 2);
      std::memcpy(&bitrate, bytes.data() + at + 28 + 6 * r, 4);
      if ((flags & 0x7F) == stream) return bitrate;
    }
  }
  return 0;
}

class SoundRate : public ::testing::TestWithParam<Case> {};

TEST_P(SoundRate, TenSecondsKeepTheDeclaredRate) {
  const Case c = GetParam();
  wm::ComPtr<IWMProfileManager> manager = SystemProfileManager();
  ASSERT_TRUE(manager);
  wm::ComPtr<IWMProfile> profile;
  if (c.systemProfile >= 0)
    ASSERT_EQ(manager->LoadSystemProfile(static_cast<DWORD>(c.systemProfile), profile.put()), S_OK);
  else
    profile = CustomProfile(manager, c);
  ASSERT_TRUE(profile);

  // The sound stream's number and the rate its configuration declares.
  WORD soundStream = 0;
  DWORD declared = 0;
  DWORD streams = 0;
  ASSERT_EQ(profile->GetStreamCount(&streams), S_OK);
  for (DWORD i = 0; i < streams; ++i) {
    wm::ComPtr<IWMStreamConfig> config;
    GUID type{};
    ASSERT_EQ(profile->GetStream(i, config.put()), S_OK);
    ASSERT_EQ(config->GetStreamType(&type), S_OK);
    if (!IsEqualGuid(type, WMMEDIATYPE_Audio)) continue;
    ASSERT_EQ(config->GetStreamNumber(&soundStream), S_OK);
    ASSERT_EQ(config->GetBitrate(&declared), S_OK);
  }
  ASSERT_GT(declared, 0u);

  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
  ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
  DWORD inputs = 0;
  ASSERT_EQ(writer->GetInputCount(&inputs), S_OK);
  struct Input {
    bool video = false;
    int sampleRate = 0, channels = 0, bits = 0;
    int width = 0, height = 0;
    int64_t frameTime = 0;
    int64_t done = 0;  // samples or pictures written
  };
  std::vector<Input> in(inputs);
  for (DWORD i = 0; i < inputs; ++i) {
    InputFormat format;
    ASSERT_TRUE(ReadInputFormat(writer.get(), i, format));
    if (format.video) {
      in[i].video = true;
      in[i].width = format.width;
      in[i].height = format.height;
      in[i].frameTime = format.frameTime;
      ASSERT_GT(in[i].frameTime, 0);
    } else {
      in[i].sampleRate = static_cast<int>(format.wave.nSamplesPerSec);
      in[i].channels = format.wave.nChannels;
      in[i].bits = format.wave.wBitsPerSample;
      ASSERT_EQ(in[i].bits, 16);
    }
  }

  const std::string dir = interop::TempDir("sound-rate");
  const std::string file = dir + "/save.asf";
  const std::u16string name = Wide(file);
  ASSERT_EQ(writer->SetOutputFilename(reinterpret_cast<const WCHAR*>(name.c_str())), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  // A tone in tenths of a second; beside it, a plain grey picture (what the
  // pictures cost is not what this measures).
  for (int tenth = 0; tenth < kSeconds * 10; ++tenth)
    for (DWORD i = 0; i < inputs; ++i) {
      Input& input = in[i];
      const int64_t until = (tenth + 1) * 1000000LL;
      if (input.video) {
        const size_t stride = (static_cast<size_t>(input.width) * 3 + 3) & ~size_t{3};
        const std::vector<uint8_t> grey(stride * input.height, 128);
        for (; input.done * input.frameTime < until; ++input.done)
          ASSERT_EQ(WriteBytes(writer.get(), i, grey, input.done * input.frameTime), S_OK);
      } else {
        const int rate = input.sampleRate;
        const int64_t end = static_cast<int64_t>(rate) * (tenth + 1) / 10;
        ASSERT_EQ(WriteBytes(writer.get(), i,
                             ToneFrames(rate, input.channels, 16, input.done, static_cast<int>(end - input.done)),
                             input.done * 10000000LL / rate),
                  S_OK);
        input.done = end;
      }
    }
  ASSERT_EQ(writer->EndWriting(), S_OK);

  // The sound's payload bytes as ffprobe reads the packets, over the 10 s of
  // sound the host gave; the header's two statements of the rate.
  const std::vector<double> sizes = interop::PacketValues(file, "a:0", "size");
  const double bytes = std::accumulate(sizes.begin(), sizes.end(), 0.0);
  const double written = bytes * 8 / kSeconds;
  std::string streamRate;
  interop::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 " +
                          interop::Quote(file),
                      &streamRate);
  const double formatRate = std::atof(streamRate.c_str());  // nAvgBytesPerSec * 8
  const DWORD header = HeaderBitrate(file, soundStream);
  RecordProperty("declared", static_cast<int>(header));
  RecordProperty("written", static_cast<int>(written));
  EXPECT_EQ(header, declared) << "the header declares the profile's rate";
  EXPECT_NEAR(formatRate, header, header * 0.01) << "the stream's format agrees with its bit rate record";
  EXPECT_NEAR(written, header, header * 0.05) << "written " << written << " bit/s for " << header;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(SoundFormats, SoundRate, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
