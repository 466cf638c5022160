// The system profiles of the two lists: names and formats through the
// exports, bit rates through the runtime's profile manager.
#include "profile_facts.h"

#include "platform/com_ptr.h"
#include "platform/runtime_seam.h"

#include <cstring>
#include <memory>

namespace cli {
namespace {

// A system profile as the runtime describes it.
struct RuntimeProfile {
  std::string name;
  bool hasVideo = false, hasAudio = false, otherStreams = false;
  DWORD videoBitrate = 0, audioBitrate = 0, totalBitrate = 0;
};

std::string ProfileName(IWMProfile* profile) {
  DWORD length = 0;
  if (FAILED(profile->GetName(nullptr, &length)) || length == 0) return "";
  std::u16string name(length, u'\0');
  if (FAILED(profile->GetName(reinterpret_cast<WCHAR*>(name.data()), &length))) return "";
  return FromWide(name.c_str());
}

// The runtime's version 7.0 system profiles, in its order. Empty when the
// profile manager cannot be had: the bit rates are then unknown.
std::vector<RuntimeProfile> RuntimeProfiles() {
  std::vector<RuntimeProfile> out;
  wm::ComPtr<IWMProfileManager> manager;
  wm::ComPtr<IWMProfileManager2> manager2;
  if (FAILED(WMCreateProfileManager(manager.put())) || FAILED(manager.queryTo(manager2))) return out;
  // The lists of the exports are made of the version 7.0 profiles.
  manager2->SetSystemProfileVersion(WMT_VER_7_0);
  DWORD count = 0;
  if (FAILED(manager->GetSystemProfileCount(&count))) return out;
  for (DWORD i = 0; i < count; ++i) {
    wm::ComPtr<IWMProfile> profile;
    if (FAILED(manager->LoadSystemProfile(i, profile.put()))) break;
    RuntimeProfile p;
    p.name = ProfileName(profile.get());
    DWORD streams = 0;
    profile->GetStreamCount(&streams);
    for (DWORD s = 0; s < streams; ++s) {
      wm::ComPtr<IWMStreamConfig> stream;
      GUID type{};
      DWORD bitrate = 0;
      if (FAILED(profile->GetStream(s, stream.put())) || FAILED(stream->GetStreamType(&type))) {
        p.otherStreams = true;
        continue;
      }
      stream->GetBitrate(&bitrate);
      p.totalBitrate += bitrate;
      if (IsEqualGuid(type, WMMEDIATYPE_Video)) {
        p.hasVideo = true;
        p.videoBitrate += bitrate;
      } else if (IsEqualGuid(type, WMMEDIATYPE_Audio)) {
        p.hasAudio = true;
        p.audioBitrate += bitrate;
      } else {
        p.otherStreams = true;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Gives each list entry the runtime profile it came from: both go in the
// runtime's order, so the next profile of the same name and kind is it.
void MatchBitrates(std::vector<ProfileFacts>& list, const std::vector<RuntimeProfile>& runtime) {
  size_t next = 0;
  for (ProfileFacts& f : list) {
    for (size_t j = next; j < runtime.size(); ++j) {
      const RuntimeProfile& r = runtime[j];
      const bool kind = f.audioList ? (r.hasAudio && !r.hasVideo) : (r.hasAudio && r.hasVideo);
      if (r.name != f.name || !kind || r.otherStreams) continue;
      f.bitratesKnown = true;
      f.totalBitrate = r.totalBitrate;
      f.videoBitrate = r.videoBitrate;
      f.audioBitrate = r.audioBitrate;
      next = j + 1;
      break;
    }
  }
}

}  // namespace

std::vector<ProfileFacts> LoadProfiles() {
  if (AsfInit() != 1)
    throw CliError("AsfInit failed: the runtime lists no system profiles for one of the two lists");
  std::vector<ProfileFacts> wmv, wma;
  for (int i = 0; i < AsfGetProfileCountForWMV(); ++i) {
    ProfileFacts f;
    f.index = i;
    const char* name = AsfGetProfileNameForWMV(i);
    f.name = name ? name : "";
    BITMAPINFOHEADER bitmap{};
    LONGLONG duration = 0;
    if (AsfGetProfileVideoFormat(i, &bitmap, &duration) == 1 && bitmap.biWidth > 0 && duration > 0) {
      f.hasVideo = true;
      f.width = bitmap.biWidth;
      f.height = bitmap.biHeight < 0 ? -bitmap.biHeight : bitmap.biHeight;
      f.frameDuration = duration;
    }
    f.hasAudio = AsfGetProfileAudioFormat(i, &f.wave, 0) == 1;
    wmv.push_back(f);
  }
  for (int i = 0; i < AsfGetProfileCountForWMA(); ++i) {
    ProfileFacts f;
    f.audioList = true;
    f.index = i;
    const char* name = AsfGetProfileNameForWMA(i);
    f.name = name ? name : "";
    f.hasAudio = AsfGetProfileAudioFormat(i, &f.wave, 1) == 1;
    wma.push_back(f);
  }
  const std::vector<RuntimeProfile> runtime = RuntimeProfiles();
  MatchBitrates(wmv, runtime);
  MatchBitrates(wma, runtime);
  std::vector<ProfileFacts> all = std::move(wmv);
  all.insert(all.end(), wma.begin(), wma.end());
  return all;
}

const ProfileFacts& FindProfile(const std::vector<ProfileFacts>& profiles, const std::string& text) {
  bool audioList = false;
  std::string number = text;
  if (text.compare(0, 4, "wma:") == 0) {
    audioList = true;
    number = text.substr(4);
  } else if (text.compare(0, 4, "wmv:") == 0) {
    number = text.substr(4);
  }
  char* end = nullptr;
  const long index = std::strtol(number.c_str(), &end, 10);
  const bool numeric = !number.empty() && !*end;
  int count = 0;
  for (const ProfileFacts& f : profiles) {
    if (f.audioList != audioList) continue;
    ++count;
    if (numeric && f.index == index) return f;
  }
  const std::string list = audioList ? "WMA" : "WMV";
  if (!numeric)
    UsageError("--profile: '" + text + "' is not a profile (N or wmv:N for the WMV list, wma:N for the WMA list)");
  UsageError("--profile: there is no profile " + number + " in the " + list + " list (it has 0 to " +
             std::to_string(count - 1) + "; see 'asfsave profiles')");
}

std::string SoundText(const WAVEFORMATEX& wave) {
  std::string channels = wave.nChannels == 1   ? "mono"
                         : wave.nChannels == 2 ? "stereo"
                                               : std::to_string(wave.nChannels) + " channels";
  return std::to_string(wave.nSamplesPerSec) + " Hz " + channels;
}

}  // namespace cli
