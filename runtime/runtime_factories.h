// The built-in runtime's creation functions, one per part of the runtime.
#pragma once

#include "platform/wm_interfaces.h"

namespace rt {
struct WriterOptions;  // writer/writer_options.h

HRESULT CreateWriter(IUnknown* reserved, IWMWriter** writer);          // writer/
HRESULT CreateWriter(const WriterOptions& options, IWMWriter** writer);  // writer/, for tests
HRESULT CreateProfileManager(IWMProfileManager** manager);             // catalog/
HRESULT CreateIndexer(IWMIndexer** indexer);                           // reader/
HRESULT CreateEditor(IWMMetadataEditor** editor);                      // reader/
}  // namespace rt
