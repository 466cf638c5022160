// Files on Windows: opened by wide name, read and written at offsets given in
// each call's OVERLAPPED record (synchronous handles honour it).
#ifdef _WIN32
#include "platform/random_access_file.h"

#include "platform/file_errors.h"

#include <algorithm>
#include <atomic>

namespace wm {
namespace {

// FailWritesPastForTests: the error is set last and read first, so a write
// that sees it sees its limit.
std::atomic<uint64_t> failWritesPast{0};
std::atomic<int> failWritesWith{0};

HRESULT LastError(HRESULT fallback) { return FromWindowsError(GetLastError(), fallback); }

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

HRESULT RandomAccessFile::Open(const WCHAR* path, Mode mode, Access access, bool* created) noexcept {
  Close();
  if (created) *created = false;
  if (!path || !path[0]) return E_INVALIDARG;
  const DWORD rights = mode == Mode::kRead     ? GENERIC_READ
                       : mode == Mode::kCreate ? GENERIC_WRITE
                                               : GENERIC_READ | GENERIC_WRITE;
  // Others may read while we do; nobody may write a file that is being
  // indexed. A file being written may be looked at and written by others.
  const DWORD share = mode == Mode::kReadWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = access == Access::kSequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL;
  const DWORD disposition = mode == Mode::kCreate ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileW(path, rights, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError(E_FAIL);
  // OPEN_ALWAYS says whether the file was there in the same call that opened it.
  const bool madeHere = mode == Mode::kCreate && GetLastError() != ERROR_ALREADY_EXISTS;
  // A file made here and then refused is not left behind; an open file is
  // not removed, so the handle is closed first.
  auto fail = [&](HRESULT hr) {
    CloseHandle(h);
    if (madeHere) DeleteFileW(path);
    return hr;
  };
  // Files on a disk only: a device (CON, NUL) or a pipe would be read as if
  // it were one, a read of it may wait for ever, and it takes whatever is
  // written to it.
  if (GetFileType(h) != FILE_TYPE_DISK) return fail(E_ACCESSDENIED);
  // Emptied only now that it is known to be a file.
  if (mode == Mode::kCreate && !SetEndOfFile(h)) return fail(LastError(WM_E_WRITE_FAULT));
  handle_ = reinterpret_cast<intptr_t>(h);
  if (created) *created = madeHere;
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
    if (const int error = failWritesWith.load(std::memory_order_acquire)) {
      const uint64_t limit = failWritesPast.load(std::memory_order_relaxed);
      if (offset >= limit) return FromWindowsError(static_cast<uint32_t>(error), WM_E_WRITE_FAULT);
      want = static_cast<DWORD>(std::min<uint64_t>(want, limit - offset));
    }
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

HRESULT RandomAccessFile::Close() noexcept {
  if (!IsOpen()) return S_OK;
  HANDLE h = AsHandle(handle_);
  handle_ = kNoHandle;
  if (!CloseHandle(h)) return LastError(WM_E_WRITE_FAULT);
  return S_OK;
}

HRESULT RemoveFileWide(const WCHAR* name) noexcept {
  if (!name || !name[0]) return E_INVALIDARG;
  if (DeleteFileW(name)) return S_OK;
  return LastError(E_FAIL);
}

void FailWritesPastForTests(uint64_t limit, int error) noexcept {
  failWritesPast.store(limit, std::memory_order_relaxed);
  failWritesWith.store(error, std::memory_order_release);
}

}  // namespace wm
#endif
