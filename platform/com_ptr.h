// ComPtr<T>: holds exactly one reference to a COM-shaped interface, so that
// "released exactly once on every path" follows from scope instead of care.
#pragma once

#include "platform/wm_guids.h"

#include <utility>

namespace wm {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    if (this != &other) {
      ComPtr copy(other);
      swap(copy);
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // Takes a new reference to p (p keeps its own).
  static ComPtr share(T* p) noexcept {
    ComPtr result;
    result.ptr_ = p;
    if (p) p->AddRef();
    return result;
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Releases what is held and hands out the slot for an out-parameter.
  T** put() noexcept {
    reset();
    return &ptr_;
  }
  void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

  // Adopts a reference the caller already owns.
  void attach(T* p) noexcept {
    reset();
    ptr_ = p;
  }
  // Gives up ownership without releasing.
  [[nodiscard]] T* detach() noexcept { return std::exchange(ptr_, nullptr); }

  void reset() noexcept {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }

  void swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // Hands a new reference to the caller's out-parameter.
  HRESULT copyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = ptr_;
    if (ptr_) ptr_->AddRef();
    return S_OK;
  }

  // QueryInterface for U into an out-parameter or another holder.
  template <class U>
  HRESULT queryTo(U** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ptr_) return E_POINTER;
    return ptr_->QueryInterface(IidOf<U>::get(), reinterpret_cast<void**>(out));
  }
  template <class U>
  HRESULT queryTo(ComPtr<U>& out) const noexcept {
    return queryTo(out.put());
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace wm
