// On Windows the library calls the system's own functions; only the test
// hooks need bodies here, and they cannot observe the real calls.
#ifdef _WIN32
#include "win_calls.h"

namespace wm::platform_test {
void ResetCursorLog() {}
int CursorLogSize() { return 0; }
int CursorLogEntry(int) { return 0; }
void SetCoCreateInstanceResult(HRESULT) {}
void SetCreateEventFails(bool) {}
void FailTextConversionAfter(int) {}
}  // namespace wm::platform_test
#endif
