// Runs a method's body so that no exception leaves a method of the runtime
// or a call of the platform: a failed allocation is E_OUTOFMEMORY, anything
// else E_UNEXPECTED. The one definition for the whole runtime (the
// catalogue, the writer, the reader and the files all wrap their methods in
// it), so an exception means the same wherever it is stopped.
#pragma once

#include "platform/wm_types.h"

#include <new>

namespace wm {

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

}  // namespace wm
