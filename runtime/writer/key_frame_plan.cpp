/*
 * Divides a stream's time into equal intervals and tells, picture by picture, which one starts a
 * new segment, with half a frame of leeway.
 */
#include "runtime/writer/key_frame_plan.h"

#include "runtime/codecs/codecs.h"

#include <algorithm>

namespace rt {

KeyFramePlan::KeyFramePlan(int64_t keyFrameSpacing, int64_t frameTime) {
  frameTime = std::max<int64_t>(frameTime, 1);
  const int64_t spacing = keyFrameSpacing > 0 ? keyFrameSpacing : kDefaultKeyFrameSpacing;
  interval_ = std::clamp(spacing, frameTime, frameTime * kMostIntervalFrames);
  intervalFrames_ = std::max<int64_t>(1, interval_ / frameTime);
  leeway_ = frameTime / 2;
}

int64_t KeyFramePlan::BoundaryAtOrBefore(int64_t time) const {
  const int64_t reached = time + leeway_;
  int64_t k = reached / interval_;
  if (reached % interval_ != 0 && reached < 0) --k;  // rounded down, before the stream's start too
  return k * interval_;
}

bool KeyFramePlan::StartsSegment(int64_t time) {
  if (started_ && time + leeway_ < next_) return false;
  started_ = true;
  // Counted from the grid, not from this picture, so lateness does not add up: with interval 100
  // and leeway 5, pictures at 96 or 107 both give 200.
  next_ = BoundaryAtOrBefore(time) + interval_;
  return true;
}

}  // namespace rt
