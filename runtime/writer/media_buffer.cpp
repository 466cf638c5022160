#include "runtime/writer/media_buffer.h"

#include <new>

namespace rt {

BufferPool::Storage BufferPool::Take(size_t size) {
  {
    std::lock_guard<wm::Mutex> lock(mutex_);
    // The smallest that fits, so sound buffers do not take the frames' storage.
    size_t best = free_.size();
    for (size_t i = 0; i < free_.size(); ++i)
      if (free_[i].capacity >= size && (best == free_.size() || free_[i].capacity < free_[best].capacity))
        best = i;
    if (best != free_.size()) {
      Storage s = std::move(free_[best]);
      free_[best] = std::move(free_.back());
      free_.pop_back();
      return s;
    }
  }
  Storage s;
  // Not value-initialised: the host fills it, and zeroing a frame costs as
  // much as copying one.
  s.bytes.reset(new uint8_t[size ? size : 1]);
  s.capacity = size;
  return s;
}

void BufferPool::Give(Storage storage) noexcept {
  if (!storage.bytes) return;
  std::lock_guard<wm::Mutex> lock(mutex_);
  if (free_.size() < kMaxFree) {
    try {
      free_.push_back(std::move(storage));
      return;
    } catch (...) {
    }
  }
  // Full pool: let the smallest go, so the pool keeps what the save uses.
  size_t smallest = 0;
  for (size_t i = 1; i < free_.size(); ++i)
    if (free_[i].capacity < free_[smallest].capacity) smallest = i;
  if (!free_.empty() && free_[smallest].capacity < storage.capacity) free_[smallest] = std::move(storage);
}

MediaBuffer* MediaBuffer::Allocate(std::shared_ptr<BufferPool> pool, DWORD maxLength) noexcept {
  try {
    BufferPool::Storage storage = pool->Take(maxLength);
    return Create(std::move(pool), std::move(storage), maxLength);
  } catch (...) {
    return nullptr;
  }
}

MediaBuffer::~MediaBuffer() {
  if (pool_) pool_->Give(std::move(storage_));
}

HRESULT MediaBuffer::GetLength(DWORD* length) {
  if (!length) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT MediaBuffer::SetLength(DWORD length) {
  if (length > maxLength_) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT MediaBuffer::GetMaxLength(DWORD* length) {
  if (!length) return E_POINTER;
  *length = maxLength_;
  return S_OK;
}

HRESULT MediaBuffer::GetBuffer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = storage_.bytes.get();
  return S_OK;
}

HRESULT MediaBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
  if (!buffer || !length) return E_POINTER;
  *buffer = storage_.bytes.get();
  *length = length_;
  return S_OK;
}

}  // namespace rt
