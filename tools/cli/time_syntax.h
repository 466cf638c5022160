// Times of the options -t and -ss, written as the field's command lines write
// them: seconds ("90", "2.5", "1500ms") or [HH:]MM:SS[.fraction] ("1:30",
// "00:01:30.5").
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// The time in microseconds, exact as written; malformed text, a negative
// time, and zero unless `zeroAllowed`, are usage errors naming `option`.
int64_t ParseTimeOption(const std::string& option, const std::string& text, bool zeroAllowed);

}  // namespace cli
