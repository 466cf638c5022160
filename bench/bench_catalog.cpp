// Loading the whole catalogue the way the library builds its two lists:
// every system profile loaded once, its name read through the size query,
// its streams examined by type. The tables behind it are built on first use,
// once per process; the first iteration pays for that.
#include "platform/com_ptr.h"
#include "runtime/runtime_factories.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using wm::ComPtr;

int WalkCatalogue() {
  ComPtr<IWMProfileManager> manager;
  if (FAILED(rt::CreateProfileManager(manager.put()))) return -1;
  ComPtr<IWMProfileManager2> manager2;
  if (FAILED(manager.queryTo(manager2))) return -1;
  manager2->SetSystemProfileVersion(WMT_VER_7_0);
  manager2.reset();
  DWORD count = 0;
  if (FAILED(manager->GetSystemProfileCount(&count))) return -1;
  int listed = 0;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IWMProfile> profile;
    if (FAILED(manager->LoadSystemProfile(i, profile.put()))) return -1;
    DWORD length = 0;
    if (FAILED(profile->GetName(nullptr, &length))) return -1;
    std::vector<WCHAR> name(length);
    if (FAILED(profile->GetName(name.data(), &length))) return -1;
    DWORD streams = 0;
    if (FAILED(profile->GetStreamCount(&streams))) return -1;
    int audio = 0, video = 0;
    for (DWORD s = 0; s < streams; ++s) {
      ComPtr<IWMStreamConfig> config;
      if (FAILED(profile->GetStream(s, config.put()))) return -1;
      GUID type;
      config->GetStreamType(&type);
      audio += IsEqualGuid(type, WMMEDIATYPE_Audio);
      video += IsEqualGuid(type, WMMEDIATYPE_Video);
    }
    listed += (streams == 2 && audio == 1 && video == 1) || (streams == 1 && audio == 1);
  }
  return listed;
}

void BM_LoadWholeCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WalkCatalogue());
}
BENCHMARK(BM_LoadWholeCatalogue)->Unit(benchmark::kMicrosecond);

}  // namespace
