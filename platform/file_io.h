// Opening files by their wide names: on Linux the name becomes its bytes
// again (file_name.h), on Windows the wide call opens it. The runtime's
// writer uses this; nothing else about files differs between the two.
#pragma once

#include "wm_types.h"

#include <cstdint>
#include <cstdio>

namespace wm {

// mode is an fopen mode ("wb", "rb", "r+b"). Regular files only: a name that
// is a directory, a FIFO, a device or a pipe gives E_ACCESSDENIED at once,
// without waiting and without writing to it ("wb" empties a file only once it
// is known to be one). Returns null when the file does not open (or the name
// is null, empty or does not convert), with *error set to
// WM_E_PATH_NOT_FOUND, WM_E_FILE_NOT_FOUND, E_ACCESSDENIED, WM_E_DISK_FULL,
// E_INVALIDARG or another failure of the system. With `created`, it says
// whether this open made the file (false for a file that was there, and for
// a name whose creation cannot be told apart, such as a link to nowhere), so
// that only a file of one's own is ever removed again.
std::FILE* OpenFileWide(const WCHAR* name, const char* mode, HRESULT* error,
                        bool* created = nullptr) noexcept;

// Removes the file of that name (closed already: Windows removes no open
// file). WM_E_FILE_NOT_FOUND / WM_E_PATH_NOT_FOUND when there is none.
HRESULT RemoveFileWide(const WCHAR* name) noexcept;

// The HRESULT for an errno value of a failed file call.
HRESULT FileErrorResult(int errnoValue) noexcept;

// The length of an open file as the system has it (what reached the file,
// not what waits in the stream's buffer).
HRESULT FileLength(std::FILE* file, uint64_t* length) noexcept;
// Cuts an open file to `length` bytes (after a failed write, a partial
// last packet is cut off). The stream's buffer is dropped first.
HRESULT TruncateFile(std::FILE* file, uint64_t length) noexcept;

}  // namespace wm
