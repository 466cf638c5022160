// The built-in runtime's creation functions, one per part of the runtime.
#pragma once

#include "wm_interfaces.h"

namespace rt {
HRESULT CreateWriter(IUnknown* reserved, IWMWriter** writer);          // writer/
HRESULT CreateProfileManager(IWMProfileManager** manager);             // catalog/
HRESULT CreateIndexer(IWMIndexer** indexer);                           // reader/
HRESULT CreateEditor(IWMMetadataEditor** editor);                      // reader/
}  // namespace rt
