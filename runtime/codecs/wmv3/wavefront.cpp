#include "runtime/codecs/wmv3/wavefront.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace rt::wmv3 {
namespace {

// A row that catches up with the row above waits until that is this many
// macroblocks further than it must be, so that it goes on for a while
// without looking again: the rows' pace differs from macroblock to
// macroblock, and a wait for each one costs more than the little lag.
constexpr int kSlack = 4;
// How often a waiting row looks again before it sleeps: a few microseconds,
// less than a sleep and its wake cost. Its processor is not given away
// meanwhile, which on a busy machine would be for a whole time slice of
// another thread.
constexpr int kPollsBeforeSleep = 32;

void Pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

Wavefront::Wavefront(int threads, int rows)
    : done_(new std::atomic<int>[size_t(std::max(rows, 1))]), wanted_(new std::atomic<int>[size_t(std::max(rows, 1))]) {
  for (int i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the threads started so far share the rows
    }
  }
}

Wavefront::~Wavefront() {
  {
    std::lock_guard<wm::Mutex> hold(lock_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Wavefront::Run(int width, int height, const std::function<void(int, int)>& mb) {
  if (workers_.empty() || height < 2) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) mb(x, y);
    return;
  }
  for (int y = 0; y < height; ++y) {
    done_[size_t(y)].store(0, std::memory_order_relaxed);
    wanted_[size_t(y)].store(kNobody, std::memory_order_relaxed);
  }
  nextRow_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<wm::Mutex> hold(lock_);
    width_ = width;
    height_ = height;
    mb_ = &mb;
    ++generation_;
    running_ = int(workers_.size());
  }
  start_.notify_all();
  RunRows();
  std::unique_lock<wm::Mutex> hold(lock_);
  finished_.wait(hold, [this] { return running_ == 0; });
  mb_ = nullptr;
}

void Wavefront::Work() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<wm::Mutex> hold(lock_);
      start_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    RunRows();
    std::lock_guard<wm::Mutex> hold(lock_);
    if (--running_ == 0) finished_.notify_one();
  }
}

// Rows in the order they are taken; a row is finished only after the row
// above it, so the rows under way at once are consecutive.
void Wavefront::RunRows() {
  for (int y = nextRow_.fetch_add(1); y < height_; y = nextRow_.fetch_add(1)) {
    for (int x = 0; x < width_; ++x) {
      if (y > 0) WaitForRow(y - 1, std::min(x + 2, width_));
      (*mb_)(x, y);
      Finished(y, x + 1);
    }
  }
}

void Wavefront::WaitForRow(int y, int columns) {
  std::atomic<int>& done = done_[size_t(y)];
  if (done.load(std::memory_order_acquire) >= columns) return;
  columns = std::min(columns + kSlack, width_);
  for (int i = 0; i < kPollsBeforeSleep; ++i) {
    Pause();
    if (done.load(std::memory_order_acquire) >= columns) return;
  }
  // Wanted before the last look, so that the row above, which moves on
  // first and looks at what is wanted after, either is seen moving here or
  // sees this row waiting and wakes it.
  std::atomic<int>& wanted = wanted_[size_t(y)];
  std::unique_lock<wm::Mutex> hold(lock_);
  wanted.store(columns);
  progress_.wait(hold, [&] { return done.load() >= columns; });
  wanted.store(kNobody, std::memory_order_relaxed);
}

void Wavefront::Finished(int y, int columns) {
  done_[size_t(y)].store(columns);
  std::atomic<int>& wanted = wanted_[size_t(y)];
  if (columns >= wanted.load() && wanted.exchange(kNobody) != kNobody) {
    std::lock_guard<wm::Mutex> hold(lock_);
    progress_.notify_all();
  }
}

}  // namespace rt::wmv3
