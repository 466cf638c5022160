// The picture size and the sound format of a custom save, against what the
// codecs take.
#include "custom_checks.h"

#include "platform/com_ptr.h"
#include "platform/runtime_seam.h"
#include "platform/wm_guids.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace cli {
namespace {

// Tests a custom save's picture size and sound format and refuses, with a message that names
// usable values, what the codecs would not take. The picture check is arithmetic on the two sides
// alone. The sound check asks the runtime for its list of constant bit rate formats on each call,
// narrows it by channel count, sample size and rate, and returns quietly at the first match. An
// empty list also passes, so a runtime that cannot list its codecs does not block the save. The
// two checks share no state and can run in either order.
struct SoundFormat {
  int rate = 0, channels = 0, bits = 0;
  DWORD kbps = 0;
};

// The wave format of one codec format, from its media type.
bool ReadWave(IWMStreamConfig* config, WAVEFORMATEX* wave) {
  wm::ComPtr<IWMMediaProps> props;
  if (FAILED(wm::ComPtr<IWMStreamConfig>::share(config).queryTo(props))) return false;
  DWORD size = 0;
  if (FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) return false;
  // The first GetMediaType call only gave the size. The buffer has to hold the WM_MEDIA_TYPE and
  // the format block that pbFormat points to, so the wave format must be copied out before the
  // buffer goes.
  std::vector<unsigned char> buffer(size);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  if (FAILED(props->GetMediaType(type, &size)) || !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX))
    return false;
  std::memcpy(wave, type->pbFormat, sizeof *wave);
  return true;
}

// Every constant bit rate format of the audio codecs, as the custom save
// searches them; empty when the runtime's codec information cannot be had.
std::vector<SoundFormat> AudioCodecFormats() {
  std::vector<SoundFormat> out;
  wm::ComPtr<IWMProfileManager> manager;
  wm::ComPtr<IWMCodecInfo3> info;
  if (FAILED(WMCreateProfileManager(manager.put())) || FAILED(manager.queryTo(info))) return out;
  DWORD codecs = 0;
  if (FAILED(info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs))) return out;
  for (DWORD codec = 0; codec < codecs; ++codec) {
    const BOOL vbr = FALSE;
    // The setting belongs to one codec and governs which formats are counted and listed, so it has
    // to come before GetCodecFormatCount. Its result is not tested: a codec that refuses the
    // setting is still listed.
    info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, reinterpret_cast<const WCHAR*>(u"_VBRENABLED"),
                                     WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&vbr), sizeof vbr);
    DWORD formats = 0;
    if (FAILED(info->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &formats))) continue;
    for (DWORD i = 0; i < formats; ++i) {
      wm::ComPtr<IWMStreamConfig> config;
      DWORD bitRate = 0;
      WAVEFORMATEX wave{};
      if (FAILED(info->GetCodecFormat(WMMEDIATYPE_Audio, codec, i, config.put())) || !config ||
          FAILED(config->GetBitrate(&bitRate)) || !ReadWave(config.get(), &wave))
        continue;
      out.push_back({static_cast<int>(wave.nSamplesPerSec), wave.nChannels, wave.wBitsPerSample, bitRate / 1000});
    }
  }
  return out;
}

const char* ChannelsName(int channels) { return channels == 1 ? "mono" : "stereo"; }

template <typename T>
std::string List(const std::set<T>& values) {
  std::string text;
  for (const T& v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
  return text;
}

}  // namespace

void CheckCustomPicture(int width, int height) {
  if (width % 2 == 0 && height % 2 == 0) return;
  const auto size = [](int w, int h) { return std::to_string(w) + "x" + std::to_string(h); };
  // Clearing the lowest bit rounds down, adding 1 first rounds up, and an even side stays as it
  // is: 321x240 offers 320x240 or 322x240.
  UsageError("--size " + size(width, height) + ": the video codecs take even widths and heights only (the colour "
             "planes are half the picture's size); " + size(width & ~1, height & ~1) + " or " +
             size((width + 1) & ~1, (height + 1) & ~1) + " would do");
}

void CheckCustomSound(int rate, int channels, DWORD bitRate) {
  const std::vector<SoundFormat> formats = AudioCodecFormats();
  if (formats.empty()) return;  // the start then says what it says
  std::set<int> rates;
  std::set<DWORD> offered;
  for (const SoundFormat& f : formats) {
    if (f.channels != channels || f.bits != 16) continue;
    // Gathered before the rate is compared, so that a refusal can name the other rates open to
    // this channel count.
    rates.insert(f.rate);
    if (f.rate != rate) continue;
    // Both sides are cut to whole kilobits: a format of 128016 bit/s matches a request for 128000.
    if (f.kbps == bitRate / 1000) return;
    offered.insert(f.kbps);
  }
  const std::string kind = ChannelsName(channels);
  if (offered.empty())
    throw CliError("the audio codecs offer no " + kind + " format at " + std::to_string(rate) + " Hz (they offer " +
                   (rates.empty() ? "no " + kind + " sound at all" : kind + " sound at " + List(rates) + " Hz") + ")");
  const DWORD kbps = bitRate / 1000;
  // The sets are sorted and offered is not empty here, so its ends are the lowest and highest
  // rates. With 32, 48 and 64 on offer, a request for 96 names 64 as the highest, while 50 lies
  // between them and gets the list alone.
  const DWORD highest = *offered.rbegin(), lowest = *offered.begin();
  const std::string reach = kbps > highest  ? " (the highest is " + std::to_string(highest) + " kbps)"
                            : kbps < lowest ? " (the lowest is " + std::to_string(lowest) + " kbps)"
                                            : "";
  throw CliError("the audio codecs offer no " + kind + " format of " + std::to_string(kbps) + " kbps at " +
                 std::to_string(rate) + " Hz" + reach + "; they offer " + List(offered) + " kbps");
}

}  // namespace cli
