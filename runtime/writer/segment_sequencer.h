// Puts the encoded frames of a video stream whose segments are encoded by
// several lanes back into the stream's order: frames of the earliest
// unfinished segment pass straight through to the sink, those of later
// segments wait until every segment before theirs is finished.
#pragma once

#include "runtime/writer/stream_encoder.h"
#include "platform/thread_sync.h"

#include <map>
#include <mutex>
#include <vector>

namespace rt {

class SegmentSequencer {
 public:
  explicit SegmentSequencer(FrameSink& sink) : sink_(sink) {}

  // Frames of `segment`, in their order within it (from that segment's lane).
  void Add(int64_t segment, std::vector<EncodedFrame>& frames);
  // The segment has no more frames.
  void Finish(int64_t segment);
  // Waits until `segment` is fewer than `span` segments past the earliest
  // unfinished one. Whoever waits must be sure that the segments before it
  // are finished without it.
  void WaitWithin(int64_t segment, int64_t span);

 private:
  struct Held {
    std::vector<EncodedFrame> frames;
    bool finished = false;
  };
  FrameSink& sink_;
  wm::Mutex mutex_;  // guards next_ and held_; held while frames go to the sink, to keep them in order
  int64_t next_ = 0;  // the earliest segment not finished
  wm::ConditionVariable moved_;  // next_ has moved on
  std::map<int64_t, Held> held_;
};

}  // namespace rt
