// File names between the host's bytes and the wide names the runtime opens.
//
// On Windows the system code page converts them, as for any text. On Linux a
// file name is bytes: the code page is UTF-8, and each byte that is not part
// of valid UTF-8 travels in the wide name as U+DC80-U+DCFF (an unpaired low
// surrogate, which no valid text holds), so that the file opened is the one
// the host named, byte for byte. This is for file names only: text that goes
// into a file stays valid UTF-16.
#pragma once

#include "platform/wm_types.h"

#include <string>

namespace wm {

// The host's NUL-terminated name as a wide name of at most `wideChars` units,
// its terminator included. Returns the units written, terminator included,
// or 0 when the name does not convert or does not fit; it is never changed
// to make it convert.
int FileNameToWide(const char* name, WCHAR* wide, int wideChars) noexcept;

#ifndef _WIN32
// The bytes of a NUL-terminated wide file name for the system's calls: UTF-8,
// with U+DC80-U+DCFF back as the bytes they carry. False for an empty name
// and for one that holds any other unpaired surrogate: no file has that name.
bool WideToFileName(const WCHAR* wide, std::string& bytes) noexcept;
#endif

}  // namespace wm
