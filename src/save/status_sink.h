// AsfStatusSink: the status callback handed to the indexer. Its OnStatus
// signals the indexing's event when the indexer reports WMT_CLOSED.
#pragma once

#include "platform/com_object.h"
#include "platform/wm_interfaces.h"

#include <atomic>

class AsfStatusSink final : public wm::ComObject<AsfStatusSink, IWMStatusCallback> {
 public:
  // A new sink holding the event of one indexing (count 1, the caller's
  // reference), or null when out of memory. The sink closes the event when
  // its last reference goes, so a late report from the runtime never finds
  // it closed.
  static AsfStatusSink* Create(HANDLE event) noexcept;

  HRESULT WMAPI OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value,
                         void* context) override;

  // The context to hand the indexer with the sink: the address of the
  // variable that holds the event.
  void* Context() noexcept { return &event_; }
  // The result that came with WMT_CLOSED (S_OK before it came).
  HRESULT ClosedResult() const noexcept { return closedResult_.load(); }

 private:
  friend class wm::ComObject<AsfStatusSink, IWMStatusCallback>;  // deletes it on the last Release
  explicit AsfStatusSink(HANDLE event) noexcept;
  ~AsfStatusSink() override;

  HANDLE event_;
  // Written by the runtime's thread before it signals the event.
  std::atomic<HRESULT> closedResult_{S_OK};
};

namespace asf_test {
// Tests only: the next sink allocation fails as if memory had run out.
void FailNextStatusSinkAllocation();
// Tests only: sinks that exist now (created and not yet deleted).
int LiveStatusSinks();
}  // namespace asf_test
