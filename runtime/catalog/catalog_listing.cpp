// The catalogue and the codec list as Markdown, generated from the tables
// themselves (tools/list_catalog prints it for the README; a test checks
// that the README still says the same).
#include "codecs/codecs.h"
#include "system_profiles.h"

#include <cstring>
#include <cstdio>
#include <set>
#include <string>

namespace rt {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

const char* ListOf(const SystemProfile& profile) {
  int audio = 0, video = 0;
  for (const StreamSettings& stream : profile.streams) (stream.IsVideo() ? video : audio) += 1;
  if (profile.streams.size() == 2 && audio == 1 && video == 1) return "video (WMV)";
  if (profile.streams.size() == 1 && audio == 1) return "audio-only (WMA)";
  return "neither";
}

std::string Line(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof(text), pattern, values...);
  return text;
}

std::string Bitstream(const CodecDesc& codec) {
  if (codec.formatTag) return Line("0x%04X", unsigned(codec.formatTag));
  const char fourcc[5] = {char(codec.fourcc & 0xFF), char(codec.fourcc >> 8 & 0xFF),
                          char(codec.fourcc >> 16 & 0xFF), char(codec.fourcc >> 24 & 0xFF), 0};
  return fourcc;
}

std::string FormatSummary(const CodecDesc& codec) {
  std::set<DWORD> rates, kbps;
  std::string pictures;
  for (const CodecFormat& format : codec.formats) {
    if (IsEqualGuid(format.type.formattype, WMFORMAT_WaveFormatEx)) {
      WAVEFORMATEX wave;
      std::memcpy(&wave, format.formatBlock.data(), sizeof(wave));
      rates.insert(wave.nSamplesPerSec);
      kbps.insert(format.bitrate / 1000);
    } else if (IsEqualGuid(format.type.formattype, WMFORMAT_VideoInfo)) {
      VIDEOINFOHEADER info;
      std::memcpy(&info, format.formatBlock.data(), sizeof(info));
      if (!pictures.empty()) pictures += ", ";
      pictures += Line("%dx%d %u fps %u kbps", int(info.bmiHeader.biWidth), int(info.bmiHeader.biHeight),
                       unsigned(10000000 / info.AvgTimePerFrame), unsigned(format.bitrate / 1000));
    }
  }
  if (!pictures.empty()) return pictures;
  if (rates.empty()) return "";
  return Line("%u to %u Hz, %u to %u kbps, 16-bit mono and stereo", unsigned(*rates.begin()),
              unsigned(*rates.rbegin()), unsigned(*kbps.begin()), unsigned(*kbps.rbegin()));
}

}  // namespace

std::string CatalogMarkdown() {
  std::string text = "| Index | System profile (version 7.0) | List |\n|---|---|---|\n";
  const std::vector<SystemProfile>& profiles = SystemProfiles();
  for (size_t i = 0; i < profiles.size(); ++i)
    text += Line("| %u | %s | %s |\n", unsigned(i), Narrow(profiles[i].name).c_str(), ListOf(profiles[i]));
  text += "\n| Type | Index | Codec | Bitstream | Formats (constant bit rate) |\n|---|---|---|---|---|\n";
  for (const GUID* type : {&WMMEDIATYPE_Audio, &WMMEDIATYPE_Video}) {
    const std::vector<CodecDesc>& codecs = CodecsOf(*type);
    for (size_t i = 0; i < codecs.size(); ++i)
      text += Line("| %s | %u | %s | %s | %u: %s |\n", type == &WMMEDIATYPE_Audio ? "audio" : "video",
                   unsigned(i), Narrow(codecs[i].name).c_str(), Bitstream(codecs[i]).c_str(),
                   unsigned(codecs[i].formats.size()), FormatSummary(codecs[i]).c_str());
  }
  return text;
}

}  // namespace rt
