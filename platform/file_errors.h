// What a failed file call of the system means to the runtime: one map from
// errno and one from Windows errors to HRESULT, for every file the runtime
// opens, writes or reads, so that a full disk, a refused name or a missing
// file gives the same result in the writer, the reader and the indexer.
#pragma once

#include "platform/wm_types.h"

#include <cstdint>

namespace wm {

// A full disk, a full quota and a file size limit are all WM_E_DISK_FULL:
// the host can do the same about each, make room. A missing file is
// WM_E_FILE_NOT_FOUND, a name whose folder part is no folder
// WM_E_PATH_NOT_FOUND, a name that may not be used E_ACCESSDENIED. Values
// without a meaning of their own give `otherwise`, the call's own failure
// (a write fault for a write, E_FAIL for an open).
HRESULT FromErrno(int error, HRESULT otherwise) noexcept;

// The same for a Windows error (GetLastError). Codes without a meaning of
// their own keep the system's own result, HRESULT_FROM_WIN32; no error (0)
// gives `otherwise`. Portable, so that both maps are tested on every system.
HRESULT FromWindowsError(uint32_t error, HRESULT otherwise) noexcept;

}  // namespace wm
