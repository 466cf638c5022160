// A queue between two threads with a limit on items and on bytes: Push waits
// while it is full (back-pressure on the producer), Pop waits while it is
// empty. One item always fits, whatever its size, so nothing waits forever
// on a single large item. Close lets the consumer drain what is left.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace rt {

template <class T>
class BoundedQueue {
 public:
  BoundedQueue(size_t maxItems, size_t maxBytes) : maxItems_(maxItems), maxBytes_(maxBytes) {}

  // False when the queue was closed (the item is not taken).
  bool Push(T item, size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [&] { return closed_ || items_.empty() || (items_.size() < maxItems_ && bytes_ + bytes <= maxBytes_); });
    if (closed_) return false;
    items_.push_back({std::move(item), bytes});
    bytes_ += bytes;
    notEmpty_.notify_one();
    return true;
  }

  // False when the queue is closed and empty.
  bool Pop(T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    item = std::move(items_.front().item);
    bytes_ -= items_.front().bytes;
    items_.pop_front();
    notFull_.notify_all();
    return true;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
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
  std::mutex mutex_;  // guards everything below
  std::condition_variable notFull_, notEmpty_;
  std::deque<Entry> items_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

}  // namespace rt
