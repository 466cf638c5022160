// Files on POSIX systems: the wide path becomes its bytes again (file_name.h),
// reads and writes are positioned (pread/pwrite) so one descriptor needs no
// seek state.
#ifndef _WIN32
#include "random_access_file.h"

#include "file_name.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wm {
namespace {

HRESULT FromErrno(int error, HRESULT fallback) {
  switch (error) {
    case ENOENT: return WM_E_FILE_NOT_FOUND;
    case ENOTDIR: return WM_E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return WM_E_DISK_FULL;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return fallback;
  }
}

}  // namespace

HRESULT RandomAccessFile::Open(const WCHAR* path, Mode mode, Access access) noexcept {
  Close();
  if (!path || !path[0]) return E_INVALIDARG;
  try {
    std::string name;
    if (!WideToFileName(path, name)) return E_INVALIDARG;
    // Regular files only, and never a wait: a FIFO would block the open until
    // someone writes to it, a device may do anything. The name is looked at
    // first, so such a thing is not even opened; the open then does not wait
    // and what it opened is checked again, since the name may have changed
    // hands in between.
    struct stat info;
    if (::stat(name.c_str(), &info) != 0) return FromErrno(errno, E_FAIL);
    if (!S_ISREG(info.st_mode)) return E_ACCESSDENIED;
    int fd = ::open(name.c_str(),
                    (mode == Mode::kRead ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno, E_FAIL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return E_ACCESSDENIED;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
      const HRESULT hr = FromErrno(errno, E_FAIL);
      ::close(fd);
      return hr;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    // Only advice: a system that ignores it reads the file all the same.
    if (access == Access::kSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)access;
#endif
    handle_ = fd;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RandomAccessFile::Size(uint64_t* size) const noexcept {
  if (!size) return E_POINTER;
  *size = 0;
  if (!IsOpen()) return E_UNEXPECTED;
  struct stat info;
  if (::fstat(static_cast<int>(handle_), &info) != 0) return FromErrno(errno, WM_E_READ_FAULT);
  *size = static_cast<uint64_t>(info.st_size);
  return S_OK;
}

HRESULT RandomAccessFile::ReadAt(uint64_t offset, void* data, size_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    ssize_t got = ::pread(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FromErrno(errno, WM_E_READ_FAULT);
    if (got == 0) return WM_E_READ_FAULT;  // the file ends before the range does
    p += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return S_OK;
}

HRESULT RandomAccessFile::WriteAt(uint64_t offset, const void* data, size_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t put = ::pwrite(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return FromErrno(errno, WM_E_WRITE_FAULT);
    p += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return S_OK;
}

HRESULT RandomAccessFile::Truncate(uint64_t size) noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0)
    return FromErrno(errno, WM_E_WRITE_FAULT);
  return S_OK;
}

HRESULT RandomAccessFile::Flush() noexcept {
  if (!IsOpen()) return E_UNEXPECTED;
  if (::fdatasync(static_cast<int>(handle_)) != 0) return FromErrno(errno, WM_E_WRITE_FAULT);
  return S_OK;
}

void RandomAccessFile::Close() noexcept {
  if (IsOpen()) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace wm
#endif
