// The system profiles of the built-in runtime (profile version 7.0): one
// table, expanded once per process into named profiles whose streams carry
// complete media types drawn from the codecs' formats.
#pragma once

#include "runtime/catalog/stream_config.h"

#include <string>
#include <vector>

namespace rt {

struct SystemProfile {
  std::u16string name;  // says what the profile is: picture, frame rate, bit rate, codecs
  std::vector<StreamSettings> streams;
};

// In system-profile index order; thread-safe, built on first use.
const std::vector<SystemProfile>& SystemProfiles();

// Rows in the table; every row must become a profile.
size_t SystemProfileRowCount();

}  // namespace rt
