// A C++ host that includes X11's type header after the library's, so it asks
// the library not to define BOOL and BYTE.
#define ASFSAVE_NO_BOOL_BYTE
#include "asfsave.h"

#include <X11/Xmd.h>

#include <cstdio>

int main() {
  static_assert(sizeof(BOOL) == 1, "X11's BOOL");
  static_assert(sizeof(ASFSAVE_BOOL) == 4, "the library's BOOL");
  static_assert(sizeof(WM_MEDIA_TYPE) == 72 || sizeof(void*) != 4, "the record's layout");
  const BYTE frame[4] = {0, 0, 0, 0};  // X11's BYTE is the same byte as the library's
  const ASFSAVE_BYTE* data = frame;
  if (AsfInit() != 1) return 1;
  const int count = AsfGetProfileCountForWMA();
  std::printf("%d WMA profiles, %d bytes\n", count, static_cast<int>(sizeof frame));
  AsfEnd();
  return data && count > 0 ? 0 : 1;
}
