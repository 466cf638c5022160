#include "file_io.h"

#include "file_name.h"
#include "win_calls.h"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wm {

HRESULT FileErrorResult(int errnoValue) noexcept {
  switch (errnoValue) {
    case ENOENT: return WM_E_PATH_NOT_FOUND;
    case ENOTDIR: return WM_E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return E_ACCESSDENIED;
    case ENOSPC: return WM_E_DISK_FULL;
    case EFBIG: return WM_E_DISK_FULL;
    case EINVAL: return E_INVALIDARG;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

namespace {

struct OpenMode {
  bool read = false;
  bool write = false;
  bool create = false;    // "w" and "a"
  bool truncate = false;  // "w"
  bool append = false;    // "a"
};

bool ParseMode(const char* mode, OpenMode& parsed) {
  switch (mode[0]) {
    case 'r': parsed.read = true; break;
    case 'w': parsed.write = parsed.create = parsed.truncate = true; break;
    case 'a': parsed.write = parsed.create = parsed.append = true; break;
    default: return false;
  }
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+') parsed.read = parsed.write = true;
    else if (*p != 'b') return false;
  }
  return true;
}

}  // namespace

#ifdef _WIN32

std::FILE* OpenFileWide(const WCHAR* name, const char* mode, HRESULT* error) noexcept {
  HRESULT ignored = S_OK;
  if (!error) error = &ignored;
  *error = E_INVALIDARG;
  OpenMode how;
  if (!name || !name[0] || !mode || !ParseMode(mode, how)) return nullptr;
  // Only files on a disk: a device (NUL, CON, COM1) or a pipe is refused
  // before anything is written to it. Opening one of them does not wait.
  const DWORD rights = (how.read ? GENERIC_READ : 0) | (how.write ? GENERIC_WRITE : 0);
  HANDLE h = CreateFileW(name, rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         how.create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *error = code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code);
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *error = E_ACCESSDENIED;
    return nullptr;
  }
  // Emptied only now that it is known to be a file.
  if (how.truncate && !SetEndOfFile(h)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    *error = code == 0 ? WM_E_WRITE_FAULT : HRESULT_FROM_WIN32(code);
    return nullptr;
  }
  int flags = _O_BINARY | (how.read && how.write ? _O_RDWR : how.write ? _O_WRONLY : _O_RDONLY);
  if (how.append) flags |= _O_APPEND;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    *error = E_FAIL;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (!file) {
    _close(fd);  // closes the handle too
    *error = E_OUTOFMEMORY;
    return nullptr;
  }
  *error = S_OK;
  return file;
}

#else

std::FILE* OpenFileWide(const WCHAR* name, const char* mode, HRESULT* error) noexcept {
  HRESULT ignored = S_OK;
  if (!error) error = &ignored;
  *error = E_INVALIDARG;
  OpenMode how;
  if (!name || !name[0] || !mode || !ParseMode(mode, how)) return nullptr;
  std::string path;
  if (!WideToFileName(name, path)) return nullptr;
  // Only regular files. A FIFO would block the open until someone reads it,
  // and a device takes whatever is written: both are refused at once. The
  // name is looked at before anything opens it, then the open does not wait
  // and what it opened is checked again, since the name may have changed
  // hands in between; only then is the file emptied.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    *error = E_ACCESSDENIED;
    return nullptr;
  }
  int flags = (how.read && how.write ? O_RDWR : how.write ? O_WRONLY : O_RDONLY) | O_NONBLOCK |
              O_CLOEXEC;
  if (how.create) flags |= O_CREAT;
  if (how.append) flags |= O_APPEND;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    *error = FileErrorResult(errno);
    return nullptr;
  }
  auto fail = [&](HRESULT hr) -> std::FILE* {
    ::close(fd);
    *error = hr;
    return nullptr;
  };
  if (::fstat(fd, &info) != 0) return fail(FileErrorResult(errno));
  if (!S_ISREG(info.st_mode)) return fail(E_ACCESSDENIED);
  if (how.truncate && ::ftruncate(fd, 0) != 0) return fail(FileErrorResult(errno));
  const int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1)
    return fail(FileErrorResult(errno));
  std::FILE* file = ::fdopen(fd, mode);
  if (!file) return fail(FileErrorResult(errno));
  *error = S_OK;
  return file;
}

#endif

HRESULT FileLength(std::FILE* file, uint64_t* length) noexcept {
  if (!file || !length) return E_POINTER;
  errno = 0;
#ifdef _WIN32
  const __int64 size = _filelengthi64(_fileno(file));
  if (size < 0) return FileErrorResult(errno);
  *length = static_cast<uint64_t>(size);
#else
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) return FileErrorResult(errno);
  *length = static_cast<uint64_t>(info.st_size);
#endif
  return S_OK;
}

HRESULT TruncateFile(std::FILE* file, uint64_t length) noexcept {
  if (!file) return E_POINTER;
  // What the stream still buffers would be written past the cut.
  std::fflush(file);
  errno = 0;
#ifdef _WIN32
  if (_chsize_s(_fileno(file), static_cast<__int64>(length)) != 0) return FileErrorResult(errno);
#else
  if (ftruncate(fileno(file), static_cast<off_t>(length)) != 0) return FileErrorResult(errno);
#endif
  return S_OK;
}

}  // namespace wm
