// How the library passes an HRESULT on: the first failing call ends the
// operation with its result. One form for it, used everywhere:
//
//   RETURN_IF_FAILED(stream->SetBitrate(bitRate));
//   RETURN_IF_FAILED(wm::Obtained(profile->CreateNewStream(type, stream.put()), stream));
//
// and, where the failure also has a failure code, RETURN_IF_FAILED_RECORD
// (asf_api/library_state.h).
#pragma once

#include "platform/wm_types.h"

// Returns the call's result from the enclosing function when it failed.
#define RETURN_IF_FAILED(call)                               \
  do {                                                       \
    const HRESULT failedCallResult_ = (call);                \
    if (FAILED(failedCallResult_)) return failedCallResult_; \
  } while (0)

namespace wm {

// A call that reports success but hands back no object has failed:
// E_UNEXPECTED. `object` is read after the call, so it may be the call's
// out-parameter: Obtained(manager->LoadSystemProfile(i, profile.put()), profile).
template <class Object>
HRESULT Obtained(HRESULT hr, const Object& object) noexcept {
  if (FAILED(hr)) return hr;
  return object ? hr : E_UNEXPECTED;
}

// S_OK when the condition holds, else `otherwise`: a check that fails the
// way a call does, for RETURN_IF_FAILED_RECORD.
template <class Condition>
HRESULT Require(const Condition& condition, HRESULT otherwise) noexcept {
  return condition ? S_OK : otherwise;
}

}  // namespace wm
