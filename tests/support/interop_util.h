// Helpers for end-to-end saves through the exports: host-side sources (a
// moving test pattern and a tone), input media types as hosts build them,
// and independent readers (ffprobe/ffmpeg, gst-discoverer, mediainfo,
// exiftool, VLC, MPlayer, mutagen) run as separate programs.
#pragma once

#include "asfsave.h"
#include "platform/wm_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace interop {

// A fresh folder for one test's files, removed when the test passes.
std::string TempDir(const std::string& name);

// Runs a shell command; returns its exit status and fills out with stdout.
int RunCommand(const std::string& command, std::string* out = nullptr);
std::string Quote(const std::string& path);

// ffprobe's view of one stream (key=value pairs of -show_streams) and of the
// format; keys as ffprobe names them ("codec_name", "width", "nb_read_frames").
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file,
                                                             bool countFrames = true);
std::map<std::string, std::string> ProbeFormat(const std::string& file);
// The first of the probed streams whose codec_type is `type` ("video",
// "audio"); null when there is none.
const std::map<std::string, std::string>* StreamOfType(
    const std::vector<std::map<std::string, std::string>>& streams, const std::string& type);
// exiftool's tag -> value for the file (-s -s -s style names, e.g. "Title");
// the first value where a tag appears several times.
std::map<std::string, std::string> ExifTags(const std::string& file);
// Every value exiftool reports for each tag, in its order: files in the wild
// carry a tag in more than one header object, with different texts.
std::map<std::string, std::vector<std::string>> ExifTagValues(const std::string& file);

// What a player shows of a file. VLC runs as an unprivileged user when the
// tests run as root (it refuses to run as root), on a copy of the file in a
// folder of /tmp that user can read; its length comes from a small script of
// its Lua interface, the picture's aspect from the format its video output
// opens with. MPlayer decodes one picture (it reports the aspect only then).
struct PlayerView {
  bool opened = false;        // the player read the file and gave its length
  double lengthSeconds = 0;
  double displayAspect = 0;   // width / height as shown; 0 when no picture was
  std::string log;            // what it printed, for failure messages
};
PlayerView VlcView(const std::string& file);
PlayerView MplayerView(const std::string& file);

// What a player made of a file it played to its end with its outputs
// thrown away (VLC as VlcView runs it; MPlayer; GStreamer's asfdemux and the
// decoder element named).
struct Playback {
  bool available = false;   // the player (and the decoder element) is installed
  bool reachedEnd = false;  // it said the file ended, not that it gave up or timed out
  int pictures = -1;        // the pictures it decoded, as it counts them; -1 when it gave no count
  std::string problem;      // the first error it reported; empty when none
  std::string log;          // what it printed, for failure messages
};
Playback VlcPlay(const std::string& file);
Playback MplayerPlay(const std::string& file);
Playback GstPlay(const std::string& file, const std::string& decoder);

// The sound properties mutagen gives for the file (0 when it could not read it).
struct SoundTags {
  int sampleRate = 0;
  int channels = 0;
  double lengthSeconds = 0;
  std::string output;
};
SoundTags MutagenSound(const std::string& file);

// Video input types as a host builds them: a VIDEOINFOHEADER behind a
// WM_MEDIA_TYPE. The record points at the format block it owns.
struct VideoType {
  WM_MEDIA_TYPE type{};
  VIDEOINFOHEADER info{};
};
void MakeRgb24Type(VideoType& v, int width, int height, LONGLONG avgTimePerFrame);

struct AudioType {
  WM_MEDIA_TYPE type{};
  WAVEFORMATEX wave{};
};
void MakePcmType(AudioType& a, int sampleRate, int channels, int bitsPerSample = 16);

// A bottom-up RGB24 DIB of the test pattern at frame n: coloured bars that
// move one step per frame, and a white square in the top-left corner so a
// flipped picture is caught.
std::vector<uint8_t> PatternFrameDib(int width, int height, int frame);
// The same frame as top-down packed RGB24 (what ffmpeg's rawvideo rgb24 gives).
std::vector<uint8_t> PatternFrameRgb(int width, int height, int frame);
// Interleaved 16-bit PCM of a sine tone, continuing from sample 'first'.
std::vector<uint8_t> ToneSamples(int sampleRate, int channels, int64_t first, int count,
                                 double frequency = 440.0);

// PSNR in dB of two equally sized 8-bit buffers.
double Psnr(const uint8_t* a, const uint8_t* b, size_t size);

// Decodes every frame of the file's video stream to top-down RGB24 at its
// size with ffmpeg; returns the frames.
std::vector<std::vector<uint8_t>> DecodeVideoRgb(const std::string& file, int width, int height);

// The top-level objects of an ASF file as (GUID text, size), read with our
// own eyes rather than the runtime's reader.
// Threads of this process now.
int ThreadsOfThisProcess();

namespace detail {
// True in the child, whose files may not grow past `fileSizeLimit` (0: no
// limit); false in the parent (or when no child could be made).
bool ForkWithFileSizeLimit(uint64_t fileSizeLimit, int& readEnd, int& writeEnd, int& child);
[[noreturn]] void EndChild(int writeEnd, const void* result, size_t size);
bool CollectChild(int readEnd, int child, void* result, size_t size);
}  // namespace detail

// Runs `body` in a child process whose files may not grow past
// `fileSizeLimit` bytes (0: no limit; a write past it fails with EFBIG, as
// on a full disk) and hands back what it returned, copied as bytes; false
// when the child gave nothing back.
template <class T, class Body>
bool RunWithFileSizeLimit(uint64_t fileSizeLimit, Body body, T& out) {
  int readEnd = -1, writeEnd = -1, child = -1;
  if (detail::ForkWithFileSizeLimit(fileSizeLimit, readEnd, writeEnd, child)) {
    const T result = body();
    detail::EndChild(writeEnd, &result, sizeof result);
  }
  return detail::CollectChild(readEnd, child, &out, sizeof out);
}

// One entry of every packet of one stream ("v:0", "a:0"), as ffprobe reads
// it: "pts_time" in seconds, "size" in bytes.
std::vector<double> PacketValues(const std::string& file, const std::string& stream, const std::string& entry);
// The video packets' times in seconds.
inline std::vector<double> PictureTimes(const std::string& file) { return PacketValues(file, "v:0", "pts_time"); }

std::vector<std::pair<std::string, uint64_t>> TopLevelObjects(const std::string& file);
bool HasTopLevelObject(const std::string& file, const char* guidText);
constexpr const char* kSimpleIndexGuid = "33000890-E5B1-11CF-89F4-00A0C90349CB";
constexpr const char* kIndexGuid = "D6E229D3-35DA-11D1-9034-00A0C90349BE";

// Feeds a save the way hosts do: AsfVideoFast2 decides whether audio or video
// comes next, until 'seconds' of both are delivered. Returns frames written.
struct FeedResult {
  int videoFrames = 0;
  int64_t audioSamples = 0;
  int failedCalls = 0;
};
// `pictures`, when given, makes frame n's bottom-up RGB24 DIB instead of the
// test pattern.
FeedResult FeedSave(AsfSaver* save, const VideoType* video, const AudioType& audio, double seconds,
                    int audioChunkSamples = 4410,
                    const std::function<std::vector<uint8_t>(int frame)>& pictures = {});
// The same through the default-save exports (SaveAsfUpdateVideo/Audio, AsfVideoFast).
FeedResult FeedDefaultSave(const VideoType* video, const AudioType& audio, double seconds,
                           int audioChunkSamples = 4410);

}  // namespace interop
