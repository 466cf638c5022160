// Runs an interface method's body so that no exception leaves a method of the
// runtime: a failed allocation is E_OUTOFMEMORY, anything else E_UNEXPECTED.
// One definition for the whole runtime (the catalogue, the writer and the
// reader all wrap their methods in it).
#pragma once

#include "wm_types.h"

#include <new>

namespace rt {

template <class Body>
HRESULT Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace rt
