// A file opened by its wide path for reads and writes at given offsets, the
// one file primitive the runtime's reader and indexer need. How files are
// opened differs between systems, so it lives here; everything above works in
// offsets and HRESULTs only.
#pragma once

#include "wm_types.h"

#include <cstddef>
#include <cstdint>

namespace wm {

class RandomAccessFile {
 public:
  enum class Mode { kRead, kReadWrite };
  // How the file will mostly be read: kSequential (a walk from the start to
  // the end) lets the system read ahead further and drop what was read.
  enum class Access { kRandom, kSequential };

  RandomAccessFile() noexcept = default;
  ~RandomAccessFile() { Close(); }
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Opens an existing regular file (never creates one). A file that is
  // missing gives WM_E_FILE_NOT_FOUND or WM_E_PATH_NOT_FOUND, one that may not
  // be opened E_ACCESSDENIED, and so does a directory, a FIFO, a device or a
  // pipe, at once: opening never waits. `access` is a hint only: every read works either way.
  HRESULT Open(const WCHAR* path, Mode mode, Access access = Access::kRandom) noexcept;
  bool IsOpen() const noexcept { return handle_ != kNoHandle; }
  HRESULT Size(uint64_t* size) const noexcept;
  // Reads exactly `size` bytes at `offset`; fewer bytes in the file is a
  // failure (WM_E_READ_FAULT), not a short read.
  HRESULT ReadAt(uint64_t offset, void* data, size_t size) noexcept;
  HRESULT WriteAt(uint64_t offset, const void* data, size_t size) noexcept;
  HRESULT Truncate(uint64_t size) noexcept;
  // Waits until what was written is on the disk, so that later writes cannot
  // reach it before earlier ones.
  HRESULT Flush() noexcept;
  void Close() noexcept;

 private:
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;  // a descriptor or a system handle
};

}  // namespace wm
