// What the tool knows of each system profile of the two lists: the name and
// the formats from the exports, the bit rates (which no export gives) from
// the runtime's own profile, found through the seam's profile manager.
#pragma once

#include "cli.h"

namespace cli {

struct ProfileFacts {
  bool audioList = false;  // the WMA list; otherwise the WMV list
  int index = 0;           // position in its list, as the exports take it
  std::string name;
  // The picture (WMV list only), from AsfGetProfileVideoFormat.
  bool hasVideo = false;
  int width = 0, height = 0;
  LONGLONG frameDuration = 0;  // 100 ns
  // The sound, from AsfGetProfileAudioFormat.
  bool hasAudio = false;
  WAVEFORMATEX wave{};
  // From the runtime's profile of the same name and kind; 0 when unknown.
  bool bitratesKnown = false;
  DWORD totalBitrate = 0, videoBitrate = 0, audioBitrate = 0;  // bits per second

  double fps() const { return frameDuration > 0 ? 1e7 / static_cast<double>(frameDuration) : 0; }
  std::string listName() const { return audioList ? "wma" : "wmv"; }
};

// Runs AsfInit and gathers both lists, WMV first. Throws CliError when
// AsfInit fails.
std::vector<ProfileFacts> LoadProfiles();

// "5" or "wmv:5" picks the WMV list, "wma:3" the WMA list; a usage error
// when the text is neither or the position is not in its list.
const ProfileFacts& FindProfile(const std::vector<ProfileFacts>& profiles, const std::string& text);

// "44100 Hz stereo" and the like.
std::string SoundText(const WAVEFORMATEX& wave);

}  // namespace cli
