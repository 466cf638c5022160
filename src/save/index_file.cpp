// Indexing a finished file by name with the runtime's indexer; the caller
// waits until the indexer reports that it has closed the file.
#include "asf_api/library_state.h"
#include "file_name.h"
#include "runtime_seam.h"
#include "save/asf_saver.h"
#include "save/status_sink.h"
#include "win_calls.h"

namespace {
constexpr int kWideNameChars = 1024;
}  // namespace

HRESULT AsfSaver::IndexFile() const noexcept {
  wm::ComPtr<IWMIndexer> indexer;
  if (FAILED(WMCreateIndexer(indexer.put())) || !indexer) {
    RecordFailCode(FailCode::kCreateIndexer);
    return S_OK;
  }
  // An event of this indexing alone (unnamed, manual reset), so that
  // indexings running at the same time cannot wake each other.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    RecordFailCode(FailCode::kIndexEvent);
    return S_OK;
  }
  wm::ComPtr<AsfStatusSink> sink;  // the library's reference
  sink.attach(AsfStatusSink::Create(event));
  if (!sink) {
    CloseHandle(event);
    RecordFailCode(FailCode::kStatusSink);
    return S_OK;
  }
  // From here the sink owns the event and closes it with its last reference.

  WCHAR wideName[kWideNameChars];
  if (wm::FileNameToWide(fileName, wideName, kWideNameChars) == 0) {
    RecordFailCode(FailCode::kFileName);
    return E_UNEXPECTED;
  }
  if (FAILED(indexer->StartIndexing(wideName, sink.get(), sink->Context()))) {
    RecordFailCode(FailCode::kIndexing);
    return S_OK;
  }
  // No time limit: the end of a save does not return before the indexer has
  // finished with the file. The wait's own result tells nothing more.
  WaitForSingleObject(event, INFINITE);
  // An index that could not be written leaves the file as it was before
  // the indexing, all of its media in it: recorded, not a failed end.
  if (FAILED(sink->ClosedResult())) RecordFailCode(FailCode::kIndexing);
  return S_OK;
}
