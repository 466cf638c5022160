#include "runtime/writer/segment_sequencer.h"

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
  std::unique_lock<wm::Mutex> lock(mutex_);
  const int64_t before = next_;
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
  const bool moved = next_ != before;
  lock.unlock();
  if (moved) moved_.notify_all();
}

void SegmentSequencer::WaitWithin(int64_t segment, int64_t span) {
  std::unique_lock<wm::Mutex> lock(mutex_);
  moved_.wait(lock, [&] { return segment - next_ < span; });
}

}  // namespace rt
