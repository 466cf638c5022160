#include "writer/output_file.h"

#include "hresult_flow.h"

#include "file_io.h"

#include <cerrno>
#include <new>

namespace rt {

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

HRESULT OutputFile::Fail(HRESULT hr) {
  if (SUCCEEDED(error_)) error_ = hr;
  return error_;
}

HRESULT OutputFile::Open(const WCHAR* name) {
  if (file_) return E_UNEXPECTED;
  if (!name) return E_INVALIDARG;
  // The name is kept before the file exists: without it a file made here
  // could not be removed again.
  try {
    name_.clear();
    for (const WCHAR* p = name; *p; ++p) name_.push_back(static_cast<char16_t>(*p));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = S_OK;
  bool created = false;
  file_ = wm::OpenFileWide(name, "wb", &hr, &created);
  if (!file_) return hr;
  created_ = created;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  size_ = 0;
  error_ = S_OK;
  rewound_ = false;
  return S_OK;
}

HRESULT OutputFile::Append(std::span<const uint8_t> bytes) {
  if (FAILED(error_)) return error_;
  if (!file_ || rewound_) return Fail(E_UNEXPECTED);
  if (bytes.empty()) return S_OK;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return Fail(errno ? wm::FileErrorResult(errno) : WM_E_WRITE_FAULT);
  size_ += bytes.size();
  return S_OK;
}

HRESULT OutputFile::WriteAtStart(std::span<const uint8_t> bytes) {
  if (FAILED(error_)) return error_;
  if (!file_) return Fail(E_UNEXPECTED);
  if (bytes.size() > size_) return Fail(E_UNEXPECTED);
  errno = 0;
  // Seeking to the start needs no large offsets on any target; nothing is
  // appended afterwards, so the position is never taken back to the end of a
  // file that may be larger than a long can say.
  rewound_ = true;
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0)
    return Fail(errno ? wm::FileErrorResult(errno) : WM_E_WRITE_FAULT);
  return S_OK;
}

HRESULT OutputFile::Flush() {
  if (FAILED(error_)) return error_;
  if (!file_) return Fail(E_UNEXPECTED);
  errno = 0;
  if (std::fflush(file_) != 0) return Fail(errno ? wm::FileErrorResult(errno) : WM_E_WRITE_FAULT);
  return S_OK;
}

HRESULT OutputFile::Close() {
  if (!file_) return error_;
  errno = 0;
  // fclose flushes: a failure there is a lost write like any other.
  const int r = std::fclose(file_);
  file_ = nullptr;
  if (r != 0) Fail(errno ? wm::FileErrorResult(errno) : WM_E_WRITE_FAULT);
  return error_;
}

void OutputFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (created_ && !name_.empty()) wm::RemoveFileWide(reinterpret_cast<const WCHAR*>(name_.c_str()));
  created_ = false;
}

HRESULT OutputFile::LengthOnDisk(uint64_t& length) const {
  if (!file_) return E_UNEXPECTED;
  return wm::FileLength(file_, &length);
}

HRESULT OutputFile::CutAfterFailure(uint64_t length, std::span<const uint8_t> header) {
  if (!file_ || header.size() > length) return E_UNEXPECTED;
  RETURN_IF_FAILED(wm::TruncateFile(file_, length));
  size_ = length;
  rewound_ = true;
  errno = 0;
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file_) != header.size() ||
      std::fflush(file_) != 0)
    return errno ? wm::FileErrorResult(errno) : WM_E_WRITE_FAULT;
  return S_OK;
}

}  // namespace rt
