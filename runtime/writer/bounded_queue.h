// A queue between two threads with a limit on items and on bytes: Push waits
// while it is full (back-pressure on the producer), Pop waits while it is
// empty. One item always fits, whatever its size, so nothing waits forever
// on a single large item. Close lets the consumer drain what is left.
//
// Waking a sleeping thread is a system call that can cost more than the copy
// of a whole picture on a loaded machine (under Wine a round trip through its
// server), so the queue wakes a thread only when it sleeps, and in batches:
// - a producer that found the queue full is woken once the consumer has
//   taken a batch of items (a quarter of the queue, at most 8), not for every
//   item: it then queues that batch without sleeping in between;
// - a consumer is woken when an item arrives while it waits. With a poll
//   interval it is not woken for every item either: the host's thread is the
//   one that must stay quick. The consumer then looks for work at that
//   interval while idle, and the producer wakes it only once the queue is
//   half full.
#pragma once

#include "platform/thread_sync.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace rt {

template <class T>
class BoundedQueue {
 public:
  BoundedQueue(size_t maxItems, size_t maxBytes, std::chrono::milliseconds pollInterval = {})
      : maxItems_(std::max<size_t>(maxItems, 1)),
        maxBytes_(maxBytes),
        resumeItems_(maxItems_ - std::clamp<size_t>(maxItems_ / 4, 1, kMostPerBatch)),
        pollInterval_(pollInterval) {}

  // False when the queue was closed (the item is not taken).
  bool Push(T item, size_t bytes) {
    bool wake = false;
    {
      std::unique_lock<wm::Mutex> lock(mutex_);
      auto room = [&] {
        return closed_ || items_.empty() || (items_.size() < maxItems_ && bytes_ + bytes <= maxBytes_);
      };
      if (!room()) {
        ++producersWaiting_;
        wantedBytes_ = std::min(wantedBytes_, bytes);
        notFull_.wait(lock, room);
        if (--producersWaiting_ == 0) wantedBytes_ = SIZE_MAX;
      }
      if (closed_) return false;
      items_.push_back({std::move(item), bytes});
      bytes_ += bytes;
      if (consumersWaiting_ > 0)
        wake = pollInterval_.count() == 0 || items_.size() * 2 >= maxItems_ || bytes_ * 2 >= maxBytes_;
    }
    // Woken after the lock is let go, so the consumer does not wake only to
    // wait for it.
    if (wake) notEmpty_.notify_one();
    return true;
  }

  // False when the queue is closed and empty.
  bool Pop(T& item) {
    std::unique_lock<wm::Mutex> lock(mutex_);
    auto ready = [&] { return closed_ || !items_.empty(); };
    if (!ready()) {
      ++consumersWaiting_;
      if (pollInterval_.count() > 0) {
        while (!notEmpty_.wait_for(lock, pollInterval_, ready)) {
        }
      } else {
        notEmpty_.wait(lock, ready);
      }
      --consumersWaiting_;
    }
    if (items_.empty()) return false;
    item = std::move(items_.front().item);
    bytes_ -= items_.front().bytes;
    items_.pop_front();
    // Once the queue is down to where a producer resumes and its item fits,
    // every item taken wakes it; one whose item does not fit beside the
    // others is woken at the latest when the queue is empty.
    const bool wake = producersWaiting_ > 0 && (items_.empty() || (items_.size() <= resumeItems_ &&
                                                                   bytes_ <= maxBytes_ - std::min(wantedBytes_, maxBytes_)));
    lock.unlock();
    if (wake) notFull_.notify_all();
    return true;
  }

  void Close() {
    {
      std::lock_guard<wm::Mutex> lock(mutex_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  static constexpr size_t kMostPerBatch = 8;
  struct Entry {
    T item;
    size_t bytes;
  };
  const size_t maxItems_;
  const size_t maxBytes_;
  const size_t resumeItems_;  // a waiting producer is woken at this many items
  const std::chrono::milliseconds pollInterval_;
  wm::Mutex mutex_;  // guards everything below
  wm::ConditionVariable notFull_, notEmpty_;
  std::deque<Entry> items_;
  size_t bytes_ = 0;
  int producersWaiting_ = 0;
  size_t wantedBytes_ = SIZE_MAX;  // the least a waiting producer needs room for
  int consumersWaiting_ = 0;
  bool closed_ = false;
};

}  // namespace rt
