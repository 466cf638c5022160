// Placeholder until this part of the runtime exists.
#include "runtime_factories.h"
HRESULT rt::CreateEditor(IWMMetadataEditor** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
