// The profile manager's profile side: system profiles and empty profiles.
#include "runtime/catalog/profile_manager.h"

#include "runtime/codecs/codecs.h"
#include "runtime/catalog/profile.h"
#include "runtime/runtime_factories.h"
#include "runtime/catalog/size_query.h"
#include "runtime/catalog/system_profiles.h"

namespace rt {

ProfileManager::ProfileManager()
    : audioSettings_(CodecsOf(WMMEDIATYPE_Audio).size()), videoSettings_(CodecsOf(WMMEDIATYPE_Video).size()) {}

HRESULT ProfileManager::CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) {
  if (!profile) return E_POINTER;
  *profile = nullptr;
  if (!IsKnownVersion(version)) return E_INVALIDARG;
  return CreateProfile(version, u"", {}, profile);
}

HRESULT ProfileManager::GetSystemProfileCount(DWORD* count) {
  if (!count) return E_POINTER;
  return Guarded([&] {
    std::lock_guard lock(mutex_);
    *count = systemVersion_ == WMT_VER_7_0 ? static_cast<DWORD>(SystemProfiles().size()) : 0;
    return S_OK;
  });
}

HRESULT ProfileManager::LoadSystemProfile(DWORD index, IWMProfile** profile) {
  if (!profile) return E_POINTER;
  *profile = nullptr;
  return Guarded([&] {
    WMT_VERSION version;
    {
      std::lock_guard lock(mutex_);
      version = systemVersion_;
    }
    if (version != WMT_VER_7_0) return E_INVALIDARG;  // no system profiles of other versions
    const std::vector<SystemProfile>& profiles = SystemProfiles();
    if (index >= profiles.size()) return E_INVALIDARG;
    return CreateProfile(version, profiles[index].name, profiles[index].streams, profile);
  });
}

HRESULT ProfileManager::GetSystemProfileVersion(WMT_VERSION* version) {
  if (!version) return E_POINTER;
  std::lock_guard lock(mutex_);
  *version = systemVersion_;
  return S_OK;
}

HRESULT ProfileManager::SetSystemProfileVersion(WMT_VERSION version) {
  if (!IsKnownVersion(version)) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  systemVersion_ = version;
  return S_OK;
}

HRESULT CreateProfileManager(IWMProfileManager** manager) {
  if (!manager) return E_POINTER;
  *manager = nullptr;
  return Guarded([&] {
    ProfileManager* object = ProfileManager::Create();
    if (!object) return E_OUTOFMEMORY;
    *manager = object;
    return S_OK;
  });
}

}  // namespace rt
