/*
 * Writes the save's file by offset: size_ is where the next append goes, and error_ keeps the
 * first failure, which Append, WriteAtStart and Flush then return without touching the file. A
 * save runs Open, Append, WriteAtStart, Close. After a failure, LengthOnDisk and CutAfterFailure
 * still work, as they do not look at error_.
 */
#include "runtime/writer/output_file.h"

#include "platform/hresult_flow.h"

#include <new>

namespace rt {

// Returns the kept error, which may not be hr: after a failed write, a later E_UNEXPECTED still
// comes back as that write's failure.
HRESULT OutputFile::Fail(HRESULT hr) {
  if (SUCCEEDED(error_)) error_ = hr;
  return error_;
}

HRESULT OutputFile::Open(const WCHAR* name) {
  if (file_.IsOpen()) return E_UNEXPECTED;
  if (!name) return E_INVALIDARG;
  // The name is kept before the file exists: without it a file made here
  // could not be removed again.
  try {
    name_.clear();
    for (const WCHAR* p = name; *p; ++p) name_.push_back(static_cast<char16_t>(*p));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  bool created = false;
  RETURN_IF_FAILED(file_.Open(name, wm::RandomAccessFile::Mode::kCreate, wm::RandomAccessFile::Access::kRandom,
                              &created));
  created_ = created;
  size_ = 0;
  error_ = S_OK;
  rewound_ = false;
  return S_OK;
}

HRESULT OutputFile::Append(std::span<const uint8_t> bytes) {
  if (FAILED(error_)) return error_;
  if (!file_.IsOpen() || rewound_) return Fail(E_UNEXPECTED);
  if (bytes.empty()) return S_OK;
  const HRESULT hr = file_.WriteAt(size_, bytes.data(), bytes.size());
  if (FAILED(hr)) return Fail(hr);
  // Moves only after a successful write, so a failed append of 50 bytes at 100 leaves size_ at
  // 100.
  size_ += bytes.size();
  return S_OK;
}

HRESULT OutputFile::WriteAtStart(std::span<const uint8_t> bytes) {
  if (FAILED(error_)) return error_;
  if (!file_.IsOpen()) return Fail(E_UNEXPECTED);
  // The header may only replace bytes already appended: with size_ 100, a header of 101 bytes is
  // refused.
  if (bytes.size() > size_) return Fail(E_UNEXPECTED);
  // The header is the last write: nothing is appended after it.
  rewound_ = true;
  const HRESULT hr = file_.WriteAt(0, bytes.data(), bytes.size());
  if (FAILED(hr)) return Fail(hr);
  return S_OK;
}

HRESULT OutputFile::Flush() {
  if (FAILED(error_)) return error_;
  if (!file_.IsOpen()) return Fail(E_UNEXPECTED);
  return S_OK;
}

HRESULT OutputFile::Close() {
  if (!file_.IsOpen()) return error_;
  // Some file systems report a lost write only here.
  const HRESULT hr = file_.Close();
  if (FAILED(hr)) Fail(hr);
  return error_;
}

void OutputFile::Discard() {
  file_.Close();
  if (created_ && !name_.empty()) wm::RemoveFileWide(reinterpret_cast<const WCHAR*>(name_.c_str()));
  // A second Discard then removes nothing.
  created_ = false;
}

HRESULT OutputFile::LengthOnDisk(uint64_t& length) const {
  if (!file_.IsOpen()) return E_UNEXPECTED;
  return file_.Size(&length);
}

HRESULT OutputFile::CutAfterFailure(uint64_t length, std::span<const uint8_t> header) {
  // A header longer than the cut would make the file grow past length again.
  if (!file_.IsOpen() || header.size() > length) return E_UNEXPECTED;
  RETURN_IF_FAILED(file_.Truncate(length));
  size_ = length;
  rewound_ = true;
  return file_.WriteAt(0, header.data(), header.size());
}

}  // namespace rt
