// Wide text into a fixed ANSI field of the host's records (char[260]), cut at
// a character boundary when its ANSI form does not fit.
#pragma once

#include "platform/wm_types.h"

namespace wm {

// Converts `length` wide characters of `text` (no terminator counted) with
// WideCharToMultiByte (CP_ACP, no flags, no default character) into `field`
// of `fieldSize` bytes and terminates it. When the ANSI form needs more than
// fieldSize - 1 bytes, the longest run of whole characters that fits is kept
// (a surrogate pair is never split). Returns the bytes written before the
// terminator, or -1 when the text does not convert; `field` then holds "".
int WideToAnsiField(const WCHAR* text, int length, char* field, int fieldSize) noexcept;

}  // namespace wm
