// Sample buffers the writer hands out (INSSBuffer). Their storage comes from
// a pool shared by the writer and its pipeline: a sample written keeps its
// buffer until the pipeline has converted it, then the storage goes back to
// the pool, so a long save allocates its frame buffers once.
#pragma once

#include "platform/com_object.h"
#include "platform/thread_sync.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rt {

// Asked of a sample through QueryInterface, it tells the runtime's own
// buffers from a host's: the pipeline keeps one of its own instead of
// copying it. Private to the runtime; it has no methods.
struct IRuntimeBuffer : IUnknown {};

}  // namespace rt

namespace wm {
template <> struct IidOf<rt::IRuntimeBuffer> {
  static const GUID& get() {
    static constexpr GUID kIid = {0x8C59C905, 0x0B0B, 0x436F, {0x99, 0xBA, 0x74, 0x9B, 0x9C, 0xB2, 0x15, 0xA2}};
    return kIid;
  }
};
}  // namespace wm

namespace rt {

class BufferPool {
 public:
  struct Storage {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
  };

  // Storage of at least `size` bytes, reused when one is free (not zeroed).
  // Throws std::bad_alloc.
  Storage Take(size_t size);
  void Give(Storage storage) noexcept;

 private:
  static constexpr size_t kMaxFree = 16;
  wm::Mutex mutex_;  // guards free_
  std::vector<Storage> free_;
};

class MediaBuffer final : public wm::ComObject<MediaBuffer, INSSBuffer, IRuntimeBuffer> {
 public:
  // A buffer of maxLength bytes (length starts at 0); null when out of memory.
  static MediaBuffer* Allocate(std::shared_ptr<BufferPool> pool, DWORD maxLength) noexcept;
  ~MediaBuffer() override;

  HRESULT WMAPI GetLength(DWORD* length) override;
  HRESULT WMAPI SetLength(DWORD length) override;
  HRESULT WMAPI GetMaxLength(DWORD* length) override;
  HRESULT WMAPI GetBuffer(BYTE** buffer) override;
  HRESULT WMAPI GetBufferAndLength(BYTE** buffer, DWORD* length) override;

  const uint8_t* Data() const { return storage_.bytes.get(); }
  DWORD Length() const { return length_; }

 private:
  friend class wm::ComObject<MediaBuffer, INSSBuffer, IRuntimeBuffer>;
  MediaBuffer(std::shared_ptr<BufferPool> pool, BufferPool::Storage storage, DWORD maxLength)
      : pool_(std::move(pool)), storage_(std::move(storage)), maxLength_(maxLength) {}

  std::shared_ptr<BufferPool> pool_;
  BufferPool::Storage storage_;
  DWORD maxLength_;
  DWORD length_ = 0;
};

}  // namespace rt
