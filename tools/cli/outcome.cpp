// Causes and consequences of a save's failures, told from the file system
// and the kept file.
#include "outcome.h"

#include "log.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace cli {
namespace {

// Free space below this after a failed write is a full disk: the writer cuts
// the file back to its last whole packet and the index is appended, so a
// full disk shows a little room again afterwards.
constexpr unsigned long long kFullDiskSlack = 1 << 20;
// Likewise a file within a packet of the size limit has met it (packets
// take at most 64 KiB).
constexpr long long kSizeLimitSlack = 64 << 10;

std::string Kib(unsigned long long bytes) {
  return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " bytes";
}

// An input shorter than it says by more than this is taken as cut short:
// the declared length and the last picture's end differ by a frame or two.
constexpr double kShortInputSeconds = 0.5;
constexpr double kShortInputShare = 0.02;
// A video stream this much over its declared rate is told of.
constexpr double kRateTolerance = 1.10;
// Shorter files are not judged: the first key frame alone may pass the rate.
constexpr double kRateJudgedSeconds = 1.0;

std::string Figure(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : separator) + p;
  return text;
}

[[noreturn]] void FailedWrite(const SaveResult& r) {
  const std::string cause = WriteFailureCause(r.output);
  std::vector<std::string> steps;
  if (!r.deliveryFailure.empty()) steps.push_back(r.deliveryFailure);
  if (r.endFailed) steps.push_back("ending the save (SaveAsfEnd2) failed");
  const std::string head = cause.empty() ? steps.front() : cause;
  if (!cause.empty() || steps.size() > 1) {
    if (cause.empty()) steps.erase(steps.begin());
    throw CliError(head + ": " + KeptText(r.output) + " (" + Joined(steps, "; then ") + ")");
  }
  throw CliError(head + ": " + KeptText(r.output));
}

void WarnIfCutShort(const SaveResult& r) {
  if (r.stopped || r.declaredSeconds <= 0) return;
  const double expected = r.limitSeconds > 0 ? std::min(r.limitSeconds, r.declaredSeconds) : r.declaredSeconds;
  if (r.savedSeconds >= expected - std::max(kShortInputSeconds, kShortInputShare * expected)) return;
  LogWarning("the input ended at " + Figure("%.2f s", r.savedSeconds) + ", before the " +
             Figure("%.2f s", r.declaredSeconds) + " it declares" +
             (r.startSeconds > 0 ? " after -ss " + Figure("%.2f s", r.startSeconds) : "") +
             " (is it cut short?): " + KeptText(r.output));
}

void WarnIfOverRate(const SaveResult& r, const FinishedFile& kept) {
  if (r.videoBitrate == 0 || kept.seconds < kRateJudgedSeconds) return;
  const double real = SavedVideoBitrate(r.output, kept.seconds);
  if (real <= kRateTolerance * r.videoBitrate) return;
  LogWarning("the video came to " + Figure("%.0f kbps", real / 1000) + ", " +
             Figure("%.1f times", real / r.videoBitrate) + " its declared " +
             Figure("%.0f kbps", r.videoBitrate / 1000.0) +
             ": its pictures take more than that rate (a higher --video-kbps or a smaller --size keeps to it)");
}

}  // namespace

void ReportSave(const SaveResult& r) {
  if (!r.deliveryFailure.empty() || r.endFailed) FailedWrite(r);
  if (!r.inputErrors.empty()) throw CliError(Joined(r.inputErrors, "; ") + "; " + KeptText(r.output));
  const FinishedFile kept = CheckFinishedFile(r.output);
  if (!kept.unfinished.empty()) {
    // A full disk is not always reported by the end: the file tells.
    const std::string cause = WriteFailureCause(r.output);
    throw CliError("the save ended, but '" + r.output + "' is not a finished file: " + kept.unfinished +
                   (cause.empty() ? " (was the disk full?)" : " (" + cause + ")"));
  }
  if (!kept.indexed)
    LogWarning("'" + r.output + "' is finished but has no index (nothing was saved, or the indexing failed): "
               "players cannot seek in it");
  WarnIfCutShort(r);
  WarnIfOverRate(r, kept);
}

std::string WriteFailureCause(const std::string& output) {
  struct stat file {};
  const bool exists = stat(output.c_str(), &file) == 0;
  // A device takes no size limit and lives on no disk of its own.
  if (exists && !S_ISREG(file.st_mode)) return "";
  struct statvfs fs {};
  if (statvfs(exists ? output.c_str() : FolderOf(output).c_str(), &fs) == 0) {
    // The blocks kept for the administrator are there for root to write.
    const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    if (blocks * fs.f_frsize < kFullDiskSlack) return "disk full";
  }
  struct rlimit limit {};
  if (exists && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<long long>(file.st_size) + kSizeLimitSlack >= static_cast<long long>(limit.rlim_cur))
    return "the file size limit (" + Kib(limit.rlim_cur) + ", ulimit -f) was reached";
  return "";
}

std::string KeptText(const std::string& output) {
  struct stat file {};
  if (stat(output.c_str(), &file) != 0) return "nothing was kept";
  const FinishedFile kept = CheckFinishedFile(output);
  char seconds[48] = "";
  if (kept.seconds >= 0) std::snprintf(seconds, sizeof seconds, "%.2f s", kept.seconds);
  const std::string what = kept.seconds >= 0 ? std::string("kept ") + seconds : "kept what was written";
  if (!kept.unfinished.empty()) return what + ", but not a finished file: " + kept.unfinished;
  if (!kept.indexed) return what + ", finished but not indexed (players cannot seek in it)";
  return what + ", finished and indexed";
}

double SavedVideoBitrate(const std::string& output, double seconds) {
  if (seconds <= 0) return 0;
  AVFormatContext* format = nullptr;
  const std::string url = "file:" + output;
  if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) return 0;
  int video = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (video < 0 && format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = static_cast<int>(i);
    else
      format->streams[i]->discard = AVDISCARD_ALL;
  }
  long long bytes = 0;
  AVPacket* packet = video >= 0 ? av_packet_alloc() : nullptr;
  while (packet && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) bytes += packet->size;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return static_cast<double>(bytes) * 8 / seconds;
}

}  // namespace cli
