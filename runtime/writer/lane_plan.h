// How a video stream's work is spread: how many lanes (encoders on threads
// of their own, taking the key frame plan's segments in turns), how many
// threads each lane's encoder spreads a picture over, how many converter
// threads run, how many converted pictures may wait for them, and how long
// each lane warms up before its first segment. A pure function of the
// stream's picture, its key frame interval, the encoder's warm-up and
// picture threads, the processors and the memory budget: the plan decides
// how many segments are encoded at once and on how many threads, never where
// a segment starts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt {

// Converted pictures of all lanes together may take this much memory...
inline constexpr size_t kMaxWaitingBytes = 92u << 20;
// ...and cover this much media time (100-ns units: 10 s).
inline constexpr int64_t kMaxWaitingTime = 100000000;

struct LaneRequest {
  int lanes = 0;        // 0 lets the plan choose
  int converters = -1;  // -1 lets the plan choose; 0 converts on the stream's worker
  unsigned processors = 1;
  size_t pictureBytes = 0;     // one converted picture
  int64_t frameTime = 1;       // 100-ns units
  int64_t interval = 1;        // the key frame plan's, 100-ns units
  int64_t intervalFrames = 1;  // pictures in one interval
  int64_t warmUpPictures = 0;  // what the encoder asks for before a lane's first segment
  int pictureThreads = 0;      // each lane's encoder's; 0 lets the plan choose
  int mostPictureThreads = 1;  // what the encoder can spread one picture over
  size_t waitingBytes = kMaxWaitingBytes;
};

struct LanePlan {
  int lanes = 1;
  int converters = 0;
  // Pictures lane k >= 1 encodes and drops before its first segment.
  int64_t warmUpPictures = 0;
  // Converted pictures of all lanes together, from before each is converted
  // until its lanes are done with it.
  size_t budget = 1;
  // Threads each lane's encoder codes a picture on.
  int pictureThreads = 1;
};

LanePlan PlanLanes(const LaneRequest& request);

}  // namespace rt
