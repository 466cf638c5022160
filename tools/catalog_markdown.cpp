#include "catalog_markdown.h"

#include "platform/com_ptr.h"
#include "platform/media_type_buffer.h"
#include "platform/runtime_seam.h"
#include "platform/wm_guids.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

#define CHECK(call)                 \
  do {                              \
    if (FAILED(call)) return false; \
  } while (0)

std::string Line(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof(text), pattern, values...);
  return text;
}

// The names are ASCII; a wide text as its low bytes.
std::string Narrow(const std::vector<WCHAR>& text) {
  std::string narrow;
  for (WCHAR c : text) {
    if (!c) break;
    narrow += char(c);
  }
  return narrow;
}

bool ProfileName(IWMProfile* profile, std::string& name) {
  DWORD length = 0;
  CHECK(profile->GetName(nullptr, &length));
  std::vector<WCHAR> text(length + 1);
  CHECK(profile->GetName(text.data(), &length));
  name = Narrow(text);
  return true;
}

bool ListOf(IWMProfile* profile, const char*& list) {
  DWORD count = 0;
  CHECK(profile->GetStreamCount(&count));
  int audio = 0, video = 0;
  for (DWORD i = 0; i < count; ++i) {
    wm::ComPtr<IWMStreamConfig> stream;
    CHECK(profile->GetStream(i, stream.put()));
    GUID type{};
    CHECK(stream->GetStreamType(&type));
    (IsEqualGuid(type, WMMEDIATYPE_Video) ? video : audio) += 1;
  }
  list = count == 2 && audio == 1 && video == 1 ? "video (WMV)"
         : count == 1 && audio == 1             ? "audio-only (WMA)"
                                                : "neither";
  return true;
}

// One codec's row: its bitstream (format tag or FourCC, from its first format)
// and the summary of the formats it lists.
bool CodecRow(IWMCodecInfo2* info, const GUID& type, DWORD codec, std::string& row) {
  DWORD length = 0;
  CHECK(info->GetCodecName(type, codec, nullptr, &length));
  std::vector<WCHAR> name(length + 1);
  CHECK(info->GetCodecName(type, codec, name.data(), &length));
  DWORD formats = 0;
  CHECK(info->GetCodecFormatCount(type, codec, &formats));
  std::set<DWORD> rates, kbps;
  std::string pictures, bitstream;
  for (DWORD f = 0; f < formats; ++f) {
    wm::ComPtr<IWMStreamConfig> config;
    CHECK(info->GetCodecFormat(type, codec, f, config.put()));
    DWORD bitrate = 0;
    CHECK(config->GetBitrate(&bitrate));
    MediaTypeBuffer media;
    DWORD size = 0;
    CHECK(ReadMediaTypeBuffer(config.get(), media, &size));
    if (const BYTE* block = FormatBlockOf(*media, WMFORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
        block && FormatBytesInside(*media, size, sizeof(WAVEFORMATEX))) {
      WAVEFORMATEX wave;
      std::memcpy(&wave, block, sizeof(wave));
      if (bitstream.empty()) bitstream = Line("0x%04X", unsigned(wave.wFormatTag));
      rates.insert(wave.nSamplesPerSec);
      kbps.insert(bitrate / 1000);
    } else if (const BYTE* block = FormatBlockOf(*media, WMFORMAT_VideoInfo, sizeof(VIDEOINFOHEADER));
               block && FormatBytesInside(*media, size, sizeof(VIDEOINFOHEADER))) {
      VIDEOINFOHEADER video;
      std::memcpy(&video, block, sizeof(video));
      if (bitstream.empty()) {
        const DWORD fourcc = video.bmiHeader.biCompression;
        bitstream = {char(fourcc & 0xFF), char(fourcc >> 8 & 0xFF), char(fourcc >> 16 & 0xFF),
                     char(fourcc >> 24 & 0xFF)};
      }
      if (!pictures.empty()) pictures += ", ";
      pictures += Line("%dx%d %u fps %u kbps", int(video.bmiHeader.biWidth), int(video.bmiHeader.biHeight),
                       unsigned(10000000 / video.AvgTimePerFrame), unsigned(bitrate / 1000));
    }
  }
  std::string summary = pictures;
  if (summary.empty() && !rates.empty())
    summary = Line("%u to %u Hz, %u to %u kbps, 16-bit mono and stereo", unsigned(*rates.begin()),
                   unsigned(*rates.rbegin()), unsigned(*kbps.begin()), unsigned(*kbps.rbegin()));
  row = Line("| %s | %u | %s | %s | %u: %s |\n", IsEqualGuid(type, WMMEDIATYPE_Audio) ? "audio" : "video",
             unsigned(codec), Narrow(name).c_str(), bitstream.c_str(), unsigned(formats), summary.c_str());
  return true;
}

bool Catalog(std::string& text) {
  wm::ComPtr<IWMProfileManager> manager;
  CHECK(WMCreateProfileManager(manager.put()));
  wm::ComPtr<IWMProfileManager2> manager2;
  CHECK(manager.queryTo(manager2));
  CHECK(manager2->SetSystemProfileVersion(WMT_VER_7_0));
  text = "| Index | System profile (version 7.0) | List |\n|---|---|---|\n";
  DWORD profiles = 0;
  CHECK(manager->GetSystemProfileCount(&profiles));
  for (DWORD i = 0; i < profiles; ++i) {
    wm::ComPtr<IWMProfile> profile;
    CHECK(manager->LoadSystemProfile(i, profile.put()));
    std::string name;
    const char* list = nullptr;
    if (!ProfileName(profile.get(), name) || !ListOf(profile.get(), list)) return false;
    text += Line("| %u | %s | %s |\n", unsigned(i), name.c_str(), list);
  }
  text += "\n| Type | Index | Codec | Bitstream | Formats (constant bit rate) |\n|---|---|---|---|---|\n";
  wm::ComPtr<IWMCodecInfo2> info;
  CHECK(manager.queryTo(info));
  for (const GUID* type : {&WMMEDIATYPE_Audio, &WMMEDIATYPE_Video}) {
    DWORD codecs = 0;
    CHECK(info->GetCodecInfoCount(*type, &codecs));
    for (DWORD codec = 0; codec < codecs; ++codec) {
      std::string row;
      if (!CodecRow(info.get(), *type, codec, row)) return false;
      text += row;
    }
  }
  return true;
}

}  // namespace

std::string CatalogMarkdown() {
  std::string text;
  return Catalog(text) ? text : std::string();
}
