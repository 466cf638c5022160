// The file a save writes: appends at the end, rewrites the header at the
// start, and keeps the first error (disk full, a size limit, a closed
// descriptor) so the end of the save reports it. Writes are not buffered
// here (the muxer hands over large runs of packets): after a failure nothing
// is left waiting that a later flush could put past the end of the file.
#pragma once

#include "platform/random_access_file.h"
#include "platform/wm_types.h"

#include <cstdint>
#include <span>
#include <string>

namespace rt {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates (or truncates) the file. A missing folder or an unwritable path
  // gives the open's failure.
  HRESULT Open(const WCHAR* name);
  HRESULT Append(std::span<const uint8_t> bytes);
  // Overwrites bytes at the start of the file (the header); the last write
  // before Close.
  HRESULT WriteAtStart(std::span<const uint8_t> bytes);
  // Everything appended is with the system already (nothing is buffered
  // here), so a save that never ends keeps everything up to here: this only
  // reports the first error.
  HRESULT Flush();
  HRESULT Close();
  // For a save that did not start: closes the file and removes it when Open
  // created it, so a failed start leaves nothing of its own behind. A file
  // that was there before stays, as the open left it.
  void Discard();

  // After a failed write: the length the system really has, and the file cut
  // to `length` bytes with `header` written over its start, so what was
  // written before the failure stays readable. Error() keeps the failure.
  HRESULT LengthOnDisk(uint64_t& length) const;
  HRESULT CutAfterFailure(uint64_t length, std::span<const uint8_t> header);

  uint64_t Size() const { return size_; }
  HRESULT Error() const { return error_; }

 private:
  HRESULT Fail(HRESULT hr);

  wm::RandomAccessFile file_;
  std::u16string name_;  // as opened, for Discard
  bool created_ = false;  // Open made the file
  uint64_t size_ = 0;
  HRESULT error_ = S_OK;
  bool rewound_ = false;
};

}  // namespace rt
