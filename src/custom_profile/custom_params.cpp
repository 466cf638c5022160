// Copies of a host's stream descriptions. A host block says in its size field
// how many of its leading bytes it filled; the rest of the copy stays as it
// was (zero in a new saver), and the copy keeps its own size.
#include "custom_profile/custom_profile.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof(AsfAudioDesc) == 36, "AsfAudioDesc is 36 bytes on every target");
static_assert(sizeof(AsfVideoDesc) == 40, "AsfVideoDesc is 40 bytes on every target");

namespace {

// A size beyond the full record is cut to it: the host's block is not read
// past the record, and the copy has no room for more.
template <class Desc>
void CopyDesc(Desc& copy, const Desc& host) noexcept {
  const size_t size = std::min<size_t>(host.size, sizeof(Desc));
  std::memcpy(&copy, &host, size);
  copy.size = sizeof(Desc);
}

}  // namespace

void CopyVideoDesc(AsfVideoDesc& copy, const AsfVideoDesc& host) noexcept { CopyDesc(copy, host); }

void CopyAudioDesc(AsfAudioDesc& copy, const AsfAudioDesc& host) noexcept { CopyDesc(copy, host); }
