// Placeholder until this part of the runtime exists.
#include "runtime_factories.h"
HRESULT rt::CreateIndexer(IWMIndexer** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
