// The indexer: StartIndexing returns at once and the file is indexed on a
// thread of the indexer's own, which reports WMT_INDEX_PROGRESS as it goes
// and ends with exactly one WMT_CLOSED carrying the result.
#pragma once

#include "platform/com_object.h"
#include "platform/com_ptr.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace rt {

class Indexer final : public wm::ComObject<Indexer, IWMIndexer> {
 public:
  HRESULT WMAPI StartIndexing(const WCHAR* fileName, IWMStatusCallback* callback,
                              void* context) override;
  // Stops a running indexing before it writes anything; it then closes with
  // E_ABORT.
  HRESULT WMAPI Cancel() override;

 private:
  friend class wm::ComObject<Indexer, IWMIndexer>;
  Indexer() = default;
  // Waits for the worker to finish, unless the worker itself lets go last.
  ~Indexer() override;

  struct Job {
    wm::ComPtr<Indexer> self;  // keeps the indexer alive while it works
    wm::ComPtr<IWMStatusCallback> callback;
    void* context = nullptr;
    std::basic_string<WCHAR> path;
  };
  static void Run(Job job) noexcept;

  std::mutex mutex_;    // guards worker_ and running_
  std::thread worker_;
  bool running_ = false;
  std::atomic<bool> cancel_{false};
};

}  // namespace rt
