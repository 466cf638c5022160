#include "writer/segment_sequencer.h"

namespace rt {

void SegmentSequencer::Add(int64_t segment, std::vector<EncodedFrame>& frames) {
  if (frames.empty()) return;
  std::lock_guard<wm::Mutex> lock(mutex_);
  if (segment == next_) {
    sink_.Take(frames);
    return;
  }
  std::vector<EncodedFrame>& held = held_[segment].frames;
  for (EncodedFrame& f : frames) held.push_back(std::move(f));
  frames.clear();
}

void SegmentSequencer::Finish(int64_t segment) {
  std::lock_guard<wm::Mutex> lock(mutex_);
  held_[segment].finished = true;
  // Move on past every finished segment, handing over what the next one
  // gathered while it waited.
  for (;;) {
    auto it = held_.find(next_);
    if (it == held_.end() || !it->second.finished) break;
    held_.erase(it);
    ++next_;
    auto following = held_.find(next_);
    if (following != held_.end() && !following->second.frames.empty()) sink_.Take(following->second.frames);
  }
}

}  // namespace rt
