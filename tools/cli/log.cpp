// The tool's log level and its lines on standard error.
#include "log.h"

#include "cli.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>

namespace cli {
namespace {

LogLevel current = LogLevel::kInfo;

void Line(LogLevel level, const char* prefix, const std::string& text) {
  if (Logs(level)) std::fprintf(stderr, "asfsave: %s%s\n", prefix, text.c_str());
}

}  // namespace

LogLevel ParseLogLevel(const std::string& option, const std::string& text) {
  const struct {
    const char* name;
    LogLevel level;
  } names[] = {{"quiet", LogLevel::kQuiet},
               {"error", LogLevel::kError},
               {"warning", LogLevel::kWarning},
               {"info", LogLevel::kInfo},
               {"verbose", LogLevel::kVerbose}};
  for (const auto& n : names)
    if (text == n.name) return n.level;
  UsageError("-" + option + ": '" + text + "' is not a log level (quiet, error, warning, info, verbose)");
}

void SetLogLevel(LogLevel level) {
  current = level;
  // The libraries' notes only where they help: the tool says what went wrong
  // itself, and their warnings are shown with -loglevel verbose.
  av_log_set_level(level == LogLevel::kQuiet     ? AV_LOG_QUIET
                   : level == LogLevel::kVerbose ? AV_LOG_WARNING
                                                 : AV_LOG_ERROR);
}

bool Logs(LogLevel level) { return level != LogLevel::kQuiet && current >= level; }

void LogWarning(const std::string& text) { Line(LogLevel::kWarning, "warning: ", text); }
void LogInfo(const std::string& text) { Line(LogLevel::kInfo, "", text); }
void LogVerbose(const std::string& text) { Line(LogLevel::kVerbose, "", text); }

}  // namespace cli
