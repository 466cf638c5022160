#include "runtime/reader/indexer.h"

#include "runtime/guarded.h"

#include "runtime/reader/index_file.h"
#include "runtime/runtime_factories.h"

#include <new>
#include <system_error>

namespace rt {
namespace {

// Turns the walk's progress into WMT_INDEX_PROGRESS reports. The walk
// counts to 100; the report holds 100 back until the index is written.
class StatusProgress final : public asf::WalkProgress {
 public:
  StatusProgress(IWMStatusCallback* callback, void* context, const std::atomic<bool>& cancel)
      : callback_(callback), context_(context), cancel_(cancel) {}

  bool Continue(uint32_t percent) override {
    Report(percent < 100 ? percent : 99);
    return !cancel_.load();
  }
  void Report(DWORD percent) {
    if (percent == last_) return;
    last_ = percent;
    callback_->OnStatus(WMT_INDEX_PROGRESS, S_OK, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&percent),
                        context_);
  }

 private:
  IWMStatusCallback* callback_;
  void* context_;
  const std::atomic<bool>& cancel_;
  DWORD last_ = 0xFFFFFFFFu;
};

}  // namespace

Indexer::~Indexer() {
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();  // the worker released the last reference on its way out
  else
    worker_.join();
}

HRESULT Indexer::StartIndexing(const WCHAR* fileName, IWMStatusCallback* callback, void* context) {
  if (!fileName || !fileName[0] || !callback) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return NS_E_INVALID_REQUEST;
  if (worker_.joinable()) {
    // The previous indexing has reported WMT_CLOSED; its thread may still be
    // on its way out (or be this very thread, inside that report).
    if (worker_.get_id() == std::this_thread::get_id()) return NS_E_INVALID_REQUEST;
    worker_.join();
  }
  const HRESULT hr = Guarded([&] {
    Job job;
    job.self = wm::ComPtr<Indexer>::share(this);
    job.callback = wm::ComPtr<IWMStatusCallback>::share(callback);
    job.context = context;
    job.path = fileName;
    cancel_ = false;
    running_ = true;
    worker_ = std::thread(&Indexer::Run, std::move(job));
    return S_OK;
  });
  if (FAILED(hr)) running_ = false;
  return hr;
}

HRESULT Indexer::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return NS_E_INVALID_REQUEST;
  cancel_ = true;
  return S_OK;
}

void Indexer::Run(Job job) noexcept {
  StatusProgress progress(job.callback.get(), job.context, job.self->cancel_);
  progress.Report(0);
  HRESULT hr = IndexFile(job.path.c_str(), &progress);
  if (SUCCEEDED(hr)) progress.Report(100);

  wm::ComPtr<IWMStatusCallback> callback = std::move(job.callback);
  {
    std::lock_guard<std::mutex> lock(job.self->mutex_);
    job.self->running_ = false;
  }
  // The indexer is let go before WMT_CLOSED: a caller that waits for that
  // report and then releases the indexer finds this thread no longer using
  // it (its release then waits for the thread to end).
  job.self.reset();
  callback->OnStatus(WMT_CLOSED, hr, WMT_TYPE_DWORD, nullptr, job.context);
}

}  // namespace rt

HRESULT rt::CreateIndexer(IWMIndexer** out) {
  if (!out) return E_POINTER;
  *out = Indexer::Create();
  return *out ? S_OK : E_OUTOFMEMORY;
}
