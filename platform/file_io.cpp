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

std::FILE* OpenFileWide(const WCHAR* name, const char* mode, HRESULT* error, bool* created) noexcept {
  HRESULT ignored = S_OK;
  if (!error) error = &ignored;
  bool createdIgnored = false;
  if (!created) created = &createdIgnored;
  *error = E_INVALIDARG;
  *created = false;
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
  // OPEN_ALWAYS says whether the file was there in the same call that opened it.
  const bool madeHere = how.create && GetLastError() != ERROR_ALREADY_EXISTS;
  // A file made here and then refused is not left behind; `closed` is the
  // handle's closing, done first since an open file is not removed.
  auto fail = [&](HRESULT hr, auto closed) -> std::FILE* {
    closed();
    if (madeHere) DeleteFileW(name);
    *error = hr;
    return nullptr;
  };
  auto closeHandle = [&] { CloseHandle(h); };
  if (GetFileType(h) != FILE_TYPE_DISK) return fail(E_ACCESSDENIED, closeHandle);
  // Emptied only now that it is known to be a file.
  if (how.truncate && !SetEndOfFile(h)) {
    const DWORD code = GetLastError();
    return fail(code == 0 ? WM_E_WRITE_FAULT : HRESULT_FROM_WIN32(code), closeHandle);
  }
  int flags = _O_BINARY | (how.read && how.write ? _O_RDWR : how.write ? _O_WRONLY : _O_RDONLY);
  if (how.append) flags |= _O_APPEND;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) return fail(E_FAIL, closeHandle);
  std::FILE* file = _fdopen(fd, mode);
  if (!file) return fail(E_OUTOFMEMORY, [&] { _close(fd); });  // closes the handle too
  *error = S_OK;
  *created = madeHere;
  return file;
}

HRESULT RemoveFileWide(const WCHAR* name) noexcept {
  if (!name || !name[0]) return E_INVALIDARG;
  if (DeleteFileW(name)) return S_OK;
  const DWORD code = GetLastError();
  return code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code);
}

#else

namespace {

// Opens with O_CREAT so that the result says whether this open made the
// file: exclusively first, then the file that is there. A name that exists
// but does not open without creating (a link to nowhere, or a file removed
// in between) is opened the ordinary way and counts as not made here.
int OpenNoting(const char* path, int flags, bool* created) {
  *created = false;
  int fd = ::open(path, flags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    *created = true;
    return fd;
  }
  if (errno != EEXIST) return fd;
  fd = ::open(path, flags, 0666);
  if (fd >= 0 || errno != ENOENT) return fd;
  return ::open(path, flags | O_CREAT, 0666);
}

}  // namespace

std::FILE* OpenFileWide(const WCHAR* name, const char* mode, HRESULT* error, bool* created) noexcept {
  HRESULT ignored = S_OK;
  if (!error) error = &ignored;
  bool createdIgnored = false;
  if (!created) created = &createdIgnored;
  *error = E_INVALIDARG;
  *created = false;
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
  if (how.append) flags |= O_APPEND;
  bool madeHere = false;
  const int fd = how.create ? OpenNoting(path.c_str(), flags, &madeHere) : ::open(path.c_str(), flags);
  if (fd < 0) {
    *error = FileErrorResult(errno);
    return nullptr;
  }
  // A file made here and then refused is not left behind.
  auto fail = [&](HRESULT hr) -> std::FILE* {
    ::close(fd);
    if (madeHere) ::unlink(path.c_str());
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
  *created = madeHere;
  return file;
}

HRESULT RemoveFileWide(const WCHAR* name) noexcept {
  if (!name || !name[0]) return E_INVALIDARG;
  std::string path;
  if (!WideToFileName(name, path)) return E_INVALIDARG;
  if (::unlink(path.c_str()) != 0) return FileErrorResult(errno);
  return S_OK;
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
