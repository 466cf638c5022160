// Configuring the writer: profile, inputs and output name.
#include "hresult_flow.h"
#include "writer/input_props.h"
#include "writer/writer.h"

#include <new>

namespace rt {

// Plans and inputs are built in locals and moved in together under the lock, so a failed read or
// allocation leaves the earlier configuration whole. Both vectors keep one length and share an
// index, which the methods below rely on. Setting a profile again puts each input back to its
// plan's default type.
HRESULT Writer::SetProfile(IWMProfile* profile) {
  if (!profile) return E_POINTER;
  try {
    std::vector<StreamPlan> plans;
    RETURN_IF_FAILED(ReadProfileStreams(profile, plans));
    std::vector<Input> inputs(plans.size());
    for (size_t i = 0; i < plans.size(); ++i) inputs[i].type = plans[i].defaultInput;
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    profile_ = wm::ComPtr<IWMProfile>::share(profile);
    plans_ = std::move(plans);
    inputs_ = std::move(inputs);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Writer::SetOutputFilename(const WCHAR* fileName) {
  return Guarded([&]() -> HRESULT {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    }
    return SetOutputName(*outputName_, fileName);
  });
}

HRESULT Writer::GetInputCount(DWORD* count) {
  return Guarded([&]() -> HRESULT {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!profile_) return NS_E_NOT_CONFIGURED;
    *count = static_cast<DWORD>(inputs_.size());
    return S_OK;
  });
}

HRESULT Writer::GetInputProps(DWORD input, IWMInputMediaProps** props) {
  if (!props) return E_POINTER;
  *props = nullptr;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!profile_) return NS_E_NOT_CONFIGURED;
    // Indexes count from 0: with two inputs, 0 and 1 pass and 2 is refused. The one check also
    // covers plans_, which has the same length.
    if (input >= inputs_.size()) return E_INVALIDARG;
    const StreamPlan& plan = plans_[input];
    // The object starts from the input's current type: the profile's default until SetInputProps
    // replaces it.
    InputProps* created = InputProps::Create(plan.isVideo ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio,
                                             plan.connectionName, inputs_[input].type);
    if (!created) return E_OUTOFMEMORY;
    *props = created;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Writer::SetInputProps(DWORD input, IWMInputMediaProps* props) {
  if (!props) return E_POINTER;
  try {
    // Any IWMInputMediaProps will do: its type is read through the interface.
    wm::MediaType type;
    // Read before the lock is taken, because props may be the caller's own implementation and its
    // code should not run while mutex_ is held.
    RETURN_IF_FAILED(wm::ReadMediaType(props, type));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!profile_) return NS_E_NOT_CONFIGURED;
    if (state_ == State::kWriting) return NS_E_INVALID_REQUEST;
    if (input >= inputs_.size()) return E_INVALIDARG;
    // The type is checked against the stream's kind before it is stored, so a refused one leaves
    // the former type in place.
    RETURN_IF_FAILED(
        CheckInputType(plans_[input].isVideo ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio, type.Record()));
    inputs_[input].type = std::move(type);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace rt
