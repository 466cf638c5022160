// What the tool says on standard error, by level, as the field's tools do
// (-loglevel quiet|error|warning|info|verbose, also -v). Errors and warnings
// go out at their levels; the stats line and the closing summary belong to
// info, the details of the plan to verbose.
#pragma once

#include <string>

namespace cli {

enum class LogLevel { kQuiet, kError, kWarning, kInfo, kVerbose };

// A usage error (naming `option`) for any other word.
LogLevel ParseLogLevel(const std::string& option, const std::string& text);
// Also sets the decoding libraries' own level, so -loglevel quiet silences
// them too.
void SetLogLevel(LogLevel level);
bool Logs(LogLevel level);

// One line "asfsave: warning: TEXT" (and so on), when the level is shown.
void LogWarning(const std::string& text);
void LogInfo(const std::string& text);
void LogVerbose(const std::string& text);

}  // namespace cli
