// An open file as the ASF walks see it.
#pragma once

#include "runtime/asf/asf_parser.h"
#include "platform/random_access_file.h"

namespace rt {

class FileSource final : public asf::Source {
 public:
  FileSource(wm::RandomAccessFile& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() const override { return size_; }
  HRESULT ReadAt(uint64_t offset, void* data, size_t size) override {
    if (offset > size_ || size > size_ - offset) return WM_E_READ_FAULT;
    return file_.ReadAt(offset, data, size);
  }

 private:
  wm::RandomAccessFile& file_;
  uint64_t size_;
};

}  // namespace rt
