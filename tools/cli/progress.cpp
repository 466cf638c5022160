// The stats line and the -progress blocks of `record`.
#include "progress.h"

#include "cli.h"
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cli {
namespace {

// As often as the field's tools report by default.
constexpr std::chrono::milliseconds kPeriod(500);

// "00:01:02.50" (hundredths) or "00:01:02.500000" (microseconds).
std::string Clock(double seconds, bool micro) {
  // Negative times show as zero, which also covers a time left that comes out below zero once the
  // save has passed its expected length.
  if (seconds < 0) seconds = 0;
  // Rounded to the smallest unit before it is split, so a carry reaches the seconds and minutes:
  // 59.999 in hundredths becomes 6000 units and prints as 00:01:00.00, not as 59 seconds and 100
  // hundredths.
  const long long units = static_cast<long long>(seconds * (micro ? 1e6 : 1e2) + 0.5);
  const long long perSecond = micro ? 1000000 : 100;
  const long long whole = units / perSecond;
  char text[48];
  std::snprintf(text, sizeof text, micro ? "%02lld:%02lld:%02lld.%06lld" : "%02lld:%02lld:%02lld.%02lld",
                whole / 3600, whole / 60 % 60, whole % 60, units % perSecond);
  return text;
}

// The descriptor of "pipe:N", or -1 when the text is not of that form.
int PipeNumber(const std::string& target) {
  // At most four digits are taken, so the number stays within 9999 and the conversion below cannot
  // overflow.
  if (target.compare(0, 5, "pipe:") != 0 || target.size() == 5 || target.size() > 9) return -1;
  for (size_t i = 5; i < target.size(); ++i)
    if (target[i] < '0' || target[i] > '9') return -1;
  return std::stoi(target.substr(5));
}

}  // namespace

// -nostats wins over -stats, and a log level that hides information hides the line as well. With
// neither option, the line is shown only on a terminal.
bool StatsWanted(bool stats, bool nostats, bool terminal) {
  if (!Logs(LogLevel::kInfo) || nostats) return false;
  return stats || terminal;
}

void CheckProgressTarget(const std::string& target, const std::string& output,
                         const std::vector<std::string>& inputs) {
  if (target.empty()) UsageError("-progress needs a file path or pipe:N");
  if (target.compare(0, 5, "pipe:") == 0) {
    const int fd = PipeNumber(target);
    if (fd < 0) UsageError("-progress " + target + ": a pipe is given by its number, as pipe:1");
    if (fd == 0) UsageError("-progress " + target + ": descriptor 0 is standard input");
    // Asking for the descriptor's flags changes nothing and fails when it is not open, so a wrong
    // number is refused here rather than at the dup in the constructor.
    if (fcntl(fd, F_GETFD) == -1) UsageError("-progress " + target + ": descriptor " + std::to_string(fd) +
                                             " is not open");
    return;
  }
  if (target == "-") UsageError("-progress -: standard output is pipe:1");
  if (target.find("://") != std::string::npos)
    UsageError("-progress " + target + ": a file path or pipe:N, not an address");
  // The text is compared first because the output may not exist yet, and then there is no file
  // identity to compare.
  if (target == output) UsageError("-progress " + target + " is the output");
  struct stat info {};
  // With no file there yet, opening the target for writing cannot empty an input or the output.
  if (stat(target.c_str(), &info) != 0) return;
  for (const std::string& other : inputs) {
    struct stat in {};
    // Device and inode are compared, so another spelling of the path or a link to the same file is
    // caught too.
    if (other != "-" && stat(other.c_str(), &in) == 0 && in.st_dev == info.st_dev && in.st_ino == info.st_ino)
      UsageError("-progress " + target + " is the input '" + other + "': writing there would destroy it");
  }
  struct stat out {};
  if (stat(output.c_str(), &out) == 0 && out.st_dev == info.st_dev && out.st_ino == info.st_ino)
    UsageError("-progress " + target + " is the output");
}

ProgressReport::ProgressReport(const Settings& settings) : settings_(settings) {
  // Both clocks start together, so the first Update that reports comes at least one period after
  // construction.
  start_ = last_ = std::chrono::steady_clock::now();
  if (settings_.target.empty()) return;
  const int fd = PipeNumber(settings_.target);
  // PipeNumber gives -1 for a file path, which then goes to fopen; that empties an existing file,
  // hence the checks of CheckProgressTarget.
  if (fd > 0) {
    // A copy of the descriptor, so closing the report leaves standard
    // output to the rest of the tool.
    const int copy = dup(fd);
    progress_ = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (!progress_ && copy >= 0) close(copy);
  } else {
    progress_ = std::fopen(settings_.target.c_str(), "w");
  }
  if (!progress_)
    throw CliError("cannot open the -progress target '" + settings_.target + "': " + std::strerror(errno));
}

ProgressReport::~ProgressReport() {
  // A save given up half-way leaves the line it rewrote to the message that follows.
  if (lineOpen_) std::fputs("\n", stderr);
  if (progress_) std::fclose(progress_);
}

// One measurement serves both the stats line and the -progress block, so the two agree within a
// report.
struct ProgressReport::Figures {
  long long frames = 0;
  double seconds = 0, elapsed = 0;
  long long bytes = 0;
};

ProgressReport::Figures ProgressReport::Measure(long long frames, double seconds) const {
  Figures f;
  f.frames = frames;
  f.seconds = std::max(0.0, seconds);
  f.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  struct stat info {};
  // The size is what the file system shows at this moment; it stays 0 while the output cannot be
  // found.
  if (stat(settings_.output.c_str(), &info) == 0) f.bytes = static_cast<long long>(info.st_size);
  return f;
}

void ProgressReport::Update(long long frames, double seconds) {
  const auto now = std::chrono::steady_clock::now();
  // Calls within 500 ms of the last report return before the file is measured, so this can be
  // called for every picture.
  if (now - last_ < kPeriod) return;
  last_ = now;
  Report(frames, seconds, false);
}

// Reports whatever the time since the last one, so the closing figures and the "progress=end" mark
// are not lost to the period.
void ProgressReport::Finish(long long frames, double seconds) { Report(frames, seconds, true); }

void ProgressReport::Report(long long frames, double seconds, bool last) {
  if (!settings_.stats && !progress_) return;
  const Figures f = Measure(frames, seconds);
  if (settings_.stats) WriteStats(f, last);
  if (progress_ && !progressFailed_) WriteProgress(f, last);
}

void ProgressReport::WriteStats(const Figures& f, bool last) {
  char part[96];
  std::string line;
  if (settings_.video) {
    const double fps = f.elapsed > 0 ? f.frames / f.elapsed : 0.0;
    // One decimal below 9.95 and none from there on keep the number in four columns: 9.94 prints
    // as 9.9, while 9.96 prints as 10.
    std::snprintf(part, sizeof part, "frame=%6lld fps=%4.*f ", f.frames, fps < 9.95 ? 1 : 0, fps);
    line += part;
  }
  // Rounded up to whole KiB, so a file of one byte shows as 1 and one of 1025 bytes as 2.
  std::snprintf(part, sizeof part, "size=%8lldKiB time=%s ", (f.bytes + 1023) / 1024, Clock(f.seconds, false).c_str());
  line += part;
  if (f.seconds > 0)
    std::snprintf(part, sizeof part, "bitrate=%7.1fkbits/s ", f.bytes * 8 / f.seconds / 1000);
  else
    std::snprintf(part, sizeof part, "bitrate=N/A ");
  line += part;
  // Media seconds per second of real time: 20 s saved in 10 s gives 2x.
  if (f.elapsed > 0)
    std::snprintf(part, sizeof part, "speed=%5.3gx", f.seconds / f.elapsed);
  else
    std::snprintf(part, sizeof part, "speed=N/A");
  line += part;
  if (settings_.totalSeconds > 0) {
    // Held at 100 %, since the media time may pass the expected total.
    const double done = std::min(1.0, f.seconds / settings_.totalSeconds);
    std::snprintf(part, sizeof part, " %3.0f%%", done * 100);
    line += part;
    // The time left at the pace so far, in whole seconds.
    const double left = f.seconds > 0 ? f.elapsed * (settings_.totalSeconds - f.seconds) / f.seconds : 0;
    // With 20 s of 60 saved in 10 s, the 40 s left take 10 * 40 / 20 = 20 s; the first eight
    // characters, 00:00:20, drop the hundredths.
    if (f.seconds > 0 && !last) line += " eta=" + Clock(left, false).substr(0, 8);
  }
  if (settings_.terminal) {
    // Each line is padded to the widest so far, since the carriage return only moves back: a
    // shorter line would leave the end of the longer one on the screen.
    statsWidth_ = std::max(statsWidth_, line.size());
    line.resize(statsWidth_, ' ');
    std::fprintf(stderr, "\r%s%s", line.c_str(), last ? "\n" : "");
    // Tells the destructor whether the cursor still stands on a line without its newline.
    lineOpen_ = !last;
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void ProgressReport::WriteProgress(const Figures& f, bool last) {
  char bitrate[32], speed[32];
  if (f.seconds > 0)
    std::snprintf(bitrate, sizeof bitrate, "%.1fkbits/s", f.bytes * 8 / f.seconds / 1000);
  else
    std::snprintf(bitrate, sizeof bitrate, "N/A");
  if (f.elapsed > 0)
    std::snprintf(speed, sizeof speed, "%.3gx", f.seconds / f.elapsed);
  else
    std::snprintf(speed, sizeof speed, "N/A");
  // The progress key comes last and closes the block: a reader can take the keys up to it as one
  // report.
  const int written = std::fprintf(
      progress_, "frame=%lld\nfps=%.2f\nbitrate=%s\ntotal_size=%lld\nout_time_us=%lld\nout_time=%s\nspeed=%s\n"
                 "progress=%s\n",
      f.frames, f.elapsed > 0 ? f.frames / f.elapsed : 0.0, bitrate, f.bytes,
      static_cast<long long>(f.seconds * 1e6 + 0.5), Clock(f.seconds, true).c_str(), speed,
      last ? "end" : "continue");
  // A reader that went away ends the reports, not the save.
  if (written < 0 || std::fflush(progress_) != 0) {
    // Report then skips these blocks for good, while the stats line goes on; the stream itself is
    // closed by the destructor.
    progressFailed_ = true;
    LogWarning("writing the -progress reports to '" + settings_.target + "' failed (" + std::strerror(errno) +
               "); the save goes on without them");
  }
}

}  // namespace cli
