// The first failure of a save: a failed encode, a failed write of the file,
// media missing at the end. Every thread of the save (the host's, the stream
// workers, the picture lanes, the muxer) reports into it; once it is set, the
// host's next WriteSample fails at once and EndWriting returns it.
#pragma once

#include "runtime/guarded.h"
#include "platform/wm_types.h"

#include <atomic>

namespace rt {

class SaveStatus {
 public:
  // Keeps hr when it is a failure and none is kept yet.
  void Report(HRESULT hr) noexcept {
    if (SUCCEEDED(hr)) return;
    HRESULT expected = S_OK;
    first_.compare_exchange_strong(expected, hr);
  }
  HRESULT First() const noexcept { return first_.load(); }
  bool Failed() const noexcept { return FAILED(first_.load()); }

  // Runs a worker's step (returning HRESULT) and reports its failure; an
  // exception ends the step, never the thread: what the host still queues
  // would wait for that thread forever.
  template <class Body>
  void Run(Body body) noexcept {
    Report(Guarded(body));
  }

 private:
  std::atomic<HRESULT> first_{S_OK};
};

}  // namespace rt
