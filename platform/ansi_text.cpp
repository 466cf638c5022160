#include "platform/ansi_text.h"

#include "platform/win_calls.h"

namespace wm {
namespace {

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

int AnsiBytes(const WCHAR* text, int length) {
  return WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
}

// How many wide characters of text fit into `room` ANSI bytes, whole
// characters only; *bytes receives their ANSI size.
int FittingPrefix(const WCHAR* text, int length, int room, int* bytes) {
  int units = 0;
  int used = 0;
  while (units < length) {
    int step = (IsHighSurrogate(text[units]) && units + 1 < length &&
                IsLowSurrogate(text[units + 1]))
                   ? 2
                   : 1;
    int size = AnsiBytes(text + units, step);
    if (size <= 0 || used + size > room) break;
    used += size;
    units += step;
  }
  *bytes = used;
  return units;
}

}  // namespace

int WideToAnsiField(const WCHAR* text, int length, char* field, int fieldSize) noexcept {
  if (!text || !field || length < 0 || fieldSize < 1) return -1;
  const int room = fieldSize - 1;
  int units = length;
  int bytes = length > 0 ? AnsiBytes(text, length) : 0;
  if (length > 0 && bytes <= 0) {
    field[0] = '\0';
    return -1;
  }
  if (bytes > room) units = FittingPrefix(text, length, room, &bytes);
  if (units > 0 &&
      WideCharToMultiByte(CP_ACP, 0, text, units, field, room, nullptr, nullptr) != bytes) {
    field[0] = '\0';
    return -1;
  }
  field[bytes] = '\0';
  return bytes;
}

}  // namespace wm
