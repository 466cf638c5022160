// The process-wide state of the exports: zero-initialised static storage, so
// loading the library runs no code of its own.
#include "asf_api/library_state.h"

#include <atomic>

namespace {
std::atomic<int> failCode{0};
AsfSaver* defaultSave = nullptr;
}  // namespace

void RecordFailCode(int code) {
  // Only the first failure of the process is kept, also when saves on several
  // threads fail at the same moment.
  int none = 0;
  failCode.compare_exchange_strong(none, code);
}

int GetFailCode() { return failCode.load(); }

AsfSaver*& DefaultSave() { return defaultSave; }

namespace asf_test {
void ResetLibraryState() {
  failCode.store(0);
  defaultSave = nullptr;
}
}  // namespace asf_test
