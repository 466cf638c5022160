// A queue between two threads with a limit on items and on bytes: Push waits
// while it is full (back-pressure on the producer), Pop waits while it is
// empty. One item always fits, whatever its size, so nothing waits forever
// on a single large item. Close lets the consumer drain what is left.
//
// With a poll interval the producer does not wake the consumer for every
// item: waking a sleeping thread is a system call that can cost more than
// the copy of a whole picture on a loaded machine, and the host's thread is
// the one that must stay quick. The consumer then looks for work at that
// interval while idle, and the producer wakes it only once the queue is half
// full.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace rt {

template <class T>
class BoundedQueue {
 public:
  BoundedQueue(size_t maxItems, size_t maxBytes, std::chrono::milliseconds pollInterval = {})
      : maxItems_(maxItems), maxBytes_(maxBytes), pollInterval_(pollInterval) {}

  // False when the queue was closed (the item is not taken).
  bool Push(T item, size_t bytes) {
    bool wake = true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      notFull_.wait(lock, [&] {
        return closed_ || items_.empty() || (items_.size() < maxItems_ && bytes_ + bytes <= maxBytes_);
      });
      if (closed_) return false;
      items_.push_back({std::move(item), bytes});
      bytes_ += bytes;
      if (pollInterval_.count() > 0) wake = items_.size() * 2 >= maxItems_ || bytes_ * 2 >= maxBytes_;
    }
    // Woken after the lock is let go, so the consumer does not wake only to
    // wait for it.
    if (wake) notEmpty_.notify_one();
    return true;
  }

  // False when the queue is closed and empty.
  bool Pop(T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return closed_ || !items_.empty(); };
    if (pollInterval_.count() > 0) {
      while (!notEmpty_.wait_for(lock, pollInterval_, ready)) {
      }
    } else {
      notEmpty_.wait(lock, ready);
    }
    if (items_.empty()) return false;
    item = std::move(items_.front().item);
    bytes_ -= items_.front().bytes;
    items_.pop_front();
    lock.unlock();
    notFull_.notify_all();
    return true;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  struct Entry {
    T item;
    size_t bytes;
  };
  const size_t maxItems_;
  const size_t maxBytes_;
  const std::chrono::milliseconds pollInterval_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable notFull_, notEmpty_;
  std::deque<Entry> items_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

}  // namespace rt
