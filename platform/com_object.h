// ComObject<Derived, Interfaces...>: AddRef/Release/QueryInterface for a COM
// object from the list of interfaces it implements, so each class writes only
// its own methods. Counts are atomic (objects are shared with worker threads);
// the object deletes itself when the count reaches zero.
//
// QueryInterface answers IID_IUnknown and each listed interface's IID. An
// interface whose bases have IIDs of their own (IWMProfile3 -> IWMProfile)
// lists the bases through ComBases<> specialisations below.
#pragma once

#include "platform/wm_guids.h"

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace wm {

// Base interfaces an interface can also be asked for.
template <class I> struct ComBases { using type = void; };
template <class... Bs> struct ComBaseList {};
template <> struct ComBases<IWMVideoMediaProps> { using type = ComBaseList<IWMMediaProps>; };
template <> struct ComBases<IWMInputMediaProps> { using type = ComBaseList<IWMMediaProps>; };
template <> struct ComBases<IWMStreamConfig2> { using type = ComBaseList<IWMStreamConfig>; };
template <> struct ComBases<IWMStreamConfig3> { using type = ComBaseList<IWMStreamConfig2, IWMStreamConfig>; };
template <> struct ComBases<IWMProfile2> { using type = ComBaseList<IWMProfile>; };
template <> struct ComBases<IWMProfile3> { using type = ComBaseList<IWMProfile2, IWMProfile>; };
template <> struct ComBases<IWMProfileManager2> { using type = ComBaseList<IWMProfileManager>; };
template <> struct ComBases<IWMHeaderInfo2> { using type = ComBaseList<IWMHeaderInfo>; };
template <> struct ComBases<IWMCodecInfo2> { using type = ComBaseList<IWMCodecInfo>; };
template <> struct ComBases<IWMCodecInfo3> { using type = ComBaseList<IWMCodecInfo2, IWMCodecInfo>; };
template <> struct ComBases<IWMWriterFileSink> { using type = ComBaseList<IWMWriterSink>; };
template <> struct ComBases<IWMWriterFileSink2> { using type = ComBaseList<IWMWriterFileSink, IWMWriterSink>; };
template <> struct ComBases<IWMWriterFileSink3> {
  using type = ComBaseList<IWMWriterFileSink2, IWMWriterFileSink, IWMWriterSink>;
};

namespace detail {
template <class Self, class I>
bool MatchBases(Self*, REFIID, void**, void*) { return false; }

template <class Self, class I, class... Bs>
bool MatchBases(Self* self, REFIID riid, void** ppv, ComBaseList<Bs...>*) {
  bool found = false;
  ((found = found || (IsEqualGuid(riid, IidOf<Bs>::get()) &&
                      (*ppv = static_cast<Bs*>(static_cast<I*>(self)), true))),
   ...);
  return found;
}

template <class Self, class I>
bool MatchInterface(Self* self, REFIID riid, void** ppv) {
  if (IsEqualGuid(riid, IidOf<I>::get())) {
    *ppv = static_cast<I*>(self);
    return true;
  }
  using Bases = typename ComBases<I>::type;
  return MatchBases<Self, I>(self, riid, ppv, static_cast<Bases*>(nullptr));
}

template <class First, class...>
struct FirstOf { using type = First; };
}  // namespace detail

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT WMAPI QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* self = static_cast<Derived*>(this);
    using First = typename detail::FirstOf<Interfaces...>::type;
    bool found = false;
    if (IsEqualGuid(riid, IidUnknown())) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(self));
      found = true;
    } else {
      ((found = found || detail::MatchInterface<Derived, Interfaces>(self, riid, ppv)), ...);
    }
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG WMAPI AddRef() override { return ++refCount_; }
  ULONG WMAPI Release() override {
    ULONG count = --refCount_;
    if (count == 0) delete static_cast<Derived*>(this);
    return count;
  }

  // Creates an object holding one reference (the caller's), or null when out
  // of memory.
  template <class... Args>
  static Derived* Create(Args&&... args) noexcept {
    try {
      return new Derived(std::forward<Args>(args)...);
    } catch (...) {
      return nullptr;
    }
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refCount_{1};
};

}  // namespace wm
