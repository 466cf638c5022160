// The lock and the wake-up that the runtime's threads hand work over with.
// On Linux they are the standard library's. On Windows they are the system's
// slim lock and condition variable: the thread library's own mutex and
// condition variable wait on kernel semaphores and events, so every wait and
// every wake is a system call (under Wine a round trip through its server,
// several per hand-off), where the slim ones wait in the process itself.
// Both work with std::unique_lock and std::lock_guard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#ifdef _WIN32
#include "platform/wm_types.h"
#endif

namespace wm {

#ifndef _WIN32

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#else

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() noexcept { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() noexcept { WakeConditionVariable(&condition_); }
  void notify_all() noexcept { WakeAllConditionVariable(&condition_); }

  // May return without a wake, as every condition variable may.
  void wait(std::unique_lock<Mutex>& lock) noexcept {
    SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
  }
  template <class Ready>
  void wait(std::unique_lock<Mutex>& lock, Ready ready) {
    while (!ready()) wait(lock);
  }
  // What ready() says at the end: false once `span` has passed without it.
  template <class Rep, class Period, class Ready>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& span, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (!ready()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ready();
      SleepConditionVariableSRW(&condition_, lock.mutex()->native(), static_cast<DWORD>(left.count()), 0);
    }
    return true;
  }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

#endif

}  // namespace wm
