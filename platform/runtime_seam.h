// The four creation functions of the runtime. They hand out objects of the
// installed runtime: the built-in one unless a test installs another (the
// fake runtime). Installing is not thread-safe: do it before any save starts.
#pragma once

#include "wm_interfaces.h"

namespace wm {

struct Runtime {
  HRESULT (*createWriter)(IUnknown* reserved, IWMWriter** writer);
  HRESULT (*createProfileManager)(IWMProfileManager** manager);
  HRESULT (*createIndexer)(IWMIndexer** indexer);
  HRESULT (*createEditor)(IWMMetadataEditor** editor);
};

// The built-in runtime; defined by the runtime library that is linked in.
const Runtime& BuiltinRuntime();

// Installs a runtime for the creation functions; null restores the built-in.
void InstallRuntime(const Runtime* runtime);

}  // namespace wm

HRESULT WMCreateWriter(IUnknown* reserved, IWMWriter** writer);
HRESULT WMCreateProfileManager(IWMProfileManager** manager);
HRESULT WMCreateIndexer(IWMIndexer** indexer);
HRESULT WMCreateEditor(IWMMetadataEditor** editor);
