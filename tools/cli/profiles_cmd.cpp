// asfsave profiles: the system profiles of the WMV and WMA lists.
#include "profile_facts.h"

#include <cstdio>

namespace cli {
namespace {

// RunProfiles prints this for --help and returns 0 before the library is asked for anything. The
// position forms it names (N, wmv:N, wma:N) have to stay in step with what PrintText prints and
// what record's --profile takes.
const char kHelp[] =
    "usage: asfsave profiles [--json]\n"
    "\n"
    "Lists the system profiles the library offers: the WMV list (one video and one\n"
    "audio stream) and the WMA list (one audio stream). Each line gives the position\n"
    "that 'asfsave record --profile' takes (N or wmv:N for the WMV list, wma:N for\n"
    "the WMA list), the total bit rate, the picture size and frame rate, the sound\n"
    "format and the profile's name.\n"
    "\n"
    "  --json    the same as a JSON object {\"wmv\": [...], \"wma\": [...]}\n";

// Adding 500 before the division rounds to the nearest kbps instead of cutting off: 64600 gives
// 65100 / 1000 = 65. Without known bit rates the number in the record means nothing, so a question
// mark stands in its place.
std::string Kbps(const ProfileFacts& f, DWORD bitrate) {
  return f.bitratesKnown ? std::to_string((bitrate + 500) / 1000) : "?";
}

void PrintText(const std::vector<ProfileFacts>& profiles) {
  // Both lists arrive in one vector, told apart by audioList. One pass for each value keeps the
  // WMV table first and puts a heading even over a list without profiles.
  for (bool audioList : {false, true}) {
    std::printf("%s profiles (record --profile %s):\n", audioList ? "WMA" : "WMV",
                audioList ? "wma:N" : "N");
    std::printf("  %-6s %5s  %-18s %-17s %s\n", "N", "kbps", audioList ? "" : "picture", "sound", "name");
    for (const ProfileFacts& f : profiles) {
      if (f.audioList != audioList) continue;
      char picture[48] = "";
      if (f.hasVideo) std::snprintf(picture, sizeof picture, "%dx%d %.4g fps", f.width, f.height, f.fps());
      const std::string position = (audioList ? "wma:" : "") + std::to_string(f.index);
      // The strings behind the c_str() calls, SoundText's among them, are temporaries that live
      // until the end of this full expression, so the pointers stay valid for the whole printf
      // call.
      std::printf("  %-6s %5s  %-18s %-17s %s\n", position.c_str(), Kbps(f, f.totalBitrate).c_str(), picture,
                  f.hasAudio ? SoundText(f.wave).c_str() : "", f.name.c_str());
    }
    if (!audioList) std::printf("\n");
  }
}

void PrintJson(const std::vector<ProfileFacts>& profiles) {
  Json json;
  json.beginObject();
  for (bool audioList : {false, true}) {
    json.beginArray(audioList ? "wma" : "wmv");
    for (const ProfileFacts& f : profiles) {
      if (f.audioList != audioList) continue;
      json.beginObject().integer("index", f.index).string("name", f.name);
      // Unknown rates are written as null so that both keys are present in every profile. The
      // video and audio objects below leave their own bitrate key out in that case.
      if (f.bitratesKnown)
        json.integer("bitrate", f.totalBitrate).integer("kbps", (f.totalBitrate + 500) / 1000);
      else
        json.null("bitrate").null("kbps");
      if (f.hasVideo) {
        json.beginObject("video").integer("width", f.width).integer("height", f.height).number("fps", f.fps());
        if (f.bitratesKnown) json.integer("bitrate", f.videoBitrate);
        json.endObject();
      }
      if (f.hasAudio) {
        json.beginObject("audio")
            .integer("rate", f.wave.nSamplesPerSec)
            .integer("channels", f.wave.nChannels)
            .integer("bits", f.wave.wBitsPerSample);
        if (f.bitratesKnown) json.integer("bitrate", f.audioBitrate);
        json.endObject();
      }
      json.endObject();
    }
    json.endArray();
  }
  json.endObject();
  std::fputs(json.text().c_str(), stdout);
}

}  // namespace

int RunProfiles(int argc, char** argv) {
  Options options(argc, argv, 2, {{"json", false}});
  if (options.help()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!options.positional().empty()) UsageError("profiles takes no arguments (got '" + options.positional()[0] + "')");
  // Loaded after the arguments are checked, so a bad command line is reported without asking the
  // library.
  const std::vector<ProfileFacts> profiles = LoadProfiles();
  if (options.has("json"))
    PrintJson(profiles);
  else
    PrintText(profiles);
  return 0;
}

}  // namespace cli
