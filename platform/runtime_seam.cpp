#include "platform/runtime_seam.h"

#include <atomic>

namespace wm {
namespace {
// Both constant-initialized, so a registration from another file's static
// initializer finds them ready whatever the order of initialization.
constinit std::atomic<const Runtime*> builtin{nullptr};
constinit std::atomic<const Runtime*> installed{nullptr};
constexpr Runtime kNoRuntime = {nullptr, nullptr, nullptr, nullptr};

const Runtime& Current() {
  const Runtime* runtime = installed.load(std::memory_order_acquire);
  if (!runtime) runtime = builtin.load(std::memory_order_acquire);
  return runtime ? *runtime : kNoRuntime;
}
}  // namespace

void RegisterBuiltinRuntime(const Runtime* runtime) { builtin.store(runtime, std::memory_order_release); }

void InstallRuntime(const Runtime* runtime) { installed.store(runtime, std::memory_order_release); }

}  // namespace wm

template <class F, class... Args>
static HRESULT Create(F fn, Args... args) {
  if (!fn) return E_NOTIMPL;
  return fn(args...);
}

HRESULT WMCreateWriter(IUnknown* reserved, IWMWriter** writer) {
  if (!writer) return E_POINTER;
  *writer = nullptr;
  return Create(wm::Current().createWriter, reserved, writer);
}

HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
  if (!manager) return E_POINTER;
  *manager = nullptr;
  return Create(wm::Current().createProfileManager, manager);
}

HRESULT WMCreateIndexer(IWMIndexer** indexer) {
  if (!indexer) return E_POINTER;
  *indexer = nullptr;
  return Create(wm::Current().createIndexer, indexer);
}

HRESULT WMCreateEditor(IWMMetadataEditor** editor) {
  if (!editor) return E_POINTER;
  *editor = nullptr;
  return Create(wm::Current().createEditor, editor);
}
