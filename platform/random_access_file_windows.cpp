// Files on Windows: opened by wide name, read and written at offsets given in
// each call's OVERLAPPED record (synchronous handles honour it).
#ifdef _WIN32
#include "random_access_file.h"

namespace wm {
namespace {

HRESULT LastError(HRESULT fallback) {
  DWORD error = GetLastError();
  return error == 0 ? fallback : HRESULT_FROM_WIN32(error);
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Transfers go in pieces a DWORD can count.
constexpr size_t kMaxTransfer = 1u << 30;

}  // namespace

HRESULT RandomAccessFile::Open(const WCHAR* path, Mode mode, Access access) noexcept {
  Close();
  if (!path || !path[0]) return E_INVALIDARG;
  const DWORD rights = mode == Mode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Others may read while we do; nobody may write a file that is being indexed.
  const DWORD share = mode == Mode::kRead ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  const DWORD flags = access == Access::kSequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(path, rights, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError(E_FAIL);
  // Files on a disk only: a device (CON, NUL) or a pipe would be read as if
  // it were one, and a read of it may wait for ever.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return E_ACCESSDENIED;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return S_OK;
}

HRESULT RandomAccessFile::Size(uint64_t* size) const noexcept {
  if (!size) return E_POINTER;
  *size = 0;
  if (!IsOpen()) return E_UNEXPECTED;
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(handle_), &value)) return LastError(WM_E_READ_FAULT);
  *size = static_cast<uint64_t>(value.QuadPart);
  return S_OK;
}

HRESULT RandomAccessFile::ReadAt(uint64_t offset, void* data, size_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
    DWORD got = 0;
    OVERLAPPED at = At(offset);
    if (!ReadFile(AsHandle(handle_), p, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return WM_E_READ_FAULT;
      return LastError(WM_E_READ_FAULT);
    }
    if (got == 0) return WM_E_READ_FAULT;
    p += got;
    size -= got;
    offset += got;
  }
  return S_OK;
}

HRESULT RandomAccessFile::WriteAt(uint64_t offset, const void* data, size_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
    DWORD put = 0;
    OVERLAPPED at = At(offset);
    if (!WriteFile(AsHandle(handle_), p, want, &put, &at)) return LastError(WM_E_WRITE_FAULT);
    if (put == 0) return WM_E_WRITE_FAULT;
    p += put;
    size -= put;
    offset += put;
  }
  return S_OK;
}

HRESULT RandomAccessFile::Truncate(uint64_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(AsHandle(handle_), position, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(AsHandle(handle_)))
    return LastError(WM_E_WRITE_FAULT);
  return S_OK;
}

HRESULT RandomAccessFile::Flush() noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  if (!FlushFileBuffers(AsHandle(handle_))) return LastError(WM_E_WRITE_FAULT);
  return S_OK;
}

void RandomAccessFile::Close() noexcept {
  if (IsOpen()) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

}  // namespace wm
#endif
