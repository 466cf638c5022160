// A count of items shared by several queues: Take waits while `most` are
// out, Give brings one back. The video lanes hold their waiting pictures
// against one of these, so the pictures waiting in all lanes together stay
// within one budget while any one lane may hold as many of them as it needs.
//
// As with BoundedQueue, a waiting taker is woken in batches (once a quarter
// of the budget, at most 8, is back), not for every item given back.
#pragma once

#include "platform/thread_sync.h"

#include <algorithm>
#include <cstddef>

namespace rt {

class WaitingBudget {
 public:
  explicit WaitingBudget(size_t most)
      : most_(std::max<size_t>(most, 1)), resume_(most_ - std::clamp<size_t>(most_ / 4, 1, kMostPerBatch)) {}

  // Waits while the whole budget is out. Whoever calls this must be sure
  // that every item out is with a thread that gives it back without waiting
  // for this one, or it waits forever.
  void Take() {
    std::unique_lock<wm::Mutex> lock(mutex_);
    if (out_ >= most_) {
      ++waiting_;
      room_.wait(lock, [&] { return out_ < most_; });
      --waiting_;
    }
    ++out_;
  }

  void Give() {
    bool wake = false;
    {
      std::lock_guard<wm::Mutex> lock(mutex_);
      --out_;
      // out_ only falls while a taker waits, so it comes down to resume_ in
      // the end (at the latest once everything is back).
      wake = waiting_ > 0 && out_ <= resume_;
    }
    if (wake) room_.notify_all();
  }

  size_t Most() const { return most_; }

 private:
  static constexpr size_t kMostPerBatch = 8;
  const size_t most_;
  const size_t resume_;  // a waiting taker is woken at this many out
  wm::Mutex mutex_;      // guards everything below
  wm::ConditionVariable room_;
  size_t out_ = 0;
  int waiting_ = 0;
};

}  // namespace rt
