// Ending a save: end writing, let go of every runtime object (which closes
// the file), index the closed file unless its sink did, free the saver.
#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "save/asf_saver.h"

#include <memory>

int EndSave(AsfSaver* save) noexcept {
  if (!save) return 0;
  std::unique_ptr<AsfSaver> owned(save);  // gone after this call, whatever happens
  if (owned->writer && FAILED(owned->writer->EndWriting())) RecordFailCode(-21);
  // The writer must be released before the indexer opens the file.
  owned->ReleaseRuntimeObjects();
  HRESULT hr = owned->IsAutoIndexing() ? S_OK : IndexFile(owned.get());
  owned.reset();
  return SUCCEEDED(hr) ? 1 : 0;
}

int EndDefaultSave() noexcept {
  AsfSaver*& defaultSave = DefaultSave();
  if (!defaultSave) return 0;
  int result = EndSave(defaultSave);
  defaultSave = nullptr;  // the object no longer exists, whatever the result
  return result;
}
