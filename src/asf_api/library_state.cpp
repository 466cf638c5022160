// The process-wide state of the exports: zero-initialised static storage, so
// loading the library runs no code of its own.
#include "asf_api/library_state.h"

#include <atomic>

namespace {
std::atomic<int> failCode{0};
std::atomic<AsfSaver*> defaultSave{nullptr};

// Holds the default save's place while a start makes the save. It is no
// handle: generation 0 is never given out, so no save answers to it.
AsfSaver* const kStarting = reinterpret_cast<AsfSaver*>(1);
}  // namespace

void RecordFailCode(int code) {
  // Only the first failure of the process is kept, also when saves on several
  // threads fail at the same moment.
  int none = 0;
  failCode.compare_exchange_strong(none, code);
}

int GetFailCode() { return failCode.load(); }

AsfSaver* DefaultSave() {
  AsfSaver* handle = defaultSave.load();
  return handle == kStarting ? nullptr : handle;
}

bool ClaimDefaultSave() {
  AsfSaver* none = nullptr;
  return defaultSave.compare_exchange_strong(none, kStarting);
}

void SetDefaultSave(AsfSaver* handle) { defaultSave.store(handle); }

AsfSaver* TakeDefaultSave() {
  AsfSaver* handle = defaultSave.load();
  if (!handle || handle == kStarting) return nullptr;
  return defaultSave.compare_exchange_strong(handle, nullptr) ? handle : nullptr;
}

namespace asf_test {
void ResetLibraryState() {
  failCode.store(0);
  defaultSave.store(nullptr);
}
}  // namespace asf_test
