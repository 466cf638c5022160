// Ending a save: end writing, let go of every runtime object (which closes
// the file), index the closed file unless its sink did, free the saver.
#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "asf_api/save_registry.h"
#include "save/asf_saver.h"

#include <memory>

HRESULT AsfSaver::End() noexcept {
  // A writer that could not end writing has not completed the file: the
  // host must hear of it. The end goes on all the same, so that everything
  // is released and the indexer gets what the file allows.
  const HRESULT ended = writer ? writer->EndWriting() : S_OK;
  if (FAILED(ended)) RecordFailCode(FailCode::kEndWriting);
  // The writer must be released before the indexer opens the file.
  ReleaseRuntimeObjects();
  // A complete file whose indexing fails still holds all of its media; the
  // indexing records its failure code and the end stays a success.
  const HRESULT indexed = autoIndexing ? S_OK : IndexFile();
  return FAILED(ended) ? ended : indexed;
}

int EndSave(AsfSaver* handle) {
  // The handle is ended first: from here on no call finds this save, and a
  // second end of it finds nothing. Calls that found it before are waited
  // for, so the save is whole until it ends.
  std::unique_ptr<AsfSaver> owned = TakeSave(handle);
  if (!owned) return 0;
  return SUCCEEDED(owned->End()) ? 1 : 0;
}

int EndDefaultSave() {
  // Cleared before it ends, whatever the end's result: the save no longer
  // exists afterwards, and calls made meanwhile find no default save.
  AsfSaver* defaultSave = TakeDefaultSave();
  return defaultSave ? EndSave(defaultSave) : 0;
}
