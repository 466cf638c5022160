#include "platform/file_errors.h"

#include <cerrno>

namespace wm {
namespace {

// The Windows errors the runtime gives a meaning of its own (winerror.h's
// numbers, which are fixed).
constexpr uint32_t kErrorHandleDiskFull = 39;
constexpr uint32_t kErrorDiskFull = 112;

HRESULT FromWin32(uint32_t error) { return static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u); }

}  // namespace

HRESULT FromErrno(int error, HRESULT otherwise) noexcept {
  switch (error) {
    case ENOENT: return WM_E_FILE_NOT_FOUND;
    case ENOTDIR: return WM_E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return E_ACCESSDENIED;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return WM_E_DISK_FULL;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return otherwise;
  }
}

HRESULT FromWindowsError(uint32_t error, HRESULT otherwise) noexcept {
  switch (error) {
    case 0: return otherwise;
    case kErrorDiskFull:
    case kErrorHandleDiskFull: return WM_E_DISK_FULL;
    default: return FromWin32(error);
  }
}

}  // namespace wm
