// Indexing a finished file by name with the runtime's indexer; the caller
// waits until the indexer reports that it has closed the file.
#include "asf_api/library_state.h"
#include "platform/file_name.h"
#include "platform/runtime_seam.h"
#include "save/asf_saver.h"
#include "save/status_sink.h"
#include "platform/win_calls.h"

namespace {

constexpr int kWideNameChars = 1024;

// One indexing: the indexer, its event, and the status sink that owns the
// event once it exists. Each step records the failure code of what failed.
class Indexing {
 public:
  ~Indexing() {
    if (event_ && !sink_) CloseHandle(event_);
  }

  // The indexer, an event of this indexing alone (unnamed, manual reset, so
  // that indexings running at the same time cannot wake each other) and the
  // sink that signals it.
  HRESULT Prepare() noexcept {
    RETURN_IF_FAILED_RECORD(wm::Obtained(WMCreateIndexer(indexer_.put()), indexer_),
                            FailCode::kCreateIndexer);
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    RETURN_IF_FAILED_RECORD(wm::Require(event_, E_FAIL), FailCode::kIndexEvent);
    // From here the sink owns the event and closes it with its last reference.
    sink_.attach(AsfStatusSink::Create(event_));
    RETURN_IF_FAILED_RECORD(wm::Require(sink_, E_OUTOFMEMORY), FailCode::kStatusSink);
    return S_OK;
  }

  // Indexes the file and returns when the indexer reports that it has closed it.
  HRESULT Run(const WCHAR* fileName) noexcept {
    RETURN_IF_FAILED_RECORD(indexer_->StartIndexing(fileName, sink_.get(), sink_->Context()),
                            FailCode::kIndexing);
    // No time limit: the end of a save does not return before the indexer has
    // finished with the file. The wait's own result tells nothing more.
    WaitForSingleObject(event_, INFINITE);
    // An index that could not be written leaves the file as it was before
    // the indexing, all of its media in it.
    RETURN_IF_FAILED_RECORD(sink_->ClosedResult(), FailCode::kIndexing);
    return S_OK;
  }

 private:
  wm::ComPtr<IWMIndexer> indexer_;
  HANDLE event_ = nullptr;
  wm::ComPtr<AsfStatusSink> sink_;  // the library's reference
};

}  // namespace

HRESULT AsfSaver::IndexFile() const noexcept {
  // A failing indexing is recorded, not a failed end: the file holds all of
  // its media and plays as it did before.
  Indexing indexing;
  if (FAILED(indexing.Prepare())) return S_OK;
  WCHAR wideName[kWideNameChars];
  RETURN_IF_FAILED_RECORD(
      wm::Require(wm::FileNameToWide(fileName, wideName, kWideNameChars) != 0, E_UNEXPECTED),
      FailCode::kFileName);
  indexing.Run(wideName);
  return S_OK;
}
