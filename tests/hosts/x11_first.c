/* A C host that includes X11's type header before the library's: X11's BOOL
 * (one byte) and BYTE are the ones it sees, the library's records keep their
 * own types, and both can be used side by side. */
#include <X11/Xmd.h>

#include "asfsave.h"

#include <stdio.h>

int main(void) {
  BOOL x11Flag = 1;                 /* X11's BOOL */
  ASFSAVE_BOOL libraryFlag = 1;     /* the library's, 4 bytes */
  AsfAudioDesc desc = {0};
  desc.size = sizeof desc;
  desc.vbrEnabled = libraryFlag;
  if (sizeof x11Flag != 1 || sizeof desc.vbrEnabled != 4 || sizeof(AsfAudioDesc) != 36) {
    puts("the types do not have the sizes of their headers");
    return 1;
  }
  if (AsfInit() != 1) return 1;
  int count = AsfGetProfileCountForWMV();
  printf("%d WMV profiles\n", count);
  AsfEnd();
  return count > 0 ? 0 : 1;
}
