// The indexing's status callback object.
#include "save/status_sink.h"

#include "platform/win_calls.h"

#include <atomic>
#include <new>

namespace {
std::atomic<bool> failNextAllocation{false};
std::atomic<int> liveSinks{0};
}  // namespace

AsfStatusSink* AsfStatusSink::Create(HANDLE event) noexcept {
  if (failNextAllocation.exchange(false)) return nullptr;
  return new (std::nothrow) AsfStatusSink(event);
}

AsfStatusSink::AsfStatusSink(HANDLE event) noexcept : event_(event) { ++liveSinks; }

AsfStatusSink::~AsfStatusSink() {
  if (event_) CloseHandle(event_);
  --liveSinks;
}

HRESULT AsfStatusSink::OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*,
                                void* context) {
  // Only the end of the indexing matters, and it ends the wait whether the
  // indexing succeeded or not; its result is kept for the waiting end.
  if (status != WMT_CLOSED) return S_OK;
  closedResult_.store(hr);
  if (context) SetEvent(*static_cast<HANDLE*>(context));
  return S_OK;
}

namespace asf_test {
void FailNextStatusSinkAllocation() { failNextAllocation = true; }
int LiveStatusSinks() { return liveSinks.load(); }
}  // namespace asf_test
