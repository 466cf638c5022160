// Where a video stream's key frames fall: the stream is cut into segments at
// boundaries one key frame interval apart in the stream's time (100-ns units,
// as the stream's key frame spacing is), and the first picture of every
// segment is a key frame. The plan is made from the stream's settings alone,
// so the same pictures at the same times make the same key frames on any
// machine, however many encoders share the work; the encoders may add key
// frames of their own inside a segment (at cuts), never take one away.
#pragma once

#include <cstdint>

namespace rt {

class KeyFramePlan {
 public:
  // The stream's key frame spacing (0: kDefaultKeyFrameSpacing) and frame
  // time. The interval is at least one frame time (every picture a key frame
  // then) and at most kMostIntervalFrames of them.
  KeyFramePlan(int64_t keyFrameSpacing, int64_t frameTime);

  int64_t Interval() const { return interval_; }
  // Pictures of one interval at the stream's frame time (at least 1).
  int64_t IntervalFrames() const { return intervalFrames_; }

  // Whether the picture at `time` starts a segment, for the stream's
  // pictures one after another in the order they are delivered: the first
  // picture does, and after it the first picture whose time reaches the next
  // boundary after the one where the segment began. Times that go back
  // start nothing until they reach that boundary; times that skip
  // boundaries start one segment, at the last boundary they passed.
  bool StartsSegment(int64_t time);
  // The boundary the next segment starts at (after StartsSegment).
  int64_t NextBoundary() const { return next_; }

  static constexpr int64_t kMostIntervalFrames = 10000;

 private:
  // The boundary at or before `time` (the half frame's leeway included).
  int64_t BoundaryAtOrBefore(int64_t time) const;

  int64_t interval_ = 1;
  int64_t intervalFrames_ = 1;
  // A picture within this of a boundary reaches it: hosts' times are whole
  // 100-ns units (1/30 s is 333333), so a picture meant for the boundary may
  // fall a little short of it.
  int64_t leeway_ = 0;
  bool started_ = false;
  int64_t next_ = 0;  // the boundary the next segment starts at
};

}  // namespace rt
