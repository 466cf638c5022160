// The four creation functions of the runtime. They hand out objects of the
// installed runtime: the built-in one unless a test installs another (the
// fake runtime). Installing is not thread-safe: do it before any save starts.
// The seam knows no runtime of its own: the built-in one registers its table
// here when it is linked in (runtime/runtime_entry.cpp), so the seam needs
// nothing of the runtime to link. Without a runtime the creation functions
// answer E_NOTIMPL.
#pragma once

#include "platform/wm_interfaces.h"

namespace wm {

struct Runtime {
  HRESULT (*createWriter)(IUnknown* reserved, IWMWriter** writer);
  HRESULT (*createProfileManager)(IWMProfileManager** manager);
  HRESULT (*createIndexer)(IWMIndexer** indexer);
  HRESULT (*createEditor)(IWMMetadataEditor** editor);
};

// Registers the built-in runtime, the one the creation functions fall back on.
// Called once while the program or library loads; the table must outlive it.
void RegisterBuiltinRuntime(const Runtime* runtime);

// Installs a runtime for the creation functions; null restores the built-in.
void InstallRuntime(const Runtime* runtime);

}  // namespace wm

HRESULT WMCreateWriter(IUnknown* reserved, IWMWriter** writer);
HRESULT WMCreateProfileManager(IWMProfileManager** manager);
HRESULT WMCreateIndexer(IWMIndexer** indexer);
HRESULT WMCreateEditor(IWMMetadataEditor** editor);
