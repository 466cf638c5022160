// On Windows the library calls the system's own functions; only the test
// hooks need bodies here, and they cannot observe the real calls.
#ifdef _WIN32
#include "platform/win_calls.h"

#include "platform/file_name.h"

namespace wm {
// The system code page, as for any text; the wide name opens the file.
int FileNameToWide(const char* name, WCHAR* wide, int wideChars) noexcept {
  if (!name || !wide || wideChars <= 0) return 0;
  return MultiByteToWideChar(CP_ACP, 0, name, -1, wide, wideChars);
}
}  // namespace wm

namespace wm::platform_test {
void ResetCursorLog() {}
int CursorLogSize() { return 0; }
int CursorLogEntry(int) { return 0; }
void SetCoCreateInstanceResult(HRESULT) {}
void SetCreateEventFails(bool) {}
void FailTextConversionAfter(int) {}
}  // namespace wm::platform_test
#endif
