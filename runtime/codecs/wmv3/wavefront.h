// The threads that analyse one picture together: its macroblock rows are
// handed out in order, and a row goes on at column x only once the row
// above has finished column x + 1, so every macroblock finds its left,
// above-left, above and above-right neighbours settled, as in raster order.
// What each macroblock decides is then the same on any number of threads.
#pragma once

#include "platform/thread_sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace rt::wmv3 {

class Wavefront {
 public:
  // threads counts the caller's; fewer run where the system starts fewer.
  // Pictures of up to `rows` macroblock rows.
  Wavefront(int threads, int rows);
  ~Wavefront();
  Wavefront(const Wavefront&) = delete;
  Wavefront& operator=(const Wavefront&) = delete;

  // The threads that take part in a Run, the caller's among them.
  int Threads() const { return int(workers_.size()) + 1; }

  // Calls mb(x, y) once for every macroblock of a width x height picture,
  // each after its row's macroblocks left of it and after the row above's
  // up to x + 1; returns once all are done. height is at most the rows
  // given at construction; mb must not throw.
  void Run(int width, int height, const std::function<void(int x, int y)>& mb);

 private:
  void Work();
  void RunRows();
  void WaitForRow(int y, int columns);
  void Finished(int y, int columns);

  // Set by Run before the workers are woken and left alone until every one
  // has come back.
  int width_ = 0, height_ = 0;
  const std::function<void(int, int)>* mb_ = nullptr;
  std::unique_ptr<std::atomic<int>[]> done_;  // columns finished, per row
  // Per row, the columns the row below sleeps for (kNobody when it does
  // not): the row that finishes them wakes it.
  std::unique_ptr<std::atomic<int>[]> wanted_;
  std::atomic<int> nextRow_{0};

  // Guarded by lock_: the picture being run, how many workers are still in
  // it, and whether they are to stop.
  wm::Mutex lock_;
  wm::ConditionVariable start_, finished_, progress_;
  uint64_t generation_ = 0;
  static constexpr int kNobody = 1 << 30;
  int running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace rt::wmv3
