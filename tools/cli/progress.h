// The progress of a save as the field's tools report it: a stats line on
// standard error (frame= fps= size= time= bitrate= speed=, with the share
// done and the time left when the input's length is known), and -progress,
// blocks of key=value lines for scripts, each ending in progress=continue,
// the last one in progress=end.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Whether the stats line is shown: -stats and -nostats decide, else it is
// shown on a terminal only; never below -loglevel info.
bool StatsWanted(bool stats, bool nostats, bool terminal);

// Refuses, before the save starts, a -progress target that is neither
// "pipe:N" (an open descriptor other than standard input) nor a file path,
// and a path that names the output or one of the inputs.
void CheckProgressTarget(const std::string& target, const std::string& output,
                         const std::vector<std::string>& inputs);

class ProgressReport {
 public:
  struct Settings {
    bool stats = false;
    bool terminal = false;  // the stats line is rewritten in place
    std::string target;     // -progress; empty: none
    std::string output;     // its size is the size= figure
    bool video = false;
    double totalSeconds = 0;  // the input's length (or -t); 0: unknown
  };
  // Opens the -progress target; a CliError when it cannot be opened.
  explicit ProgressReport(const Settings& settings);
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // At most one report per period; `seconds` is the media time saved.
  void Update(long long frames, double seconds);
  // The last report, once the file is ended: its final size, progress=end.
  void Finish(long long frames, double seconds);

 private:
  struct Figures;
  Figures Measure(long long frames, double seconds) const;
  void Report(long long frames, double seconds, bool last);
  void WriteStats(const Figures& f, bool last);
  void WriteProgress(const Figures& f, bool last);

  Settings settings_;
  std::FILE* progress_ = nullptr;
  bool progressFailed_ = false;
  size_t statsWidth_ = 0;  // the longest line shown, so a shorter one covers it
  bool lineOpen_ = false;  // a terminal's stats line not yet ended by a newline
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace cli
