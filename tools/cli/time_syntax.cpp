// The time syntax is libavutil's own parser of durations, so a time reads
// here as it reads on the ffmpeg command line.
#include "time_syntax.h"

#include "cli.h"

extern "C" {
#include <libavutil/parseutils.h>
}

namespace cli {

int64_t ParseTimeOption(const std::string& option, const std::string& text, bool zeroAllowed) {
  int64_t us = 0;
  const bool parsed = !text.empty() && av_parse_time(&us, text.c_str(), 1) == 0;
  if (!parsed || us < 0 || (us == 0 && !zeroAllowed))
    UsageError(option + ": '" + text + "' is not a" + (zeroAllowed ? "" : " positive") +
               " time (seconds as 90, 2.5 or 1500ms, or [HH:]MM:SS[.m] as 1:30 or 00:01:30.5)");
  return us;
}

}  // namespace cli
