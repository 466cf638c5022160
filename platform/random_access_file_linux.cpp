// Files on POSIX systems: the wide path becomes its bytes again (file_name.h),
// reads and writes are positioned (pread/pwrite) so one descriptor needs no
// seek state.
#ifndef _WIN32
#include "platform/random_access_file.h"

#include "platform/exception_guard.h"
#include "platform/file_errors.h"
#include "platform/file_name.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wm {
namespace {

// FailWritesPastForTests: the error is set last and read first, so a write
// that sees it sees its limit.
std::atomic<uint64_t> failWritesPast{0};
std::atomic<int> failWritesWith{0};

// Opens with O_CREAT so that the result says whether this open made the
// file: exclusively first, then the file that is there. A name that exists
// but does not open without creating (a link to nowhere, or a file removed
// in between) is opened the ordinary way and counts as not made here.
int OpenNoting(const char* path, int flags, bool& created) {
  created = false;
  int fd = ::open(path, flags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    created = true;
    return fd;
  }
  if (errno != EEXIST) return fd;
  fd = ::open(path, flags, 0666);
  if (fd >= 0 || errno != ENOENT) return fd;
  return ::open(path, flags | O_CREAT, 0666);
}

int OpenFlags(RandomAccessFile::Mode mode) {
  using Mode = RandomAccessFile::Mode;
  const int rights = mode == Mode::kRead ? O_RDONLY : mode == Mode::kCreate ? O_WRONLY : O_RDWR;
  return rights | O_NONBLOCK | O_CLOEXEC;
}

}  // namespace

HRESULT RandomAccessFile::Open(const WCHAR* path, Mode mode, Access access, bool* created) noexcept {
  Close();
  if (created) *created = false;
  if (!path || !path[0]) return E_INVALIDARG;
  return Guarded([&] {
    std::string name;
    if (!WideToFileName(path, name)) return E_INVALIDARG;
    // Regular files only, and never a wait: a FIFO would block the open until
    // someone is at its other end, a device takes or gives anything. The name
    // is looked at first, so such a thing is not even opened; the open then
    // does not wait and what it opened is checked again, since the name may
    // have changed hands in between. Only then is a file emptied.
    struct stat info;
    if (::stat(name.c_str(), &info) == 0) {
      if (!S_ISREG(info.st_mode)) return E_ACCESSDENIED;
    } else if (mode != Mode::kCreate) {
      return FromErrno(errno, E_FAIL);
    }
    bool madeHere = false;
    const int fd = mode == Mode::kCreate ? OpenNoting(name.c_str(), OpenFlags(mode), madeHere)
                                         : ::open(name.c_str(), OpenFlags(mode));
    if (fd < 0) return FromErrno(errno, E_FAIL);
    auto fail = [&](HRESULT hr) {
      ::close(fd);
      if (madeHere) ::unlink(name.c_str());
      return hr;
    };
    if (::fstat(fd, &info) != 0) return fail(FromErrno(errno, E_FAIL));
    if (!S_ISREG(info.st_mode)) return fail(E_ACCESSDENIED);
    if (mode == Mode::kCreate && ::ftruncate(fd, 0) != 0) return fail(FromErrno(errno, E_FAIL));
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) return fail(FromErrno(errno, E_FAIL));
#ifdef POSIX_FADV_SEQUENTIAL
    // Only advice: a system that ignores it reads the file all the same.
    if (access == Access::kSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)access;
#endif
    handle_ = fd;
    if (created) *created = madeHere;
    return S_OK;
  });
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
    size_t piece = size;
    if (const int error = failWritesWith.load(std::memory_order_acquire)) {
      const uint64_t limit = failWritesPast.load(std::memory_order_relaxed);
      if (offset >= limit) return FromErrno(error, WM_E_WRITE_FAULT);
      piece = static_cast<size_t>(std::min<uint64_t>(size, limit - offset));
    }
    ssize_t put = ::pwrite(static_cast<int>(handle_), p, piece, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return FromErrno(errno, WM_E_WRITE_FAULT);
    if (put == 0) return WM_E_WRITE_FAULT;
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

HRESULT RandomAccessFile::Close() noexcept {
  if (!IsOpen()) return S_OK;
  const int fd = static_cast<int>(handle_);
  handle_ = kNoHandle;
  // The descriptor is gone even when close fails; it is never closed twice.
  if (::close(fd) != 0 && errno != EINTR) return FromErrno(errno, WM_E_WRITE_FAULT);
  return S_OK;
}

HRESULT RemoveFileWide(const WCHAR* name) noexcept {
  if (!name || !name[0]) return E_INVALIDARG;
  return Guarded([&] {
    std::string path;
    if (!WideToFileName(name, path)) return E_INVALIDARG;
    if (::unlink(path.c_str()) != 0) return FromErrno(errno, E_FAIL);
    return S_OK;
  });
}

void FailWritesPastForTests(uint64_t limit, int error) noexcept {
  failWritesPast.store(limit, std::memory_order_relaxed);
  failWritesWith.store(error, std::memory_order_release);
}

}  // namespace wm
#endif
