// The profile object of the built-in runtime (IWMProfile/2/3): a name, a
// version and the streams added to it. GetStream hands out a copy of the
// stream's configuration, so changing it does not change the profile.
#pragma once

#include "runtime/catalog/stream_config.h"

#include <string>
#include <vector>

namespace rt {

// Versions a profile (and the profile manager's system profile version) can
// have: 4.0, 7.0, 8.0 and 9.0.
bool IsKnownVersion(WMT_VERSION version);

// A new profile holding `streams`, which must already be valid (numbered
// once each, with media types); the caller owns the one reference.
HRESULT CreateProfile(WMT_VERSION version, const std::u16string& name,
                      const std::vector<StreamSettings>& streams, IWMProfile** profile) noexcept;

}  // namespace rt
