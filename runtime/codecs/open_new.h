// The one way the codec and conversion factories make their object: built,
// opened, and handed out only when opening succeeded.
#pragma once

#include "platform/wm_types.h"

#include "platform/hresult_flow.h"

#include <memory>
#include <new>

namespace rt {

// Makes an Impl, calls its Open(args...) and on success moves it into `out`.
// `out` is empty on every failure; a failed allocation is E_OUTOFMEMORY.
template <class Impl, class Base, class... Args>
HRESULT OpenNew(std::unique_ptr<Base>& out, const Args&... args) {
  out.reset();
  try {
    auto made = std::make_unique<Impl>();
    RETURN_IF_FAILED(made->Open(args...));
    out = std::move(made);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
