// How far one stream may run ahead of another on its way into the file, in
// media time (100-ns units).
//
// The video lanes hand out pictures ahead of the frames that reach the muxer:
// at most kLanesMaxSpan of them (the segments between the earliest unfinished
// one and the one being handed out). The muxer holds a stream's frames back
// while it waits for a lagging stream, and writes without it only once it
// holds kMuxerForceSpan of one stream. The lanes must stay below that, or the
// muxer would write the sound ahead of pictures that are still on their way
// and the file would leave its time order.
#pragma once

#include <cstdint>

namespace rt {

inline constexpr int64_t kLanesMaxSpan = 240000000;    // 24 s
inline constexpr int64_t kMuxerForceSpan = 300000000;  // 30 s

static_assert(kLanesMaxSpan < kMuxerForceSpan,
              "the muxer must wait for the video lanes for longer than they run ahead of their frames");

}  // namespace rt
