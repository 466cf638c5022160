// A file opened by its wide path for reads and writes at given offsets, the
// one file primitive of the runtime: the writer's output, the reader and the
// indexer all go through it. How files are opened differs between systems,
// so it lives here; everything above works in offsets and HRESULTs only, and
// every failure of the system reaches it through one map (file_errors.h).
#pragma once

#include "platform/wm_types.h"

#include <cstddef>
#include <cstdint>

namespace wm {

class RandomAccessFile {
 public:
  // kCreate: for writing only; makes the file, or empties the one that is
  // there once it is known to be a regular file.
  enum class Mode { kRead, kReadWrite, kCreate };
  // How the file will mostly be read: kSequential (a walk from the start to
  // the end) lets the system read ahead further and drop what was read.
  enum class Access { kRandom, kSequential };

  RandomAccessFile() noexcept = default;
  ~RandomAccessFile() { Close(); }
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Regular files only: a directory, a FIFO, a device or a pipe gives
  // E_ACCESSDENIED at once, without waiting and without a byte written to
  // it, and so does a file that may not be opened. kRead and kReadWrite open
  // an existing file: a missing one gives WM_E_FILE_NOT_FOUND, or
  // WM_E_PATH_NOT_FOUND when a folder of its path is no folder. `access` is
  // a hint only: every read works either way. With `created`, it says
  // whether this open made the file (false for a file that was there, and
  // for a name whose creation cannot be told apart, such as a link to
  // nowhere), so that only a file of one's own is ever removed again; a file
  // made here and then refused is removed at once.
  HRESULT Open(const WCHAR* path, Mode mode, Access access = Access::kRandom,
               bool* created = nullptr) noexcept;
  bool IsOpen() const noexcept { return handle_ != kNoHandle; }
  // The length as the system has it.
  HRESULT Size(uint64_t* size) const noexcept;
  // Reads exactly `size` bytes at `offset`; fewer bytes in the file is a
  // failure (WM_E_READ_FAULT), not a short read.
  HRESULT ReadAt(uint64_t offset, void* data, size_t size) noexcept;
  // Writes all of `size` bytes at `offset`, or fails: a full disk, a full
  // quota or a size limit is WM_E_DISK_FULL. Bytes written before the
  // failure may be in the file (Size() says how far it reached).
  HRESULT WriteAt(uint64_t offset, const void* data, size_t size) noexcept;
  HRESULT Truncate(uint64_t size) noexcept;
  // Waits until what was written is on the disk, so that later writes cannot
  // reach it before earlier ones.
  HRESULT Flush() noexcept;
  // A failure here is a write that was lost (some file systems report
  // them only when the file closes). Closed afterwards all the same.
  HRESULT Close() noexcept;

 private:
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;  // a descriptor or a system handle
};

// Removes the file of that name (closed already: Windows removes no open
// file). WM_E_FILE_NOT_FOUND / WM_E_PATH_NOT_FOUND when there is none.
HRESULT RemoveFileWide(const WCHAR* name) noexcept;

// For tests, the system's answer when space runs out: while set, a write
// that would take any file past `limit` bytes writes up to there and then
// fails with `error` (an errno value; a Windows error on Windows), as a full
// disk, a quota or a size limit makes the system fail it. `error` 0 ends it.
void FailWritesPastForTests(uint64_t limit, int error) noexcept;

}  // namespace wm
