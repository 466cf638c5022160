/*
 * Opens, measures and truncates C streams, reporting failures as HRESULT values. The three
 * operations share one error path: each clears errno just before its system call and hands what a
 * failed call left there to FileErrorResult. A stream that OpenFileWide returns is the caller's to
 * close.
 */
#include "file_io.h"

#include "win_calls.h"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wm {

// Gives a failure code for every input: an errno still 0 after a failed call becomes E_FAIL.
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

std::FILE* OpenFileWide(const WCHAR* name, const char* mode, HRESULT* error) noexcept {
  HRESULT ignored = S_OK;
  // With a null error the results go to a local, so later writes need no check.
  if (!error) error = &ignored;
  *error = E_INVALIDARG;
  if (!name || !name[0] || !mode) return nullptr;
#ifdef _WIN32
  wchar_t wideMode[8] = {};
  for (int i = 0; i < 7 && mode[i]; ++i) wideMode[i] = static_cast<wchar_t>(mode[i]);
  errno = 0;
  std::FILE* file = _wfopen(name, wideMode);
#else
  // Length -1 makes the count include the terminator: a five-letter ASCII name gives 6.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return nullptr;
  std::string narrow;
  try {
    narrow.resize(static_cast<size_t>(bytes));
  } catch (...) {
    *error = E_OUTOFMEMORY;
    return nullptr;
  }
  if (WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow.data(), bytes, nullptr, nullptr) != bytes)
    return nullptr;
  errno = 0;
  std::FILE* file = std::fopen(narrow.c_str(), mode);
#endif
  if (!file) {
    *error = FileErrorResult(errno);
    return nullptr;
  }
  *error = S_OK;
  return file;
}

// Bytes still in the stream's buffer are not counted, and *length is left alone on failure.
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

// A length past the end extends the file; the stream's position does not move.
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
